#pragma once

#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkInformation;
class QTimer;

// The network connection the system would use now: whether there is one and
// over what kind of link. The bearer numbering is that of Qt 4's bearer
// management; BearerCellular stands for a mobile network whose generation
// Qt 6 does not tell.
class NetworkConfiguration
{
public:
    enum BearerType {
        BearerUnknown,
        BearerEthernet,
        BearerWLAN,
        Bearer2G,
        BearerCDMA2000,
        BearerWCDMA,
        BearerHSPA,
        BearerBluetooth,
        BearerWiMAX,
        BearerCellular
    };

    NetworkConfiguration() = default;
    NetworkConfiguration(bool active, BearerType bearerType)
        : active_(active), bearerType_(bearerType)
    {
    }

    bool isActive() const { return active_; }
    BearerType bearerType() const { return bearerType_; }

    bool operator==(const NetworkConfiguration &other) const
    {
        return active_ == other.active_ && bearerType_ == other.bearerType_;
    }
    bool operator!=(const NetworkConfiguration &other) const { return !(*this == other); }

private:
    bool active_ = false;
    BearerType bearerType_ = BearerUnknown;
};

// Where a network configuration manager learns the system's network state.
// Tests and platforms without Qt's network information give their own.
//
// Threads: lives on the thread of the manager that owns it.
class NetworkStateSource : public QObject
{
    Q_OBJECT

public:
    explicit NetworkStateSource(QObject *parent = nullptr);

    virtual NetworkConfiguration currentConfiguration() const = 0;
    // Reads the state again now; emits changed when it differs.
    virtual void refresh() = 0;

signals:
    void changed();
};

// What the state source needs to know of one network interface.
struct NetworkInterfaceInfo
{
    QString name;
    QNetworkInterface::InterfaceType type = QNetworkInterface::Unknown;
    QNetworkInterface::InterfaceFlags flags;
    int addressCount = 0;
    // Linux reports Wi-Fi links as Ethernet; the kernel marks them in sysfs.
    bool wireless = false;
};

// The system's network state as Qt 6 knows it. Qt 6 has no bearer
// management; its network information backend (NetworkManager, else GLib's
// network monitor) tells whether the system is connected and, where it
// can, over which medium. Without a backend, or while it does not know, the
// state comes from the network interfaces, read again every ten seconds as
// Qt 4's generic bearer engine did: online when an interface other than the
// loopback is up, running and has an address.
//
// Threads: Qt's network information is loaded only on the application's
// main thread; a source made on another thread uses it only when it is
// loaded already.
class SystemNetworkStateSource : public NetworkStateSource
{
    Q_OBJECT

public:
    using InterfaceLister = std::function<QList<NetworkInterfaceInfo>()>;

    static constexpr int PollInterval = 10000;

    explicit SystemNetworkStateSource(QObject *parent = nullptr);
    // Reads interfaces through lister; useNetworkInformation false leaves
    // Qt's network information out, so the interfaces alone decide.
    SystemNetworkStateSource(InterfaceLister lister, bool useNetworkInformation,
                             QObject *parent = nullptr);

    NetworkConfiguration currentConfiguration() const override;
    void refresh() override;

    // The network information backend in use, or empty when the interfaces
    // alone decide.
    QString backendName() const;

    // The first interface that carries traffic decides, as the system's
    // default connection.
    static NetworkConfiguration
    configurationFromInterfaces(const QList<NetworkInterfaceInfo> &interfaces);
    static QList<NetworkInterfaceInfo> systemInterfaces();

private:
    void useNetworkInformation();

    InterfaceLister lister_;
    NetworkConfiguration interfaceConfiguration_;
    QPointer<QNetworkInformation> information_;
    QTimer *pollTimer_;
};
