#pragma once

#include "networkstatesource.h"

#include <QObject>

// The part of Qt 4's bearer management this program relies on, kept on
// what Qt 6 offers: whether the system is online, the connection it would
// use, and configuration updates that complete asynchronously. The state
// comes from a network state source, by default the system's.
//
// Threads: lives on the thread it was made on (normally the GUI thread);
// it and its source are used there only.
class NetworkConfigurationManager : public QObject
{
    Q_OBJECT

public:
    using StateSourceFactory = NetworkStateSource *(*)();

    explicit NetworkConfigurationManager(QObject *parent = nullptr);
    // Takes ownership of source.
    explicit NetworkConfigurationManager(NetworkStateSource *source, QObject *parent = nullptr);

    // What managers made without a source of their own use; null restores
    // the system's source. Tests give a source whose state they control.
    static void setStateSourceFactory(StateSourceFactory factory);

    bool isOnline() const { return online_; }
    NetworkConfiguration defaultConfiguration() const;
    NetworkStateSource *stateSource() const { return source_; }

    // Reads the state again from the event loop and then emits
    // updateCompleted; returns at once.
    void updateConfigurations();
    // Reads the state again now, without an update.
    void checkState();

signals:
    void onlineStateChanged(bool isOnline);
    void updateCompleted();

private:
    void handleSourceChanged();

    NetworkStateSource *source_;
    bool online_;
};
