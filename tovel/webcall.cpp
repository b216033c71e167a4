/*
 * Sends each script request through a network access manager and tracks every live reply in
 * pendingRequests_, keyed by the reply. issueRequest builds the request, wires the reply's
 * readyRead, downloadProgress and finished signals, and starts a one-shot deadline timer. Body
 * data is drained into the entry as it arrives and its size is checked at each step.
 * handleReplyFinished takes the entry out and then either issues the next redirect hop with a
 * fresh entry that keeps the deadline and counts the hop, or sets the result properties and emits
 * success or error.
 */
#include "webcall.h"

#include "redirectrules.h"
#include "settingsgroup.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>
#include <QTimer>

#include <climits>

namespace {

// A missing, non-numeric, zero or negative setting gives the default: "0", "-5" and "abc"
// (toLongLong fails) all return defaultValue.
qint64 configuredPositive(const QString &key, qint64 defaultValue)
{
    bool ok = false;
    const qint64 value = SettingsGroup::settings()->value(key, defaultValue).toLongLong(&ok);
    return ok && value > 0 ? value : defaultValue;
}

// Clamped to INT_MAX so the int cast cannot wrap: a setting of 3000000000 gives 2147483647.
int configuredTransferTimeout()
{
    return int(qMin(configuredPositive(WebCall::transferTimeoutSettingsKey(),
                                       WebCall::DefaultTransferTimeout),
                    qint64(INT_MAX)));
}

} // namespace

// All three limits are read once here, so a change to the settings only reaches calls made later;
// of the three, only the transfer timeout can be changed afterwards on the object.
WebCall::WebCall(QObject *parent)
    : QObject(parent),
      transferTimeout_(configuredTransferTimeout()),
      requestDeadline_(configuredRequestDeadline()),
      maximumReplySize_(configuredMaximumReplySize())
{
}

// Clamped to INT_MAX like the transfer timeout, since it is stored and passed on as an int.
int WebCall::configuredRequestDeadline()
{
    return int(qMin(configuredPositive(requestDeadlineSettingsKey(), DefaultRequestDeadline),
                    qint64(INT_MAX)));
}

// Not clamped, because the size is compared as a qint64 everywhere it is used.
qint64 WebCall::configuredMaximumReplySize()
{
    return configuredPositive(maximumReplySizeSettingsKey(), DefaultMaximumReplySize);
}

WebCall::~WebCall()
{
    // Replies of a manager we do not own would otherwise run on with no one
    // to hear them and stay until that manager dies.
    for (const PendingRequest &pending : std::as_const(pendingRequests_)) {
        // The QPointer is null once the manager has already deleted the reply.
        if (!pending.reply)
            continue;
        // Disconnecting first keeps the finished signal that abort emits from reaching an object
        // that is being destroyed.
        pending.reply->disconnect(this);
        pending.reply->abort();
        pending.reply->deleteLater();
    }
}

// QUrl::fromEncoded treats the string as already percent-encoded.
void WebCall::get(const QString &url)
{
    get(QUrl::fromEncoded(url.toUtf8()));
}

void WebCall::post(const QString &url, const QByteArray &rawData)
{
    post(QUrl::fromEncoded(url.toUtf8()), rawData);
}

void WebCall::get(const QUrl &url)
{
    // Each call gets its own deadline, counted from now; issueRequest fills in the entry's reply,
    // and the received buffer starts empty.
    issueRequest(url,
                 PendingRequest{ QStringLiteral("GET"),
                                 QByteArray(),
                                 0,
                                 false,
                                 QDeadlineTimer(requestDeadline_),
                                 nullptr,
                                 {} });
}

void WebCall::post(const QUrl &url, const QByteArray &rawData)
{
    issueRequest(url,
                 PendingRequest{ QStringLiteral("POST"),
                                 rawData,
                                 0,
                                 false,
                                 QDeadlineTimer(requestDeadline_),
                                 nullptr,
                                 {} });
}

QString WebCall::replyText() const
{
    // Case-insensitive; for example, 'text/html; Charset="ISO-8859-1"' captures ISO-8859-1 without
    // the quotes.
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = charset.match(contentType_);
    if (match.hasMatch()) {
        QStringDecoder decoder(match.captured(1).toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(replyData_);
    }
    return QString::fromUtf8(replyData_);
}

void WebCall::setRequestHeader(const QByteArray &key, const QByteArray &value)
{
    // insert on a QMultiMap adds rather than replaces, so a key set twice is sent with both
    // values.
    requestHeaders_.insert(key, value);
}

void WebCall::clearRequestHeaders()
{
    requestHeaders_.clear();
}

void WebCall::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    // Replies that are already running stay with the manager that created them.
    networkAccessManager_ = manager;
}

void WebCall::setAutoDelete(bool value)
{
    if (autoDelete_ == value)
        return;
    autoDelete_ = value;
    emit autoDeleteChanged();
}

void WebCall::setTransferTimeout(int milliseconds)
{
    // For example, 0 or -1 rereads the current setting, which may differ from the built-in 30000.
    const int value = milliseconds > 0 ? milliseconds : configuredTransferTimeout();
    if (transferTimeout_ == value)
        return;
    transferTimeout_ = value;
    emit transferTimeoutChanged();
}

QNetworkAccessManager *WebCall::chooseNetworkAccessManager()
{
    // Chosen once and cached. If that manager is destroyed, the QPointer clears and the next
    // request chooses again.
    if (networkAccessManager_)
        return networkAccessManager_;
    QQmlContext *context = QQmlEngine::contextForObject(this);
    // contextForObject gives null for an object made outside any QML context; the manager created
    // then is a child of this call and is freed with it.
    if (context && context->engine())
        networkAccessManager_ = context->engine()->networkAccessManager();
    else
        networkAccessManager_ = new QNetworkAccessManager(this);
    return networkAccessManager_;
}

void WebCall::issueRequest(const QUrl &url, const PendingRequest &pending)
{
    if (!RedirectRules::isHttp(url)) {
        // The manager would read a file: or qrc: location and hand it to the
        // script like an answer from the web. Queued, as a reply would be.
        const QString text =
                tr("Only http and https locations can be asked for: %1").arg(url.toDisplayString());
        QMetaObject::invokeMethod(
                this,
                [this, text] {
                    // Clears the previous reply's status fields so that scripts do not read them
                    // as belonging to this failure.
                    statusCode_ = 0;
                    reasonPhrase_.clear();
                    contentType_.clear();
                    emit attributesChanged();
                    errorCode_ = QNetworkReply::ProtocolUnknownError;
                    errorText_ = text;
                    emit error(errorCode_, errorText_);
                    if (autoDelete_)
                        deleteLater();
                },
                Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    // Qt 6 follows redirects on its own by default, turning a redirected POST
    // into a GET; the call follows them itself so that a POST keeps its body
    // and every hop carries the headers set now.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // A server that stops sending must not keep the call waiting for ever.
    request.setTransferTimeout(transferTimeout_);
    // uniqueKeys gives each key once, so values(key) gathers all of that key's values into one
    // comma-joined header.
    const QList<QByteArray> keys = requestHeaders_.uniqueKeys();
    for (const QByteArray &key : keys) {
        // After a hop to another origin, headers outside RedirectRules' cross-origin list, such as
        // Authorization, are left out.
        if (pending.crossOrigin && !RedirectRules::isSafeAcrossOrigins(key))
            continue;
        request.setRawHeader(key, requestHeaders_.values(key).join(','));
    }

    QNetworkAccessManager *manager = chooseNetworkAccessManager();
    // Any method other than POST goes out as GET; a redirect hop may already have turned a POST
    // into a GET.
    QNetworkReply *reply = pending.method == QLatin1String("POST")
            ? manager->post(request, pending.body)
            : manager->get(request);
    // Qt would otherwise keep the whole body inside the reply, however large,
    // and read on from the server whether or not anyone takes it.
    reply->setReadBufferSize(ReadBufferSize);
    // finished goes to a slot that finds the reply through sender(); the other two signals capture
    // the reply because their handlers need it.
    connect(reply, &QNetworkReply::finished, this, &WebCall::handleReplyFinished);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { takeArrivedData(reply); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64 received, qint64 total) {
                checkReplySize(reply, received, total);
            });
    // Every handler looks the reply up here and does nothing once its entry has gone.
    PendingRequest entry = pending;
    entry.reply = reply;
    pendingRequests_.insert(reply, entry);

    // The transfer timeout starts again with every byte; this one does not.
    const QPointer<QNetworkReply> guarded(reply);
    QTimer::singleShot(
            int(qMax(qint64(0), pending.deadline.remainingTime())), this, [this, guarded] {
                if (guarded && pendingRequests_.contains(guarded.data())) {
                    abortWithError(
                            guarded, QNetworkReply::TimeoutError,
                            tr("The request did not end within %1 ms.").arg(requestDeadline_));
                }
            });
}

// downloadProgress reports total as -1 when the length is unknown, so only the count received or
// an announced length over the limit fails here. With a 50 MiB limit, an announced 60 MiB fails
// before the body is read.
void WebCall::checkReplySize(QNetworkReply *reply, qint64 received, qint64 total)
{
    if (!pendingRequests_.contains(reply))
        return;
    if (received <= maximumReplySize_ && total <= maximumReplySize_)
        return;
    failTooLarge(reply);
}

void WebCall::takeArrivedData(QNetworkReply *reply)
{
    const auto pending = pendingRequests_.find(reply);
    if (pending == pendingRequests_.end())
        return;
    // Checks before reading so the buffer never passes the limit: with 49.99 MiB held and 64 KiB
    // waiting, the call fails instead of reading.
    if (pending->received.size() + reply->bytesAvailable() > maximumReplySize_) {
        failTooLarge(reply);
        return;
    }
    // readAll empties the reply's 64 KiB buffer, which lets the server send more.
    pending->received += reply->readAll();
}

void WebCall::failTooLarge(QNetworkReply *reply)
{
    abortWithError(reply, QNetworkReply::UnknownContentError,
                   tr("The reply is larger than %1 bytes.").arg(maximumReplySize_));
}

void WebCall::abortWithError(QNetworkReply *reply, int errorCode, const QString &errorText)
{
    pendingRequests_.remove(reply);
    // Disconnected before abort, because abort emits finished and handleReplyFinished would then
    // report a second result.
    reply->disconnect(this);
    reply->abort();
    // Attributes come from the aborted reply, so the status and type are whatever had arrived by
    // then, possibly nothing.
    finishWithError(reply, errorCode, errorText);
    // deleteLater rather than delete, since this may run inside one of the reply's own signal
    // handlers.
    reply->deleteLater();
    if (autoDelete_)
        deleteLater();
}

void WebCall::updateAttributes(QNetworkReply *reply)
{
    // toInt gives 0 when no HTTP status arrived, as on a failed connection.
    statusCode_ = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reasonPhrase_ = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    contentType_ = QString::fromLatin1(reply->rawHeader("Content-Type"));
    emit attributesChanged();
}

void WebCall::finishWithError(QNetworkReply *reply, int errorCode, const QString &errorText)
{
    updateAttributes(reply);
    errorCode_ = errorCode;
    errorText_ = errorText;
    emit error(errorCode_, errorText_);
}

void WebCall::handleReplyFinished()
{
    // sender() is null when the slot is called directly rather than through a signal.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        emit error(-1, QStringLiteral("Invalid reply received."));
    } else {
        // take removes the entry, so the deadline timer for this reply finds nothing and stays
        // quiet.
        const PendingRequest pending = pendingRequests_.take(reply);
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!target.isEmpty()) {
            // take on a missing key gives a default entry with no method, which is treated as GET.
            const QString method =
                    pending.method.isEmpty() ? QStringLiteral("GET") : pending.method;
            // RedirectRules picks the hop's method, decides whether the body goes along and
            // whether the origin has changed, and reports an error where the hop is not to be
            // followed.
            const RedirectRules::Hop hop = RedirectRules::follow(
                    reply->url(), target,
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                    method.toLatin1(), method == QLatin1String("POST"), pending.redirects,
                    pending.crossOrigin);
            if (hop.error != QNetworkReply::NoError) {
                finishWithError(reply, hop.error, hop.errorText);
            } else {
                // The hop keeps the first request's deadline, so all redirects share one time
                // budget, and it counts one more redirect.
                const PendingRequest next{ QString::fromLatin1(hop.method),
                                           hop.keepBody ? pending.body : QByteArray(),
                                           pending.redirects + 1,
                                           hop.crossOrigin,
                                           pending.deadline,
                                           nullptr,
                                           {} };
                issueRequest(hop.target, next);
                // Returns without a result and without autoDelete, because the call goes on with
                // the new reply.
                reply->deleteLater();
                return;
            }
        } else {
            QByteArray body;
            // For an error reply the body is dropped and only the error is reported.
            if (reply->error() == QNetworkReply::NoError)
                body = pending.received + reply->readAll();
            // Checks the size again for the data readAll picks up at the end, which
            // takeArrivedData never saw.
            if (body.size() > maximumReplySize_) {
                finishWithError(reply, QNetworkReply::UnknownContentError,
                                tr("The reply is larger than %1 bytes.").arg(maximumReplySize_));
            } else {
                updateAttributes(reply);
                if (reply->error() != QNetworkReply::NoError) {
                    errorCode_ = reply->error();
                    errorText_ = reply->errorString();
                    emit error(errorCode_, errorText_);
                } else {
                    // Replaced only on success, so a failed request leaves the previous replyData
                    // in place.
                    replyData_ = std::move(body);
                    emit success(replyData_);
                }
            }
        }
        reply->deleteLater();
    }
    // Reached for every outcome except a followed redirect, so with autoDelete the object goes
    // only after its one result has been announced.
    if (autoDelete_)
        deleteLater();
}
