/*
 * Tests the playlist aspect's history link. The history records snapshots of every link's saved
 * state and loads them again on back and forward. A test-only StateLink holds one announced value
 * (text, set between beginStateChange and endStateChange) and one silent value (view), so the
 * tests can tell recorded changes from unrecorded ones. makeChain builds start, search, album
 * group builder and history in that order and runs the aspect once. Each test then changes the
 * link or builder, or navigates, and checks the snapshot count, the current index, the changed
 * signal and which values come back. Each test gets a fresh library through init and cleanup.
 */
#include "mediadatabase.h"
#include "mediaidentifier.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "aspects/playlistaspecthistory.h"
#include "singletoncreators.h"
#include "songlibrary.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QMetaProperty>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {

typedef PlayListAspectHistory History;

// A link with two saved values, as the real links have them: a text whose
// change is announced and runs the chain (like a search text), and a view
// value that changes silently (like a selected row). Rows pass through.
class StateLink : public PlayListAspectExtension
{
    Q_OBJECT

public:
    explicit StateLink(const QString &name) : name_(name) { }

    // Output and input tables are the same, so the link adds no table of its own and the next link
    // reads the same rows.
    QString outputTableName() const override { return inputTableName(); }
    // The aspect prefix joined with the given name, e.g. "pl_aspect_" + "search" gives
    // "pl_aspect_search", the key the snapshots use; without an aspect only the bare name is left.
    QString identifier() const override
    {
        return (playListAspect() ? playListAspect()->prefix() : QString()) + name_;
    }
    // Only counts runs, so tests can check that a change or a navigation step runs the chain
    // exactly once.
    void execute(bool, PlayListAspectExtension *) override { ++executions; }
    void updateView(bool, PlayListAspectExtension *) override { }
    // Text is saved first and view second, so a fresh link saves {"text:", "view:0"}, which is the
    // before-state the tests compare against.
    void saveState(QStringList &entries) override
    {
        entries.append(QStringLiteral("text:") + text_);
        entries.append(QStringLiteral("view:") + QString::number(view_));
    }
    // Every list is recorded, empty ones included, before anything else, so tests can count loads
    // per step and see what a link absent from a snapshot receives. onLoad then runs, letting a
    // test act in the middle of a restore.
    void loadState(const QStringList &entries) override
    {
        loads.append(entries);
        if (onLoad)
            onLoad();
        // An empty list leaves both values as they are, which is why the later link keeps "z" when
        // it is restored from a snapshot taken before it existed.
        if (entries.isEmpty())
            return;
        // Assigns the loaded values between the same begin and end calls that setText uses.
        beginStateChange();
        for (const QString &entry : entries) {
            // The key is the text before the first colon and the value is everything after it, so
            // "text:a:b" gives text "a:b". Unknown keys are skipped, and a view value that is not
            // a number becomes 0 through toInt.
            const QString key = entry.section(QLatin1Char(':'), 0, 0);
            const QString value = entry.section(QLatin1Char(':'), 1);
            if (key == QLatin1String("text"))
                text_ = value;
            else if (key == QLatin1String("view"))
                view_ = value.toInt();
        }
        endStateChange();
    }

    QString text() const { return text_; }
    // The announced setter: the tests show the history recording the state before the change and,
    // after the chain has run, the state after it.
    void setText(const QString &text)
    {
        beginStateChange();
        text_ = text;
        endStateChange();
    }
    int view() const { return view_; }
    // Silent setter with no begin or end call: nothing is announced, and the new value reaches the
    // history only when a later snapshot or navigation step saves the link.
    void setView(int view) { view_ = view; }

    // Public so tests can read and reset them directly: the run count, every list given to
    // loadState, and an optional hook called at the start of each load.
    int executions = 0;
    QList<QStringList> loads;
    std::function<void()> onLoad;

private:
    QString name_;
    QString text_;
    int view_ = 0;
};

} // namespace

class TestPlayListAspectHistory : public QObject, private SongLibraryTest
{
    Q_OBJECT

public:
    TestPlayListAspectHistory() : SongLibraryTest(QStringLiteral("History")) { }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registration();
    void freshHistory();
    void firstChangeRecordsBeforeAndAfter();
    void goBackRestoresAndRunsOnce();
    void unchangedStateRecordsNothing();
    void forcedSnapshots();
    void newChangeDropsTheForwardSnapshots();
    void backAndForwardKeepUnannouncedValues();
    void navigationAtTheEnds();
    void navigationRecordsNothing();
    void groupingModeThroughHistory();
    void playListChangeLeavesOneSnapshot();
    void snapshotsAskEveryLinkToSave();
    void noBaseSignalsAfterRuns();
    void linkMissingFromASnapshotGetsAnEmptyList();
    void recordingIgnoredWhileRestoring();
    void notSavedWithTheAspect();

private:
    // start, a state link "search", an album group builder and the history.
    void makeChain(const MediaIDList &mediaIDs = {});

    // All five pointers are set by makeChain and overwritten by each later call.
    PlayList *playList_ = nullptr;
    PlayListAspect *aspect_ = nullptr;
    StateLink *link_ = nullptr;
    PlayListAspectAlbumGroupBuilder *builder_ = nullptr;
    History *history_ = nullptr;
};

void TestPlayListAspectHistory::initTestCase()
{
    registerSongIdentifier();
}

void TestPlayListAspectHistory::init()
{
    QVERIFY(makeLibrary());
}

void TestPlayListAspectHistory::cleanup()
{
    dropLibrary();
}

// The history goes last so it follows the announcements of the links before it; a link appended
// after it goes unrecorded, as linkMissingFromASnapshotGetsAnEmptyList shows. The closing update()
// runs the chain once and records nothing (freshHistory expects zero snapshots).
void TestPlayListAspectHistory::makeChain(const MediaIDList &mediaIDs)
{
    playList_ = makePlayList(mediaIDs);
    aspect_ = new PlayListAspect(playList_, QStringLiteral("aspect"));
    link_ = new StateLink(QStringLiteral("search"));
    aspect_->appendExtension(link_);
    builder_ = qobject_cast<PlayListAspectAlbumGroupBuilder *>(
            aspect_->appendExtension(QStringLiteral("AlbumGroupBuilder")));
    history_ = qobject_cast<History *>(aspect_->appendExtension(QStringLiteral("History")));
    QVERIFY(builder_);
    QVERIFY(history_);
    aspect_->update();
}

// Checks that the registry's History factory is the class's own, that create makes a History with
// no parent, and that the player's links are listed in a fixed order.
void TestPlayListAspectHistory::registration()
{
    PlayListAspectExtensionRegistry *registry = PlayListAspectExtensionRegistry::instance();
    QCOMPARE(registry->factory(QStringLiteral("History")), History::registeredExtensionFactory());
    std::unique_ptr<PlayListAspectExtension> made(registry->create(QStringLiteral("History")));
    QVERIFY(qobject_cast<History *>(made.get()));
    // With no parent, the unique_ptr is the only owner and deletes it at the end of the test.
    QVERIFY(made->parent() == nullptr);

    // The player's own links register in a fixed order, whatever else the
    // program registers around them.
    QStringList names;
    for (AbstractPlayListAspectExtensionFactory *factory : registry->factories())
        names.append(factory->name());
    // indexOf gives -1 for an absent name. Once statistics is at least 0, the two strict
    // comparisons also prove that groups and history are present, e.g. 3 < 5 < 6.
    const qsizetype statistics = names.indexOf(QStringLiteral("StatisticsGatherer"));
    const qsizetype groups = names.indexOf(QStringLiteral("AlbumGroupBuilder"));
    const qsizetype history = names.indexOf(QStringLiteral("History"));
    QVERIFY(statistics >= 0);
    QVERIFY(statistics < groups);
    QVERIFY(groups < history);
}

void TestPlayListAspectHistory::freshHistory()
{
    makeChain();
    // The identifier is the prefix plus "history", and the aspect also finds it by the short form
    // "history".
    QCOMPARE(history_->identifier(), QStringLiteral("pl_aspect_history"));
    QCOMPARE(aspect_->findByIdentifier(QStringLiteral("history")), history_);
    QCOMPARE(history_->outputTableName(), QStringLiteral("pl"));
    QVERIFY(history_->isActive());
    QVERIFY(!history_->isFiltering());
    QVERIFY(!history_->canGoBack());
    QVERIFY(!history_->canGoForward());
    QCOMPARE(history_->property("canGoBack").toBool(), false);
    QCOMPARE(history_->property("canGoForward").toBool(), false);
    // An index of -1 with zero snapshots is the empty state, where neither direction is possible.
    QCOMPARE(history_->currentIndex(), -1);
    QCOMPARE(history_->snapshotCount(), 0);

    // Checks through the meta-object that both navigation flags are read-only properties notified
    // by changed, and that four slots exist, counting the two addSnapshot overloads separately.
    const QMetaObject *meta = history_->metaObject();
    for (const char *name : { "canGoBack", "canGoForward" }) {
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        QVERIFY2(property.isValid(), name);
        QVERIFY2(!property.isWritable(), name);
        QCOMPARE(property.notifySignal().name(), QByteArray("changed"));
    }
    for (const char *slot : { "addSnapshot(bool)", "addSnapshot()", "goBack()", "goForward()" }) {
        const int index = meta->indexOfMethod(slot);
        QVERIFY2(index >= 0, slot);
        QCOMPARE(meta->method(index).methodType(), QMetaMethod::Slot);
    }
}

// One announced change gives two entries: index 0 holds the state before it and index 1 the state
// after the run. changed fires once per entry added.
void TestPlayListAspectHistory::firstChangeRecordsBeforeAndAfter()
{
    makeChain();
    QSignalSpy changed(history_, &History::changed);
    link_->setText(QStringLiteral("rock"));

    // The state before the change, recorded when it was announced, and the
    // state after it, recorded after the run.
    QCOMPARE(history_->snapshotCount(), 2);
    QCOMPARE(history_->currentIndex(), 1);
    QVERIFY(history_->canGoBack());
    QVERIFY(!history_->canGoForward());
    QCOMPARE(changed.count(), 2);

    const History::Snapshot before = history_->snapshot(0);
    const History::Snapshot after = history_->snapshot(1);
    QCOMPARE(before.value(link_->identifier()), QStringList({ "text:", "view:0" }));
    QCOMPARE(after.value(link_->identifier()), QStringList({ "text:rock", "view:0" }));
    // Every link is in it, each under its identifier, the history too.
    QCOMPARE(QSet<QString>(after.keyBegin(), after.keyEnd()),
             QSet<QString>({ "pl_aspect_start", "pl_aspect_search", "pl_aspect_albumgroupbuilder",
                             "pl_aspect_history" }));
    // The builder saves its selected row and grouping mode, and the history saves an empty list of
    // its own.
    QCOMPARE(after.value(QStringLiteral("pl_aspect_albumgroupbuilder")),
             QStringList({ "selectedItemIndex:0", "groupingMode:1" }));
    QCOMPARE(after.value(QStringLiteral("pl_aspect_history")), QStringList());
    QVERIFY(after.contains(QStringLiteral("pl_aspect_start")));
}

void TestPlayListAspectHistory::goBackRestoresAndRunsOnce()
{
    makeChain();
    link_->setText(QStringLiteral("rock"));
    const int executions = link_->executions;
    QSignalSpy changed(history_, &History::changed);
    QSignalSpy running(aspect_, &PlayListAspect::runningChanged);

    // Going back loads entry 0 and runs the whole chain once. runningChanged fires twice for that
    // one run, changed fires once, and no entry is added.
    history_->goBack();
    QCOMPARE(link_->text(), QString());
    // One run, of the whole chain.
    QCOMPARE(link_->executions, executions + 1);
    QCOMPARE(running.count(), 2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(history_->currentIndex(), 0);
    QVERIFY(!history_->canGoBack());
    QVERIFY(history_->canGoForward());
    QCOMPARE(history_->snapshotCount(), 2);

    history_->goForward();
    QCOMPARE(link_->text(), QStringLiteral("rock"));
    QCOMPARE(link_->executions, executions + 2);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(history_->currentIndex(), 1);
    QVERIFY(history_->canGoBack());
    QVERIFY(!history_->canGoForward());
}

// The second setText with the same text still runs the chain. The state after the run equals the
// current entry, so nothing is appended and changed does not fire.
void TestPlayListAspectHistory::unchangedStateRecordsNothing()
{
    makeChain();
    link_->setText(QStringLiteral("rock"));
    QSignalSpy changed(history_, &History::changed);
    const int executions = link_->executions;

    // Announced and run, but the saved states end as they were.
    link_->setText(QStringLiteral("rock"));
    QCOMPARE(link_->executions, executions + 1);
    QCOMPARE(history_->snapshotCount(), 2);
    QCOMPARE(history_->currentIndex(), 1);
    QCOMPARE(changed.count(), 0);
}

void TestPlayListAspectHistory::forcedSnapshots()
{
    makeChain();
    QSignalSpy changed(history_, &History::changed);
    // Forced snapshots are appended even when identical, giving two equal entries and two changed
    // signals.
    history_->addSnapshot(true);
    history_->addSnapshot(true);
    QCOMPARE(history_->snapshotCount(), 2);
    QCOMPARE(history_->snapshot(0), history_->snapshot(1));
    QCOMPARE(changed.count(), 2);

    // Unforced calls, with or without false, add nothing while the present equals the current
    // entry. The count stays 2.
    history_->addSnapshot();
    history_->addSnapshot(false);
    QCOMPARE(history_->snapshotCount(), 2);
    QCOMPARE(changed.count(), 2);

    // A present that differs is recorded without force.
    link_->setView(3);
    // setView(3) makes the present differ, so the unforced call appends at index 2 and changed
    // fires a third time.
    history_->addSnapshot();
    QCOMPARE(history_->snapshotCount(), 3);
    QCOMPARE(history_->currentIndex(), 2);
    QCOMPARE(changed.count(), 3);
}

void TestPlayListAspectHistory::newChangeDropsTheForwardSnapshots()
{
    // Entries after the loop are "", one, two, three at indices 0 to 3.
    makeChain();
    for (const char *text : { "one", "two", "three" })
        link_->setText(QString::fromLatin1(text));
    QCOMPARE(history_->snapshotCount(), 4);

    history_->goBack();
    history_->goBack();
    QCOMPARE(link_->text(), QStringLiteral("one"));
    QCOMPARE(history_->currentIndex(), 1);
    QVERIFY(history_->canGoForward());

    // From index 1, the new change drops entries 2 and 3. Entry 1 already matches the
    // before-state, so only "four" is appended, at index 2, for a count of 3.
    link_->setText(QStringLiteral("four"));
    QCOMPARE(history_->snapshotCount(), 3);
    QCOMPARE(history_->currentIndex(), 2);
    QVERIFY(!history_->canGoForward());
    QVERIFY(history_->canGoBack());
    QCOMPARE(history_->snapshot(1).value(link_->identifier()).first(), QStringLiteral("text:one"));
    QCOMPARE(history_->snapshot(2).value(link_->identifier()).first(), QStringLiteral("text:four"));
}

// The silent view set after the "x" snapshot is not lost. Leaving an entry brings it up to date
// first, so going forward again gives view 5.
void TestPlayListAspectHistory::backAndForwardKeepUnannouncedValues()
{
    makeChain();
    link_->setText(QStringLiteral("x"));
    // Changes silently, after the snapshot of "x" was taken.
    link_->setView(5);

    history_->goBack();
    QCOMPARE(link_->text(), QString());
    QCOMPARE(link_->view(), 0);
    // Going back brought the entry it left up to date first.
    history_->goForward();
    QCOMPARE(link_->text(), QStringLiteral("x"));
    QCOMPARE(link_->view(), 5);

    // The same for the entry being left by an announced change.
    history_->goBack();
    // setView(7) while at entry 0 is carried into entry 0 when setText("y") leaves it. The forward
    // entry is dropped and "y" is appended, so the count is 2, and going back gives text "" with
    // view 7.
    link_->setView(7);
    link_->setText(QStringLiteral("y"));
    QCOMPARE(history_->snapshotCount(), 2);
    history_->goBack();
    QCOMPARE(link_->text(), QString());
    QCOMPARE(link_->view(), 7);
}

// At either end, navigation changes nothing: no index move, no run and no changed signal.
void TestPlayListAspectHistory::navigationAtTheEnds()
{
    makeChain();
    QSignalSpy changed(history_, &History::changed);

    // Nothing recorded yet.
    history_->goBack();
    history_->goForward();
    QCOMPARE(history_->currentIndex(), -1);

    link_->setText(QStringLiteral("a"));
    changed.clear();
    const int afterChange = link_->executions;
    // At index 1 of 2, going forward does nothing. Of the two goBack calls only the first moves,
    // so there is one changed signal and one run.
    history_->goForward();
    QCOMPARE(history_->currentIndex(), 1);
    history_->goBack();
    history_->goBack();
    QCOMPARE(history_->currentIndex(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(link_->executions, afterChange + 1);
}

// Navigation neither adds entries nor alters them, since no silent value changed in between. Three
// steps load the link three times.
void TestPlayListAspectHistory::navigationRecordsNothing()
{
    makeChain();
    link_->setText(QStringLiteral("a"));
    link_->setText(QStringLiteral("b"));
    const QList<History::Snapshot> recorded{ history_->snapshot(0), history_->snapshot(1),
                                             history_->snapshot(2) };
    history_->goBack();
    history_->goBack();
    history_->goForward();
    QCOMPARE(history_->snapshotCount(), 3);
    QCOMPARE(history_->currentIndex(), 1);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(history_->snapshot(i), recorded.at(i));
    // Each step loaded every link once.
    QCOMPARE(link_->loads.size(), 3);
}

// Two songs share an album artist but have different albums: the default mode gives 2 groups and
// grouping by artist alone gives 1. The builder's mode change is recorded like an announced text.
void TestPlayListAspectHistory::groupingModeThroughHistory()
{
    const int one = library_->addSong(QStringLiteral("one.song"),
                                      { { "ALBUMARTIST", "Band" }, { "ALBUM", "One" } });
    const int two = library_->addSong(QStringLiteral("two.song"),
                                      { { "ALBUMARTIST", "Band" }, { "ALBUM", "Two" } });
    makeChain({ one, two });
    QCOMPARE(builder_->groupCount(), 2);

    builder_->setGroupingMode(PlayListAspectAlbumGroupBuilder::GroupByAlbumArtist);
    QCOMPARE(builder_->groupCount(), 1);
    QCOMPARE(history_->snapshotCount(), 2);

    history_->goBack();
    QCOMPARE(builder_->groupingMode(), PlayListAspectAlbumGroupBuilder::GroupByAlbumArtistAndAlbum);
    QCOMPARE(builder_->groupCount(), 2);
    history_->goForward();
    QCOMPARE(builder_->groupingMode(), PlayListAspectAlbumGroupBuilder::GroupByAlbumArtist);
    QCOMPARE(builder_->groupCount(), 1);
}

// Appending media IDs is announced, so the present is recorded. The saved states are the same
// after the run, so only that one entry remains and neither direction is possible.
void TestPlayListAspectHistory::playListChangeLeavesOneSnapshot()
{
    makeChain();
    QSignalSpy changed(history_, &History::changed);
    // The playlist's change is announced from the start link: the present
    // is recorded, and after the run nothing saved has changed.
    playList_->appendMediaIDs(MediaIDList{ 1, 2, 3 });
    QCOMPARE(history_->snapshotCount(), 1);
    QCOMPARE(history_->currentIndex(), 0);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!history_->canGoBack());
    QVERIFY(!history_->canGoForward());
}

// Each snapshot makes every link emit aboutToSaveState: 2 per change. The second change adds 2
// more even though its before-state matches the current entry.
void TestPlayListAspectHistory::snapshotsAskEveryLinkToSave()
{
    makeChain();
    QSignalSpy linkSaves(link_, &PlayListAspectExtension::aboutToSaveState);
    QSignalSpy builderSaves(builder_, &PlayListAspectExtension::aboutToSaveState);
    link_->setText(QStringLiteral("a"));
    // Before the change and after the run.
    QCOMPARE(linkSaves.count(), 2);
    QCOMPARE(builderSaves.count(), 2);
    link_->setText(QStringLiteral("b"));
    QCOMPARE(linkSaves.count(), 4);
}

// The history emits none of the base extension signals. The link's executionFinished fires once
// for the change run and once for the goBack run, and finishedLoadingState fires once, for the
// restore.
void TestPlayListAspectHistory::noBaseSignalsAfterRuns()
{
    makeChain();
    QSignalSpy finished(history_, &PlayListAspectExtension::executionFinished);
    QSignalSpy stateFinished(history_, &PlayListAspectExtension::stateChangeFinished);
    QSignalSpy loaded(history_, &PlayListAspectExtension::finishedLoadingState);
    QSignalSpy linkFinished(link_, &PlayListAspectExtension::executionFinished);
    QSignalSpy linkLoaded(link_, &PlayListAspectExtension::finishedLoadingState);
    link_->setText(QStringLiteral("a"));
    history_->goBack();
    QCOMPARE(linkFinished.count(), 2);
    QCOMPARE(linkLoaded.count(), 1);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(stateFinished.count(), 0);
    QCOMPARE(loaded.count(), 0);
}

// The later link's identifier is not in snapshot 0, so going back hands it an empty list and it
// keeps "z", while the search link returns to "".
void TestPlayListAspectHistory::linkMissingFromASnapshotGetsAnEmptyList()
{
    makeChain();
    link_->setText(QStringLiteral("a"));
    auto *later = new StateLink(QStringLiteral("later"));
    aspect_->appendExtension(later);
    later->setText(QStringLiteral("z"));
    QCOMPARE(history_->snapshotCount(), 2);

    // Snapshot 0 was taken before the link existed. (The history is no
    // longer last, so the later link's change was not recorded.)
    history_->goBack();
    QCOMPARE(history_->currentIndex(), 0);
    QCOMPARE(later->loads.size(), 1);
    QCOMPARE(later->loads.first(), QStringList());
    QCOMPARE(later->text(), QStringLiteral("z"));
    QCOMPARE(link_->text(), QString());
}

void TestPlayListAspectHistory::recordingIgnoredWhileRestoring()
{
    makeChain();
    link_->setText(QStringLiteral("a"));
    // The hook asks for a forced snapshot during the restore. The count stays 2 and changed fires
    // once, so recording is ignored while a snapshot is being loaded.
    link_->onLoad = [this] { history_->addSnapshot(true); };
    QSignalSpy changed(history_, &History::changed);
    history_->goBack();
    QCOMPARE(history_->snapshotCount(), 2);
    QCOMPARE(history_->currentIndex(), 0);
    QCOMPARE(changed.count(), 1);
    link_->onLoad = nullptr;
}

void TestPlayListAspectHistory::notSavedWithTheAspect()
{
    makeChain();
    link_->setText(QStringLiteral("kept"));
    QCOMPARE(history_->snapshotCount(), 2);
    // Each link's entries are stored as rows under its identifier, read back in state_index order.
    // The history stores no rows.
    aspect_->saveToDatabase();

    const auto storedEntries = [this](const QString &id) {
        return SqliteTest::column(db(),
                                  QStringLiteral("SELECT state_value FROM session_states "
                                                 "WHERE state_id = ?1 ORDER BY state_index;"),
                                  { id });
    };
    QCOMPARE(storedEntries(QStringLiteral("pl_aspect_search")),
             QVariantList({ "text:kept", "view:0" }));
    QCOMPARE(storedEntries(QStringLiteral("pl_aspect_history")), QVariantList());

    // Made again as at the next start: the states come back, the history
    // starts empty and the load records nothing.
    delete playList_;
    makeChain();
    // Loading from the database restores "kept" without recording anything, so the first later
    // change records "kept" as its before-state.
    aspect_->loadFromDatabase();
    QCOMPARE(link_->text(), QStringLiteral("kept"));
    QCOMPARE(history_->snapshotCount(), 0);
    QVERIFY(!history_->canGoBack());
    QVERIFY(!history_->canGoForward());

    // Recording starts with the first change after the load.
    link_->setText(QStringLiteral("new"));
    QCOMPARE(history_->snapshotCount(), 2);
    history_->goBack();
    QCOMPARE(link_->text(), QStringLiteral("kept"));
}

VELLORA_TEST_MAIN(TestPlayListAspectHistory)
#include "tst_playlistaspecthistory.moc"
