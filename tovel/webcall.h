#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QMultiMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "redirectrules.h"

// Plain HTTP GET and POST for scripts: caller-set raw headers, redirects
// followed by the call itself (a redirected POST is posted again with its
// body), and the outcome of the last finished reply in properties and
// signals. Inside a QML context it goes through the engine's network access
// manager, so it shares the engine's cookies and certificate handling;
// outside one it makes a manager of its own.
//
// Only http and https are asked for. Redirects follow RedirectRules: never
// from https to http, and a hop to another origin (scheme, host and port)
// carries only the caller's headers that are safe across origins (Accept,
// Accept-Language, Content-Language, Content-Type, User-Agent): no
// credentials, no API keys or tokens of its own. A POST body never goes to
// another origin: 307 and 308 there fail, other redirects go on as a GET
// without it. Every request has a transfer timeout: the setting
// "WebCall/transferTimeout" (milliseconds) of the shared settings, or
// DefaultTransferTimeout, changeable per call. Beside it, a server that keeps
// sending a little at a time is held to a deadline for the whole call,
// redirects included ("WebCall/requestDeadline", DefaultRequestDeadline), and
// a reply larger than "WebCall/maximumReplySize" bytes (DefaultMaximumReplySize)
// fails with QNetworkReply::UnknownContentError as soon as it is seen to be.
// The body is taken from the reply as it arrives, which holds at most
// ReadBufferSize bytes and makes the server wait beyond that, so a call never
// holds much more than the limit.
//
// Threads: GUI thread only; replies arrive through its event loop.
class WebCall : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QByteArray replyData READ replyData NOTIFY success)
    Q_PROPERTY(int errorCode READ errorCode NOTIFY error)
    Q_PROPERTY(QString errorText READ errorText NOTIFY error)
    Q_PROPERTY(int statusCode READ statusCode NOTIFY attributesChanged)
    Q_PROPERTY(QString reasonPhrase READ reasonPhrase NOTIFY attributesChanged)
    // The Content-Type header of that reply, as sent.
    Q_PROPERTY(QString contentType READ contentType NOTIFY attributesChanged)
    Q_PROPERTY(bool autoDelete READ autoDelete WRITE setAutoDelete NOTIFY autoDeleteChanged)
    Q_PROPERTY(int transferTimeout READ transferTimeout WRITE setTransferTimeout NOTIFY
                       transferTimeoutChanged)
    // The deadline of the settings as this call read it when it was made;
    // scripts that make requests of their own keep to it too.
    Q_PROPERTY(int requestDeadline READ requestDeadline CONSTANT)

public:
    // Redirects followed for one request before it fails with
    // QNetworkReply::TooManyRedirectsError; a server that redirects to
    // itself would otherwise keep the call busy for ever.
    static constexpr int MaximumRedirects = RedirectRules::MaximumRedirects;
    // Milliseconds without data after which a request fails, unless the
    // settings say otherwise.
    static constexpr int DefaultTransferTimeout = 30000;
    static QString transferTimeoutSettingsKey()
    {
        return QStringLiteral("WebCall/transferTimeout");
    }
    // Milliseconds a call may take as a whole.
    static constexpr int DefaultRequestDeadline = 300000;
    static QString requestDeadlineSettingsKey()
    {
        return QStringLiteral("WebCall/requestDeadline");
    }
    // Bytes of a reply body that a call takes.
    static constexpr qint64 DefaultMaximumReplySize = qint64(50) * 1024 * 1024;
    static QString maximumReplySizeSettingsKey()
    {
        return QStringLiteral("WebCall/maximumReplySize");
    }
    // Bytes a reply keeps for the call before the server is held back.
    static constexpr qint64 ReadBufferSize = 64 * 1024;
    // The two limits as the shared settings set them now, defaults for
    // values that are missing or not positive. They read the shared
    // settings object, so GUI thread only.
    static int configuredRequestDeadline();
    static qint64 configuredMaximumReplySize();

    explicit WebCall(QObject *parent = nullptr);
    ~WebCall() override;

    Q_INVOKABLE void get(const QString &url);
    Q_INVOKABLE void post(const QString &url, const QByteArray &rawData);
    // Adds a value; several values of one key are sent joined by ",", the
    // newest first.
    Q_INVOKABLE void setRequestHeader(const QByteArray &key, const QByteArray &value);
    Q_INVOKABLE void clearRequestHeaders();
    Q_INVOKABLE QByteArray replyData() const { return replyData_; }
    // replyData as text, in the character set its Content-Type names, UTF-8
    // when it names none or one that is not known.
    Q_INVOKABLE QString replyText() const;

    void get(const QUrl &url);
    void post(const QUrl &url, const QByteArray &rawData);
    // Used instead of the engine's or an own manager from now on.
    void setNetworkAccessManager(QNetworkAccessManager *manager);
    QNetworkAccessManager *networkAccessManager() const { return networkAccessManager_; }

    int errorCode() const { return errorCode_; }
    QString errorText() const { return errorText_; }
    int statusCode() const { return statusCode_; }
    QString reasonPhrase() const { return reasonPhrase_; }
    QString contentType() const { return contentType_; }
    bool autoDelete() const { return autoDelete_; }
    void setAutoDelete(bool value);
    // Milliseconds; values below 1 restore the default. Applies to requests
    // issued afterwards, redirect hops included.
    int transferTimeout() const { return transferTimeout_; }
    void setTransferTimeout(int milliseconds);
    int requestDeadline() const { return requestDeadline_; }

signals:
    void success(const QByteArray &data);
    void error(int errorCode, const QString &errorText);
    void autoDeleteChanged();
    void attributesChanged();
    void transferTimeoutChanged();

private slots:
    void handleReplyFinished();

private:
    struct PendingRequest
    {
        QString method; // "GET" or "POST"
        QByteArray body; // what a POST sent, to send again on a redirect
        int redirects = 0; // redirects already followed to reach this request
        // Set once a redirect left the origin of the first request: from then
        // on only headers safe across origins go along.
        bool crossOrigin = false;
        // When the whole call, redirects included, has to be over.
        QDeadlineTimer deadline;
        // The engine's manager may delete its replies before this call ends.
        QPointer<QNetworkReply> reply;
        // The body taken from the reply so far.
        QByteArray received;
    };

    void issueRequest(const QUrl &url, const PendingRequest &pending);
    QNetworkAccessManager *chooseNetworkAccessManager();
    // A redirect that cannot be followed ends the request like an error reply.
    void finishWithError(QNetworkReply *reply, int errorCode, const QString &errorText);
    // Ends a request that is still running, as an error.
    void abortWithError(QNetworkReply *reply, int errorCode, const QString &errorText);
    void checkReplySize(QNetworkReply *reply, qint64 received, qint64 total);
    void takeArrivedData(QNetworkReply *reply);
    void failTooLarge(QNetworkReply *reply);
    void updateAttributes(QNetworkReply *reply);

    // Guarded: the engine whose manager this is may go before the call does.
    QPointer<QNetworkAccessManager> networkAccessManager_;
    QByteArray replyData_;
    int errorCode_ = 0;
    QString errorText_;
    int statusCode_ = 0;
    QString reasonPhrase_;
    QString contentType_;
    bool autoDelete_ = false;
    int transferTimeout_;
    const int requestDeadline_;
    const qint64 maximumReplySize_;
    QHash<QNetworkReply *, PendingRequest> pendingRequests_;
    // QMultiMap keeps keys in byte order and hands a key's values out newest
    // first, which is the order the header value lists them in.
    QMultiMap<QByteArray, QByteArray> requestHeaders_;
};
