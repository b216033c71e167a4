/*
 * Checks the process-wide table that maps file extensions to backend names, and standalone tables
 * filled by hand. initTestCase registers the recorder factory with the global registry, so it
 * becomes the default engine, and init() resets the shared table to its defaults before every
 * test. A test that adds configurations therefore leaves nothing behind for the next one. Lookup
 * rules are checked on local tables numbered by addNumberedDefaults. The last test reads the
 * shared table from pool threads while the main thread keeps rebuilding it.
 */
#include "playback/playbackbackendconfigurations.h"
#include "playback/playbackbackendregistry.h"
#include "recordingplaybackbackend.h"
#include "testsupport.h"

#include <QRunnable>
#include <QThreadPool>

#include <atomic>

namespace {

// Sixteen comma-separated lists in the order the default setup must produce them; defaultTypes
// compares the table against this exactly, and addNumberedDefaults numbers by position, so "mp3",
// the third list, becomes config3.
const QStringList defaultExtensionLists{
    QStringLiteral("ogg,opus,oga"), QStringLiteral("flac"),
    QStringLiteral("mp3"),          QStringLiteral("m4a,m4p,m4b,aac"),
    QStringLiteral("mp4,m4v"),      QStringLiteral("mpc"),
    QStringLiteral("ape"),          QStringLiteral("avi,divx"),
    QStringLiteral("mkv"),          QStringLiteral("mov"),
    QStringLiteral("wma"),          QStringLiteral("wmv"),
    QStringLiteral("wv"),           QStringLiteral("wav"),
    QStringLiteral("asf"),          QStringLiteral("mpg,mpeg"),
};

// The same extensions, flattened in list order and split on single spaces: 24 of them, since
// several lists hold more than one; this must stay in step with the lists above.
const QStringList defaultExtensions = QStringLiteral("ogg opus oga flac mp3 m4a m4p m4b aac mp4 "
                                                     "m4v mpc ape avi divx mkv mov wma wmv wv wav "
                                                     "asf mpg mpeg")
                                              .split(QLatin1Char(' '));

// The engine of this test process, registered first and so the default, and
// one registered later. The registry keeps pointers to both to the end.
RecordingBackendFactory recorder(QStringLiteral("Recorder"));
// Qt Test runs slots in declaration order, so once factoryRegisteredLater registers this one it
// stays registered for readersDuringRebuild, which then also shows it does not take the default.
RecordingBackendFactory later(QStringLiteral("Later"));

// The default lists, each under a name of its own ("config1", "config2", ...),
// so that a lookup shows which configuration answered.
void addNumberedDefaults(PlaybackBackendConfigurations &table)
{
    // Names start at config1, so the zero-based index i gets config(i+1): index 15, "mpg,mpeg",
    // becomes config16.
    for (qsizetype i = 0; i < defaultExtensionLists.size(); ++i)
        table.addConfiguration(defaultExtensionLists.at(i), QStringLiteral("config%1").arg(i + 1));
    // Lookups work without this step, but supportedExtensions stays empty until it runs, as
    // addedConfigurations shows.
    table.rebuildSupportedExtensions();
}

} // namespace

// The table of file types: the built-in types of the default engine, added
// configurations, and which backend a file's name leads to.
class TestPlaybackBackendConfigurations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Proves nothing was registered earlier, so recorder is the first factory and becomes the
        // default.
        QCOMPARE(PlaybackBackendRegistry::instance()->defaultFactory(), nullptr);
        PlaybackBackendRegistry::instance()->registerFactory(&recorder);
    }

    // Undoes the configurations that setupDefaultsReplacesTheTable and factoryRegisteredLater add
    // to the shared table.
    void init() { PlaybackBackendConfigurations::instance()->setupDefaults(); }

    void defaultTypes()
    {
        const PlaybackBackendConfigurations *table = PlaybackBackendConfigurations::instance();

        QCOMPARE(table->extensionLists(), defaultExtensionLists);
        // Every default list is assigned to the default factory's name.
        QCOMPARE(table->backendNames(),
                 QStringList(defaultExtensionLists.size(), QStringLiteral("Recorder")));
        QCOMPARE(table->supportedExtensions().size(), 24);
        QCOMPARE(table->supportedExtensions(), defaultExtensions);
        // Case does not matter: "FLAC" finds the "flac" list.
        QCOMPARE(table->backendNameForFile(QStringLiteral("Track 01.FLAC")),
                 QStringLiteral("Recorder"));
        // No list holds jpg, so the answer is an empty name, not a fallback backend.
        QCOMPARE(table->backendNameForFile(QStringLiteral("cover.jpg")), QString());
    }

    void setupDefaultsReplacesTheTable()
    {
        PlaybackBackendConfigurations *table = PlaybackBackendConfigurations::instance();
        table->addConfiguration(QStringLiteral("xm,mod"), QStringLiteral("Tracker"));
        table->rebuildSupportedExtensions();
        QVERIFY(table->supportedExtensions().contains(QStringLiteral("mod")));

        // The second call replaces the table instead of appending to it: the count below stays at
        // 16, not 32.
        table->setupDefaults();
        table->setupDefaults();

        QCOMPARE(table->extensionLists(), defaultExtensionLists);
        QCOMPARE(table->backendNames().count(QStringLiteral("Recorder")), 16);
        QCOMPARE(table->supportedExtensions(), defaultExtensions);
        // The added Tracker list is gone, so .mod no longer resolves.
        QCOMPARE(table->backendNameForFile(QStringLiteral("tune.mod")), QString());
    }

    void backendNameForExtension_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("backendName");

        QTest::newRow("mp3") << QStringLiteral("mp3") << QStringLiteral("config3");
        QTest::newRow("upper case") << QStringLiteral("MP3") << QStringLiteral("config3");
        QTest::newRow("mixed case") << QStringLiteral("Flac") << QStringLiteral("config2");
        QTest::newRow("second of a list") << QStringLiteral("m4b") << QStringLiteral("config4");
        QTest::newRow("last of the table") << QStringLiteral("mpeg") << QStringLiteral("config16");
        // "wv" is not a substring of "wmv" (list 12), so the search reaches list 13; "wav" in the
        // next row likewise skips list 13.
        QTest::newRow("wv before wav") << QStringLiteral("wv") << QStringLiteral("config13");
        QTest::newRow("wav") << QStringLiteral("wav") << QStringLiteral("config14");
        // The match is on the text of a whole list, not on its elements.
        QTest::newRow("part of an element") << QStringLiteral("m4") << QStringLiteral("config4");
        // "a" first appears in "oga" in list 1, and the earliest list containing the text wins.
        QTest::newRow("one letter") << QStringLiteral("a") << QStringLiteral("config1");
        QTest::newRow("across a comma") << QStringLiteral("g,o") << QStringLiteral("config1");
        // An empty string is contained in every list, so the first list answers.
        QTest::newRow("empty") << QString() << QStringLiteral("config1");
        QTest::newRow("unknown") << QStringLiteral("txt") << QString();
        // The text is searched as given, with no trimming and no dot removed, so these rows fail.
        QTest::newRow("not trimmed") << QStringLiteral("mp3 ") << QString();
        QTest::newRow("with its dot") << QStringLiteral(".mp3") << QString();
    }

    void backendNameForExtension()
    {
        QFETCH(QString, extension);
        QFETCH(QString, backendName);

        // A local table, apart from the shared one, so these rows are not touched by init() or by
        // other tests.
        PlaybackBackendConfigurations table;
        addNumberedDefaults(table);

        QCOMPARE(table.backendNameForExtension(extension), backendName);
    }

    void backendNameForFile_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("backendName");

        QTest::newRow("plain") << QStringLiteral("song.mp3") << QStringLiteral("config3");
        // Only the text after the last dot is looked up: "OGG" here, "txt" in the next row.
        QTest::newRow("several dots, upper case")
                << QStringLiteral("album.live.OGG") << QStringLiteral("config1");
        QTest::newRow("dots in an unknown suffix") << QStringLiteral("notes.mp3.txt") << QString();
        // Without a dot the whole name is searched, so "README" fails while "Flac" matches list 2.
        QTest::newRow("no dot") << QStringLiteral("README") << QString();
        QTest::newRow("no dot, a known name")
                << QStringLiteral("Flac") << QStringLiteral("config2");
        // A trailing dot or an empty name gives an empty extension, which every list contains, so
        // config1 answers.
        QTest::newRow("ends in a dot") << QStringLiteral("track.") << QStringLiteral("config1");
        // The leading dot counts as the separator, leaving "mpc".
        QTest::newRow("hidden file") << QStringLiteral(".mpc") << QStringLiteral("config6");
        QTest::newRow("spaces") << QStringLiteral("01 - Intro.M4A") << QStringLiteral("config4");
        QTest::newRow("empty") << QString() << QStringLiteral("config1");
    }

    void backendNameForFile()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, backendName);

        PlaybackBackendConfigurations table;
        addNumberedDefaults(table);

        QCOMPARE(table.backendNameForFile(fileName), backendName);
    }

    void addedConfigurations()
    {
        PlaybackBackendConfigurations table;
        table.addConfiguration(QStringLiteral("ogg,opus"), QStringLiteral("A"));
        // Adding alone leaves the flattened list empty, while the lookup on the next line already
        // sees the new list.
        QVERIFY(table.supportedExtensions().isEmpty());
        QCOMPARE(table.backendNameForExtension(QStringLiteral("opus")), QStringLiteral("A"));

        table.rebuildSupportedExtensions();
        QCOMPARE(table.supportedExtensions(), QStringList({ "ogg", "opus" }));

        table.addConfiguration(QStringLiteral(",,mp3,,"), QStringLiteral("B"));
        table.addConfiguration(QStringLiteral(" wav"), QStringLiteral("C"));
        table.addConfiguration(QStringLiteral("ogg"), QStringLiteral("D"));
        table.rebuildSupportedExtensions();

        // Flattening drops the empty parts of ",,mp3,," but keeps the space in " wav" and both
        // copies of "ogg".
        QCOMPARE(table.supportedExtensions(), QStringList({ "ogg", "opus", "mp3", " wav", "ogg" }));
        QCOMPARE(table.backendNames(), QStringList({ "A", "B", "C", "D" }));
        // The first configuration that holds an extension plays it.
        QCOMPARE(table.backendNameForExtension(QStringLiteral("ogg")), QStringLiteral("A"));
        // "wav" is a substring of " wav", so C answers even though its element has a leading
        // space.
        QCOMPARE(table.backendNameForExtension(QStringLiteral("wav")), QStringLiteral("C"));
    }

    void factoryRegisteredLater()
    {
        // Goes to the global registry and stays there; recorder came first, so it remains the
        // default.
        PlaybackBackendRegistry::instance()->registerFactory(&later);
        PlaybackBackendConfigurations *table = PlaybackBackendConfigurations::instance();

        // Registering a factory adds nothing to the table by itself.
        QVERIFY(!table->backendNames().contains(QStringLiteral("Later")));
        // The built-in types stay with the engine registered first.
        table->setupDefaults();
        QCOMPARE(table->backendNames().count(QStringLiteral("Recorder")), 16);
        QVERIFY(!table->backendNames().contains(QStringLiteral("Later")));

        table->addConfiguration(QStringLiteral("xm,mod,opus"), QStringLiteral("Later"));
        table->rebuildSupportedExtensions();
        // mid(24) skips the 24 default extensions, so the added list is appended after them.
        QCOMPARE(table->supportedExtensions().mid(24), QStringList({ "xm", "mod", "opus" }));
        QCOMPARE(table->backendNameForFile(QStringLiteral("tune.mod")), QStringLiteral("Later"));
        // opus is also in the first default list, which comes before Later's list, so Recorder
        // answers.
        QCOMPARE(table->backendNameForFile(QStringLiteral("voice.opus")),
                 QStringLiteral("Recorder"));
    }

    // Folder scans read the extensions on pool threads; a table rebuilt
    // meanwhile must never show them a half-built list.
    void readersDuringRebuild()
    {
        PlaybackBackendConfigurations *table = PlaybackBackendConfigurations::instance();
        // Shared by reference with the pool lambdas; atomics so the main thread and four readers
        // can touch them at once.
        std::atomic<bool> finished{ false };
        std::atomic<int> reads{ 0 };
        std::atomic<int> wrongReads{ 0 };

        QThreadPool pool;
        pool.setMaxThreadCount(4);
        for (int i = 0; i < 4; ++i) {
            pool.start(QRunnable::create([&] {
                while (!finished.load()) {
                    // Checks both the flattened list and a lookup; wma is list 11, which every
                    // rebuild puts under Recorder.
                    if (table->supportedExtensions() != defaultExtensions
                        || table->backendNameForFile(QStringLiteral("a.wma"))
                                != QLatin1String("Recorder"))
                        ++wrongReads;
                    ++reads;
                }
            }));
        }
        // At least 2000 rebuilds, and more until the readers have made 2000 reads, so reads
        // overlap many rebuilds even if the pool threads start late.
        for (int i = 0; i < 2000 || reads.load() < 2000; ++i)
            table->setupDefaults();
        finished = true;
        // The lambdas hold references to these locals, so they must all have returned before the
        // function ends.
        pool.waitForDone();

        QCOMPARE(wrongReads.load(), 0);
    }
};

VELLORA_TEST_MAIN(TestPlaybackBackendConfigurations)
#include "tst_playbackbackendconfigurations.moc"
