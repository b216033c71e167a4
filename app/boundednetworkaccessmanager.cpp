// The engine's network access manager and the replies through which it
// follows redirects itself.

#include "boundednetworkaccessmanager.h"

#include "redirectrules.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

namespace {

// For any other operation, such as a custom one, the verb comes from the request's
// CustomVerbAttribute; it is empty if that attribute is unset.
QByteArray verbOf(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return "HEAD";
    case QNetworkAccessManager::GetOperation:
        return "GET";
    case QNetworkAccessManager::PutOperation:
        return "PUT";
    case QNetworkAccessManager::PostOperation:
        return "POST";
    case QNetworkAccessManager::DeleteOperation:
        return "DELETE";
    default:
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    }
}

// A reply that stands for a request and all its redirects. It makes one
// transfer after the other with the manager's plain createTransfer(), each
// with manual redirects, and decides about every redirect by RedirectRules.
// What the final transfer delivers, head and body, it passes on unchanged.
//
// Threads: that of its manager.
class RedirectCheckedReply : public QNetworkReply
{
public:
    // A POST always counts as having a body, so even a POST with no outgoing data is sent with an
    // empty buffer. The first transfer starts from inside the constructor.
    RedirectCheckedReply(BoundedNetworkAccessManager *manager,
                         QNetworkAccessManager::Operation operation, const QNetworkRequest &request,
                         const QByteArray &body, bool hasBody)
        : QNetworkReply(manager),
          manager_(manager),
          operation_(operation),
          request_(request),
          method_(verbOf(operation, request)),
          body_(body),
          hasBody_(hasBody || method_ == "POST")
    {
        setOperation(operation);
        setRequest(request);
        setUrl(request.url());
        // Unbuffered: readData() reads straight from the current transfer, so this reply keeps no
        // copy of the body.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        startTransfer();
    }

    // Goes through fail(): after the reply has finished it does nothing; before that it ends the
    // transfer and reports OperationCanceledError.
    void abort() override { fail(QNetworkReply::OperationCanceledError, tr("Operation canceled")); }

    // The transfer is aborted before the device closes, so the server stops being read.
    void close() override
    {
        abort();
        QNetworkReply::close();
    }

    bool isSequential() const override { return true; }

    qint64 bytesAvailable() const override
    {
        return QNetworkReply::bytesAvailable() + (transfer_ ? transfer_->bytesAvailable() : 0);
    }

    void setReadBufferSize(qint64 size) override
    {
        QNetworkReply::setReadBufferSize(size);
        if (transfer_)
            transfer_->setReadBufferSize(size);
    }

    // Remembered so that startTransfer() applies it again to the transfer of every later redirect.
    void ignoreSslErrors() override
    {
        ignoreSslErrors_ = true;
        if (transfer_)
            transfer_->ignoreSslErrors();
    }

protected:
    // The manager's sslErrors() and encrypted() come from this reply; whoever
    // checks a certificate there looks at the transfer's.
    void sslConfigurationImplementation(QSslConfiguration &configuration) const override
    {
        if (transfer_)
            configuration = transfer_->sslConfiguration();
    }

    // Kept for the same reason: each new transfer is told to ignore this list too.
    void ignoreSslErrorsImplementation(const QList<QSslError> &errors) override
    {
        ignoredSslErrors_ = errors;
        if (transfer_)
            transfer_->ignoreSslErrors(errors);
    }

    // Returns 0 while data may still come. It returns -1, the end, only once the reply has
    // finished and the transfer holds nothing more.
    qint64 readData(char *data, qint64 maxlen) override
    {
        if (!transfer_)
            return -1;
        const qint64 count = transfer_->read(data, maxlen);
        if (count == 0 && isFinished() && transfer_->bytesAvailable() == 0)
            return -1;
        return count;
    }

private:
    // Builds each transfer from request_, which follow() has already moved to the redirect target.
    // Each transfer gets a fresh buffer of body_, because the previous transfer may have used up
    // its own.
    void startTransfer()
    {
        QNetworkRequest request = request_;
        // This reply follows them itself.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QBuffer *outgoing = nullptr;
        if (hasBody_) {
            outgoing = new QBuffer(this);
            outgoing->setData(body_);
            outgoing->open(QIODevice::ReadOnly);
        }
        QNetworkAccessManager::Operation operation = operation_;
        // If a redirect turned the method into GET, the transfer is sent as a GET operation.
        // Otherwise the original operation is kept, and a custom operation still carries its verb
        // attribute.
        if (method_ == "GET")
            operation = QNetworkAccessManager::GetOperation;
        transfer_ = manager_->createTransfer(operation, request, outgoing);
        transfer_->setParent(this);
        if (readBufferSize() > 0)
            transfer_->setReadBufferSize(readBufferSize());
        if (ignoreSslErrors_)
            transfer_->ignoreSslErrors();
        if (!ignoredSslErrors_.isEmpty())
            transfer_->ignoreSslErrors(ignoredSslErrors_);
        // Each lambda holds the transfer it was made for and checks it against transfer_, so late
        // signals from a replaced transfer are dropped. A transfer with a redirect target shows
        // the caller none of its head, body or progress.
        QNetworkReply *transfer = transfer_;
        connect(transfer, &QNetworkReply::metaDataChanged, this, [this, transfer] {
            if (transfer == transfer_ && !isRedirect(transfer))
                takeMetaData(transfer);
        });
        connect(transfer, &QNetworkReply::readyRead, this, [this, transfer] {
            if (transfer == transfer_ && !isRedirect(transfer))
                emit readyRead();
        });
        connect(transfer, &QNetworkReply::downloadProgress, this,
                [this, transfer](qint64 received, qint64 total) {
                    if (transfer == transfer_ && !isRedirect(transfer))
                        emit downloadProgress(received, total);
                });
        // Passed straight on from the current transfer, including one that ends in a redirect.
        connect(transfer, &QNetworkReply::uploadProgress, this, &QNetworkReply::uploadProgress);
        connect(transfer, &QNetworkReply::sslErrors, this, &QNetworkReply::sslErrors);
        connect(transfer, &QNetworkReply::encrypted, this, &QNetworkReply::encrypted);
        connect(transfer, &QNetworkReply::finished, this,
                [this, transfer] { transferFinished(transfer); });
    }

    // True when the transfer carries a RedirectionTargetAttribute.
    static bool isRedirect(QNetworkReply *transfer)
    {
        return !transfer->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull();
    }

    // Headers are set over those already held, and each name is replaced, not added twice. Running
    // it twice for the same transfer therefore changes nothing.
    void takeMetaData(QNetworkReply *transfer)
    {
        setUrl(transfer->url());
        for (const RawHeaderPair &header : transfer->rawHeaderPairs())
            setRawHeader(header.first, header.second);
        for (const QNetworkRequest::Attribute attribute :
             { QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute,
               QNetworkRequest::ConnectionEncryptedAttribute,
               QNetworkRequest::SourceIsFromCacheAttribute,
               QNetworkRequest::HttpPipeliningWasUsedAttribute,
               QNetworkRequest::Http2WasUsedAttribute,
               QNetworkRequest::OriginalContentLengthAttribute }) {
            setAttribute(attribute, transfer->attribute(attribute));
        }
        emit metaDataChanged();
    }

    // Only the current transfer counts, and only once: fail() or an earlier finish has already set
    // isFinished().
    void transferFinished(QNetworkReply *transfer)
    {
        if (transfer != transfer_ || isFinished())
            return;
        const QUrl location =
                transfer->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        // RedirectRules decides the hop from the status, the method, whether there is a body, and
        // the count and cross-origin state so far.
        if (!location.isEmpty()) {
            const RedirectRules::Hop hop = RedirectRules::follow(
                    transfer->url(), location,
                    transfer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), method_,
                    hasBody_, redirects_, crossOrigin_);
            // A refused redirect passes on only its status and reason phrase; its headers and
            // target are never passed on.
            if (hop.error != QNetworkReply::NoError) {
                // What the refused redirect said, for whoever looks at the
                // status; but no target to follow.
                setAttribute(QNetworkRequest::HttpStatusCodeAttribute,
                             transfer->attribute(QNetworkRequest::HttpStatusCodeAttribute));
                setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                             transfer->attribute(QNetworkRequest::HttpReasonPhraseAttribute));
                fail(hop.error, hop.errorText);
                return;
            }
            follow(hop);
            return;
        }
        // The head is copied again here so that it is in place before finished() is emitted.
        takeMetaData(transfer);
        // The transfer's error is passed on unchanged, and finished() follows either way.
        if (transfer->error() != QNetworkReply::NoError) {
            setError(transfer->error(), transfer->errorString());
            emit errorOccurred(transfer->error());
        }
        setFinished(true);
        emit finished();
    }

    void follow(const RedirectRules::Hop &hop)
    {
        ++redirects_;
        crossOrigin_ = hop.crossOrigin;
        // When the hop drops the body, the Content-Type and Content-Length headers go too, so the
        // next request does not announce a body it lacks.
        if (!hop.keepBody) {
            body_.clear();
            hasBody_ = false;
            request_.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
            request_.setHeader(QNetworkRequest::ContentLengthHeader, QVariant());
        }
        method_ = hop.method;
        request_.setUrl(hop.target);
        // On a cross-origin hop, every raw header that RedirectRules does not list as safe is set
        // to a null value, which drops it from request_. Each later hop is built from that
        // request.
        if (crossOrigin_) {
            const QList<QByteArray> keys = request_.rawHeaderList();
            for (const QByteArray &key : keys) {
                if (!RedirectRules::isSafeAcrossOrigins(key))
                    request_.setRawHeader(key, QByteArray());
            }
        }
        // The old transfer is disconnected first, so none of its pending signals reach this reply.
        // It is deleted later because follow() runs inside that transfer's own finished handler.
        QNetworkReply *previous = std::exchange(transfer_, nullptr);
        previous->disconnect(this);
        previous->deleteLater();
        startTransfer();
    }

    // Does nothing once the reply has finished, so a second limit, or an abort after completion,
    // is harmless. The transfer is disconnected before end() aborts it, so the abort's finished()
    // cannot re-enter transferFinished().
    void fail(QNetworkReply::NetworkError code, const QString &text)
    {
        if (isFinished())
            return;
        if (transfer_) {
            transfer_->disconnect(this);
            manager_->end(transfer_);
        }
        setError(code, text);
        setFinished(true);
        emit errorOccurred(code);
        emit finished();
    }

    const QPointer<BoundedNetworkAccessManager> manager_;
    const QNetworkAccessManager::Operation operation_;
    QNetworkRequest request_;
    QByteArray method_;
    QByteArray body_;
    bool hasBody_;
    int redirects_ = 0;
    bool crossOrigin_ = false;
    bool ignoreSslErrors_ = false;
    QList<QSslError> ignoredSslErrors_;
    // The current transfer, a child of this reply. It is null only for the moment between follow()
    // and startTransfer().
    QNetworkReply *transfer_ = nullptr;
};

} // namespace

BoundedNetworkAccessManager::BoundedNetworkAccessManager(int requestDeadline,
                                                         qint64 maximumReplySize, QObject *parent)
    : QNetworkAccessManager(parent),
      requestDeadline_(requestDeadline),
      maximumReplySize_(maximumReplySize)
{
}

// Goes through the base createRequest(), with no redirect rules and no limits. It is listed in
// replies_ so that closeAbortedConnections() waits for it. Finished entries are dropped first,
// which keeps the list short.
QNetworkReply *BoundedNetworkAccessManager::createTransfer(Operation operation,
                                                           const QNetworkRequest &request,
                                                           QIODevice *outgoingData)
{
    QNetworkReply *transfer =
            QNetworkAccessManager::createRequest(operation, request, outgoingData);
    forgetFinishedReplies();
    replies_.append(transfer);
    return transfer;
}

QNetworkReply *BoundedNetworkAccessManager::createRequest(Operation operation,
                                                          const QNetworkRequest &request,
                                                          QIODevice *outgoingData)
{
    QNetworkReply *reply = nullptr;
    if (RedirectRules::isHttp(request.url())) {
        // The whole body is read into memory here, because each redirect hop that keeps the body
        // sends it again.
        const QByteArray body = outgoingData ? outgoingData->readAll() : QByteArray();
        reply = new RedirectCheckedReply(this, operation, request, body, outgoingData != nullptr);
    } else {
        reply = createTransfer(operation, request, outgoingData);
    }
    // Checks both what has arrived and the announced total. With a maximum of 10 MB, a 20 MB
    // Content-Length ends the reply on its first progress signal. An unknown total (-1) never
    // trips it.
    const qint64 maximum = maximumReplySize_;
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply, maximum](qint64 received, qint64 total) {
                // Queued: end() aborts the reply, which must not happen inside the reply's own
                // signal handler.
                if (received > maximum || total > maximum)
                    QMetaObject::invokeMethod(
                            reply, [this, reply] { end(reply); }, Qt::QueuedConnection);
            });
    // Tied to the reply as its context, so the timer goes with a deleted reply. If the timer fires
    // after the reply has finished, end() does nothing.
    QTimer::singleShot(requestDeadline_, reply, [this, reply] { end(reply); });
    return reply;
}

// Only one closing pass is queued at a time; closePending_ is cleared when the cache is finally
// cleared.
void BoundedNetworkAccessManager::end(QNetworkReply *reply)
{
    if (reply->isFinished())
        return;
    reply->abort();
    if (!closePending_) {
        closePending_ = true;
        QMetaObject::invokeMethod(
                this, [this] { closeAbortedConnections(); }, Qt::QueuedConnection);
    }
}

// Only transfers are listed in replies_, not the redirect-following replies that wrap them; those
// end when their transfer is aborted.
void BoundedNetworkAccessManager::closeAbortedConnections()
{
    forgetFinishedReplies();
    if (!replies_.isEmpty()) {
        QTimer::singleShot(1000, this, [this] { closeAbortedConnections(); });
        return;
    }
    closePending_ = false;
    // Reached only when no listed transfer is still running, so clearing the cache stops nothing
    // else.
    clearConnectionCache();
}

// Drops transfers that have been deleted (a null pointer) or that have finished.
void BoundedNetworkAccessManager::forgetFinishedReplies()
{
    replies_.removeIf(
            [](const QPointer<QNetworkReply> &reply) { return !reply || reply->isFinished(); });
}
