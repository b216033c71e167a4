#include "playback/networkstreamedfile.h"
#include "playback/networkstreamedfile_p.h"
#include "settingsgroup.h"
#include "streamtestserver.h"
#include "testsupport.h"

#include "decoderplugintestsupport.h"

#include <QAbstractEventDispatcher>
#include <QProcess>
#include <QAtomicInteger>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

#include <sys/types.h>
#include <unistd.h>

using StreamTest::Answer;
using StreamTest::StreamTestServer;

Q_DECLARE_METATYPE(StreamTest::Answer)

namespace {

const int generousMs = 20000;

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

void setStallTimeout(int ms)
{
    SettingsGroup::settings()->setValue(NetworkStreamedFile::stallTimeoutKey(), ms);
}

// Everything the file hands out from its current position on, read in odd
// pieces the way a decoder asks.
QByteArray readToEnd(QIODevice &device)
{
    QByteArray all;
    char buffer[1531];
    for (;;) {
        const qint64 count = device.read(buffer, sizeof buffer);
        if (count <= 0)
            break;
        all.append(buffer, count);
    }
    return all;
}

// The state the kernel gives a thread of this process ('S': asleep, as one
// waiting on a condition is), or '?' when the thread is gone.
char threadState(pid_t thread)
{
    const QByteArray stat =
            VelloraTest::readFile(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    // "<tid> (<name>) <state> ...": the name may hold blanks and parentheses.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    return nameEnd < 0 || nameEnd + 2 >= stat.size() ? '?' : stat.at(nameEnd + 2);
}

// Returns once the worker thread of the streams has dealt with every event
// queued to it before.
bool workerCameRound()
{
    return QMetaObject::invokeMethod(
            QAbstractEventDispatcher::instance(NetworkStreamPrivate::workerThread()), [] {},
            Qt::BlockingQueuedConnection);
}

} // namespace

class TestNetworkStreamedFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStreamRemovesLeftoversOfDeadRuns();
    void downloads_data();
    void downloads();
    void readsWaitForDataAndSeeksStayWithinIt();
    void lengthBeyondFourGigabytes();
    void closeStopsTheDownloadAndRemovesTheFile();
    void reopensBackToBack();
    void downloadKeepsWithinTheWindow_data();
    void downloadKeepsWithinTheWindow();
    void destructionRemovesTheFile();
    void failureIsSignalled();
    void trickleFailsWithinTheStallTime();
    void waitingReadEndsAtOnce_data();
    void waitingReadEndsAtOnce();
    void otherSchemesAreRefused_data();
    void otherSchemesAreRefused();
    void mp3DecodesAsFromTheFile_data();
    void mp3DecodesAsFromTheFile();

private:
    QTemporaryDir tempFolder_;
    QString deadRunFile_;
    QStringList keptFiles_;
};

void TestNetworkStreamedFile::initTestCase()
{
    QVERIFY(tempFolder_.isValid());
    // The streams' temporary files, and the leftovers below, in a folder of
    // the test's own.
    qputenv("TMPDIR", QFile::encodeName(tempFolder_.path()));
    QCOMPARE(QDir::tempPath(), QDir(tempFolder_.path()).canonicalPath());

    // A process that has ended: its pid runs no more.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    QVERIFY(ended.waitForStarted());
    const qint64 deadPid = ended.processId();
    QVERIFY(ended.waitForFinished());
    QVERIFY(deadPid > 0);

    const QString folder = QDir::tempPath() + QLatin1Char('/');
    deadRunFile_ = folder + QStringLiteral("vellora-stream-%1-aB3xY9").arg(deadPid);
    QVERIFY(VelloraTest::writeFile(deadRunFile_, "left over"));
    keptFiles_ = {
        // a process that runs
        folder + QStringLiteral("vellora-stream-%1-aB3xY9").arg(qint64(::getppid())),
        folder + QStringLiteral("vellora-stream-%1-Zz0000").arg(QCoreApplication::applicationPid()),
        // not of our pattern
        folder + QStringLiteral("vellora-stream-%1-x").arg(deadPid),
        folder + QStringLiteral("other-%1-aB3xY9").arg(deadPid),
    };
    for (const QString &path : std::as_const(keptFiles_))
        QVERIFY(VelloraTest::writeFile(path, "kept"));

    setStallTimeout(generousMs);
}

void TestNetworkStreamedFile::firstStreamRemovesLeftoversOfDeadRuns()
{
    QVERIFY(QFile::exists(deadRunFile_));
    NetworkStreamedFile file(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    QVERIFY(!QFile::exists(deadRunFile_));
    for (const QString &path : std::as_const(keptFiles_))
        QVERIFY2(QFile::exists(path), qPrintable(path));

    QThread *worker = NetworkStreamPrivate::workerThread();
    QCOMPARE(worker->objectName(), QStringLiteral("Morvane NetworkStream Worker Thread"));
    QVERIFY(worker->isRunning());

    // Called again, it finds nothing further to remove.
    QVERIFY(VelloraTest::writeFile(deadRunFile_, "left over"));
    QCOMPARE(NetworkStreamedFile::removeLeftoverFiles(), 1);
    QCOMPARE(NetworkStreamedFile::removeLeftoverFiles(), 0);
    for (const QString &path : std::as_const(keptFiles_))
        QVERIFY(QFile::exists(path));
}

void TestNetworkStreamedFile::downloads_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("stallTimeoutMs");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QByteArray>("content"); // what reading hands out
    QTest::addColumn<bool>("failed");

    const QByteArray body = randomBytes(40000, 16);
    Answer answer;

    answer = {};
    answer.head = Answer::okHead(body.size());
    answer.body = body;
    QTest::newRow("content length, in one piece") << answer << generousMs << true << body << false;

    answer.chunkSize = 700;
    answer.chunkDelayMs = 2;
    QTest::newRow("content length, slow chunks") << answer << generousMs << true << body << false;

    answer = {};
    answer.head = Answer::okHead(-1);
    answer.body = body;
    QTest::newRow("no content length") << answer << generousMs << false << QByteArray() << false;

    answer.chunkSize = 700;
    answer.chunkDelayMs = 2;
    answer.hangAtEnd = true;
    QTest::newRow("no content length, endless")
            << answer << generousMs << false << QByteArray() << false;

    answer = {};
    answer.head = Answer::okHead(body.size());
    answer.body = body;
    answer.sendOnly = 15000;
    answer.chunkSize = 5000;
    answer.chunkDelayMs = 5;
    QTest::newRow("closed early") << answer << generousMs << true << body.left(15000) << true;

    answer = {};
    answer.head = "HTTP/1.1 404 Not Found\r\nContent-Length: 3000\r\nConnection: close\r\n\r\n";
    answer.body = QByteArray(3000, 'x');
    QTest::newRow("404 with a page") << answer << generousMs << false << QByteArray() << true;

    answer = {};
    answer.head = "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    QTest::newRow("500 without a page") << answer << generousMs << false << QByteArray() << true;

    answer = {};
    answer.head = "HTTP/1.1 302 Found\r\nLocation: /whole\r\nContent-Length: 3000\r\n"
                  "Connection: close\r\n\r\n";
    answer.body = QByteArray(3000, 'r');
    QTest::newRow("redirect") << answer << generousMs << false << QByteArray() << true;

    answer = {};
    answer.head = Answer::okHead(body.size());
    answer.body = body;
    answer.sendOnly = 3000;
    answer.hangAtEnd = true;
    QTest::newRow("stall") << answer << 300 << true << body.left(3000) << true;

    answer = {};
    answer.hangAtEnd = true;
    QTest::newRow("stall before the answer") << answer << 300 << false << QByteArray() << true;

    // Each byte comes well within the stall time-out, the prebuffer never.
    answer = {};
    answer.head = Answer::okHead(body.size());
    answer.body = body;
    answer.sendOnly = 1100;
    answer.chunkSize = 1;
    answer.chunkDelayMs = 10;
    answer.hangAtEnd = true;
    QTest::newRow("one byte at a time") << answer << 400 << false << QByteArray() << true;
}

void TestNetworkStreamedFile::downloads()
{
    QFETCH(Answer, answer);
    QFETCH(int, stallTimeoutMs);
    QFETCH(bool, opens);
    QFETCH(QByteArray, content);
    QFETCH(bool, failed);

    StreamTestServer server;
    QVERIFY(server.listen());
    server.route("/stream", answer);
    Answer whole;
    whole.head = Answer::okHead(5);
    whole.body = "whole";
    server.route("/whole", whole);

    setStallTimeout(stallTimeoutMs);
    NetworkStreamedFile file(QUrl(server.url(QStringLiteral("/stream"))));
    setStallTimeout(generousMs);

    QCOMPARE(file.open(QIODevice::ReadOnly), opens);
    QCOMPARE(file.isOpen(), opens);
    if (!opens) {
        QVERIFY(!file.errorString().isEmpty());
        QCOMPARE(file.hasDownloadFailed(), failed);
        // Nothing is left behind, and nothing keeps downloading.
        QVERIFY(!QFile::exists(file.fileName()) || file.fileName().isEmpty());
        if (answer.hangAtEnd)
            QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, generousMs);
        // A redirect is never followed. Qt may ask for the stream itself a
        // second time when the server closes the connection under it.
        const QStringList requested = server.requestedPaths();
        QVERIFY(!requested.isEmpty());
        for (const QString &path : requested)
            QCOMPARE(path, QStringLiteral("/stream"));
        return;
    }

    QCOMPARE(file.size(), qint64(answer.body.size()));
    QCOMPARE(readToEnd(file), content);
    QCOMPARE(file.hasDownloadFailed(), failed);
    QCOMPARE(file.downloadErrorString().isEmpty(), !failed);
    QVERIFY(file.isDownloadFinished());
    QCOMPARE(file.downloadedLength(), qint64(content.size()));
    // Reading again from the start gives the same, not the unfilled rest.
    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll(), content);
}

void TestNetworkStreamedFile::readsWaitForDataAndSeeksStayWithinIt()
{
    const QByteArray body = randomBytes(8000, 7);
    Answer answer;
    answer.head = Answer::okHead(body.size());
    answer.body = body;
    answer.holdAfter = 2048;
    answer.chunkSize = 512;
    answer.chunkDelayMs = 5;
    StreamTestServer server;
    QVERIFY(server.listen());
    server.route("/held", answer);

    NetworkStreamedFile file(QUrl(server.url(QStringLiteral("/held"))));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), qint64(body.size()));
    QVERIFY(file.downloadedLength() >= NetworkStreamPrivate::prebufferSize);
    QTRY_COMPARE_WITH_TIMEOUT(file.downloadedLength(), qint64(2048), generousMs);
    QVERIFY(!file.isDownloadFinished());

    QVERIFY(file.seek(2048));
    QVERIFY(!file.seek(2049));
    QCOMPARE(file.pos(), qint64(2048));
    QVERIFY(!file.seek(-1));
    QVERIFY(file.seek(100));
    // More than asked for lies beyond: no waiting.
    QCOMPARE(file.read(900), body.mid(100, 900));

    // This read has to wait for the rest.
    server.release();
    QCOMPARE(file.read(7000), body.mid(1000, 7000));
    QCOMPARE(file.downloadedLength(), qint64(body.size()));
    QTRY_VERIFY_WITH_TIMEOUT(file.isDownloadFinished(), generousMs);
    QVERIFY(!file.hasDownloadFailed());
    QVERIFY(file.atEnd());
    QCOMPARE(file.read(10), QByteArray());
}

void TestNetworkStreamedFile::lengthBeyondFourGigabytes()
{
    const qint64 announced = 5LL * 1024 * 1024 * 1024 + 3;
    Answer answer;
    answer.head = Answer::okHead(announced);
    answer.body = randomBytes(2048, 5);
    answer.hangAtEnd = true;
    StreamTestServer server;
    QVERIFY(server.listen());
    server.route("/huge", answer);

    NetworkStreamedFile file(QUrl(server.url(QStringLiteral("/huge"))));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    QCOMPARE(file.size(), announced);
    QCOMPARE(file.read(2048), answer.body);
    file.close();
    QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, generousMs);
}

void TestNetworkStreamedFile::closeStopsTheDownloadAndRemovesTheFile()
{
    Answer answer;
    answer.head = Answer::okHead(1000000);
    answer.body = randomBytes(4096, 3);
    answer.hangAtEnd = true;
    StreamTestServer server;
    QVERIFY(server.listen());
    server.route("/endless", answer);

    NetworkStreamedFile file(QUrl(server.url(QStringLiteral("/endless"))));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString path = file.fileName();
    QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("vellora-stream-")));
    QVERIFY(QFile::exists(path));
    file.close();
    QVERIFY(!file.isOpen());
    QVERIFY(!QFile::exists(path));
    QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, generousMs);
    QVERIFY(!file.hasDownloadFailed());
}

void TestNetworkStreamedFile::reopensBackToBack()
{
    Answer answer;
    answer.head = Answer::okHead(1000000);
    answer.body = randomBytes(4096, 21);
    answer.hangAtEnd = true;
    StreamTestServer server;
    QVERIFY(server.listen());
    server.route("/again", answer);

    const int attempts = 40;
    NetworkStreamedFile file(QUrl(server.url(QStringLiteral("/again"))));
    for (int attempt = 0; attempt < attempts; ++attempt) {
        QVERIFY2(file.open(QIODevice::ReadOnly),
                 qPrintable(QStringLiteral("attempt %1: %2").arg(attempt).arg(file.errorString())));
        QCOMPARE(file.read(1024), answer.body.left(1024));
        QVERIFY(!file.hasDownloadFailed());
        file.close();
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), attempts, generousMs);
}

void TestNetworkStreamedFile::downloadKeepsWithinTheWindow_data()
{
    QTest::addColumn<int>("bodySize");
    // The whole body fits in the reply's read buffer: it all reaches the
    // client while the file takes only the window.
    QTest::addColumn<bool>("wholeBodyArrives");
    QTest::newRow("whole body at the client") << 3 * 256 * 1024 << true;
    // Far more than the reply's read buffer: the server is held back until
    // the reader moves on.
    QTest::newRow("server held back") << 8 * 1024 * 1024 << false;
}

void TestNetworkStreamedFile::downloadKeepsWithinTheWindow()
{
    QFETCH(int, bodySize);
    QFETCH(bool, wholeBodyArrives);
    const qint64 window = qint64(256) * 1024;
    const QByteArray body = randomBytes(bodySize, 22);
    Answer answer;
    answer.head = Answer::okHead(body.size());
    answer.body = body;
    answer.chunkSize = 64 * 1024;
    // Left open at the end, so that the client is the one to close it: it
    // does once the whole body is in.
    answer.hangAtEnd = wholeBodyArrives;
    if (wholeBodyArrives)
        QVERIFY(body.size() <= NetworkStreamPrivate::readBufferSize);
    StreamTestServer server;
    QVERIFY(server.listen());
    server.route("/big", answer);

    SettingsGroup::settings()->setValue(NetworkStreamedFile::windowKey(), window);
    NetworkStreamedFile file(QUrl(server.url(QStringLiteral("/big"))));
    SettingsGroup::settings()->remove(NetworkStreamedFile::windowKey());

    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    QCOMPARE(file.read(1000), body.left(1000));
    QTRY_VERIFY_WITH_TIMEOUT(file.downloadedLength() >= window, generousMs);
    if (wholeBodyArrives) {
        // Qt's HTTP thread hands every piece of the body on to the reply on
        // the worker thread as it reads it, and closes the connection after
        // the last one. Once the worker has come round to what was queued
        // to it before then, it has had the whole body to copy.
        QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, generousMs);
        QVERIFY(workerCameRound());
    }
    // Held back at the server, the client has no moment from which on it
    // surely holds bytes beyond the window: the row above shows the hold,
    // this one the way on from it.
    QCOMPARE(file.downloadedLength(), window);
    QVERIFY(!file.isDownloadFinished());

    // Reading on lets the download go on, to the end and without a gap.
    QCOMPARE(readToEnd(file), body.mid(1000));
    QVERIFY(file.isDownloadFinished());
    QVERIFY(!file.hasDownloadFailed());
    QVERIFY(file.seek(0));
    QCOMPARE(file.read(4096), body.left(4096));
}

void TestNetworkStreamedFile::destructionRemovesTheFile()
{
    Answer answer;
    answer.head = Answer::okHead(1000000);
    answer.body = randomBytes(4096, 4);
    answer.hangAtEnd = true;
    StreamTestServer server;
    QVERIFY(server.listen());
    server.route("/endless", answer);

    QString path;
    {
        NetworkStreamedFile file(QUrl(server.url(QStringLiteral("/endless"))));
        QVERIFY(file.open(QIODevice::ReadOnly));
        path = file.fileName();
        QVERIFY(QFile::exists(path));
    }
    QVERIFY(!QFile::exists(path));
    QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, generousMs);
}

void TestNetworkStreamedFile::failureIsSignalled()
{
    Answer answer;
    answer.head = Answer::okHead(10000);
    answer.body = randomBytes(10000, 9);
    answer.sendOnly = 6000;
    StreamTestServer server;
    QVERIFY(server.listen());
    server.route("/short", answer);

    NetworkStreamedFile file(QUrl(server.url(QStringLiteral("/short"))));
    QSignalSpy failed(&file, &NetworkStreamedFile::downloadFailed);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, generousMs);
    QCOMPARE(failed.at(0).at(0).toString(), file.downloadErrorString());
    QCOMPARE(readToEnd(file), answer.body.left(6000));
    // The end of what arrived is an error, not an ordinary end of file.
    char byte;
    QCOMPARE(file.read(&byte, 1), qint64(-1));
    QCOMPARE(failed.count(), 1);
}

// A server that sends the prebuffer and then a byte now and then, each well
// within the stall time-out: less than 1024 bytes in that time is a stall
// all the same, so the read ends long before the trickle would.
void TestNetworkStreamedFile::trickleFailsWithinTheStallTime()
{
    const QByteArray body = randomBytes(40000, 31);
    Answer answer;
    answer.head = Answer::okHead(body.size());
    answer.body = body;
    answer.firstPiece = 2048;
    answer.chunkSize = 1;
    answer.chunkDelayMs = 20;
    // 20 s of trickle, then the server stops sending altogether.
    answer.sendOnly = 2048 + 1000;
    answer.hangAtEnd = true;
    StreamTestServer server;
    QVERIFY(server.listen());
    server.route("/trickle", answer);

    setStallTimeout(500);
    NetworkStreamedFile file(QUrl(server.url(QStringLiteral("/trickle"))));
    setStallTimeout(generousMs);
    QSignalSpy failed(&file, &NetworkStreamedFile::downloadFailed);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));

    const QByteArray content = readToEnd(file);
    QVERIFY2(content.size() >= 2048, QByteArray::number(content.size()));
    QVERIFY2(content.size() < 2048 + 1000, QByteArray::number(content.size()));
    QCOMPARE(content, body.left(content.size()));
    QVERIFY(file.hasDownloadFailed());
    QVERIFY2(file.downloadErrorString().contains(QStringLiteral("less than 1024 bytes in 500 ms")),
             qPrintable(file.downloadErrorString()));
    char byte;
    QCOMPARE(file.read(&byte, 1), qint64(-1));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, generousMs);
    file.close();
    QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, generousMs);
}

void TestNetworkStreamedFile::waitingReadEndsAtOnce_data()
{
    QTest::addColumn<bool>("close"); // else stop
    QTest::newRow("close") << true;
    QTest::newRow("stop") << false;
}

// A read waits for bytes that do not come, on a thread of its own, with a
// stall time-out far longer than the test: closing or stopping the stream
// from another thread ends that read at once, with an error.
void TestNetworkStreamedFile::waitingReadEndsAtOnce()
{
    QFETCH(bool, close);
    Answer answer;
    answer.head = Answer::okHead(100000);
    answer.body = randomBytes(4096, 32);
    answer.hangAtEnd = true;
    StreamTestServer server;
    QVERIFY(server.listen());
    server.route("/held", answer);

    setStallTimeout(600000);
    NetworkStreamedFile file(QUrl(server.url(QStringLiteral("/held"))));
    setStallTimeout(generousMs);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(file.downloadedLength(), qint64(4096), generousMs);
    QVERIFY(file.seek(4096));

    QAtomicInteger<qint64> result = -2;
    std::atomic<pid_t> readerThread{ 0 };
    std::unique_ptr<QThread> reader(QThread::create([&file, &result, &readerThread] {
        char buffer[1000];
        readerThread = ::gettid();
        result = file.read(buffer, sizeof buffer);
    }));
    reader->start();
    // The read waits once its thread sleeps: on its way into the wait
    // nothing else can put it to sleep, as no data comes and nobody else
    // holds the stream's lock. It returns nothing before.
    QTRY_VERIFY_WITH_TIMEOUT(result.loadRelaxed() != -2
                                     || (readerThread != 0 && threadState(readerThread) == 'S'),
                             generousMs);
    QCOMPARE(result.loadRelaxed(), qint64(-2));
    if (close)
        file.close();
    else
        file.stop();
    QVERIFY(reader->wait(generousMs));
    QCOMPARE(result.loadRelaxed(), qint64(-1));
    QTRY_VERIFY_WITH_TIMEOUT(file.isDownloadFinished(), generousMs);
    QVERIFY(!file.hasDownloadFailed());
    if (!close) {
        // Stopped, not closed: the file stays open, and every read fails.
        QVERIFY(file.isOpen());
        QVERIFY(file.seek(0));
        char byte;
        QCOMPARE(file.read(&byte, 1), qint64(-1));
        file.close();
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, generousMs);
}

void TestNetworkStreamedFile::otherSchemesAreRefused_data()
{
    QTest::addColumn<QString>("url");
    const QString local = tempFolder_.filePath(QStringLiteral("local.mp3"));
    QVERIFY(VelloraTest::writeFile(local, randomBytes(5000, 1)));
    QTest::newRow("file") << QUrl::fromLocalFile(local).toString();
    QTest::newRow("data") << QStringLiteral("data:application/octet-stream;base64,")
                    + QString::fromLatin1(randomBytes(5000, 2).toBase64());
    QTest::newRow("qrc") << QStringLiteral("qrc:/schema/8.sql");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:1/a.mp3");
}

void TestNetworkStreamedFile::otherSchemesAreRefused()
{
    QFETCH(QString, url);
    NetworkStreamedFile file{ QUrl(url) };
    QVERIFY(!file.open(QIODevice::ReadOnly));
    QVERIFY(!file.isOpen());
    QVERIFY(!file.errorString().isEmpty());
}

void TestNetworkStreamedFile::mp3DecodesAsFromTheFile_data()
{
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("chunkDelayMs");
    QTest::newRow("in one piece") << 0 << 0;
    QTest::newRow("slow chunks") << 333 << 3;
}

void TestNetworkStreamedFile::mp3DecodesAsFromTheFile()
{
    using namespace DecoderPluginTest;
    QFETCH(int, chunkSize);
    QFETCH(int, chunkDelayMs);

    const QString path = fixturePath(QStringLiteral("mp3-id3v2.mp3"));
    Answer answer;
    answer.body = VelloraTest::readFile(path);
    QVERIFY(answer.body.size() > 0);
    answer.head = Answer::okHead(answer.body.size());
    answer.chunkSize = chunkSize;
    answer.chunkDelayMs = chunkDelayMs;
    StreamTestServer server;
    QVERIFY(server.listen());
    server.route("/song.mp3", answer);

    DecoderFactory factory;
    AudioFormat engineFormat;
    engineFormat.sampleRate = 44100;
    engineFormat.channels = 2;

    OpenedDecoder direct;
    openDecoder(direct, factory.create(QStringLiteral("libav")), path, engineFormat);
    QVERIFY(direct.opened);
    const Decoded expected = decodeAll(direct.decoder.get());
    QVERIFY(expected.bytes.size() > qsizetype(44100) * 4);

    // The preferred decoder, reading the stream as the engine hands it over.
    std::unique_ptr<AudioDecoder> decoder(factory.create(QStringLiteral("libav")));
    QVERIFY(decoder);
    AudioFormat required = engineFormat;
    decoder->setRequiredFormat(&required);
    decoder->setRequiredFormatEnabled(true);
    const QUrl url(server.url(QStringLiteral("/song.mp3")));
    auto *stream = new NetworkStreamedFile(url, decoder.get());
    stream->setObjectName(QStringLiteral("DecoderInputDevice"));
    QVERIFY(stream->open(QIODevice::ReadOnly));
    QVERIFY(decoder->open(url.toString(), stream));
    const Decoded streamed = decodeAll(decoder.get());

    QCOMPARE(streamed.bytes.size(), expected.bytes.size());
    QVERIFY(streamed.bytes == expected.bytes);
    QCOMPARE(streamed.eofSignals, 1);
    QVERIFY(!stream->hasDownloadFailed());
}

VELLORA_TEST_MAIN(TestNetworkStreamedFile)

#include "tst_networkstreamedfile.moc"
