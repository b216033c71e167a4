/*
 * Checks the path, location and conversion helpers of the media library with data-driven Qt Test
 * cases, each _data slot feeding its rows to the slot of the same name. The file-status cases
 * build a real file, folder, named pipe and links in a temporary folder, set times through
 * setModified, and hold the result against QFileInfo for the same path. The KnownFileStatus cases
 * show a scoped override: while such an object lives, localFileStatus answers with the given
 * status for that exact path, inner overrides shadow outer ones, the disk answers again once they
 * are destroyed, and another thread never sees them.
 */
#include "mediafunctions.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Set through the system call itself: Qt refuses times before 1970.
bool setModified(const QString &path, qint64 msecs)
{
    // Rounds towards minus infinity so the nanoseconds below stay between 0 and 999999999: -1500
    // ms gives -((1500 + 999) / 1000) = -2 seconds and then (-1500 + 2000) * 1000000 = 500000000
    // nanoseconds, while 1614853230789 ms gives 1614853230 seconds and 789000000 nanoseconds.
    const qint64 seconds = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
    timespec times[2];
    // UTIME_OMIT in the first entry, the access time, leaves it as it is; only the second entry,
    // the modification time, is changed.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long((msecs - seconds * 1000) * 1000000);
    // AT_FDCWD resolves a relative path from the working directory, and flags 0 follow a symbolic
    // link, so a link's target gets the time; any nonzero result means failure.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

// Qt Test runs each private slot as a test function and feeds every slot whose name ends in _data
// to the one of the same name without it.
class TestMediaFunctions : public QObject
{
    Q_OBJECT

private slots:
    void splitPath_data();
    void splitPath();
    void isLocalFile_data();
    void isLocalFile();
    void localFileStatus_data();
    void localFileStatus();
    void knownFileStatus();
    void knownFileStatusNests();
    void knownFileStatusStaysOnItsThread();
    void toQExtStringList_data();
    void toQExtStringList();
    void toMediaIDList_data();
    void toMediaIDList();
    void toVariantList_data();
    void toVariantList();
};

void TestMediaFunctions::splitPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("fileName");

    // The directory keeps its trailing "/", and the file name is everything after the last "/".
    QTest::newRow("file in folder") << "/music/a.mp3"
                                    << "/music/"
                                    << "a.mp3";
    QTest::newRow("deeper") << "/music/x/y z.flac"
                            << "/music/x/"
                            << "y z.flac";
    // A path that ends in "/" is all directory, with an empty file name.
    QTest::newRow("ends in slash") << "/music/"
                                   << "/music/"
                                   << "";
    QTest::newRow("root") << "/"
                          << "/"
                          << "";
    QTest::newRow("directly below root") << "/a.mp3"
                                         << "/"
                                         << "a.mp3";
    // Without any "/" both halves are the whole text.
    QTest::newRow("no slash") << "a.mp3"
                              << "a.mp3"
                              << "a.mp3";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // A URL splits at its last "/" exactly as a path does.
    QTest::newRow("stream URL") << "http://radio.example/live/stream.ogg"
                                << "http://radio.example/live/"
                                << "stream.ogg";
    // A backslash does not split, so this is another text without any "/".
    QTest::newRow("backslash is no separator") << "C:\\music\\a.mp3"
                                               << "C:\\music\\a.mp3"
                                               << "C:\\music\\a.mp3";
    // Only the last "/" splits, so the doubled one stays inside the directory.
    QTest::newRow("double slash") << "/music//a.mp3"
                                  << "/music//"
                                  << "a.mp3";
}

void TestMediaFunctions::splitPath()
{
    QFETCH(QString, path);
    QFETCH(QString, directory);
    QFETCH(QString, fileName);

    QCOMPARE(directoryFromPath(path), directory);
    QCOMPARE(fileNameFromPath(path), fileName);
    // Only with a "/" do the two halves join back into the path: without one each half is the
    // whole text, so "a.mp3" would join to "a.mp3a.mp3".
    if (path.contains(QLatin1Char('/')))
        QCOMPARE(directoryFromPath(path) + fileNameFromPath(path), path);
}

void TestMediaFunctions::isLocalFile_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("local");

    QTest::newRow("absolute path") << "/music/a.mp3" << true;
    QTest::newRow("relative path") << "music/a.mp3" << true;
    QTest::newRow("http") << "http://radio.example/stream" << false;
    QTest::newRow("https") << "https://radio.example/stream" << false;
    // The scheme prefix by itself already counts as remote; nothing has to follow it.
    QTest::newRow("bare http://") << "http://" << false;
    // The test is case-sensitive and knows only these two schemes.
    QTest::newRow("HTTP in capitals") << "HTTP://radio.example/stream" << true;
    // Only the exact lowercase prefixes count, so any other spelling is local.
    QTest::newRow("Https mixed case") << "Https://radio.example/stream" << true;
    QTest::newRow("ftp") << "ftp://files.example/a.mp3" << true;
    QTest::newRow("file URL") << "file:///music/a.mp3" << true;
    // Without "//" after the colon the text is local.
    QTest::newRow("http without slashes") << "http:radio" << true;
    // The prefix must begin the text; one blank before it makes the text local.
    QTest::newRow("leading blank") << " http://radio.example/" << true;
    // Empty text counts as local.
    QTest::newRow("empty") << "" << true;
}

void TestMediaFunctions::isLocalFile()
{
    QFETCH(QString, location);
    QFETCH(bool, local);

    // The leading :: reaches the free function, which this slot's own name would otherwise hide.
    QCOMPARE(::isLocalFile(location), local);
}

void TestMediaFunctions::localFileStatus_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("modifiedMSecs"); // set on a file; -1 leaves it
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("isFile");

    // Both whole seconds and a millisecond fraction must come back exactly, so the status keeps
    // milliseconds.
    QTest::newRow("file, whole seconds") << "file" << qint64(1614853230000) << true << true;
    QTest::newRow("file, milliseconds") << "file" << qint64(1614853230789) << true << true;
    // Before 1970 the seconds are negative and the fraction still counts up.
    QTest::newRow("file before 1970") << "file" << qint64(-1500) << true << true;
    // An empty file still exists and is a file; its size is checked against QFileInfo below.
    QTest::newRow("empty file") << "empty file" << qint64(1000) << true << true;
    QTest::newRow("directory") << "directory" << qint64(-1) << true << false;
    // A named pipe exists but is no regular file.
    QTest::newRow("named pipe") << "pipe" << qint64(-1) << true << false;
    // The time is set on the link's target, and the link's status must report it, so the link is
    // followed.
    QTest::newRow("link to a file") << "link to file" << qint64(1614853230789) << true << true;
    QTest::newRow("link to a directory") << "link to directory" << qint64(-1) << true << false;
    // A link to a missing file reads as missing, again because links are followed.
    QTest::newRow("dangling link") << "dangling link" << qint64(-1) << false << false;
    QTest::newRow("missing") << "missing" << qint64(-1) << false << false;
    // Nothing can exist below a regular file.
    QTest::newRow("below a plain file") << "below file" << qint64(-1) << false << false;
    // No branch below names this kind, so the path stays empty.
    QTest::newRow("empty path") << "empty path" << qint64(-1) << false << false;
}

// The status must say what QFileInfo says of the same path.
void TestMediaFunctions::localFileStatus()
{
    QFETCH(QString, kind);
    QFETCH(qint64, modifiedMSecs);
    QFETCH(bool, exists);
    QFETCH(bool, isFile);

    // Every row writes the song and makes the subfolder first, so links and the "below file" path
    // have something to point at or below.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("song.mp3"));
    // Only the "empty file" row writes no bytes.
    QVERIFY(VelloraTest::writeFile(file, kind == QLatin1String("empty file") ? "" : "some bytes"));
    // -1 leaves the time the write gave the file; any other value is set through the system call.
    if (modifiedMSecs != -1)
        QVERIFY(setModified(file, modifiedMSecs));
    const QString directory = folder.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(directory));

    // Kinds the chain does not name, such as "empty path", leave the path empty.
    QString path;
    if (kind == QLatin1String("file") || kind == QLatin1String("empty file"))
        path = file;
    else if (kind == QLatin1String("directory"))
        path = directory;
    else if (kind == QLatin1String("pipe"))
        path = folder.filePath(QStringLiteral("pipe.mp3"));
    else if (kind == QLatin1String("link to file"))
        path = folder.filePath(QStringLiteral("link.mp3"));
    else if (kind == QLatin1String("link to directory"))
        path = folder.filePath(QStringLiteral("link"));
    else if (kind == QLatin1String("dangling link"))
        path = folder.filePath(QStringLiteral("dangling.mp3"));
    else if (kind == QLatin1String("missing"))
        path = folder.filePath(QStringLiteral("none.mp3"));
    else if (kind == QLatin1String("below file"))
        path = file + QStringLiteral("/inside.mp3");

    // The pipe and the links are made only after the path is chosen; the dangling link points at
    // "gone.mp3", which is never created.
    if (kind == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == QLatin1String("link to file"))
        QVERIFY(QFile::link(file, path));
    if (kind == QLatin1String("link to directory"))
        QVERIFY(QFile::link(directory, path));
    if (kind == QLatin1String("dangling link"))
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("gone.mp3")), path));

    const LocalFileStatus status = ::localFileStatus(path);
    QCOMPARE(status.exists, exists);
    QCOMPARE(status.isFile, isFile);
    // The stored time is checked only for rows that set one.
    if (modifiedMSecs != -1 && exists)
        QCOMPARE(status.modifiedMSecs, modifiedMSecs);

    // QFileInfo is the reference for the same path.
    const QFileInfo info(path);
    QCOMPARE(status.exists, info.exists());
    QCOMPARE(status.isFile, info.isFile());
    if (exists) {
        QCOMPARE(status.size, info.size());
        QCOMPARE(status.modifiedMSecs, info.lastModified().toMSecsSinceEpoch());
    } else {
        // A missing path reports size 0 and time 0, not whatever QFileInfo would give for it.
        QCOMPARE(status.size, qint64(0));
        QCOMPARE(status.modifiedMSecs, qint64(0));
    }
}

void TestMediaFunctions::knownFileStatus()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("a.mp3"));
    const QString other = folder.filePath(QStringLiteral("b.mp3"));
    QVERIFY(VelloraTest::writeFile(other, "bytes"));

    // No file has these made-up values, so any of them read back must come from the override.
    LocalFileStatus given;
    given.exists = true;
    given.isFile = true;
    given.size = 1234;
    given.modifiedMSecs = 5678;
    {
        // The override lasts as long as known, up to the end of this block.
        const KnownFileStatus known(path, given);
        // The file is not there; the status given says it is.
        const LocalFileStatus status = ::localFileStatus(path);
        QVERIFY(status.exists);
        QVERIFY(status.isFile);
        QCOMPARE(status.size, qint64(1234));
        QCOMPARE(status.modifiedMSecs, qint64(5678));
        // Any other path is looked at.
        QCOMPARE(::localFileStatus(other).size, qint64(5));
        // Matching is by exact text: the same path with a trailing "/" is looked at on disk, where
        // nothing exists.
        QVERIFY(!::localFileStatus(path + QLatin1Char('/')).exists);
    }
    // Once known is destroyed the path is looked at on disk again and is missing.
    QVERIFY(!::localFileStatus(path).exists);
}

void TestMediaFunctions::knownFileStatusNests()
{
    // No such folder exists, so only an override can make this path exist.
    const QString path = QStringLiteral("/no/such/folder/a.mp3");
    LocalFileStatus outer;
    outer.exists = true;
    outer.size = 1;
    LocalFileStatus inner;
    inner.exists = true;
    inner.size = 2;
    {
        const KnownFileStatus first(path, outer);
        {
            const KnownFileStatus second(QStringLiteral("/no/such/folder/b.mp3"), inner);
            QCOMPARE(::localFileStatus(path).size, qint64(1));
            QCOMPARE(::localFileStatus(QStringLiteral("/no/such/folder/b.mp3")).size, qint64(2));
            // A second override of the same path, made inside, wins over the outer one while it
            // lives.
            const KnownFileStatus third(path, inner);
            QCOMPARE(::localFileStatus(path).size, qint64(2));
        }
        // Leaving the inner block destroys third and second: the outer override answers again, and
        // b.mp3 goes back to the disk.
        QCOMPARE(::localFileStatus(path).size, qint64(1));
        QVERIFY(!::localFileStatus(QStringLiteral("/no/such/folder/b.mp3")).exists);
    }
    QVERIFY(!::localFileStatus(path).exists);
}

void TestMediaFunctions::knownFileStatusStaysOnItsThread()
{
    const QString path = QStringLiteral("/no/such/folder/a.mp3");
    LocalFileStatus given;
    given.exists = true;
    const KnownFileStatus known(path, given);
    QVERIFY(::localFileStatus(path).exists);

    // Starts true, so only the thread's own lookup can make it false.
    bool existsElsewhere = true;
    // The lambda captures by reference; wait() below lets the thread finish writing
    // existsElsewhere before it is read.
    QThread *thread = QThread::create([&] { existsElsewhere = ::localFileStatus(path).exists; });
    thread->start();
    QVERIFY(thread->wait());
    delete thread;
    // The override made on this thread does not reach the other thread, which sees the disk.
    QVERIFY(!existsElsewhere);
}

void TestMediaFunctions::toQExtStringList_data()
{
    QTest::addColumn<QStringList>("input");

    QTest::newRow("empty") << QStringList();
    QTest::newRow("one") << QStringList{ QStringLiteral("/music/a.mp3") };
    // Duplicates and an empty text must survive, in their order.
    QTest::newRow("several, with duplicates and an empty text")
            << QStringList{ QStringLiteral("/b.mp3"), QString(), QStringLiteral("/a.mp3"),
                            QStringLiteral("/b.mp3") };
}

void TestMediaFunctions::toQExtStringList()
{
    QFETCH(QStringList, input);

    const QExtStringList result = ::toQExtStringList(input);
    QCOMPARE(result.size(), input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        // Each text becomes the first of a pair at the same index; for all these inputs the second
        // is 0.
        QCOMPARE(result.at(i).first, input.at(i));
        QCOMPARE(result.at(i).second, 0);
    }
}

void TestMediaFunctions::toMediaIDList_data()
{
    QTest::addColumn<QVariantList>("input");
    QTest::addColumn<MediaIDList>("expected");

    QTest::newRow("empty") << QVariantList() << MediaIDList();
    // Texts that read as whole numbers convert; any other entry is dropped and the rest keep their
    // order.
    QTest::newRow("numbers, texts and a word")
            << QVariantList{ 3, QStringLiteral("7"), QStringLiteral("abc"), 5 }
            << MediaIDList{ 3, 7, 5 };
    QTest::newRow("order kept, duplicates kept")
            << QVariantList{ 9, 1, 9, 0, -4 } << MediaIDList{ 9, 1, 9, 0, -4 };
    // An invalid variant, an empty text, a text with trailing letters and a list all fail to
    // convert, leaving an empty list.
    QTest::newRow("nothing converts")
            << QVariantList{ QVariant(), QStringLiteral(""), QStringLiteral("1.5x"),
                             QVariant::fromValue(QStringList{ QStringLiteral("1") }) }
            << MediaIDList();
    // Other integer types convert as well, and a QChar gives its code point: 'x' is 120.
    QTest::newRow("other integer types")
            << QVariantList{ qint64(12), uint(13), QChar(u'x') } << MediaIDList{ 12, 13, 120 };
}

void TestMediaFunctions::toMediaIDList()
{
    QFETCH(QVariantList, input);
    QFETCH(MediaIDList, expected);

    QCOMPARE(::toMediaIDList(input), expected);
}

void TestMediaFunctions::toVariantList_data()
{
    QTest::addColumn<MediaIDList>("input");

    QTest::newRow("empty") << MediaIDList();
    QTest::newRow("several") << MediaIDList{ 5, 1, 5, -2, 0 };
}

void TestMediaFunctions::toVariantList()
{
    QFETCH(MediaIDList, input);

    const QVariantList result = ::toVariantList(input);
    QCOMPARE(result.size(), input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        // Each entry must be held as an int, not merely as some type that converts to one.
        QCOMPARE(result.at(i).metaType(), QMetaType::fromType<int>());
        QCOMPARE(result.at(i).toInt(), input.at(i));
    }
    // And back again unchanged.
    QCOMPARE(::toMediaIDList(result), input);
}

VELLORA_TEST_MAIN(TestMediaFunctions)
#include "tst_mediafunctions.moc"
