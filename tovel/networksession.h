#pragma once

#include "networkstatesource.h"

#include <QObject>
#include <QPointer>

class NetworkConfigurationManager;

// A request to be online, in the shape of Qt 4's network session. Qt 6
// cannot bring a connection up: the system's connection manager does that.
// Opening a session therefore means waiting for the system to be online; the
// session is open while it was opened and its manager reports the system
// online.
//
// Threads: the manager's thread only.
class NetworkSession : public QObject
{
    Q_OBJECT

public:
    // How often the state is read again while waiting for a connection.
    static constexpr int WaitCheckInterval = 500;

    NetworkSession(const NetworkConfiguration &configuration, NetworkConfigurationManager *manager,
                   QObject *parent = nullptr);

    NetworkConfiguration configuration() const { return configuration_; }
    bool isOpen() const;
    void open();
    void close();
    // Runs a local event loop until the session is open or msecs have
    // passed (for ever with -1); false at once when it was never opened. The session may be
    // deleted while it waits (it then returns false).
    bool waitForOpened(int msecs = 30000);
    // True while a call of waitForOpened runs (its event loop may run code
    // that wants to replace this session).
    bool isWaiting() const { return waitDepth_ > 0; }

private:
    NetworkConfiguration configuration_;
    QPointer<NetworkConfigurationManager> manager_;
    bool openRequested_ = false;
    int waitDepth_ = 0;
};
