#pragma once

#include "updatelocker.h"

#include <QObject>
#include <QString>
#include <QStringList>

class MediaDatabase;
class PlayList;
struct sqlite3;

// Base of the populators, which fill the table of one playlist from text:
// definition lines, paths and URLs, or SQL. Every population is one database
// update nested inside the playlist's own update: whoever hands work to a
// populator takes the playlist's update lock first, the populator takes its
// own around the work and, once it has released it, emits
// populationCompleted(), on which the playlist releases its lock and commits.
// Listeners therefore always see repopulatingChanged() (busy),
// repopulatingChanged() (idle) and populationCompleted(), in this order.
//
// Threads: lives on the GUI thread, a QObject child of its playlist; the
// update lock, the flag and the signals are taken, changed and emitted there
// only. A populator that works on a pool thread reports its end back on the
// GUI thread.
class AbstractPlayListPopulator : public QObject, public UpdateLocker
{
    Q_OBJECT
    Q_PROPERTY(bool repopulating READ repopulating NOTIFY repopulatingChanged FINAL)

public:
    explicit AbstractPlayListPopulator(PlayList *playList);
    ~AbstractPlayListPopulator() override;

    PlayList *playList() const { return playList_; }
    MediaDatabase *mediaDatabase() const;
    bool repopulating() const { return repopulating_; }

    // The class name under which the populator is registered.
    virtual QString name() const = 0;
    // Refused with false, changing nothing and emitting nothing, while a
    // population runs. Otherwise takes the update lock, starts the work and
    // returns true; the work ends with the lock released and then
    // populationCompleted(), before returning for a synchronous populator,
    // later on the GUI thread for an asynchronous one.
    Q_INVOKABLE virtual bool interpret(const QStringList &input, bool forceUpdate = false) = 0;
    // Asks running work to stop.
    virtual void abort();
    // Whether the work reads the library through a connection of its own,
    // which sees only what is committed: such work is not started while an
    // update of the library is open (see PlayList::repopulate()).
    virtual bool readsCommittedLibrary() const { return false; }

    // The first lock opens a nested database update and marks the populator
    // busy; the last unlock marks it idle and closes that update, which
    // commits nothing while the playlist's own update is still open.
    void startingUpdate() override;
    void finishUpdate() override;

signals:
    void populationCompleted();
    // The work was stopped before its end and left the table as it was;
    // the message says so to the user, naming the playlist. Comes just
    // before populationCompleted().
    void populationStopped(const QString &message);
    void repopulatingChanged();

protected slots:
    // Populators that keep statements of their own on the media database's
    // connection prepare them here (and in their constructor) and finalise
    // them in the other slot.
    virtual void mediaDatabasePreparingStatements(sqlite3 *db);
    virtual void mediaDatabaseFinalizingStatements(sqlite3 *db);

private:
    PlayList *const playList_;
    bool repopulating_ = false;
};
