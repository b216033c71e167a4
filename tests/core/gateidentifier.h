#pragma once

#include "abstractmediaidentifier.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QString>
#include <QStringList>

#include <atomic>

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
