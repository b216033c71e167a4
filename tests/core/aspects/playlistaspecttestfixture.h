/*
 * Shares the link classes, helpers and per-test set-up of the playlist aspect tests. TestLink
 * writes every call an aspect makes into one static log and can run a test's hooks inside those
 * calls. Its three registered subclasses give two filters and a pass-through that can be made by
 * name. Free helpers build the log lines a run is expected to write, and read timing records and
 * captured trace output. PlayListAspectTestFixture's initTestCase runs the start-up registration
 * list once. Its init gives each test a new database and a fresh owner for its playlists and
 * clears the log and trace. Its cleanup restores global settings and frees the owned objects
 * before the database.
 */
#pragma once

// The playlist aspect tests' fixture, shared by the programs that test it
// theme by theme. Each includes it once, with its generated meta-object code
// (moc_playlistaspecttestfixture.cpp), so it holds definitions as well.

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
    // The hook runs while the object is still a TestLink, so it can read the tag and whatever
    // aspect and neighbours the link has at that moment.
    ~TestLink() override
    {
        if (onDestroyed)
            onDestroyed(this);
    }

    // Shared by every TestLink. init() clears it, and tests clear it again right before the step
    // they compare, since attaching and earlier runs also write to it.
    static QStringList log;

    QString tag() const { return tag_; }
    // Names an origin: a TestLink gives its tag and the aspect's start link gives "start".
    // Anything else gives "?", null included, as qobject_cast of null is null.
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
    bool run(const QString &sql, const QVariantList &values)
    {
        return executeStatements(sql, values);
    }

    // The log line comes first and the hook runs before the base reset, so a state change made in
    // the hook shows up after this link's "reset" line.
    void reset() override
    {
        log.append(tag_ + QStringLiteral(" reset"));
        if (onReset)
            onReset();
        PlayListAspectExtension::reset();
    }
    void resetFilter() override { log.append(tag_ + QStringLiteral(" resetFilter")); }
    // A pass-through link's output is its input, so the next link reads the same table. A filter
    // names its own table from prefix and tag, e.g. "songs_main_" + "even". The identifier suffix
    // is left out, so two filters of one class in one aspect name the same table.
    QString outputTableName() const override
    {
        if (condition_.isEmpty())
            return inputTableName();
        return (playListAspect() ? playListAspect()->prefix() : QString()) + tag_;
    }
    // Pass-through links build prefix + tag + suffix themselves, e.g.
    // "songs_main_counter_coverart", so two RowCounters can be told apart by suffix.
    QString identifier() const override
    {
        if (!condition_.isEmpty())
            return PlayListAspectExtension::identifier();
        return (playListAspect() ? playListAspect()->prefix() : QString()) + tag_
                + identifierSuffix();
    }
    bool isFiltering() const override { return filtering_; }
    void setFiltering(bool filtering) { filtering_ = filtering; }
    void attachedToPlayListAspect() override { log.append(tag_ + QStringLiteral(" attached")); }
    void detachingFromPlayListAspect() override { log.append(tag_ + QStringLiteral(" detaching")); }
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
        if (!condition_.isEmpty()) {
            const QString output = outputTableName();
            // Rebuilds the output table from the input rows that meet the condition, with number_
            // bound to ?1. For EvenMediaFilter over media ids 1 to 10, this keeps 2, 4, 6, 8 and
            // 10.
            executeStatements(
                    MediaDatabase::dropTableStatement(output)
                            + MediaDatabase::createTemporaryTableStatement(output)
                            + QStringLiteral(" AS SELECT playlist_id, media_id, idx FROM ")
                            + quotedTableName(inputTableName()) + QStringLiteral(" WHERE ")
                            + condition_ + QLatin1Char(';'),
                    { number_ });
            mediaDatabase()->checkStatements();
        }
        // Read after the table is built, so a filter records its new count and a pass-through link
        // the count it passes on. It stays -1 until the first execute.
        rowsSeen = effectiveItemCount();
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
    // Always exactly two entries, so a load of saved state logs "load 2". The label is stored as
    // it is, and loadState splits at the first colon only.
    void saveState(QStringList &entries) override
    {
        log.append(tag_ + QStringLiteral(" save"));
        entries.append(QStringLiteral("number:") + QString::number(number_));
        entries.append(QStringLiteral("label:") + label_);
    }
    void loadState(const QStringList &entries) override
    {
        log.append(QStringLiteral("%1 load %2").arg(tag_).arg(entries.size()));
        loadedEntries = entries;
        // With no entries no bracket is opened, so loading nothing neither announces a change nor
        // asks for a run.
        if (entries.isEmpty())
            return;
        // Key and value split at the first ":" only.
        QHash<QString, QString> values;
        for (const QString &entry : entries) {
            // "label:a:b" gives key "label" and value "a:b". An entry without a colon becomes a
            // key with an empty value, and a repeated key keeps its last value.
            const int colon = int(entry.indexOf(QLatin1Char(':')));
            values.insert(colon < 0 ? entry : entry.left(colon),
                          colon < 0 ? QString() : entry.mid(colon + 1));
        }
        // One bracket around both fields makes a load a single state change. A missing number
        // reads as 0 and a missing label as empty.
        beginStateChange();
        number_ = values.value(QStringLiteral("number")).toInt();
        label_ = values.value(QStringLiteral("label"));
        endStateChange();
    }
    void preCondition(bool &stopIt) override
    {
        log.append(tag_ + QStringLiteral(" pre"));
        // The hook runs before the base, so a stopIt the hook sets is already in place when the
        // base sees it.
        if (onPreCondition)
            onPreCondition(stopIt);
        PlayListAspectExtension::preCondition(stopIt);
    }
    void postCondition() override
    {
        log.append(tag_ + QStringLiteral(" post"));
        if (onPostCondition)
            onPostCondition();
        PlayListAspectExtension::postCondition();
    }

    // Each hook is empty by default and only called when set.
    std::function<void()> onExecute;
    std::function<void()> onUpdateView;
    std::function<void()> onReset;
    std::function<void(bool &)> onPreCondition;
    std::function<void()> onPostCondition;
    std::function<void(TestLink *)> onDestroyed;
    QStringList loadedEntries;
    int rowsSeen = -1;
    bool runningWhileExecuting = false;

private:
    QString tag_;
    QString condition_;
    int number_;
    QString label_;
    bool filtering_ = false;
};

QStringList TestLink::log;

// Keeps the rows whose media id is a multiple of number() (2 at first).
class EvenMediaFilter : public TestLink
{
    Q_OBJECT

public:
    EvenMediaFilter() : TestLink(QStringLiteral("even"), QStringLiteral("media_id % ?1 = 0"), 2) { }
    static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();
};

// Keeps the rows whose media id is at least number() (0 at first).
class MinimumMediaFilter : public TestLink
{
    Q_OBJECT

public:
    // With number 5 over media ids 1 to 10, it keeps 5 to 10.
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
    RowCounter() : TestLink(QStringLiteral("counter")) { }
    static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();
};

// These names are what the registry and appendExtension look up. They resolve only after
// initializeSingletons has run the start-up registration list, as initTestCase checks.
REGISTER_PLAYLISTASPECT_EXTENSION(EvenMediaFilter, "EvenMediaFilter")
REGISTER_PLAYLISTASPECT_EXTENSION(MinimumMediaFilter, "MinimumMediaFilter")
REGISTER_PLAYLISTASPECT_EXTENSION(RowCounter, "RowCounter")

namespace {

// Filled once a test installs captureTrace as the debug output callback; cleared by init().
QStringList traceLines;

inline void captureTrace(const QString &line)
{
    traceLines.append(line);
}

inline int traceLinesContaining(const QString &text)
{
    int count = 0;
    for (const QString &line : std::as_const(traceLines)) {
        if (line.contains(text))
            ++count;
    }
    return count;
}

qint64 ticks = 0;

inline qint64 tickingClock()
{
    // Each reading is one more than the last, so a timing detail's stop stamp always lies above
    // its start stamp.
    return ++ticks;
}

// The lines one run writes to the log: preconditions on every link, then
// execute and view from `from` on, then postconditions unless skipped.
inline QStringList runLines(const QStringList &tags, int from, bool postConditions = true)
{
    // Position 0 is the start link, which writes nothing.
    const QString origin = from == 0 ? QStringLiteral("start") : tags.at(from - 1);
    QStringList lines;
    for (const QString &tag : tags)
        lines.append(tag + QStringLiteral(" pre"));
    for (const char *call : { "execute", "view" }) {
        // With from 0, every link is marked "chained" with origin "start". With from k, link k is
        // "own" and later links "chained", all with link k's tag as origin. Tags {a, b, c} from 2
        // give "b execute own b", "c execute chained b", then the same two view lines.
        for (int i = qMax(from, 1); i <= tags.size(); ++i) {
            lines.append(QStringLiteral("%1 %2 %3 %4")
                                 .arg(tags.at(i - 1), QLatin1String(call),
                                      i == from ? QStringLiteral("own") : QStringLiteral("chained"),
                                      origin));
        }
    }
    if (postConditions) {
        for (const QString &tag : tags)
            lines.append(tag + QStringLiteral(" post"));
    }
    return lines;
}

// The manager lives for the whole program, so records of earlier tests under the same name are
// included. They come in the manager's order, so the last match is the newest.
inline QList<PerformanceData *> recordsNamed(const QString &name)
{
    QList<PerformanceData *> records;
    PerformanceDataManager *manager = PerformanceDataManager::instance();
    for (int i = 0; i < manager->count(); ++i) {
        if (manager->at(i)->name() == name)
            records.append(manager->at(i));
    }
    return records;
}

inline QStringList aspectIdentifiers(PerformanceData *record)
{
    QStringList identifiers;
    for (PerformanceDataAspect *aspect : record->aspects())
        identifiers.append(aspect->identifier());
    return identifiers;
}

inline QStringList detailNames(PerformanceDataAspect *aspect)
{
    QStringList names;
    for (PerformanceDataDetail *detail : aspect->details())
        names.append(detail->identifier());
    return names;
}

} // namespace

class PlayListAspectTestFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

protected:
    MediaDatabase *database() const { return fixture_->database(); }
    sqlite3 *db() const { return fixture_->db(); }
    // A playlist (child of the test's own parent object) holding the media ids.
    PlayList *makePlayList(const QString &identifier, const MediaIDList &mediaIDs = {});
    // Appends links made by name.
    QList<TestLink *> appendByName(PlayListAspect *aspect, const QStringList &classNames);
    // Appends plain pass-through links tagged p1, p2, ...
    QList<TestLink *> appendPassThrough(PlayListAspect *aspect, int count);
    MediaIDList tableMediaIDs(const QString &table) const;

    // The database of one test, made in init() and freed in cleanup() after owner_.
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    // Parent of each playlist made by makePlayList, and through them of their aspects and links,
    // so one reset frees them all.
    std::unique_ptr<QObject> owner_;
};

// Must run before any test makes links by name. A throw-away database, playlist and aspect show
// that appendExtension by name gives null and leaves only the start link while nothing is
// registered.
void PlayListAspectTestFixture::initTestCase()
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

void PlayListAspectTestFixture::init()
{
    // A new database per test, so tables and stored states never reach the next test.
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
    owner_ = std::make_unique<QObject>();
    TestLink::log.clear();
    traceLines.clear();
}

// Undoes the trace, output callback, clock and keeping of timing records a test may change. It
// then frees the playlists and their aspects before the database they use.
void PlayListAspectTestFixture::cleanup()
{
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);
    PerformanceDataManager::setClock(nullptr);
    PerformanceDataManager::instance()->setKeepData(true);
    owner_.reset();
    fixture_.reset();
}

PlayList *PlayListAspectTestFixture::makePlayList(const QString &identifier,
                                                  const MediaIDList &mediaIDs)
{
    auto *playList = new PlayList(owner_.get(), database(), identifier);
    playList->appendMediaIDs(mediaIDs);
    return playList;
}

QList<TestLink *> PlayListAspectTestFixture::appendByName(PlayListAspect *aspect,
                                                          const QStringList &classNames)
{
    QList<TestLink *> links;
    // A name that makes nothing, or makes a class that is not a TestLink, leaves a null entry, so
    // indices still match the names.
    for (const QString &className : classNames)
        links.append(qobject_cast<TestLink *>(aspect->appendExtension(className)));
    return links;
}

QList<TestLink *> PlayListAspectTestFixture::appendPassThrough(PlayListAspect *aspect, int count)
{
    QList<TestLink *> links;
    for (int i = 1; i <= count; ++i) {
        auto *link = new TestLink(QStringLiteral("p%1").arg(i));
        aspect->appendExtension(link);
        links.append(link);
    }
    return links;
}

MediaIDList PlayListAspectTestFixture::tableMediaIDs(const QString &table) const
{
    MediaIDList ids;
    // Sorted by media_id, so comparisons do not depend on the row order a table keeps.
    const QVariantList column = SqliteTest::column(
            db(), QStringLiteral("SELECT media_id FROM \"%1\" ORDER BY media_id;").arg(table));
    for (const QVariant &id : column)
        ids.append(id.toInt());
    return ids;
}
