#pragma once

// Complete, so that a manager can travel through queued connections.
#include "networkconfigurationmanager.h"

#include <QObject>
#include <QRunnable>

class NetworkSession;

// Tells scripts whether the device is online and whether its connection
// is a cellular one, and lets a scene wait for a network session. The
// web-call script asks it before every request.
//
// Threads: GUI thread only; attemptToOpenNetworkSession blocks its caller
// (running a local event loop) until the session opens or the time is up.
class NetworkUtils : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY onlineStateChanged)
    Q_PROPERTY(bool connectedToCell READ connectedToCell NOTIFY onlineStateChanged)

public:
    // The configurations are read again this long after construction.
    static constexpr int DeferredUpdateDelay = 2000;

    explicit NetworkUtils(QObject *parent = nullptr);

    bool isOnline() const;
    bool connectedToCell() const;

    Q_INVOKABLE bool attemptToOpenNetworkSession(int msecs);
    Q_INVOKABLE bool attemptToOpenNetworkSession() { return attemptToOpenNetworkSession(30000); }

    NetworkConfigurationManager *networkConfigurationManager() const { return manager_; }
    NetworkSession *networkSession() const { return session_; }

signals:
    void onlineStateChanged();

private slots:
    void initializeNetwork();
    void networkConfigurationManagerDone(NetworkConfigurationManager *result);
    void deferredUpdateNetworkConfigurations();
    void handleNetworkUpdateCompleted();

private:
    void hookUpManager(NetworkConfigurationManager *manager);
    void makeSession();

    NetworkConfigurationManager *manager_ = nullptr;
    NetworkSession *session_ = nullptr;
};

// Makes a network configuration manager on a pool thread and hands it over
// through done; its manager moves to the application's main thread first,
// where NetworkUtils can adopt it.
class NetworkConfigurationRunnable : public QObject, public QRunnable
{
    Q_OBJECT

public:
    void run() override;

signals:
    void done(NetworkConfigurationManager *result);
};
