/*
 * Tests the link that counts the titles reaching it in a playlist aspect chain, sums their play
 * time and file size, and turns them into displayText, announced by statisticsUpdated. Each test
 * adds songs whose playtime and filesize are written straight into the media table. It builds a
 * chain of the start link, an optional MinimumFilter and the gatherer created by its registry
 * name, runs it, and compares figures and text. LaterLink changes state behind the gatherer, and
 * GathererTranslator checks which translation context the texts use.
 */
#include "helperfunctions.h"
#include "mediadatabase.h"
#include "mediaidentifier.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "aspects/playlistaspectstatisticsgatherer.h"
#include "singletoncreators.h"
#include "songlibrary.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTranslator>

#include <memory>

namespace {

typedef PlayListAspectStatisticsGatherer Gatherer;

// A filter before the gatherer: a table of its own with the input rows whose
// media id is at least its minimum.
class MinimumFilter : public PlayListAspectExtension
{
    Q_OBJECT

public:
    // The name hangs on the aspect's prefix, so it is empty until the filter belongs to an aspect.
    QString outputTableName() const override
    {
        return playListAspect() ? playListAspect()->prefix() + QStringLiteral("minimumfilter")
                                : QString();
    }
    // Drops and remakes its temporary table at each run, keeping input rows whose media_id is at
    // least minimum_. The minimum is bound as ?1 rather than written into the SQL, and both table
    // names are quoted.
    void execute(bool, PlayListAspectExtension *) override
    {
        const QString output = quotedTableName(outputTableName());
        executeStatements(QStringLiteral("DROP TABLE IF EXISTS %1; CREATE TEMPORARY TABLE %1 AS "
                                         "SELECT * FROM %2 WHERE media_id >= ?1;")
                                  .arg(output, quotedTableName(inputTableName())),
                          { minimum_ });
        mediaDatabase()->checkStatements();
    }
    void updateView(bool, PlayListAspectExtension *) override { }

    // The begin/end pair around the change makes the chain run from this link, so each call gives
    // the gatherer one more run and one more statisticsUpdated.
    void setMinimum(int minimum)
    {
        beginStateChange();
        minimum_ = minimum;
        endStateChange();
    }

private:
    // With 0, every row with a non-negative media id gets through.
    int minimum_ = 0;
};

// A link after the gatherer whose state changes run the chain from itself.
class LaterLink : public PlayListAspectExtension
{
    Q_OBJECT

public:
    // Passes on its input's name, so it makes no table of its own.
    QString outputTableName() const override { return inputTableName(); }
    void execute(bool, PlayListAspectExtension *) override { ++executions; }
    void updateView(bool, PlayListAspectExtension *) override { }
    // An empty state change: nothing is altered, yet the chain runs from this link.
    void change()
    {
        beginStateChange();
        endStateChange();
    }

    // Counts runs of this link; laterChangesDoNotRunIt expects 2, one from update() and one from
    // change().
    int executions = 0;
};

// Answers the gatherer's texts in another language, and only under the
// gatherer's class name.
class GathererTranslator : public QTranslator
{
public:
    // Answers only in the gatherer's context and returns an empty string otherwise, which leaves
    // the source text in place. The translations put %3 before %2, so the test can see that
    // arguments are placed by number.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "PlayListAspectStatisticsGatherer") != 0)
            return QString();
        const QString source = QString::fromUtf8(sourceText);
        if (source == QLatin1String("No titles found."))
            return QStringLiteral("Keine Titel gefunden.");
        if (source == QLatin1String("%1 title, %2, %3"))
            return QStringLiteral("%1 Titel (%3, %2)");
        if (source == QLatin1String("%1 titles, %2, %3"))
            return QStringLiteral("%1 Titel insgesamt (%3, %2)");
        return QString();
    }
    bool isEmpty() const override { return false; }
};

} // namespace

class TestPlayListAspectStatisticsGatherer : public QObject, private SongLibraryTest
{
    Q_OBJECT

public:
    TestPlayListAspectStatisticsGatherer() : SongLibraryTest(QStringLiteral("Statistics")) { }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void linkIdentity();
    void emptyInput();
    void figuresAndText_data();
    void figuresAndText();
    void rowsWithoutMediaTakeNoPart();
    void mediaWithoutFileSize();
    void describesWhatTheFilterLetsThrough();
    void laterChangesDoNotRunIt();
    void failedStatementKeepsTheFigures();
    void tableNameThatIsNoPlainWord();
    void translatedInItsOwnContext();

private:
    // A song with that play time and file size in its media row.
    int song(int seconds, const QVariant &bytes);
    // Start link, optionally a minimum filter, then the gatherer.
    Gatherer *makeChain(PlayList *playList, MinimumFilter **filter = nullptr);

    // Numbers the song file names; init does not reset it, so the names stay distinct across
    // tests.
    int songs_ = 0;
};

void TestPlayListAspectStatisticsGatherer::initTestCase()
{
    registerSongIdentifier();
}

void TestPlayListAspectStatisticsGatherer::init()
{
    // Each test gets a library of its own, dropped again in cleanup.
    QVERIFY(makeLibrary());
}

void TestPlayListAspectStatisticsGatherer::cleanup()
{
    dropLibrary();
}

// Adds a song, then writes play time and file size into its media row directly; a null QVariant
// leaves the file size unset. Returns 0 if the update fails, so the test's own comparisons fail
// instead.
int TestPlayListAspectStatisticsGatherer::song(int seconds, const QVariant &bytes)
{
    const int id = library_->addSong(QStringLiteral("s%1.song").arg(++songs_),
                                     { { QStringLiteral("TITLE"), QStringLiteral("Song") } });
    if (SqliteTest::run(db(),
                        QStringLiteral("UPDATE media SET playtime = ?1, filesize = ?2 "
                                       "WHERE media_id = ?3;"),
                        { seconds, bytes, id })
        != SQLITE_OK)
        return 0;
    return id;
}

// Each call makes a new aspect named "aspect" on the playlist, reached later through the
// gatherer's playListAspect(). The filter goes in before the gatherer so the gatherer reads its
// table. qobject_cast gives null if the registry made something else.
Gatherer *TestPlayListAspectStatisticsGatherer::makeChain(PlayList *playList,
                                                          MinimumFilter **filter)
{
    auto *aspect = new PlayListAspect(playList, QStringLiteral("aspect"));
    if (filter) {
        *filter = new MinimumFilter;
        aspect->appendExtension(*filter);
    }
    return qobject_cast<Gatherer *>(aspect->appendExtension(QStringLiteral("StatisticsGatherer")));
}

void TestPlayListAspectStatisticsGatherer::linkIdentity()
{
    // The registry hands out the gatherer's own factory under the name "StatisticsGatherer".
    QCOMPARE(PlayListAspectExtensionRegistry::instance()->factory(
                     QStringLiteral("StatisticsGatherer")),
             Gatherer::registeredExtensionFactory());

    PlayList *playList = makePlayList({ song(10, 100), song(20, 200) }, QStringLiteral("P"));
    Gatherer *gatherer = makeChain(playList);
    QVERIFY(gatherer);
    PlayListAspect *aspect = gatherer->playListAspect();
    QCOMPARE(gatherer->identifier(), QStringLiteral("P_aspect_statistics"));
    QCOMPARE(aspect->findByIdentifier(QStringLiteral("statistics")), gatherer);
    // With only the start link before it, its output is the playlist's own table "P": it passes on
    // what it reads.
    QCOMPARE(gatherer->outputTableName(), QStringLiteral("P"));
    QVERIFY(gatherer->isActive());
    QVERIFY(!gatherer->isFiltering());
    QCOMPARE(gatherer->effectiveItemCount(), 2);

    // It has no state of its own.
    aspect->saveToDatabase();
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT COUNT(*) FROM session_states "
                                              "WHERE state_id = ?1;"),
                               { gatherer->identifier() })
                     .toInt(),
             0);

    const QMetaObject *meta = gatherer->metaObject();
    const QMetaProperty text = meta->property(meta->indexOfProperty("displayText"));
    QVERIFY(text.isValid());
    QVERIFY(!text.isWritable());
    QCOMPARE(text.notifySignal().methodSignature(), QByteArray("statisticsUpdated(QString)"));
}

void TestPlayListAspectStatisticsGatherer::emptyInput()
{
    PlayList *playList = makePlayList({});
    Gatherer *gatherer = makeChain(playList);
    QSignalSpy updated(gatherer, &Gatherer::statisticsUpdated);
    // The text is there before any run.
    QCOMPARE(gatherer->displayText(), QStringLiteral("No titles found."));

    gatherer->playListAspect()->update();
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.at(0).at(0).toString(), QStringLiteral("No titles found."));
    QCOMPARE(gatherer->property("displayText").toString(), QStringLiteral("No titles found."));
    QCOMPARE(gatherer->totalPlayTime(), 0);
    QCOMPARE(gatherer->totalFileSize(), 0);
    QCOMPARE(gatherer->titleCount(), 0);

    // Emptied after it had rows: the sums are NULL and read as 0.
    playList->appendMediaIDs(MediaIDList{ song(30, 4096) });
    // Appending to the playlist runs the chain without an update() call.
    QCOMPARE(gatherer->titleCount(), 1);
    playList->clear();
    QCOMPARE(gatherer->titleCount(), 0);
    QCOMPARE(gatherer->totalPlayTime(), 0);
    QCOMPARE(gatherer->totalFileSize(), 0);
    QCOMPARE(updated.last().at(0).toString(), QStringLiteral("No titles found."));
}

void TestPlayListAspectStatisticsGatherer::figuresAndText_data()
{
    // Each row gives play times and file sizes per song, and the expected text: the count with
    // "title" for one and "titles" otherwise, then the length, then the size.
    QTest::addColumn<QList<int>>("seconds");
    QTest::addColumn<QList<qint64>>("bytes");
    QTest::addColumn<QString>("text");

    // 59 s stays plain seconds and 1024 bytes make 1.0 KiB. A title of 0 s and 0 bytes still
    // counts as one.
    QTest::newRow("one title, seconds only")
            << QList<int>{ 59 } << QList<qint64>{ 1024 } << QStringLiteral("1 title, 59, 1.0 KiB");
    QTest::newRow("a title of no length")
            << QList<int>{ 0 } << QList<qint64>{ 0 } << QStringLiteral("1 title, 0, 0.0 KiB");
    // 300 + 300 s = 600 s gives 10:00; 250 + 250 = 500 bytes gives 0.5 KiB.
    QTest::newRow("minutes") << QList<int>{ 300, 300 } << QList<qint64>{ 250, 250 }
                             << QStringLiteral("2 titles, 10:00, 0.5 KiB");
    QTest::newRow("exactly one MiB is still KiB") << QList<int>{ 61 } << QList<qint64>{ 1048576 }
                                                  << QStringLiteral("1 title, 1:01, 1024.0 KiB");
    // 61 + 3599 = 3660 s gives 1:01:00; 1048576 + 524288 = 1572864 bytes gives 1.50 MiB, with two
    // decimals from MiB on.
    QTest::newRow("hours") << QList<int>{ 61, 3599 } << QList<qint64>{ 1048576, 524288 }
                           << QStringLiteral("2 titles, 1:01:00, 1.50 MiB");
    // Sums beyond 32 bits.
    QTest::newRow("days") << QList<int>{ 86400, 3661, 0 }
                          << QList<qint64>{ Q_INT64_C(2147483648), Q_INT64_C(1073741824),
                                            Q_INT64_C(0) }
                          << QStringLiteral("3 titles, 1:01:01:01, 3.00 GiB");
}

void TestPlayListAspectStatisticsGatherer::figuresAndText()
{
    QFETCH(QList<int>, seconds);
    QFETCH(QList<qint64>, bytes);
    QFETCH(QString, text);

    MediaIDList ids;
    // Totals are qint64 because the days row sums 2147483648 + 1073741824 bytes, 3.00 GiB, beyond
    // int. Its 86400 + 3661 = 90061 s shows as 1:01:01:01.
    qint64 totalSeconds = 0;
    qint64 totalBytes = 0;
    for (int i = 0; i < seconds.size(); ++i) {
        ids.append(song(seconds.at(i), bytes.at(i)));
        totalSeconds += seconds.at(i);
        totalBytes += bytes.at(i);
    }
    Gatherer *gatherer = makeChain(makePlayList(ids));
    QSignalSpy updated(gatherer, &Gatherer::statisticsUpdated);
    gatherer->playListAspect()->update();

    // Cast so that QCOMPARE compares two ints.
    QCOMPARE(gatherer->titleCount(), int(seconds.size()));
    QCOMPARE(gatherer->totalPlayTime(), totalSeconds);
    QCOMPARE(gatherer->totalFileSize(), totalBytes);
    QCOMPARE(gatherer->displayText(), text);
    // The same as the formatting helpers give.
    QCOMPARE(gatherer->displayText().section(QLatin1String(", "), 1),
             lengthToString(int(totalSeconds), true) + QLatin1String(", ")
                     + fileSizeToString(totalBytes));
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.at(0).at(0).toString(), text);
}

void TestPlayListAspectStatisticsGatherer::rowsWithoutMediaTakeNoPart()
{
    const int known = song(100, 2048);
    // Media id 777777 has no media row: it stays a row of the chain but is no title. The known
    // song counts twice, giving 2 × 100 s = 3:20 and 2 × 2048 bytes = 4.0 KiB.
    Gatherer *gatherer = makeChain(makePlayList({ known, 777777, known }));
    gatherer->playListAspect()->update();
    QCOMPARE(gatherer->effectiveItemCount(), 3);
    QCOMPARE(gatherer->titleCount(), 2);
    QCOMPARE(gatherer->totalPlayTime(), 200);
    QCOMPARE(gatherer->totalFileSize(), 4096);
    QCOMPARE(gatherer->displayText(), QStringLiteral("2 titles, 3:20, 4.0 KiB"));
}

void TestPlayListAspectStatisticsGatherer::mediaWithoutFileSize()
{
    // No file size: no title, but its play time still counts.
    const int sized = song(100, 3072);
    const int unsized = song(50, QVariant());
    Gatherer *gatherer = makeChain(makePlayList({ sized, unsized }));
    gatherer->playListAspect()->update();
    // The unsized song adds its 50 s to the sized one's 100 s, 2:30 in all, but adds no bytes and
    // no title.
    QCOMPARE(gatherer->titleCount(), 1);
    QCOMPARE(gatherer->totalPlayTime(), 150);
    QCOMPARE(gatherer->totalFileSize(), 3072);
    QCOMPARE(gatherer->displayText(), QStringLiteral("1 title, 2:30, 3.0 KiB"));

    // Only such media: the count decides, the length is not shown.
    Gatherer *alone = makeChain(makePlayList({ unsized }, QStringLiteral("alone")));
    alone->playListAspect()->update();
    QCOMPARE(alone->titleCount(), 0);
    QCOMPARE(alone->totalPlayTime(), 50);
    QCOMPARE(alone->displayText(), QStringLiteral("No titles found."));
}

void TestPlayListAspectStatisticsGatherer::describesWhatTheFilterLetsThrough()
{
    // Song i, for i from 1 to 4, gets 60·i seconds and 1024·i bytes: 600 s and 10240 bytes in all,
    // 10:00 and 10.0 KiB.
    MediaIDList ids;
    for (int i = 1; i <= 4; ++i)
        ids.append(song(60 * i, 1024 * i));
    MinimumFilter *filter = nullptr;
    Gatherer *gatherer = makeChain(makePlayList(ids), &filter);
    QSignalSpy updated(gatherer, &Gatherer::statisticsUpdated);
    gatherer->playListAspect()->update();
    QCOMPARE(gatherer->displayText(), QStringLiteral("4 titles, 10:00, 10.0 KiB"));
    // The gatherer's output is the filter's table: it reads that table and passes it on.
    QCOMPARE(gatherer->outputTableName(), filter->outputTableName());

    // From the third song's id on, songs 3 and 4 remain: 180 + 240 s = 7:00 and 3072 + 4096 bytes
    // = 7.0 KiB.
    filter->setMinimum(ids.at(2));
    QCOMPARE(gatherer->effectiveItemCount(), 2);
    QCOMPARE(gatherer->displayText(), QStringLiteral("2 titles, 7:00, 7.0 KiB"));
    filter->setMinimum(ids.at(3));
    QCOMPARE(gatherer->displayText(), QStringLiteral("1 title, 4:00, 4.0 KiB"));
    filter->setMinimum(ids.at(3) + 1);
    QCOMPARE(gatherer->displayText(), QStringLiteral("No titles found."));
    // One announcement from update() and one for each of the three setMinimum calls.
    QCOMPARE(updated.count(), 4);
    QCOMPARE(updated.at(1).at(0).toString(), QStringLiteral("2 titles, 7:00, 7.0 KiB"));
}

void TestPlayListAspectStatisticsGatherer::laterChangesDoNotRunIt()
{
    Gatherer *gatherer = makeChain(makePlayList({ song(10, 10) }));
    auto *later = new LaterLink;
    gatherer->playListAspect()->appendExtension(later);
    gatherer->playListAspect()->update();
    QSignalSpy updated(gatherer, &Gatherer::statisticsUpdated);

    // A run started by the later link covers only that link and what follows it, so the gatherer
    // announces nothing.
    later->change();
    QCOMPARE(later->executions, 2);
    QCOMPARE(updated.count(), 0);
}

void TestPlayListAspectStatisticsGatherer::failedStatementKeepsTheFigures()
{
    MinimumFilter *filter = nullptr;
    Gatherer *gatherer = makeChain(makePlayList({ song(90, 2048), song(30, 1024) }), &filter);
    gatherer->playListAspect()->update();
    QCOMPARE(gatherer->displayText(), QStringLiteral("2 titles, 2:00, 3.0 KiB"));

    // Its input is gone: a run from the gatherer alone finds nothing to read.
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("DROP TABLE \"%1\";").arg(filter->outputTableName())),
             SQLITE_OK);
    database()->checkStatements();
    QSignalSpy updated(gatherer, &Gatherer::statisticsUpdated);
    // Even with its input table gone, the gatherer announces once and keeps the figures of the
    // last good run: 90 + 30 s = 2:00 and 2048 + 1024 bytes = 3.0 KiB.
    gatherer->update();
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.at(0).at(0).toString(), QStringLiteral("2 titles, 2:00, 3.0 KiB"));
    QCOMPARE(gatherer->titleCount(), 2);
    QCOMPARE(gatherer->totalPlayTime(), 120);
    QCOMPARE(gatherer->totalFileSize(), 3072);
}

void TestPlayListAspectStatisticsGatherer::tableNameThatIsNoPlainWord()
{
    // The playlist name holds a quote, a comma, a semicolon and a comment marker, yet the figures
    // still come out: 5 + 5 s = 10, 1024 + 1024 bytes = 2.0 KiB.
    PlayList *playList =
            makePlayList({ song(5, 1024), song(5, 1024) }, QStringLiteral("x\" , media; --"));
    Gatherer *gatherer = makeChain(playList);
    gatherer->playListAspect()->update();
    QCOMPARE(gatherer->displayText(), QStringLiteral("2 titles, 10, 2.0 KiB"));
}

void TestPlayListAspectStatisticsGatherer::translatedInItsOwnContext()
{
    Gatherer *gatherer = makeChain(makePlayList({ song(61, 1024) }));
    Gatherer *several =
            makeChain(makePlayList({ song(1, 512), song(1, 512) }, QStringLiteral("b")));
    Gatherer *none = makeChain(makePlayList({}, QStringLiteral("c")));
    // The runs happen before the translator is installed, yet the texts read later come out
    // translated, so displayText is formed when it is read.
    for (Gatherer *each : { gatherer, several, none })
        each->playListAspect()->update();

    GathererTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QString one = gatherer->displayText();
    const QString many = several->displayText();
    const QString nothing = none->displayText();
    QCoreApplication::removeTranslator(&translator);

    // The swapped arguments show that %2 is the length and %3 the size. Two titles of 1 s each
    // make "2", and 512 + 512 bytes make 1.0 KiB.
    QCOMPARE(one, QStringLiteral("1 Titel (1.0 KiB, 1:01)"));
    QCOMPARE(many, QStringLiteral("2 Titel insgesamt (1.0 KiB, 2)"));
    QCOMPARE(nothing, QStringLiteral("Keine Titel gefunden."));
    // Once the translator is removed, the same gatherer gives the source text again.
    QCOMPARE(gatherer->displayText(), QStringLiteral("1 title, 1:01, 1.0 KiB"));
}

VELLORA_TEST_MAIN(TestPlayListAspectStatisticsGatherer)
#include "tst_playlistaspectstatisticsgatherer.moc"
