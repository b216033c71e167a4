#pragma once

#include <QObject>
#include <QtGlobal>

class AddOnManager;
class PlayListController;
class PlaybackController;
class QQuickItem;
class QQuickView;

// Base of every add-on: an optional component that joins start-up and
// shut-down through the process-wide AddOnManager, which calls the hooks
// below. Constructing an add-on registers it with that manager and destroying
// it unregisters it; the manager never deletes an add-on.
//
// AddOn has no meta-object of its own: each concrete add-on declares Q_OBJECT,
// so that its class name (under which its view hook is timed) is its own.
//
// Threads: the GUI thread only, from construction to destruction.
class AddOn : public QObject
{
public:
    AddOn();
    ~AddOn() override;

    // The manager the add-on is registered with; null once it was taken out.
    AddOnManager *manager() const { return manager_; }

    virtual void hookDeclarativeView(QQuickView *view);
    virtual void hookDeclarativeRootObject(QQuickItem *rootObject);
    virtual void hookPlayListController(PlayListController *controller);
    virtual void hookPlaybackController(PlaybackController *controller);
    virtual void init();
    virtual void deinit();
    // 0 means "no answer".
    virtual quintptr query(quintptr value);

private:
    Q_DISABLE_COPY(AddOn)
    friend class AddOnManager;

    AddOnManager *manager_ = nullptr;
};
