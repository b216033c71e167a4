#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

// The interface through which a platform part tells the player where the
// user's media live by default. The player declares the interface and its
// service name only; a platform that knows its locations implements it and
// decides what an entry is (a path, a URL or a map).
//
// Threads: an implementation lives on the thread that created it; the list is
// constant for its whole life.
class DefaultLocationsService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList defaultLocations READ defaultLocations CONSTANT FINAL)

public:
    explicit DefaultLocationsService(QObject *parent = nullptr) : QObject(parent) { }

    // The name under which the service is offered: "DefaultLocationsService".
    static QString serviceName();

    virtual QVariantList defaultLocations() const = 0;
};
