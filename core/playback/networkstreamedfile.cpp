// The network streamed file: the reader's side (open, read, seek, close) and
// the download on the worker thread that fills the file behind it.

#include "playback/networkstreamedfile.h"
#include "playback/networkstreamedfile_p.h"

#include "settingsgroup.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

const char filePrefix[] = "vellora-stream-";

// The network access manager of the worker thread, created there on first
// use; the GUI thread's manager cannot serve replies on another thread.
QNetworkAccessManager *workerNetworkAccessManager()
{
    static QNetworkAccessManager *const manager = new QNetworkAccessManager;
    return manager;
}

// A write at an offset leaves the file position alone, which belongs to the
// reader on its own thread.
bool writeAt(int handle, const char *data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(handle, data, size_t(size), off_t(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
        offset += written;
    }
    return true;
}

bool processRuns(qint64 pid)
{
    // EPERM: it runs, under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

qint64 readPositiveSetting(const QString &key, qint64 defaultValue)
{
    // The shared settings belong to the GUI thread.
    const QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return defaultValue;
    bool ok = false;
    const qint64 value = SettingsGroup::settings()->value(key).toLongLong(&ok);
    return ok && value > 0 ? value : defaultValue;
}

int readStallTimeoutMs()
{
    return int(qMin(readPositiveSetting(NetworkStreamedFile::stallTimeoutKey(),
                                        NetworkStreamedFile::defaultStallTimeoutMs()),
                    qint64(INT_MAX)));
}

qint64 readWindowBytes()
{
    // A window smaller than the prebuffer would never let open() return.
    return qMax(readPositiveSetting(NetworkStreamedFile::windowKey(),
                                    NetworkStreamedFile::defaultWindowBytes()),
                NetworkStreamPrivate::prebufferSize);
}

} // namespace

// NetworkStreamedFile

NetworkStreamedFile::NetworkStreamedFile(const QUrl &url, QObject *parent)
    : QTemporaryFile(fileTemplate(), parent),
      d_(new NetworkStreamPrivate(url, readStallTimeoutMs(), readWindowBytes()))
{
    d_->moveToThread(NetworkStreamPrivate::workerThread());
    // Queued to this object's thread: the private object may announce a
    // failure while this object is being destroyed on another thread.
    connect(
            d_, &NetworkStreamPrivate::downloadFailed, this,
            [this](const QString &message) { emit downloadFailed(message); }, Qt::QueuedConnection);
}

NetworkStreamedFile::~NetworkStreamedFile()
{
    close();
    d_->deleteLater();
}

bool NetworkStreamedFile::open(OpenMode)
{
    if (isOpen())
        return false;
    if (QThread::currentThread() == NetworkStreamPrivate::workerThread()) {
        // open() waits for the worker thread, which would wait for itself.
        qWarning("A network stream cannot be opened on its own worker thread.");
        return false;
    }
    const QString scheme = d_->url_.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        setErrorString(tr("Only http and https locations can be streamed: %1")
                               .arg(d_->url_.toDisplayString()));
        return false;
    }
    // Unbuffered, so that QIODevice asks readData() for exactly what its
    // reader wants instead of filling a read-ahead buffer past it.
    if (!QTemporaryFile::open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;

    const quint64 run = d_->attach(handle());
    NetworkStreamPrivate *const d = d_;
    QMetaObject::invokeMethod(
            d, [d, run] { d->openStream(run); }, Qt::BlockingQueuedConnection);
    // A server that trickles keeps the stall time-out from ever running out;
    // the prebuffer has to be there within that time as a whole.
    const bool prebuffered =
            d_->waitForData(0, NetworkStreamPrivate::prebufferSize, d_->stallTimeoutMs_);

    QString error;
    {
        QMutexLocker lock(&d_->mutex_);
        // Once data has come, even a download that then failed is read up to
        // where it ended, like one that fails later; one that never filled
        // the prebuffer in time is not opened.
        if (!prebuffered
            || (d_->failed_ && (d_->downloadedLength_ == 0 || d_->contentLength_ <= 0)))
            error = d_->errorString_;
        else if (d_->contentLength_ <= 0)
            error = tr("The server announced no length for %1.").arg(d_->url_.toDisplayString());
        else if (!resize(d_->contentLength_))
            error = tr("No room for %1 bytes of %2.")
                            .arg(d_->contentLength_)
                            .arg(d_->url_.toDisplayString());
    }
    if (!error.isEmpty()) {
        // A download that nobody reads would otherwise run on (an endless
        // radio stream for ever) into a file that nobody removes.
        close();
        setErrorString(error);
        return false;
    }
    return true;
}

void NetworkStreamedFile::stop()
{
    d_->stop();
}

void NetworkStreamedFile::close()
{
    if (!isOpen())
        return;
    d_->detach();
    QTemporaryFile::close();
    // A temporary file only goes when its object does; a stream of some
    // hundred megabytes should not stay until then.
    remove();
}

bool NetworkStreamedFile::seek(qint64 pos)
{
    {
        QMutexLocker lock(&d_->mutex_);
        if (pos < 0 || pos > d_->downloadedLength_)
            return false;
        d_->moveReaderLocked(pos);
    }
    return QTemporaryFile::seek(pos);
}

qint64 NetworkStreamedFile::readData(char *data, qint64 maxlen)
{
    const qint64 position = pos();
    d_->waitForData(position, maxlen);
    // The read goes through the handle under the lock: close() on another
    // thread detaches first, which waits for the lock, so the handle stays
    // open until the read is done, and the read never touches the file
    // object that close() takes down.
    QMutexLocker lock(&d_->mutex_);
    if (d_->handle_ < 0 || d_->stopped_)
        return -1;
    const qint64 available = d_->downloadedLength_ - position;
    // Beyond what arrived the file holds zeros, which a decoder would play.
    if (available <= 0)
        return d_->failed_ ? -1 : 0;
    for (;;) {
        const ssize_t count =
                ::pread(d_->handle_, data, size_t(qMin(maxlen, available)), off_t(position));
        if (count >= 0)
            return count;
        if (errno != EINTR)
            return -1;
    }
}

qint64 NetworkStreamedFile::downloadedLength() const
{
    QMutexLocker lock(&d_->mutex_);
    return d_->downloadedLength_;
}

bool NetworkStreamedFile::isDownloadFinished() const
{
    QMutexLocker lock(&d_->mutex_);
    return d_->finished_ || d_->failed_ || d_->stopped_;
}

bool NetworkStreamedFile::hasDownloadFailed() const
{
    QMutexLocker lock(&d_->mutex_);
    return d_->failed_;
}

QString NetworkStreamedFile::downloadErrorString() const
{
    QMutexLocker lock(&d_->mutex_);
    return d_->errorString_;
}

QString NetworkStreamedFile::stallTimeoutKey()
{
    return QStringLiteral("network/streamStallTimeoutMs");
}

int NetworkStreamedFile::defaultStallTimeoutMs()
{
    return 30000;
}

QString NetworkStreamedFile::windowKey()
{
    return QStringLiteral("network/streamWindowBytes");
}

qint64 NetworkStreamedFile::defaultWindowBytes()
{
    return qint64(64) * 1024 * 1024;
}

QString NetworkStreamedFile::fileTemplate()
{
    return QDir::tempPath() + QLatin1Char('/') + QLatin1String(filePrefix)
            + QString::number(QCoreApplication::applicationPid()) + QLatin1String("-XXXXXX");
}

int NetworkStreamedFile::removeLeftoverFiles()
{
    static const QRegularExpression name(QLatin1String("^") + QLatin1String(filePrefix)
                                         + QLatin1String("(\\d{1,10})-[A-Za-z0-9]{6}$"));
    // The temporary folder is shared: only regular files of this user, of
    // this name, whose process is gone, are ours to remove.
    const QDir folder(QDir::tempPath());
    const QFileInfoList entries =
            folder.entryInfoList({ QLatin1String(filePrefix) + QLatin1Char('*') },
                                 QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    const qint64 ownPid = QCoreApplication::applicationPid();
    int removed = 0;
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch match = name.match(entry.fileName());
        if (!match.hasMatch() || entry.isSymLink() || entry.ownerId() != ::getuid())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (pid <= 0 || pid > INT_MAX || pid == ownPid || processRuns(pid))
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

// NetworkStreamPrivate

NetworkStreamPrivate::NetworkStreamPrivate(const QUrl &url, int stallTimeoutMs, qint64 windowBytes)
    : url_(url), stallTimeoutMs_(stallTimeoutMs), windowBytes_(windowBytes)
{
}

NetworkStreamPrivate::~NetworkStreamPrivate()
{
    releaseReply();
}

QThread *NetworkStreamPrivate::workerThread()
{
    static QThread *const thread = [] {
        // The first stream of a process is the time to clear up after a
        // process that died with its streams open.
        NetworkStreamedFile::removeLeftoverFiles();
        auto *worker = new QThread;
        worker->setObjectName(QStringLiteral("Morvane NetworkStream Worker Thread"));
        worker->start();
        return worker;
    }();
    return thread;
}

quint64 NetworkStreamPrivate::attach(int handle)
{
    QMutexLocker lock(&mutex_);
    ++run_;
    readerPosition_ = 0;
    windowFull_ = false;
    handle_ = handle;
    downloadedLength_ = 0;
    contentLength_ = -1;
    finished_ = false;
    failed_ = false;
    stopped_ = false;
    errorString_.clear();
    lastArrival_.start();
    stallMarkLength_ = 0;
    return run_;
}

void NetworkStreamPrivate::detach()
{
    quint64 run = 0;
    {
        QMutexLocker lock(&mutex_);
        handle_ = -1;
        run = run_;
        changed_.wakeAll();
    }
    QMetaObject::invokeMethod(
            this, [this, run] { abortStream(run); }, Qt::QueuedConnection);
}

void NetworkStreamPrivate::stop()
{
    quint64 run = 0;
    {
        QMutexLocker lock(&mutex_);
        stopped_ = true;
        run = run_;
        changed_.wakeAll();
    }
    QMetaObject::invokeMethod(
            this, [this, run] { abortStream(run); }, Qt::QueuedConnection);
}

bool NetworkStreamPrivate::waitForData(qint64 position, qint64 wanted, int overallMs)
{
    const QDeadlineTimer overall =
            overallMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(overallMs);
    QMutexLocker lock(&mutex_);
    moveReaderLocked(position);
    // The download never runs further ahead than the window.
    wanted = qMin(wanted, windowBytes_);
    QString message;
    bool inTime = true;
    for (;;) {
        if (downloadedLength_ - position >= wanted || finished_ || failed_ || stopped_
            || handle_ < 0)
            return true;
        const qint64 remaining = stallTimeoutMs_ - lastArrival_.elapsed();
        if (remaining <= 0) {
            message = tr("The server sent less than %1 bytes in %2 ms.")
                              .arg(prebufferSize)
                              .arg(stallTimeoutMs_);
            inTime = false;
            break;
        }
        if (overall.hasExpired()) {
            message = tr("The server sent less than %1 bytes in %2 ms.").arg(wanted).arg(overallMs);
            inTime = false;
            break;
        }
        QDeadlineTimer until(remaining);
        if (overall < until)
            until = overall;
        changed_.wait(&mutex_, until);
    }
    const bool first = failLocked(message);
    const quint64 run = run_;
    lock.unlock();
    if (first)
        emit downloadFailed(message);
    QMetaObject::invokeMethod(
            this, [this, run] { abortStream(run); }, Qt::QueuedConnection);
    return inTime;
}

void NetworkStreamPrivate::moveReaderLocked(qint64 position)
{
    readerPosition_ = position;
    if (!windowFull_ || downloadedLength_ >= position + windowBytes_)
        return;
    windowFull_ = false;
    // The pause was the reader's doing, not the server's.
    lastArrival_.restart();
    stallMarkLength_ = downloadedLength_;
    const quint64 run = run_;
    QMetaObject::invokeMethod(
            this, [this, run] { resumeStream(run); }, Qt::QueuedConnection);
}

bool NetworkStreamPrivate::replyIsCurrent() const
{
    QMutexLocker lock(&mutex_);
    return reply_ && replyRun_ == run_;
}

void NetworkStreamPrivate::openStream(quint64 run)
{
    {
        QMutexLocker lock(&mutex_);
        if (run != run_)
            return;
    }
    releaseReply();
    replyRun_ = run;
    QNetworkRequest request(url_);
    // A stream plays from the address the playlist names; a redirect ends
    // it (and so can never lead from https to http).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    reply_ = workerNetworkAccessManager()->get(request);
    reply_->setReadBufferSize(readBufferSize);
    connect(reply_, &QNetworkReply::metaDataChanged, this,
            &NetworkStreamPrivate::replyMetaDataChanged);
    connect(reply_, &QNetworkReply::readyRead, this, &NetworkStreamPrivate::replyReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &NetworkStreamPrivate::replyFinished);
}

void NetworkStreamPrivate::abortStream(quint64 run)
{
    if (replyRun_ == run)
        releaseReply();
    QMutexLocker lock(&mutex_);
    if (run != run_)
        return;
    finished_ = true;
    changed_.wakeAll();
}

void NetworkStreamPrivate::resumeStream(quint64 run)
{
    if (replyRun_ != run || !replyIsCurrent())
        return;
    copyAvailable();
    if (reply_ && reply_->isFinished())
        finishReply();
}

void NetworkStreamPrivate::replyMetaDataChanged()
{
    if (sender() != reply_ || !replyIsCurrent())
        return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code >= 300 && code < 400) {
            fail(tr("%1 was redirected to %2; redirects are not followed.")
                         .arg(url_.toDisplayString(),
                              QString::fromUtf8(reply_->rawHeader("Location"))));
            return;
        }
        if (code < 200 || code >= 300) {
            fail(tr("The server answered %1 %2 for %3.")
                         .arg(code)
                         .arg(reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute)
                                      .toString(),
                              url_.toDisplayString()));
            return;
        }
    }
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    QMutexLocker lock(&mutex_);
    contentLength_ = length.isValid() ? length.toLongLong() : -1;
    changed_.wakeAll();
}

void NetworkStreamPrivate::replyReadyRead()
{
    if (sender() == reply_ && replyIsCurrent())
        copyAvailable();
}

void NetworkStreamPrivate::copyAvailable()
{
    if (!reply_)
        return;
    char buffer[copyChunkSize];
    QMutexLocker lock(&mutex_);
    bool arrived = false;
    while (handle_ >= 0 && !failed_ && replyRun_ == run_) {
        qint64 room = copyChunkSize;
        // Whatever a server sends beyond the length it announced would lie
        // outside the file.
        if (contentLength_ >= 0)
            room = qMin(room, contentLength_ - downloadedLength_);
        if (room <= 0)
            break;
        const qint64 windowRoom = readerPosition_ + windowBytes_ - downloadedLength_;
        if (windowRoom <= 0) {
            windowFull_ = true;
            break;
        }
        room = qMin(room, windowRoom);
        const qint64 count = reply_->read(buffer, room);
        if (count <= 0)
            break;
        if (!writeAt(handle_, buffer, count, downloadedLength_)) {
            const QString message =
                    tr("The stream cannot be written to %1: %2")
                            .arg(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(errno)));
            lock.unlock();
            fail(message);
            return;
        }
        downloadedLength_ += count;
        if (downloadedLength_ - stallMarkLength_ >= prebufferSize) {
            stallMarkLength_ = downloadedLength_;
            lastArrival_.restart();
        }
        arrived = true;
    }
    if (arrived)
        changed_.wakeAll();
}

void NetworkStreamPrivate::replyFinished()
{
    if (sender() == reply_ && replyIsCurrent())
        finishReply();
}

void NetworkStreamPrivate::finishReply()
{
    // Redirects and error pages without a body end here without a
    // metaDataChanged() of their own on some paths.
    replyMetaDataChanged();
    if (!reply_)
        return;
    copyAvailable();
    if (!reply_)
        return;
    {
        // Data left in the reply means the copy stopped at the window's end:
        // the rest waits there until the reader moves on, and that move
        // resumes the copy, which comes back here. The reader may have moved
        // already (the window no longer full, its resume queued), so what
        // is left decides, not whether the window is full now.
        QMutexLocker lock(&mutex_);
        if (reply_->bytesAvailable() > 0 && handle_ >= 0 && !failed_
            && (contentLength_ < 0 || downloadedLength_ < contentLength_))
            return;
    }
    QString failure;
    if (reply_->error() != QNetworkReply::NoError) {
        failure = tr("The download of %1 failed: %2")
                          .arg(url_.toDisplayString(), reply_->errorString());
    }
    QNetworkReply *reply = std::exchange(reply_, nullptr);
    reply->disconnect(this);
    reply->deleteLater();

    QMutexLocker lock(&mutex_);
    if (failure.isEmpty() && contentLength_ >= 0 && downloadedLength_ < contentLength_) {
        failure = tr("The download of %1 ended after %2 of %3 bytes.")
                          .arg(url_.toDisplayString())
                          .arg(downloadedLength_)
                          .arg(contentLength_);
    }
    finished_ = true;
    const bool first = !failure.isEmpty() && failLocked(failure);
    changed_.wakeAll();
    lock.unlock();
    if (first)
        emit downloadFailed(failure);
}

bool NetworkStreamPrivate::failLocked(const QString &message)
{
    if (failed_)
        return false;
    failed_ = true;
    errorString_ = message;
    changed_.wakeAll();
    return true;
}

void NetworkStreamPrivate::fail(const QString &message)
{
    releaseReply();
    bool first = false;
    {
        QMutexLocker lock(&mutex_);
        first = failLocked(message);
        finished_ = true;
    }
    if (first)
        emit downloadFailed(message);
}

void NetworkStreamPrivate::releaseReply()
{
    if (!reply_)
        return;
    QNetworkReply *reply = std::exchange(reply_, nullptr);
    reply->disconnect(this);
    // A reply that has failed, or carries an error status that Qt is about
    // to report, ends by itself; aborting it as well makes Qt report a second
    // error. Its deletion closes the connection either way.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool errorStatus = status.isValid() && (status.toInt() < 200 || status.toInt() >= 300);
    if (reply->isRunning() && reply->error() == QNetworkReply::NoError && !errorStatus)
        reply->abort();
    reply->deleteLater();
}
