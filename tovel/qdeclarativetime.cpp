/*
 * Wraps a QElapsedTimer, started in the constructor so that elapsed counts from creation.
 */
#include "qdeclarativetime.h"

QDeclarativeTime::QDeclarativeTime(QObject *parent) : QObject(parent)
{
    time_.start();
}

void QDeclarativeTime::start()
{
    time_.start();
}

void QDeclarativeTime::restart()
{
    time_.restart();
}

int QDeclarativeTime::elapsed() const
{
    return int(time_.elapsed());
}
