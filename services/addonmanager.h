#pragma once

#include <QList>
#include <QtGlobal>

class AddOn;
class PlayListController;
class PlaybackController;
class QQuickItem;
class QQuickView;

// Forwards each start-up and shut-down hook to every registered add-on in
// order of registration, so that the application shell never names an
// add-on. Times each add-on's view hook under the record "Start Up".
//
// The manager keeps a list of add-ons but owns none of them. The process-wide
// manager (instance()) is never deleted, so that add-ons destroyed by the
// process clean-up can still unregister.
//
// Threads: the GUI thread only; no locks.
class AddOnManager
{
public:
    AddOnManager() = default;
    // Takes every add-on out of the list (last first) and clears its manager;
    // deletes none of them.
    virtual ~AddOnManager();

    static AddOnManager *instance();

    // Each forwarding pass re-reads the length of the list before every step,
    // so an add-on registered during a pass is called by that same pass.
    virtual void hookDeclarativeView(QQuickView *view);
    virtual void hookDeclarativeRootObject(QQuickItem *rootObject);
    virtual void hookPlayListController(PlayListController *controller);
    virtual void hookPlaybackController(PlaybackController *controller);
    virtual void init();
    virtual void deinit();
    // The first answer other than 0, asking the add-ons in order; 0 when none
    // has an answer.
    virtual quintptr query(quintptr value);

    // No duplicate check: an add-on registered twice is called twice per pass.
    void registerAddOn(AddOn *addOn);
    // Clears the add-on's manager and removes every occurrence of it; true
    // when there was at least one.
    bool unregisterAddOn(AddOn *addOn);

    const QList<AddOn *> &addOns() const { return addOns_; }

private:
    Q_DISABLE_COPY(AddOnManager)

    QList<AddOn *> addOns_;
};
