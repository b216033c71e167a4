#pragma once

#include "aspects/playlistaspectextension.h"

#include <QHash>
#include <QList>
#include <QStringList>

class AbstractPlayListAspectExtensionFactory;

// Back and forward navigation through the states of a view. After every run
// that follows an announced state change it records a snapshot of the saved
// states of all links of its aspect (search text, overview selections, sort
// order, selected rows, grouping and so on), and it restores an earlier or
// later snapshot on request. It stands last in the chain, so that every
// change of a link before it is announced to it; its rows pass through.
//
// The snapshots live in memory only: the history saves no state of its own,
// and a new history starts empty.
//
// Threads: the GUI thread, with its aspect; no locks.
class PlayListAspectHistory : public PlayListAspectExtension
{
    Q_OBJECT
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed FINAL)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed FINAL)

public:
    // The saved states of the links, each under its link's identifier.
    typedef QHash<QString, QStringList> Snapshot;

    PlayListAspectHistory();
    ~PlayListAspectHistory() override;

    static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();

    // The input table: the rows pass through.
    QString outputTableName() const override;
    // The aspect's prefix followed by "history".
    QString identifier() const override;
    // Brings the current snapshot up to date with the state that is about
    // to be left, and records the new state after the run.
    void changeNotification(int kind, PlayListAspectExtension *origin) override;
    void execute(bool chained, PlayListAspectExtension *origin) override;
    void updateView(bool chained, PlayListAspectExtension *origin) override;
    // Records the state that an announced change led to; emits none of the
    // base's signals.
    void postCondition() override;

    bool canGoBack() const { return currentIndex_ > 0; }
    bool canGoForward() const { return currentIndex_ < snapshots_.size() - 1; }

    // The snapshot that describes the present state; -1 while there is none.
    int currentIndex() const { return currentIndex_; }
    int snapshotCount() const { return int(snapshots_.size()); }
    // Oldest first; an empty snapshot outside the list.
    Snapshot snapshot(int index) const { return snapshots_.value(index); }

public slots:
    // Records the present state unless it equals the current snapshot (or
    // even then, when forced); forward snapshots are dropped.
    void addSnapshot(bool forceEvenIfEqual);
    void addSnapshot();
    void goBack();
    void goForward();

signals:
    // After a snapshot was recorded and after one was restored.
    void changed();

private:
    Snapshot buildSnapshot();
    // Loads the snapshot into every link and runs the chain once.
    void applySnapshot(int index);
    void refreshCurrentSnapshot();

    int currentIndex_ = -1;
    QList<Snapshot> snapshots_;
    bool restoring_ = false;
    bool snapshotPending_ = false;
};
