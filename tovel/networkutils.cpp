/*
 * Owns a network configuration manager and a session on its default configuration, and answers
 * scripts from the two. hookUpManager wires the manager's signals and schedules a reread two
 * seconds later; each completed update replaces the session and emits onlineStateChanged. A
 * manager made on a pool thread can arrive through networkConfigurationManagerDone instead.
 * attemptToOpenNetworkSession may run an event loop in which the session is replaced, so
 * makeSession and it share the deletion of the old session through isWaiting.
 */
#include "networkutils.h"

#include "networkconfigurationmanager.h"
#include "networksession.h"
#include "performancedata.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

NetworkUtils::NetworkUtils(QObject *parent) : QObject(parent)
{
    PerformanceDataManager *timing = PerformanceDataManager::instance();
    const QString dataName = QStringLiteral("Start Up");
    const QString aspect = QStringLiteral("QNetworkConfigurationManager");
    const QString detail = QStringLiteral("runtime");
    // The start-up timing covers only making the manager; its first update runs later, from the
    // timer.
    timing->startDetail(dataName, aspect, detail);
    initializeNetwork();
    timing->stopDetail(dataName, aspect, detail);
}

void NetworkUtils::initializeNetwork()
{
    hookUpManager(new NetworkConfigurationManager(this));
}

void NetworkUtils::networkConfigurationManagerDone(NetworkConfigurationManager *result)
{
    if (!result)
        return;
    // A manager made elsewhere has no owner yet; it is ours from now on.
    if (!result->parent() && result->thread() == thread())
        result->setParent(this);
    hookUpManager(result);
}

void NetworkUtils::hookUpManager(NetworkConfigurationManager *manager)
{
    manager_ = manager;
    connect(manager_, &NetworkConfigurationManager::onlineStateChanged, this,
            &NetworkUtils::onlineStateChanged);
    connect(manager_, &NetworkConfigurationManager::updateCompleted, this,
            &NetworkUtils::handleNetworkUpdateCompleted);
    // With this object as the timer's context, the call is dropped if NetworkUtils is deleted
    // before it fires.
    QTimer::singleShot(DeferredUpdateDelay, this,
                       &NetworkUtils::deferredUpdateNetworkConfigurations);
}

void NetworkUtils::deferredUpdateNetworkConfigurations()
{
    if (manager_)
        manager_->updateConfigurations();
}

void NetworkUtils::handleNetworkUpdateCompleted()
{
    makeSession();
    emit onlineStateChanged();
}

void NetworkUtils::makeSession()
{
    if (!manager_)
        return;
    NetworkSession *old = session_;
    session_ = new NetworkSession(manager_->defaultConfiguration(), manager_, this);
    // An update may complete inside the event loop of a session that
    // attemptToOpenNetworkSession waits on; that call deletes it when its
    // wait is over.
    if (old && !old->isWaiting())
        delete old;
}

bool NetworkUtils::isOnline() const
{
    if (manager_ && manager_->isOnline())
        return true;
    return session_ && session_->isOpen();
}

bool NetworkUtils::connectedToCell() const
{
    if (!manager_)
        return false;
    // Every bearer other than these three counts as cellular, so Bluetooth and WiMAX report true
    // as well.
    switch (manager_->defaultConfiguration().bearerType()) {
    case NetworkConfiguration::BearerUnknown:
    case NetworkConfiguration::BearerEthernet:
    case NetworkConfiguration::BearerWLAN:
        return false;
    default:
        return true;
    }
}

bool NetworkUtils::attemptToOpenNetworkSession(int msecs)
{
    if (!session_)
        makeSession();
    if (!session_)
        return false;
    if (session_->isOpen())
        return true;
    // Guards against the session being deleted during the wait, whose event loop can complete an
    // update that replaces session_.
    QPointer<NetworkSession> session = session_;
    session->open();
    const bool opened = session->waitForOpened(msecs);
    // Replaced while we waited: makeSession left its deletion to us. (A
    // session that is gone went with this object, its parent.)
    if (session && session != session_ && !session->isWaiting())
        delete session;
    return opened;
}

void NetworkConfigurationRunnable::run()
{
    auto *result = new NetworkConfigurationManager;
    // Moved before done is emitted, so that a receiver on the main thread can make itself the
    // parent; without an application it stays on the pool thread, and
    // networkConfigurationManagerDone may then leave it without a parent.
    if (const QCoreApplication *application = QCoreApplication::instance())
        result->moveToThread(application->thread());
    emit done(result);
}
