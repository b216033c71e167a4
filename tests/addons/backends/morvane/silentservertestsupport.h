#pragma once

// A sound server's address at which nobody ever answers: the connections
// wait in the listening socket's queue, where a client's attempt stays until
// the test lets it go (or the client library gives up, after 30 s). What the
// test takes from the queue shows whether a client still waits for its
// answer or has given up and closed.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace PulseTest {

class SilentServer
{
public:
    explicit SilentServer(const QString &path) : path_(path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::strncpy(address.sun_path, bytes.constData(), sizeof(address.sun_path) - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listener_ >= 0
            && (::bind(listener_, reinterpret_cast<const sockaddr *>(&address), sizeof(address))
                        != 0
                || ::listen(listener_, 16) != 0)) {
            ::close(listener_);
            listener_ = -1;
        }
    }
    ~SilentServer() { close(); }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    bool isListening() const { return listener_ >= 0; }
    // For PULSE_SERVER.
    QString address() const { return QStringLiteral("unix:") + path_; }

    // Takes every connection waiting in the queue; how many there were.
    int takeWaitingClients()
    {
        int taken = 0;
        while (listener_ >= 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0)
                break;
            clients_.append(client);
            ++taken;
        }
        return taken;
    }

    // How many of the clients taken have closed their end: they gave up
    // waiting. What they wrote before is read and dropped.
    int clientsGone()
    {
        int gone = 0;
        for (int client : qAsConst(clients_)) {
            char buffer[4096];
            ssize_t read;
            do
                read = ::recv(client, buffer, sizeof(buffer), MSG_DONTWAIT);
            while (read > 0 || (read < 0 && errno == EINTR));
            if (read == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                ++gone;
        }
        return gone;
    }

    // The server goes: the clients taken see their connection closed, and
    // the next ones are refused.
    void close()
    {
        for (int client : qAsConst(clients_))
            ::close(client);
        clients_.clear();
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
            QFile::remove(path_);
        }
    }

private:
    QString path_;
    int listener_ = -1;
    QList<int> clients_;
};

} // namespace PulseTest
