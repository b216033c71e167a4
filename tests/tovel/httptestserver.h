#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

// A small HTTP/1.1 server on 127.0.0.1 for the network tests: it reads each
// request (headers and a Content-Length body), records it and answers with
// the raw bytes a route gives, then closes the connection. Unknown paths get
// 404. A route that returns an empty answer closes without answering; one
// that returns HttpTestServer::noAnswer() leaves the connection hanging.
// listenTls() makes it an HTTPS server with the given certificate.
namespace TovelTest {

struct HttpRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QByteArray path; // without the query
    QList<QPair<QByteArray, QByteArray>> headers; // in the order sent
    QByteArray body;

    // The first header of that name, compared case-insensitively.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &header : headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                return header.second;
        }
        return QByteArray();
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &header : headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
};

class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<QByteArray(const HttpRequest &)>;

    HttpTestServer() = default;
    // Connections still open (a route that never answers) close with the
    // listening server; their handlers must not run on a half-destroyed
    // server.
    ~HttpTestServer() override
    {
        for (QTcpSocket *socket : server_->findChildren<QTcpSocket *>())
            socket->disconnect(this);
    }

    static QByteArray noAnswer() { return QByteArrayLiteral("\x01no answer"); }

    // A complete answer with Content-Length and "Connection: close".
    static QByteArray response(int status, const QByteArray &reason, const QByteArray &body = {},
                               const QList<QByteArray> &extraHeaders = {})
    {
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
        for (const QByteArray &header : extraHeaders)
            answer += header + "\r\n";
        answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        answer += "Connection: close\r\n\r\n";
        answer += body;
        return answer;
    }

    static QByteArray redirect(int status, const QByteArray &location)
    {
        return response(status, "Redirect", QByteArray(), { "Location: " + location });
    }

    bool listen()
    {
        connect(server_.get(), &QTcpServer::newConnection, this,
                &HttpTestServer::acceptConnections);
        return server_->listen(QHostAddress::LocalHost);
    }

    bool listenTls(const QSslCertificate &certificate, const QSslKey &key)
    {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        server->setSslConfiguration(configuration);
        // A TLS connection is handed out only after its handshake.
        connect(server.get(), &QSslServer::pendingConnectionAvailable, this,
                &HttpTestServer::acceptConnections);
        server_ = std::move(server);
        scheme_ = QStringLiteral("https");
        return server_->listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return server_->serverPort(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme_).arg(port()).arg(path);
    }

    void route(const QByteArray &path, const Handler &handler) { routes_.insert(path, handler); }
    void route(const QByteArray &path, const QByteArray &answer)
    {
        routes_.insert(path, [answer](const HttpRequest &) { return answer; });
    }

    QList<HttpRequest> requests() const { return requests_; }
    QList<HttpRequest> requestsFor(const QByteArray &path) const
    {
        QList<HttpRequest> result;
        for (const HttpRequest &request : requests_) {
            if (request.path == path)
                result.append(request);
        }
        return result;
    }
    void clearRequests() { requests_.clear(); }

signals:
    void requestReceived();

private:
    void acceptConnections()
    {
        while (QTcpSocket *socket = server_->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                buffers_.remove(socket);
                socket->deleteLater();
            });
        }
    }

    void readFrom(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            HttpRequest request;
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            const qsizetype query = request.target.indexOf('?');
            request.path = query < 0 ? request.target : request.target.left(query);
            qsizetype contentLength = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({ name, value });
                if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                    contentLength = value.toLongLong();
            }
            if (buffer.size() < headerEnd + 4 + contentLength)
                return;
            request.body = buffer.mid(headerEnd + 4, contentLength);
            buffer.remove(0, headerEnd + 4 + contentLength);
            requests_.append(request);
            // Answering closes the connection and drops the buffer.
            answer(socket, request);
            emit requestReceived();
            return;
        }
    }

    void answer(QTcpSocket *socket, const HttpRequest &request)
    {
        const auto route = routes_.constFind(request.path);
        const QByteArray answer = route == routes_.constEnd()
                ? response(404, "Not Found", "no such page")
                : (*route)(request);
        if (answer == noAnswer())
            return;
        socket->write(answer);
        // A whole answer that tells its length and says "Connection: close"
        // is closed by the client once read. Closing first can reach Qt's
        // HTTP thread before it has begun to read the answer, and Qt then
        // sends the request again on a new connection.
        if (!isWholeClosingAnswer(answer)) {
            socket->disconnectFromHost();
            return;
        }
        QTimer::singleShot(closeGraceMs, socket, [socket] { socket->disconnectFromHost(); });
    }

    static bool isWholeClosingAnswer(const QByteArray &answer)
    {
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = answer.left(headEnd).toLower().split('\n');
        qsizetype length = -1;
        bool closing = false;
        for (const QByteArray &line : lines) {
            if (line.startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
            else if (line.trimmed() == "connection: close")
                closing = true;
        }
        return closing && length == answer.size() - headEnd - 4;
    }

    static const int closeGraceMs = 2000;

    std::unique_ptr<QTcpServer> server_ = std::make_unique<QTcpServer>();
    QString scheme_ = QStringLiteral("http");
    QHash<QByteArray, Handler> routes_;
    QHash<QTcpSocket *, QByteArray> buffers_;
    QList<HttpRequest> requests_;
};

// A server whose answers never end: to every request it sends the head
// given, then the chunk every interval until the client goes. With a
// Content-Length in the head that the chunks never reach, a trickle.
class StreamingServer : public QObject
{
public:
    StreamingServer(const QByteArray &head, const QByteArray &chunk, int intervalMs)
        : head_(head), chunk_(chunk), intervalMs_(intervalMs)
    {
    }

    bool listen()
    {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (socket->property("answered").toBool())
                        return;
                    socket->readAll();
                    socket->setProperty("answered", true);
                    socket->write(head_);
                    auto *timer = new QTimer(socket);
                    const QByteArray chunk = chunk_;
                    connect(timer, &QTimer::timeout, socket,
                            [socket, chunk] { socket->write(chunk); });
                    timer->start(intervalMs_);
                });
                ++openConnections_;
                connect(socket, &QTcpSocket::disconnected, this, [this] { --openConnections_; });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return server_.listen(QHostAddress::LocalHost);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()); }
    // Connections taken and not yet closed by the client.
    int openConnections() const { return openConnections_; }

private:
    QTcpServer server_;
    const QByteArray head_;
    const QByteArray chunk_;
    const int intervalMs_;
    int openConnections_ = 0;
};

// Waits until every reply the client's manager made has finished or is gone,
// the transfers a reply makes of its own below it too, and what they queued
// on finishing has been delivered; false when that takes longer than
// timeoutMs. Every request the client sent has then been answered, and the
// servers above log a request before they answer it: what a server's log
// lacks now was never asked for. A request the client makes when another one
// ends is made by then, and waited for as well.
inline bool waitUntilRepliesFinished(QNetworkAccessManager *manager, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const auto allFinished = [manager] {
        const QList<QNetworkReply *> replies = manager->findChildren<QNetworkReply *>();
        return std::all_of(replies.cbegin(), replies.cend(),
                           [](const QNetworkReply *reply) { return reply->isFinished(); });
    };
    for (;;) {
        if (!QTest::qWaitFor(allFinished, int(deadline.remainingTime())))
            return false;
        // Queued after whatever the finished replies' handlers queued.
        auto delivered = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(
                manager, [delivered] { *delivered = true; }, Qt::QueuedConnection);
        if (!QTest::qWaitFor([delivered] { return *delivered; }, int(deadline.remainingTime())))
            return false;
        if (allFinished())
            return true;
    }
}

} // namespace TovelTest
