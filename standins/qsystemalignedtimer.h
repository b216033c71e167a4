#pragma once

#include <QObject>
#include <QTimer>

// Our own stand-in for the platform's power-saving aligned timer. The
// platform lets the system wake the program inside a window of time together
// with other programs; a desktop has no heartbeat service, so the timer fires
// at the minimum interval of the window (at least one millisecond), through
// an ordinary QTimer. Members and error values are the platform's.
//
// Threads: the thread it lives on; no locks.
class QSystemAlignedTimer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int minimumInterval READ minimumInterval WRITE setMinimumInterval)
    Q_PROPERTY(int maximumInterval READ maximumInterval WRITE setMaximumInterval)
    Q_PROPERTY(bool singleShot READ isSingleShot WRITE setSingleShot)
    Q_PROPERTY(bool active READ isActive)

public:
    enum AlignedTimerError {
        NoError = 0,
        AlignedTimerNotSupported = 1,
        InvalidArgument = 2,
        TimerFailed = 3,
        InternalError = 4
    };
    Q_ENUM(AlignedTimerError)

    explicit QSystemAlignedTimer(QObject *parent = nullptr);

    // Seconds, as the platform counts them.
    int minimumInterval() const { return minimumInterval_; }
    void setMinimumInterval(int seconds);
    int maximumInterval() const { return maximumInterval_; }
    void setMaximumInterval(int seconds);
    bool isSingleShot() const { return timer_.isSingleShot(); }
    void setSingleShot(bool singleShot);
    bool isActive() const { return timer_.isActive(); }

    Q_INVOKABLE void wokeUp();
    Q_INVOKABLE AlignedTimerError lastError() const { return lastError_; }

public slots:
    void start(int minimumTime, int maximumTime);
    void start();
    void stop();

signals:
    void timeout();
    void error(QSystemAlignedTimer::AlignedTimerError error);

private:
    bool validWindow(int minimumTime, int maximumTime);

    QTimer timer_;
    int minimumInterval_ = 0;
    int maximumInterval_ = 0;
    AlignedTimerError lastError_ = NoError;
};
