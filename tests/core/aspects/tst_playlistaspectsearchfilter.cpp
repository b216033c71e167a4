#include "mediadatabase.h"
#include "mediaidentifier.h"
#include "mediangramindexmanager.h"
#include "mediangrampostings.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "aspects/playlistaspectsearchfilter.h"
#include "searchtext.h"
#include "singletoncreators.h"
#include "songlibrary.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QHash>
#include <QMetaProperty>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <iterator>
#include <memory>

namespace {

typedef PlayListAspectSearchFilter SearchFilter;

// Title, album, artist and album artist of one media row; a null string is
// stored as NULL.
struct Texts
{
    QString title;
    QString album;
    QString artist;
    QString albumArtist;
};

QString nullText()
{
    return QString();
}

// The library every search runs over.
const QList<Texts> &libraryTexts()
{
    static const QList<Texts> texts = {
        { QStringLiteral("Yellow Submarine"), QStringLiteral("Revolver"),
          QStringLiteral("The Beatles"), QStringLiteral("The Beatles") },
        { QStringLiteral("Come Together"), QStringLiteral("Abbey Road"),
          QStringLiteral("The Beatles"), QStringLiteral("The Beatles") },
        { QStringLiteral("Ace of Spades"), QStringLiteral("Ace of Spades"),
          QStringLiteral("Motörhead"), QStringLiteral("Motörhead") },
        { QStringLiteral("Overkill"), QStringLiteral("Overkill"), QStringLiteral("Motorhead"),
          QStringLiteral("") },
        { QStringLiteral("Café del Mar"), QStringLiteral("Chill"), QStringLiteral("Energy 52"),
          QStringLiteral("") },
        { QStringLiteral("Cafe Racer"), QStringLiteral("Roads"), QStringLiteral("Jay-Z"),
          QStringLiteral("") },
        { QStringLiteral("Straße"), QStringLiteral("Mutter"), QStringLiteral("Rammstein"),
          QStringLiteral("") },
        { QStringLiteral("Strasse der Liebe"), QStringLiteral("Ærø"), QStringLiteral("Düne"),
          QStringLiteral("") },
        { QStringLiteral("Mozar"), QStringLiteral("Typos"), QStringLiteral("Nobody"),
          QStringLiteral("") },
        { QStringLiteral("Motzart"), QStringLiteral("Typos"), QStringLiteral("Somebody"),
          QStringLiteral("") },
        { QStringLiteral("100% Pure"), QStringLiteral("It's Alright"), QStringLiteral("AC/DC"),
          QStringLiteral("") },
        { QStringLiteral("Back\\Slash \"Quoted\""), QStringLiteral("snake_case"),
          QStringLiteral("O'Brien"), QStringLiteral("") },
        { QStringLiteral("Abba Gold"), nullText(), QStringLiteral("ABBA"), QStringLiteral("ABBA") },
        { QStringLiteral("Aaaa Aaaa"), QStringLiteral("Banana"), QStringLiteral("Anna"),
          QStringLiteral("") },
    };
    return texts;
}

// The search, written out the long way from its definition, over the
// stored rows: the result media ids of the text at the threshold for an
// input of media ids (repeats allowed).
class ReferenceScorer
{
public:
    struct Row
    {
        int mediaID;
        QVariant title, album, artist, albumArtist;
    };

    explicit ReferenceScorer(sqlite3 *db)
    {
        const auto result = SqliteTest::rows(
                db,
                QStringLiteral("SELECT media_id, title, album, artist, albumartist FROM media;"));
        for (const QVariantList &row : result)
            rows_.insert(row.at(0).toInt(),
                         { row.at(0).toInt(), row.at(1), row.at(2), row.at(3), row.at(4) });
    }

    QSet<int> search(const QList<int> &input, const QString &text, int threshold) const
    {
        QList<int> present;
        for (int id : input) {
            if (rows_.contains(id))
                present.append(id);
        }
        if (threshold <= 99 && text.size() > 2)
            return ngramSearch(present, text, threshold);
        return likeSearch(present, text);
    }

    static int minimum(int percent, int count)
    {
        float share = float(percent) * 0.01f;
        float product = share * float(count);
        const int k = int(product);
        return k < 1 ? 1 : k;
    }

private:
    // The index trigrams of a text, one entry per index row. Cut once for
    // the whole run: the rows of a data table store the same texts again,
    // and cutting them costs more than the searches.
    static QStringList textNGrams(const QString &text)
    {
        static QHash<QString, QStringList> cut;
        auto found = cut.constFind(text);
        if (found == cut.cend()) {
            QStringList grams;
            for (const SearchText::IndexTerm &term : SearchText::indexTerms(text))
                grams += term.ngrams;
            found = cut.insert(text, grams);
        }
        return *found;
    }

    // How many index rows of the media hold each of its trigrams. Counted
    // once per media: a search asks once for each word of its text and each
    // input row, and the rows do not change under a scorer.
    const QHash<QString, int> &indexNGrams(int mediaID) const
    {
        auto found = ngrams_.constFind(mediaID);
        if (found == ngrams_.cend()) {
            const Row row = rows_.value(mediaID);
            QHash<QString, int> counts;
            for (const QVariant &field : { row.title, row.album, row.artist, row.albumArtist }) {
                if (field.isNull())
                    continue;
                for (const QString &gram : textNGrams(field.toString()))
                    ++counts[gram];
            }
            found = ngrams_.insert(mediaID, counts);
        }
        return *found;
    }

    QSet<int> ngramSearch(const QList<int> &input, const QString &text, int threshold) const
    {
        const QStringList tokens = SearchText::queryTokens(text);
        QSet<int> all(input.begin(), input.end());
        if (tokens.isEmpty())
            return all;
        // The rows of the level, repeats kept: the first level reads the
        // input, every later one the one row per media that the level before
        // left.
        QList<int> level = input;
        for (const QString &token : tokens) {
            QStringList grams;
            SearchText::ngrams(token.toLower(), grams, 3, token.size() < 3);
            const int k = minimum(threshold, int(grams.size()));
            const QSet<QString> wanted(grams.begin(), grams.end());
            QHash<int, int> joined;
            for (int id : level) {
                // The index rows of the media that hold one of the wanted
                // trigrams.
                const QHash<QString, int> &held = indexNGrams(id);
                int count = 0;
                for (const QString &gram : wanted)
                    count += held.value(gram);
                joined[id] += count;
            }
            QList<int> next;
            for (auto it = joined.cbegin(); it != joined.cend(); ++it) {
                if (it.value() > 0 && it.value() >= k)
                    next.append(it.key());
            }
            level = next;
        }
        return QSet<int>(level.begin(), level.end());
    }

    // SQLite's LIKE: "%" any run, "_" any one character, ASCII letters in
    // either case, nothing else special.
    static bool like(const QString &value, const QString &pattern)
    {
        QString expression = QStringLiteral("^");
        for (const QChar c : pattern) {
            if (c == u'%')
                expression += QStringLiteral(".*");
            else if (c == u'_')
                expression += QStringLiteral(".");
            else if (c.unicode() < 128 && c.isLetter())
                expression += QStringLiteral("[%1%2]").arg(c.toLower(), c.toUpper());
            else
                expression += QRegularExpression::escape(QString(c));
        }
        expression += QStringLiteral("$");
        const QRegularExpression re(expression, QRegularExpression::DotMatchesEverythingOption);
        return re.match(value).hasMatch();
    }

    QSet<int> likeSearch(const QList<int> &input, const QString &text) const
    {
        const QStringList tokens = SearchText::splitTokens(text);
        QSet<int> result;
        for (int id : input) {
            const Row &row = rows_[id];
            bool keep = true;
            for (const QString &token : tokens) {
                if (row.title.isNull() || row.album.isNull() || row.artist.isNull()
                    || row.albumArtist.isNull()) {
                    keep = false;
                    break;
                }
                const QString all = row.title.toString() + row.album.toString()
                        + row.artist.toString() + row.albumArtist.toString();
                if (!like(all, QStringLiteral("%") + token + QStringLiteral("%"))) {
                    keep = false;
                    break;
                }
            }
            if (keep)
                result.insert(id);
        }
        return result;
    }

    QHash<int, Row> rows_;
    mutable QHash<int, QHash<QString, int>> ngrams_;
};

} // namespace

// The search filter over a real library of songs in a temporary folder,
// indexed by the database's index manager when the filter joins its view.
// Every search is checked against a reference scorer that follows the
// definition of the search row by row.
class TestPlayListAspectSearchFilter : public QObject, private SongLibraryTest
{
    Q_OBJECT

public:
    TestPlayListAspectSearchFilter() : SongLibraryTest(QStringLiteral("Search")) { }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void registeredBeforeTheCounters();
    void linkIdentity();
    void thresholdArithmetic_data();
    void thresholdArithmetic();
    void matchesReference_data();
    void matchesReference();
    void findsDespiteTypo();
    void transliterationBothWays_data();
    void transliterationBothWays();
    void repeatedMediaCountTwice();
    void textWithoutWordsPassesEverything_data();
    void textWithoutWordsPassesEverything();
    void quotesAreNoSql();
    void changesRunTheChainOnce();
    void firstRunAskedForByTheListBehind();
    void stateSavedAndLoaded();
    void resetPublishesEmptyText();
    void failedIndexReadIsLoggedWithItsSql();
    void pendingMediaMatchReference_data();
    void pendingMediaMatchReference();
    void pendingWordsReadWithoutTheWholeWordIndex();
    void listsReadAgainAfterTheIndexChanges_data();
    void listsReadAgainAfterTheIndexChanges();
    void keystrokeWritesNoRow_data();
    void keystrokeWritesNoRow();
    void inputChangedBehindTheChainIsReadAgain_data();
    void inputChangedBehindTheChainIsReadAgain();
    void searchesWhileAScanSavesMedia();
    void searchFollowsTheWordsWrittenAfterAScan();
    void largeLibraryMatchesReference_data();
    void largeLibraryMatchesReference();

private:
    SearchFilter *makeChain(const QList<int> &mediaIDs);
    QList<int> outputMediaIDs() const;
    // Checks the output rows against the input rows: the trigram search
    // keeps one of a media's input rows, the LIKE query every one.
    void verifyOutputRows(bool everyRow) const;

    // The songs of the texts, stored once; init() gives each test function
    // a copy of its database.
    std::unique_ptr<SongLibrary> textsLibrary_;
    QList<int> textsLibraryIDs_;
    // The library's songs, in the order of the texts.
    QList<int> songIDs_;
    SearchFilter *filter_ = nullptr;
};

void TestPlayListAspectSearchFilter::initTestCase()
{
    registerSongIdentifier();
    textsLibrary_ = std::make_unique<SongLibrary>();
    QVERIFY(textsLibrary_->isValid());
    MediaDatabase *database = textsLibrary_->database();
    sqlite3 *db = textsLibrary_->db();
    int n = 0;
    // One commit for the library rather than one for each song and text.
    database->beginUpdate();
    for (const Texts &texts : libraryTexts()) {
        const int id = textsLibrary_->addSong(QStringLiteral("s%1.song").arg(++n), {});
        QVERIFY(id > 0);
        QCOMPARE(SqliteTest::run(
                         db,
                         QStringLiteral("UPDATE media SET title = ?1, album = ?2, "
                                        "artist = ?3, albumartist = ?4 WHERE media_id = ?5;"),
                         { texts.title, texts.album, texts.artist, texts.albumArtist, id }),
                 SQLITE_OK);
        textsLibraryIDs_.append(id);
    }
    database->endUpdate();
}

void TestPlayListAspectSearchFilter::cleanupTestCase()
{
    textsLibrary_.reset();
}

void TestPlayListAspectSearchFilter::init()
{
    SearchFilter::setGlobalMatchThresholdPercentage(80);
    // Every test function and row searches a library of its own, a copy of
    // the file of the texts' library: making the schema and storing the songs
    // for each of them cost more than most of their searches.
    QVERIFY(makeLibrary(textsLibrary_->fixture()->fileName()));
    songIDs_ = textsLibraryIDs_;
}

void TestPlayListAspectSearchFilter::cleanup()
{
    filter_ = nullptr;
    owner_.reset();
    if (library_)
        MediaNGramIndexManager::shutdown(database());
    library_.reset();
    SearchFilter::setGlobalMatchThresholdPercentage(80);
}

SearchFilter *TestPlayListAspectSearchFilter::makeChain(const QList<int> &mediaIDs)
{
    PlayList *playList = makePlayList(MediaIDList(mediaIDs.begin(), mediaIDs.end()));
    auto *aspect = new PlayListAspect(playList, QStringLiteral("aspect"));
    filter_ = qobject_cast<SearchFilter *>(aspect->appendExtension(QStringLiteral("SearchFilter")));
    return filter_;
}

QList<int> TestPlayListAspectSearchFilter::outputMediaIDs() const
{
    QList<int> ids;
    const QString sql =
            QStringLiteral("SELECT media_id FROM %1;")
                    .arg(PlayListAspectExtension::quotedTableName(filter_->outputTableName()));
    for (const QVariant &id : SqliteTest::column(db(), sql))
        ids.append(id.toInt());
    return ids;
}

void TestPlayListAspectSearchFilter::verifyOutputRows(bool everyRow) const
{
    const QString sql =
            QStringLiteral("SELECT o.media_id, (SELECT COUNT(*) FROM pl WHERE pl.playlist_id = "
                           "o.playlist_id AND pl.idx = o.idx AND pl.media_id = o.media_id), "
                           "(SELECT COUNT(*) FROM pl WHERE pl.media_id = o.media_id) FROM %1 AS o;")
                    .arg(PlayListAspectExtension::quotedTableName(filter_->outputTableName()));
    QHash<int, int> seen;
    for (const QVariantList &row : SqliteTest::rows(db(), sql)) {
        QCOMPARE(row.at(1).toInt(), 1);
        const int times = ++seen[row.at(0).toInt()];
        if (!everyRow)
            QCOMPARE(times, 1);
        else if (times == 1)
            QCOMPARE(
                    SqliteTest::value(db(),
                                      QStringLiteral("SELECT COUNT(*) FROM %1 WHERE media_id = ?1;")
                                              .arg(PlayListAspectExtension::quotedTableName(
                                                      filter_->outputTableName())),
                                      { row.at(0) })
                            .toInt(),
                    row.at(2).toInt());
    }
}

void TestPlayListAspectSearchFilter::registeredBeforeTheCounters()
{
    PlayListAspectExtensionRegistry *registry = PlayListAspectExtensionRegistry::instance();
    QCOMPARE(registry->factory(QStringLiteral("SearchFilter")),
             SearchFilter::registeredExtensionFactory());
    std::unique_ptr<PlayListAspectExtension> made(registry->create(QStringLiteral("SearchFilter")));
    QVERIFY(qobject_cast<SearchFilter *>(made.get()));
    QVERIFY(made->parent() == nullptr);

    QStringList names;
    for (AbstractPlayListAspectExtensionFactory *factory : registry->factories())
        names.append(factory->name());
    const qsizetype renderer = names.indexOf(QStringLiteral("ListViewRenderer"));
    const qsizetype search = names.indexOf(QStringLiteral("SearchFilter"));
    const qsizetype statistics = names.indexOf(QStringLiteral("StatisticsGatherer"));
    QVERIFY(renderer >= 0);
    QVERIFY(renderer < search);
    QVERIFY(search < statistics);
}

void TestPlayListAspectSearchFilter::linkIdentity()
{
    SearchFilter *filter = makeChain(songIDs_);
    QVERIFY(filter);
    QCOMPARE(filter->outputTableName(), QStringLiteral("pl_aspect_textfilter"));
    QCOMPARE(filter->identifier(), QStringLiteral("pl_aspect_textfilter"));
    QVERIFY(filter->filterText().isEmpty());
    QVERIFY(!filter->filterText().isNull());
    QVERIFY(!filter->isFiltering());
    QVERIFY(!filter->isActive());
    QVERIFY(MediaNGramIndexManager::managers().value(database()));
    QVERIFY(MediaNGramIndexManager::managers().value(database())->users().contains(filter));

    // The interface's names, misspelling included.
    const QMetaObject *meta = filter->metaObject();
    const QMetaProperty threshold =
            meta->property(meta->indexOfProperty("globalMatchThresholdPrecentage"));
    QVERIFY(threshold.isValid());
    QVERIFY(threshold.write(filter, 42));
    QCOMPARE(SearchFilter::globalMatchThresholdPrecentage(), 42);
    QVERIFY(meta->property(meta->indexOfProperty("filterText")).hasNotifySignal());

    filter->setFilterText(QStringLiteral("beatles"));
    QVERIFY(filter->isFiltering());
    QVERIFY(filter->isActive());
}

void TestPlayListAspectSearchFilter::thresholdArithmetic_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");
    const int atDefault[] = { 1, 1, 2, 3, 3, 4, 5, 6, 7, 7 };
    for (int c = 1; c <= 10; ++c)
        QTest::addRow("80 %% of %d", c) << 80 << c << atDefault[c - 1];
    QTest::newRow("0") << 0 << 5 << 1;
    QTest::newRow("negative") << -50 << 5 << 1;
    QTest::newRow("100") << 100 << 5 << 5;
    QTest::newRow("50 of 3") << 50 << 3 << 1;
    QTest::newRow("huge") << std::numeric_limits<int>::max() << 1000
                          << std::numeric_limits<int>::max();
}

void TestPlayListAspectSearchFilter::thresholdArithmetic()
{
    QFETCH(int, percent);
    QFETCH(int, count);
    QFETCH(int, expected);
    QCOMPARE(SearchFilter::minimumMatches(percent, count), expected);
}

void TestPlayListAspectSearchFilter::matchesReference_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("threshold");

    const QStringList texts = {
        QString(),
        QStringLiteral("yellow"),
        QStringLiteral("yelow"),
        QStringLiteral("submarime"),
        QStringLiteral("beatles abbey"),
        QStringLiteral("the beatles come"),
        QStringLiteral("yellow submarine revolver"),
        QStringLiteral("mozart"),
        QStringLiteral("ab"),
        QStringLiteral("AB"),
        QStringLiteral("ab "),
        QStringLiteral("Ye"),
        QStringLiteral("é"),
        QStringLiteral("a"),
        QStringLiteral("motörhead"),
        QStringLiteral("motorhead"),
        QStringLiteral("AC/DC"),
        QStringLiteral("ac dc"),
        QStringLiteral("it's"),
        QStringLiteral("o'brien"),
        QStringLiteral("'"),
        QStringLiteral("\""),
        QStringLiteral("\"Quoted\""),
        QStringLiteral("\\"),
        QStringLiteral("k\\S"),
        QStringLiteral("%"),
        QStringLiteral("100%"),
        QStringLiteral("0%P"),
        QStringLiteral("_"),
        QStringLiteral("e_c"),
        QStringLiteral("snake_case"),
        QStringLiteral("aaaa"),
        QStringLiteral("aaa"),
        QStringLiteral("nan"),
        QStringLiteral("ÆRØ"),
        QStringLiteral("aeroe"),
        QStringLiteral("Ærø Düne"),
        QStringLiteral("x'); DROP TABLE media; --"),
    };
    for (int threshold : { 80, 0, 50, 99, 100 }) {
        for (const QString &text : texts)
            QTest::addRow("%d: %s", threshold, qUtf8Printable(text)) << text << threshold;
    }
}

void TestPlayListAspectSearchFilter::matchesReference()
{
    QFETCH(QString, text);
    QFETCH(int, threshold);

    // A media twice, and an id that has no media row.
    QList<int> input = songIDs_;
    input.append(songIDs_.at(1));
    input.append(songIDs_.last() + 1000);
    SearchFilter *filter = makeChain(input);
    QVERIFY(filter);
    const ReferenceScorer reference(db());

    SearchFilter::setGlobalMatchThresholdPercentage(threshold);
    filter->playListAspect()->update();
    filter->setFilterText(text);
    // An unchanged text still runs when the aspect runs all links.
    filter->playListAspect()->update();

    const QList<int> output = outputMediaIDs();
    const QSet<int> expected = reference.search(input, text, threshold);
    QCOMPARE(QSet<int>(output.begin(), output.end()), expected);
    verifyOutputRows(threshold > 99 || text.size() <= 2);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;")).toInt(),
             libraryTexts().size());
}

void TestPlayListAspectSearchFilter::findsDespiteTypo()
{
    SearchFilter *filter = makeChain(songIDs_);
    const ReferenceScorer reference(db());
    // One wrong letter inside a long word: «submarime» keeps five of its
    // seven trigrams in «Submarine», and five is what 80 % of seven needs.
    filter->setFilterText(QStringLiteral("submarime"));
    QCOMPARE(outputMediaIDs(), QList<int>{ songIDs_.at(0) });
    filter->setFilterText(QStringLiteral("revolvar"));
    QCOMPARE(outputMediaIDs(), QList<int>{ songIDs_.at(0) });
    // At 100 % the LIKE query wants the word as it stands.
    SearchFilter::setGlobalMatchThresholdPercentage(100);
    filter->setFilterText(QStringLiteral("submarime"));
    QVERIFY(outputMediaIDs().isEmpty());
    QCOMPARE(reference.search(songIDs_, QStringLiteral("submarime"), 100), QSet<int>{});

    // «Mozar» holds three of the four trigrams of «mozart», «Motzart» two.
    SearchFilter::setGlobalMatchThresholdPercentage(80);
    filter->setFilterText(QStringLiteral("mozart"));
    QCOMPARE(outputMediaIDs(), QList<int>{ songIDs_.at(8) });
}

void TestPlayListAspectSearchFilter::transliterationBothWays_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("rows");
    QTest::newRow("cafe finds Café and Cafe") << QStringLiteral("cafe") << QList<int>{ 4, 5 };
    QTest::newRow("café finds Café and Cafe") << QStringLiteral("café") << QList<int>{ 4, 5 };
    QTest::newRow("strasse finds Straße") << QStringLiteral("strasse") << QList<int>{ 6, 7 };
    QTest::newRow("straße finds Strasse") << QStringLiteral("straße") << QList<int>{ 6, 7 };
    QTest::newRow("motoerhead finds Motörhead") << QStringLiteral("motoerhead") << QList<int>{ 2 };
    QTest::newRow("motörhead finds Motörhead") << QStringLiteral("MOTÖRHEAD") << QList<int>{ 2 };
    QTest::newRow("motorhead finds both") << QStringLiteral("motorhead") << QList<int>{ 2, 3 };
    QTest::newRow("aeroe finds Ærø") << QStringLiteral("aeroe") << QList<int>{ 7 };
}

void TestPlayListAspectSearchFilter::transliterationBothWays()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, rows);
    SearchFilter *filter = makeChain(songIDs_);
    filter->setFilterText(text);
    QList<int> expected;
    for (int row : rows)
        expected.append(songIDs_.at(row));
    QList<int> output = outputMediaIDs();
    std::sort(output.begin(), output.end());
    QCOMPARE(output, expected);
    const ReferenceScorer reference(db());
    QCOMPARE(reference.search(songIDs_, text, 80), QSet<int>(expected.begin(), expected.end()));
}

void TestPlayListAspectSearchFilter::repeatedMediaCountTwice()
{
    // «xyzzy» has the trigrams xyz, yzz, zzy and needs two; «Xyzab» holds
    // one of them. Standing twice in the input, its one hit counts twice.
    const int once = library_->addSong(QStringLiteral("x1.song"), {});
    const int twice = library_->addSong(QStringLiteral("x2.song"), {});
    for (int id : { once, twice })
        QCOMPARE(SqliteTest::run(
                         db(),
                         QStringLiteral("UPDATE media SET title = 'Xyzab', album = '', "
                                        "artist = '', albumartist = '' WHERE media_id = ?1;"),
                         { id }),
                 SQLITE_OK);
    SearchFilter *filter = makeChain({ once, twice, twice });
    filter->setFilterText(QStringLiteral("xyzzy"));
    QCOMPARE(outputMediaIDs(), QList<int>{ twice });
    const ReferenceScorer reference(db());
    QCOMPARE(reference.search({ once, twice, twice }, QStringLiteral("xyzzy"), 80),
             QSet<int>{ twice });
}

void TestPlayListAspectSearchFilter::textWithoutWordsPassesEverything_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("dots") << QStringLiteral("...");
    QTest::newRow("punctuation") << QStringLiteral("+-/ ?!");
    QTest::newRow("three blanks") << QStringLiteral("   ");
    QTest::newRow("one blank") << QStringLiteral(" ");
    QTest::newRow("two blanks") << QStringLiteral("  ");
}

void TestPlayListAspectSearchFilter::textWithoutWordsPassesEverything()
{
    QFETCH(QString, text);
    SearchFilter *filter = makeChain(songIDs_);
    filter->setFilterText(QStringLiteral("beatles"));
    QCOMPARE(outputMediaIDs().size(), 2);
    filter->setFilterText(text);
    QVERIFY(SqliteTest::tableExists(db(), filter->outputTableName()));
    QList<int> output = outputMediaIDs();
    std::sort(output.begin(), output.end());
    QCOMPARE(output, songIDs_);
}

void TestPlayListAspectSearchFilter::quotesAreNoSql()
{
    SearchFilter *filter = makeChain(songIDs_);
    SearchFilter::setGlobalMatchThresholdPercentage(100);
    filter->setFilterText(QStringLiteral("'"));
    QCOMPARE(outputMediaIDs().size(), 2); // It's Alright, O'Brien
    filter->setFilterText(QStringLiteral("x'); DROP TABLE media; --"));
    QVERIFY(SqliteTest::tableExists(db(), filter->outputTableName()));
    QVERIFY(outputMediaIDs().isEmpty());
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media")));
    filter->setFilterText(QStringLiteral("\"Quoted\""));
    QCOMPARE(outputMediaIDs(), QList<int>{ songIDs_.at(11) });
    filter->setFilterText(QStringLiteral("k\\S"));
    QCOMPARE(outputMediaIDs(), QList<int>{ songIDs_.at(11) });
}

void TestPlayListAspectSearchFilter::changesRunTheChainOnce()
{
    SearchFilter *filter = makeChain(songIDs_);
    QSignalSpy updated(filter, &SearchFilter::updated);
    filter->setFilterText(QStringLiteral("beatles"));
    QCOMPARE(updated.size(), 1);
    QCOMPARE(updated.at(0).at(0).toString(), QStringLiteral("beatles"));
    filter->setFilterText(QStringLiteral("beatles"));
    QCOMPARE(updated.size(), 1);
    // A run from the filter itself with an unchanged, published text does
    // nothing; the aspect's run of every link publishes again.
    filter->update();
    QCOMPARE(updated.size(), 1);
    filter->playListAspect()->update();
    QCOMPARE(updated.size(), 2);
    // The threshold starts no run.
    SearchFilter::setGlobalMatchThresholdPercentage(100);
    QCOMPARE(updated.size(), 2);
}

// A list behind the filter that asks for the view's first run, as the queue's
// list does when it sets its order at the start: the filter runs first and
// makes its table, and the list shows the playlist's rows in its order.
void TestPlayListAspectSearchFilter::firstRunAskedForByTheListBehind()
{
    const QList<int> ids{ songIDs_.at(2), songIDs_.at(0), songIDs_.at(1) };
    SearchFilter *filter = makeChain(ids);
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            filter->playListAspect()->appendExtension(QStringLiteral("ListViewRenderer")));
    QVERIFY(renderer);
    QSignalSpy updated(filter, &SearchFilter::updated);

    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone, true);
    QCOMPARE(updated.count(), 1);
    QCOMPARE(outputMediaIDs().size(), ids.size());
    QList<int> listed;
    for (const PlayListItem *item : renderer->items())
        listed.append(item->mediaID());
    QCOMPARE(listed, ids);
}

void TestPlayListAspectSearchFilter::stateSavedAndLoaded()
{
    SearchFilter *filter = makeChain(songIDs_);
    QStringList entries;
    filter->saveState(entries);
    QCOMPARE(entries, QStringList{ QString() });

    QSignalSpy updated(filter, &SearchFilter::updated);
    filter->loadState({ QStringLiteral("a"), QStringLiteral("b") });
    filter->loadState({});
    filter->loadState({ QString() });
    QCOMPARE(updated.size(), 0);
    QCOMPARE(filter->filterText(), QString());

    filter->loadState({ QStringLiteral("abbey road") });
    QCOMPARE(filter->filterText(), QStringLiteral("abbey road"));
    QCOMPARE(updated.size(), 1);
    QCOMPARE(outputMediaIDs(), QList<int>{ songIDs_.at(1) });
    entries.clear();
    filter->saveState(entries);
    QCOMPARE(entries, QStringList{ QStringLiteral("abbey road") });
}

void TestPlayListAspectSearchFilter::resetPublishesEmptyText()
{
    SearchFilter *filter = makeChain(songIDs_);
    QSignalSpy updated(filter, &SearchFilter::updated);
    filter->setFilterText(QStringLiteral("beatles"));
    filter->playListAspect()->resetAllFilter();
    QVERIFY(filter->filterText().isEmpty());
    QVERIFY(!filter->isFiltering());
    QCOMPARE(updated.size(), 2);
    QCOMPARE(updated.last().at(0).toString(), QString());
    QCOMPARE(outputMediaIDs().size(), songIDs_.size());
}

void TestPlayListAspectSearchFilter::failedIndexReadIsLoggedWithItsSql()
{
    SearchFilter *filter = makeChain(songIDs_);
    // Dropped behind the manager's back: it would build the index again at
    // the next statement notice.
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("DROP TABLE ngram_index;")), SQLITE_OK);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("no such table: ngram_index.*SELECT")));
    filter->setFilterText(QStringLiteral("beatles"));
    QVERIFY(SqliteTest::tableExists(db(), filter->outputTableName()));
    QVERIFY(outputMediaIDs().isEmpty());
}

void TestPlayListAspectSearchFilter::pendingMediaMatchReference_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("new word") << QStringLiteral("zanzibar");
    QTest::newRow("new word with a typo") << QStringLiteral("zanzubar");
    QTest::newRow("old word") << QStringLiteral("submarine");
    QTest::newRow("new and kept word") << QStringLiteral("zanzibar beatles");
    QTest::newRow("fragment") << QStringLiteral("anz");
}

void TestPlayListAspectSearchFilter::pendingMediaMatchReference()
{
    QFETCH(QString, text);
    SearchFilter *filter = makeChain(songIDs_);
    QVERIFY(filter);
    MediaNGramIndexManager *manager = MediaNGramIndexManager::managers().value(database());
    QVERIFY(manager);

    // New texts for two media, written as a saved notice writes them: their
    // words change, their old trigrams stay in the posting lists until the
    // pending media are merged.
    for (int i = 0; i < 2; ++i) {
        const int id = songIDs_.at(i);
        QCOMPARE(SqliteTest::run(db(),
                                 QStringLiteral("UPDATE media SET title = ?1 WHERE media_id = ?2;"),
                                 { QStringLiteral("Zanzibar Nights %1").arg(i), id }),
                 SQLITE_OK);
        const QVariantList texts = SqliteTest::rows(db(),
                                                    QStringLiteral("SELECT title, album, artist, "
                                                                   "albumartist FROM media WHERE "
                                                                   "media_id = ?1;"),
                                                    { id })
                                           .value(0);
        for (const QVariant &field : texts)
            manager->indexText(field.toString(), id);
    }
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM ngram_index_pending;"))
                     .toInt(),
             2);

    const ReferenceScorer reference(db());
    const QSet<int> expected = reference.search(songIDs_, text, 80);
    filter->setFilterText(text);
    QList<int> output = outputMediaIDs();
    QCOMPARE(QSet<int>(output.begin(), output.end()), expected);

    manager->mergePending();
    filter->setFilterText(QString());
    filter->setFilterText(text);
    output = outputMediaIDs();
    QCOMPARE(QSet<int>(output.begin(), output.end()), expected);
}

// The words of a pending media are looked up by its id: a search must not
// read the whole word index, whose pages a large library would otherwise
// bring into memory through the mapped file at every search while a media
// is pending. Counted as pages read into a small page cache, the file not
// mapped.
void TestPlayListAspectSearchFilter::pendingWordsReadWithoutTheWholeWordIndex()
{
    SearchFilter *filter = makeChain(songIDs_);
    QVERIFY(filter);
    MediaNGramIndexManager *manager = MediaNGramIndexManager::managers().value(database());
    QVERIFY(manager);

    // Many words of a media outside the input, not pending: a word index of
    // hundreds of pages, none of them a pending media's.
    const int outside = 1000000;
    QCOMPARE(SqliteTest::run(
                     db(),
                     QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                    "FROM n WHERE i < 60000) INSERT INTO token_index "
                                    "(token, media_id) SELECT 'filler' || i, ?1 FROM n;"),
                     { outside }),
             SQLITE_OK);
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("DELETE FROM ngram_index_pending WHERE media_id = ?1;"),
                             { outside }),
             SQLITE_OK);
    const int id = songIDs_.at(0);
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET title = 'Zanzibar' WHERE media_id "
                                            "= ?1;"),
                             { id }),
             SQLITE_OK);
    manager->indexText(QStringLiteral("Zanzibar"), id);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM ngram_index_pending;"))
                     .toInt(),
             1);
    const int wordPages =
            SqliteTest::value(db(),
                              QStringLiteral("SELECT COUNT(*) FROM dbstat WHERE name = "
                                             "'token_index';"))
                    .toInt();
    QVERIFY2(wordPages > 200, qPrintable(QString::number(wordPages)));

    database()->setPragma(QStringLiteral("mmap_size"), QStringLiteral("0"));
    database()->setPragma(QStringLiteral("cache_size"), QStringLiteral("10"));
    int current = 0;
    int highwater = 0;
    QCOMPARE(sqlite3_db_status(db(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highwater, 1),
             SQLITE_OK);
    filter->setFilterText(QStringLiteral("zanzibar"));
    QCOMPARE(sqlite3_db_status(db(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highwater, 0),
             SQLITE_OK);
    QVERIFY2(current < wordPages / 4,
             qPrintable(QStringLiteral("%1 pages read, the word index has %2")
                                .arg(current)
                                .arg(wordPages)));
    QCOMPARE(outputMediaIDs(), QList<int>{ id });
}

void TestPlayListAspectSearchFilter::listsReadAgainAfterTheIndexChanges_data()
{
    // How the lists come to hold the media: "merge", "build", or "flood": a
    // merge, then three that write more lists than the index remembers as
    // written.
    QTest::addColumn<QString>("how");
    QTest::newRow("pending media merged") << QStringLiteral("merge");
    QTest::newRow("index built anew") << QStringLiteral("build");
    QTest::newRow("more lists written since than remembered") << QStringLiteral("flood");
}

void TestPlayListAspectSearchFilter::listsReadAgainAfterTheIndexChanges()
{
    QFETCH(QString, how);
    SearchFilter *filter = makeChain(songIDs_);
    QVERIFY(filter);
    MediaNGramIndexManager *manager = MediaNGramIndexManager::managers().value(database());
    QVERIFY(manager);

    // Two media get a new word, and lose an old one, while the lists hold
    // their old words; searches read the lists of both words' trigrams, the
    // new word's without the media, the old word's with one of them, and go
    // by their pending words.
    const QStringList texts{ QStringLiteral("zanzibar"), QStringLiteral("submarine") };
    for (int i = 0; i < 2; ++i) {
        const int id = songIDs_.at(i);
        QCOMPARE(SqliteTest::run(db(),
                                 QStringLiteral("UPDATE media SET title = ?1 WHERE media_id = ?2;"),
                                 { QStringLiteral("Zanzibar Nights %1").arg(i), id }),
                 SQLITE_OK);
        const QVariantList fields = SqliteTest::rows(db(),
                                                     QStringLiteral("SELECT title, album, artist, "
                                                                    "albumartist FROM media WHERE "
                                                                    "media_id = ?1;"),
                                                     { id })
                                            .value(0);
        for (const QVariant &field : fields)
            manager->indexText(field.toString(), id);
    }
    QList<QSet<int>> expected;
    for (const QString &text : texts) {
        expected.append(ReferenceScorer(db()).search(songIDs_, text, 80));
        filter->setFilterText(text);
        const QList<int> output = outputMediaIDs();
        QCOMPARE(QSet<int>(output.begin(), output.end()), expected.last());
    }
    QCOMPARE(expected.at(0), QSet<int>({ songIDs_.at(0), songIDs_.at(1) }));
    QCOMPARE(expected.at(1), QSet<int>());

    // Once the lists hold them, the media are no longer pending: the next
    // search must count them from the lists as they are now.
    quint64 writes = MediaNGramIndexManager::postingsWrites();
    if (how == QLatin1String("build")) {
        manager->rebuild();
    } else {
        manager->mergePending();
    }
    if (how == QLatin1String("flood")) {
        // Three more media with words of some 7,500 trigrams each, merged
        // one after the other; none of the letters of the text, so that the
        // lists of its trigrams are not written again.
        const QString letters = QStringLiteral("cdefghjklmopqstuvwxy");
        QRandomGenerator random(7);
        for (int m = 2; m < 5; ++m) {
            QStringList words;
            for (int i = 0; i < 7000; ++i) {
                QString word;
                for (int c = 0; c < 5; ++c)
                    word += letters.at(random.bounded(int(letters.size())));
                words.append(word);
            }
            const QString title = words.join(QLatin1Char(' '));
            const int id = songIDs_.at(m);
            QCOMPARE(SqliteTest::run(
                             db(),
                             QStringLiteral("UPDATE media SET title = ?1 WHERE media_id = ?2;"),
                             { title, id }),
                     SQLITE_OK);
            // In one update, as a saved notice writes a media's words: a
            // commit for each of its thousands of words would cost more than
            // the rest of the test.
            database()->beginUpdate();
            manager->indexText(title, id);
            database()->endUpdate();
            manager->mergePending();
        }
        QStringList written;
        QVERIFY(!MediaNGramIndexManager::postingsWrittenSince(&writes, &written));
    }
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM ngram_index_pending;"))
                     .toInt(),
             0);
    for (const QString &text : texts) {
        filter->setFilterText(text.left(4));
        filter->setFilterText(text);
        const QList<int> output = outputMediaIDs();
        QCOMPARE(QSet<int>(output.begin(), output.end()),
                 ReferenceScorer(db()).search(songIDs_, text, 80));
    }
}

void TestPlayListAspectSearchFilter::keystrokeWritesNoRow_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::newRow("trigrams") << QStringLiteral("beat") << QStringLiteral("beatl");
    QTest::newRow("LIKE") << QStringLiteral("b") << QStringLiteral("be");
    QTest::newRow("text cleared") << QStringLiteral("b") << QString();
    QTest::newRow("from LIKE to trigrams") << QStringLiteral("be") << QStringLiteral("bea");
}

void TestPlayListAspectSearchFilter::keystrokeWritesNoRow()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    SearchFilter *filter = makeChain(songIDs_);
    filter->setFilterText(typed);

    // The result reaches the next link through the output table, which a
    // keystroke neither fills nor defines anew.
    SqliteTest::Trace trace(db());
    filter->setFilterText(text);
    for (const QString &statement : trace.statements()) {
        QVERIFY2(!statement.startsWith(QLatin1String("INSERT"), Qt::CaseInsensitive)
                         && !statement.startsWith(QLatin1String("CREATE"), Qt::CaseInsensitive)
                         && !statement.startsWith(QLatin1String("DROP"), Qt::CaseInsensitive),
                 qPrintable(statement));
    }
    const ReferenceScorer reference(db());
    const QList<int> output = outputMediaIDs();
    QCOMPARE(QSet<int>(output.begin(), output.end()), reference.search(songIDs_, text, 80));
    verifyOutputRows(!(text.size() > 2));
}

void TestPlayListAspectSearchFilter::inputChangedBehindTheChainIsReadAgain_data()
{
    // Each write runs between two runs of the filter that start at it, with
    // no run of the chain in between. Writes that leave the input's media as
    // they were must not make the search read the input again.
    QTest::addColumn<QString>("write");
    QTest::addColumn<bool>("inputKept");
    QTest::newRow("input row deleted")
            << QStringLiteral("DELETE FROM pl WHERE media_id = ?1;") << false;
    QTest::newRow("every input row deleted") << QStringLiteral("DELETE FROM pl;") << false;
    QTest::newRow("input hidden by a temporary table")
            << QStringLiteral("CREATE TEMPORARY TABLE pl AS SELECT * FROM main.pl WHERE "
                              "media_id <> ?1;")
            << false;
    QTest::newRow("media row written in place")
            << QStringLiteral("UPDATE media SET playcount = 3 WHERE media_id = ?1;") << true;
    QTest::newRow("media row saved anew")
            << QStringLiteral("INSERT OR REPLACE INTO media (media_id, title, album, artist, "
                              "albumartist) SELECT media_id, title, album, artist, albumartist "
                              "FROM media WHERE media_id = ?1;")
            << true;
    // The input holds ?2 from the start, a media without a row until now.
    QTest::newRow("media row added for an input row")
            << QStringLiteral("INSERT INTO media (media_id, title, album, artist, albumartist) "
                              "VALUES (?2, 'Beatles Live', '', '', '');")
            << false;
    QTest::newRow("media row added outside the input")
            << QStringLiteral("INSERT INTO media (media_id, title, album, artist, albumartist) "
                              "VALUES (?2 + 1, 'Beatles Live', '', '', '');")
            << true;
}

void TestPlayListAspectSearchFilter::inputChangedBehindTheChainIsReadAgain()
{
    QFETCH(QString, write);
    QFETCH(bool, inputKept);
    const int rowless = songIDs_.last() + 100;
    QList<int> input = songIDs_;
    input.append(rowless);
    SearchFilter *filter = makeChain(input);
    filter->setFilterText(QStringLiteral("beatles"));
    const QList<int> before = outputMediaIDs();
    QCOMPARE(before.size(), 2);

    // The next text must not be searched in the input as the last run read
    // it when the write changed it.
    QCOMPARE(SqliteTest::run(db(), write, { before.first(), rowless }), SQLITE_OK);
    MediaNGramIndexManager *manager = MediaNGramIndexManager::managers().value(database());
    QVERIFY(manager);
    // A media row written anew loses its words until its saved notice
    // brings them back, as the library's save does.
    for (const int id : { before.first(), rowless, rowless + 1 }) {
        const QVariantList texts =
                SqliteTest::rows(db(),
                                 QStringLiteral("SELECT title, album, artist, albumartist FROM "
                                                "media WHERE media_id = ?1 AND NOT EXISTS (SELECT "
                                                "1 FROM token_index WHERE media_id = ?1);"),
                                 { id })
                        .value(0);
        for (const QVariant &field : texts)
            manager->indexText(field.toString(), id);
    }
    const QList<QVariant> inputRows =
            SqliteTest::column(db(), QStringLiteral("SELECT media_id FROM pl;"));
    input.clear();
    for (const QVariant &id : inputRows)
        input.append(id.toInt());
    SqliteTest::Trace trace(db());
    filter->setFilterText(QStringLiteral("beatle"));
    if (inputKept) {
        for (const QString &statement : trace.statements())
            QVERIFY2(!statement.contains(QLatin1String("FROM \"pl\", media")),
                     qPrintable(statement));
    }
    const ReferenceScorer reference(db());
    const QList<int> output = outputMediaIDs();
    QCOMPARE(QSet<int>(output.begin(), output.end()),
             reference.search(input, QStringLiteral("beatle"), 80));
}

void TestPlayListAspectSearchFilter::searchesWhileAScanSavesMedia()
{
    SearchFilter *filter = makeChain(songIDs_);
    QVERIFY(filter);
    const QStringList texts{ QStringLiteral("beatles"), QStringLiteral("stones"), QString() };
    const ReferenceScorer reference(db());
    QList<QSet<int>> expected;
    for (const QString &text : texts)
        expected.append(text.isEmpty() ? QSet<int>(songIDs_.begin(), songIDs_.end())
                                       : reference.search(songIDs_, text, 80));

    // A scan saves media on a thread of its own and the index worker writes
    // their words on another, both through the one connection that the
    // chain's links use. Every search runs whole, whatever they are doing.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    std::atomic<bool> scanned{ false };
    // One count per stored song. Each search waits for the scan to store
    // another: a lock that the searches take again as soon as they let go of
    // it would keep the scan waiting for minutes on a busy machine.
    QSemaphore stored;
    std::unique_ptr<QThread> scan(QThread::create([&] {
        for (int i = 0; i < 600; ++i) {
            SongLibrary::storeSong(
                    database(), library_->path(QStringLiteral("scan/%1.song").arg(i)),
                    QStringLiteral("TITLE=Scanned Beatles Stones %1\nALBUM=Scan %2\n")
                            .arg(i)
                            .arg(i / 10)
                            .toUtf8());
            stored.release();
        }
        scanned = true;
        // For a search that waits after the last song's count was taken.
        stored.release();
    }));
    scan->start();
    int runs = 0;
    while (!scanned || runs < texts.size()) {
        if (!scanned) {
            stored.acquire();
            stored.tryAcquire(stored.available());
        }
        filter->setFilterText(texts.at(runs % texts.size()));
        QList<int> output;
        {
            QMutexLocker locker(database()->mutex());
            output = outputMediaIDs();
        }
        QCOMPARE(QSet<int>(output.begin(), output.end()), expected.at(runs % texts.size()));
        ++runs;
    }
    QVERIFY(scan->wait());
}

// A search typed while a scan saves media: the scan's rows are there, but
// the index's worker puts off writing their words until the scan's update
// ends. The search then shows them without being typed again.
void TestPlayListAspectSearchFilter::searchFollowsTheWordsWrittenAfterAScan()
{
    // The list shown holds the media that the scan is about to save.
    const int scannedID = songIDs_.last() + 1;
    QList<int> input = songIDs_;
    input.append(scannedID);
    SearchFilter *filter = makeChain(input);
    QVERIFY(filter);

    QSemaphore stored;
    QSemaphore scanMayEnd;
    int storedID = -1;
    std::unique_ptr<QThread> scan(QThread::create([&] {
        database()->beginUpdate();
        storedID = SongLibrary::storeSong(database(), library_->path(QStringLiteral("quokka.song")),
                                          QByteArrayLiteral("TITLE=Quokka Walk\nALBUM=Scan\n"));
        stored.release();
        scanMayEnd.acquire();
        database()->endUpdate();
    }));
    scan->start();
    stored.acquire();
    QCOMPARE(storedID, scannedID);
    filter->setFilterText(QStringLiteral("quokka"));
    scanMayEnd.release();
    QVERIFY(scan->wait());

    const auto shown = [this] {
        QMutexLocker locker(database()->mutex());
        return outputMediaIDs();
    };
    QTRY_COMPARE(shown(), QList<int>{ scannedID });
}

void TestPlayListAspectSearchFilter::largeLibraryMatchesReference_data()
{
    QTest::addColumn<int>("threshold");
    // Between two media ids of the library.
    QTest::addColumn<int>("step");
    for (int threshold : { 80, 50, 0, 99 })
        QTest::addRow("%d", threshold) << threshold << 3;
    // Ids too far apart for a table by id: the search counts by input row.
    QTest::newRow("80, ids far apart") << 80 << 1000;
}

void TestPlayListAspectSearchFilter::largeLibraryMatchesReference()
{
    QFETCH(int, threshold);
    QFETCH(int, step);

    // Words of the library below: the syllables within a word are common
    // trigrams, the trigrams across two of them rarer ones.
    const QList<QPair<const char *, QString>> texts = {
        { "word", QStringLiteral("vellotor") },
        { "long word", QStringLiteral("dunkavelsa") },
        { "long word with a typo", QStringLiteral("dunkaxelsa") },
        { "long word with two typos", QStringLiteral("dunxavelxa") },
        { "word of common trigrams only", QStringLiteral("sasasa") },
        { "one trigram", QStringLiteral("vel") },
        { "one rare trigram", QStringLiteral("ork") },
        { "no such trigram", QStringLiteral("qqq") },
        { "two characters and a word", QStringLiteral("ka torvel") },
        { "two short words", QStringLiteral("ka lo ") },
        { "repeated trigrams", QStringLiteral("torkatorka") },
        { "three words", QStringLiteral("sakamo velren dunlo") },
        { "word and a typo", QStringLiteral("renmi kaxor") },
    };

    // Enough media that the posting lists of common trigrams are stored as
    // bits (while the ids stand close) and those of rare ones as ids over
    // several blocks; some media stand in the input twice.
    static const char *const syllables[] = { "ka",  "lo", "mi",  "ren", "sa",  "tor", "vel", "dun",
                                             "ork", "ne", "qua", "zel", "fin", "mor", "ath", "ul" };
    QRandomGenerator random(7);
    const auto words = [&random](int count) {
        QStringList list;
        for (int i = 0; i < count; ++i) {
            QString word;
            const int parts = 1 + int(random.bounded(4));
            for (int j = 0; j < parts; ++j)
                word += QLatin1String(syllables[random.bounded(int(std::size(syllables)))]);
            word[0] = word[0].toUpper();
            list.append(word);
        }
        return list.join(QLatin1Char(' '));
    };
    QList<int> input = songIDs_;
    const int firstID = songIDs_.last() + 1;
    // One statement for all the rows: preparing an insert into the media
    // table, with its indexes and triggers, costs more than running it.
    sqlite3_stmt *prepared = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db(),
                                "INSERT INTO media (media_id, filename, title, album, artist, "
                                "albumartist) VALUES (?1, ?2, ?3, ?4, ?5, ?6);",
                                -1, &prepared, nullptr),
             SQLITE_OK);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> insert(prepared, sqlite3_finalize);
    database()->beginUpdate();
    for (int id = firstID; id < firstID + 3000 * step; id += step) {
        SqliteTest::bindValues(insert.get(),
                               { id, QStringLiteral("l%1.ogg").arg(id),
                                 words(1 + int(random.bounded(3))), words(2), words(1), words(1) });
        const int inserted = sqlite3_step(insert.get());
        sqlite3_reset(insert.get());
        QCOMPARE(inserted, SQLITE_DONE);
        input.append(id);
        if ((id - firstID) / step % 37 == 0)
            input.append(id);
    }
    database()->endUpdate();
    SearchFilter *filter = makeChain(input);
    QVERIFY(filter);

    // Both forms of list are there, ids over several blocks among them.
    int bitsLists = 0, longIDLists = 0;
    for (const QVariant &value :
         SqliteTest::column(db(), QStringLiteral("SELECT postings FROM ngram_index;"))) {
        const QByteArray stored = value.toByteArray();
        const MediaNGramPostings::Reader reader(stored.constData(), int(stored.size()));
        if (reader.isBits())
            ++bitsLists;
        else if (reader.distinctCount() > qsizetype(2) * MediaNGramPostings::skipBlock)
            ++longIDLists;
    }
    QVERIFY(step > 16 || bitsLists > 10);
    QVERIFY(longIDLists > 10);

    SearchFilter::setGlobalMatchThresholdPercentage(threshold);
    filter->playListAspect()->update();
    const ReferenceScorer reference(db());
    for (const auto &text : texts) {
        filter->setFilterText(text.second);
        const QList<int> output = outputMediaIDs();
        const QSet<int> found(output.begin(), output.end());
        const QSet<int> expected = reference.search(input, text.second, threshold);
        QVERIFY2(found == expected,
                 qPrintable(QStringLiteral("%1: %2 found, %3 expected, %4 in common")
                                    .arg(QLatin1String(text.first))
                                    .arg(found.size())
                                    .arg(expected.size())
                                    .arg(QSet<int>(found).intersect(expected).size())));
        verifyOutputRows(false);
    }
}

VELLORA_TEST_MAIN(TestPlayListAspectSearchFilter)

#include "tst_playlistaspectsearchfilter.moc"
