/*
 * Records only whether the session was opened. Openness itself is read from the manager each time,
 * so a manager that goes away makes the session closed. waitForOpened spins a nested event loop
 * that polls the manager. The loop quits when the system goes online, when time runs out, or when
 * either object is destroyed.
 */
#include "networksession.h"

#include "networkconfigurationmanager.h"

#include <QEventLoop>
#include <QTimer>

NetworkSession::NetworkSession(const NetworkConfiguration &configuration,
                               NetworkConfigurationManager *manager, QObject *parent)
    : QObject(parent), configuration_(configuration), manager_(manager)
{
}

bool NetworkSession::isOpen() const
{
    return openRequested_ && manager_ && manager_->isOnline();
}

void NetworkSession::open()
{
    openRequested_ = true;
}

void NetworkSession::close()
{
    openRequested_ = false;
}

bool NetworkSession::waitForOpened(int msecs)
{
    if (isOpen())
        return true;
    if (!openRequested_ || !manager_)
        return false;
    // Opening looks at the network afresh, then again while it waits.
    manager_->checkState();
    if (isOpen())
        return true;

    // Guards against code run from the nested loop deleting the session.
    QPointer<NetworkSession> self(this);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer check;
    check.setInterval(WaitCheckInterval);
    connect(&check, &QTimer::timeout, &loop, [this, self] {
        if (self && manager_)
            manager_->checkState();
    });
    connect(manager_.data(), &NetworkConfigurationManager::onlineStateChanged, &loop,
            [&loop](bool online) {
                // Going offline is ignored; only going online ends the wait.
                if (online)
                    loop.quit();
            });
    connect(manager_.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    // -1 waits for as long as it takes, as Qt 4's sessions did.
    if (msecs >= 0)
        deadline.start(msecs);
    check.start();
    ++waitDepth_;
    loop.exec();
    // A deleted session returns before touching its members, waitDepth_ included.
    if (!self)
        return false;
    --waitDepth_;
    return isOpen();
}
