#pragma once

#include <QString>
#include <QTemporaryFile>
#include <QUrl>

class NetworkStreamPrivate;

// A temporary file that fills itself from an HTTP GET in the background, so
// that a decoder can play an http or https location as if it were a local
// file. open() starts the download and returns once the first 1024 bytes are
// there; the file then has the size the server announced, and reads and
// seeks stay within what has arrived: a read that asks for more waits until
// the bytes are there, the download has ended, or the server has sent less
// than 1024 bytes in the stall time-out (the setting stallTimeoutKey(), 30 s
// by default), which holds for the whole download: a server that sends a
// byte now and then stalls as well, and the read fails.
// The download keeps at most the window (the setting windowKey(), 64 MiB by
// default) ahead of the reader and waits for it beyond that.
//
// Only what the server sent is ever handed out. A download that fails, is
// cut short or stalls counts as failed (downloadFailed()); reads then end at
// the last byte that arrived instead of reading the unfilled rest of the file.
// Redirects are not followed, and only http and https are fetched.
//
// The file is named "vellora-stream-<pid>-XXXXXX" in the temporary folder and
// removed on close(); files of that name left by a process that no longer
// runs are removed when the first stream of a process is created.
//
// Threads: the download runs on one process-wide worker thread ("Morvane
// NetworkStream Worker Thread") with a network access manager of its own;
// the reader (open, read, seek, close) may be any other thread, one at a
// time. stop() and close() may also come from another thread while a read
// waits: they return at once, and so does the read, with an error. Construct it on the GUI thread,
// where the settings are read. The private object's mutex guards everything the two threads share:
// the downloaded length, the announced length, the end and error state and the file handle the
// worker writes through.
class NetworkStreamedFile : public QTemporaryFile
{
    Q_OBJECT

public:
    explicit NetworkStreamedFile(const QUrl &url, QObject *parent = nullptr);
    ~NetworkStreamedFile() override;

    using QTemporaryFile::open;
    // The mode is not used: the file is always opened for reading and for
    // the download's writing. False when it is open already, when the
    // download failed before the first data, or when the server announced no
    // positive length.
    bool open(OpenMode mode) override;
    // Stops the download and removes the file.
    void close() override;
    // Ends the download and makes every read, a waiting one too, fail at
    // once; the file stays open until close(). Any thread.
    void stop();
    // Only within what has arrived; the position stays where it was otherwise.
    bool seek(qint64 pos) override;

    // Bytes written to the file so far, counted from its start.
    qint64 downloadedLength() const;
    // The download ended, completely or not, or was stopped.
    bool isDownloadFinished() const;
    bool hasDownloadFailed() const;
    QString downloadErrorString() const;

    // The settings key of the stall time-out, in milliseconds.
    static QString stallTimeoutKey();
    static int defaultStallTimeoutMs();
    // The settings key of how far, in bytes, the download may run ahead of
    // the reader.
    static QString windowKey();
    static qint64 defaultWindowBytes();

    // Removes the temporary files of streams whose process no longer runs;
    // returns how many were removed.
    static int removeLeftoverFiles();
    // The pattern of the temporary file names, for the current process.
    static QString fileTemplate();

signals:
    // Emitted once when the download fails, through this object's thread's
    // event loop.
    void downloadFailed(const QString &message);

protected:
    qint64 readData(char *data, qint64 maxlen) override;

private:
    NetworkStreamPrivate *d_;
};
