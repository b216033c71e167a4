#pragma once

#include <QElapsedTimer>
#include <QObject>

// A stopwatch for scripts, the QML type "Time": milliseconds since it was
// created or last (re)started. GUI thread only.
class QDeclarativeTime : public QObject
{
    Q_OBJECT

public:
    explicit QDeclarativeTime(QObject *parent = nullptr);

    Q_INVOKABLE void start();
    Q_INVOKABLE void restart();
    // Milliseconds since the last start() or restart(), or since creation.
    Q_INVOKABLE int elapsed() const;

private:
    QElapsedTimer time_;
};
