/*
 * Serves canned HTTP answers from a QTcpServer that lives, together with this object, on a QThread
 * of its own. The test registers an Answer per path with route(), calls listen() and points its
 * client at url(). readFrom() waits for the complete request headers, looks the path up under
 * mutex_ and starts a Sending; sendNext() then advances it piece by piece on single-shot timers
 * until the body ends or a hold stops it until release(). Per-socket state (buffers_, sendings_,
 * released_) is touched only on the server thread, while routes_, requested_ and closedByClient_
 * are shared with the test's thread through mutex_.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

// An HTTP server on 127.0.0.1 that answers the way streaming servers go
// wrong: the body in slow chunks, cut short, or stopped with the connection
// left hanging. It runs on a thread of its own, so that it keeps serving
// while the test's thread sits in a blocking read.
namespace StreamTest {

// One canned response. readFrom() copies it into each connection's Sending, so a later route() for
// the same path never changes a transfer already under way.
struct Answer
{
    QByteArray head; // status line and headers; empty: nothing is ever sent
    QByteArray body;
    int chunkSize = 0; // 0: the body in one piece
    qint64 firstPiece = 0; // sent at once, before the chunks
    // Wait between pieces through a QTimer; with 0 the next piece still waits for a return to the
    // server thread's event loop.
    int chunkDelayMs = 0;
    qint64 sendOnly = -1; // send only this much of the body
    // Sending pauses after this much of the body until release().
    qint64 holdAfter = -1;
    bool hangAtEnd = false; // keep the connection open after the last byte

    // A negative contentLength leaves Content-Length out, so the client can find the end only by
    // the close that Connection: close announces. Example: okHead(5) gives the status line, the
    // type header, "Content-Length: 5", the Connection header and the blank line.
    static QByteArray okHead(qint64 contentLength)
    {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
        if (contentLength >= 0)
            head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
        return head + "Connection: close\r\n\r\n";
    }
};

class StreamTestServer : public QObject
{
    Q_OBJECT

public:
    // The QTcpServer is a member without a parent, not a child, so it has to be moved on its own.
    // Both objects move before the thread starts, so that every slot, lambda and timer of theirs
    // runs on thread_.
    StreamTestServer()
    {
        thread_.setObjectName(QStringLiteral("StreamTestServer"));
        // Moved before listen() is called, so its socket notifiers belong to thread_.
        server_.moveToThread(&thread_);
        moveToThread(&thread_);
        thread_.start();
    }
    // Teardown runs on the server thread and blocks until it is done, so the destructor must be
    // called from another thread: a blocking queued call to the caller's own thread deadlocks.
    // Sockets are aborted and the server closed where they live. Both objects then move back to
    // the thread that owns thread_, so the member destructors run with matching affinity once the
    // thread has stopped.
    ~StreamTestServer() override
    {
        QMetaObject::invokeMethod(
                this,
                [this] {
                    for (QTcpSocket *socket : server_.findChildren<QTcpSocket *>())
                        socket->abort();
                    server_.close();
                    moveToThread(thread_.thread());
                    server_.moveToThread(thread_.thread());
                },
                Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    // Connects newConnection and listens on the server thread, blocking until both are done. The
    // system picks the port, which url() reads afterwards; false means nothing was bound.
    bool listen()
    {
        bool listening = false;
        QMetaObject::invokeMethod(
                this,
                [this, &listening] {
                    connect(&server_, &QTcpServer::newConnection, this,
                            &StreamTestServer::acceptConnections);
                    listening = server_.listen(QHostAddress::LocalHost);
                },
                Qt::BlockingQueuedConnection);
        return listening;
    }

    // Reads the port from the caller's thread. Before a successful listen() the port is 0, so the
    // URL is only usable after listen() returned true.
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }

    // Paths are compared byte for byte with the request target, query string included. A second
    // route for the same path replaces the first, but only for requests that arrive after it.
    void route(const QByteArray &path, const Answer &answer)
    {
        QMutexLocker lock(&mutex_);
        routes_.insert(path, answer);
    }

    // Sending goes on for every answer that held.
    void release()
    {
        // Queued, not blocking, so it returns before held sockets resume. released_ is never
        // reset, so holds stop nothing for the rest of the server's life. Sockets without a
        // Sending, finished ones and those with an empty head return at once inside sendNext().
        QMetaObject::invokeMethod(this, [this] {
            released_ = true;
            for (QTcpSocket *socket : server_.findChildren<QTcpSocket *>())
                sendNext(socket);
        });
    }

    // Every request path in arrival order, duplicates and 404s included.
    QStringList requestedPaths() const
    {
        QMutexLocker lock(&mutex_);
        return requested_;
    }
    // Connections that the client closed before the server did.
    int closedByClient() const
    {
        QMutexLocker lock(&mutex_);
        return closedByClient_;
    }

private:
    // Progress of one answer on one socket. sent counts body bytes written so far, end is where
    // sending stops (sendOnly clamped to the body size), and finished is set once sent reaches
    // end.
    struct Sending
    {
        Answer answer;
        qint64 sent = 0;
        qint64 end = 0;
        bool finished = false;
    };

    // Loops because a single newConnection signal can stand for several pending connections. On
    // disconnect, a socket counts as closed by the client if its answer never finished or was
    // meant to hang; a socket that never sent complete headers has no Sending and counts too.
    void acceptConnections()
    {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            // Parented to server_ so that release() and the destructor can reach every open socket
            // through findChildren().
            socket->setParent(&server_);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                const auto sending = sendings_.constFind(socket);
                if (sending == sendings_.constEnd() || !sending->finished
                    || sending->answer.hangAtEnd) {
                    QMutexLocker lock(&mutex_);
                    ++closedByClient_;
                }
                sendings_.remove(socket);
                buffers_.remove(socket);
                socket->deleteLater();
            });
        }
    }

    // Appends to the socket's buffer until the blank line ends the headers, then handles the
    // request once; data arriving after that is buffered but ignored. Example: for "GET /a
    // HTTP/1.1\r\n..." the first line splits on spaces and element 1 is "/a". A malformed line
    // gives an empty path, which gets the 404 unless a route was set for it.
    void readFrom(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        // A Sending already present means the request was answered, so later reads do not start a
        // second answer.
        if (headerEnd < 0 || sendings_.contains(socket))
            return;
        const QByteArray path = buffer.left(buffer.indexOf("\r\n")).split(' ').value(1);
        Sending sending;
        {
            QMutexLocker lock(&mutex_);
            requested_.append(QString::fromLatin1(path));
            const auto route = routes_.constFind(path);
            if (route == routes_.constEnd()) {
                const QByteArray body = "no such stream";
                sending.answer.head = "HTTP/1.1 404 Not Found\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
                sending.answer.body = body;
            } else {
                sending.answer = *route;
            }
        }
        const Answer &answer = sending.answer;
        // Clamped to the body: sendOnly 10 on a 4-byte body sends 4 bytes and then finishes
        // normally.
        sending.end = answer.sendOnly >= 0 ? qMin(answer.sendOnly, qint64(answer.body.size()))
                                           : answer.body.size();
        sendings_.insert(socket, sending);
        // The Sending is stored even with an empty head, so the socket is known but finished stays
        // false, and the client's eventual close is counted in closedByClient_.
        if (answer.head.isEmpty())
            return;
        socket->write(answer.head);
        sendNext(socket);
    }

    // Piece size: firstPiece for the first write if set, otherwise chunkSize, otherwise the whole
    // rest; then clipped to end and, while held, to holdAfter. Example: body 100, firstPiece 10,
    // chunkSize 30, holdAfter 50 writes 10, 30 and 10, stops at 50, and after release() writes 30
    // and then 20.
    void sendNext(QTcpSocket *socket)
    {
        const auto found = sendings_.find(socket);
        if (found == sendings_.end() || found->finished || found->answer.head.isEmpty())
            return;
        Sending &sending = *found;
        const Answer &answer = sending.answer;
        // Returns without a timer, so this socket's chain stops here; only release() calls
        // sendNext() again.
        if (!released_ && answer.holdAfter >= 0 && sending.sent >= answer.holdAfter)
            return;
        qint64 piece = answer.chunkSize > 0 ? answer.chunkSize : sending.end - sending.sent;
        if (sending.sent == 0 && answer.firstPiece > 0)
            piece = answer.firstPiece;
        piece = qMin(piece, sending.end - sending.sent);
        if (!released_ && answer.holdAfter >= 0)
            piece = qMin(piece, answer.holdAfter - sending.sent);
        // An empty body or sendOnly 0 leaves piece at 0 and goes straight to finishing.
        if (piece > 0) {
            socket->write(answer.body.constData() + sending.sent, piece);
            sending.sent += piece;
        }
        if (sending.sent >= sending.end) {
            sending.finished = true;
            // disconnectFromHost() closes only after the written bytes have gone out. With
            // hangAtEnd the socket stays open until the client closes it, and that close counts in
            // closedByClient_.
            if (!answer.hangAtEnd)
                socket->disconnectFromHost();
            return;
        }
        // The disconnect handler deletes the socket later, possibly before the timer fires; the
        // QPointer turns that into a no-op.
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(answer.chunkDelayMs, this, [this, guarded] {
            if (guarded)
                sendNext(guarded);
        });
    }

    QThread thread_;
    QTcpServer server_;
    // Server thread only.
    QHash<QTcpSocket *, QByteArray> buffers_;
    // Keyed by socket pointer and removed on disconnect along with the buffer, so a reused address
    // never finds a stale entry.
    QHash<QTcpSocket *, Sending> sendings_;
    // Set by release() and never cleared.
    bool released_ = false;
    // mutex_ guards what the test's thread reads and sets.
    mutable QMutex mutex_;
    QHash<QByteArray, Answer> routes_;
    QStringList requested_;
    int closedByClient_ = 0;
};

} // namespace StreamTest
