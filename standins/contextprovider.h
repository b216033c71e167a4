#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariant>

namespace ContextProvider {

// Our own stand-in for the context framework's provider side: a service is
// the provider's name on a bus, a property one key that it publishes. Values
// go to the in-process ContextPropertyStore instead of the bus, where any
// ContextProperty of the process sees them.
//
// Threads: the GUI thread only; no locks.
class Service : public QObject
{
    Q_OBJECT

public:
    Service(QDBusConnection::BusType busType, const QString &busName, QObject *parent = nullptr);

    QDBusConnection::BusType busType() const { return busType_; }
    QString busName() const { return busName_; }

private:
    QDBusConnection::BusType busType_;
    QString busName_;
};

// One published key of a service. Withdraws its value when destroyed, as a
// provider that goes away does.
class Property : public QObject
{
    Q_OBJECT

public:
    Property(Service &service, const QString &key, QObject *parent = nullptr);
    ~Property() override;

    QString key() const { return key_; }
    void setValue(const QVariant &value);
    void unsetValue();

private:
    QString key_;
};

} // namespace ContextProvider
