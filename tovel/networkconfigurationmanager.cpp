/*
 * Keeps the last online state it saw and emits onlineStateChanged only when the source's current
 * configuration turns active or inactive. Unless a source is given, a process-wide factory makes
 * it. The manager owns the source either way.
 */
#include "networkconfigurationmanager.h"

#include <QAtomicPointer>
#include <QTimer>

namespace {

// Read with acquire and written with release, so a factory set on one thread is seen whole by
// another. Null means the system source.
QAtomicPointer<std::remove_pointer_t<NetworkConfigurationManager::StateSourceFactory>>
        stateSourceFactory;

NetworkStateSource *makeStateSource()
{
    NetworkConfigurationManager::StateSourceFactory factory = stateSourceFactory.loadAcquire();
    return factory ? factory() : new SystemNetworkStateSource;
}

} // namespace

NetworkConfigurationManager::NetworkConfigurationManager(QObject *parent)
    : NetworkConfigurationManager(makeStateSource(), parent)
{
}

NetworkConfigurationManager::NetworkConfigurationManager(NetworkStateSource *source,
                                                         QObject *parent)
    : QObject(parent), source_(source), online_(source->currentConfiguration().isActive())
{
    source_->setParent(this);
    connect(source_, &NetworkStateSource::changed, this,
            &NetworkConfigurationManager::handleSourceChanged);
}

void NetworkConfigurationManager::setStateSourceFactory(StateSourceFactory factory)
{
    stateSourceFactory.storeRelease(factory);
}

NetworkConfiguration NetworkConfigurationManager::defaultConfiguration() const
{
    return source_->currentConfiguration();
}

void NetworkConfigurationManager::updateConfigurations()
{
    // The zero-delay timer runs the check after the caller has returned. With this as context, the
    // check is dropped if the manager dies first.
    QTimer::singleShot(0, this, [this] {
        checkState();
        emit updateCompleted();
    });
}

void NetworkConfigurationManager::checkState()
{
    source_->refresh();
    // A source may change without telling (its own notice still queued).
    handleSourceChanged();
}

void NetworkConfigurationManager::handleSourceChanged()
{
    // Only a transition is reported: two notices that both read online give no signal.
    const bool online = source_->currentConfiguration().isActive();
    if (online == online_)
        return;
    online_ = online;
    emit onlineStateChanged(online_);
}
