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
// Each open() of the owner is a run of its own, numbered by attach(). The
// worker's requests and answers carry the run they belong to, so that an
// abort queued by close() can never end the run of the open() after it, and
// a reply of an earlier run never writes into the file of a later one.
//
// The download keeps at most windowBytes_ ahead of where the reader last
// read or seeked to; beyond that it pauses, the reply's read buffer fills and
// the server is held back, until the reader moves on.
//
// Threads: lives on the worker thread from construction until the deferred
// deletion after its owner is gone; reply_ and replyRun_ are touched only
// there. mutex_ guards every field below it; changed_ is signalled whenever
// one of them changes, and the reader waits on it.
class NetworkStreamPrivate : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 prebufferSize = 1024;
    static constexpr qint64 readBufferSize = 1048576;
    static const int copyChunkSize = 4096;

    NetworkStreamPrivate(const QUrl &url, int stallTimeoutMs, qint64 windowBytes);
    ~NetworkStreamPrivate() override;

    // The process-wide worker thread, started on first use.
    static QThread *workerThread();

    // Reader side. The worker writes through `handle` from now on until
    // detach(); attach() also resets the download state and starts a new
    // run, whose number it returns.
    quint64 attach(int handle);
    // Stops the writing at once and the request soon after, on the worker.
    void detach();
    // Ends the download and every read that waits for it, from any thread.
    void stop();
    // Waits until `wanted` bytes (or a whole window) lie beyond `position`,
    // the download has ended or was stopped, less than prebufferSize bytes
    // have arrived in the stall time-out, or
    // `overallMs` (when not negative) has passed since the call; the last two
    // make the download fail. `position` becomes the reader's position.
    // False when the wait ended in a stall or at `overallMs`.
    bool waitForData(qint64 position, qint64 wanted, int overallMs = -1);
    // With mutex_ held: the reader is now at `position`; a paused download
    // goes on when the window allows.
    void moveReaderLocked(qint64 position);

    const QUrl url_;
    const int stallTimeoutMs_;
    const qint64 windowBytes_;

    mutable QMutex mutex_;
    QWaitCondition changed_;
    int handle_ = -1;
    qint64 downloadedLength_ = 0;
    // What the server announced; -1 while unknown or when it sent no length.
    qint64 contentLength_ = -1;
    bool finished_ = false;
    bool failed_ = false;
    QString errorString_;
    // The stall clock: it starts again each time prebufferSize bytes have
    // come since it last started (stallMarkLength_ is the downloaded length
    // then), so a server that sends a byte now and then still stalls.
    QElapsedTimer lastArrival_;
    qint64 stallMarkLength_ = 0;
    // stop() was called: reads end with an error.
    bool stopped_ = false;
    // The run of the owner's current open().
    quint64 run_ = 0;
    // Where the reader last read or seeked to; the window starts there.
    qint64 readerPosition_ = 0;
    // The download waits for the reader to move on.
    bool windowFull_ = false;

signals:
    void downloadFailed(const QString &message);

public:
    // Worker side; each ignores a run that is no longer the current one.
    void openStream(quint64 run);
    void abortStream(quint64 run);
    void resumeStream(quint64 run);

private slots:
    void replyMetaDataChanged();
    void replyReadyRead();
    void replyFinished();

private:
    void copyAvailable();
    void finishReply();
    // The reply in hand belongs to the current run.
    bool replyIsCurrent() const;
    // Both with mutex_ held; failLocked() returns whether this was the first
    // failure (which the caller then announces).
    bool failLocked(const QString &message);
    void fail(const QString &message);
    void releaseReply();

    QNetworkReply *reply_ = nullptr;
    quint64 replyRun_ = 0;
};
