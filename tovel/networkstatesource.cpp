/*
 * Works out whether the system is online from two inputs: a scan of network interfaces, repeated
 * by a timer, and QNetworkInformation when a backend that reports reachability could be had.
 * currentConfiguration lets reachability decide. It uses the scan when reachability is missing or
 * unknown, and for the bearer when the medium is unknown. refresh rescans and emits changed only
 * when the combined answer differs. QNetworkInformation's own signals emit changed directly.
 */
#include "networkstatesource.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QThread>
#include <QTimer>

NetworkStateSource::NetworkStateSource(QObject *parent) : QObject(parent) { }

namespace {

NetworkConfiguration::BearerType bearerOfInterface(const NetworkInterfaceInfo &interface)
{
    switch (interface.type) {
    case QNetworkInterface::Ethernet:
        // An interface typed as Ethernet but marked wireless counts as WLAN.
        return interface.wireless ? NetworkConfiguration::BearerWLAN
                                  : NetworkConfiguration::BearerEthernet;
    case QNetworkInterface::Wifi:
        return NetworkConfiguration::BearerWLAN;
    case QNetworkInterface::Ieee80216:
        return NetworkConfiguration::BearerWiMAX;
    case QNetworkInterface::Phonet:
        // The link to a phone's cellular modem.
        return NetworkConfiguration::BearerCellular;
    default:
        return interface.wireless ? NetworkConfiguration::BearerWLAN
                                  : NetworkConfiguration::BearerUnknown;
    }
}

NetworkConfiguration::BearerType bearerOfMedium(QNetworkInformation::TransportMedium medium)
{
    switch (medium) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return NetworkConfiguration::BearerEthernet;
    case QNetworkInformation::TransportMedium::WiFi:
        return NetworkConfiguration::BearerWLAN;
    case QNetworkInformation::TransportMedium::Cellular:
        return NetworkConfiguration::BearerCellular;
    case QNetworkInformation::TransportMedium::Bluetooth:
        return NetworkConfiguration::BearerBluetooth;
    // Unknown, and any value not listed, gives BearerUnknown.
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    return NetworkConfiguration::BearerUnknown;
}

} // namespace

SystemNetworkStateSource::SystemNetworkStateSource(QObject *parent)
    : SystemNetworkStateSource(&SystemNetworkStateSource::systemInterfaces, true, parent)
{
}

SystemNetworkStateSource::SystemNetworkStateSource(InterfaceLister lister,
                                                   bool useNetworkInformation, QObject *parent)
    : NetworkStateSource(parent), lister_(std::move(lister)), pollTimer_(new QTimer(this))
{
    // The first scan runs here, so the source has a state before the first poll.
    interfaceConfiguration_ = configurationFromInterfaces(lister_());
    if (useNetworkInformation)
        this->useNetworkInformation();
    // The poll runs whether or not QNetworkInformation is used, since the scan still supplies a
    // bearer.
    pollTimer_->setInterval(PollInterval);
    connect(pollTimer_, &QTimer::timeout, this, &SystemNetworkStateSource::refresh);
    pollTimer_->start();
}

void SystemNetworkStateSource::useNetworkInformation()
{
    QNetworkInformation *information = QNetworkInformation::instance();
    const QCoreApplication *application = QCoreApplication::instance();
    // The loaded backend is one object for the whole process; made on a
    // passing thread it would outlive that thread.
    if (!information && application && QThread::currentThread() == application->thread()) {
        // NetworkManager's backend also knows the medium; GLib's knows
        // only whether there is a connection.
        if (QNetworkInformation::loadDefaultBackend()
            || QNetworkInformation::loadBackendByFeatures(
                    QNetworkInformation::Feature::Reachability))
            information = QNetworkInformation::instance();
    }
    // Without reachability, information_ stays null and the interface scan alone decides.
    if (!information || !information->supports(QNetworkInformation::Feature::Reachability))
        return;
    information_ = information;
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            &NetworkStateSource::changed);
    // Backends that cannot report the medium leave the bearer to the interface scan.
    if (information->supports(QNetworkInformation::Feature::TransportMedium))
        connect(information, &QNetworkInformation::transportMediumChanged, this,
                &NetworkStateSource::changed);
}

QString SystemNetworkStateSource::backendName() const
{
    return information_ ? information_->backendName() : QString();
}

NetworkConfiguration SystemNetworkStateSource::currentConfiguration() const
{
    if (!information_)
        return interfaceConfiguration_;
    bool active = false;
    switch (information_->reachability()) {
    case QNetworkInformation::Reachability::Unknown:
        // A backend that does not know yet leaves the answer to the interface scan.
        return interfaceConfiguration_;
    case QNetworkInformation::Reachability::Disconnected:
        active = false;
        break;
    // Connected to a network, also one without a way to the internet, is
    // what online meant to Qt 4's bearer management.
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        active = true;
        break;
    }
    // Disconnected reads as offline even when the scan finds a working interface.
    if (!active)
        return NetworkConfiguration(false, NetworkConfiguration::BearerUnknown);
    NetworkConfiguration::BearerType bearer = NetworkConfiguration::BearerUnknown;
    if (information_->supports(QNetworkInformation::Feature::TransportMedium))
        bearer = bearerOfMedium(information_->transportMedium());
    // Example: reachability Online, medium Unknown and a scan that found an active Ethernet
    // interface give an active Ethernet configuration.
    if (bearer == NetworkConfiguration::BearerUnknown && interfaceConfiguration_.isActive())
        bearer = interfaceConfiguration_.bearerType();
    return NetworkConfiguration(true, bearer);
}

void SystemNetworkStateSource::refresh()
{
    const NetworkConfiguration before = currentConfiguration();
    interfaceConfiguration_ = configurationFromInterfaces(lister_());
    // A poll that finds the same state stays silent. With a backend, a rescan can still change the
    // answer through the bearer.
    if (currentConfiguration() != before)
        emit changed();
}

NetworkConfiguration
SystemNetworkStateSource::configurationFromInterfaces(const QList<NetworkInterfaceInfo> &interfaces)
{
    for (const NetworkInterfaceInfo &interface : interfaces) {
        // An interface counts when it is up and running, is not loopback by flag or by type, and
        // has at least one address.
        const bool carriesTraffic = interface.flags.testFlag(QNetworkInterface::IsUp)
                && interface.flags.testFlag(QNetworkInterface::IsRunning)
                && !interface.flags.testFlag(QNetworkInterface::IsLoopBack)
                && interface.type != QNetworkInterface::Loopback && interface.addressCount > 0;
        // The first such interface in the lister's order decides the bearer.
        if (carriesTraffic)
            return NetworkConfiguration(true, bearerOfInterface(interface));
    }
    return NetworkConfiguration(false, NetworkConfiguration::BearerUnknown);
}

QList<NetworkInterfaceInfo> SystemNetworkStateSource::systemInterfaces()
{
    QList<NetworkInterfaceInfo> result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        NetworkInterfaceInfo info;
        info.name = interface.name();
        info.type = interface.type();
        info.flags = interface.flags();
        info.addressCount = int(interface.addressEntries().size());
        // Where that sysfs directory is absent, the interface counts as not wireless. An empty
        // name is not looked up.
        info.wireless = !info.name.isEmpty()
                && QFileInfo::exists(QStringLiteral("/sys/class/net/%1/wireless").arg(info.name));
        result.append(info);
    }
    return result;
}
