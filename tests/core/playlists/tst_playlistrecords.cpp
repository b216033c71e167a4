/*
 * Checks how a playlist writes and reads its three-entry session record in the database and its
 * list and definition files, using fixture audio files copied into a fresh folder per test.
 * initTestCase starts the global configuration, singletons and add-ons once and registers the mp3,
 * ogg and flac suffixes, while init and cleanup make and drop the test folder. Most tests build a
 * playlist with makePlayList, save, export or load it, and compare stored entries, written bytes,
 * row locations and the order of emitted signals. Cases that need a self-contained installation or
 * a file size limit run the playlistrecordprobe helper through probe, which turns its key=value
 * output into a map. readLines calls readPlayListFileLines directly on in-memory bytes to cover
 * line ends, encodings and the line length limit.
 */
#include "addonmanager.h"
#include "audiofixtures.h"
#include "globalconfiguration.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "musicfolder.h"
#include "playback/playbackbackendconfigurations.h"
#include "playlists/playlist.h"
#include "playlists/playlist_p.h"
#include "playlistsettling.h"
#include "signallog.h"
#include "singletoncreators.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QMap>
#include <QStringEncoder>

#include <memory>

using VelloraTest::SignalLog;

namespace {

// A stream location that tests put into definitions, rows and files; every expectation keeps it as
// it is, never joined to a folder or made relative.
const QString streamUrl = QStringLiteral("http://radio.example/live.mp3");

// Encodes text as UTF-16 in the given byte order, preceded by a byte order mark, for the readLines
// rows that must be detected as UTF-16.
QByteArray utf16(const QString &text, QStringConverter::Encoding encoding)
{
    // Without WriteBom the bytes would be UTF-16 with no mark, which the "UTF-16 without mark" row
    // shows is rejected as a whole.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

// The UTF-8 bytes of a text whose UTF-8 bytes were taken for Latin-1 once:
// what a file holds after one wrong conversion.
QByteArray doubleEncoded(const QString &text)
{
    // Example: "ë" is the UTF-8 bytes C3 AB; read as Latin-1 these become the two characters "Ã«",
    // whose UTF-8 is four bytes, and that is what this returns.
    return QString::fromLatin1(text.toUtf8()).toUtf8();
}

} // namespace

// A playlist's session-state record and its files: real files in a temporary
// folder, identified by the TagLib scanner into a real database; records with
// placeholders in a portable installation of a helper program; exports that
// fail half-way in a helper whose file size is limited.
class TestPlayListRecords : public QObject, private MusicFolderTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void sessionRecord_data();
    void sessionRecord();
    void sqlDefinitionLosesEmptyLines();
    void recordWithoutFileNameUsesApplicationFolder();
    void recordTypeValue_data();
    void recordTypeValue();
    void recordNotWhole_data();
    void recordNotWhole();
    void recordPlaceholdersExpand_data();
    void recordPlaceholdersExpand();
    void portableRecordMovesWithInstallation();

    void exportNames_data();
    void exportNames();
    void exportWritesUtf8();
    void listFileRoundTrip();
    void definitionFileRoundTrip();
    void loadListFileLines();
    void definitionSuffixInAnyCase();
    void sqlDefinitionFileKeepsItsLines();
    void repairsUtf8ReadAsLatin1();
    void latin1LineNamesItsFile();
    void readLines_data();
    void readLines();
    void damagedFiles_data();
    void damagedFiles();
    void saveToFile();
    void exportFailures_data();
    void exportFailures();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();

private:
    // A leading "~" stands for the root.
    QString expanded(const QString &text) const;
    // Applies the single-text expansion to each entry in order; an empty list gives an empty list.
    QStringList expanded(const QStringList &texts) const;
    // lists/a.mp3, lists/sub/b.ogg, other/c.flac.
    void makeTree();
    // Uses the id that mediaIDForFile gives for the expanded path; stream URLs pass through
    // unchanged since they do not start with "~".
    int mediaID(const QString &relative);
    // Names of files, folders and hidden entries, sorted by name, so a stray temporary file or
    // folder left beside an export shows up in comparisons.
    QStringList filesIn(const QString &relativeFolder) const;
    // The program's output lines "key=value" as a map of lists.
    static QMap<QString, QStringList> probe(const QStringList &arguments, bool *ok);
};

// Runs once for all tests; the add-on manager started here is stopped again in cleanupTestCase.
void TestPlayListRecords::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Morvane Softworks"));
    GlobalConfiguration::instance()->init();
    // The test process is a regular installation, so configDir and appDir are the usual folders;
    // the self-contained case runs only inside the helper program.
    QVERIFY(!GlobalConfiguration::instance()->selfContained());
    initializeSingletons(singletonCreators());
    AddOnManager::instance()->init();
    // After add-ons start, exactly one media identifier must be registered, the one that
    // identifies the copied fixture files.
    QCOMPARE(MediaIdentifier::instance()->identifiers().size(), 1);

    PlaybackBackendConfigurations *configurations = PlaybackBackendConfigurations::instance();
    // The three suffixes of the files makeTree copies; rebuilding the supported extensions right
    // after makes them count before any test runs.
    configurations->addConfiguration(QStringLiteral("ogg,flac,mp3"), QStringLiteral("Test"));
    configurations->rebuildSupportedExtensions();
}

void TestPlayListRecords::init()
{
    // Each test gets its own root folder; if it cannot be made the test fails here.
    QVERIFY(makeFolder());
}

void TestPlayListRecords::cleanup()
{
    // Drops the folder so files from one test or data row never reach the next.
    dropFolder();
}

void TestPlayListRecords::cleanupTestCase()
{
    AddOnManager::instance()->deinit();
}

// Example: with root_ "/tmp/r", "~/lists/a.mp3" gives "/tmp/r/lists/a.mp3"; mid(1) keeps the slash
// after "~". Texts without a leading "~", such as streamUrl, come back unchanged.
QString TestPlayListRecords::expanded(const QString &text) const
{
    if (text.startsWith(QLatin1Char('~')))
        return root_ + text.mid(1);
    return text;
}

QStringList TestPlayListRecords::expanded(const QStringList &texts) const
{
    QStringList result;
    for (const QString &text : texts)
        result.append(expanded(text));
    return result;
}

void TestPlayListRecords::makeTree()
{
    // The three places relative paths are tested against a list in lists/: beside it, one folder
    // below it and in a sibling folder.
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("lists/a.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("lists/sub/b.ogg"));
    copy(QStringLiteral("flac-picture.flac"), QStringLiteral("other/c.flac"));
}

int TestPlayListRecords::mediaID(const QString &relative)
{
    return database()->mediaIDForFile(expanded(relative), 0, false);
}

QStringList TestPlayListRecords::filesIn(const QString &relativeFolder) const
{
    // Dirs is included so a subfolder such as "sub" is part of the listing; NoDotAndDotDot drops
    // "." and "..".
    return QDir(path(relativeFolder))
            .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The first argument is the program and the rest its arguments, so the list must not be empty. ok
// is true only for exit code 0; the output is parsed either way, so a failing run may still return
// keys.
QMap<QString, QStringList> TestPlayListRecords::probe(const QStringList &arguments, bool *ok)
{
    QMap<QString, QStringList> output;
    const VelloraTest::ProcessResult result =
            VelloraTest::runProgram(arguments.first(), arguments.mid(1));
    *ok = result.exitedWith(0);
    if (!*ok)
        qWarning("probe failed (%d): %s", result.exitCode, result.standardError.constData());
    // Splitting keeps a trailing empty part after the last newline; it has no "=" and so adds
    // nothing.
    for (const QString &line : QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Requiring a position above 0 skips lines without "=" (-1) and lines with an empty key
        // (0). Repeated keys collect their values in output order, so two "line=" lines give a
        // two-element list.
        if (equals > 0)
            output[line.left(equals)].append(line.mid(equals + 1));
    }
    return output;
}

// Each row gives the type, a file name and definition in "~" form, and the three entries expected
// in the database with the root turned back into "~".
void TestPlayListRecords::sessionRecord_data()
{
    QTest::addColumn<PlayList::Type>("type");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("definition");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("folder lines beside the file")
            << PlayList::Dynamic << "~/lists/mine.dynplaylist"
            << QStringList{ "~/lists/music/**", "~/lists/a.mp3" }
            << QStringList{ "filename:~/lists/mine.dynplaylist", "type:dynamic",
                            "dynplaylist:music/**\na.mp3\n" };
    // "~/listsmore" shares the text "~/lists" but is another folder, so it stays absolute: the
    // folder is compared, not the text prefix.
    QTest::newRow("folder lines elsewhere")
            << PlayList::Dynamic << "~/lists/mine.dynplaylist"
            << QStringList{ "~/other/**", "~/listsmore/x.mp3" }
            << QStringList{ "filename:~/lists/mine.dynplaylist", "type:dynamic",
                            "dynplaylist:~/other/**\n~/listsmore/x.mp3\n" };
    QTest::newRow("comments and streams")
            << PlayList::Dynamic << "~/lists/mine.dynplaylist"
            << QStringList{ "# my music", streamUrl, "mms://radio.example/x", ";old" }
            << QStringList{ "filename:~/lists/mine.dynplaylist", "type:dynamic",
                            "dynplaylist:# my music\n" + streamUrl
                                    + "\nmms://radio.example/x\n;old\n" };
    // SQL lines are joined with newlines but get none after the last line, unlike path
    // definitions; without a file the "filename:" entry is empty.
    QTest::newRow("SQL") << PlayList::Dynamic << QString()
                         << QStringList{ "#!SQL", "DELETE FROM \"x\";", "SELECT 1;" }
                         << QStringList{ "filename:", "type:dynamic",
                                         "dynplaylist:#!SQL\nDELETE FROM \"x\";\nSELECT 1;" };
    // Static playlists store an empty definition whether or not they have a file.
    QTest::newRow("static without file")
            << PlayList::Static << QString() << QStringList()
            << QStringList{ "filename:", "type:static", "dynplaylist:" };
    QTest::newRow("static with file")
            << PlayList::Static << "~/lists/mine.m3u" << QStringList()
            << QStringList{ "filename:~/lists/mine.m3u", "type:static", "dynplaylist:" };
}

// Saves a playlist in its own block, then reads the record back raw and through a new PlayList.
void TestPlayListRecords::sessionRecord()
{
    QFETCH(PlayList::Type, type);
    QFETCH(QString, fileName);
    QFETCH(QStringList, definition);
    QFETCH(QStringList, entries);

    // The file name rows save into lists/, which must exist before saveToFile is called.
    QVERIFY(QDir().mkpath(path(QStringLiteral("lists"))));
    {
        // Made inside a block so the loading below works on a different PlayList object that has
        // only the stored record to go on.
        auto playList = makePlayList(QStringLiteral("recorded"), type);
        playList->setDynPlayList(expanded(definition));
        if (!fileName.isEmpty())
            QCOMPARE(playList->saveToFile(expanded(fileName)), expanded(fileName));
        // These ids need not name any media; they only show that loading the record later leaves
        // the two rows in place.
        playList->appendMediaIDs(MediaIDList{ 4, 2 });
        playList->saveToDatabase();
    }

    QStringList stored;
    database()->loadState(QStringLiteral("recorded"), stored);
    // The root is replaced by "~" so the stored entries can be compared with the root-independent
    // expectations.
    for (QString &entry : stored)
        entry.replace(root_, QStringLiteral("~"));
    QCOMPARE(stored, entries);

    // Loading gives it back as it was, announced in this order, and leaves
    // the rows alone.
    auto playList = std::make_unique<PlayList>(nullptr, database(), QStringLiteral("recorded"));
    SignalLog log(playList.get());
    playList->loadFromDatabase();
    QCOMPARE(log.names,
             (QStringList{ QStringLiteral("fileNameChanged"), QStringLiteral("typeChanged"),
                           QStringLiteral("dynPlayListChanged") }));
    QCOMPARE(playList->fileName(), expanded(fileName));
    QCOMPARE(playList->type(), type);
    QCOMPARE(playList->dynPlayList(), expanded(definition));
    // Loading the record does not ask for a repopulation, even for dynamic playlists with a
    // definition.
    QVERIFY(!playList->repopulationRequired());
    QVERIFY(PlayListTest::waitUntilPlayListSettled(playList.get()));
    // After the playlist has settled the log still holds the three announcements, so nothing else
    // was emitted later.
    QCOMPARE(log.names.size(), 3);
    QCOMPARE(playList->items().size(), 2);
}

// Empty lines in an SQL definition, in the middle or at the end, are gone after a save and load;
// the three non-empty lines remain in order.
void TestPlayListRecords::sqlDefinitionLosesEmptyLines()
{
    const QStringList definition{ QStringLiteral("#!SQL"), QStringLiteral("DELETE FROM \"a\";"),
                                  QString(), QStringLiteral("SELECT 2;"), QString() };
    {
        auto playList = makePlayList(QStringLiteral("gaps"), PlayList::Dynamic);
        playList->setDynPlayList(definition);
        playList->saveToDatabase();
    }
    PlayList playList(nullptr, database(), QStringLiteral("gaps"));
    playList.loadFromDatabase();
    QCOMPARE(playList.dynPlayList(),
             (QStringList{ QStringLiteral("#!SQL"), QStringLiteral("DELETE FROM \"a\";"),
                           QStringLiteral("SELECT 2;") }));
}

// A playlist without a file stores lines relative to the application folder, and loading joins
// them back.
void TestPlayListRecords::recordWithoutFileNameUsesApplicationFolder()
{
    const QString appDir = GlobalConfiguration::instance()->appDir();
    QVERIFY(appDir.endsWith(QLatin1Char('/')));
    const QStringList definition{ appDir + QStringLiteral("music/**"),
                                  QStringLiteral("/elsewhere/x.mp3") };
    {
        auto playList = makePlayList(QStringLiteral("nofile"), PlayList::Dynamic);
        playList->setDynPlayList(definition);
        playList->saveToDatabase();
    }
    QStringList stored;
    database()->loadState(QStringLiteral("nofile"), stored);
    // value(2) gives an empty string if the record has fewer than three entries, so a short record
    // fails the comparison instead of reading out of range.
    QCOMPARE(stored.value(2), QStringLiteral("dynplaylist:music/**\n/elsewhere/x.mp3\n"));

    PlayList playList(nullptr, database(), QStringLiteral("nofile"));
    playList.loadFromDatabase();
    QCOMPARE(playList.dynPlayList(), definition);
}

// The type is taken from the second entry only, by position, and only the exact text "dynamic"
// after the first colon counts; anything else, including "Dynamic" and "x:dynamic", gives Static.
void TestPlayListRecords::recordTypeValue_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<PlayList::Type>("type");

    QTest::newRow("dynamic") << QStringList{ "filename:", "type:dynamic", "dynplaylist:" }
                             << PlayList::Dynamic;
    QTest::newRow("capital D") << QStringList{ "filename:", "type:Dynamic", "dynplaylist:" }
                               << PlayList::Static;
    QTest::newRow("static") << QStringList{ "filename:", "type:static", "dynplaylist:" }
                            << PlayList::Static;
    QTest::newRow("anything else")
            << QStringList{ "filename:", "type:", "dynplaylist:" } << PlayList::Static;
    // Taken by position: the keys are not looked at.
    QTest::newRow("other keys") << QStringList{ "a:", "b:dynamic", "c:" } << PlayList::Dynamic;
    QTest::newRow("value after the first colon")
            << QStringList{ "filename:", "type:x:dynamic", "dynplaylist:" } << PlayList::Static;
}

void TestPlayListRecords::recordTypeValue()
{
    QFETCH(QStringList, entries);
    QFETCH(PlayList::Type, type);

    // The record is written directly, bypassing saveToDatabase, so malformed records can be tried.
    database()->saveState(QStringLiteral("typed"), entries);
    auto playList = makePlayList(QStringLiteral("typed"), PlayList::Dynamic);
    playList->setDynPlayList({ QStringLiteral("/old/**") });
    playList->appendMediaIDs(MediaIDList{ 3 });
    playList->loadFromDatabase();
    QCOMPARE(playList->type(), type);
    // Set directly: no reset, the rows stay.
    QCOMPARE(playList->items().size(), 1);
    // Every row's third entry is empty after its colon, so the definition set before loading is
    // replaced by an empty one.
    QVERIFY(playList->dynPlayList().isEmpty());
}

// A record must have exactly three entries: none, two and four entries are each rejected.
void TestPlayListRecords::recordNotWhole_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("none") << QStringList();
    QTest::newRow("two") << QStringList{ "filename:/a.playlist", "type:dynamic" };
    QTest::newRow("four") << QStringList{ "filename:/a.playlist", "type:dynamic",
                                          "dynplaylist:/x/**\n", "more:" };
}

void TestPlayListRecords::recordNotWhole()
{
    QFETCH(QStringList, entries);

    database()->saveState(QStringLiteral("partial"), entries);
    auto playList = makePlayList(QStringLiteral("partial"), PlayList::Dynamic);
    playList->setDynPlayList({ QStringLiteral("/kept/**") });
    SignalLog log(playList.get());
    // A rejected record changes nothing: no signal, type, file name and definition stay as they
    // were set before.
    playList->loadFromDatabase();
    QCOMPARE(log.names, QStringList());
    QCOMPARE(playList->type(), PlayList::Dynamic);
    QVERIFY(playList->fileName().isEmpty());
    QCOMPARE(playList->dynPlayList(), QStringList{ QStringLiteral("/kept/**") });
}

// Placeholders at the start of the stored file name: "%CONFIG%/" and "%APP%/" become configDir and
// appDir, which end with "/", while "%VOL%" is dropped, leaving "/media/lists/mine.dynplaylist".
void TestPlayListRecords::recordPlaceholdersExpand_data()
{
    const GlobalConfiguration *configuration = GlobalConfiguration::instance();
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("configuration") << "%CONFIG%/lists/mine.dynplaylist"
                                   << configuration->configDir() + "lists/mine.dynplaylist";
    QTest::newRow("application") << "%APP%/lists/mine.dynplaylist"
                                 << configuration->appDir() + "lists/mine.dynplaylist";
    QTest::newRow("volume") << "%VOL%/media/lists/mine.dynplaylist"
                            << "/media/lists/mine.dynplaylist";
    QTest::newRow("plain path") << "/srv/lists/mine.dynplaylist"
                                << "/srv/lists/mine.dynplaylist";
}

void TestPlayListRecords::recordPlaceholdersExpand()
{
    QFETCH(QString, stored);
    QFETCH(QString, fileName);

    // The definition lines are stored relative, so they must be joined to the folder of the
    // expanded file name on load.
    database()->saveState(QStringLiteral("placed"),
                          { QStringLiteral("filename:") + stored, QStringLiteral("type:dynamic"),
                            QStringLiteral("dynplaylist:music/**\nx.mp3\n") });
    PlayList playList(nullptr, database(), QStringLiteral("placed"));
    playList.loadFromDatabase();
    QCOMPARE(playList.fileName(), fileName);
    // Relative lines are relative to the file's folder.
    const QString folder = QFileInfo(fileName).absolutePath();
    QCOMPARE(playList.dynPlayList(),
             (QStringList{ folder + QStringLiteral("/music/**"),
                           folder + QStringLiteral("/x.mp3") }));
}

void TestPlayListRecords::portableRecordMovesWithInstallation()
{
    // A self-contained installation keeps its data beside the program.
    const QString bin = path(QStringLiteral("install/bin/"));
    QVERIFY(QDir().mkpath(bin));
    const QString program = bin + QStringLiteral("playlistrecordprobe");
    // The helper is copied beside an ini file marking it self-contained, so its configuration
    // folder is inside install/bin and moves with it.
    QVERIFY(QFile::copy(VelloraTest::helperProgram(QStringLiteral("playlistrecordprobe")),
                        program));
    QVERIFY(VelloraTest::writeFile(bin + QStringLiteral("playlistrecordprobe.ini"),
                                   "[Application]\nselfcontained=true\n"));
    // The database lies outside the installation folder, so it stays put when the installation is
    // renamed below.
    const QString databaseFile = path(QStringLiteral("probe.sqlite3"));

    bool ok = false;
    // "save" with a relative name puts the file under the installation's data folder and stores
    // the file name with the "%CONFIG%" placeholder instead of the full path.
    QMap<QString, QStringList> saved = probe({ program, QStringLiteral("save"), databaseFile,
                                               QStringLiteral("lists/mine.dynplaylist") },
                                             &ok);
    QVERIFY(ok);
    QCOMPARE(saved.value(QStringLiteral("saved")),
             QStringList{ bin + QStringLiteral("data/lists/mine.dynplaylist") });
    // The helper prints newlines inside an entry as the two characters backslash and n, so each
    // entry fits on one output line.
    QCOMPARE(saved.value(QStringLiteral("entry")),
             (QStringList{ QStringLiteral("filename:%CONFIG%/lists/mine.dynplaylist"),
                           QStringLiteral("type:dynamic"),
                           QStringLiteral("dynplaylist:music/**\\n") + streamUrl
                                   + QStringLiteral("\\n") }));
    QCOMPARE(VelloraTest::readFile(bin + QStringLiteral("data/lists/mine.dynplaylist")),
             QByteArray("music/**\n") + streamUrl.toUtf8() + "\n");

    // Moved elsewhere, the installation finds its playlist file and folders
    // in their new place.
    QVERIFY(QDir().rename(path(QStringLiteral("install")), path(QStringLiteral("moved"))));
    const QString movedBin = path(QStringLiteral("moved/bin/"));
    QMap<QString, QStringList> loaded = probe({ movedBin + QStringLiteral("playlistrecordprobe"),
                                                QStringLiteral("load"), databaseFile },
                                              &ok);
    QVERIFY(ok);
    QCOMPARE(loaded.value(QStringLiteral("fileName")),
             QStringList{ movedBin + QStringLiteral("data/lists/mine.dynplaylist") });
    QCOMPARE(loaded.value(QStringLiteral("type")), QStringList{ QStringLiteral("dynamic") });
    QCOMPARE(loaded.value(QStringLiteral("line")),
             (QStringList{ movedBin + QStringLiteral("data/lists/music/**"), streamUrl }));
}

// Each row gives the type, the name asked for, the name actually written and whether the file
// holds the definition rather than the rows.
void TestPlayListRecords::exportNames_data()
{
    QTest::addColumn<PlayList::Type>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("definition");

    // For static playlists only the lower-case ".m3u" and ".playlist" suffixes are kept; any other
    // name gets ".playlist" appended, even "mix.PLAYLIST" and "mix.dynplaylist".
    QTest::newRow("static, no suffix") << PlayList::Static << "mix"
                                       << "mix.playlist" << false;
    QTest::newRow("static, m3u") << PlayList::Static << "mix.m3u"
                                 << "mix.m3u" << false;
    QTest::newRow("static, playlist") << PlayList::Static << "mix.playlist"
                                      << "mix.playlist" << false;
    QTest::newRow("static, capital suffix") << PlayList::Static << "mix.PLAYLIST"
                                            << "mix.PLAYLIST.playlist" << false;
    QTest::newRow("static, definition suffix") << PlayList::Static << "mix.dynplaylist"
                                               << "mix.dynplaylist.playlist" << false;
    // Dynamic playlists keep ".dynplaylist" or get it appended, except that ".playlist" and ".m3u"
    // names write the rows as a list file instead of the definition.
    QTest::newRow("dynamic, no suffix") << PlayList::Dynamic << "mix"
                                        << "mix.dynplaylist" << true;
    QTest::newRow("dynamic, definition suffix") << PlayList::Dynamic << "mix.dynplaylist"
                                                << "mix.dynplaylist" << true;
    QTest::newRow("dynamic, other suffix") << PlayList::Dynamic << "mix.txt"
                                           << "mix.txt.dynplaylist" << true;
    QTest::newRow("dynamic, playlist") << PlayList::Dynamic << "mix.playlist"
                                       << "mix.playlist" << false;
    QTest::newRow("dynamic, m3u") << PlayList::Dynamic << "mix.m3u"
                                  << "mix.m3u" << false;
}

void TestPlayListRecords::exportNames()
{
    QFETCH(PlayList::Type, type);
    QFETCH(QString, name);
    QFETCH(QString, written);
    QFETCH(bool, definition);

    makeTree();
    auto playList = makePlayList(QStringLiteral("exported"), type);
    // The definition holds a comment, a folder below lists/, a folder elsewhere and a stream.
    playList->setDynPlayList({ QStringLiteral("# mine"), path(QStringLiteral("lists/sub/**")),
                               path(QStringLiteral("other/**")), streamUrl });
    // The rows: beside the file, below it, elsewhere, a stream, and a media
    // that has left the library.
    playList->appendMediaIDs(MediaIDList{
            mediaID(QStringLiteral("~/lists/a.mp3")), mediaID(QStringLiteral("~/lists/sub/b.ogg")),
            mediaID(QStringLiteral("~/other/c.flac")), mediaID(streamUrl), 99999 });
    SignalLog log(playList.get());

    // exportToFile returns the path it actually wrote, which may carry an appended suffix.
    QCOMPARE(playList->exportToFile(path(QStringLiteral("lists/")) + name),
             path(QStringLiteral("lists/")) + written);
    const QByteArray expected = definition
            ? QByteArray("# mine\nsub/**\n") + path(QStringLiteral("other/**")).toUtf8() + "\n"
                    + streamUrl.toUtf8() + "\n"
            : QByteArray("a.mp3\nsub/b.ogg\n") + path(QStringLiteral("other/c.flac")).toUtf8()
                    + "\n" + streamUrl.toUtf8() + "\n\n";
    QCOMPARE(VelloraTest::readFile(path(QStringLiteral("lists/")) + written), expected);
    // Nothing else is left in the folder, and the playlist is unchanged.
    QCOMPARE(filesIn(QStringLiteral("lists")),
             (QStringList{ QStringLiteral("a.mp3"), written, QStringLiteral("sub") }));
    // Exporting emits nothing and does not adopt the written path as the playlist's file name,
    // unlike saveToFile.
    QCOMPARE(log.names, QStringList());
    QVERIFY(playList->fileName().isEmpty());
}

void TestPlayListRecords::exportWritesUtf8()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("lists/Zoë Kärkkäinen.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("日本/曲.ogg"));
    auto playList = makePlayList(QStringLiteral("unicode"), PlayList::Static);
    playList->appendMediaIDs(MediaIDList{ mediaID(QStringLiteral("~/lists/Zoë Kärkkäinen.mp3")),
                                          mediaID(QStringLiteral("~/日本/曲.ogg")) });

    const QString written = playList->exportToFile(path(QStringLiteral("lists/unicode.m3u")));
    QCOMPARE(written, path(QStringLiteral("lists/unicode.m3u")));
    // The file beside the list is written relative as UTF-8 bytes, the one in another folder with
    // its full path, also in UTF-8.
    QCOMPARE(VelloraTest::readFile(written),
             QByteArray("Zo\xc3\xab K\xc3\xa4rkk\xc3\xa4inen.mp3\n")
                     + path(QStringLiteral("日本/曲.ogg")).toUtf8() + "\n");

    // And it reads back to the same media.
    auto loaded = makePlayList(QStringLiteral("unicodeback"), PlayList::Static);
    QVERIFY(loaded->loadFromFile(written));
    QCOMPARE(rowLocations(QStringLiteral("unicodeback")),
             (QStringList{ QStringLiteral("~/lists/Zoë Kärkkäinen.mp3"),
                           QStringLiteral("~/日本/曲.ogg") }));
}

void TestPlayListRecords::listFileRoundTrip()
{
    makeTree();
    auto playList = makePlayList(QStringLiteral("mix"), PlayList::Static);
    // a.mp3 appears twice and 99999 names no media; the export writes an empty line for the
    // latter.
    playList->appendMediaIDs(MediaIDList{
            mediaID(QStringLiteral("~/lists/sub/b.ogg")), mediaID(QStringLiteral("~/other/c.flac")),
            mediaID(QStringLiteral("~/lists/a.mp3")), mediaID(streamUrl), 99999,
            mediaID(QStringLiteral("~/lists/a.mp3")) });
    const QString written = playList->exportToFile(path(QStringLiteral("lists/mix.m3u")));
    QVERIFY(!written.isNull());

    // The folder of the list moves with the files beside it; the file
    // elsewhere keeps its full path. The line of the media that left the
    // library is empty and names nothing.
    QVERIFY(QDir().rename(path(QStringLiteral("lists")), path(QStringLiteral("moved"))));
    auto loaded = makePlayList(QStringLiteral("mixback"), PlayList::Static);
    QVERIFY(loaded->loadFromFile(path(QStringLiteral("moved/mix.m3u"))));
    // Five locations come back from six rows: the empty line of the missing media is skipped, and
    // the duplicate a.mp3 stays.
    QCOMPARE(rowLocations(QStringLiteral("mixback")),
             (QStringList{ QStringLiteral("~/moved/sub/b.ogg"), QStringLiteral("~/other/c.flac"),
                           QStringLiteral("~/moved/a.mp3"), streamUrl,
                           QStringLiteral("~/moved/a.mp3") }));
    // Loading a list file adopts its path as the file name and sets the type to Static.
    QCOMPARE(loaded->fileName(), path(QStringLiteral("moved/mix.m3u")));
    QCOMPARE(loaded->type(), PlayList::Static);
}

void TestPlayListRecords::definitionFileRoundTrip()
{
    makeTree();
    const QStringList definition{ QStringLiteral("# my lists"), path(QStringLiteral("lists/**")),
                                  streamUrl };
    {
        auto playList = makePlayList(QStringLiteral("mine"), PlayList::Dynamic);
        playList->setDynPlayList(definition);
        QCOMPARE(playList->saveToFile(path(QStringLiteral("lists/mine"))),
                 path(QStringLiteral("lists/mine.dynplaylist")));
        QCOMPARE(VelloraTest::readFile(path(QStringLiteral("lists/mine.dynplaylist"))),
                 QByteArray("# my lists\n**\n") + streamUrl.toUtf8() + "\n");
    }

    QVERIFY(QDir().rename(path(QStringLiteral("lists")), path(QStringLiteral("moved"))));
    // A static playlist with one row of its own, to show how loading a definition file changes
    // type and rows.
    auto loaded = makePlayList(QStringLiteral("mineback"), PlayList::Static);
    loaded->appendMediaIDs(MediaIDList{ mediaID(QStringLiteral("~/other/c.flac")) });
    SignalLog log(loaded.get());
    const QString fileName = path(QStringLiteral("moved/mine.dynplaylist"));
    QVERIFY(loaded->loadFromFile(fileName));

    QCOMPARE(loaded->type(), PlayList::Dynamic);
    // "**" is joined to the moved folder; the comment and the stream stay as they were.
    QCOMPARE(loaded->dynPlayList(),
             (QStringList{ QStringLiteral("# my lists"), path(QStringLiteral("moved/**")),
                           streamUrl }));
    // The type is set without a reset: the rows found come after the old
    // ones. The definition is set without being announced.
    QCOMPARE(log.names,
             (QStringList{ QStringLiteral("typeChanged"), QStringLiteral("playListAboutToChange"),
                           QStringLiteral("repopulatingChanged"),
                           QStringLiteral("repopulatingChanged"), QStringLiteral("playListChanged"),
                           QStringLiteral("repopulationCompleted"),
                           QStringLiteral("fileNameChanged") }));
    // The old row stays first, then the rows the definition found, then the stream.
    QCOMPARE(rowLocations(QStringLiteral("mineback")),
             (QStringList{ QStringLiteral("~/other/c.flac"), QStringLiteral("~/moved/a.mp3"),
                           QStringLiteral("~/moved/sub/b.ogg"), streamUrl }));
    QCOMPARE(loaded->fileName(), fileName);
    // Loading leaves the playlist unlocked and no database transaction open.
    QVERIFY(!loaded->isLocked());
    QCOMPARE(database()->transactionDepth(), 0);
}

void TestPlayListRecords::loadListFileLines()
{
    makeTree();
    // The "#" lines are comments, "; old" too, and the empty line is skipped; "./" and "../" lines
    // resolve against the file's folder; the missing file still becomes an item.
    QVERIFY(VelloraTest::writeFile(
            path(QStringLiteral("lists/mix.playlist")),
            QByteArray("#EXTM3U\n#EXTINF:1,Tone\nsub/b.ogg\n./a.mp3\n\n../other/c.flac\n; old\n"
                       "/nowhere/missing.mp3\n")
                    + streamUrl.toUtf8() + "\n"));
    auto playList = makePlayList(QStringLiteral("lines"), PlayList::Dynamic);
    // A dynamic playlist with a definition and one row, so the test shows what a list file load
    // keeps.
    playList->setDynPlayList({ QStringLiteral("/kept/**") });
    playList->appendMediaIDs(MediaIDList{ 7 });

    QVERIFY(playList->loadFromFile(path(QStringLiteral("lists/mix.playlist"))));
    // A list file makes the playlist static, yet the old definition is left as it was.
    QCOMPARE(playList->type(), PlayList::Static);
    QCOMPARE(playList->dynPlayList(), QStringList{ QStringLiteral("/kept/**") });
    // Every line that is no comment is an item, whether or not it names a
    // file; the stream stays a stream.
    const QStringList locations = rowLocations(QStringLiteral("lines"));
    // Six rows: the old row 7 plus five new ones; mid(1) skips the old row, whose location is not
    // checked.
    QCOMPARE(locations.size(), 6);
    QCOMPARE(locations.mid(1),
             (QStringList{ QStringLiteral("~/lists/sub/b.ogg"), QStringLiteral("~/lists/a.mp3"),
                           QStringLiteral("~/other/c.flac"), QStringLiteral("/nowhere/missing.mp3"),
                           streamUrl }));
}

void TestPlayListRecords::definitionSuffixInAnyCase()
{
    makeTree();
    // The suffix is matched case-insensitively when reading, unlike the export names, where
    // "mix.PLAYLIST" got another suffix.
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("lists/Mine.DynPlayList")), "sub/\n"));
    auto playList = makePlayList(QStringLiteral("cased"), PlayList::Static);
    QVERIFY(playList->loadFromFile(path(QStringLiteral("lists/Mine.DynPlayList"))));
    QCOMPARE(playList->type(), PlayList::Dynamic);
    // "sub/" is joined to the file's folder, and the rows found are only b.ogg, the single file
    // under lists/sub.
    QCOMPARE(playList->dynPlayList(), QStringList{ path(QStringLiteral("lists/sub/")) });
    QCOMPARE(rowLocations(QStringLiteral("cased")),
             QStringList{ QStringLiteral("~/lists/sub/b.ogg") });
}

void TestPlayListRecords::sqlDefinitionFileKeepsItsLines()
{
    makeTree();
    const int a = mediaID(QStringLiteral("~/lists/a.mp3"));
    // The script deletes from a table named like the playlist and inserts media with the title of
    // the mp3 fixture, which is a.mp3 in this tree.
    const QByteArray script = "#!SQL weekly\n"
                              "DELETE FROM \"weekly\";\n"
                              "INSERT INTO \"weekly\" SELECT 0, NULL, media_id FROM media "
                              "WHERE title = 'Tone in A';\n";
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("lists/weekly.dynplaylist")), script));

    auto playList = makePlayList(QStringLiteral("weekly"), PlayList::Static);
    QVERIFY(playList->loadFromFile(path(QStringLiteral("lists/weekly.dynplaylist"))));
    // SQL is not a path: it is not joined to the file's folder.
    QCOMPARE(playList->dynPlayList(), QString::fromUtf8(script).split('\n', Qt::SkipEmptyParts));
    QCOMPARE(playList->dynPlayListClassIdentifier(), QStringLiteral("SQL"));

    // The spy is attached before repopulate is called, so a completion emitted quickly is still
    // caught.
    QSignalSpy completed(playList.get(), &PlayList::repopulationCompleted);
    playList->repopulate();
    QVERIFY(completed.wait(10000));
    // Exactly one item, the a.mp3 media, so the script's rows became the playlist's items.
    QCOMPARE(playList->items().size(), 1);
    QCOMPARE(playList->items().first()->mediaID(), a);
}

void TestPlayListRecords::repairsUtf8ReadAsLatin1()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("lists/Zoë.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("lists/Émile.ogg"));
    // Only the first line is doubly encoded; the second is plain UTF-8, so the repair must work
    // line by line.
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("lists/broken.m3u")),
                                   doubleEncoded(QStringLiteral("./Zoë.mp3\n"))
                                           + QStringLiteral("./Émile.ogg\n").toUtf8()));
    auto playList = makePlayList(QStringLiteral("repaired"), PlayList::Static);
    QVERIFY(playList->loadFromFile(path(QStringLiteral("lists/broken.m3u"))));
    QCOMPARE(rowLocations(QStringLiteral("repaired")),
             (QStringList{ QStringLiteral("~/lists/Zoë.mp3"),
                           QStringLiteral("~/lists/Émile.ogg") }));
    // The first item's row in the database holds the mp3 fixture's title, so the repaired line led
    // to the identified file.
    const int zoe = playList->items().first()->mediaID();
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT title FROM media WHERE media_id = ?1;"),
                               { zoe })
                     .toString(),
             QStringLiteral("Tone in A"));
}

// An older program added a line in Latin-1 to a UTF-8 list: both lines name
// their files.
void TestPlayListRecords::latin1LineNamesItsFile()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("lists/café.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("lists/Émile.ogg"));
    // The single byte E9 is not valid UTF-8, so that line alone is read as Latin-1 and the UTF-8
    // line after it stays UTF-8.
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("lists/mixed.m3u")),
                                   QByteArray("./caf\xe9.mp3\n")
                                           + QStringLiteral("./Émile.ogg\n").toUtf8()));
    auto playList = makePlayList(QStringLiteral("mixed"), PlayList::Static);
    QVERIFY(playList->loadFromFile(path(QStringLiteral("lists/mixed.m3u"))));
    QCOMPARE(rowLocations(QStringLiteral("mixed")),
             (QStringList{ QStringLiteral("~/lists/café.mp3"),
                           QStringLiteral("~/lists/Émile.ogg") }));
}

// Each row gives raw file bytes, whether reading succeeds and the lines it yields.
void TestPlayListRecords::readLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("lines");

    // Line feeds, carriage returns and both together each end a line; a missing last line end
    // still yields the last line.
    QTest::newRow("line feeds") << QByteArray("a\nb\n") << true << QStringList{ "a", "b" };
    QTest::newRow("carriage return and line feed")
            << QByteArray("a\r\nb\r\n") << true << QStringList{ "a", "b" };
    QTest::newRow("carriage returns") << QByteArray("a\rb\r") << true << QStringList{ "a", "b" };
    QTest::newRow("mixed") << QByteArray("a\r\n\r\nb\rc\nd") << true
                           << QStringList{ "a", "", "b", "c", "d" };
    // The first "\r" ends "a" and the "\r\n" after it ends an empty line, so "a", "" and "b".
    QTest::newRow("return, return, feed")
            << QByteArray("a\r\r\nb") << true << QStringList{ "a", "", "b" };
    QTest::newRow("no last line end") << QByteArray("a\nb") << true << QStringList{ "a", "b" };
    QTest::newRow("empty file") << QByteArray() << true << QStringList();
    // Two line ends give two empty lines, while an empty file gives none and still succeeds.
    QTest::newRow("only line ends") << QByteArray("\n\n") << true << QStringList{ "", "" };
    // A UTF-8 byte order mark is dropped and the rest read as UTF-8.
    QTest::newRow("UTF-8 mark") << QByteArray("\xef\xbb\xbf/m\xc3\xbcsic\n") << true
                                << QStringList{ "/müsic" };
    QTest::newRow("UTF-16LE mark")
            << utf16(QStringLiteral("/müsic\r\n/b"), QStringConverter::Utf16LE) << true
            << QStringList{ "/müsic", "/b" };
    QTest::newRow("UTF-16BE mark")
            << utf16(QStringLiteral("/müsic\n/b\n"), QStringConverter::Utf16BE) << true
            << QStringList{ "/müsic", "/b" };
    // A line that is no UTF-8 was written in Latin-1, line by line: the
    // lines around it stay UTF-8.
    QTest::newRow("invalid UTF-8") << QByteArray("/a\xff"
                                                 "b\n")
                                   << true << QStringList{ QStringLiteral("/a\u00ffb") };
    QTest::newRow("Latin-1 byte") << QByteArray("/caf\xe9\n") << true
                                  << QStringList{ QStringLiteral("/caf\u00e9") };
    QTest::newRow("Latin-1 and UTF-8 lines")
            << QByteArray("/Zo\xc3\xab\n/caf\xe9\n/\xe6\x97\xa5\n") << true
            << QStringList{ QStringLiteral("/Zoë"), QStringLiteral("/café"),
                            QStringLiteral("/日") };
    // A lead byte with no continuation before the line end makes that line Latin-1, while the next
    // line is still read as UTF-8.
    QTest::newRow("UTF-8 cut short at the line end")
            << QByteArray("/a\xc3\n/b\n") << true
            << QStringList{ QStringLiteral("/a\u00c3"), QStringLiteral("/b") };
    QTest::newRow("UTF-8 mark, then a Latin-1 line")
            << QByteArray("\xef\xbb\xbf/m\xc3\xbcsic\n/caf\xe9\n") << true
            << QStringList{ QStringLiteral("/müsic"), QStringLiteral("/café") };
    // The whole line was doubly encoded, so it is turned back into the original text, "€"
    // included.
    QTest::newRow("UTF-8 read as Latin-1")
            << doubleEncoded(QStringLiteral("/Zoë/Kärkkäinen €.mp3\n")) << true
            << QStringList{ QStringLiteral("/Zoë/Kärkkäinen €.mp3") };
    QTest::newRow("plain UTF-8 stays")
            << QByteArray("/Zo\xc3\xab\n") << true << QStringList{ QStringLiteral("/Zoë") };
    // Looks like UTF-8 read as Latin-1, but holds a character no Latin-1
    // reading gives: repairing would turn it into "?".
    QTest::newRow("character above Latin-1 kept")
            << QStringLiteral("/Ã«日\n").toUtf8() << true << QStringList{ QStringLiteral("/Ã«日") };
    // Its bytes would not be UTF-8 as a whole.
    QTest::newRow("repair that would not decode kept")
            << QStringLiteral("/Ã«Ã\n").toUtf8() << true << QStringList{ QStringLiteral("/Ã«Ã") };
    // The explicit length is needed because the literal holds a NUL byte that would otherwise end
    // it; reading fails and yields no lines, not the "/a" before it.
    QTest::newRow("NUL") << QByteArray("/a\n/b\0c\n", 8) << false << QStringList();
    // Six bytes with NUL between the characters and no mark also fail as a whole.
    QTest::newRow("UTF-16 without mark") << QByteArray("/\0a\0\n\0", 6) << false << QStringList();

    // A line of exactly the limit is kept.
    const QByteArray longest(maxPlayListFileLineLength, 'x');
    QTest::newRow("longest line kept")
            << longest + "\nok" << true << QStringList{ QString::fromLatin1(longest), "ok" };
    // One character over the limit drops that whole line, and reading goes on with the next.
    QTest::newRow("over-long line dropped") << longest + "x\nok\n" << true << QStringList{ "ok" };
    // The limit counts characters, not bytes; the first read ends inside
    // the last character.
    const QByteArray twoByteCharacters =
            QStringLiteral("é").repeated(maxPlayListFileLineLength).toUtf8();
    QTest::newRow("longest line of two-byte characters kept") << twoByteCharacters
                    + "\nok" << true << QStringList{ QString::fromUtf8(twoByteCharacters), "ok" };
    QTest::newRow("over-long line of two-byte characters dropped")
            << twoByteCharacters + "\xc3\xa9\nok" << true << QStringList{ "ok" };
    // A 300000-byte line followed by "\r\n" is dropped whole, and the line after it is still read.
    QTest::newRow("huge line over several reads") << QByteArray("first\n") + QByteArray(300000, 'y')
                    + "\r\nlast" << true << QStringList{ "first", "last" };
    // An over-long last line without a line end is dropped too.
    QTest::newRow("huge last line")
            << QByteArray("first\n") + QByteArray(300000, 'y') << true << QStringList{ "first" };
}

void TestPlayListRecords::readLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QStringList, lines);

    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // Starting from a non-empty list shows the reader replaces its contents rather than appending,
    // and also empties it when reading fails.
    QStringList read{ QStringLiteral("stale") };
    QCOMPARE(readPlayListFileLines(&buffer, &read), ok);
    QCOMPARE(read, lines);
}

void TestPlayListRecords::damagedFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // null: none written
    QTest::addColumn<bool>("loads");
    QTest::addColumn<int>("rowsAdded");

    // Random bytes as a picked file might hold them: with NUL bytes.
    QByteArray binary;
    // A fixed seed and a linear congruential step give the same bytes on every run.
    quint32 state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        binary.append(char(state >> 24));
    }
    // The binary rows depend on a NUL byte, which makes reading fail.
    QVERIFY(binary.contains('\0'));
    // Text junk: no NUL, 40 lines of stray bytes, none a comment.
    QByteArray junk;
    for (int line = 0; line < 40; ++line) {
        for (int i = 0; i < 50; ++i) {
            state = state * 1103515245u + 12345u;
            // (state >> 24) % 0xE0 is 0 to 223, so bytes run from 0x20 to 0xFF: never NUL or
            // another control byte.
            char byte = char(0x20 + (state >> 24) % 0xE0);
            if (byte == '#' || byte == ';')
                byte = 'x';
            junk.append(byte);
        }
        // Every third line ends in "\r\n", so both line end forms appear in the junk.
        junk.append(line % 3 == 0 ? "\r\n" : "\n");
    }

    QTest::newRow("binary") << "lists/picked.m3u" << binary << false << 0;
    QTest::newRow("binary definition") << "lists/picked.dynplaylist" << binary << false << 0;
    // Missing files, a folder and a path under a plain file all fail to load.
    QTest::newRow("missing file") << "lists/missing.m3u" << QByteArray() << false << 0;
    QTest::newRow("folder") << "lists" << QByteArray() << false << 0;
    QTest::newRow("under a plain file") << "lists/a.mp3/x.m3u" << QByteArray() << false << 0;
    QTest::newRow("empty file") << "lists/empty.m3u" << QByteArray("") << true << 0;
    // A 5 MiB line is dropped, and only the sub/b.ogg line after it adds a row.
    QTest::newRow("huge line") << "lists/huge.m3u"
                               << QByteArray(qsizetype(5) * 1024 * 1024, 'z') + "\r\nsub/b.ogg\r\n"
                               << true << 1;
    // Each of the 40 junk lines adds a row as a list file, but as a definition none adds a row.
    QTest::newRow("text junk") << "lists/junk.m3u" << junk << true << 40;
    QTest::newRow("text junk definition") << "lists/junk.dynplaylist" << junk << true << 0;
}

void TestPlayListRecords::damagedFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loads);
    QFETCH(int, rowsAdded);

    makeTree();
    // A null byte array means the row needs no file written, which the missing-file, folder and
    // under-a-plain-file rows rely on.
    if (!bytes.isNull())
        QVERIFY(VelloraTest::writeFile(path(name), bytes));
    auto playList = makePlayList(QStringLiteral("damaged"), PlayList::Static);
    playList->appendMediaIDs(MediaIDList{ 8 });
    SignalLog log(playList.get());

    QCOMPARE(playList->loadFromFile(path(name)), loads);
    // Whether or not loading worked, no lock or transaction is left open.
    QVERIFY(!playList->isLocked());
    QCOMPARE(database()->transactionDepth(), 0);
    // A failed load changes nothing: no signal, no file name, still Static with its one original
    // row.
    if (!loads) {
        QCOMPARE(log.names, QStringList());
        QVERIFY(playList->fileName().isEmpty());
        QCOMPARE(playList->type(), PlayList::Static);
        QCOMPARE(playList->items().size(), 1);
        return;
    }
    // A successful load adopts the file's path and adds the rows found after the original row.
    QCOMPARE(playList->fileName(), path(name));
    QCOMPARE(playList->items().size(), 1 + rowsAdded);
    if (name.endsWith(QLatin1String("huge.m3u")))
        QCOMPARE(rowLocations(QStringLiteral("damaged")).last(),
                 QStringLiteral("~/lists/sub/b.ogg"));
}

void TestPlayListRecords::saveToFile()
{
    makeTree();
    QVERIFY(QDir().mkpath(path(QStringLiteral("saved"))));
    auto playList = makePlayList(QStringLiteral("saving"), PlayList::Static);
    playList->appendMediaIDs(MediaIDList{ mediaID(QStringLiteral("~/lists/a.mp3")) });
    QSignalSpy fileNameChanged(playList.get(), &PlayList::fileNameChanged);

    // Nowhere to save to yet.
    QVERIFY(playList->saveToFile().isNull());
    QCOMPARE(filesIn(QStringLiteral("saved")), QStringList());
    QCOMPARE(fileNameChanged.size(), 0);

    // A name without a suffix gets ".playlist" for a static playlist, and the playlist takes the
    // written path as its file name, announced once.
    QCOMPARE(playList->saveToFile(path(QStringLiteral("saved/mine"))),
             path(QStringLiteral("saved/mine.playlist")));
    QCOMPARE(playList->fileName(), path(QStringLiteral("saved/mine.playlist")));
    QCOMPARE(fileNameChanged.size(), 1);

    playList->appendMediaIDs(MediaIDList{ mediaID(QStringLiteral("~/other/c.flac")) });
    // Saving again with no argument reuses the adopted name; since it does not change, no second
    // signal follows.
    QCOMPARE(playList->saveToFile(), path(QStringLiteral("saved/mine.playlist")));
    QCOMPARE(fileNameChanged.size(), 1);
    // Neither file lies in or below saved/, so both lines are written with full paths.
    QCOMPARE(VelloraTest::readFile(path(QStringLiteral("saved/mine.playlist"))),
             path(QStringLiteral("lists/a.mp3")).toUtf8() + "\n"
                     + path(QStringLiteral("other/c.flac")).toUtf8() + "\n");

    // A file name without a list suffix: the save appends one, and the
    // playlist keeps the name it was loaded from.
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("saved/plain")), "../lists/a.mp3\n"));
    auto plain = makePlayList(QStringLiteral("plain"), PlayList::Static);
    QVERIFY(plain->loadFromFile(path(QStringLiteral("saved/plain"))));
    // The save writes to the name with ".playlist" appended, but the playlist keeps "saved/plain",
    // the name it was loaded from.
    QCOMPARE(plain->saveToFile(), path(QStringLiteral("saved/plain.playlist")));
    QCOMPARE(plain->fileName(), path(QStringLiteral("saved/plain")));
    QCOMPARE(VelloraTest::readFile(path(QStringLiteral("saved/plain.playlist"))),
             path(QStringLiteral("lists/a.mp3")).toUtf8() + "\n");
}

void TestPlayListRecords::exportFailures_data()
{
    QTest::addColumn<QString>("name");
    // Three paths that cannot be written: under a plain file, in a missing folder, and where a
    // folder of that name stands.
    QTest::newRow("under a plain file") << "lists/a.mp3/mine.playlist";
    QTest::newRow("missing folder") << "absent/mine.playlist";
    QTest::newRow("a folder of that name") << "lists/taken.playlist";
}

void TestPlayListRecords::exportFailures()
{
    QFETCH(QString, name);

    makeTree();
    // Made before each row: the folder that must survive the failed export, with a folder inside
    // it so it is not empty.
    QVERIFY(QDir().mkpath(path(QStringLiteral("lists/taken.playlist/inside"))));
    auto playList = makePlayList(QStringLiteral("failing"), PlayList::Static);
    playList->appendMediaIDs(MediaIDList{ mediaID(QStringLiteral("~/lists/a.mp3")) });
    const QStringList before = filesIn(QStringLiteral("lists"));

    // A failed export returns null and leaves the folder listing and the taken folder as they
    // were.
    QVERIFY(playList->exportToFile(path(name)).isNull());
    QCOMPARE(filesIn(QStringLiteral("lists")), before);
    QVERIFY(QFileInfo(path(QStringLiteral("lists/taken.playlist/inside"))).isDir());

    // A failed save leaves the playlist without a file name.
    QVERIFY(!playList->saveToFile(path(QStringLiteral("lists/ok.m3u"))).isNull());
    QSignalSpy fileNameChanged(playList.get(), &PlayList::fileNameChanged);
    // The failing save returns null, clears the file name and announces that once.
    QVERIFY(playList->saveToFile(path(name)).isNull());
    QCOMPARE(fileNameChanged.size(), 1);
    QVERIFY(playList->fileName().isEmpty());
}

void TestPlayListRecords::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("written");
    // The first line is 49 bytes; 300 such lines need about 14,700 bytes, far above 4096 and far
    // below the larger limit.
    QTest::newRow("room for the file") << 1024 * 1024 << true;
    QTest::newRow("file size limit reached") << 4096 << false;
}

void TestPlayListRecords::failedWriteKeepsOldFile()
{
    QFETCH(int, limit);
    QFETCH(bool, written);

    const QString target = path(QStringLiteral("lists/kept.m3u"));
    const QByteArray old = "/music/old.mp3\n";
    QVERIFY(VelloraTest::writeFile(target, old));

    bool ok = false;
    // "export" in the helper writes 300 rows to target under the given limit and prints the
    // returned path as "result", or "(null)" when the export fails.
    const QMap<QString, QStringList> output =
            probe({ VelloraTest::helperProgram(QStringLiteral("playlistrecordprobe")),
                    QStringLiteral("export"), path(QStringLiteral("probe.sqlite3")), target,
                    QString::number(limit) },
                  &ok);
    QVERIFY(ok);
    QCOMPARE(output.value(QStringLiteral("result")),
             QStringList{ written ? target : QStringLiteral("(null)") });
    // With enough room the new file replaces the old one; past the limit the old content must be
    // intact.
    const QByteArray content = VelloraTest::readFile(target);
    if (written) {
        QCOMPARE(content.count('\n'), 300);
        QVERIFY(content.startsWith("/nowhere/a rather long folder name/track 000.mp3\n"));
    } else {
        QCOMPARE(content, old);
    }
    // In both cases kept.m3u is the only entry in lists/, so no partial or temporary file is left
    // beside it.
    QCOMPARE(filesIn(QStringLiteral("lists")), QStringList{ QStringLiteral("kept.m3u") });
}

VELLORA_TEST_MAIN(TestPlayListRecords)
#include "tst_playlistrecords.moc"
