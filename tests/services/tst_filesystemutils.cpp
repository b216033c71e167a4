/*
 * Exercises FileSystemUtils, the QObject whose invokable methods and constant string properties
 * are what QML reaches, by calling it against real files and folders. QTest runs init before and
 * cleanup after each test function and each data row, so every case gets a fresh QTemporaryDir,
 * and path() builds names inside it; no files carry over between rows. Data-driven checks pair a
 * *_data table with a slot of the same name that fetches its columns; some tables write "$T" for
 * the temporary folder and replace it at run time. Standard-path test mode is switched on once
 * before anything runs, so the location properties point at test folders, and any warning printed
 * during a test fails it.
 */
#include "filesystemutils.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

// Qt Test fixture: private slots run in declaration order, and a slot ending in _data supplies the
// rows for the slot of the same name without the suffix.
class TestFileSystemUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void invokableInterface();
    void invokeThroughMetaObject();
    void existence_data();
    void existence();
    void fileNameParts_data();
    void fileNameParts();
    void absoluteAndCanonicalPaths();
    void urlFromLocalPath_data();
    void urlFromLocalPath();
    void localPathFromUrl_data();
    void localPathFromUrl();
    void localPathRoundTrip_data();
    void localPathRoundTrip();
    void urlFromStringIsTolerant();
    void pathAppend_data();
    void pathAppend();
    void fileTimes();
    void findNextParent_data();
    void findNextParent();
    void formatFileSize_data();
    void formatFileSize();
    void md5HashFile_data();
    void md5HashFile();
    void md5HashFileCannotRead();
    void getContents();
    void putContents_data();
    void putContents();
    void putContentsFailures_data();
    void putContentsFailures();
    void forceDirectory();
    void forceDirectoryOnExistingThings();
    void removeDirectoryRecursively();
    void removeDirectoryRecursivelyNothingThere();
    void removeDirectoryRecursivelyPlainFile();
    void removeDirectoryRecursivelyKeepsLinkTargets();
    void removeDirectoryRecursivelyStopsAtFirstFailure();
    void removeFile();
    void emptyNamesFailQuietly();
    void renameFile();
    void copyFile();
    void locations_data();
    void locations();
    void locationEndingInSlashGetsAnother();

private:
    // Valid only between init and cleanup, since folder_ is empty otherwise; relative names with
    // slashes such as "a/b/c.txt" are joined as they stand.
    QString path(const QString &relative) const { return folder_->filePath(relative); }

    // Owns the per-row temporary folder; destroying it deletes the folder and everything left in
    // it.
    std::unique_ptr<QTemporaryDir> folder_;
};

// Runs once, before init is ever called.
void TestFileSystemUtils::initTestCase()
{
    // Must precede every read of a location property; locations() calls writableLocation under the
    // same mode, so both sides of each comparison see the same test folders.
    QStandardPaths::setTestModeEnabled(true);
}

void TestFileSystemUtils::init()
{
    // A new folder for every row: existence() and others create links by fixed names, and
    // QFile::link would fail on the second row if the first row's links were still there.
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    // Failures are reported by results alone; nothing is logged.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
}

void TestFileSystemUtils::cleanup()
{
    // Removing the folder here means any entry it cannot delete must be cleared by the test itself
    // first, as removeDirectoryRecursivelyStopsAtFirstFailure does with its stuck file.
    folder_.reset();
}

// Pins the whole QML-facing interface: adding, renaming, reordering, retyping or renaming a
// parameter of any invokable, or changing any property, fails here.
void TestFileSystemUtils::invokableInterface()
{
    // What QML sees as "FsUtils": these methods, in this order, with these
    // argument names.
    const QStringList expected{
        "bool fileExists(QString filename)",
        "bool dirExists(QString dirname)",
        "bool isDir(QString dirname)",
        "QString extractFileName(QString filename)",
        "QString extractPath(QString filename)",
        "QString extractBaseName(QString filename)",
        "QString extractCompleteBaseName(QString filename)",
        "QString extractSuffix(QString filename)",
        "QString extractCompleteSuffix(QString filename)",
        "QVariant absoluteFilePath(QString filePath)",
        "QVariant canonicalFilePath(QString filePath)",
        "QUrl urlFromString(QString url)",
        "QString stringFromUrl(QUrl url)",
        "QUrl urlFromLocalPath(QString path)",
        "QString localPathFromUrl(QUrl url)",
        "QString pathAppend(QString path1,QString path2)",
        "QDateTime lastModified(QString path)",
        "QDateTime created(QString path)",
        "QString findNextParent(QString path)",
        "QString formatFileSize(qlonglong fileSize)",
        "QString md5HashFile(QString fileName)",
        "QByteArray getContents(QString fileName)",
        "bool putContents(QString fileName,QByteArray contents,bool append)",
        "bool putContents(QString fileName,QByteArray contents)",
        "bool forceDirectory(QString dirName)",
        "bool removeDirectoryRecursively(QString dirName)",
        "bool removeFile(QString fileName)",
        "bool renameFile(QString oldFileName,QString newFileName)",
        "bool copyFile(QString srcFileName,QString destFileName)",
        "void syncToDisk()",
    };

    // The static meta-object is enough, so no FileSystemUtils instance is created.
    const QMetaObject &meta = FileSystemUtils::staticMetaObject;
    QStringList actual;
    // Starting at methodOffset skips what QObject itself declares, so only the class's own entries
    // are listed.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // Demanding plain methods means the class may declare no signals or slots, only
        // invokables.
        QCOMPARE(method.methodType(), QMetaMethod::Method);
        QStringList parameters;
        // Each parameter becomes "type name", e.g. "QString path1", and they are joined by commas
        // without blanks, matching the expected strings.
        for (int p = 0; p < method.parameterCount(); ++p) {
            parameters << QString::fromLatin1(method.parameterTypeName(p)) + QLatin1Char(' ')
                            + QString::fromLatin1(method.parameterNames().at(p));
        }
        actual << QStringLiteral("%1 %2(%3)")
                          .arg(QString::fromLatin1(method.typeName()),
                               QString::fromLatin1(method.name()),
                               parameters.join(QLatin1Char(',')));
    }
    // Order counts. The two putContents entries come from one invokable whose append argument has
    // a default: moc lists the full signature and then a copy without the defaulted parameter.
    QCOMPARE(actual, expected);

    // Ten properties, compared in declaration order after the loop below.
    const QStringList expectedProperties{
        "homeLocation",  "documentsLocation",    "desktopLocation", "picturesLocation",
        "musicLocation", "moviesLocation",       "tempLocation",    "dataLocation",
        "cacheLocation", "applicationsLocation",
    };
    QStringList properties;
    // propertyOffset skips QObject's own objectName.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        // Each location must be a read-only, constant QString with no notify signal, so QML reads
        // it once and never waits for a change.
        QCOMPARE(property.metaType(), QMetaType::fromType<QString>());
        QVERIFY(property.isReadable());
        QVERIFY(!property.isWritable());
        QVERIFY(property.isConstant());
        QVERIFY(!property.hasNotifySignal());
        properties << QString::fromLatin1(property.name());
    }
    QCOMPARE(properties, expectedProperties);
}

// Calls go through invokeMethod with the argument types of the registered signatures; a call that
// matches no signature returns false, which the QVERIFYs catch.
void TestFileSystemUtils::invokeThroughMetaObject()
{
    // The way QML calls them: on an object, by name.
    FileSystemUtils utils;
    QString joined;
    QVERIFY(QMetaObject::invokeMethod(&utils, "pathAppend", Q_RETURN_ARG(QString, joined),
                                      Q_ARG(QString, QStringLiteral("a")),
                                      Q_ARG(QString, QStringLiteral("b"))));
    QCOMPARE(joined, QStringLiteral("a/b"));

    const QString file = path(QStringLiteral("f.txt"));
    bool written = false;
    // Two arguments pick the copy without append; the file does not exist yet and ends up holding
    // "one".
    QVERIFY(QMetaObject::invokeMethod(&utils, "putContents", Q_RETURN_ARG(bool, written),
                                      Q_ARG(QString, file), Q_ARG(QByteArray, "one")));
    QVERIFY(written);
    // With append true the second call adds to the end, so the file reads back as "onetwo".
    QVERIFY(QMetaObject::invokeMethod(&utils, "putContents", Q_RETURN_ARG(bool, written),
                                      Q_ARG(QString, file), Q_ARG(QByteArray, "two"),
                                      Q_ARG(bool, true)));
    QVERIFY(written);
    QByteArray contents;
    QVERIFY(QMetaObject::invokeMethod(&utils, "getContents", Q_RETURN_ARG(QByteArray, contents),
                                      Q_ARG(QString, file)));
    QCOMPARE(contents, QByteArray("onetwo"));

    // syncToDisk returns nothing, so only a successful invocation is checked.
    QVERIFY(QMetaObject::invokeMethod(&utils, "syncToDisk"));
    // Read by name as QML would; the value is the writable temp location with one '/' appended.
    QCOMPARE(utils.property("tempLocation").toString(),
             QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QLatin1Char('/'));
}

// The last column is the expected result of both dirExists and isDir.
void TestFileSystemUtils::existence_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("directory");

    QTest::newRow("plain file") << "file.txt" << true << false;
    QTest::newRow("directory") << "folder" << true << true;
    QTest::newRow("directory with slash") << "folder/" << true << true;
    QTest::newRow("missing") << "missing" << false << false;
    // A path going through a plain file exists neither as file nor as folder.
    QTest::newRow("below a plain file") << "file.txt/x" << false << false;
    // Links are followed: a link to a folder counts as a folder, one to a file as a file, and one
    // whose target "gone" was never created counts as absent.
    QTest::newRow("link to directory") << "folderlink" << true << true;
    QTest::newRow("link to file") << "filelink" << true << false;
    QTest::newRow("dangling link") << "danglinglink" << false << false;
}

void TestFileSystemUtils::existence()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);
    QFETCH(bool, directory);

    // Built again for every row, because each row starts with an empty folder.
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("file.txt")), "x"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("folder"))));
    QVERIFY(QFile::link(path(QStringLiteral("folder")), path(QStringLiteral("folderlink"))));
    QVERIFY(QFile::link(path(QStringLiteral("file.txt")), path(QStringLiteral("filelink"))));
    QVERIFY(QFile::link(path(QStringLiteral("gone")), path(QStringLiteral("danglinglink"))));

    // dirExists and isDir share one expected column, so the test requires them to agree on every
    // row.
    QCOMPARE(FileSystemUtils::fileExists(path(name)), exists);
    QCOMPARE(FileSystemUtils::dirExists(path(name)), directory);
    QCOMPARE(FileSystemUtils::isDir(path(name)), directory);
}

// The rows fix the splitting rule: the base name ends at the first dot of the last component and
// the complete base name at its last dot, the suffix follows the last dot and the complete suffix
// the first. For "c.d.e" that gives "c", "c.d", "e" and "d.e".
void TestFileSystemUtils::fileNameParts_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("completeBaseName");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("completeSuffix");

    QTest::newRow("one dot") << "/music/a.mp3"
                             << "a.mp3"
                             << "/music"
                             << "a"
                             << "a"
                             << "mp3"
                             << "mp3";
    QTest::newRow("two dots") << "/music/x/b.tar.gz"
                              << "b.tar.gz"
                              << "/music/x"
                              << "b"
                              << "b.tar"
                              << "gz"
                              << "tar.gz";
    // A bare name has "." as its folder.
    QTest::newRow("no folder") << "a.mp3"
                               << "a.mp3"
                               << "."
                               << "a"
                               << "a"
                               << "mp3"
                               << "mp3";
    QTest::newRow("no dot") << "/music/README"
                            << "README"
                            << "/music"
                            << "README"
                            << "README"
                            << ""
                            << "";
    QTest::newRow("below root") << "/a.mp3"
                                << "a.mp3"
                                << "/"
                                << "a"
                                << "a"
                                << "mp3"
                                << "mp3";
    // With a trailing slash the name is empty and the folder is the path without that slash.
    QTest::newRow("trailing slash") << "/music/"
                                    << ""
                                    << "/music"
                                    << ""
                                    << ""
                                    << ""
                                    << "";
    // Dots in folder names play no part; only the last component is split.
    QTest::newRow("dot in folder name") << "/my.music/track"
                                        << "track"
                                        << "/my.music"
                                        << "track"
                                        << "track"
                                        << ""
                                        << "";
    QTest::newRow("relative") << "a/b/c.d.e"
                              << "c.d.e"
                              << "a/b"
                              << "c"
                              << "c.d"
                              << "e"
                              << "d.e";
    // A resource path is split like any other, keeping ":/ui" as its folder.
    QTest::newRow("resource path") << ":/ui/Main.qml"
                                   << "Main.qml"
                                   << ":/ui"
                                   << "Main"
                                   << "Main"
                                   << "qml"
                                   << "qml";
}

// None of these names exist on disk, so all six functions work on the text alone.
void TestFileSystemUtils::fileNameParts()
{
    QFETCH(QString, filename);
    QFETCH(QString, fileName);
    QFETCH(QString, path);
    QFETCH(QString, baseName);
    QFETCH(QString, completeBaseName);
    QFETCH(QString, suffix);
    QFETCH(QString, completeSuffix);

    QCOMPARE(FileSystemUtils::extractFileName(filename), fileName);
    QCOMPARE(FileSystemUtils::extractPath(filename), path);
    QCOMPARE(FileSystemUtils::extractBaseName(filename), baseName);
    QCOMPARE(FileSystemUtils::extractCompleteBaseName(filename), completeBaseName);
    QCOMPARE(FileSystemUtils::extractSuffix(filename), suffix);
    QCOMPARE(FileSystemUtils::extractCompleteSuffix(filename), completeSuffix);
}

void TestFileSystemUtils::absoluteAndCanonicalPaths()
{
    // The temporary folder may itself sit below a symbolic link; canonicalising the base first
    // lets both expected results start with the same text the functions return.
    const QString base = QDir(folder_->path()).canonicalPath();
    QVERIFY(QDir().mkpath(base + QStringLiteral("/real/sub")));
    QVERIFY(VelloraTest::writeFile(base + QStringLiteral("/real/sub/f.txt"), "x"));
    // "link" points at "real", so the two functions give different answers for the same file.
    QVERIFY(QFile::link(base + QStringLiteral("/real"), base + QStringLiteral("/link")));

    // Absolute: links stay, relative paths come from the working directory.
    const QVariant absolute =
            FileSystemUtils::absoluteFilePath(base + QStringLiteral("/link/sub/f.txt"));
    QCOMPARE(absolute.metaType(), QMetaType::fromType<QString>());
    QCOMPARE(absolute.toString(), base + QStringLiteral("/link/sub/f.txt"));
    // A relative name is resolved against the process's working directory, and the file need not
    // exist.
    QCOMPARE(FileSystemUtils::absoluteFilePath(QStringLiteral("x/y.mp3")).toString(),
             QDir::currentPath() + QStringLiteral("/x/y.mp3"));

    // Canonical: links, "." and ".." resolved.
    const QVariant canonical =
            FileSystemUtils::canonicalFilePath(base + QStringLiteral("/link/./sub/../sub/f.txt"));
    QCOMPARE(canonical.metaType(), QMetaType::fromType<QString>());
    QCOMPARE(canonical.toString(), base + QStringLiteral("/real/sub/f.txt"));

    // A file that does not exist has no canonical path.
    const QVariant missing =
            FileSystemUtils::canonicalFilePath(base + QStringLiteral("/link/missing.txt"));
    // The result is still a QString in a valid QVariant, just an empty one, not an invalid
    // variant.
    QCOMPARE(missing.metaType(), QMetaType::fromType<QString>());
    QVERIFY(missing.toString().isEmpty());
}

void TestFileSystemUtils::urlFromLocalPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url"); // fully encoded

    // Only a leading ":/" makes a resource URL; ":ui/x.qml" without the slash is treated as a file
    // name and becomes "file::ui/x.qml".
    QTest::newRow("resource") << ":/ui/Main.qml"
                              << "qrc:/ui/Main.qml";
    QTest::newRow("resource root") << ":/"
                                   << "qrc:/";
    QTest::newRow("colon without slash is a file") << ":ui/x.qml"
                                                   << "file::ui/x.qml";
    QTest::newRow("absolute file") << "/music/a.mp3"
                                   << "file:///music/a.mp3";
    // The blank becomes %20 and '#' becomes %23, so the '#' is part of the path and not read as
    // the start of a fragment.
    QTest::newRow("blank and hash") << "/music/a b#1.mp3"
                                    << "file:///music/a%20b%231.mp3";
    // Non-ASCII characters are percent-encoded as their UTF-8 bytes.
    QTest::newRow("non-ASCII") << "/music/\u00e4.mp3"
                               << "file:///music/%C3%A4.mp3";
    // A ":/" inside a path changes nothing; only the prefix counts.
    QTest::newRow("resource-looking folder name") << "/x/:/y"
                                                  << "file:///x/:/y";
}

void TestFileSystemUtils::urlFromLocalPath()
{
    QFETCH(QString, path);
    QFETCH(QString, url);

    const QUrl result = FileSystemUtils::urlFromLocalPath(path);
    // Compared in the fully encoded form, so every escape in the expected text must match exactly.
    QCOMPARE(result.toString(QUrl::FullyEncoded), url);
}

void TestFileSystemUtils::localPathFromUrl_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("path");

    QTest::newRow("resource") << QUrl(QStringLiteral("qrc:/ui/Main.qml")) << ":/ui/Main.qml";
    // Every "qrc:" in the URL text becomes ":", including one inside the path: "qrc:/x/qrc:y"
    // gives ":/x/:y".
    QTest::newRow("every qrc: replaced") << QUrl(QStringLiteral("qrc:/x/qrc:y")) << ":/x/:y";
    // File URLs are percent-decoded, so %20 comes back as a blank.
    QTest::newRow("file") << QUrl(QStringLiteral("file:///music/a%20b.mp3")) << "/music/a b.mp3";
    QTest::newRow("file with host part")
            << QUrl::fromLocalFile(QStringLiteral("/music/x.ogg")) << "/music/x.ogg";
    // Any scheme other than file and qrc, a URL with no scheme and an empty URL all give an empty
    // path.
    QTest::newRow("web address") << QUrl(QStringLiteral("http://example.com/a.mp3")) << "";
    QTest::newRow("https") << QUrl(QStringLiteral("https://example.com/a.mp3")) << "";
    QTest::newRow("no scheme") << QUrl(QStringLiteral("music/a.mp3")) << "";
    QTest::newRow("empty") << QUrl() << "";
    // "qrc:" appearing after another scheme is not replaced; the image scheme alone decides, and
    // the result is empty.
    QTest::newRow("other scheme mentioning qrc:")
            << QUrl(QStringLiteral("image://qrc:/x.png")) << "";
}

void TestFileSystemUtils::localPathFromUrl()
{
    QFETCH(QUrl, url);
    QFETCH(QString, path);

    const QString result = FileSystemUtils::localPathFromUrl(url);
    QCOMPARE(result, path);
}

// Each path must survive the trip to a URL and back unchanged.
void TestFileSystemUtils::localPathRoundTrip_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("resource") << ":/Tovel/Button.qml";
    QTest::newRow("plain") << "/music/a.mp3";
    // The "%20" here is three literal characters and must come back as such, not as a blank; '#'
    // and '?' must stay in the path too.
    QTest::newRow("awkward characters") << "/music/a b#c?d%20e\u00f6.mp3";
}

void TestFileSystemUtils::localPathRoundTrip()
{
    QFETCH(QString, path);

    const QUrl url = FileSystemUtils::urlFromLocalPath(path);
    QCOMPARE(FileSystemUtils::localPathFromUrl(url), path);
    // And through the text form the interface keeps.
    const QString text = FileSystemUtils::stringFromUrl(url);
    QCOMPARE(FileSystemUtils::localPathFromUrl(FileSystemUtils::urlFromString(text)), path);
}

void TestFileSystemUtils::urlFromStringIsTolerant()
{
    // Strict parsing refuses a blank and a lone "%"; tolerant parsing fixes them.
    const QString text = QStringLiteral("http://example.com/a b/100%");
    QVERIFY(!QUrl(text, QUrl::StrictMode).isValid());

    const QUrl url = FileSystemUtils::urlFromString(text);
    QVERIFY(url.isValid());
    // Fully encoded, the blank becomes %20 and the lone '%' becomes %25.
    QCOMPARE(url.toString(QUrl::FullyEncoded), QStringLiteral("http://example.com/a%20b/100%25"));
    // The text form shows the blank as it is but keeps %25, since a bare '%' could not be parsed
    // back unambiguously.
    QCOMPARE(FileSystemUtils::stringFromUrl(url), QStringLiteral("http://example.com/a b/100%25"));
    // An empty URL gives empty text.
    QCOMPARE(FileSystemUtils::stringFromUrl(QUrl()), QString());
}

// The rows fix the joining rule: an empty side yields the other side unchanged, one '/' is
// inserted unless the first part already ends in one, and nothing is normalised, so "a" and "/b"
// give "a//b".
void TestFileSystemUtils::pathAppend_data()
{
    QTest::addColumn<QString>("path1");
    QTest::addColumn<QString>("path2");
    QTest::addColumn<QString>("joined");

    QTest::newRow("empty first") << ""
                                 << "b"
                                 << "b";
    QTest::newRow("empty second") << "a"
                                  << ""
                                  << "a";
    QTest::newRow("both empty") << ""
                                << ""
                                << "";
    QTest::newRow("plain") << "a"
                           << "b"
                           << "a/b";
    QTest::newRow("first ends in slash") << "a/"
                                         << "b"
                                         << "a/b";
    QTest::newRow("second starts with slash") << "a"
                                              << "/b"
                                              << "a//b";
    QTest::newRow("both slashes") << "a/"
                                  << "/b"
                                  << "a//b";
    // The root already ends in '/', so "/" and "plugins" give "/plugins" with no doubled slash.
    QTest::newRow("root") << "/"
                          << "plugins"
                          << "/plugins";
    QTest::newRow("deeper") << "/usr/lib"
                            << "morvane/x.so"
                            << "/usr/lib/morvane/x.so";
}

void TestFileSystemUtils::pathAppend()
{
    QFETCH(QString, path1);
    QFETCH(QString, path2);
    QFETCH(QString, joined);

    QCOMPARE(FileSystemUtils::pathAppend(path1, path2), joined);
}

void TestFileSystemUtils::fileTimes()
{
    const QString file = path(QStringLiteral("f.txt"));
    QVERIFY(VelloraTest::writeFile(file, "x"));
    // Two seconds of slack allow for timestamps kept in whole seconds and for clock steps between
    // writing the file and reading the time.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);

    // Setting the modification time back changes the status-change time to now.
    const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    {
        // The handle lives in its own scope so the file is closed before the times are read back.
        QFile handle(file);
        QVERIFY(handle.open(QIODevice::ReadWrite));
        QVERIFY(handle.setFileTime(old, QFileDevice::FileModificationTime));
    }

    // The modification time must be the one set, compared as a UTC instant.
    QCOMPARE(FileSystemUtils::lastModified(file).toUTC(), old);
    // created() must not follow the modification time back into the past: it stays at or after
    // "before".
    const QDateTime created = FileSystemUtils::created(file);
    QVERIFY(created.isValid());
    QVERIFY2(created >= before, qPrintable(created.toString(Qt::ISODate)));

    // Folders have times as well; a path that does not exist gives invalid date-times.
    QVERIFY(FileSystemUtils::lastModified(folder_->path()).isValid());
    QVERIFY(!FileSystemUtils::lastModified(path(QStringLiteral("missing"))).isValid());
    QVERIFY(!FileSystemUtils::created(path(QStringLiteral("missing"))).isValid());
}

// Rows fix the rule: one trailing slash is dropped first, then the text after the last '/' is cut
// away, repeatedly, until an existing folder remains.
void TestFileSystemUtils::findNextParent_data()
{
    QTest::addColumn<QString>("path"); // "$T" stands for the temporary folder
    QTest::addColumn<QString>("parent");
    QTest::addColumn<bool>("isNull");

    QTest::newRow("missing file in existing folder") << "$T/a/b/x.mp3"
                                                     << "$T/a/b" << false;
    QTest::newRow("existing file") << "$T/a/b/c.txt"
                                   << "$T/a/b" << false;
    QTest::newRow("missing folders skipped") << "$T/a/no/such/x"
                                             << "$T/a" << false;
    QTest::newRow("trailing slash dropped once") << "$T/a/b/"
                                                 << "$T/a" << false;
    // "c.txt" exists but is a plain file, so the search goes on up to "$T/a/b".
    QTest::newRow("plain file is no parent") << "$T/a/b/c.txt/x"
                                             << "$T/a/b" << false;
    // Cutting at the last slash of "$T/a//x" leaves "$T/a/", which exists and is returned with its
    // slash.
    QTest::newRow("double slash") << "$T/a//x"
                                  << "$T/a/" << false;
    // Directly below the root the parent is the empty path, which names the
    // working directory.
    QTest::newRow("below root") << "/music"
                                << "" << false;
    QTest::newRow("below root, trailing slash") << "/music/"
                                                << "" << false;
    // "/" loses its slash and leaves "" with no further slash to cut at, so the result is a null
    // string: no parent at all.
    QTest::newRow("root") << "/"
                          << "" << true;
    QTest::newRow("no slash") << "music"
                              << "" << true;
    QTest::newRow("empty") << ""
                           << "" << true;
    // Cutting gives "no-such-folder-here", which does not exist and has no slash left, so the
    // result is null.
    QTest::newRow("relative, missing") << "no-such-folder-here/x"
                                       << "" << true;
}

void TestFileSystemUtils::findNextParent()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    QFETCH(bool, isNull);

    // this-> is needed because the fetched local path hides the member function.
    QVERIFY(VelloraTest::writeFile(this->path(QStringLiteral("a/b/c.txt")), "x"));
    // "$T" is replaced in the input and the expectation alike, so rows compare against the real
    // folder path.
    path.replace(QLatin1String("$T"), folder_->path());
    parent.replace(QLatin1String("$T"), folder_->path());

    const QString result = FileSystemUtils::findNextParent(path);
    // Checked apart from the value because QCOMPARE counts null and empty QStrings as equal; here
    // empty means "the working directory" and null means "no parent".
    QCOMPARE(result.isNull(), isNull);
    QCOMPARE(result, parent);
}

// Rows fix the format: up to 1048576 bytes inclusive the size is shown in KB with one decimal, up
// to 1073741824 inclusive in MB with two, above that in GB with two, with no larger unit. Both
// thresholds compare with "greater than", so exactly 1 MiB shows as "1024.0 KB".
void TestFileSystemUtils::formatFileSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << Q_INT64_C(0) << "0.0 KB";
    QTest::newRow("512") << Q_INT64_C(512) << "0.5 KB";
    QTest::newRow("1 MiB") << Q_INT64_C(1048576) << "1024.0 KB";
    QTest::newRow("1 MiB + 1") << Q_INT64_C(1048577) << "1.00 MB";
    QTest::newRow("1 GiB") << Q_INT64_C(1073741824) << "1024.00 MB";
    QTest::newRow("1 GiB + 1") << Q_INT64_C(1073741825) << "1.00 GB";
    // 5905580032 / 1073741824 = 5.5, shown as "5.50 GB".
    QTest::newRow("5.5 GiB") << Q_INT64_C(5905580032) << "5.50 GB";
    QTest::newRow("1 TiB") << Q_INT64_C(1099511627776) << "1024.00 GB";
    // Negative sizes never pass a threshold and stay in KB: -1073741825 / 1024 is about
    // -1048576.001, shown as "-1048576.0 KB".
    QTest::newRow("negative") << Q_INT64_C(-2048) << "-2.0 KB";
    QTest::newRow("large negative") << Q_INT64_C(-1073741825) << "-1048576.0 KB";
}

void TestFileSystemUtils::formatFileSize()
{
    QFETCH(qint64, size);
    QFETCH(QString, text);

    QCOMPARE(FileSystemUtils::formatFileSize(size), text);
}

void TestFileSystemUtils::md5HashFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("digest");

    // RFC 1321's test suite.
    QTest::newRow("empty") << QByteArray("") << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("message digest")
            << QByteArray("message digest") << "f96b697d7cb7938d525a2f31aaf161d0";

    // Sizes around the 8192-byte read blocks.
    for (const int size : { 8191, 8192, 8193, 3 * 8192 + 509 }) {
        // Bytes come from a fixed formula, so each row is the same on every run.
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + i / 251) & 0xFF);
        // Row names follow the size, e.g. "8191 bytes"; the expected digest is computed in memory
        // as lowercase hex.
        QTest::addRow("%d bytes", size)
                << bytes
                << QString::fromLatin1(
                           QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    }
}

void TestFileSystemUtils::md5HashFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, digest);

    const QString file = path(QStringLiteral("data.bin"));
    QVERIFY(VelloraTest::writeFile(file, contents));
    // The digest comes back as lowercase hex text.
    QCOMPARE(FileSystemUtils::md5HashFile(file), digest);
}

// A file that does not exist, a folder and an empty name all give a null string; a real empty file
// gives a non-empty digest, so null tells failure apart from empty content.
void TestFileSystemUtils::md5HashFileCannotRead()
{
    QVERIFY(FileSystemUtils::md5HashFile(path(QStringLiteral("missing"))).isNull());
    QVERIFY(FileSystemUtils::md5HashFile(folder_->path()).isNull());
    QVERIFY(FileSystemUtils::md5HashFile(QString()).isNull());
}

void TestFileSystemUtils::getContents()
{
    const QByteArray bytes("line 1\nline 2\0binary\xff", 21);
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("f.bin")), bytes));
    QCOMPARE(FileSystemUtils::getContents(path(QStringLiteral("f.bin"))), bytes);

    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("empty")), QByteArray()));
    // An empty file, a name that does not exist and a folder all give empty bytes, so a caller
    // cannot tell them apart from the result.
    QVERIFY(FileSystemUtils::getContents(path(QStringLiteral("empty"))).isEmpty());
    QVERIFY(FileSystemUtils::getContents(path(QStringLiteral("missing"))).isEmpty());
    QVERIFY(FileSystemUtils::getContents(folder_->path()).isEmpty());
}

void TestFileSystemUtils::putContents_data()
{
    // QByteArray() is null while QByteArray("") is empty but not null, which is how "replace with
    // nothing" still gets an existing file.
    QTest::addColumn<QByteArray>("existing"); // null: no file yet
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("append"); // -1: the two-argument form
    QTest::addColumn<QByteArray>("result");

    QTest::newRow("new file") << QByteArray() << QByteArray("new") << 0 << QByteArray("new");
    QTest::newRow("new file, append")
            << QByteArray() << QByteArray("new") << 1 << QByteArray("new");
    QTest::newRow("replace") << QByteArray("old contents") << QByteArray("new") << 0
                             << QByteArray("new");
    QTest::newRow("append") << QByteArray("old") << QByteArray("new") << 1 << QByteArray("oldnew");
    QTest::newRow("two-argument form replaces")
            << QByteArray("old contents") << QByteArray("new") << -1 << QByteArray("new");
    QTest::newRow("replace with nothing")
            << QByteArray("old") << QByteArray("") << 0 << QByteArray("");
    // 100000 bytes appended to one byte, 100001 in all.
    QTest::newRow("large") << QByteArray("x") << QByteArray(100000, 'y') << 1
                           << QByteArray("x") + QByteArray(100000, 'y');
}

void TestFileSystemUtils::putContents()
{
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, contents);
    QFETCH(int, append);
    QFETCH(QByteArray, result);

    const QString file = path(QStringLiteral("f.txt"));
    if (!existing.isNull())
        QVERIFY(VelloraTest::writeFile(file, existing));

    // A negative append picks the two-argument form; otherwise 1 means append and 0 means replace.
    const bool written = append < 0 ? FileSystemUtils::putContents(file, contents)
                                    : FileSystemUtils::putContents(file, contents, append == 1);
    QVERIFY(written);
    QCOMPARE(VelloraTest::readFile(file), result);
}

void TestFileSystemUtils::putContentsFailures_data()
{
    QTest::addColumn<QString>("file"); // "$T" stands for the temporary folder
    QTest::addColumn<bool>("append");

    QTest::newRow("missing parent") << "$T/no/such/folder/f.txt" << false;
    QTest::newRow("below a plain file") << "$T/plain/f.txt" << false;
    // "$T" becomes the temporary folder itself, so this row tries to write over a folder.
    QTest::newRow("a directory") << "$T" << false;
    QTest::newRow("empty name") << "" << false;
    // Every byte is taken into the write buffer; the disk only refuses them
    // when the buffer is written out.
    QTest::newRow("full disk") << "/dev/full" << false;
}

void TestFileSystemUtils::putContentsFailures()
{
    QFETCH(QString, file);
    QFETCH(bool, append);

    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("plain")), "x"));
    file.replace(QLatin1String("$T"), folder_->path());
    // Only the /dev/full row can be skipped, on systems that lack the device.
    if (file.startsWith(QLatin1String("/dev/")) && !QFileInfo::exists(file))
        QSKIP("No such device here");

    // Each row must report failure.
    QVERIFY(!FileSystemUtils::putContents(file, "some bytes", append));
    // No parent folders are created along the way, so "no" is still absent after the first row.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("no"))));
    // The plain file blocking the second row keeps its content.
    QCOMPARE(VelloraTest::readFile(path(QStringLiteral("plain"))), QByteArray("x"));
}

// Creates every missing level and returns true when the folder is already there; fails where a
// plain file stands in the way and leaves that file alone.
void TestFileSystemUtils::forceDirectory()
{
    const QString deep = path(QStringLiteral("a/b/c"));
    QVERIFY(FileSystemUtils::forceDirectory(deep));
    QVERIFY(QFileInfo(deep).isDir());

    // Already there.
    QVERIFY(FileSystemUtils::forceDirectory(deep));
    QVERIFY(FileSystemUtils::forceDirectory(path(QStringLiteral("a"))));

    // Impossible: a parent is a plain file.
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("plain")), "x"));
    QVERIFY(!FileSystemUtils::forceDirectory(path(QStringLiteral("plain/sub/dir"))));
    QVERIFY(QFileInfo(path(QStringLiteral("plain"))).isFile());
}

void TestFileSystemUtils::forceDirectoryOnExistingThings()
{
    // Anything at the path counts, even when it is no directory.
    const QString file = path(QStringLiteral("plain"));
    QVERIFY(VelloraTest::writeFile(file, "x"));
    // Returns true for an existing plain file and leaves it a file with its content.
    QVERIFY(FileSystemUtils::forceDirectory(file));
    QVERIFY(QFileInfo(file).isFile());
    QCOMPARE(VelloraTest::readFile(file), QByteArray("x"));
}

// The tree holds hidden files, a hidden folder with an empty folder inside and a dangling link;
// all must go while the sibling stays.
void TestFileSystemUtils::removeDirectoryRecursively()
{
    const QString tree = path(QStringLiteral("tree"));
    QVERIFY(VelloraTest::writeFile(tree + QStringLiteral("/a.txt"), "a"));
    QVERIFY(VelloraTest::writeFile(tree + QStringLiteral("/.hidden"), "h"));
    QVERIFY(VelloraTest::writeFile(tree + QStringLiteral("/sub/b.txt"), "b"));
    QVERIFY(VelloraTest::writeFile(tree + QStringLiteral("/sub/deeper/.c"), "c"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/.hiddendir/empty")));
    // The target "nowhere" is relative to the link and never created, so the link dangles.
    QVERIFY(QFile::link(QStringLiteral("nowhere"), tree + QStringLiteral("/dangling")));
    QVERIFY(VelloraTest::writeFile(path(QStringLiteral("sibling.txt")), "s"));

    QVERIFY(FileSystemUtils::removeDirectoryRecursively(tree));
    QVERIFY(!QFileInfo(tree).exists());
    // exists() follows links and is false for a dangling one, so only isSymLink shows that no link
    // was left behind at the path.
    QVERIFY(!QFileInfo(tree).isSymLink());
    QVERIFY(QFileInfo(path(QStringLiteral("sibling.txt"))).isFile());
}

void TestFileSystemUtils::removeDirectoryRecursivelyNothingThere()
{
    // Nothing at the path, even below a folder that does not exist, counts as success.
    QVERIFY(FileSystemUtils::removeDirectoryRecursively(path(QStringLiteral("missing"))));
    QVERIFY(FileSystemUtils::removeDirectoryRecursively(path(QStringLiteral("missing/deeper"))));
}

void TestFileSystemUtils::removeDirectoryRecursivelyPlainFile()
{
    const QString file = path(QStringLiteral("plain"));
    QVERIFY(VelloraTest::writeFile(file, "x"));
    // A plain file is refused and left as it was.
    QVERIFY(!FileSystemUtils::removeDirectoryRecursively(file));
    QCOMPARE(VelloraTest::readFile(file), QByteArray("x"));
}

// Links inside the tree are removed as links; their targets, including a whole linked folder, are
// not entered.
void TestFileSystemUtils::removeDirectoryRecursivelyKeepsLinkTargets()
{
    const QString outside = path(QStringLiteral("outside"));
    QVERIFY(VelloraTest::writeFile(outside + QStringLiteral("/keep.txt"), "keep"));
    QVERIFY(VelloraTest::writeFile(outside + QStringLiteral("/sub/keep2.txt"), "keep2"));

    const QString tree = path(QStringLiteral("tree"));
    QVERIFY(VelloraTest::writeFile(tree + QStringLiteral("/own.txt"), "own"));
    QVERIFY(QFile::link(outside, tree + QStringLiteral("/dirlink")));
    QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), tree + QStringLiteral("/filelink")));

    QVERIFY(FileSystemUtils::removeDirectoryRecursively(tree));
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(VelloraTest::readFile(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
    QCOMPARE(VelloraTest::readFile(outside + QStringLiteral("/sub/keep2.txt")),
             QByteArray("keep2"));

    // A link given as the folder itself is removed as a link, too.
    const QString topLink = path(QStringLiteral("toplink"));
    QVERIFY(QFile::link(outside, topLink));
    QVERIFY(FileSystemUtils::removeDirectoryRecursively(topLink));
    // If the link remained it would still point at an existing folder, so isSymLink is the check
    // that matters.
    QVERIFY(!QFileInfo(topLink).isSymLink());
    QCOMPARE(VelloraTest::readFile(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
}

void TestFileSystemUtils::removeDirectoryRecursivelyStopsAtFirstFailure()
{
    // Qt does not list a name that is not valid UTF-8, so a folder holding
    // one can never be emptied and removed, whoever runs the test.
    const QString tree = path(QStringLiteral("tree"));
    QVERIFY(VelloraTest::writeFile(tree + QStringLiteral("/adir/x.txt"), "x"));
    QVERIFY(VelloraTest::writeFile(tree + QStringLiteral("/mdir/inner.txt"), "i"));
    QVERIFY(VelloraTest::writeFile(tree + QStringLiteral("/zdir/d.txt"), "d"));
    QVERIFY(VelloraTest::writeFile(tree + QStringLiteral("/a.txt"), "a"));
    QVERIFY(VelloraTest::writeFile(tree + QStringLiteral("/c.txt"), "c"));
    // The name is built as raw bytes through encodeName, since a QString cannot carry a byte that
    // is not valid UTF-8; POSIX open creates it.
    const QByteArray stuck = QFile::encodeName(tree) + "/mdir/b\xff";
    const int fd = ::open(stuck.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);

    const bool removed = FileSystemUtils::removeDirectoryRecursively(tree);
    // Checked before unlinking, and the unlink runs before any QVERIFY, because a failing QVERIFY
    // returns at once and cleanup could not delete the folder with the stuck file still in it.
    const bool stuckStays = ::access(stuck.constData(), F_OK) == 0;
    ::unlink(stuck.constData()); // so the temporary folder can go
    // Traced: adir is removed, then mdir loses inner.txt but not the unlisted file, so removing
    // mdir fails and the walk stops before zdir, a.txt and c.txt.
    QVERIFY(!removed);
    QVERIFY(stuckStays);

    // Folders come first, then files, each by name: what came before the
    // folder that failed is gone, what comes after it stays.
    QVERIFY(!QFileInfo::exists(tree + QStringLiteral("/adir")));
    QVERIFY(!QFileInfo::exists(tree + QStringLiteral("/mdir/inner.txt")));
    QCOMPARE(VelloraTest::readFile(tree + QStringLiteral("/zdir/d.txt")), QByteArray("d"));
    QCOMPARE(VelloraTest::readFile(tree + QStringLiteral("/a.txt")), QByteArray("a"));
    QCOMPARE(VelloraTest::readFile(tree + QStringLiteral("/c.txt")), QByteArray("c"));
}

// A file that is already gone and a folder are both refused, and the folder stays.
void TestFileSystemUtils::removeFile()
{
    const QString file = path(QStringLiteral("f.txt"));
    QVERIFY(VelloraTest::writeFile(file, "x"));
    QVERIFY(FileSystemUtils::removeFile(file));
    QVERIFY(!QFileInfo::exists(file));

    QVERIFY(!FileSystemUtils::removeFile(file));
    QVERIFY(QDir().mkpath(path(QStringLiteral("folder"))));
    QVERIFY(!FileSystemUtils::removeFile(path(QStringLiteral("folder"))));
    QVERIFY(QFileInfo(path(QStringLiteral("folder"))).isDir());
}

// "Quietly" is enforced by the failOnWarning set in init: any warning printed here fails the test.
void TestFileSystemUtils::emptyNamesFailQuietly()
{
    const QString file = path(QStringLiteral("f.txt"));
    QVERIFY(VelloraTest::writeFile(file, "x"));

    QVERIFY(FileSystemUtils::getContents(QString()).isEmpty());
    QVERIFY(FileSystemUtils::md5HashFile(QString()).isNull());
    QVERIFY(!FileSystemUtils::putContents(QString(), "x"));
    QVERIFY(!FileSystemUtils::forceDirectory(QString()));
    QVERIFY(!FileSystemUtils::removeFile(QString()));
    QVERIFY(!FileSystemUtils::renameFile(file, QString()));
    QVERIFY(!FileSystemUtils::renameFile(QString(), file));
    QVERIFY(!FileSystemUtils::copyFile(file, QString()));
    QVERIFY(!FileSystemUtils::copyFile(QString(), file));
    // An empty folder name counts as nothing there, so it reports success, as in
    // removeDirectoryRecursivelyNothingThere.
    QVERIFY(FileSystemUtils::removeDirectoryRecursively(QString()));
    QCOMPARE(VelloraTest::readFile(file), QByteArray("x"));
}

// Moves into another folder; an existing target, a source that does not exist and a target folder
// that does not exist all fail and leave the files untouched.
void TestFileSystemUtils::renameFile()
{
    const QString from = path(QStringLiteral("a.txt"));
    const QString to = path(QStringLiteral("sub/b.txt"));
    QVERIFY(VelloraTest::writeFile(from, "a"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("sub"))));

    QVERIFY(FileSystemUtils::renameFile(from, to));
    QVERIFY(!QFileInfo::exists(from));
    QCOMPARE(VelloraTest::readFile(to), QByteArray("a"));

    // An existing target is never replaced.
    QVERIFY(VelloraTest::writeFile(from, "new"));
    QVERIFY(!FileSystemUtils::renameFile(from, to));
    QCOMPARE(VelloraTest::readFile(from), QByteArray("new"));
    QCOMPARE(VelloraTest::readFile(to), QByteArray("a"));

    QVERIFY(!FileSystemUtils::renameFile(path(QStringLiteral("missing")),
                                         path(QStringLiteral("other"))));
    QVERIFY(!FileSystemUtils::renameFile(from, path(QStringLiteral("no/such/folder/x"))));
    QCOMPARE(VelloraTest::readFile(from), QByteArray("new"));
}

void TestFileSystemUtils::copyFile()
{
    // The i % 253 pattern lets a misplaced or repeated block show up in the comparison.
    QByteArray bytes(70000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i % 253);
    const QString source = path(QStringLiteral("a.bin"));
    const QString copy = path(QStringLiteral("b.bin"));
    QVERIFY(VelloraTest::writeFile(source, bytes));

    QVERIFY(FileSystemUtils::copyFile(source, copy));
    QCOMPARE(VelloraTest::readFile(copy), bytes);
    QCOMPARE(VelloraTest::readFile(source), bytes);
    // The digest comparison goes through the function under test as a further check on it.
    QCOMPARE(FileSystemUtils::md5HashFile(copy), FileSystemUtils::md5HashFile(source));

    // Never overwrites.
    QVERIFY(VelloraTest::writeFile(copy, "mine"));
    QVERIFY(!FileSystemUtils::copyFile(source, copy));
    QCOMPARE(VelloraTest::readFile(copy), QByteArray("mine"));

    QVERIFY(!FileSystemUtils::copyFile(path(QStringLiteral("missing")),
                                       path(QStringLiteral("c.bin"))));
    // A failed copy from a source that does not exist leaves no empty target behind.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("c.bin"))));
    QVERIFY(!FileSystemUtils::copyFile(source, path(QStringLiteral("no/such/folder/c.bin"))));
}

void TestFileSystemUtils::locations_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("location");

    QTest::newRow("home") << "homeLocation" << int(QStandardPaths::HomeLocation);
    QTest::newRow("documents") << "documentsLocation" << int(QStandardPaths::DocumentsLocation);
    QTest::newRow("desktop") << "desktopLocation" << int(QStandardPaths::DesktopLocation);
    QTest::newRow("pictures") << "picturesLocation" << int(QStandardPaths::PicturesLocation);
    QTest::newRow("music") << "musicLocation" << int(QStandardPaths::MusicLocation);
    QTest::newRow("movies") << "moviesLocation" << int(QStandardPaths::MoviesLocation);
    QTest::newRow("temp") << "tempLocation" << int(QStandardPaths::TempLocation);
    // The dataLocation property maps to AppLocalDataLocation.
    QTest::newRow("data") << "dataLocation" << int(QStandardPaths::AppLocalDataLocation);
    QTest::newRow("cache") << "cacheLocation" << int(QStandardPaths::CacheLocation);
    QTest::newRow("applications") << "applicationsLocation"
                                  << int(QStandardPaths::ApplicationsLocation);
}

void TestFileSystemUtils::locations()
{
    QFETCH(QString, property);
    QFETCH(int, location);

    FileSystemUtils utils;
    // Properties are looked up by their Latin-1 name.
    const QString value = utils.property(property.toLatin1().constData()).toString();
    const QString expected =
            QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location));
    // Guards against an empty location, which would make the comparison "/" against "/" and prove
    // nothing.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(value, expected + QLatin1Char('/'));
}

void TestFileSystemUtils::locationEndingInSlashGetsAnother()
{
    // The home folder "/" is reported as "/", and the property adds its own.
    const QByteArray home = qgetenv("HOME");
    // HOME is restored before the comparison so that a failure cannot leave it changed for later
    // tests.
    qputenv("HOME", "/");
    // homeLocation is also callable as a static function, without an instance.
    const QString value = FileSystemUtils::homeLocation();
    qputenv("HOME", home);
    QCOMPARE(value, QStringLiteral("//"));
}

VELLORA_TEST_MAIN(TestFileSystemUtils)
#include "tst_filesystemutils.moc"
