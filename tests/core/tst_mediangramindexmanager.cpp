/*
 * Drives MediaNGramIndexManager against a fresh media database per test function. init() makes the
 * fixture; cleanup() shuts down every manager of it and checks that the registry is empty. Media
 * are committed through Media and MediaDatabase as a scan would commit them, and results are read
 * straight from the token_index, ngram_index and ngram_index_pending tables with SqliteTest.
 * indexOf() turns each stored word into "word:trigram,..." from SearchText and adds a line only
 * when the merged posting lists disagree, so one comparison checks both tables. drain() waits
 * until the worker thread has run everything queued before it, and QTRY_ covers work still under
 * way.
 */
#include "media.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediangramindexmanager.h"
#include "searchtext.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <memory>

namespace {

// Tests that close or delete the database pass this text to failOnWarning, so statements left
// prepared on a closing connection fail them.
const char *const closedWithStatements =
        "The media database is closed while statements are still prepared on it.";

// The texts of one media as the tests commit them.
struct Texts
{
    QString title;
    QString album;
    QString artist;
    // commitMedia(QString) sets this to "-", which yields no word of its own, just as "- _ +"
    // yields none in indexTextWritesWordsOfAnyMedia.
    QString albumArtist;
};

} // namespace

// The trigram index of a real media database in a temporary folder, kept by
// its manager on the manager's worker thread. Media are committed through the
// media item, as a scan commits them; stream locations keep them through a
// compaction. Search filters are only counted by the registry, so the tests
// register stand-in addresses.
class TestMediaNGramIndexManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void constructionBuildsMissingIndex();
    void existingIndexIsKept();
    void damagedIndexIsBuiltAgain_data();
    void damagedIndexIsBuiltAgain();
    void savedMediaAreIndexedOnWorker_data();
    void savedMediaAreIndexedOnWorker();
    void managerOnGuiThreadIndexesAtOnce();
    void indexTextWritesWordsOfAnyMedia();
    void changedTextsReplaceWords();
    void rowChangesThroughTriggers();
    void deletedMediaLoseWords();
    void repeatedNoticesWriteWordsOnce();
    void noticeForMissingMediaWritesNothing();
    void noticesAfterManagerWentReachNothing();
    void reindexUsesLoadedTexts();
    void failedWordInsertWritesNoTrigrams();
    void rebuildIndexesStoredRows();
    void workerMergesPendingMedia();
    void mediaSavedInOtherUpdateWaitForItsEnd();
    void mediaSavedInLongUpdateWaitAWhileOnly();
    void lostUpdateKeepsWordsOfCommittedMediaOnly();
    void mediaBeyondOneHoldAreAllListed();
    void savedBatchesIndexAsABuild();

    void filtersShareOneManager();
    void releaseOfUnknownUserOrDatabase();
    void lastUserStopsWorkerAfterItsWork();
    void shutdownEndsManagerWithUsers();
    void databaseDeletedWhileWorkerHasWork();

    void statementsFollowCompaction();
    void workerWaitsWhileConnectionIsClosed();
    void recreatedDatabaseGetsIndexBack();
    void statementRenewalsWhileIndexing();

private:
    MediaDatabase *database() const { return fixture_->database(); }
    sqlite3 *db() const { return fixture_->db(); }
    // n runs from 0 to 3 and gives the address of byte n, so each n is a distinct pointer, and two
    // calls with the same n register the same user twice.
    PlayListAspectSearchFilter *filter(int n)
    {
        return reinterpret_cast<PlayListAspectSearchFilter *>(&filterStandIns_[n]);
    }
    // A new location on each call, so each commit identifies a new media unless a test reuses a
    // location on purpose.
    QString nextLocation() { return QStringLiteral("http://radio.example/%1.mp3").arg(++serial_); }
    int commitMedia(const Texts &texts);
    // Only a title; the "-" album artist keeps the media's words to those of the title.
    int commitMedia(const QString &title)
    {
        return commitMedia(Texts{ title, QString(), QString(), QStringLiteral("-") });
    }
    // Every word of the media in insertion order, each as "word:trigram,...".
    QStringList indexOf(int mediaID);
    // Word row ids in token_id order; comparing them before and after a change shows whether any
    // word was written again.
    QVariantList tokenIDs(int mediaID);
    int tokenRows();
    // The trigram entries in the posting lists, after merging the pending
    // media.
    int ngramRows();
    // Merges only through the manager in the registry; with none registered, as in
    // managerOnGuiThreadIndexesAtOnce, it does nothing.
    void mergePending();
    QHash<qint64, QStringList> postingsByMedia();
    // Trigram rows whose word is gone.
    int orphanedNGrams();
    // The list of "son" holds the media given, in order, stored as it is
    // encoded anew, and no trigram row has lost its word.
    void compareSonList(const QList<qint64> &ids);
    // Media that have at least one word; media whose texts yield no word are not counted.
    int indexedMedia();
    // Every word by media and every posting list, after merging the pending
    // media.
    QStringList indexContents();
    // Returns once the worker has handled everything sent to it so far.
    static void drain(MediaNGramIndexManager *manager);

    // Reset in cleanup() only after shutdown(), so no manager outlives the database it works on.
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    char filterStandIns_[4] = {};
    // Grows for the whole test function, so locations are never repeated within it.
    int serial_ = 0;
};

void TestMediaNGramIndexManager::init()
{
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
}

// shutdown() comes first, so no worker is left with a database about to be deleted. The registry
// check then also catches managers a test left behind for another database.
void TestMediaNGramIndexManager::cleanup()
{
    if (fixture_)
        MediaNGramIndexManager::shutdown(database());
    QVERIFY(MediaNGramIndexManager::managers().isEmpty());
    fixture_.reset();
}

// Empty texts add no tag. applyTagsFromMetadata() turns the tags into the media's fields, and
// commit() writes the row; a manager hears of it through the database's mediaSaved notice. The
// returned id is 0 when the write fails, as lostUpdateKeepsWordsOfCommittedMediaOnly shows.
int TestMediaNGramIndexManager::commitMedia(const Texts &texts)
{
    Media media(database());
    media.identify(nextLocation());
    const QList<QPair<const char *, QString>> tags{ { "TITLE", texts.title },
                                                    { "ALBUM", texts.album },
                                                    { "ARTIST", texts.artist },
                                                    { "ALBUMARTIST", texts.albumArtist } };
    for (const auto &tag : tags) {
        if (!tag.second.isEmpty())
            media.addMetadata(QLatin1String(tag.first), tag.second);
    }
    media.applyTagsFromMetadata(media.location());
    media.commit();
    return media.mediaID();
}

void TestMediaNGramIndexManager::mergePending()
{
    if (MediaNGramIndexManager *manager = MediaNGramIndexManager::managers().value(database()))
        manager->mergePending();
}

// Maps each media id to its sorted trigrams from the merged posting lists. An id listed twice
// under one trigram is appended twice, so a trigram a media gives twice (as in "Mamamia") has to
// be stored twice to compare equal.
QHash<qint64, QStringList> TestMediaNGramIndexManager::postingsByMedia()
{
    // Pending media are searched by their words; merged, the posting lists
    // have to hold exactly what those words give.
    mergePending();
    QHash<qint64, QStringList> trigrams;
    for (const QVariantList &row :
         SqliteTest::rows(db(), QStringLiteral("SELECT ngram, postings FROM ngram_index;"))) {
        const QByteArray postings = row.at(1).toByteArray();
        for (qint64 id : MediaNGramPostings::decode(postings.constData(), int(postings.size())))
            trigrams[id].append(row.at(0).toString());
    }
    for (QStringList &list : trigrams)
        list.sort();
    return trigrams;
}

QStringList TestMediaNGramIndexManager::indexOf(int mediaID)
{
    // Each word with the trigrams it has to give; a last entry tells when the
    // posting lists hold anything else for the media.
    QStringList entries;
    QStringList expected;
    const QList<QVariantList> words = SqliteTest::rows(
            db(),
            QStringLiteral("SELECT token_id, token FROM token_index WHERE media_id = ?1 ORDER BY "
                           "token_id;"),
            { mediaID });
    for (const QVariantList &word : words) {
        const QString token = word.at(1).toString();
        // A single word yields at most one term; value(0) gives an empty term, and so no trigrams,
        // when the word yields none.
        const QStringList ngrams = SearchText::indexTerms(token).value(0).ngrams;
        expected += ngrams;
        entries.append(token + QLatin1Char(':') + ngrams.join(QLatin1Char(',')));
    }
    // Sorted because the posting lists are stored per trigram, not per word, so only the sorted
    // collection of trigrams can be compared.
    expected.sort();
    const QStringList stored = postingsByMedia().value(mediaID);
    // Only on a mismatch, so a correct index compares equal to the word entries alone, and an
    // empty list means no words and no postings.
    if (stored != expected)
        entries.append(QStringLiteral("posting lists: ") + stored.join(QLatin1Char(',')));
    return entries;
}

QVariantList TestMediaNGramIndexManager::tokenIDs(int mediaID)
{
    return SqliteTest::column(
            db(),
            QStringLiteral("SELECT token_id FROM token_index WHERE media_id = ?1 ORDER BY "
                           "token_id;"),
            { mediaID });
}

int TestMediaNGramIndexManager::tokenRows()
{
    return SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM token_index;")).toInt();
}

int TestMediaNGramIndexManager::ngramRows()
{
    int entries = 0;
    for (const QStringList &trigrams : postingsByMedia())
        entries += int(trigrams.size());
    return entries;
}

void TestMediaNGramIndexManager::compareSonList(const QList<qint64> &ids)
{
    const QByteArray postings =
            SqliteTest::value(db(),
                              QStringLiteral("SELECT postings FROM ngram_index WHERE "
                                             "ngram = 'son';"))
                    .toByteArray();
    const std::vector<qint64> listed =
            MediaNGramPostings::decode(postings.constData(), int(postings.size()));
    QCOMPARE(QList<qint64>(listed.begin(), listed.end()), ids);
    // Encoding the decoded ids again must give back the stored bytes, so a list grown by merges is
    // stored in the same form a fresh encode would give.
    QCOMPARE(postings, MediaNGramPostings::encode(listed));
    QCOMPARE(orphanedNGrams(), 0);
}

// Counts per list entry, so a media without words that is still listed under 5 trigrams adds 5.
int TestMediaNGramIndexManager::orphanedNGrams()
{
    const QHash<qint64, QStringList> trigrams = postingsByMedia();
    QSet<qint64> withWords;
    for (const QVariant &id :
         SqliteTest::column(db(), QStringLiteral("SELECT DISTINCT media_id FROM token_index;")))
        withWords.insert(id.toLongLong());
    int orphans = 0;
    for (auto it = trigrams.cbegin(); it != trigrams.cend(); ++it) {
        if (!withWords.contains(it.key()))
            orphans += int(it.value().size());
    }
    return orphans;
}

int TestMediaNGramIndexManager::indexedMedia()
{
    return SqliteTest::value(db(),
                             QStringLiteral("SELECT COUNT(DISTINCT media_id) FROM token_index;"))
            .toInt();
}

QStringList TestMediaNGramIndexManager::indexContents()
{
    QStringList contents;
    for (const QVariantList &row : SqliteTest::rows(
                 db(),
                 QStringLiteral("SELECT media_id, token FROM token_index ORDER BY media_id, "
                                "token_id;")))
        contents.append(row.at(0).toString() + QLatin1Char(' ') + row.at(1).toString());
    mergePending();
    // hex() makes the exact stored bytes of each list part of the comparison, not only the ids
    // they decode to.
    for (const QVariantList &row : SqliteTest::rows(
                 db(),
                 QStringLiteral("SELECT ngram, hex(postings) FROM ngram_index ORDER BY ngram;")))
        contents.append(row.at(0).toString() + QLatin1Char(' ') + row.at(1).toString());
    // Last entry: the rows still pending after the merge above, normally "0".
    contents.append(
            SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM ngram_index_pending;"))
                    .toString());
    return contents;
}

void TestMediaNGramIndexManager::drain(MediaNGramIndexManager *manager)
{
    // Called from the worker, a blocking queued call would deadlock, and a manager on the current
    // thread has no queue to wait for.
    QVERIFY(manager->thread() != QThread::currentThread());
    // An empty functor posted behind everything already queued for the worker; posted events run
    // in order, so once it returns the earlier notices have been handled.
    QVERIFY(QMetaObject::invokeMethod(
            manager, [] {}, Qt::BlockingQueuedConnection));
}

// Both media are committed before any manager exists, so only the build in acquire() can index
// them.
void TestMediaNGramIndexManager::constructionBuildsMissingIndex()
{
    const int first = commitMedia(Texts{ "Yellow Submarine", "Revolver", "The Beatles", "-" });
    const int second = commitMedia(QStringLiteral("Ace of Spades"));
    QVERIFY(!SqliteTest::tableExists(db(), QStringLiteral("token_index")));

    // Records statements from here on, so only the build's own transaction is seen.
    SqliteTest::Trace trace(db());
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    QVERIFY(manager);

    // Built before acquire() returned, in one transaction.
    QCOMPARE(trace.transactionCommands(), QStringList({ "BEGIN;", "COMMIT;" }));
    QStringList names;
    for (const QVariant &name : SqliteTest::column(
                 db(),
                 QStringLiteral("SELECT type || ' ' || name FROM sqlite_master WHERE name LIKE "
                                "'%ngram%' OR name LIKE '%token%' ORDER BY type, name;")))
        names.append(name.toString());
    // Exactly these objects and no others whose names contain those fragments.
    QCOMPARE(names,
             QStringList({ "index idx_token_index_media_id", "table ngram_index",
                           "table ngram_index_pending", "table token_index",
                           "trigger trg_delete_media_token_index",
                           "trigger trg_delete_token_ngram_index",
                           "trigger trg_insert_media_ngram_index",
                           "trigger trg_insert_token_ngram_index",
                           "trigger trg_update_media_ngram_index" }));
    // The build's own words are in the posting lists, not pending.
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM ngram_index_pending;"))
                     .toInt(),
             0);

    // Fields in title, album, artist order. A word of n letters gives n trigrams: two padded with
    // % at its start, then one per run of three. Example: "Yellow", 6 letters, gives %%y, %ye,
    // yel, ell, llo and low.
    QCOMPARE(indexOf(first),
             QStringList({ "Yellow:%%y,%ye,yel,ell,llo,low",
                           "Submarine:%%s,%su,sub,ubm,bma,mar,ari,rin,ine",
                           "Revolver:%%r,%re,rev,evo,vol,olv,lve,ver", "The:%%t,%th,the",
                           "Beatles:%%b,%be,bea,eat,atl,tle,les" }));
    QCOMPARE(indexOf(second),
             QStringList({ "Ace:%%a,%ac,ace", "of:%%o,%of", "Spades:%%s,%sp,spa,pad,ade,des" }));
}

void TestMediaNGramIndexManager::existingIndexIsKept()
{
    // Releasing the only user removes the manager, so the next acquire() is a fresh construction
    // that finds the tables already there.
    MediaNGramIndexManager::acquire(database(), filter(0));
    MediaNGramIndexManager::release(database(), filter(0));
    QVERIFY(MediaNGramIndexManager::managers().isEmpty());
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("INSERT INTO token_index VALUES(NULL, 'kept', 4711);")),
             SQLITE_OK);

    // The hand-written word for media 4711 has no media row; it surviving the reopen and the
    // acquire proves nothing was dropped and built again.
    fixture_->reopen();
    SqliteTest::Trace trace(db());
    MediaNGramIndexManager::acquire(database(), filter(0));
    QCOMPARE(SqliteTest::column(db(),
                                QStringLiteral("SELECT token FROM token_index WHERE media_id = "
                                               "4711;")),
             QVariantList({ QStringLiteral("kept") }));
    // Any DROP at all in the trace fails and shows the statement.
    for (const QString &statement : trace.statements())
        QVERIFY2(!statement.startsWith(QLatin1String("DROP")), qPrintable(statement));

    // Its statements were prepared all the same.
    const int id = commitMedia(QStringLiteral("Paranoid"));
    // QTRY_ because the worker writes the words some time after commit() returns.
    QTRY_COMPARE(indexOf(id), QStringList({ "Paranoid:%%p,%pa,par,ara,ran,ano,noi,oid" }));
}

// Each row damages the index after a first build, leaving one of the tables missing or in an older
// shape; the next manager has to build all three again.
void TestMediaNGramIndexManager::damagedIndexIsBuiltAgain_data()
{
    QTest::addColumn<QString>("damage");

    QTest::newRow("no trigram table") << "DROP TABLE ngram_index;";
    QTest::newRow("no word table") << "DROP TABLE token_index;";
    QTest::newRow("no pending table") << "DROP TABLE ngram_index_pending;";
    // One row per trigram occurrence, as an earlier version kept them.
    QTest::newRow("older trigram layout")
            << "DROP TABLE ngram_index; DROP TABLE ngram_index_pending; CREATE TABLE ngram_index "
               "(ngram TEXT, token_id INTEGER); INSERT INTO ngram_index VALUES('iro', 1);";
    QTest::newRow("older trigram layout beside a pending table")
            << "DROP TABLE ngram_index; CREATE TABLE ngram_index (ngram TEXT, token_id INTEGER); "
               "INSERT INTO ngram_index VALUES('iro', 1);";
    // One row per trigram with its media as plain varint distances, which a
    // search cannot look into without reading them whole.
    QTest::newRow("older posting list layout")
            << "DROP TABLE ngram_index; CREATE TABLE ngram_index (ngram TEXT PRIMARY KEY, "
               "media_ids BLOB) WITHOUT ROWID; INSERT INTO ngram_index VALUES('iro', x'01');";
}

void TestMediaNGramIndexManager::damagedIndexIsBuiltAgain()
{
    QFETCH(QString, damage);

    const int id = commitMedia(QStringLiteral("Iron Man"));
    MediaNGramIndexManager::acquire(database(), filter(0));
    MediaNGramIndexManager::release(database(), filter(0));
    // The damage is done between two managers, with the file reopened, so only the next
    // construction can find and repair it.
    QCOMPARE(SqliteTest::exec(db(), damage), SQLITE_OK);

    fixture_->reopen();
    MediaNGramIndexManager::acquire(database(), filter(0));
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("ngram_index")));
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("token_index")));
    // The words of the media committed before the damage are back, so the build read the media
    // rows again.
    QCOMPARE(indexOf(id), QStringList({ "Iron:%%i,%ir,iro,ron", "Man:%%m,%ma,man" }));
}

// Columns follow Texts: title, album, artist, album artist. expected lists each stored word with
// its trigrams in order.
void TestMediaNGramIndexManager::savedMediaAreIndexedOnWorker_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("albumArtist");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("plain words") << "Yellow Submarine"
                                 << ""
                                 << ""
                                 << "-"
                                 << QStringList{ "Yellow:%%y,%ye,yel,ell,llo,low",
                                                 "Submarine:%%s,%su,sub,ubm,bma,mar,ari,rin,ine" };
    // The single-letter title yields no word. The stored word keeps the umlaut, while its trigrams
    // use the transliteration: ten letters, ten trigrams.
    QTest::newRow("umlaut transliterated in trigrams only")
            << "I"
            << ""
            << "Motörhead"
            << "X" << QStringList{ "Motörhead:%%m,%mo,mot,oto,toe,oer,erh,rhe,hea,ead" };
    QTest::newRow("ligatures and sharp s")
            << "I"
            << "Ærø Straße"
            << ""
            << "-"
            << QStringList{ "Ærø:%%a,%ae,aer,ero,roe", "Straße:%%s,%st,str,tra,ras,ass,sse" };
    QTest::newRow("accent decomposed") << "Café"
                                       << ""
                                       << ""
                                       << "-" << QStringList{ "Café:%%c,%ca,caf,afe" };
    QTest::newRow("greek") << "Ελλάδα"
                           << ""
                           << ""
                           << "-" << QStringList{ "Ελλάδα:%%ε,%ελ,ελλ,λλα,λαδ,αδα" };
    QTest::newRow("separators and punctuation") << "AC/DC - Back_in Black! (Live)"
                                                << ""
                                                << ""
                                                << "-"
                                                << QStringList{ "AC:%%a,%ac",
                                                                "DC:%%d,%dc",
                                                                "Back:%%b,%ba,bac,ack",
                                                                "in:%%i,%in",
                                                                "Black:%%b,%bl,bla,lac,ack",
                                                                "Live:%%l,%li,liv,ive" };
    // Every field is one letter long, so the media has no words at all.
    QTest::newRow("one-unit words give nothing") << "A"
                                                 << "x"
                                                 << "I"
                                                 << "Y" << QStringList{};
    // The same word from two fields is stored twice, once per field, in field order.
    QTest::newRow("same word in two fields")
            << "Help"
            << ""
            << "Beatles"
            << "Beatles"
            << QStringList{ "Help:%%h,%he,hel,elp", "Beatles:%%b,%be,bea,eat,atl,tle,les",
                            "Beatles:%%b,%be,bea,eat,atl,tle,les" };
    // Seven letters give seven trigrams, "mam" among them twice.
    QTest::newRow("repeated trigrams are kept")
            << "Mamamia"
            << ""
            << ""
            << "-" << QStringList{ "Mamamia:%%m,%ma,mam,ama,mam,ami,mia" };
}

void TestMediaNGramIndexManager::savedMediaAreIndexedOnWorker()
{
    QFETCH(QString, title);
    QFETCH(QString, album);
    QFETCH(QString, artist);
    QFETCH(QString, albumArtist);
    QFETCH(QStringList, expected);

    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    QThread *worker = manager->thread();
    QVERIFY(worker != QThread::currentThread());

    QMutex threadsMutex;
    QSet<QThread *> insertingThreads;
    SqliteTest::Trace trace(db());
    // Runs on whichever thread executes the statement, which is why the set is guarded by a mutex.
    trace.onStatement = [&](const QString &statement) {
        // The words; their trigrams reach the posting lists when the test
        // itself merges them, on this thread.
        if (statement.startsWith(QLatin1String("INSERT OR REPLACE INTO token_index"))) {
            QMutexLocker locker(&threadsMutex);
            insertingThreads.insert(QThread::currentThread());
        }
    };

    // The media under test may yield no words, so this marker's two words tell when the worker has
    // begun; drain() then waits for the second notice.
    const int other = commitMedia(QStringLiteral("Marker Row"));
    const int id = commitMedia(Texts{ title, album, artist, albumArtist });
    QTRY_COMPARE(indexOf(other).size(), 2);
    drain(manager);
    QCOMPARE(indexOf(id), expected);
    QCOMPARE(orphanedNGrams(), 0);
    QMutexLocker locker(&threadsMutex);
    // Only the worker wrote words; a word written on the test's thread would add that thread to
    // the set.
    QCOMPARE(insertingThreads, QSet<QThread *>({ worker }));
}

// Built directly instead of through acquire(), the manager stays on the current thread, so the
// notice is handled inside commit().
void TestMediaNGramIndexManager::managerOnGuiThreadIndexesAtOnce()
{
    MediaNGramIndexManager manager(database());
    QCOMPARE(manager.thread(), QThread::currentThread());
    const int id = commitMedia(QStringLiteral("Black Dog"));
    // No worker: the notice was handled inside commit().
    QCOMPARE(tokenRows(), 2);
    // This manager is not in the registry, so indexOf() cannot merge through it; the test merges
    // before the lists are read.
    manager.mergePending();
    QCOMPARE(indexOf(id), QStringList({ "Black:%%b,%bl,bla,lac,ack", "Dog:%%d,%do,dog" }));
}

// Writes on the caller's thread for any id, even ids 77 and 78 that have no media row, since the
// comparisons follow without a drain.
void TestMediaNGramIndexManager::indexTextWritesWordsOfAnyMedia()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    manager->indexText(QStringLiteral("Hey Jude"), 77);
    // Separators only, and then an empty string: neither writes a word.
    manager->indexText(QStringLiteral("- _ +"), 78);
    manager->indexText(QString(), 78);
    QCOMPARE(indexOf(77), QStringList({ "Hey:%%h,%he,hey", "Jude:%%j,%ju,jud,ude" }));
    QCOMPARE(indexOf(78), QStringList());
}

// The same location and id with a new title: the old words have to be replaced, not added to.
void TestMediaNGramIndexManager::changedTextsReplaceWords()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    const QString location = nextLocation();
    Media media(database());
    media.identify(location);
    media.addMetadata(QStringLiteral("TITLE"), QStringLiteral("Yellow Submarine"));
    media.addMetadata(QStringLiteral("ALBUMARTIST"), QStringLiteral("-"));
    media.applyTagsFromMetadata(location);
    media.commit();
    const int id = media.mediaID();
    QTRY_COMPARE(indexOf(id).size(), 2);

    // Identified again under its old id, with another title.
    Media again(database());
    again.identify(location);
    // Keeps the old id, so commit() updates that media row instead of adding one.
    again.setMediaID(id);
    again.addMetadata(QStringLiteral("TITLE"), QStringLiteral("Octopus's Garden"));
    again.addMetadata(QStringLiteral("ALBUMARTIST"), QStringLiteral("-"));
    again.applyTagsFromMetadata(location);
    again.commit();
    QCOMPARE(again.mediaID(), id);

    // The apostrophe is dropped and the parts are joined: one word of 8 letters with 8 trigrams.
    QTRY_COMPARE(indexOf(id),
                 QStringList({ "Octopuss:%%o,%oc,oct,cto,top,opu,pus,uss",
                               "Garden:%%g,%ga,gar,ard,rde,den" }));
    drain(manager);
    QCOMPARE(tokenRows(), 2);
    // 8 + 6 trigrams for the two new words; any left over from the old title would raise this
    // count.
    QCOMPARE(ngramRows(), 14);
    QCOMPARE(orphanedNGrams(), 0);
}

void TestMediaNGramIndexManager::rowChangesThroughTriggers()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    const int id = commitMedia(Texts{ "Hey Jude", "Past Masters", "The Beatles", "-" });
    // Two words in each of the title, album and artist fields.
    QTRY_COMPARE(indexOf(id).size(), 6);
    const QVariantList ids = tokenIDs(id);

    // Statistics are no text: the words stay as they were.
    SharedMediaPointer media = database()->mediaByID(id);
    media->incrementPlayCount();
    // Play count, genre and year change the row but none of its indexed texts.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET genre = 'Pop', year = 1968 WHERE "
                                            "media_id = ?1;"),
                             { id }),
             SQLITE_OK);
    drain(manager);
    // Identical row ids show no word was deleted and written again.
    QCOMPARE(tokenIDs(id), ids);

    // Another album takes every word of the media away at once; only a saved
    // notice writes them again.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET album = 'Hey Jude' WHERE media_id = "
                                            "?1;"),
                             { id }),
             SQLITE_OK);
    // Checked at once without a drain: the update trigger removed the words itself, and their
    // trigrams with them.
    QCOMPARE(tokenRows(), 0);
    QCOMPARE(ngramRows(), 0);
}

void TestMediaNGramIndexManager::deletedMediaLoseWords()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    const int gone = commitMedia(QStringLiteral("Let It Be"));
    const int other = commitMedia(QStringLiteral("Get Back"));
    const int third = commitMedia(QStringLiteral("Two of Us"));
    QTRY_COMPARE(indexedMedia(), 3);
    const QStringList kept = indexOf(other);

    // Two ways of deleting, a list of ids and a single id; the triggers remove the words at once,
    // before any drain.
    database()->deleteMediaIDs({ gone });
    QCOMPARE(indexOf(gone), QStringList());
    QCOMPARE(orphanedNGrams(), 0);
    QVERIFY(database()->deleteMedia(third));
    QCOMPARE(indexOf(third), QStringList());
    QCOMPARE(orphanedNGrams(), 0);

    drain(manager);
    QCOMPARE(indexOf(other), kept);
    // Only the second title is left: 3 + 4 trigrams.
    QCOMPARE(ngramRows(), 7);
}

void TestMediaNGramIndexManager::repeatedNoticesWriteWordsOnce()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    const int id = commitMedia(QStringLiteral("Come Together"));
    QTRY_COMPARE(indexOf(id).size(), 2);
    const QStringList once = indexOf(id);

    {
        // The worker cannot start on the first notice before the last one is
        // sent.
        QMutexLocker locker(database()->mutex());
        Media media(database());
        media.setMediaID(id);
        QVERIFY(media.load());
        // Two commits and the explicit emit give three notices for one id.
        media.commit();
        media.commit();
        emit database()->mediaSaved(id);
    }
    drain(manager);
    // The same words as after one notice, not three copies of them.
    QCOMPARE(indexOf(id), once);
    QCOMPARE(orphanedNGrams(), 0);
}

void TestMediaNGramIndexManager::noticeForMissingMediaWritesNothing()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    // No media has this id, so the worker finds no row.
    emit database()->mediaSaved(4242);
    drain(manager);
    QCOMPARE(tokenRows(), 0);
    // The notice must not create a media row either.
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;")).toInt(), 0);

    // The worker goes on handling notices after the one that found nothing.
    const int id = commitMedia(QStringLiteral("Something"));
    QTRY_COMPARE(indexOf(id).size(), 1);
}

void TestMediaNGramIndexManager::noticesAfterManagerWentReachNothing()
{
    MediaNGramIndexManager::acquire(database(), filter(0));
    MediaNGramIndexManager::release(database(), filter(0));
    QVERIFY(MediaNGramIndexManager::managers().isEmpty());
    // Notices of saved media are taken on the thread that sends them; once
    // the manager is gone they reach nothing, whichever thread sends them.
    emit database()->mediaSaved(4242);
    MediaDatabase *sending = database();
    std::unique_ptr<QThread> sender(QThread::create([sending] { emit sending->mediaSaved(4243); }));
    sender->start();
    QVERIFY(sender->wait(10000));
    // No manager exists, so nothing writes words, and tokenRows() can be read at once.
    commitMedia(QStringLiteral("After Hours"));
    QCOMPARE(tokenRows(), 0);

    // A manager made anew hears of what is saved from then on.
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    const int later = commitMedia(QStringLiteral("Night Call"));
    drain(manager);
    QCOMPARE(indexOf(later), QStringList({ "Night:%%n,%ni,nig,igh,ght", "Call:%%c,%ca,cal,all" }));
}

// Rows are inserted directly in SQL, one without a title and one with a blank artist. The build
// reads the stored columns; a saved notice uses the texts Media loads, which fill those gaps.
void TestMediaNGramIndexManager::reindexUsesLoadedTexts()
{
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("INSERT INTO media_location VALUES(NULL, '/music/');")),
             SQLITE_OK);
    // Rowid of the location row on this connection, used as location_id for both media rows.
    const qint64 location = sqlite3_last_insert_rowid(db());
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("INSERT INTO media (location_id, filename, artist) "
                                            "VALUES (?1, 'night drive.mp3', 'Kavinsky');"),
                             { location }),
             SQLITE_OK);
    const int id = int(sqlite3_last_insert_rowid(db()));
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("INSERT INTO media (location_id, filename, title, "
                                            "artist, albumartist) VALUES (?1, 'n.mp3', "
                                            "'Nightcall', ' ', 'Lovefoxxx');"),
                             { location }),
             SQLITE_OK);
    const int blankArtist = int(sqlite3_last_insert_rowid(db()));

    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    // The build reads the stored columns: no title.
    QCOMPARE(indexOf(id), QStringList({ "Kavinsky:%%k,%ka,kav,avi,vin,ins,nsk,sky" }));
    // The artist column holds a single space, which yields no word.
    QCOMPARE(indexOf(blankArtist),
             QStringList({ "Nightcall:%%n,%ni,nig,igh,ght,htc,tca,cal,all",
                           "Lovefoxxx:%%l,%lo,lov,ove,vef,efo,fox,oxx,xxx" }));

    // A loaded item without a stored title shows its file name as title, one
    // with a blank artist its album artist as artist.
    emit database()->mediaSaved(id);
    emit database()->mediaSaved(blankArtist);
    drain(manager);
    // The file name becomes the title: it splits at the space, and the dot is dropped, joining
    // "drive" and "mp3" into one word.
    QCOMPARE(indexOf(id),
             QStringList({ "night:%%n,%ni,nig,igh,ght", "drivemp3:%%d,%dr,dri,riv,ive,vem,emp,mp3",
                           "Kavinsky:%%k,%ka,kav,avi,vin,ins,nsk,sky" }));
    // The album artist now stands in for the blank artist too, so its word appears twice, once per
    // field.
    QCOMPARE(indexOf(blankArtist),
             QStringList({ "Nightcall:%%n,%ni,nig,igh,ght,htc,tca,cal,all",
                           "Lovefoxxx:%%l,%lo,lov,ove,vef,efo,fox,oxx,xxx",
                           "Lovefoxxx:%%l,%lo,lov,ove,vef,efo,fox,oxx,xxx" }));
}

void TestMediaNGramIndexManager::failedWordInsertWritesNoTrigrams()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    // Aborts the insert of this one word only.
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("CREATE TRIGGER refuse_word BEFORE INSERT ON "
                                             "token_index WHEN NEW.token = 'Broken' BEGIN SELECT "
                                             "RAISE(ABORT, 'refused'); END;")),
             SQLITE_OK);
    const int id = commitMedia(QStringLiteral("Fine Broken Words"));
    QTRY_COMPARE(indexOf(id).size(), 2);
    drain(manager);
    QCOMPARE(indexOf(id), QStringList({ "Fine:%%f,%fi,fin,ine", "Words:%%w,%wo,wor,ord,rds" }));
    // 4 + 5 trigrams for the two words that went in; the refused word left none behind.
    QCOMPARE(ngramRows(), 9);
}

// Rows added behind the library's back, and stale words, are handled by rebuild(), which in one
// transaction drops the stale entries and indexes every stored row.
void TestMediaNGramIndexManager::rebuildIndexesStoredRows()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    const int saved = commitMedia(QStringLiteral("Blackbird"));
    QTRY_COMPARE(indexOf(saved).size(), 1);
    drain(manager);

    // Rows written behind the library's back, and stale words.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("INSERT INTO media (title, album, artist, albumartist) "
                                            "VALUES ('Rocky Raccoon', NULL, 'Ob', 'La Di');")),
             SQLITE_OK);
    const int direct = int(sqlite3_last_insert_rowid(db()));
    // A word for media 999, which has no media row, and a "sta" list row written by hand.
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("INSERT INTO token_index VALUES(NULL, 'stale', 999); "
                                             "INSERT INTO ngram_index VALUES('sta', X'E707');")),
             SQLITE_OK);
    // No notice was sent for the direct insert, so it has no words yet.
    QCOMPARE(indexOf(direct), QStringList());

    SqliteTest::Trace trace(db());
    // Called from the test's thread; the trace sees its transaction.
    manager->rebuild();
    QCOMPARE(trace.transactionCommands(), QStringList({ "BEGIN;", "COMMIT;" }));
    QCOMPARE(indexOf(direct),
             QStringList({ "Rocky:%%r,%ro,roc,ock,cky", "Raccoon:%%r,%ra,rac,acc,cco,coo,oon",
                           "Ob:%%o,%ob", "La:%%l,%la", "Di:%%d,%di" }));
    QCOMPARE(indexOf(saved), QStringList({ "Blackbird:%%b,%bl,bla,lac,ack,ckb,kbi,bir,ird" }));
    // The hand-written word of media 999 is gone.
    QCOMPARE(indexOf(999), QStringList());
    QCOMPARE(orphanedNGrams(), 0);

    // The worker goes on with the new tables.
    const int later = commitMedia(QStringLiteral("Julia"));
    QTRY_COMPARE(indexOf(later), QStringList({ "Julia:%%j,%ju,jul,uli,lia" }));
}

void TestMediaNGramIndexManager::workerMergesPendingMedia()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    const auto pending = [this] {
        return SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM ngram_index_pending;"))
                .toInt();
    };
    const auto listed = [this](const QString &ngram) {
        const QByteArray postings =
                SqliteTest::value(db(),
                                  QStringLiteral("SELECT postings FROM ngram_index WHERE ngram = "
                                                 "?1;"),
                                  { ngram })
                        .toByteArray();
        const std::vector<qint64> ids =
                MediaNGramPostings::decode(postings.constData(), int(postings.size()));
        return QList<qint64>(ids.begin(), ids.end());
    };

    const int first = commitMedia(QStringLiteral("Dazed Confused"));
    drain(manager);
    // The single media waits in ngram_index_pending, and its trigrams are not in the lists yet.
    QCOMPARE(pending(), 1);
    QCOMPARE(listed(QStringLiteral("aze")), QList<qint64>());

    // The 64th pending media makes the worker write them all into the lists.
    QList<qint64> ids{ first };
    // ids keeps commit order, which is also the order the merged lists have to hold.
    for (int i = 1; i < 64; ++i)
        ids.append(commitMedia(QStringLiteral("Dazed %1").arg(i)));
    drain(manager);
    QCOMPARE(pending(), 0);
    QCOMPARE(listed(QStringLiteral("aze")), ids);
    // "fus" comes only from "Confused", which only the first media has.
    QCOMPARE(listed(QStringLiteral("fus")), QList<qint64>{ first });

    // A deleted media leaves the lists at the next merge.
    QVERIFY(database()->deleteMedia(int(first)));
    // The delete puts the media back into pending, as its removal from the lists waits for the
    // next merge.
    QCOMPARE(pending(), 1);
    manager->mergePending();
    QCOMPARE(pending(), 0);
    QCOMPARE(listed(QStringLiteral("aze")), ids.mid(1));
    QCOMPARE(listed(QStringLiteral("fus")), QList<qint64>());
    // A list emptied by the merge leaves no row behind.
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT COUNT(*) FROM ngram_index WHERE "
                                              "ngram = 'fus';"))
                     .toInt(),
             0);
}

void TestMediaNGramIndexManager::mediaSavedInOtherUpdateWaitForItsEnd()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    constexpr int count = 70;
    // A scan's update, with the worker free to come in between its saves.
    database()->beginUpdate();
    QList<qint64> ids;
    for (int i = 0; i < count; ++i) {
        ids.append(commitMedia(QStringLiteral("Motörhead Song %1").arg(i + 10)));
        // The worker has seen a notice while the update is still open, so it has had its chance to
        // write early.
        if (i == 0)
            drain(manager);
    }
    drain(manager);
    // Nothing is written while the scan's update stays open.
    QCOMPARE(tokenRows(), 0);

    SqliteTest::Trace trace(db());
    // The trace starts here, so its first COMMIT is the one that ends the scan's update.
    database()->endUpdate();
    drain(manager);
    QCOMPARE(indexedMedia(), count);
    // Three words per media: two title words and the number.
    QCOMPARE(tokenRows(), 3 * count);
    // Words and merge in one transaction of the worker's own.
    QCOMPARE(trace.transactionCommands(), QStringList({ "COMMIT;", "BEGIN;", "COMMIT;" }));
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM ngram_index_pending;"))
                     .toInt(),
             0);
    // The list of "son" holds every media in order, stored as it is encoded
    // anew, and each word's trigrams are those the word itself gives.
    const auto checkLists = [&] {
        compareSonList(ids);
        // A QCOMPARE that fails inside compareSonList() returns only from that function, so the
        // failure is checked here.
        if (QTest::currentTestFailed())
            return;
        for (qint64 id : std::as_const(ids))
            QCOMPARE(indexOf(int(id)).size(), 3);
    };
    checkLists();
    // Same reason: stop before the second scan adds to a failure.
    if (QTest::currentTestFailed())
        return;

    // A second scan's media join the end of the lists.
    database()->beginUpdate();
    // Numbers from 1000 up, kept apart from the first scan's.
    for (int i = 0; i < count; ++i)
        ids.append(commitMedia(QStringLiteral("Motörhead Song %1").arg(i + 1000)));
    database()->endUpdate();
    drain(manager);
    checkLists();
}

void TestMediaNGramIndexManager::mediaBeyondOneHoldAreAllListed()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    // More media than the worker writes under one hold, all saved before it
    // gets into the database: its first hold leaves the last ones waiting.
    constexpr int count = 4096 + 70;
    QList<qint64> ids;
    database()->beginUpdate();
    {
        // The mutex held over every commit keeps the worker out of the database until all notices
        // are sent.
        QMutexLocker locker(database()->mutex());
        for (int i = 0; i < count; ++i)
            ids.append(commitMedia(QStringLiteral("Song %1").arg(i + 10)));
    }
    database()->endUpdate();
    drain(manager);

    QCOMPARE(indexedMedia(), count);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM ngram_index_pending;"))
                     .toInt(),
             0);
    compareSonList(ids);
}

void TestMediaNGramIndexManager::mediaSavedInLongUpdateWaitAWhileOnly()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    database()->beginUpdate();
    commitMedia(QStringLiteral("Early Bird"));
    drain(manager);
    QCOMPARE(tokenRows(), 0);
    // A scan that goes on for longer: what waited is written into its update,
    // so that it is committed with the scan's next commit.
    QThread::msleep(2100);
    // Saved after the wait, while the same update is still open.
    commitMedia(QStringLiteral("Late Comer"));
    drain(manager);
    QCOMPARE(indexedMedia(), 2);
    // Both media, two words each, are written even though the update is still open.
    QCOMPARE(tokenRows(), 4);
    // The scan's transaction is still open; the worker's writes went into it.
    QVERIFY(database()->inTransaction());
    database()->endUpdate();
    drain(manager);
    QCOMPARE(indexedMedia(), 2);
}

// A scan's update into which the worker wrote the words of the media that
// waited, among them media committed before, is lost when the disk fills up:
// SQLite rolls back every write since the last commit, the words too. The
// committed media are indexed again, those whose rows went with the update
// are not, and a media given one of their ids later has its own words.
void TestMediaNGramIndexManager::lostUpdateKeepsWordsOfCommittedMediaOnly()
{
    // The library on a small disk mounted over the fixture's folder.
    const QString folder = QFileInfo(fixture_->fileName()).absolutePath();
    // A 2 MiB disk, so filling it and then writing a large row can run out of space.
    VelloraTest::SmallDisk disk(folder, 2 * 1024 * 1024);
    QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
    fixture_->reopen();
    QVERIFY(fixture_->isValid());
    // Closed before the disk goes, which goes before the folder.
    const auto closeFirst = qScopeGuard([this] {
        MediaNGramIndexManager::shutdown(database());
        database()->close();
    });
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));

    database()->beginUpdate();
    const int committed = commitMedia(QStringLiteral("Early Bird"));
    // Commits the first media inside the update, so only what comes after it can be lost.
    QVERIFY(database()->commitPendingUpdates());
    QThread::msleep(2100);
    const int gone = commitMedia(QStringLiteral("Late Comer"));
    drain(manager);
    // Both media have words, written into the still open update.
    QCOMPARE(indexedMedia(), 2);

    // The next file's row does not fit: with a cache this small its pages
    // go to the file before the commit.
    QVERIFY(disk.fill());
    database()->setPragma(QStringLiteral("cache_size"), QStringLiteral("10"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                                 "^The media database .* did not keep what was written since its "
                                 "last commit: database or disk is full")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                                 "^Media::commit: writing media 0 of .* failed: database or disk "
                                 "is full$")));
    // commitMedia() returns 0 for the write that did not fit.
    QCOMPARE(commitMedia(QStringLiteral("Big ") + QString(256 * 1024, QLatin1Char('x'))), 0);
    // The rollback of the scan's update is counted once.
    QCOMPARE(database()->lostTransactions(), quint64(1));
    // With the disk full again (the rollback emptied the journal), the
    // worker's own transaction of the words that went is lost too: they wait
    // for the next update rather than fail again at once.
    QVERIFY(disk.fill());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                                 "^The media database .* did not keep what was written since its "
                                 "last commit: database or disk is full")));
    database()->endUpdate();
    drain(manager);
    // Two lost: the scan's update and the worker's own transaction.
    QCOMPARE(database()->lostTransactions(), quint64(2));
    // The committed media's words were in the rolled-back update too, so none are left.
    QCOMPARE(indexedMedia(), 0);
    // Space again; the empty update that follows gives the worker the chance to write what waited.
    QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
    database()->beginUpdate();
    database()->endUpdate();
    drain(manager);
    // Only the committed media's row survived; the late media's row went with the update.
    QCOMPARE(SqliteTest::column(db(), QStringLiteral("SELECT media_id FROM media;")),
             QVariantList{ committed });
    QCOMPARE(indexOf(committed),
             QStringList({ QStringLiteral("Early:%%e,%ea,ear,arl,rly"),
                           QStringLiteral("Bird:%%b,%bi,bir,ird") }));
    QCOMPARE(indexedMedia(), 1);

    // SQLite gives the id of the lost row out again.
    QCOMPARE(commitMedia(QStringLiteral("New Arrival")), gone);
    drain(manager);
    // A snapshot after the worker indexed the new media; a rebuild from the same rows has to give
    // exactly this.
    const QStringList indexed = indexContents();
    QCOMPARE(indexOf(gone),
             QStringList({ QStringLiteral("New:%%n,%ne,new"),
                           QStringLiteral("Arrival:%%a,%ar,arr,rri,riv,iva,val") }));
    manager->rebuild();
    QCOMPARE(indexContents(), indexed);
    // The rebuild went through without another lost transaction.
    QCOMPARE(database()->lostTransactions(), quint64(2));
}

// The worker reads a batch's texts, cuts them while others use the database
// and writes them afterwards: media saved, changed and deleted meanwhile, in
// batches of every size, leave the index as a build from the same rows makes
// it.
void TestMediaNGramIndexManager::savedBatchesIndexAsABuild()
{
    // Words repeat across many media (i % 13, i / 12, i / 50), so each trigram's list holds many
    // ids.
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    // The "-" album artist keeps the words to title, album and artist.
    const auto texts = [](int i) {
        return Texts{ QStringLiteral("Title%1 Word%2").arg(i).arg(i % 13),
                      QStringLiteral("Album %1").arg(i / 12),
                      QStringLiteral("Artist%1 Band").arg(i / 50), QStringLiteral("-") };
    };
    // More than one hold takes, saved in an update: indexed in batches once
    // it ends.
    QList<int> ids;
    database()->beginUpdate();
    // 4396 media committed inside one update.
    for (int i = 0; i < 4096 + 300; ++i)
        ids.append(commitMedia(texts(i)));
    database()->endUpdate();
    // While the worker writes them: more media saved, some of them changed
    // and others deleted right after, each indexed on its own.
    for (int i = 0; i < 300; ++i) {
        const int id = commitMedia(texts(10000 + i));
        // By i % 3: 0 only adds, 1 also changes an older media, 2 deletes either the new media or
        // an older one.
        if (i % 3 == 1) {
            Media media(database());
            // i * 7 reaches at most 299 * 7 = 2093, always within the first batch.
            QVERIFY(media.loadIfExists(ids.at(i * 7)));
            media.addMetadata(QStringLiteral("TITLE"), QStringLiteral("Changed%1 Again").arg(i));
            media.applyTagsFromMetadata(media.location());
            QVERIFY(media.commit());
        } else if (i % 3 == 2) {
            // Through the database, which holds its mutex for the delete as
            // every writer of media rows does: a statement of its own would
            // land in the middle of the worker's hold.
            QVERIFY(database()->deleteMedia(i % 2 ? id : ids.at(i * 7)));
        }
    }
    drain(manager);
    const QStringList batched = indexContents();
    // Word lines plus list lines plus the pending count, so more than one line per media.
    QVERIFY(batched.size() > 4396);
    // Nothing left pending after the merge indexContents() does.
    QCOMPARE(batched.last(), QStringLiteral("0"));

    manager->rebuild();
    // Equal down to the bytes of each posting list, read through hex().
    QCOMPARE(indexContents(), batched);
}

void TestMediaNGramIndexManager::filtersShareOneManager()
{
    SqliteTest::Trace trace(db());
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    QPointer<MediaNGramIndexManager> watched(manager);
    QPointer<QThread> worker(manager->thread());
    QCOMPARE(MediaNGramIndexManager::managers().value(database()), manager);
    QCOMPARE(manager->mediaDatabase(), database());
    QVERIFY(worker->isRunning());
    // The worker thread has no object name and is a child of the manager, so it goes when the
    // manager is deleted.
    QVERIFY(worker->objectName().isEmpty());
    QCOMPARE(worker->parent(), manager);

    QCOMPARE(MediaNGramIndexManager::acquire(database(), filter(1)), manager);
    QCOMPARE(MediaNGramIndexManager::acquire(database(), filter(0)), manager);
    // Every acquire() is recorded in order, the repeated filter(0) included.
    QCOMPARE(manager->users(),
             QList<PlayListAspectSearchFilter *>({ filter(0), filter(1), filter(0) }));
    int drops = 0;
    for (const QString &statement : trace.statements())
        drops += statement == QLatin1String("DROP TABLE IF EXISTS token_index;") ? 1 : 0;
    // The build ran only once: three acquires show one DROP of the word table.
    QCOMPARE(drops, 1);

    // A second database gets a manager of its own.
    MediaDatabaseFixture second;
    QVERIFY(second.isValid());
    MediaNGramIndexManager *other = MediaNGramIndexManager::acquire(second.database(), filter(2));
    QVERIFY(other != manager);
    // Each database gets a worker thread of its own.
    QVERIFY(other->thread() != manager->thread());
    MediaNGramIndexManager::release(second.database(), filter(2));

    // Removes only the first matching entry: the leading filter(0) goes, the later one stays.
    MediaNGramIndexManager::release(database(), filter(0));
    QCOMPARE(manager->users(), QList<PlayListAspectSearchFilter *>({ filter(1), filter(0) }));
    MediaNGramIndexManager::release(database(), filter(1));
    // A user is still registered, so the manager stays.
    QVERIFY(!watched.isNull());
    MediaNGramIndexManager::release(database(), filter(0));
    QVERIFY(watched.isNull());
    // The last release deletes the manager and, as its child, the worker thread.
    QVERIFY(worker.isNull());
    QVERIFY(MediaNGramIndexManager::managers().isEmpty());
}

// Releasing a filter that was never acquired, or for a database with no manager, changes nothing.
void TestMediaNGramIndexManager::releaseOfUnknownUserOrDatabase()
{
    MediaNGramIndexManager::release(database(), filter(0));
    QVERIFY(MediaNGramIndexManager::managers().isEmpty());

    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    MediaNGramIndexManager::release(database(), filter(1));
    QCOMPARE(MediaNGramIndexManager::managers().value(database()), manager);
    QCOMPARE(manager->users(), QList<PlayListAspectSearchFilter *>({ filter(0) }));
    MediaNGramIndexManager::shutdown(database());
    QVERIFY(MediaNGramIndexManager::managers().isEmpty());
    // The filter that stayed registered leaves without effect.
    MediaNGramIndexManager::release(database(), filter(0));
    // A second shutdown finds no manager left.
    MediaNGramIndexManager::shutdown(database());
}

void TestMediaNGramIndexManager::lastUserStopsWorkerAfterItsWork()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    QPointer<QThread> worker(manager->thread());
    constexpr int count = 60;
    // The worker's writes join the transaction that is open, as a scan's do.
    database()->beginUpdate();
    {
        // Everything is committed before the worker may write anything.
        QMutexLocker locker(database()->mutex());
        for (int i = 0; i < count; ++i)
            commitMedia(QStringLiteral("Track %1").arg(i + 10));
        // No words while the test holds the mutex.
        QCOMPARE(tokenRows(), 0);
    }
    SqliteTest::Trace trace(db());
    // release() lets the worker finish its work before the manager and the thread go.
    MediaNGramIndexManager::release(database(), filter(0));
    QVERIFY(worker.isNull());
    // No BEGIN or COMMIT from the worker: its writes went into the open update.
    QCOMPARE(trace.transactionCommands(), QStringList());
    QVERIFY(database()->inTransaction());
    database()->endUpdate();
    // The update's own COMMIT carries the words.
    QCOMPARE(trace.transactionCommands(), QStringList({ "COMMIT;" }));
    QCOMPARE(indexedMedia(), count);
    // Two words per media: "Track" and the number.
    QCOMPARE(tokenRows(), 2 * count);
    QCOMPARE(orphanedNGrams(), 0);
}

void TestMediaNGramIndexManager::shutdownEndsManagerWithUsers()
{
    MediaNGramIndexManager::acquire(database(), filter(0));
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(1));
    QPointer<MediaNGramIndexManager> watched(manager);
    {
        QMutexLocker locker(database()->mutex());
        database()->beginUpdate();
        for (int i = 0; i < 30; ++i)
            commitMedia(QStringLiteral("Song %1").arg(i + 10));
        database()->endUpdate();
    }
    // Ends the manager although two users are still registered, after the worker has indexed all
    // 30 media.
    MediaNGramIndexManager::shutdown(database());
    QVERIFY(watched.isNull());
    QVERIFY(MediaNGramIndexManager::managers().isEmpty());
    QCOMPARE(indexedMedia(), 30);
}

void TestMediaNGramIndexManager::databaseDeletedWhileWorkerHasWork()
{
    // Deleting the database with statements still prepared on it would print this warning and fail
    // the test.
    QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(closedWithStatements)));
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    QPointer<MediaNGramIndexManager> watched(manager);
    constexpr int count = 80;
    {
        QMutexLocker locker(database()->mutex());
        database()->beginUpdate();
        for (int i = 0; i < count; ++i)
            commitMedia(QStringLiteral("Number %1").arg(i + 10));
        database()->endUpdate();
    }
    // The owner deletes the database without shutting the index down first.
    fixture_->reopen();
    // Deleting the database took its manager with it.
    QVERIFY(watched.isNull());
    QVERIFY(MediaNGramIndexManager::managers().isEmpty());

    // Whatever the worker wrote, it wrote whole.
    QCOMPARE(orphanedNGrams(), 0);
    // Each media has both of its words or none, never one of the two.
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT COUNT(*) FROM (SELECT media_id FROM "
                                              "token_index GROUP BY media_id HAVING COUNT(*) <> "
                                              "2);"))
                     .toInt(),
             0);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;")).toInt(), count);

    // The next manager of the file goes on from there.
    MediaNGramIndexManager::acquire(database(), filter(0));
    // A fresh manager indexes again, so nothing the interrupted worker left blocks it.
    const int id = commitMedia(QStringLiteral("After"));
    QTRY_COMPARE(indexOf(id), QStringList({ "After:%%a,%af,aft,fte,ter" }));
}

void TestMediaNGramIndexManager::statementsFollowCompaction()
{
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    const int before = commitMedia(QStringLiteral("Before Compaction"));
    QTRY_COMPARE(indexOf(before).size(), 2);

    QSignalSpy compacted(database(), &MediaDatabase::databaseCompacted);
    database()->compactDB();
    QCOMPARE(compacted.size(), 1);
    // Compaction kept the words.
    QCOMPARE(indexOf(before).size(), 2);

    // A temporary table renews the shared statements, as every search does.
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("CREATE TEMPORARY TABLE scratch (x);")),
             SQLITE_OK);
    // Renews the statements shared with the worker after the temporary table changed the schema.
    database()->checkStatements();

    // The worker writes with statements prepared again after the compaction and the renewal.
    const int after = commitMedia(QStringLiteral("After Compaction"));
    QTRY_COMPARE(indexOf(after).size(), 2);
    drain(manager);
    QCOMPARE(orphanedNGrams(), 0);
}

void TestMediaNGramIndexManager::workerWaitsWhileConnectionIsClosed()
{
    QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(closedWithStatements)));
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    constexpr int count = 40;
    {
        QMutexLocker locker(database()->mutex());
        database()->beginUpdate();
        for (int i = 0; i < count; ++i)
            commitMedia(QStringLiteral("Closed %1").arg(i + 10));
        database()->endUpdate();
        // Closed while the mutex is still held, so the worker cannot write before the connection
        // goes.
        database()->close();
    }
    // No connection now; the worker has to hold its notices until one is back.
    QVERIFY(!database()->db());

    // The worker kept its notices while there was no connection.
    database()->open();
    QVERIFY(database()->db());
    // QTRY_ because the worker picks up the held notices only once the connection is back.
    QTRY_COMPARE(indexedMedia(), count);
    drain(manager);
    QCOMPARE(tokenRows(), 2 * count);
    QCOMPARE(orphanedNGrams(), 0);
}

void TestMediaNGramIndexManager::recreatedDatabaseGetsIndexBack()
{
    QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(closedWithStatements)));
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    const int old = commitMedia(QStringLiteral("Old Library"));
    QTRY_COMPARE(indexOf(old).size(), 2);

    // Empties the library; the manager builds the index again without a new acquire().
    database()->recreateDatabase();
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;")).toInt(), 0);
    // QTRY_ because the tables come back on the worker's thread.
    QTRY_VERIFY(SqliteTest::tableExists(db(), QStringLiteral("token_index")));
    drain(manager);
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("ngram_index")));
    QCOMPARE(tokenRows(), 0);

    const int id = commitMedia(QStringLiteral("New Library"));
    QTRY_COMPARE(indexOf(id),
                 QStringList({ "New:%%n,%ne,new", "Library:%%l,%li,lib,ibr,bra,rar,ary" }));
    // The triggers came back with the tables.
    database()->deleteMediaIDs({ id });
    // The delete trigger removed the words at once, without a drain.
    QCOMPARE(tokenRows(), 0);
    QCOMPARE(ngramRows(), 0);
}

void TestMediaNGramIndexManager::statementRenewalsWhileIndexing()
{
    QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(closedWithStatements)));
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database(), filter(0));
    constexpr int count = 150;
    // A scan on a thread of its own, so renewals and compactions on this thread overlap the
    // worker's writes.
    QThread *scan = QThread::create([this] {
        // A scan writes inside a transaction; the worker's writes join it.
        database()->beginUpdate();
        for (int i = 0; i < count; ++i) {
            Media media(database());
            media.identify(QStringLiteral("http://scan.example/%1.mp3").arg(i));
            media.addMetadata(QStringLiteral("TITLE"), QStringLiteral("Scanned %1").arg(i + 10));
            media.addMetadata(QStringLiteral("ALBUMARTIST"), QStringLiteral("-"));
            media.applyTagsFromMetadata(media.location());
            media.commit();
        }
        database()->endUpdate();
    });
    scan->start();
    int renewals = 0;
    // At least 20 renewals, and more for as long as the scan runs.
    while (!scan->isFinished() || renewals < 20) {
        // What a search does on every run, and now and then a compaction.
        SqliteTest::exec(db(),
                         QStringLiteral("DROP TABLE IF EXISTS temp.scratch; CREATE TEMPORARY "
                                        "TABLE scratch AS SELECT media_id FROM token_index;"));
        database()->checkStatements();
        // Every tenth renewal, starting at the sixth, also compacts.
        if (renewals % 10 == 5)
            database()->compactDB();
        ++renewals;
    }
    QVERIFY(scan->wait(60000));
    delete scan;

    drain(manager);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;")).toInt(), count);
    QCOMPARE(indexedMedia(), count);
    QCOMPARE(tokenRows(), 2 * count);
    QCOMPARE(orphanedNGrams(), 0);
    // Besides "Scanned", each media has exactly one word, its number.
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT COUNT(*) FROM token_index WHERE token <> "
                                              "'Scanned';"))
                     .toInt(),
             count);
}

VELLORA_TEST_MAIN(TestMediaNGramIndexManager)
#include "tst_mediangramindexmanager.moc"
