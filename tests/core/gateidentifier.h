#pragma once

#include "abstractmediaidentifier.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>

// Registered before the TagLib scanner, so it sees every identification: it
// records the paths, reads nothing (the TagLib scanner reads the file next),
// and can hold the scan inside the identification of one chosen file until the
// test lets it go on.
class GateIdentifier : public AbstractMediaIdentifier
{
public:
    QString name() const override { return QStringLiteral("Gate"); }
    QString description() const override { return QStringLiteral("Holds a scan at one file"); }
    bool canProvideCoverArt() const override { return false; }
    bool loadCoverArtFromFile(const QString &, QImage &) override { return false; }
    QIODevice *getCoverArtFromFile(const QString &) override { return nullptr; }

    bool identifyMedia(Media *, const QString &path, bool *, bool *) override
    {
        {
            QMutexLocker locker(&mutex_);
            calls_.append(path);
            if (closedAt_.isEmpty() || !path.endsWith(QLatin1Char('/') + closedAt_))
                return true;
            closedAt_.clear();
        }
        reached_ = true;
        // Long enough for any test; a test that never opens fails on its
        // rows, not by hanging.
        opened_.tryAcquire(1, 60000);
        return true;
    }

    // The next identification of a file of that name waits for open().
    void closeAt(const QString &fileName)
    {
        QMutexLocker locker(&mutex_);
        closedAt_ = fileName;
        reached_ = false;
        while (opened_.tryAcquire())
            ;
    }
    void open() { opened_.release(); }
    bool reached() const { return reached_; }

    QStringList calls() const
    {
        QMutexLocker locker(&mutex_);
        return calls_;
    }
    void clearCalls()
    {
        QMutexLocker locker(&mutex_);
        calls_.clear();
    }

private:
    mutable QMutex mutex_;
    QStringList calls_;
    QString closedAt_;
    std::atomic<bool> reached_{ false };
    QSemaphore opened_;
};

// What the tests of scans held at the gate share: the gate, registered by
// the test, and a watch that acts once a scan has reached it. A test class
// inherits it beside QObject and calls resetGate() from init() and
// releaseGate() from cleanup(). The watch lives on the test's thread.
class GateTest
{
protected:
    // The gate closed at no file, its calls forgotten, a fresh watch.
    void resetGate()
    {
        gate_.closeAt(QString());
        gate_.clearCalls();
        gateWatch_ = new QTimer;
        gateWatch_->setInterval(5);
    }

    // A failed test must not leave a scan waiting at the gate.
    void releaseGate()
    {
        gate_.open();
        delete gateWatch_;
        gateWatch_ = nullptr;
    }

    // Opens the gate once the scan has reached it, after running the action.
    // Polled from the GUI thread's events, which run both while a test waits
    // for an asynchronous scan and inside a synchronous one.
    void whenGateReached(const std::function<void()> &action)
    {
        QObject::connect(gateWatch_, &QTimer::timeout, gateWatch_, [this, action] {
            if (!gate_.reached())
                return;
            gateWatch_->stop();
            action();
            gate_.open();
        });
        gateWatch_->start();
    }

    GateIdentifier gate_;
    QTimer *gateWatch_ = nullptr;
};
