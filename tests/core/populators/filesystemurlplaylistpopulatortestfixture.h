#pragma once

// The file-system populator tests' fixture, shared by the programs that test
// it theme by theme. Each includes it once, with its generated meta-object code
// (moc_filesystemurlplaylistpopulatortestfixture.cpp), so it holds definitions
// as well.

#include "abstractmediaidentifier.h"
#include "addonmanager.h"
#include "audiofixtures.h"
#include "debugtrace.h"
#include "populators/filesystemscannertask.h"
#include "populators/filesystemurlplaylistpopulator.h"
#include "gateidentifier.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediafunctions.h"
#include "musicfolder.h"
#include "mediaidentifier.h"
#include "playback/playbackbackendconfigurations.h"
#include "playlists/playlist.h"
#include "playlistsettling.h"
#include "populators/playlistpopulatorregistry.h"
#include "progresscontext.h"
#include "progressmanager.h"
#include "signallog.h"
#include "singletoncreators.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QMutex>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QMutexLocker>
#include <QPointer>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using VelloraTest::SignalLog;

namespace {

// The scans here commit after this many files.
constexpr int batchFiles = 250;

QStringList traceLines;

// Called under the trace's own lock, from whichever thread traces.
inline void captureTrace(const QString &line)
{
    traceLines.append(line);
}

inline QStringList capturedTrace()
{
    QMutexLocker locker(debugMutex());
    return traceLines;
}

const QString streamUrl = QStringLiteral("http://radio.example/live.mp3");
const QString mmsUrl = QStringLiteral("mms://radio.example/live");

} // namespace

// What a progress manager shows, as the interface would watch it: the name of
// the current context at each change ("-" for none) and a snapshot
// "name|text|value/total|absolute or relative" at each change of a context's
// text, value or total.
class ProgressLog : public QObject
{
    Q_OBJECT

public:
    explicit ProgressLog(ProgressManager *manager) : manager_(manager)
    {
        connect(manager, &ProgressManager::currentContextChanged, this,
                &ProgressLog::currentChanged);
        connect(manager, &ProgressManager::topLevelContextChanged, this, [this] {
            if (manager_->topLevelContext())
                topLevel = manager_->topLevelContext();
        });
    }

    // Called when a context becomes the current one, before the scan goes on.
    std::function<void(ProgressContext *)> onCurrent;

    QStringList current;
    QStringList reports;
    QPointer<ProgressContext> topLevel;

    static QString snapshot(const ProgressContext *context)
    {
        return QStringLiteral("%1|%2|%3/%4|%5")
                .arg(context->activityName(), context->progressText())
                .arg(context->progressValue())
                .arg(context->progressTotal())
                .arg(context->progressIsAbsolute() ? QStringLiteral("absolute")
                                                   : QStringLiteral("relative"));
    }

private:
    void currentChanged()
    {
        ProgressContext *context = manager_->currentContext();
        current.append(context ? context->activityName() : QStringLiteral("-"));
        if (!context)
            return;
        if (!watched_.contains(context)) {
            watched_.insert(context);
            auto record = [this, context] { reports.append(snapshot(context)); };
            connect(context, &ProgressContext::progressTextChanged, this, record);
            connect(context, &ProgressContext::progressValueChanged, this, record);
            connect(context, &ProgressContext::progressTotalChanged, this, record);
        }
        if (onCurrent)
            onCurrent(context);
    }

    ProgressManager *manager_;
    QSet<ProgressContext *> watched_;
};

// The file-system populator ("Simple") and its scanner task on real folder
// trees in a temporary folder, with real audio files identified by the real
// TagLib scanner into a real media database.
class FileSystemUrlPlayListPopulatorTestFixture : public QObject,
                                                  protected MusicFolderTest,
                                                  protected GateTest
{
    Q_OBJECT

public:
    enum Stop { CancelContext, Abort };
    Q_ENUM(Stop)

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

protected:
    void write(const QString &relative, const QByteArray &bytes);
    void makeMusicTree();
    // Ten copies in each of four folders: d0/t00.mp3 ... d3/t09.mp3.
    QStringList makeLargeTree();
    // count one-byte files folder/t0000.mp3 ... ("many" by default).
    void makeManyFiles(int count, const QString &folder = QStringLiteral("many"));
    // New contents for the files, and a modification time an hour back
    // (given in *earlier), so that the change shows whatever the clock's
    // resolution.
    void changeWithEarlierTime(const QStringList &relatives, QDateTime *earlier);
    static FileSystemUrlPlayListPopulator *simple(PlayList *playList);
    QList<int> rowIndexes(const QString &identifier) const;
    MediaIDList rowMediaIDs(const QString &identifier) const;
    // Hands a definition to the playlist's populator as the playlist does
    // (its update lock first) and waits for the end of the scan.
    bool repopulate(PlayList *playList, const QStringList &definition);
};

void FileSystemUrlPlayListPopulatorTestFixture::initTestCase()
{
    MediaIdentifier::instance()->registerIdentifier(&gate_);
    // Populators, and the TagLib scanner's add-on, come from the start-up
    // registration list as at start-up.
    initializeSingletons(singletonCreators());
    AddOnManager::instance()->init();
    const QList<AbstractMediaIdentifier *> identifiers = MediaIdentifier::instance()->identifiers();
    QCOMPARE(identifiers.size(), 2);
    QCOMPARE(identifiers.at(1)->name(), QStringLiteral("TagLib"));

    // Every fixture type but AIFF counts as media.
    PlaybackBackendConfigurations *configurations = PlaybackBackendConfigurations::instance();
    for (const char *extensions :
         { "ogg,opus,oga", "flac", "mp3", "m4a,m4p,m4b,aac", "wma", "wv", "wav", "mpc" })
        configurations->addConfiguration(QLatin1String(extensions), QStringLiteral("Test"));
    configurations->rebuildSupportedExtensions();
    QVERIFY(!configurations->supportedExtensions().contains(QStringLiteral("aiff")));

    // Batches by count, so that scans of a few hundred small files commit
    // midway however fast the machine is (scankillprobe sets the same).
    FileSystemScannerTask::setCommitEveryFiles(batchFiles);
}

void FileSystemUrlPlayListPopulatorTestFixture::init()
{
    QVERIFY(makeFolder());
    // The scans here commit every few hundred files and each playlist change
    // commits, each time with its syncs (two thousand in this test); none of
    // the scans in this process is about what reaches the disk, and on a
    // machine busy writing each sync waits behind the others. The scans
    // killed midway run in scankillprobe, with the library's own settings.
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("PRAGMA synchronous = OFF;")), SQLITE_OK);
    resetGate();
}

void FileSystemUrlPlayListPopulatorTestFixture::cleanup()
{
    releaseGate();
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);
    traceLines.clear();
    dropFolder();
}

void FileSystemUrlPlayListPopulatorTestFixture::cleanupTestCase()
{
    AddOnManager::instance()->deinit();
}

void FileSystemUrlPlayListPopulatorTestFixture::write(const QString &relative,
                                                      const QByteArray &bytes)
{
    QVERIFY(VelloraTest::writeFile(path(relative), bytes));
}

void FileSystemUrlPlayListPopulatorTestFixture::makeManyFiles(int count, const QString &folder)
{
    QVERIFY(QDir().mkpath(path(folder)));
    for (int i = 0; i < count; ++i)
        write(QStringLiteral("%1/t%2.mp3").arg(folder).arg(i, 4, 10, QLatin1Char('0')), "x");
}

void FileSystemUrlPlayListPopulatorTestFixture::changeWithEarlierTime(const QStringList &relatives,
                                                                      QDateTime *earlier)
{
    *earlier = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const QString &relative : relatives) {
        write(relative, "changed");
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(*earlier, QFileDevice::FileModificationTime));
    }
}

void FileSystemUrlPlayListPopulatorTestFixture::makeMusicTree()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("music/b-artist/02.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("music/b-artist/01.ogg"));
    copy(QStringLiteral("front.jpg"), QStringLiteral("music/b-artist/cover.jpg"));
    write(QStringLiteral("music/b-artist/notes.txt"), "liner notes\n");
    copy(QStringLiteral("flac-picture.flac"), QStringLiteral("music/a-artist/album/x.flac"));
    // A resource fork of the kind other systems leave behind.
    copy(QStringLiteral("flac-picture.flac"), QStringLiteral("music/a-artist/album/._x.flac"));
    copy(QStringLiteral("opus.opus"), QStringLiteral("music/a-artist/album/.hidden.opus"));
    copy(QStringLiteral("aiff-id3.aiff"), QStringLiteral("music/a-artist/tone.aiff"));
    copy(QStringLiteral("mp3-id3v1.mp3"), QStringLiteral("music/.AppleDouble/y.mp3"));
    copy(QStringLiteral("wav-id3.wav"), QStringLiteral("music/top.WAV"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("music/empty"))));
    write(QStringLiteral("music/zero/silent.mp3"), QByteArray());
    write(QStringLiteral("music/zero/also.ogg"), QByteArray());
}

QStringList FileSystemUrlPlayListPopulatorTestFixture::makeLargeTree()
{
    QStringList relatives;
    for (int folder = 0; folder < 4; ++folder) {
        for (int file = 0; file < 10; ++file) {
            const QString relative = QString::asprintf("big/d%d/t%02d.mp3", folder, file);
            copy(QStringLiteral("mp3-id3v1.mp3"), relative);
            relatives.append(QStringLiteral("~/") + relative);
        }
    }
    return relatives;
}

FileSystemUrlPlayListPopulator *
FileSystemUrlPlayListPopulatorTestFixture::simple(PlayList *playList)
{
    return playList->findChild<FileSystemUrlPlayListPopulator *>(QString(),
                                                                 Qt::FindDirectChildrenOnly);
}

QList<int> FileSystemUrlPlayListPopulatorTestFixture::rowIndexes(const QString &identifier) const
{
    QList<int> indexes;
    for (const QVariantList &row : rows(identifier))
        indexes.append(row.at(0).toInt());
    return indexes;
}

MediaIDList FileSystemUrlPlayListPopulatorTestFixture::rowMediaIDs(const QString &identifier) const
{
    MediaIDList ids;
    for (const QVariantList &row : rows(identifier))
        ids.append(row.at(2).toInt());
    return ids;
}

bool FileSystemUrlPlayListPopulatorTestFixture::repopulate(PlayList *playList,
                                                           const QStringList &definition)
{
    FileSystemUrlPlayListPopulator *populator = simple(playList);
    if (!populator)
        return false;
    QSignalSpy completed(playList, &PlayList::repopulationCompleted);
    playList->lockUpdates();
    if (!populator->interpret(definition)) {
        playList->unlockUpdates();
        qWarning("The populator took no scan of %s", qPrintable(definition.join(u' ')));
        return false;
    }
    if (!completed.wait(60000)) {
        qWarning("The scan of %s did not end within a minute", qPrintable(definition.join(u' ')));
        return false;
    }
    if (completed.size() != 1) {
        qWarning("The scan ended %lld times", static_cast<long long>(completed.size()));
        return false;
    }
    return true;
}
