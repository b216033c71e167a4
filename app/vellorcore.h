#pragma once

#include "playlistcontroller.h"

#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
class QQmlEngine;

// The core object of the process, which the interface reaches the player
// core through. The interface starts the core with init(): the playlist
// controller opens the media database, the stored playlists and views are
// registered, the default playlists made sure of and every state loaded, and
// on a first start the music collection is pointed at the default music
// folder. shutdown() saves every playlist, view and state; it runs once, at
// the latest when the object is destroyed.
//
// Threads: the GUI thread; no locks.
class VellorCore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PlayListController *playListController READ playListController CONSTANT)

public:
    // The network access manager is the engine's when one is given.
    explicit VellorCore(QQmlEngine *engine = nullptr, QObject *parent = nullptr);
    ~VellorCore() override;

    // The one core object of the process; null while there is none.
    static VellorCore *instance();

    PlayListController *playListController() const { return playListController_; }
    // The declarative engine's manager; without an engine, one of the core
    // object's own. Lives on the GUI thread.
    QNetworkAccessManager *networkAccessManager();

    // Once: later calls do nothing.
    Q_INVOKABLE void init();
    // Every playlist goes, the database is made anew and set up as on a
    // first start.
    Q_INVOKABLE void resetDatabase();
    Q_INVOKABLE void shutdown();

    // Registers the stored playlists, the default ones and every state, in
    // one transaction; a music collection without a file gets the default
    // music folder.
    void setupDatabase();

signals:
    void shuttingDown();

private:
    QPointer<QQmlEngine> engine_;
    QNetworkAccessManager *networkAccessManager_ = nullptr;
    PlayListController *playListController_ = nullptr;
    bool shutDown_ = false;
};
