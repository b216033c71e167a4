#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWaitCondition>

class QNetworkReply;
class QThread;

// The download half of a NetworkStreamedFile: it runs the request on the
// worker thread and writes what arrives into the owner's file, behind the
// reader's back. It writes with positioned writes on the file's handle, so
// the reader's file position is never touched by the worker and the reader's
// QIODevice state stays the reader's own.
//
// Threads: lives on the worker thread from construction until the deferred
// deletion after its owner is gone; reply_ is touched only there. mutex_
// guards every field below it; changed_ is signalled whenever one of them
// changes, and the reader waits on it.
class NetworkStreamPrivate : public QObject
{
    Q_OBJECT

public:
    static const qint64 prebufferSize = 1024;
    static const qint64 readBufferSize = 1048576;
    static const int copyChunkSize = 4096;

    NetworkStreamPrivate(const QUrl &url, int stallTimeoutMs);
    ~NetworkStreamPrivate() override;

    // The process-wide worker thread, started on first use.
    static QThread *workerThread();

    // Reader side. The worker writes through `handle` from now on until
    // detach(); attach() also resets the download state.
    void attach(int handle);
    // Stops the writing at once and the request soon after, on the worker.
    void detach();
    // Waits until `wanted` bytes lie beyond `position`, the download has
    // ended, or nothing has arrived for the stall time-out; the last makes
    // the download fail.
    void waitForData(qint64 position, qint64 wanted);

    const QUrl url_;
    const int stallTimeoutMs_;

    mutable QMutex mutex_;
    QWaitCondition changed_;
    int handle_ = -1;
    qint64 downloadedLength_ = 0;
    // What the server announced; -1 while unknown or when it sent no length.
    qint64 contentLength_ = -1;
    bool finished_ = false;
    bool failed_ = false;
    QString errorString_;
    QElapsedTimer lastArrival_;

signals:
    void downloadFailed(const QString &message);

public slots:
    void openStream();
    void abortStream();

private slots:
    void replyMetaDataChanged();
    void replyReadyRead();
    void replyFinished();

private:
    void copyAvailable();
    // Both with mutex_ held; failLocked() returns whether this was the first
    // failure (which the caller then announces).
    bool failLocked(const QString &message);
    void fail(const QString &message);
    void releaseReply();

    QNetworkReply *reply_ = nullptr;
};
