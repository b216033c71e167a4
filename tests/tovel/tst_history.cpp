/*
 * Tests History, a list of owned snapshots with an active index, in its two modes, 0 and 1, which
 * the rows call navigation and undo. PlaceSnapshot stands in for any snapshot: it equals another
 * with the same place, logs each restore in a shared Journal and counts itself alive. This lets
 * the tests see which snapshots History deleted after refusing, dropping, replacing or clearing
 * them. Its onRestore hook calls back into History in the middle of a restore, checking that
 * History ignores changes made then. Signal spies and connected lambdas fix how many signals each
 * call emits and in what order.
 */
#include "history.h"
#include "testsupport.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>

namespace {

// What the snapshots saw: restores in order, and how many are alive.
struct Journal
{
    // Places in the order in which restore() ran.
    QStringList restored;
    // Raised by each PlaceSnapshot constructor and lowered by its destructor, so the Journal must
    // outlive every snapshot that points to it.
    int alive = 0;
};

// A snapshot of a named place. Its restore can run a hook, as a handler of
// a property that the restore changed would.
class PlaceSnapshot : public HistorySnapshot
{
public:
    PlaceSnapshot(const QString &place, Journal *journal) : place_(place), journal_(journal)
    {
        ++journal_->alive;
    }
    ~PlaceSnapshot() override { --journal_->alive; }

    bool isEqualTo(const HistorySnapshot *other) const override
    {
        // A snapshot of another class never compares equal, because the cast then yields null.
        const auto *otherPlace = dynamic_cast<const PlaceSnapshot *>(other);
        return otherPlace && otherPlace->place_ == place_;
    }

    void restore() override
    {
        if (onRestore)
            onRestore();
        // Read after the hook: the snapshot must still exist.
        journal_->restored << place_;
    }

    QString place() const { return place_; }

    // Empty by default; a test sets it through snapshotOf to act while the restore is running.
    std::function<void()> onRestore;

private:
    QString place_;
    // Not owned; all snapshots of one test share it.
    Journal *journal_;
};

// A history holding the places in order, the last one active.
void fill(History &history, Journal &journal, const QStringList &places)
{
    // A failing QVERIFY inside this void helper returns from fill alone. Filling stops at the
    // refused snapshot, while the calling test records the failure and goes on.
    for (const QString &place : places)
        QVERIFY(history.addSnapshot(new PlaceSnapshot(place, &journal)));
}

// The places of a history's snapshots, the active one in brackets.
QString placesOf(const History &history)
{
    QStringList places;
    for (int index = 0; index < history.count(); ++index) {
        // Every snapshot in these tests is a PlaceSnapshot, so the static_cast holds. With
        // activeIndex -1 no place gets brackets, for example "A B C".
        const QString place =
                static_cast<const PlaceSnapshot *>(history.snapshotAt(index))->place();
        places << (index == history.activeIndex() ? QLatin1Char('[') + place + QLatin1Char(']')
                                                  : place);
    }
    return places.join(QLatin1Char(' '));
}

PlaceSnapshot *snapshotOf(History &history, int index)
{
    // snapshotAt only gives const access; casting it away lets a test set onRestore on a snapshot
    // the history still owns.
    return const_cast<PlaceSnapshot *>(
            static_cast<const PlaceSnapshot *>(history.snapshotAt(index)));
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void freshHistory_data();
    void freshHistory();
    void navigationGoesBackAndForward();
    void undoGoesBackAndForward();
    void addingAfterGoingBackDropsTheFuture();
    void equalSnapshotIsRefusedUnlessForced();
    void nullSnapshotIsRefused();
    void replaceOnEmptyHistoryAppends();
    void replaceTakesThePlaceOfTheActiveSnapshot();
    void restoreKeepsItselfOutOfTheHistory();
    void replaceDuringRestoreIsRefused_data();
    void replaceDuringRestoreIsRefused();
    void signalOrderGoingBack();
    void signalOrderGoingForward();
    void movesThatCannotBeMadeDoNothing();
    void loadSnapshotRestoresWithoutMoving();
    void clearAndDestructionDeleteEverySnapshot();
    void scriptsMoveThroughTheHistory();
};

void TestHistory::freshHistory_data()
{
    QTest::addColumn<int>("mode");
    // Mode 0 is navigation and mode 1 is undo throughout these tests.
    QTest::newRow("navigation") << 0;
    QTest::newRow("undo") << 1;
}

void TestHistory::freshHistory()
{
    QFETCH(int, mode);
    // Made before the history, so that it outlives the snapshots.
    Journal journal;
    History history(mode);
    // A fresh history has nothing active (-1) and cannot move in either direction.
    QCOMPARE(history.activeIndex(), -1);
    QCOMPARE(history.count(), 0);
    QVERIFY(!history.canGoBack());
    QVERIFY(!history.canGoForward());
    QVERIFY(!history.isLoadingSnapshot());

    // One snapshot: navigation has nowhere to go back to, undo can return to it.
    fill(history, journal, { "A" });
    QCOMPARE(history.canGoBack(), mode != 0);
    QVERIFY(!history.canGoForward());
}

void TestHistory::navigationGoesBackAndForward()
{
    Journal journal;
    History history(0);
    fill(history, journal, { "A", "B", "C" });
    QCOMPARE(placesOf(history), QStringLiteral("A B [C]"));

    // Navigation restores the snapshot it moves onto: going back from C at index 2 restores B and
    // makes index 1 active.
    history.goBack();
    QCOMPARE(journal.restored, QStringList({ "B" }));
    QCOMPARE(history.activeIndex(), 1);
    QVERIFY(history.canGoBack());
    QVERIFY(history.canGoForward());

    history.goBack();
    QCOMPARE(journal.restored, QStringList({ "B", "A" }));
    QCOMPARE(history.activeIndex(), 0);
    // At index 0 there is nothing older, so navigation cannot go back any further.
    QVERIFY(!history.canGoBack());

    history.goForward();
    history.goForward();
    // Two moves forward restore B and then C, ending on the newest snapshot. Moving creates and
    // deletes nothing, so all 3 snapshots stay alive.
    QCOMPARE(journal.restored, QStringList({ "B", "A", "B", "C" }));
    QCOMPARE(history.activeIndex(), 2);
    QVERIFY(!history.canGoForward());
    QCOMPARE(journal.alive, 3);
}

void TestHistory::undoGoesBackAndForward()
{
    Journal journal;
    History history(1);
    fill(history, journal, { "A", "B", "C" });

    // Undo restores the snapshot it leaves: going back from C at index 2 restores C and makes B
    // active.
    history.goBack();
    QCOMPARE(journal.restored, QStringList({ "C" }));
    QCOMPARE(history.activeIndex(), 1);

    history.goBack();
    history.goBack();
    QCOMPARE(journal.restored, QStringList({ "C", "B", "A" }));
    // The third step leaves A, restoring it, and makes nothing active (-1).
    QCOMPARE(history.activeIndex(), -1);
    QVERIFY(!history.canGoBack());
    QVERIFY(history.canGoForward());

    // Forward works as in navigation: the snapshot moved onto is restored.
    history.goForward();
    QCOMPARE(journal.restored.last(), QStringLiteral("A"));
    QCOMPARE(history.activeIndex(), 0);

    // Undoing, then doing something new, forgets what was undone.
    QVERIFY(history.addSnapshot(new PlaceSnapshot(QStringLiteral("D"), &journal)));
    // B and C had been undone; adding D after A deletes them, leaving 2 snapshots alive.
    QCOMPARE(placesOf(history), QStringLiteral("A [D]"));
    QCOMPARE(journal.alive, 2);
}

void TestHistory::addingAfterGoingBackDropsTheFuture()
{
    Journal journal;
    History history(0);
    fill(history, journal, { "A", "B", "C" });
    // The history is now back at A, index 0, with B and C ahead.
    history.goBack();
    history.goBack();

    QSignalSpy changed(&history, &History::changed);
    QSignalSpy activeIndexChanged(&history, &History::activeIndexChanged);
    // Adding at index 0 drops B and C, appends D and moves to index 1, emitting changed and
    // activeIndexChanged once each.
    QVERIFY(history.addSnapshot(new PlaceSnapshot(QStringLiteral("D"), &journal)));
    QCOMPARE(placesOf(history), QStringLiteral("A [D]"));
    QCOMPARE(journal.alive, 2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(activeIndexChanged.count(), 1);
    QVERIFY(!history.canGoForward());
    QVERIFY(history.canGoBack());
}

void TestHistory::equalSnapshotIsRefusedUnlessForced()
{
    Journal journal;
    History history(0);
    fill(history, journal, { "A", "B" });
    QSignalSpy changed(&history, &History::changed);

    // A snapshot equal to the active B is refused without any signal, and History deletes it, so
    // alive stays at 2.
    QVERIFY(!history.addSnapshot(new PlaceSnapshot(QStringLiteral("B"), &journal)));
    QCOMPARE(journal.alive, 2);
    QCOMPARE(changed.count(), 0);

    // Equal to an older one but not to the active one: accepted.
    QVERIFY(history.addSnapshot(new PlaceSnapshot(QStringLiteral("A"), &journal), false));
    // With force set, even a snapshot equal to the active A is appended.
    QVERIFY(history.addSnapshot(new PlaceSnapshot(QStringLiteral("A"), &journal), true));
    QCOMPARE(placesOf(history), QStringLiteral("A B A [A]"));
    QCOMPARE(journal.alive, 4);
}

void TestHistory::nullSnapshotIsRefused()
{
    Journal journal;
    History history(0);
    // A null snapshot is refused in every form, forced or not, and adds nothing.
    QVERIFY(!history.addSnapshot(nullptr));
    QVERIFY(!history.addSnapshot(nullptr, true));
    QVERIFY(!history.replaceSnapshotWithNew(nullptr));
    QCOMPARE(history.count(), 0);

    fill(history, journal, { "A", "B" });
    QVERIFY(!history.addSnapshot(nullptr, true));
    QVERIFY(!history.replaceSnapshotWithNew(nullptr));
    QCOMPARE(placesOf(history), QStringLiteral("A [B]"));
    // Going back and forth still finds real snapshots to restore.
    history.goBack();
    history.goForward();
    // goBack restores A and goForward restores B, so no null entry slipped into the list.
    QCOMPARE(journal.restored, QStringList({ "A", "B" }));
}

void TestHistory::replaceOnEmptyHistoryAppends()
{
    Journal journal;
    History history(0);
    QSignalSpy changed(&history, &History::changed);
    QSignalSpy activeIndexChanged(&history, &History::activeIndexChanged);
    // With nothing to replace, the snapshot is appended and becomes active, moving the index from
    // -1 to 0.
    QVERIFY(history.replaceSnapshotWithNew(new PlaceSnapshot(QStringLiteral("A"), &journal)));
    QCOMPARE(placesOf(history), QStringLiteral("[A]"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(activeIndexChanged.count(), 1);

    // Undo history gone all the way back: nothing is active, and the new
    // snapshot replaces the whole list.
    History undo(1);
    fill(undo, journal, { "B", "C" });
    undo.goBack();
    undo.goBack();
    QCOMPARE(undo.activeIndex(), -1);
    QVERIFY(undo.replaceSnapshotWithNew(new PlaceSnapshot(QStringLiteral("D"), &journal)));
    QCOMPARE(placesOf(undo), QStringLiteral("[D]"));
    // The journal is shared: the count is A from the first history plus D here, because the
    // replace deleted B and C.
    QCOMPARE(journal.alive, 2);
}

void TestHistory::replaceTakesThePlaceOfTheActiveSnapshot()
{
    Journal journal;
    History history(0);
    fill(history, journal, { "A", "B", "C" });
    history.goBack();
    QSignalSpy changed(&history, &History::changed);
    QSignalSpy activeIndexChanged(&history, &History::activeIndexChanged);

    // X takes B's index and B is deleted. Unlike addSnapshot, the replace keeps C ahead, and the
    // index stays at 1, so activeIndexChanged is not emitted.
    QVERIFY(history.replaceSnapshotWithNew(new PlaceSnapshot(QStringLiteral("X"), &journal)));
    QCOMPARE(placesOf(history), QStringLiteral("A [X] C"));
    QCOMPARE(journal.alive, 3);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(activeIndexChanged.count(), 0);

    history.goForward();
    history.goBack();
    // goForward restores C, then goBack restores X, which shows that X sits where B was.
    QCOMPARE(journal.restored, QStringList({ "B", "C", "X" }));
}

void TestHistory::restoreKeepsItselfOutOfTheHistory()
{
    Journal journal;
    History history(0);
    fill(history, journal, { "A", "B" });
    PlaceSnapshot *a = snapshotOf(history, 0);
    bool loading = false;
    bool couldGoBack = true;
    bool couldGoForward = true;
    bool added = true;
    // The hook reads History's state mid-restore and tries to change it.
    a->onRestore = [&] {
        loading = history.isLoadingSnapshot();
        couldGoBack = history.canGoBack();
        couldGoForward = history.canGoForward();
        // What a handler of the restored state would record: refused and
        // deleted, forced or not.
        added = history.addSnapshot(new PlaceSnapshot(QStringLiteral("E"), &journal), true);
        // Both moves must be ignored while loading, so only the outer restore of A is logged.
        history.goForward();
        history.goBack();
    };

    // Navigation goes from B back to A and runs A's hook.
    history.goBack();
    QVERIFY(loading);
    // During a restore, History reports that it can move in neither direction.
    QVERIFY(!couldGoBack);
    QVERIFY(!couldGoForward);
    QVERIFY(!added);
    QCOMPARE(journal.restored, QStringList({ "A" }));
    // The forced E was refused and then deleted, leaving only A and B alive.
    QCOMPARE(journal.alive, 2);
    QCOMPARE(placesOf(history), QStringLiteral("[A] B"));
    QVERIFY(!history.isLoadingSnapshot());
    QVERIFY(history.canGoForward());
}

void TestHistory::replaceDuringRestoreIsRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("restoredIndex");
    // restoredIndex is the snapshot that goBack from index 2 restores: navigation restores the one
    // it moves onto, undo the one it leaves.
    QTest::newRow("navigation") << 0 << 1;
    QTest::newRow("undo") << 1 << 2;
}

void TestHistory::replaceDuringRestoreIsRefused()
{
    QFETCH(int, mode);
    QFETCH(int, restoredIndex);
    Journal journal;
    History history(mode);
    fill(history, journal, { "A", "B", "C" });
    bool replaced = true;
    // The snapshot being restored is the active one; replacing it would
    // delete it while its restore() still runs.
    snapshotOf(history, restoredIndex)->onRestore = [&] {
        replaced = history.replaceSnapshotWithNew(new PlaceSnapshot(QStringLiteral("X"), &journal));
    };

    // Both modes end on B at index 1, whichever snapshot was restored.
    history.goBack();
    QVERIFY(!replaced);
    QCOMPARE(journal.restored, QStringList({ restoredIndex == 1 ? "B" : "C" }));
    // The refused X was deleted and no existing snapshot was removed, so alive stays at 3.
    QCOMPARE(journal.alive, 3);
    QCOMPARE(history.activeIndex(), 1);
    QCOMPARE(placesOf(history), QStringLiteral("A [B] C"));

    // After the restore, replacing works again.
    QVERIFY(history.replaceSnapshotWithNew(new PlaceSnapshot(QStringLiteral("X"), &journal)));
    QCOMPARE(placesOf(history), QStringLiteral("A [X] C"));
}

void TestHistory::signalOrderGoingBack()
{
    Journal journal;
    QStringList events;
    History history(0);
    fill(history, journal, { "A", "B" });
    // Builds a slot that logs the signal name with the active index at the moment of emission.
    // name points to a string literal, so capturing it by value stays valid.
    const auto record = [&](const char *name) {
        return [&events, &history, name] {
            events << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(history.activeIndex());
        };
    };
    connect(&history, &History::aboutToGoBack, this, record("aboutToGoBack"));
    connect(&history, &History::changed, this, record("changed"));
    connect(&history, &History::activeIndexChanged, this, record("activeIndexChanged"));
    connect(&history, &History::wentBack, this, record("wentBack"));
    PlaceSnapshot *a = snapshotOf(history, 0);
    a->onRestore = [&] { events << QStringLiteral("restore A"); };

    history.goBack();
    // Navigation announces the move with the old index 1 and restores A. It then emits changed,
    // activeIndexChanged and wentBack, all with the new index 0.
    QCOMPARE(events,
             QStringList({ "aboutToGoBack 1", "restore A", "changed 0", "activeIndexChanged 0",
                           "wentBack 0" }));

    // Undo restores first and moves afterwards.
    events.clear();
    History undo(1);
    fill(undo, journal, { "A" });
    connect(&undo, &History::changed, this,
            [&] { events << QStringLiteral("changed %1").arg(undo.activeIndex()); });
    connect(&undo, &History::activeIndexChanged, this,
            [&] { events << QStringLiteral("activeIndexChanged %1").arg(undo.activeIndex()); });
    undo.goBack();
    // Undo emits changed while the index is still 0, and only then activeIndexChanged with -1.
    QCOMPARE(events, QStringList({ "changed 0", "activeIndexChanged -1" }));
}

void TestHistory::signalOrderGoingForward()
{
    Journal journal;
    QStringList events;
    History history(1);
    fill(history, journal, { "A", "B" });
    // Both snapshots are undone, so nothing is active (-1).
    history.goBack();
    history.goBack();
    connect(&history, &History::aboutToGoForward, this,
            [&] { events << QStringLiteral("aboutToGoForward %1").arg(history.activeIndex()); });
    connect(&history, &History::changed, this,
            [&] { events << QStringLiteral("changed %1").arg(history.activeIndex()); });
    connect(&history, &History::activeIndexChanged, this,
            [&] { events << QStringLiteral("activeIndexChanged %1").arg(history.activeIndex()); });
    connect(&history, &History::wentForward, this,
            [&] { events << QStringLiteral("wentForward %1").arg(history.activeIndex()); });

    // aboutToGoForward sees the old index -1, and every later signal sees 0.
    history.goForward();
    QCOMPARE(events,
             QStringList({ "aboutToGoForward -1", "changed 0", "activeIndexChanged 0",
                           "wentForward 0" }));
}

void TestHistory::movesThatCannotBeMadeDoNothing()
{
    Journal journal;
    History history(0);
    QSignalSpy aboutToGoBack(&history, &History::aboutToGoBack);
    QSignalSpy aboutToGoForward(&history, &History::aboutToGoForward);
    QSignalSpy changed(&history, &History::changed);
    // An empty history cannot move in either direction.
    history.goBack();
    history.goForward();
    fill(history, journal, { "A" });
    // With one snapshot in navigation mode there is nothing older and nothing newer, so there is
    // still no move, no restore and no about-to signal.
    history.goBack();
    history.goForward();
    QCOMPARE(aboutToGoBack.count(), 0);
    QCOMPARE(aboutToGoForward.count(), 0);
    QCOMPARE(changed.count(), 1); // the addition only
    QVERIFY(journal.restored.isEmpty());
}

void TestHistory::loadSnapshotRestoresWithoutMoving()
{
    Journal journal;
    History history(0);
    fill(history, journal, { "A", "B", "C" });
    bool loading = false;
    PlaceSnapshot *a = snapshotOf(history, 0);
    a->onRestore = [&] { loading = history.isLoadingSnapshot(); };
    QSignalSpy changed(&history, &History::changed);
    QSignalSpy activeIndexChanged(&history, &History::activeIndexChanged);

    // Restores A while C at index 2 stays active, emitting changed once and activeIndexChanged not
    // at all.
    history.loadSnapshot(0);
    QVERIFY(loading);
    QVERIFY(!history.isLoadingSnapshot());
    QCOMPARE(journal.restored, QStringList({ "A" }));
    QCOMPARE(history.activeIndex(), 2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(activeIndexChanged.count(), 0);

    // Indices outside 0 to count-1 are ignored, with no restore and no signal.
    history.loadSnapshot(3);
    history.loadSnapshot(-1);
    QCOMPARE(journal.restored, QStringList({ "A" }));
    QCOMPARE(changed.count(), 1);
}

void TestHistory::clearAndDestructionDeleteEverySnapshot()
{
    Journal journal;
    {
        History history(0);
        fill(history, journal, { "A", "B", "C" });
        QSignalSpy changed(&history, &History::changed);
        QSignalSpy activeIndexChanged(&history, &History::activeIndexChanged);
        // clear deletes all three snapshots, resets the index to -1 and signals each of the two
        // changes once.
        history.clear();
        QCOMPARE(journal.alive, 0);
        QCOMPARE(history.activeIndex(), -1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(activeIndexChanged.count(), 1);
        QVERIFY(!history.canGoBack());

        // History's destructor deletes these new snapshots at the end of the block.
        fill(history, journal, { "D", "E" });
    }
    QCOMPARE(journal.alive, 0);
}

void TestHistory::scriptsMoveThroughTheHistory()
{
    Journal journal;
    QQmlEngine engine;
    // The engine is the parent and deletes the history along with itself. The journal is declared
    // first so that it outlives the snapshots.
    auto *history = new History(0, &engine);
    fill(*history, journal, { "A", "B" });
    engine.rootContext()->setContextProperty(QStringLiteral("history"), history);

    // Bindings on the properties follow the moves.
    QQmlExpression back(engine.rootContext(), nullptr, QStringLiteral("history.canGoBack"));
    // With notification on, the expression emits valueChanged whenever a property it read signals
    // a change, so canGoBack and canGoForward must have notify signals.
    back.setNotifyOnValueChanged(true);
    QQmlExpression forward(engine.rootContext(), nullptr, QStringLiteral("history.canGoForward"));
    forward.setNotifyOnValueChanged(true);
    QCOMPARE(back.evaluate().toBool(), true);
    QCOMPARE(forward.evaluate().toBool(), false);
    QSignalSpy backChanged(&back, &QQmlExpression::valueChanged);
    QSignalSpy forwardChanged(&forward, &QQmlExpression::valueChanged);

    // Once goBack has returned, isLoadingSnapshot is already false again.
    QQmlExpression goBack(engine.rootContext(), nullptr,
                          QStringLiteral("history.goBack(), history.isLoadingSnapshot"));
    QCOMPARE(goBack.evaluate().toBool(), false);
    QVERIFY(!goBack.hasError());
    QCOMPARE(journal.restored, QStringList({ "A" }));
    QVERIFY(backChanged.count() > 0);
    QVERIFY(forwardChanged.count() > 0);
    QCOMPARE(back.evaluate().toBool(), false);
    QCOMPARE(forward.evaluate().toBool(), true);

    QQmlExpression goForward(engine.rootContext(), nullptr, QStringLiteral("history.goForward()"));
    goForward.evaluate();
    QCOMPARE(journal.restored, QStringList({ "A", "B" }));
}

VELLORA_TEST_MAIN(TestHistory)
#include "tst_history.moc"
