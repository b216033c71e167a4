#pragma once

#include <QList>
#include <QObject>

// One remembered state of whatever a History follows. Callers derive their
// own kind of snapshot; the history owns the snapshots it is given.
class HistorySnapshot
{
public:
    virtual ~HistorySnapshot();

    // True when this snapshot holds the same state as other.
    virtual bool isEqualTo(const HistorySnapshot *other) const = 0;
    // Applies the stored state.
    virtual void restore() = 0;
};

// A back/forward list of snapshots. In mode 0 (navigation) each snapshot is
// the place that is current while it is active; in any other mode (undo) it
// is the state to return to when leaving it. Moving restores the snapshot
// that the move lands on (or, undoing, the one it leaves); snapshots offered
// while a restore runs are refused, so restores never enter the history.
// GUI thread only.
class History : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY activeIndexChanged)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY activeIndexChanged)
    Q_PROPERTY(bool isLoadingSnapshot READ isLoadingSnapshot NOTIFY isLoadingSnapshotChanged)

public:
    explicit History(int mode = 0, QObject *parent = nullptr);
    ~History() override;

    bool canGoBack() const;
    bool canGoForward() const;
    bool isLoadingSnapshot() const { return isLoadingSnapshot_; }

    int mode() const { return mode_; }
    int activeIndex() const { return activeIndex_; }
    int count() const { return int(snapshots_.size()); }
    const HistorySnapshot *snapshotAt(int index) const { return snapshots_.value(index); }

    // Drops every snapshot after the active one and appends newSnapshot as
    // the active one. Refused (newSnapshot deleted, false returned) while a
    // restore runs, for a null snapshot, and, unless forced, when the active
    // snapshot already holds the same state.
    Q_INVOKABLE bool addSnapshot(HistorySnapshot *newSnapshot, bool forceEvenIfEqual);
    Q_INVOKABLE bool addSnapshot(HistorySnapshot *newSnapshot);
    // Puts newSnapshot in the place of the active snapshot, or appends it
    // when there is none. Refused like addSnapshot while a restore runs or
    // for a null snapshot.
    Q_INVOKABLE bool replaceSnapshotWithNew(HistorySnapshot *newSnapshot);

    // Deletes every snapshot; nothing is active afterwards.
    void clear();
    // Restores the snapshot at index without moving; an index outside the
    // list does nothing.
    void loadSnapshot(int index);

public slots:
    void goBack();
    void goForward();

signals:
    void changed();
    void activeIndexChanged();
    // Declared for the property; the flag is only ever set within a restore,
    // which runs to its end before anyone could react.
    void isLoadingSnapshotChanged();
    void aboutToGoBack();
    void aboutToGoForward();
    void wentBack();
    void wentForward();

private:
    // Deletes newSnapshot and says whether it has to be refused.
    bool refuse(HistorySnapshot *newSnapshot);
    void restoreAt(int index);
    void dropSnapshotsAfterActive();
    // Drops the snapshots after the active one and makes newSnapshot the
    // active one after them.
    void appendAsActive(HistorySnapshot *newSnapshot);

    const int mode_;
    int activeIndex_ = -1;
    bool isLoadingSnapshot_ = false;
    QList<HistorySnapshot *> snapshots_;
};
