/*
 * Drives PlayListAspect, its chain of links and the link registry through TestLink subclasses that
 * log every call the aspect makes into one shared list. Most tests compare that log with lines
 * built by runLines. A run goes in passes: preconditions on all links, then execute and then view
 * from the starting position on, then postconditions. The tests check where runs start, how
 * requests made during a run fold into one follow-up, and how brackets, a cancelling precondition,
 * loading and saving change that. Filters build temporary SQLite tables named from the aspect's
 * prefix, which tests read back with tableMediaIDs. initTestCase must run the registration list
 * before links can be made by name.
 */
#include "debugtrace.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "performancedata.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectextension.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "singletoncreators.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QHash>
#include <QMetaProperty>
#include <QMutexLocker>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <functional>
#include <memory>

// Small links for these tests. Each either builds a temporary table of its
// own from its input (a filter) or passes its input on; every call the aspect
// makes is written to one shared log as "<tag> <call> ...", and hooks let a
// test act from inside a call.
class TestLink : public PlayListAspectExtension
{
    Q_OBJECT

public:
    // condition: an SQL condition over the input's columns in which ?1
    // stands for number(); empty for a link that passes its input on.
    TestLink(const QString &tag, const QString &condition = QString(), int number = 0)
        : tag_(tag), condition_(condition), number_(number)
    {
    }
    // The hook runs while the object is still a TestLink, so destruction can record the aspect and
    // neighbours a dying link still sees.
    ~TestLink() override
    {
        if (onDestroyed)
            onDestroyed(this);
    }

    // One log for every TestLink. init() clears it, and tests clear it again right before the step
    // they compare.
    static QStringList log;

    QString tag() const { return tag_; }
    // Origins handed to the calls can be the start link, which is no TestLink. Null and other
    // classes give "?".
    static QString tagOf(PlayListAspectExtension *link)
    {
        if (auto *test = qobject_cast<TestLink *>(link))
            return test->tag();
        if (qobject_cast<PlayListAspectFilterExtensionStart *>(link))
            return QStringLiteral("start");
        return QStringLiteral("?");
    }

    int number() const { return number_; }
    QString label() const { return label_; }
    // Both change what the link produces, so they bracket the change.
    void setNumber(int number)
    {
        beginStateChange();
        number_ = number;
        endStateChange();
    }
    void setLabel(const QString &label)
    {
        beginStateChange();
        label_ = label;
        endStateChange();
    }

    // The protected parts, for tests that drive them by hand.
    void openStateChange() { beginStateChange(); }
    void closeStateChange() { endStateChange(); }
    bool isUpdating() const { return updating(); }
    // Passes executeStatements' result on; without an aspect it is false, as linkWithoutAspect
    // checks.
    bool run(const QString &sql, const QVariantList &values)
    {
        return executeStatements(sql, values);
    }

    // Logged before the hook, and the hook before the base reset, so resetAll's log shows "p2
    // reset" before the state change p2's hook makes.
    void reset() override
    {
        log.append(tag_ + QStringLiteral(" reset"));
        if (onReset)
            onReset();
        PlayListAspectExtension::reset();
    }
    // Logs only and leaves the base resetFilter uncalled.
    void resetFilter() override { log.append(tag_ + QStringLiteral(" resetFilter")); }
    // A pass-through link hands its input table on. A filter's table is prefix + tag, e.g.
    // "songs_main_even", without the identifier suffix, so two EvenMediaFilters in one aspect name
    // the same table.
    QString outputTableName() const override
    {
        if (condition_.isEmpty())
            return inputTableName();
        return (playListAspect() ? playListAspect()->prefix() : QString()) + tag_;
    }
    // Pass-through links build prefix + tag + suffix, e.g. "songs_main_counter_playlist". Filters
    // keep the base identifier, which findByIdentifier shows also ends in the suffix.
    QString identifier() const override
    {
        if (!condition_.isEmpty())
            return PlayListAspectExtension::identifier();
        return (playListAspect() ? playListAspect()->prefix() : QString()) + tag_
                + identifierSuffix();
    }
    // Set only through setFiltering; execute ignores it.
    bool isFiltering() const override { return filtering_; }
    void setFiltering(bool filtering) { filtering_ = filtering; }
    void attachedToPlayListAspect() override { log.append(tag_ + QStringLiteral(" attached")); }
    void detachingFromPlayListAspect() override { log.append(tag_ + QStringLiteral(" detaching")); }
    // Logs kind and origin before the base sees them, so the log shows which links an announcement
    // reached and in what order.
    void changeNotification(int kind, PlayListAspectExtension *origin) override
    {
        log.append(QStringLiteral("%1 change %2 %3").arg(tag_).arg(kind).arg(tagOf(origin)));
        PlayListAspectExtension::changeNotification(kind, origin);
    }
    void execute(bool chained, PlayListAspectExtension *origin) override
    {
        log.append(QStringLiteral("%1 execute %2 %3")
                           .arg(tag_, chained ? QStringLiteral("chained") : QStringLiteral("own"),
                                tagOf(origin)));
        // Only filters write a table; pass-through links just log and record.
        if (!condition_.isEmpty()) {
            const QString output = outputTableName();
            // Drops and recreates the output table from the input rows that meet the condition,
            // with number_ bound as ?1. MinimumMediaFilter with number 5 over the even table {2,
            // 4, 6, 8, 10} keeps {6, 8, 10}.
            executeStatements(
                    MediaDatabase::dropTableStatement(output)
                            + MediaDatabase::createTemporaryTableStatement(output)
                            + QStringLiteral(" AS SELECT playlist_id, media_id, idx FROM ")
                            + quotedTableName(inputTableName()) + QStringLiteral(" WHERE ")
                            + condition_ + QLatin1Char(';'),
                    { number_ });
            mediaDatabase()->checkStatements();
        }
        // Taken after the table is rebuilt, so it is this link's count during the run; -1 means
        // execute never ran.
        rowsSeen = effectiveItemCount();
        // Captured inside the run, so tests can check the aspect reports itself running while
        // links execute.
        runningWhileExecuting = playListAspect()->isRunning();
        if (onExecute)
            onExecute();
    }
    void updateView(bool chained, PlayListAspectExtension *origin) override
    {
        log.append(QStringLiteral("%1 view %2 %3")
                           .arg(tag_, chained ? QStringLiteral("chained") : QStringLiteral("own"),
                                tagOf(origin)));
        if (onUpdateView)
            onUpdateView();
    }
    // Always two entries, so each load of saved state logs "load 2". The label is stored
    // unescaped.
    void saveState(QStringList &entries) override
    {
        log.append(tag_ + QStringLiteral(" save"));
        entries.append(QStringLiteral("number:") + QString::number(number_));
        entries.append(QStringLiteral("label:") + label_);
    }
    // The entries are kept as received, even when empty, for tests that compare them.
    void loadState(const QStringList &entries) override
    {
        log.append(QStringLiteral("%1 load %2").arg(tag_).arg(entries.size()));
        loadedEntries = entries;
        // No bracket is opened for an empty list, so loading with nothing stored neither announces
        // nor asks for a run itself.
        if (entries.isEmpty())
            return;
        // Key and value split at the first ":" only.
        QHash<QString, QString> values;
        for (const QString &entry : entries) {
            // Splits at the first colon only. "label::label:: x :" gives key "label" and value
            // ":label:: x :", which is how the colon cases of stateRoundTrip survive.
            const int colon = int(entry.indexOf(QLatin1Char(':')));
            values.insert(colon < 0 ? entry : entry.left(colon),
                          colon < 0 ? QString() : entry.mid(colon + 1));
        }
        // Both fields change inside one bracket. A missing "number" reads as 0 and a missing
        // "label" as empty.
        beginStateChange();
        number_ = values.value(QStringLiteral("number")).toInt();
        label_ = values.value(QStringLiteral("label"));
        endStateChange();
    }
    // The hook runs before the base, so a stopIt it sets is already set when the base and later
    // links see it.
    void preCondition(bool &stopIt) override
    {
        log.append(tag_ + QStringLiteral(" pre"));
        if (onPreCondition)
            onPreCondition(stopIt);
        PlayListAspectExtension::preCondition(stopIt);
    }
    // The hook runs before the base postCondition, which linkWithoutAspect shows reports a
    // finished load once.
    void postCondition() override
    {
        log.append(tag_ + QStringLiteral(" post"));
        if (onPostCondition)
            onPostCondition();
        PlayListAspectExtension::postCondition();
    }

    // Each hook is empty unless a test sets it, and is only called when set.
    std::function<void()> onExecute;
    std::function<void()> onUpdateView;
    std::function<void()> onReset;
    std::function<void(bool &)> onPreCondition;
    std::function<void()> onPostCondition;
    std::function<void(TestLink *)> onDestroyed;
    QStringList loadedEntries;
    // Stays -1 until the first execute.
    int rowsSeen = -1;
    bool runningWhileExecuting = false;

private:
    QString tag_;
    QString condition_;
    int number_;
    QString label_;
    bool filtering_ = false;
};

// The one definition of the static log.
QStringList TestLink::log;

// Keeps the rows whose media id is a multiple of number() (2 at first).
class EvenMediaFilter : public TestLink
{
    Q_OBJECT

public:
    // Number 2 keeps even media ids: over 1 to 10 that is 2, 4, 6, 8, 10.
    EvenMediaFilter() : TestLink(QStringLiteral("even"), QStringLiteral("media_id % ?1 = 0"), 2) { }
    static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();
};

// Keeps the rows whose media id is at least number() (0 at first).
class MinimumMediaFilter : public TestLink
{
    Q_OBJECT

public:
    // Number 0 at first; with 8 over {2, 4, 6, 8, 10} it keeps {8, 10}.
    MinimumMediaFilter() : TestLink(QStringLiteral("minimum"), QStringLiteral("media_id >= ?1"), 0)
    {
    }
    static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();
};

// Passes its input on and only looks at it.
class RowCounter : public TestLink
{
    Q_OBJECT

public:
    // No condition, so it passes its input on and its effectiveItemCount equals the previous
    // link's.
    RowCounter() : TestLink(QStringLiteral("counter")) { }
    static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();
};

// Registered in this order, which registeredFactories checks as consecutive positions in the
// registry's list.
REGISTER_PLAYLISTASPECT_EXTENSION(EvenMediaFilter, "EvenMediaFilter")
REGISTER_PLAYLISTASPECT_EXTENSION(MinimumMediaFilter, "MinimumMediaFilter")
REGISTER_PLAYLISTASPECT_EXTENSION(RowCounter, "RowCounter")

namespace {

// Filled only while captureTrace is the debug output callback; init() clears it.
QStringList traceLines;

void captureTrace(const QString &line)
{
    traceLines.append(line);
}

// Counts lines holding the text anywhere, so one message may be matched by its fixed part.
int traceLinesContaining(const QString &text)
{
    int count = 0;
    for (const QString &line : std::as_const(traceLines)) {
        if (line.contains(text))
            ++count;
    }
    return count;
}

// Never reset, so stamps keep rising across tests in one program.
qint64 ticks = 0;

qint64 tickingClock()
{
    // Each reading is one more than the last, which guarantees a stop stamp above its start stamp.
    return ++ticks;
}

// The lines one run writes to the log: preconditions on every link, then
// execute and view from `from` on, then postconditions unless skipped.
QStringList runLines(const QStringList &tags, int from, bool postConditions = true)
{
    // Position 0 is the start link, which writes nothing.
    const QString origin = from == 0 ? QStringLiteral("start") : tags.at(from - 1);
    QStringList lines;
    for (const QString &tag : tags)
        lines.append(tag + QStringLiteral(" pre"));
    // All executes come before any view, matching the aspect's two passes.
    for (const char *call : { "execute", "view" }) {
        // With from 0, every link is "chained" from "start". With from k, link k is "own" and
        // later links "chained", all with link k's tag as origin. E.g. tags {even, minimum,
        // counter} from 2 gives "minimum execute own minimum" and "counter execute chained
        // minimum".
        for (int i = qMax(from, 1); i <= tags.size(); ++i) {
            lines.append(QStringLiteral("%1 %2 %3 %4")
                                 .arg(tags.at(i - 1), QLatin1String(call),
                                      i == from ? QStringLiteral("own") : QStringLiteral("chained"),
                                      origin));
        }
    }
    // False for runs expected to end without postconditions, such as with the update count below
    // or above zero at the end.
    if (postConditions) {
        for (const QString &tag : tags)
            lines.append(tag + QStringLiteral(" post"));
    }
    return lines;
}

// The manager lives for the whole program, so earlier tests' records of the same name count too;
// tests compare against a count taken first.
QList<PerformanceData *> recordsNamed(const QString &name)
{
    QList<PerformanceData *> records;
    PerformanceDataManager *manager = PerformanceDataManager::instance();
    for (int i = 0; i < manager->count(); ++i) {
        if (manager->at(i)->name() == name)
            records.append(manager->at(i));
    }
    return records;
}

QStringList aspectIdentifiers(PerformanceData *record)
{
    QStringList identifiers;
    for (PerformanceDataAspect *aspect : record->aspects())
        identifiers.append(aspect->identifier());
    return identifiers;
}

QStringList detailNames(PerformanceDataAspect *aspect)
{
    QStringList names;
    for (PerformanceDataDetail *detail : aspect->details())
        names.append(detail->identifier());
    return names;
}

} // namespace

class TestPlayListAspect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registeredFactories();
    void registeringATakenName();
    void factoriesLastUntilProcessExit();
    void construction();
    void displayName();
    void appendAndRemove();
    void appendFromAnotherAspect();
    void appendUnknownClassName();
    void findByIdentifier();
    void linkWithoutAspect();
    void graphFiltered();
    void runOrderAndTables();
    void runFromALaterLink();
    void firstRunFromALaterLinkStartsAtTheFirstLink();
    void stateChangeBrackets();
    void updateBrackets();
    void negativeUpdateCountSkipsPostConditions();
    void playListChangeDrivesTheChain();
    void requestsDuringARunGiveOneFollowUp();
    void followUpKeepsSmallestPosition();
    void requestFromEveryStepOfARun_data();
    void requestFromEveryStepOfARun();
    void preConditionCancelsRun();
    void followUpDroppedByOpenBracketEndsIdle();
    void stateRoundTrip_data();
    void stateRoundTrip();
    void loadWithoutStoredStates();
    void saveTellsLinksAndRunsNothing();
    void assignState();
    void timingRecord();
    void timingRecordsWithoutKeeping();
    void timingRecordsClearedByTheInterface();
    void resetAllFilter();
    void resetAll();
    void beginStateChangingUpdate();
    void metaObjectSurface();
    void namesThatAreNotPlainWords_data();
    void namesThatAreNotPlainWords();
    void executeStatementsBindsValues();
    void executeStatementsWaitForOtherThreadsStatements();
    void destruction();
    void requestFromOutsideTheChain();

private:
    MediaDatabase *database() const { return fixture_->database(); }
    sqlite3 *db() const { return fixture_->db(); }
    // A playlist (child of the test's own parent object) holding the media ids.
    PlayList *makePlayList(const QString &identifier, const MediaIDList &mediaIDs = {});
    // Appends links made by name.
    QList<TestLink *> appendByName(PlayListAspect *aspect, const QStringList &classNames);
    // Appends plain pass-through links tagged p1, p2, ...
    QList<TestLink *> appendPassThrough(PlayListAspect *aspect, int count);
    MediaIDList tableMediaIDs(const QString &table) const;

    // One test's database, made in init() and freed in cleanup() after owner_.
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    // Parent of every playlist from makePlayList, and through them of their aspects and links, so
    // tests never delete these themselves.
    std::unique_ptr<QObject> owner_;
};

// Must run before any test makes links by name. A throw-away database, playlist and aspect show
// that appendExtension by name gives null and adds nothing while nothing is registered.
void TestPlayListAspect::initTestCase()
{
    // Before start-up has run the registration list, no link class can be
    // made by name.
    PlayListAspectExtensionRegistry *registry = PlayListAspectExtensionRegistry::instance();
    QVERIFY(registry->factory(QStringLiteral("EvenMediaFilter")) == nullptr);
    {
        MediaDatabaseFixture fixture;
        QVERIFY(fixture.isValid());
        PlayList playList(nullptr, fixture.database(), QStringLiteral("early"));
        PlayListAspect aspect(&playList, QStringLiteral("main"));
        QVERIFY(aspect.appendExtension(QStringLiteral("EvenMediaFilter")) == nullptr);
        QCOMPARE(aspect.extensions().size(), 1);
    }

    // From here on the three test classes can be made by name for the rest of the program.
    initializeSingletons(singletonCreators());
    QVERIFY(registry->factory(QStringLiteral("EvenMediaFilter")) != nullptr);
}

void TestPlayListAspect::init()
{
    // A new database per test keeps tables and stored states of one test away from the next.
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
    owner_ = std::make_unique<QObject>();
    TestLink::log.clear();
    traceLines.clear();
}

// Resets the trace, callback, clock and keeping of timing records a test may change. Then it frees
// the playlists and their aspects before the database they use.
void TestPlayListAspect::cleanup()
{
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);
    PerformanceDataManager::setClock(nullptr);
    PerformanceDataManager::instance()->setKeepData(true);
    owner_.reset();
    fixture_.reset();
}

PlayList *TestPlayListAspect::makePlayList(const QString &identifier, const MediaIDList &mediaIDs)
{
    // Parented to owner_, so cleanup() frees it together with its aspects.
    auto *playList = new PlayList(owner_.get(), database(), identifier);
    playList->appendMediaIDs(mediaIDs);
    return playList;
}

QList<TestLink *> TestPlayListAspect::appendByName(PlayListAspect *aspect,
                                                   const QStringList &classNames)
{
    QList<TestLink *> links;
    // A name that makes nothing, or a non-TestLink class, leaves null at its place, so indices
    // still match the names.
    for (const QString &className : classNames)
        links.append(qobject_cast<TestLink *>(aspect->appendExtension(className)));
    return links;
}

QList<TestLink *> TestPlayListAspect::appendPassThrough(PlayListAspect *aspect, int count)
{
    QList<TestLink *> links;
    for (int i = 1; i <= count; ++i) {
        // Tags p1, p2, ... follow chain order and match the tags given to runLines.
        auto *link = new TestLink(QStringLiteral("p%1").arg(i));
        aspect->appendExtension(link);
        links.append(link);
    }
    return links;
}

MediaIDList TestPlayListAspect::tableMediaIDs(const QString &table) const
{
    MediaIDList ids;
    // Sorted by media_id, so comparisons do not depend on a table's row order.
    const QVariantList column = SqliteTest::column(
            db(), QStringLiteral("SELECT media_id FROM \"%1\" ORDER BY media_id;").arg(table));
    for (const QVariant &id : column)
        ids.append(id.toInt());
    return ids;
}

void TestPlayListAspect::registeredFactories()
{
    PlayListAspectExtensionRegistry *registry = PlayListAspectExtensionRegistry::instance();
    // The class accessors and lookup by name give the same factory object.
    QCOMPARE(registry->factory(QStringLiteral("EvenMediaFilter")),
             EvenMediaFilter::registeredExtensionFactory());
    QCOMPARE(registry->factory(QStringLiteral("MinimumMediaFilter")),
             MinimumMediaFilter::registeredExtensionFactory());
    QCOMPARE(registry->factory(QStringLiteral("RowCounter")),
             RowCounter::registeredExtensionFactory());
    QCOMPARE(EvenMediaFilter::registeredExtensionFactory()->name(),
             QStringLiteral("EvenMediaFilter"));

    // Registration order is the order of the static initialisers.
    const QList<AbstractPlayListAspectExtensionFactory *> factories = registry->factories();
    const qsizetype even = factories.indexOf(EvenMediaFilter::registeredExtensionFactory());
    QVERIFY(even >= 0);
    QCOMPARE(factories.indexOf(MinimumMediaFilter::registeredExtensionFactory()), even + 1);
    QCOMPARE(factories.indexOf(RowCounter::registeredExtensionFactory()), even + 2);

    // Each name makes a new link of its class, without parent.
    std::unique_ptr<PlayListAspectExtension> made(registry->create(QStringLiteral("RowCounter")));
    QVERIFY(qobject_cast<RowCounter *>(made.get()));
    QVERIFY(made->parent() == nullptr);
    std::unique_ptr<PlayListAspectExtension> another(
            registry->create(QStringLiteral("RowCounter")));
    QVERIFY(another.get() != made.get());
    std::unique_ptr<PlayListAspectExtension> even2(
            registry->create(QStringLiteral("EvenMediaFilter")));
    QVERIFY(qobject_cast<EvenMediaFilter *>(even2.get()));

    // An unknown name and an empty name both give null, from factory() and create() alike.
    QVERIFY(registry->factory(QStringLiteral("NoSuchLink")) == nullptr);
    QVERIFY(registry->create(QStringLiteral("NoSuchLink")) == nullptr);
    QVERIFY(registry->create(QString()) == nullptr);

    // Running the list again makes and registers nothing new.
    initializeSingletons(singletonCreators());
    // The list is compared whole, so a duplicate or a second factory for any class would fail
    // here.
    QCOMPARE(registry->factories(), factories);
    QCOMPARE(registry->factory(QStringLiteral("EvenMediaFilter")),
             EvenMediaFilter::registeredExtensionFactory());
}

void TestPlayListAspect::registeringATakenName()
{
    PlayListAspectExtensionRegistry *registry = PlayListAspectExtensionRegistry::instance();
    const QList<AbstractPlayListAspectExtensionFactory *> before = registry->factories();

    // A second factory under a taken name: the registry keeps the first, and the name still makes
    // an EvenMediaFilter.
    PlayListAspectExtensionFactory<RowCounter> impostor(QStringLiteral("EvenMediaFilter"));
    registry->registerFactory(&impostor);
    QCOMPARE(registry->factories(), before);
    QCOMPARE(registry->factory(QStringLiteral("EvenMediaFilter")),
             EvenMediaFilter::registeredExtensionFactory());
    std::unique_ptr<PlayListAspectExtension> made(
            registry->create(QStringLiteral("EvenMediaFilter")));
    QVERIFY(qobject_cast<EvenMediaFilter *>(made.get()));

    // The same factory once more changes nothing either.
    registry->registerFactory(RowCounter::registeredExtensionFactory());
    QCOMPARE(registry->factories(), before);
}

void TestPlayListAspect::factoriesLastUntilProcessExit()
{
    // The helper program registers its own link class, runs the registration list twice and prints
    // what it sees. Its last two lines come from the factory's destructor and an object destroyed
    // after every clean-up at exit.
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            VelloraTest::helperProgram(QStringLiteral("aspectfactoryprobe")));
    QVERIFY2(result.exitedWith(0), result.standardError.constData());
    // SkipEmptyParts drops the empty piece after the final newline.
    const QStringList lines =
            QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList expected{
        QStringLiteral("before start-up: none"),
        QStringLiteral("after start-up: ProbeLink"),
        QStringLiteral("made by name: ProbeLink, no parent"),
        QStringLiteral("same factory after a second run: yes"),
        QStringLiteral("listed once: yes"),
        QStringLiteral("factory destroyed, accessor gives null: yes"),
        QStringLiteral("after clean-up, accessor gives null: yes"),
    };
    QCOMPARE(lines, expected);
}

void TestPlayListAspect::construction()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3 });
    // Counted before construction because records named "songs_main_" from earlier tests stay in
    // the manager.
    const int recordsBefore = int(recordsNamed(QStringLiteral("songs_main_")).size());
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));

    QCOMPARE(aspect->parent(), playList);
    QCOMPARE(aspect->playList(), playList);
    QCOMPARE(aspect->name(), QStringLiteral("main"));
    // The prefix joins the playlist's identifier and the aspect's name with underscores and ends
    // in one: "songs" + "_" + "main" + "_".
    QCOMPARE(aspect->prefix(), QStringLiteral("songs_main_"));
    QVERIFY(aspect->displayName().isEmpty());
    QVERIFY(!aspect->isRunning());
    QCOMPARE(aspect->updateCount(), 0);

    PlayListAspectFilterExtensionStart *start = aspect->startExtension();
    QVERIFY(start);
    QCOMPARE(aspect->extensions(), QList<PlayListAspectExtension *>{ start });
    QCOMPARE(start->parent(), aspect);
    QCOMPARE(start->playListAspect(), aspect);
    QCOMPARE(start->identifier(), QStringLiteral("songs_main_start"));
    // The start link reads nothing and outputs the playlist's own table, so the first added link
    // reads "songs".
    QCOMPARE(start->outputTableName(), QStringLiteral("songs"));
    QVERIFY(start->inputTableName().isEmpty());
    QVERIFY(start->previousExtension() == nullptr);
    QVERIFY(start->nextExtension() == nullptr);
    QCOMPARE(start->effectiveItemCount(), 3);
    QVERIFY(!start->isFiltering());
    QVERIFY(start->isActive());
    QVERIFY(!start->isGraphFiltered());

    // One timing record under the prefix, empty: construction runs nothing.
    const QList<PerformanceData *> records = recordsNamed(QStringLiteral("songs_main_"));
    // Construction adds exactly one record under the prefix, the aspect's current one, still with
    // no entries.
    QCOMPARE(records.size(), recordsBefore + 1);
    QCOMPARE(records.last(), aspect->performanceData());
    QCOMPARE(aspect->performanceData()->count(), 0);
}

void TestPlayListAspect::displayName()
{
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("songs")), QStringLiteral("main"));
    QSignalSpy changed(aspect, &PlayListAspect::displayNameChanged);
    // Setting the empty name it already has emits nothing; the setter only signals a real change.
    aspect->setDisplayName(QString());
    QCOMPARE(changed.count(), 0);
    aspect->setDisplayName(QStringLiteral("Main Aspect"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(aspect->displayName(), QStringLiteral("Main Aspect"));
    aspect->setDisplayName(QStringLiteral("Main Aspect"));
    QCOMPARE(changed.count(), 1);
    // The property path goes through the same setter: a new value, one more signal.
    QVERIFY(aspect->setProperty("displayName", QStringLiteral("Other")));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(aspect->property("displayName").toString(), QStringLiteral("Other"));
}

void TestPlayListAspect::appendAndRemove()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2, 3, 4 }),
                                      QStringLiteral("main"));
    PlayListAspectExtension *start = aspect->startExtension();
    auto *even = new EvenMediaFilter();
    QSignalSpy aspectChanged(even, &PlayListAspectExtension::playListAspectChanged);
    QVERIFY(even->playListAspect() == nullptr);
    QVERIFY(even->parent() == nullptr);

    // Appending makes the aspect the link's parent, attaches it once, and links it after the
    // current last link.
    aspect->appendExtension(even);
    QCOMPARE(TestLink::log, QStringList{ QStringLiteral("even attached") });
    QCOMPARE(aspectChanged.count(), 1);
    QCOMPARE(even->playListAspect(), aspect);
    QCOMPARE(even->parent(), aspect);
    QCOMPARE(aspect->extensions(), (QList<PlayListAspectExtension *>{ start, even }));
    QCOMPARE(even->previousExtension(), start);
    QCOMPARE(start->nextExtension(), even);
    QVERIFY(even->nextExtension() == nullptr);
    QCOMPARE(even->inputTableName(), QStringLiteral("songs"));
    QCOMPARE(even->outputTableName(), QStringLiteral("songs_main_even"));
    QCOMPARE(even->identifier(), QStringLiteral("songs_main_even"));

    auto *counter = new RowCounter();
    aspect->appendExtension(counter);
    QCOMPARE(counter->previousExtension(), even);
    // A pass-through link's output is its input, here the even filter's table.
    QCOMPARE(counter->outputTableName(), even->outputTableName());
    // Appending asks for no run.
    QCOMPARE(TestLink::log,
             (QStringList{ QStringLiteral("even attached"), QStringLiteral("counter attached") }));

    TestLink::log.clear();
    // Removing detaches the link and rejoins its neighbours, but the aspect stays its parent and
    // still frees it.
    aspect->removeExtension(even);
    QCOMPARE(TestLink::log, QStringList{ QStringLiteral("even detaching") });
    QCOMPARE(aspectChanged.count(), 2);
    QVERIFY(even->playListAspect() == nullptr);
    QCOMPARE(even->parent(), aspect);
    QVERIFY(even->previousExtension() == nullptr);
    QVERIFY(even->nextExtension() == nullptr);
    QCOMPARE(aspect->extensions(), (QList<PlayListAspectExtension *>{ start, counter }));
    QCOMPARE(counter->previousExtension(), start);
    QCOMPARE(counter->outputTableName(), QStringLiteral("songs"));
    // The counter now reads the playlist table directly: all 4 rows.
    QCOMPARE(counter->effectiveItemCount(), 4);
    // A detached link has no input, so it counts 0.
    QCOMPARE(even->effectiveItemCount(), 0);

    // Removing it again, or nothing, changes nothing.
    TestLink::log.clear();
    // Removing a link that is not in the chain, and passing null to either call, neither logs nor
    // signals.
    aspect->removeExtension(even);
    aspect->removeExtension(nullptr);
    aspect->appendExtension(nullptr);
    QVERIFY(TestLink::log.isEmpty());
    QCOMPARE(aspectChanged.count(), 2);
    QCOMPARE(aspect->extensions().size(), 2);

    // Back in, at the end.
    aspect->appendExtension(even);
    QCOMPARE(TestLink::log, QStringList{ QStringLiteral("even attached") });
    QCOMPARE(aspect->extensions(), (QList<PlayListAspectExtension *>{ start, counter, even }));
    QCOMPARE(even->previousExtension(), counter);

    // A link is in a chain once.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("in the chain already")));
    aspect->appendExtension(even);
    QCOMPARE(aspect->extensions().size(), 3);
}

void TestPlayListAspect::appendFromAnotherAspect()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3, 4 });
    auto *first = new PlayListAspect(playList, QStringLiteral("a"));
    auto *second = new PlayListAspect(playList, QStringLiteral("b"));
    auto *even = new EvenMediaFilter();
    first->appendExtension(even);
    // The spy starts after the first append, so the single count below is the move alone.
    QSignalSpy aspectChanged(even, &PlayListAspectExtension::playListAspectChanged);

    TestLink::log.clear();
    // Moving to another aspect detaches from the first before attaching, and the link's identifier
    // takes the new aspect's prefix.
    second->appendExtension(even);
    QCOMPARE(TestLink::log,
             (QStringList{ QStringLiteral("even detaching"), QStringLiteral("even attached") }));
    QCOMPARE(aspectChanged.count(), 1);
    QCOMPARE(even->playListAspect(), second);
    QCOMPARE(even->parent(), second);
    QCOMPARE(first->extensions().size(), 1);
    QCOMPARE(second->extensions().size(), 2);
    QCOMPARE(even->identifier(), QStringLiteral("songs_b_even"));

    // The aspect it left does not run it any more.
    TestLink::log.clear();
    // The first aspect is back to its start link alone, so its run logs nothing.
    first->update();
    QVERIFY(TestLink::log.isEmpty());
    second->update();
    QCOMPARE(TestLink::log, runLines({ QStringLiteral("even") }, 0));
}

void TestPlayListAspect::appendUnknownClassName()
{
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("songs")), QStringLiteral("main"));
    QVERIFY(aspect->appendExtension(QStringLiteral("NoSuchLink")) == nullptr);
    QCOMPARE(aspect->extensions().size(), 1);
    PlayListAspectExtension *made = aspect->appendExtension(QStringLiteral("MinimumMediaFilter"));
    QVERIFY(qobject_cast<MinimumMediaFilter *>(made));
    QCOMPARE(made->parent(), aspect);
    QCOMPARE(aspect->extensions().last(), made);
}

void TestPlayListAspect::findByIdentifier()
{
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("songs")), QStringLiteral("main"));
    const QList<TestLink *> links =
            appendByName(aspect,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("RowCounter"),
                           QStringLiteral("RowCounter"), QStringLiteral("EvenMediaFilter") });
    // The creator tells two links of one class apart by their suffixes.
    links.at(1)->setIdentifierSuffix(QStringLiteral("_coverart"));
    links.at(2)->setIdentifierSuffix(QStringLiteral("_playlist"));
    links.at(3)->setIdentifierSuffix(QStringLiteral("_second"));

    // Lookup is by identifier without the aspect's prefix: "start" finds the start link.
    QCOMPARE(aspect->findByIdentifier(QStringLiteral("start")), aspect->startExtension());
    QCOMPARE(aspect->findByIdentifier(QStringLiteral("even")), links.at(0));
    QCOMPARE(aspect->findByIdentifier(QStringLiteral("counter_coverart")), links.at(1));
    QCOMPARE(aspect->findByIdentifier(QStringLiteral("counter_playlist")), links.at(2));
    QCOMPARE(aspect->findByIdentifier(QStringLiteral("even_second")), links.at(3));
    QCOMPARE(links.at(3)->identifier(), QStringLiteral("songs_main_even_second"));
    // The suffix changes the identifier but not the output table.
    QCOMPARE(links.at(3)->outputTableName(), QStringLiteral("songs_main_even"));
    // Relative identifiers only.
    QVERIFY(aspect->findByIdentifier(QStringLiteral("songs_main_start")) == nullptr);
    // Plain "counter" matches neither RowCounter, since both carry a suffix.
    QVERIFY(aspect->findByIdentifier(QStringLiteral("counter")) == nullptr);
    QVERIFY(aspect->findByIdentifier(QString()) == nullptr);
}

void TestPlayListAspect::linkWithoutAspect()
{
    EvenMediaFilter link;
    QSignalSpy announced(&link, &PlayListAspectExtension::stateChangeAboutToStart);
    QVERIFY(link.playListAspect() == nullptr);
    QVERIFY(link.mediaDatabase() == nullptr);
    QVERIFY(link.previousExtension() == nullptr);
    QVERIFY(link.nextExtension() == nullptr);
    QVERIFY(link.inputTableName().isEmpty());
    QCOMPARE(link.effectiveItemCount(), 0);
    // Without an aspect there is no prefix, so the identifier is the bare tag.
    QCOMPARE(link.identifier(), QStringLiteral("even"));

    // The bracket only counts.
    link.openStateChange();
    QVERIFY(link.isUpdating());
    link.openStateChange();
    link.closeStateChange();
    QVERIFY(link.isUpdating());
    link.closeStateChange();
    QVERIFY(!link.isUpdating());
    link.closeStateChange(); // below 0: still harmless
    QVERIFY(!link.isUpdating());
    // The number still changes; only the announcement and the run are missing.
    link.setNumber(4);
    QCOMPARE(link.number(), 4);
    link.update();
    QCOMPARE(announced.count(), 0);
    QVERIFY(TestLink::log.isEmpty());
    QVERIFY(!link.run(QStringLiteral("SELECT 1;"), {}));

    // The state wrappers work alone too.
    QSignalSpy aboutToSave(&link, &PlayListAspectExtension::aboutToSaveState);
    QStringList entries;
    // storeState emits aboutToSaveState, then collects what saveState writes.
    link.storeState(entries);
    QCOMPARE(aboutToSave.count(), 1);
    QCOMPARE(entries, (QStringList{ QStringLiteral("number:4"), QStringLiteral("label:") }));
    QVERIFY(!link.isStateLoaded());
    // A restore marks the state loaded until the next postCondition.
    link.restoreState({ QStringLiteral("number:6"), QStringLiteral("label:x") });
    QVERIFY(link.isStateLoaded());
    QCOMPARE(link.number(), 6);
    QSignalSpy loaded(&link, &PlayListAspectExtension::finishedLoadingState);
    // The first postCondition after a restore emits finishedLoadingState once and clears the mark;
    // a second one emits nothing.
    link.postCondition();
    QCOMPARE(loaded.count(), 1);
    QVERIFY(!link.isStateLoaded());
    link.postCondition();
    QCOMPARE(loaded.count(), 1);
}

void TestPlayListAspect::graphFiltered()
{
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("songs")), QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 3);
    for (TestLink *link : links)
        QVERIFY(!link->isGraphFiltered());
    // Filtering at the second link marks it and every later link graph-filtered, never earlier
    // links or the start link.
    links.at(1)->setFiltering(true);
    QVERIFY(!links.at(0)->isGraphFiltered());
    QVERIFY(links.at(1)->isGraphFiltered());
    QVERIFY(links.at(2)->isGraphFiltered());
    QVERIFY(!aspect->startExtension()->isGraphFiltered());
    // Moving the flag to the last link leaves the second link unmarked again.
    links.at(1)->setFiltering(false);
    links.at(2)->setFiltering(true);
    QVERIFY(!links.at(1)->isGraphFiltered());
    QVERIFY(links.at(2)->isGraphFiltered());
}

void TestPlayListAspect::runOrderAndTables()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    const QList<TestLink *> links =
            appendByName(aspect,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter"),
                           QStringLiteral("RowCounter") });
    links.at(1)->setNumber(5); // not yet in a run: only stored
    TestLink::log.clear();

    QList<bool> runningStates;
    // runningChanged is sampled at each emission, so the list records both edges of each run.
    connect(aspect, &PlayListAspect::runningChanged, this,
            [&] { runningStates.append(aspect->isRunning()); });
    QSignalSpy finished(links.at(0), &PlayListAspectExtension::stateChangeFinished);
    QSignalSpy executionFinished(links.at(2), &PlayListAspectExtension::executionFinished);

    aspect->update();
    // From position 0 every link runs, each chained from the start link.
    QCOMPARE(TestLink::log, runLines({ "even", "minimum", "counter" }, 0));
    QCOMPARE(runningStates, (QList<bool>{ true, false }));
    QVERIFY(!aspect->isRunning());
    QVERIFY(links.at(0)->runningWhileExecuting);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(executionFinished.count(), 1);

    // Each link read the table of the link before it.
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_even")), (MediaIDList{ 2, 4, 6, 8, 10 }));
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_minimum")), (MediaIDList{ 6, 8, 10 }));
    QCOMPARE(aspect->startExtension()->effectiveItemCount(), 10);
    QCOMPARE(links.at(0)->effectiveItemCount(), 5);
    QCOMPARE(links.at(1)->effectiveItemCount(), 3);
    QCOMPARE(links.at(2)->effectiveItemCount(), 3);
    QCOMPARE(links.at(2)->rowsSeen, 3);

    // update(true) is just as synchronous.
    TestLink::log.clear();
    aspect->update(true);
    QCOMPARE(TestLink::log, runLines({ "even", "minimum", "counter" }, 0));
    // Two more edges, one run's worth.
    QCOMPARE(runningStates, (QList<bool>{ true, false, true, false }));
}

void TestPlayListAspect::runFromALaterLink()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    const QList<TestLink *> links =
            appendByName(aspect,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter"),
                           QStringLiteral("RowCounter") });
    // A first full run so every link has a table; later requests can then start part-way.
    aspect->update();

    // A row that only the even filter's table has: whoever reads that table
    // sees it, and whoever rebuilt it would lose it.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("INSERT INTO songs_main_even VALUES (99, 1000, 99);")),
             SQLITE_OK);
    QSignalSpy evenAnnounced(links.at(0), &PlayListAspectExtension::stateChangeAboutToStart);
    QSignalSpy minimumAnnounced(links.at(1), &PlayListAspectExtension::stateChangeAboutToStart);
    QSignalSpy counterAnnounced(links.at(2), &PlayListAspectExtension::stateChangeAboutToStart);
    TestLink::log.clear();

    // minimum logs kind 2 with itself as origin, and counter kind 3, before a run from position 2.
    // The even filter is neither announced nor rerun.
    links.at(1)->setNumber(8);
    QStringList expected{ QStringLiteral("minimum change 2 minimum"),
                          QStringLiteral("counter change 3 minimum") };
    expected += runLines({ "even", "minimum", "counter" }, 2);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(evenAnnounced.count(), 0);
    QCOMPARE(minimumAnnounced.count(), 1);
    QCOMPARE(counterAnnounced.count(), 1);

    // Row 1000 survives in the even table because the run did not rebuild it, and minimum 8 keeps
    // it along with 8 and 10.
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_even")),
             (MediaIDList{ 2, 4, 6, 8, 10, 1000 }));
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_minimum")), (MediaIDList{ 8, 10, 1000 }));
    // counter counts minimum's three rows, 8, 10 and 1000.
    QCOMPARE(links.at(2)->rowsSeen, 3);
}

// A view whose first run is asked for by a later link (a sort order set before
// anything ran): the links before it have no tables yet, so the run starts at
// the first link that never ran and each link reads the table of the one
// before it. Once every link has run, a later link's request runs from there.
void TestPlayListAspect::firstRunFromALaterLinkStartsAtTheFirstLink()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    const QList<TestLink *> links =
            appendByName(aspect,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter"),
                           QStringLiteral("RowCounter") });
    QSignalSpy evenAnnounced(links.at(0), &PlayListAspectExtension::stateChangeAboutToStart);
    TestLink::log.clear();

    // No link has run yet, so the run starts at position 1 with the first link as "own" and origin
    // even, though minimum asked.
    links.at(1)->setNumber(8);
    QStringList expected{ QStringLiteral("minimum change 2 minimum"),
                          QStringLiteral("counter change 3 minimum") };
    expected += runLines({ "even", "minimum", "counter" }, 1);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(evenAnnounced.count(), 0);
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_even")), (MediaIDList{ 2, 4, 6, 8, 10 }));
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_minimum")), (MediaIDList{ 8, 10 }));
    // Rows 8 and 10 reach the counter.
    QCOMPARE(links.at(2)->rowsSeen, 2);

    TestLink::log.clear();
    // Every link has run now, so the run starts at minimum itself; minimum 10 leaves one row.
    links.at(1)->setNumber(10);
    expected = QStringList{ QStringLiteral("minimum change 2 minimum"),
                            QStringLiteral("counter change 3 minimum") };
    expected += runLines({ "even", "minimum", "counter" }, 2);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(links.at(2)->rowsSeen, 1);

    // A link appended later has not run either: a request from after it
    // starts at it, and the links before it keep their tables.
    auto *late = new TestLink(QStringLiteral("late"), QStringLiteral("media_id != ?1"), 8);
    aspect->appendExtension(late);
    auto *last = new TestLink(QStringLiteral("last"));
    aspect->appendExtension(last);
    TestLink::log.clear();
    // late is the first link never run, so a request from last runs from position 4, with late as
    // its own origin.
    aspect->requestingUpdate(last);
    QCOMPARE(TestLink::log, runLines({ "even", "minimum", "counter", "late", "last" }, 4));
    // late keeps media ids other than 8 from minimum's table {10}, so last sees 1 row.
    QCOMPARE(last->rowsSeen, 1);
}

void TestPlayListAspect::stateChangeBrackets()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 2);
    TestLink *link = links.at(0);
    // The link that brackets logs kind 2 with itself as origin; the one after it logs kind 3.
    const QStringList announcement{ QStringLiteral("p1 change 2 p1"),
                                    QStringLiteral("p2 change 3 p1") };
    // A bracket's end runs from the bracketing link's own position, here 1.
    const QStringList run = runLines({ "p1", "p2" }, 1);

    // Nested: one announcement at the first begin, one run at the last end.
    TestLink::log.clear();
    link->openStateChange();
    link->openStateChange();
    QCOMPARE(TestLink::log, announcement);
    link->closeStateChange();
    QCOMPARE(TestLink::log, announcement);
    QVERIFY(link->isUpdating());
    link->closeStateChange();
    QCOMPARE(TestLink::log, announcement + run);
    QVERIFY(!link->isUpdating());

    // An end without a begin still runs; the count goes below 0, and the
    // next begin announces again.
    TestLink::log.clear();
    link->closeStateChange();
    QCOMPARE(TestLink::log, run);
    TestLink::log.clear();
    link->openStateChange();
    QCOMPARE(TestLink::log, announcement);
    link->closeStateChange();
    QCOMPARE(TestLink::log, announcement + run);
}

void TestPlayListAspect::updateBrackets()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 2);
    setDebugOutputCallback(captureTrace);
    // Turned on so the dropped requests can be counted in the trace.
    setDebugTraceEnabled(true);
    TestLink::log.clear();

    // Requests and announcements inside a bracket are dropped; closing the
    // bracket starts nothing.
    aspect->beginUpdate();
    QCOMPARE(aspect->updateCount(), 1);
    aspect->update();
    links.at(1)->setNumber(3);
    links.at(0)->update();
    QVERIFY(TestLink::log.isEmpty());
    QCOMPARE(traceLinesContaining(QStringLiteral("Currently updating, so exiting. updateCount: 1")),
             4);
    // The number changed even though nothing announced or ran.
    QCOMPARE(links.at(1)->number(), 3);
    // Nothing dropped inside the bracket is replayed when it closes.
    aspect->endUpdate();
    QCOMPARE(aspect->updateCount(), 0);
    QVERIFY(TestLink::log.isEmpty());
    aspect->update();
    QCOMPARE(TestLink::log, runLines({ "p1", "p2" }, 0));

    // Two begins and one end: still inside.
    TestLink::log.clear();
    aspect->beginUpdate();
    aspect->beginUpdate();
    // The count is 1 after two begins and one end, so the update is still dropped.
    aspect->endUpdate();
    aspect->update();
    QVERIFY(TestLink::log.isEmpty());
    aspect->endUpdate();
    aspect->update();
    QCOMPARE(TestLink::log, runLines({ "p1", "p2" }, 0));
}

void TestPlayListAspect::negativeUpdateCountSkipsPostConditions()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 2);
    QSignalSpy finished(links.at(0), &PlayListAspectExtension::stateChangeFinished);
    TestLink::log.clear();

    // An end without a begin takes the count to -1.
    aspect->endUpdate();
    QCOMPARE(aspect->updateCount(), -1);
    aspect->update();
    // A run still happens at -1, but without postconditions and without stateChangeFinished.
    QCOMPARE(TestLink::log, runLines({ "p1", "p2" }, 0, false));
    QCOMPARE(finished.count(), 0);
    QVERIFY(!aspect->isRunning());

    // Back at 0, a full run including postconditions.
    aspect->beginUpdate();
    TestLink::log.clear();
    aspect->update();
    QCOMPARE(TestLink::log, runLines({ "p1", "p2" }, 0));
    QCOMPARE(finished.count(), 1);
}

void TestPlayListAspect::playListChangeDrivesTheChain()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3, 4 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    appendByName(aspect, { QStringLiteral("EvenMediaFilter"), QStringLiteral("RowCounter") });
    // One full run first so the tables exist before the playlist changes.
    aspect->update();
    QSignalSpy startAnnounced(aspect->startExtension(),
                              &PlayListAspectExtension::stateChangeAboutToStart);
    TestLink::log.clear();

    // A playlist change goes through the start link. Every link logs kind 3 with origin start, and
    // a run follows from position 0.
    playList->appendMediaIDs(MediaIDList{ 12, 13 });
    QStringList expected{ QStringLiteral("even change 3 start"),
                          QStringLiteral("counter change 3 start") };
    expected += runLines({ "even", "counter" }, 0);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(startAnnounced.count(), 1);
    // Ids {1, 2, 3, 4, 12, 13} through the even filter give {2, 4, 12}.
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_even")), (MediaIDList{ 2, 4, 12 }));

    // Any number of changes under one lock: one announcement, one run.
    TestLink::log.clear();
    // Three changes under one lock give one announcement and one run, at unlock.
    playList->lockUpdates();
    playList->appendMediaIDs(MediaIDList{ 14 });
    playList->deleteMediaIDs(MediaIDList{ 2 });
    playList->appendMediaIDs(MediaIDList{ 16 });
    playList->unlockUpdates();
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(startAnnounced.count(), 2);
    // After adding 14 and 16 and deleting 2, the even filter keeps {4, 12, 14, 16}.
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_even")), (MediaIDList{ 4, 12, 14, 16 }));
}

void TestPlayListAspect::requestsDuringARunGiveOneFollowUp()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 5);
    const QStringList tags{ "p1", "p2", "p3", "p4", "p5" };
    int asked = 0;
    // The counter makes the requests only in the first run; otherwise every follow-up would ask
    // again.
    links.at(4)->onExecute = [&] {
        if (asked++ == 0) {
            links.at(3)->update(); // position 4
            links.at(1)->update(); // position 2
        }
    };
    QList<bool> runningStates;
    connect(aspect, &PlayListAspect::runningChanged, this,
            [&] { runningStates.append(aspect->isRunning()); });
    setDebugOutputCallback(captureTrace);
    setDebugTraceEnabled(true);
    TestLink::log.clear();

    aspect->update();
    // The two requests from positions 4 and 2 become one follow-up from position 2, run after the
    // first run ends.
    QCOMPARE(TestLink::log, runLines(tags, 0) + runLines(tags, 2));
    // runningChanged fires again with true as the follow-up starts, and once with false at the
    // very end.
    QCOMPARE(runningStates, (QList<bool>{ true, true, false }));
    QCOMPARE(traceLinesContaining(QStringLiteral("Still waiting for the future...")), 2);
}

void TestPlayListAspect::followUpKeepsSmallestPosition()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 5);
    const QStringList tags{ "p1", "p2", "p3", "p4", "p5" };
    int runs = 0;
    // runs counts p5's executes across this whole test, including the later part.
    links.at(4)->onExecute = [&] {
        ++runs;
        if (runs == 1) {
            links.at(3)->update();
            links.at(1)->update();
        } else if (runs == 2) {
            links.at(4)->update(); // position 5, but 2 is remembered
        }
    };
    QList<bool> runningStates;
    connect(aspect, &PlayListAspect::runningChanged, this,
            [&] { runningStates.append(aspect->isRunning()); });
    TestLink::log.clear();

    aspect->update();
    // In the first follow-up, p5 asks from position 5, but the pending position stays at 2, so the
    // second follow-up also runs from 2.
    QCOMPARE(TestLink::log, runLines(tags, 0) + runLines(tags, 2) + runLines(tags, 2));
    QCOMPARE(runningStates, (QList<bool>{ true, true, true, false }));

    // Idle again: the smallest position is forgotten.
    TestLink::log.clear();
    // runs is 3 here, so this run from 5 (its execute makes runs 4) asks nothing further.
    links.at(4)->update();
    QCOMPARE(TestLink::log, runLines(tags, 5));
    TestLink::log.clear();
    // The hook fires on the fifth execute, i.e. in the next run.
    links.at(4)->onExecute = [&] {
        if (++runs == 5)
            links.at(3)->update();
    };
    links.at(4)->update();
    // A run from 5 that asks from 4 gets a follow-up from 4, not from the 2 of the earlier busy
    // period.
    QCOMPARE(TestLink::log, runLines(tags, 5) + runLines(tags, 4));
}

void TestPlayListAspect::requestFromEveryStepOfARun_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("precondition") << QStringLiteral("pre");
    QTest::newRow("execution") << QStringLiteral("execute");
    QTest::newRow("view update") << QStringLiteral("view");
    QTest::newRow("postcondition") << QStringLiteral("post");
}

void TestPlayListAspect::requestFromEveryStepOfARun()
{
    QFETCH(QString, step);
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 4);
    const QStringList tags{ "p1", "p2", "p3", "p4" };
    int asked = 0;
    // asked keeps the request to the first run, so the follow-up does not request again.
    auto ask = [&] {
        if (asked++ == 0)
            links.at(2)->setNumber(7); // announces, then asks for a run from p3
    };
    TestLink *requester = links.at(1);
    if (step == QLatin1String("pre"))
        requester->onPreCondition = [&](bool &) { ask(); };
    else if (step == QLatin1String("execute"))
        requester->onExecute = ask;
    else if (step == QLatin1String("view"))
        requester->onUpdateView = ask;
    else
        requester->onPostCondition = ask;
    TestLink::log.clear();

    // p2's hook runs during the first run and changes p3, so p3 announces and asks for a run from
    // position 3.
    aspect->update();
    // The announcement comes in the middle of the first run; the run itself
    // goes on and the request becomes one follow-up run from p3.
    QStringList log = TestLink::log;
    // Removed here because where the announcement falls depends on the step; each line must appear
    // exactly once.
    QCOMPARE(log.removeAll(QStringLiteral("p3 change 2 p3")), 1);
    QCOMPARE(log.removeAll(QStringLiteral("p4 change 3 p3")), 1);
    // What remains is the first run unbroken, then one follow-up from p3.
    QCOMPARE(log, runLines(tags, 0) + runLines(tags, 3));
    QVERIFY(!aspect->isRunning());
}

void TestPlayListAspect::preConditionCancelsRun()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 4);
    const QStringList tags{ "p1", "p2", "p3", "p4" };
    bool cancel = true;
    links.at(1)->onPreCondition = [&](bool &stopIt) {
        if (cancel)
            stopIt = true;
    };
    // A request during the preconditions goes with the cancelled run.
    links.at(2)->onPreCondition = [&](bool &) {
        if (cancel)
            links.at(3)->update();
    };
    QList<bool> flagsSeen;
    // Sees the stop flag as it reaches p4's execution step.
    connect(links.at(3), &PlayListAspectExtension::executionAboutToStart, this,
            [&](bool &stopIt) { flagsSeen.append(stopIt); });
    QList<bool> runningStates;
    connect(aspect, &PlayListAspect::runningChanged, this,
            [&] { runningStates.append(aspect->isRunning()); });
    QSignalSpy finished(links.at(0), &PlayListAspectExtension::executionFinished);
    TestLink::log.clear();

    aspect->update();
    QStringList preconditionsOnly;
    for (const QString &tag : tags)
        preconditionsOnly.append(tag + QStringLiteral(" pre"));
    // Every link still gets its precondition after p2 stopped the run, but none executes, views or
    // gets a postcondition.
    QCOMPARE(TestLink::log, preconditionsOnly);
    // Emitted once for p4, already carrying p2's stop.
    QCOMPARE(flagsSeen, QList<bool>{ true });
    // The cancelled run still reports running and idle.
    QCOMPARE(runningStates, (QList<bool>{ true, false }));
    QVERIFY(!aspect->isRunning());
    QCOMPARE(finished.count(), 0);

    // Nothing of it is left over for the next run, which starts at the
    // first link: the cancelled run ran none.
    cancel = false;
    TestLink::log.clear();
    links.at(3)->update();
    // p4 asks, but no link has run, so the run starts at position 1 with p1 as origin.
    QCOMPARE(TestLink::log, runLines(tags, 1));
}

void TestPlayListAspect::followUpDroppedByOpenBracketEndsIdle()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 5);
    const QStringList tags{ "p1", "p2", "p3", "p4", "p5" };
    bool first = true;
    // On p3's first execute, a request from position 2 is made, then the aspect's bracket opens
    // while the run is still going.
    links.at(2)->onExecute = [&] {
        if (!first)
            return;
        first = false;
        links.at(1)->update(); // pending from position 2 ...
        aspect->beginUpdate(); // ... but a bracket opens before the run ends
    };
    QList<bool> runningStates;
    connect(aspect, &PlayListAspect::runningChanged, this,
            [&] { runningStates.append(aspect->isRunning()); });
    TestLink::log.clear();

    aspect->update();
    // The run finishes its executes and views, but ends without postconditions since the bracket
    // is open.
    QCOMPARE(TestLink::log, runLines(tags, 0, false));
    // The aspect is idle, and says so.
    QVERIFY(!aspect->isRunning());
    // No follow-up started: just one start and one end.
    QCOMPARE(runningStates, (QList<bool>{ true, false }));

    // The dropped request's position is not remembered.
    aspect->endUpdate();
    // first is false here, so p5's first execute asks for a run from 5 and sets first. The
    // follow-up's execute then asks nothing.
    links.at(4)->onExecute = [&] {
        if (!first)
            links.at(4)->update();
        first = true;
    };
    TestLink::log.clear();
    links.at(3)->update();
    // A run from position 4, then a follow-up from 5. Position 2 from the dropped request did not
    // carry over.
    QCOMPARE(TestLink::log, runLines(tags, 4) + runLines(tags, 5));
}

void TestPlayListAspect::stateRoundTrip_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("plain") << QStringLiteral("plain");
    QTest::newRow("empty") << QString();
    QTest::newRow("colon inside") << QStringLiteral("a:b");
    // Splitting at the first colon gives back the whole label, colons and all.
    QTest::newRow("colons everywhere") << QStringLiteral(":label:: x :");
    QTest::newRow("double quotes") << QStringLiteral("say \"hi\"");
    QTest::newRow("apostrophe") << QStringLiteral("it's");
    // Stored and loaded as plain text; the media table still exists afterwards.
    QTest::newRow("statement") << QStringLiteral("x'); DROP TABLE media; --");
    QTest::newRow("percent and underscore") << QStringLiteral("100% a_b \\");
    QTest::newRow("line break") << QStringLiteral("two\nlines");
    QTest::newRow("non-ASCII") << QStringLiteral("Ünïcödé ♫:♪");
}

void TestPlayListAspect::stateRoundTrip()
{
    QFETCH(QString, label);
    const QStringList classes{ QStringLiteral("EvenMediaFilter"),
                               QStringLiteral("MinimumMediaFilter"), QStringLiteral("RowCounter") };
    {
        auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("states"), { 1, 2, 3, 4 }),
                                          QStringLiteral("main"));
        const QList<TestLink *> links = appendByName(aspect, classes);
        // The suffix is set before saving, so the counter's state goes under
        // "states_main_counter_x".
        links.at(2)->setIdentifierSuffix(QStringLiteral("_x"));
        links.at(1)->setNumber(3);
        links.at(1)->setLabel(label);
        links.at(2)->setLabel(label + label);
        aspect->saveToDatabase();
    }
    // Freeing owner_ drops the playlist and aspect; what remains is only what went to the
    // database.
    owner_.reset();

    // What is stored, entry by entry, under each link's identifier.
    auto stored = [&](const QString &identifier) {
        QStringList values;
        for (const QVariant &value :
             SqliteTest::column(db(),
                                QStringLiteral("SELECT state_value FROM session_states WHERE "
                                               "state_id = ?1 ORDER BY state_index;"),
                                { identifier }))
            values.append(value.toString());
        return values;
    };
    QCOMPARE(stored(QStringLiteral("states_main_minimum")),
             (QStringList{ QStringLiteral("number:3"), QStringLiteral("label:") + label }));
    QCOMPARE(stored(QStringLiteral("states_main_counter_x")),
             (QStringList{ QStringLiteral("number:0"), QStringLiteral("label:") + label + label }));
    QCOMPARE(stored(QStringLiteral("states_main_even")),
             (QStringList{ QStringLiteral("number:2"), QStringLiteral("label:") }));
    // The start link saves nothing under its identifier.
    QVERIFY(stored(QStringLiteral("states_main_start")).isEmpty());
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media")));

    // A new program run: the same chain, fresh links.
    fixture_->reopen();
    owner_ = std::make_unique<QObject>();
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("states")), QStringLiteral("main"));
    const QList<TestLink *> links = appendByName(aspect, classes);
    // The suffix must be set before loading, or the counter would look under
    // "states_main_counter".
    links.at(2)->setIdentifierSuffix(QStringLiteral("_x"));
    QList<std::shared_ptr<QSignalSpy>> loadedSpies;
    // One spy per link, start link included, to check each reports its load exactly once.
    for (PlayListAspectExtension *link : aspect->extensions())
        loadedSpies.append(
                std::make_shared<QSignalSpy>(link, &PlayListAspectExtension::finishedLoadingState));
    setDebugOutputCallback(captureTrace);
    setDebugTraceEnabled(true);
    TestLink::log.clear();

    aspect->loadFromDatabase();
    // Loading announces nothing and runs nothing until the end: one run.
    QStringList expected{ QStringLiteral("even load 2"), QStringLiteral("minimum load 2"),
                          QStringLiteral("counter load 2") };
    expected += runLines({ "even", "minimum", "counter" }, 0);
    // Each link loads two entries with no announcement in between, then one full run from position
    // 0.
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(links.at(1)->number(), 3);
    QCOMPARE(links.at(1)->label(), label);
    QCOMPARE(links.at(2)->label(), label + label);
    QCOMPARE(links.at(1)->loadedEntries,
             (QStringList{ QStringLiteral("number:3"), QStringLiteral("label:") + label }));
    QVERIFY(links.at(0)->loadedEntries.size() == 2);
    for (const auto &spy : loadedSpies)
        QCOMPARE(spy->count(), 1);
    // The trace prints the link's address in %p form, so the same format finds exactly one line
    // for minimum.
    QCOMPARE(traceLinesContaining(QString::asprintf("Loading state of extension %p, identifier: "
                                                    "states_main_minimum",
                                                    static_cast<void *>(links.at(1)))),
             1);
    // The state took effect in the run.
    QCOMPARE(tableMediaIDs(QStringLiteral("states_main_minimum")), (MediaIDList{ 4 }));

    // Loaded once, told once.
    aspect->update();
    for (const auto &spy : loadedSpies)
        QCOMPARE(spy->count(), 1);
}

void TestPlayListAspect::loadWithoutStoredStates()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 2);
    QSignalSpy startLoaded(aspect->startExtension(),
                           &PlayListAspectExtension::finishedLoadingState);
    QSignalSpy p1Loaded(links.at(0), &PlayListAspectExtension::finishedLoadingState);
    TestLink::log.clear();

    aspect->loadFromDatabase();
    // Every link is asked to load, with nothing stored, and the aspect still runs once at the end.
    QStringList expected{ QStringLiteral("p1 load 0"), QStringLiteral("p2 load 0") };
    expected += runLines({ "p1", "p2" }, 0);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(startLoaded.count(), 1);
    QCOMPARE(p1Loaded.count(), 1);
    // Loading opens and closes its own bracket, leaving the count at 0.
    QCOMPARE(aspect->updateCount(), 0);
}

void TestPlayListAspect::saveTellsLinksAndRunsNothing()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 2);
    for (TestLink *link : links) {
        connect(link, &PlayListAspectExtension::aboutToSaveState, this,
                [link] { TestLink::log.append(link->tag() + QStringLiteral(" aboutToSave")); });
    }
    // Something stored before under the start link's identifier goes.
    database()->saveState(QStringLiteral("songs_main_start"), { QStringLiteral("stale") });
    TestLink::log.clear();

    aspect->saveToDatabase();
    // Each link emits aboutToSaveState just before its saveState is called, link by link in chain
    // order; nothing runs.
    QCOMPARE(TestLink::log,
             (QStringList{ QStringLiteral("p1 aboutToSave"), QStringLiteral("p1 save"),
                           QStringLiteral("p2 aboutToSave"), QStringLiteral("p2 save") }));
    QStringList stale;
    database()->loadState(QStringLiteral("songs_main_start"), stale);
    // The start link saved nothing, and the stale entry is gone.
    QVERIFY(stale.isEmpty());
    QStringList p2;
    database()->loadState(QStringLiteral("songs_main_p2"), p2);
    QCOMPARE(p2, (QStringList{ QStringLiteral("number:0"), QStringLiteral("label:") }));
}

void TestPlayListAspect::assignState()
{
    auto *from = new PlayListAspect(makePlayList(QStringLiteral("one"), { 1, 2, 3, 4, 5, 6 }),
                                    QStringLiteral("main"));
    const QList<TestLink *> source = appendByName(
            from, { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter") });
    auto *onlyThere = new TestLink(QStringLiteral("extra"));
    from->appendExtension(onlyThere);
    source.at(1)->setNumber(4);
    source.at(1)->setLabel(QStringLiteral("from one: \"quoted\""));

    auto *to = new PlayListAspect(makePlayList(QStringLiteral("two"), { 2, 4, 6, 8 }),
                                  QStringLiteral("view"));
    const QList<TestLink *> target = appendByName(
            to, { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter") });
    QSignalSpy loaded(target.at(1), &PlayListAspectExtension::finishedLoadingState);
    TestLink::log.clear();

    // "even" in "one_main_" matches "even" in "two_view_"; each pair is one save on the source and
    // one load on the target.
    to->assignState(from);
    // Matched by the identifier after each aspect's prefix; the extra link
    // has no counterpart and is not even asked.
    QStringList expected{ QStringLiteral("even save"), QStringLiteral("even load 2"),
                          QStringLiteral("minimum save"), QStringLiteral("minimum load 2") };
    expected += runLines({ "even", "minimum" }, 0);
    // After all pairs are copied, one full run of the target.
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(target.at(1)->number(), 4);
    QCOMPARE(target.at(1)->label(), QStringLiteral("from one: \"quoted\""));
    QCOMPARE(loaded.count(), 1);
    // Ids {2, 4, 6, 8} through even stay all four, and minimum 4 keeps {4, 6, 8}.
    QCOMPARE(tableMediaIDs(QStringLiteral("two_view_minimum")), (MediaIDList{ 4, 6, 8 }));
    // The source is left as it was.
    QCOMPARE(source.at(1)->number(), 4);
    QVERIFY(!TestLink::log.contains(QStringLiteral("extra save")));

    // A null source is accepted; the call returns and the test ends.
    to->assignState(nullptr);
}

void TestPlayListAspect::timingRecord()
{
    // Strictly increasing stamps make the stop-after-start check below meaningful.
    PerformanceDataManager::setClock(tickingClock);
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("timed"), { 1, 2, 3, 4 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links =
            appendByName(aspect,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter"),
                           QStringLiteral("RowCounter") });
    const QString prefix = aspect->prefix();
    const QStringList identifiers{ prefix + QStringLiteral("start"),
                                   prefix + QStringLiteral("even"),
                                   prefix + QStringLiteral("minimum"),
                                   prefix + QStringLiteral("counter") };
    const QStringList wholeRun{ QStringLiteral("preCondition"), QStringLiteral("execution"),
                                QStringLiteral("viewUpdate"), QStringLiteral("postCondition") };
    PerformanceData *first = aspect->performanceData();
    QSignalSpy finished(PerformanceDataManager::instance(), &PerformanceDataManager::dataFinished);

    // Finishing a run hands the current record to dataFinished, once.
    aspect->update();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<PerformanceData *>(), first);
    QCOMPARE(first->name(), prefix);
    // One entry per link in chain order, start link first.
    QCOMPARE(aspectIdentifiers(first), identifiers);
    for (PerformanceDataAspect *entry : first->aspects()) {
        // A full run gives every link all four steps.
        QCOMPARE(detailNames(entry), wholeRun);
        for (PerformanceDataDetail *detail : entry->details()) {
            QVERIFY(detail->startTimeStamp() > 0);
            QVERIFY(detail->stopTimeStamp() > detail->startTimeStamp());
        }
    }
    // Rolled over: a new, empty record under the same name.
    PerformanceData *second = aspect->performanceData();
    QVERIFY(second != first);
    QCOMPARE(second->name(), prefix);
    QCOMPARE(second->count(), 0);
    QCOMPARE(PerformanceDataManager::instance()->data(prefix), second);
    QVERIFY(recordsNamed(prefix).contains(first));

    // An announcement between runs goes into the record of the next run; a
    // run from a later link leaves the earlier links with their pre- and
    // postconditions only.
    links.at(1)->setNumber(3);
    QCOMPARE(aspectIdentifiers(second),
             (QStringList{ identifiers.at(2), identifiers.at(3), identifiers.at(0),
                           identifiers.at(1) }));
    const QStringList laterRun{ QStringLiteral("changeNotification"),
                                QStringLiteral("preCondition"), QStringLiteral("execution"),
                                QStringLiteral("viewUpdate"), QStringLiteral("postCondition") };
    const QStringList untouched{ QStringLiteral("preCondition"), QStringLiteral("postCondition") };
    // minimum and counter are announced and run.
    QCOMPARE(detailNames(second->aspects().at(0)), laterRun);
    QCOMPARE(detailNames(second->aspects().at(1)), laterRun);
    // start and even only get their pre- and postconditions.
    QCOMPARE(detailNames(second->aspects().at(2)), untouched);
    QCOMPARE(detailNames(second->aspects().at(3)), untouched);

    // The playlist's announcement reaches the start link too.
    PerformanceData *third = aspect->performanceData();
    // The playlist change announces through the start link, so its entry starts with
    // changeNotification.
    aspect->playList()->appendMediaIDs(MediaIDList{ 5 });
    QCOMPARE(detailNames(third->aspects().at(0)),
             (QStringList{ QStringLiteral("changeNotification"), QStringLiteral("preCondition"),
                           QStringLiteral("execution"), QStringLiteral("viewUpdate"),
                           QStringLiteral("postCondition") }));
    QCOMPARE(third->aspects().at(0)->identifier(), identifiers.at(0));

    // The variant form that the interface reads.
    const QVariantMap map = first->asVariant();
    QCOMPARE(map.value(QStringLiteral("name")).toString(), prefix);
    QCOMPARE(map.value(QStringLiteral("aspects")).toList().size(), 4);
}

void TestPlayListAspect::timingRecordsWithoutKeeping()
{
    PerformanceDataManager *manager = PerformanceDataManager::instance();
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("unkept"), { 1, 2 }),
                                      QStringLiteral("main"));
    appendPassThrough(aspect, 2);
    // Set after construction, so the aspect's current record is already in the manager when
    // counting starts.
    manager->setKeepData(false);
    const int recordsBefore = manager->count();
    QPointer<PerformanceData> finished = aspect->performanceData();

    aspect->update();
    // The finished record left the manager and goes later; the new one is in.
    QCOMPARE(manager->count(), recordsBefore);
    QCOMPARE(recordsNamed(aspect->prefix()), QList<PerformanceData *>{ aspect->performanceData() });
    // The finished record is deleted only later, so the check waits for it.
    QTRY_VERIFY(finished.isNull());

    // Destroying the aspect takes its empty record away.
    delete aspect;
    QCOMPARE(manager->count(), recordsBefore - 1);
    QVERIFY(recordsNamed(QStringLiteral("unkept_main_")).isEmpty());
}

void TestPlayListAspect::timingRecordsClearedByTheInterface()
{
    PerformanceDataManager *manager = PerformanceDataManager::instance();
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("cleared"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 3);

    // The interface may clear the records whenever it likes, also between
    // an announcement and the run, and from inside a run.
    links.at(1)->openStateChange();
    // Clearing between the announcement and its run: the run that follows must still find a record
    // to write to.
    QVERIFY(QMetaObject::invokeMethod(manager, "clear"));
    links.at(1)->closeStateChange();
    // After the clear the prefix has the finished record of that run and the new current one.
    QCOMPARE(recordsNamed(aspect->prefix()).size(), 2);

    bool clearNow = true;
    links.at(1)->onExecute = [&] {
        if (clearNow)
            manager->clear();
    };
    // The clear happens inside this run, at p2's execute.
    aspect->update();
    QVERIFY(aspect->performanceData());
    clearNow = false;
    aspect->update();
    const QList<PerformanceData *> records = recordsNamed(aspect->prefix());
    QVERIFY(records.size() >= 2);
    // The last finished run wrote entries for all four links, start link included.
    QCOMPARE(aspectIdentifiers(records.at(records.size() - 2)).size(), 4);

    // Clears before deleting so the aspect is deleted with the manager already emptied.
    manager->clear();
    delete aspect;
}

void TestPlayListAspect::resetAllFilter()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    appendPassThrough(aspect, 2);
    QSignalSpy startAnnounced(aspect->startExtension(),
                              &PlayListAspectExtension::stateChangeAboutToStart);
    TestLink::log.clear();

    // The start link announces to every link, then each link's resetFilter runs in chain order,
    // then one full run follows.
    aspect->resetAllFilter();
    QStringList expected{ QStringLiteral("p1 change 3 start"), QStringLiteral("p2 change 3 start"),
                          QStringLiteral("p1 resetFilter"), QStringLiteral("p2 resetFilter") };
    expected += runLines({ "p1", "p2" }, 0);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(startAnnounced.count(), 1);
}

void TestPlayListAspect::resetAll()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 3);
    // A link whose reset is a state change of its own asks for its own run,
    // which starts at the first link as no link has run yet.
    links.at(1)->onReset = [&] { links.at(1)->setNumber(0); };
    QSignalSpy startAnnounced(aspect->startExtension(),
                              &PlayListAspectExtension::stateChangeAboutToStart);
    TestLink::log.clear();

    aspect->resetAll();
    const QStringList tags{ "p1", "p2", "p3" };
    QStringList expected{ QStringLiteral("p1 reset"), QStringLiteral("p1 resetFilter"),
                          QStringLiteral("p2 reset"), QStringLiteral("p2 change 2 p2"),
                          QStringLiteral("p3 change 3 p2") };
    // That inner run comes before p2's resetFilter; no link has run yet, so it starts at position
    // 1.
    expected += runLines(tags, 1);
    expected += QStringList{ QStringLiteral("p2 resetFilter"), QStringLiteral("p3 reset"),
                             QStringLiteral("p3 resetFilter") };
    // resetAll ends with one full run from position 0.
    expected += runLines(tags, 0);
    QCOMPARE(TestLink::log, expected);
    // Unlike resetAllFilter, resetAll does not announce through the start link.
    QCOMPARE(startAnnounced.count(), 0);
}

void TestPlayListAspect::beginStateChangingUpdate()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    appendPassThrough(aspect, 2);
    TestLink::log.clear();

    // Announces from the start link and opens a bracket in one call.
    aspect->beginStateChangingUpdate();
    QCOMPARE(TestLink::log,
             (QStringList{ QStringLiteral("p1 change 3 start"),
                           QStringLiteral("p2 change 3 start") }));
    QCOMPARE(aspect->updateCount(), 1);
    // Dropped while the bracket is open; endUpdate starts nothing either.
    aspect->update();
    aspect->endUpdate();
    QCOMPARE(TestLink::log.size(), 2);
    aspect->update();
    // Only an explicit update after the bracket closes runs.
    QCOMPARE(TestLink::log.mid(2), runLines({ "p1", "p2" }, 0));
}

void TestPlayListAspect::metaObjectSurface()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    const QMetaObject *meta = aspect->metaObject();

    const QMetaProperty playListProperty = meta->property(meta->indexOfProperty("playList"));
    // playList and name are constant properties, set once at construction.
    QVERIFY(playListProperty.isConstant());
    QCOMPARE(playListProperty.read(aspect).value<PlayList *>(), playList);
    const QMetaProperty nameProperty = meta->property(meta->indexOfProperty("name"));
    QVERIFY(nameProperty.isConstant());
    QCOMPARE(nameProperty.read(aspect).toString(), QStringLiteral("main"));
    const QMetaProperty running = meta->property(meta->indexOfProperty("isRunning"));
    QVERIFY(!running.isWritable());
    QCOMPARE(running.notifySignal().name(), QByteArray("runningChanged"));
    const QMetaProperty display = meta->property(meta->indexOfProperty("displayName"));
    QVERIFY(display.isWritable());
    QCOMPARE(display.notifySignal().name(), QByteArray("displayNameChanged"));

    // Through the meta-object, as the interface calls them.
    QString prefix;
    QVERIFY(QMetaObject::invokeMethod(aspect, "prefix", Q_RETURN_ARG(QString, prefix)));
    QCOMPARE(prefix, QStringLiteral("songs_main_"));
    QString name;
    QVERIFY(QMetaObject::invokeMethod(aspect, "name", Q_RETURN_ARG(QString, name)));
    QCOMPARE(name, QStringLiteral("main"));
    PlayListAspectExtension *made = nullptr;
    QVERIFY(QMetaObject::invokeMethod(aspect, "appendExtension",
                                      Q_RETURN_ARG(PlayListAspectExtension *, made),
                                      Q_ARG(QString, QStringLiteral("RowCounter"))));
    QVERIFY(qobject_cast<RowCounter *>(made));
    PlayListAspectExtension *found = nullptr;
    QVERIFY(QMetaObject::invokeMethod(aspect, "findByIdentifier",
                                      Q_RETURN_ARG(PlayListAspectExtension *, found),
                                      Q_ARG(QString, QStringLiteral("counter"))));
    QCOMPARE(found, made);
    TestLink::log.clear();
    // Invoked as the interface would; the run is over when the call returns.
    QVERIFY(QMetaObject::invokeMethod(aspect, "update", Q_ARG(bool, false)));
    QCOMPARE(TestLink::log, runLines({ "counter" }, 0));
    // These must exist by exact signature in the meta-object, since the interface calls them by
    // name.
    for (const char *method :
         { "resetAll()", "resetAllFilter()", "loadFromDatabase()", "saveToDatabase()",
           "assignState(PlayListAspect*)", "removeExtension(PlayListAspectExtension*)",
           "appendExtension(PlayListAspectExtension*)", "beginStateChangingUpdate()",
           "beginUpdate()", "endUpdate()", "update()", "playList()" })
        QVERIFY2(meta->indexOfMethod(method) >= 0, method);

    // The link's side.
    const QMetaObject *linkMeta = made->metaObject();
    QCOMPARE(linkMeta->property(linkMeta->indexOfProperty("playListAspect"))
                     .read(made)
                     .value<PlayListAspect *>(),
             aspect);
    QVERIFY(made->property("isActive").toBool());
    QVERIFY(!made->property("isFiltering").toBool());
    int count = -1;
    QVERIFY(QMetaObject::invokeMethod(made, "effectiveItemCount", Q_RETURN_ARG(int, count)));
    QCOMPARE(count, 3);
    QString identifier;
    QVERIFY(QMetaObject::invokeMethod(made, "identifier", Q_RETURN_ARG(QString, identifier)));
    QCOMPARE(identifier, QStringLiteral("songs_main_counter"));
    // The protected bracket is reachable through the meta-object.
    TestLink::log.clear();
    // beginStateChange and endStateChange are protected but invokable. The bracket they open logs
    // the announcement, and closing it runs from the link's own position 1.
    QVERIFY(QMetaObject::invokeMethod(made, "beginStateChange"));
    bool updating = false;
    QVERIFY(QMetaObject::invokeMethod(made, "updating", Q_RETURN_ARG(bool, updating)));
    QVERIFY(updating);
    QVERIFY(QMetaObject::invokeMethod(made, "endStateChange"));
    QStringList expected{ QStringLiteral("counter change 2 counter") };
    expected += runLines({ "counter" }, 1);
    QCOMPARE(TestLink::log, expected);
}

void TestPlayListAspect::namesThatAreNotPlainWords_data()
{
    QTest::addColumn<QString>("playListName");
    QTest::addColumn<QString>("aspectName");
    QTest::newRow("double quotes")
            << QStringLiteral("My \"best\" songs") << QStringLiteral("\"main\"");
    // Text meant to end a quoted name early; the tables named after it must be created as given,
    // and media and media_location must remain.
    QTest::newRow("breaking out") << QStringLiteral("x\" (a); DROP TABLE media; --")
                                  << QStringLiteral("a\"; DROP TABLE media_location; --");
    QTest::newRow("apostrophes") << QStringLiteral("it's") << QStringLiteral("Rock 'n' Roll");
    QTest::newRow("non-ASCII") << QStringLiteral("Ünïcödé ♫") << QStringLiteral("ansicht");
}

void TestPlayListAspect::namesThatAreNotPlainWords()
{
    QFETCH(QString, playListName);
    QFETCH(QString, aspectName);
    auto *aspect = new PlayListAspect(makePlayList(playListName, { 1, 2, 3, 4, 5, 6 }), aspectName);
    const QList<TestLink *> links =
            appendByName(aspect,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter"),
                           QStringLiteral("RowCounter") });
    links.at(1)->setNumber(4);
    links.at(1)->setLabel(aspectName);
    // Names with quotes and apostrophes go into table names, and the aspect name into a label.
    aspect->update();

    // The table name is the prefix, playlist and aspect names joined by underscores, plus the tag.
    const QString evenTable =
            playListName + QLatin1Char('_') + aspectName + QStringLiteral("_even");
    QVERIFY(SqliteTest::tableExists(db(), evenTable));
    // Ids 1 to 6 through even give 3 rows; minimum 4 leaves 4 and 6.
    QCOMPARE(links.at(0)->effectiveItemCount(), 3);
    QCOMPARE(links.at(2)->effectiveItemCount(), 2);
    QCOMPARE(links.at(2)->rowsSeen, 2);
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media")));
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media_location")));

    aspect->saveToDatabase();
    // Same playlist and aspect names, so the same identifiers find the saved states.
    auto *again = new PlayListAspect(makePlayList(playListName), aspectName);
    const QList<TestLink *> restored =
            appendByName(again,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter"),
                           QStringLiteral("RowCounter") });
    again->loadFromDatabase();
    QCOMPARE(restored.at(1)->number(), 4);
    QCOMPARE(restored.at(1)->label(), aspectName);
    // The run after loading uses the loaded number 4 again.
    QCOMPARE(restored.at(2)->effectiveItemCount(), 2);
}

void TestPlayListAspect::executeStatementsBindsValues()
{
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("songs")), QStringLiteral("main"));
    auto *link = new TestLink(QStringLiteral("probe"));
    aspect->appendExtension(link);
    const QString hostile = QStringLiteral("it's \"quoted\"; DROP TABLE media; --");

    // "?N" names one value wherever it stands, across statements.
    QVERIFY(link->run(QStringLiteral("CREATE TEMPORARY TABLE probe (a, b); "
                                     "INSERT INTO probe VALUES (?1, ?2); "
                                     "INSERT INTO probe VALUES (?2, ?1);"),
                      { hostile, 42 }));
    QList<QVariantList> rows = SqliteTest::rows(db(), QStringLiteral("SELECT a, b FROM probe;"));
    QCOMPARE(rows.size(), 2);
    // The hostile text comes back unchanged, and media still exists.
    QCOMPARE(rows.at(0), (QVariantList{ hostile, qint64(42) }));
    QCOMPARE(rows.at(1), (QVariantList{ qint64(42), hostile }));
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media")));

    // A plain "?" takes the value at its place in its own statement.
    QVERIFY(link->run(QStringLiteral("DELETE FROM probe; INSERT INTO probe VALUES (?, ?);"),
                      { QStringLiteral("x"), QVariant() }));
    // A null QVariant binds as SQL NULL, so "b IS NULL" gives 1.
    rows = SqliteTest::rows(db(), QStringLiteral("SELECT a, b IS NULL FROM probe;"));
    QCOMPARE(rows, (QList<QVariantList>{ { QStringLiteral("x"), qint64(1) } }));

    // Each kind of value keeps its kind.
    QVERIFY(link->run(QStringLiteral("DELETE FROM probe; INSERT INTO probe VALUES (?1, ?2); "
                                     "INSERT INTO probe VALUES (?3, ?4);"),
                      { 2.5, QByteArray("\0\1", 2), true, qint64(1) << 40 }));
    rows = SqliteTest::rows(db(), QStringLiteral("SELECT typeof(a), typeof(b) FROM probe;"));
    QCOMPARE(rows,
             (QList<QVariantList>{ { QStringLiteral("real"), QStringLiteral("blob") },
                                   { QStringLiteral("integer"), QStringLiteral("integer") } }));

    // The first failing statement ends the text; those before it stay done.
    QVERIFY(!link->run(QStringLiteral("DELETE FROM probe; INSERT INTO probe VALUES (1, 1); "
                                      "INSERT INTO missing VALUES (1); "
                                      "INSERT INTO probe VALUES (2, 2);"),
                       {}));
    // The DELETE and the first INSERT took effect; the insert after the failure did not.
    QCOMPARE(SqliteTest::column(db(), QStringLiteral("SELECT a FROM probe;")),
             QVariantList{ qint64(1) });
    // A statement that does not parse fails too.
    QVERIFY(!link->run(QStringLiteral("SELECT nonsense FROM;"), {}));
    // Blanks and comments alone are nothing to do.
    QVERIFY(link->run(QStringLiteral("  -- nothing\n "), {}));
}

void TestPlayListAspect::executeStatementsWaitForOtherThreadsStatements()
{
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("songs")), QStringLiteral("main"));
    auto *link = new TestLink(QStringLiteral("probe"));
    aspect->appendExtension(link);
    QVERIFY(link->run(QStringLiteral("CREATE TEMPORARY TABLE probe (a);"), {}));

    // Another thread of the connection (the search index's worker, a scan)
    // in the middle of a statement, under the database's mutex: a table
    // dropped meanwhile would fail as locked.
    MediaDatabase *database = this->database();
    QSemaphore reading;
    bool row = false;
    // The reader holds the database's mutex from prepare to finalize, with one row stepped, for
    // half a second.
    std::unique_ptr<QThread> reader(QThread::create([database, &reading, &row] {
        QMutexLocker locker(database->mutex());
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(database->db(), "SELECT media_id FROM media UNION ALL SELECT 1;", -1,
                           &stmt, nullptr);
        row = sqlite3_step(stmt) == SQLITE_ROW;
        reading.release();
        QThread::msleep(500);
        sqlite3_finalize(stmt);
    }));
    reader->start();
    // Blocks until the reader is mid-statement, so the run below starts while that statement is
    // open.
    reading.acquire();
    // The drop must not fail as locked: the run is expected to succeed only after the reader has
    // finished.
    QVERIFY(link->run(QStringLiteral("DROP TABLE IF EXISTS probe; "
                                     "CREATE TEMPORARY TABLE probe (a); "
                                     "INSERT INTO probe VALUES (?1);"),
                      { 7 }));
    QVERIFY(reader->wait(10000));
    // Checks that the reader really stepped a row, so the overlap took place.
    QVERIFY(row);
    QCOMPARE(SqliteTest::column(db(), QStringLiteral("SELECT a FROM probe;")),
             QVariantList{ qint64(7) });
}

void TestPlayListAspect::destruction()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 2);
    auto *removed = new TestLink(QStringLiteral("removed"));
    aspect->appendExtension(removed);
    // Removed, but still parented to the aspect, so it goes with it.
    aspect->removeExtension(removed);
    // One run first, so the record check below starts from a finished record and an empty current
    // one.
    aspect->update();
    const QString prefix = aspect->prefix();
    const int recordsBefore = int(recordsNamed(prefix).size());

    QPointer<PlayListAspectExtension> start = aspect->startExtension();
    QPointer<TestLink> first = links.at(0);
    QPointer<TestLink> second = links.at(1);
    QPointer<TestLink> gone = removed;
    // Tells whether the start link is detached once as the aspect goes.
    QSignalSpy startLeaving(start.data(), &PlayListAspectExtension::playListAspectChanged);
    // Links go while the aspect is still whole and no longer in a chain.
    QStringList seen;
    for (TestLink *link : links) {
        link->onDestroyed = [&seen](TestLink *dying) {
            seen.append(dying->tag() + QLatin1Char(' ') + dying->playListAspect()->prefix()
                        + (dying->previousExtension() ? QStringLiteral(" chained")
                                                      : QStringLiteral(" alone")));
        };
    }
    TestLink::log.clear();

    delete aspect;
    QVERIFY(start.isNull());
    QVERIFY(first.isNull());
    QVERIFY(second.isNull());
    QVERIFY(gone.isNull());
    QCOMPARE(startLeaving.count(), 1);
    // No hook of the other links, no saved state, no run.
    QVERIFY(TestLink::log.isEmpty());
    QCOMPARE(seen,
             (QStringList{ QStringLiteral("p1 songs_main_ alone"),
                           QStringLiteral("p2 songs_main_ alone") }));
    // The empty current record went with the aspect; finished ones stay.
    QCOMPARE(recordsNamed(prefix).size(), recordsBefore - 1);
    // Aspects go with their playlist, and playlist changes reach nobody.
    auto *another = new PlayListAspect(playList, QStringLiteral("other"));
    QPointer<PlayListAspect> watched = another;
    // Only the other aspect is left to hear this change.
    playList->appendMediaIDs(MediaIDList{ 3 });
    delete playList;
    QVERIFY(watched.isNull());
}

void TestPlayListAspect::requestFromOutsideTheChain()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    appendPassThrough(aspect, 1);
    // The start link is taken out, so the aspect's requests and announcements come from a link
    // outside the chain.
    aspect->removeExtension(aspect->startExtension());
    TestLink::log.clear();

    // The run request from outside the chain only warns and starts nothing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("asked for a run")));
    aspect->update();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("announced a change")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("asked for a run")));
    aspect->resetAllFilter();
    // resetFilter still reaches the one link in the chain.
    QCOMPARE(TestLink::log, QStringList{ QStringLiteral("p1 resetFilter") });
    QVERIFY(!aspect->isRunning());

    // A link attached by hand, but never put into the chain.
    TestLink stray(QStringLiteral("stray"));
    stray.setPlayListAspect(aspect);
    // Freed of any parent the call may have set, so deleting the aspect below cannot delete this
    // object on the stack.
    stray.setParent(nullptr);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("asked for a run")));
    stray.update();
    // Detached before the aspect is deleted, so the stray link holds no aspect when it is
    // destroyed at scope end.
    stray.setPlayListAspect(nullptr);
    delete aspect;
}

VELLORA_TEST_MAIN(TestPlayListAspect)
#include "tst_playlistaspect.moc"
