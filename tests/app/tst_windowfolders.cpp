// The music collection's folders as a user changes them in the window: a
// folder typed into the "Add music folder" box, and one taken out again with
// its Remove button. Each change is still there after the program is killed
// (SIGKILL, no clean quit) and started again; the folder added once is not
// taken a second time, and the removed folder's files stay on the disk.
// The test functions run in order on one home: the second removes the folder
// that the first added (and adds it first when it is not there).

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

using namespace VelloraTest;

namespace {

// Tones of their own, in a folder beside the music folder.
const char *const extraTitles[] = { "Extra One", "Extra Two", "Extra Three" };

// As typed: "~/extra".
QString extraFolder()
{
    return QDir::homePath() + QStringLiteral("/extra");
}

// As the collection names it once added.
QString extraFolderItem()
{
    return QStringLiteral("musicFolder:") + QDir(extraFolder()).canonicalPath();
}

} // namespace

class TestWindowFolders : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void addedFolderSurvivesAKill();
    void removedFolderStaysRemovedAfterAKill();

private:
    // Kills the program as a crash or a power cut would end it.
    void kill(QProcess &player);
    // Types the path into the box of the "Add music folder" button and adds
    // it; the box's message afterwards, empty when it closed.
    QString addFolderInWindow(X11Window &window, const QString &typed);
    // Lists the items again until the result count reads the text.
    bool waitForResultCount(X11Window &window, const QString &text);

    int musicFolderTracks_ = 0;
};

void TestWindowFolders::initTestCase()
{
    QVERIFY(startOwnServices());
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(makeMusicFolder());
    musicFolderTracks_ = expectedTracks_;
    QVERIFY(QDir().mkpath(extraFolder()));
    int number = 1;
    for (const char *title : extraTitles) {
        const VelloraTest::ProcessResult made = VelloraTest::runProgram(
                QStringLiteral("flac"),
                { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-T"),
                  QStringLiteral("TITLE=") + QLatin1String(title), QStringLiteral("-o"),
                  extraFolder() + QStringLiteral("/extra-%1.flac").arg(number++),
                  QDir::homePath() + QStringLiteral("/tone.wav") });
        QVERIFY2(made.exitedWith(0), made.standardError.constData());
    }
}

void TestWindowFolders::kill(QProcess &player)
{
    player.kill();
    QVERIFY(player.waitForFinished(Timeout));
    QCOMPARE(player.exitStatus(), QProcess::CrashExit);
}

QString TestWindowFolders::addFolderInWindow(X11Window &window, const QString &typed)
{
    if (!waitForItem(window, QStringLiteral("addFolderButton")))
        return QStringLiteral("no add button");
    window.click(item(QStringLiteral("addFolderButton")));
    if (!waitForItem(window, QStringLiteral("folderField")))
        return QStringLiteral("no folder field");
    const QString prompt = itemText(QStringLiteral("messageText"));
    window.click(item(QStringLiteral("folderField")));
    window.type(typed);
    window.click(item(QStringLiteral("addFolderOk")));
    // The box fades out; a refusal comes in a box of its own or the same.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        QTest::qWait(200);
        if (!listItems(window))
            continue;
        const int boxes = int(windowItemNames(output_, QStringLiteral("messageBox")).size());
        if (boxes == 0)
            return QString();
        if (boxes == 1 && itemText(QStringLiteral("messageText")) != prompt)
            return itemText(QStringLiteral("messageText"));
    }
    return QStringLiteral("the box still asks: ") + prompt;
}

bool TestWindowFolders::waitForResultCount(X11Window &window, const QString &text)
{
    if (waitForList(
                window, [&] { return itemText(QStringLiteral("resultCount")) == text; }, Timeout))
        return true;
    qWarning("The result count reads \"%s\"", qPrintable(itemText(QStringLiteral("resultCount"))));
    return false;
}

void TestWindowFolders::addedFolderSurvivesAKill()
{
    const QString extra = extraFolderItem();
    const QString allTracks =
            QStringLiteral("%1 tracks").arg(musicFolderTracks_ + int(std::size(extraTitles)));
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, QStringLiteral("musicFolder:") + musicFolder().chopped(1)));
        QVERIFY(item(extra).isEmpty());

        QCOMPARE(addFolderInWindow(window, QStringLiteral("~/extra")), QString());
        QVERIFY(waitForItem(window, extra));
        // Scanned and listed, as a user waits for it before going on.
        QVERIFY(waitForResultCount(window, allTracks));
    }
    kill(player);

    expectedTracks_ = musicFolderTracks_ + int(std::size(extraTitles));
    const QString listed = startAndWaitForListing(player);
    QVERIFY2(!listed.isEmpty(), qPrintable(output_));
    for (const char *title : extraTitles)
        QVERIFY2(listed.contains(QLatin1String(title)), qPrintable(listed));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, extra));
        QVERIFY(waitForResultCount(window, allTracks));

        // Named once in the collection, the folder is not taken again.
        const QString message = addFolderInWindow(window, QStringLiteral("~/extra"));
        QVERIFY2(message.contains(QStringLiteral("already in the music collection")),
                 qPrintable(message));
        window.click(item(QStringLiteral("messageOk")));
        QVERIFY(waitForResultCount(window, allTracks));
    }
    quit(player);
}

void TestWindowFolders::removedFolderStaysRemovedAfterAKill()
{
    const QString extra = extraFolderItem();
    const QString musicFolderOnly = QStringLiteral("%1 tracks").arg(musicFolderTracks_);
    const QString allTracks =
            QStringLiteral("%1 tracks").arg(musicFolderTracks_ + int(std::size(extraTitles)));
    QProcess player;
    // Run alone, or after the test before lost the folder: added and saved
    // by a clean quit first.
    if (!collectionDefinition(databaseFile()).contains(QStringLiteral("/extra/"))) {
        expectedTracks_ = musicFolderTracks_;
        QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
        {
            X11Window window = openWindow();
            QVERIFY(window.isFound());
            QCOMPARE(addFolderInWindow(window, QStringLiteral("~/extra")), QString());
            QVERIFY(waitForResultCount(window, allTracks));
        }
        quit(player);
    }

    expectedTracks_ = musicFolderTracks_ + int(std::size(extraTitles));
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, extra));
        window.click(item(QStringLiteral("removeFolder:") + extra.section(QLatin1Char(':'), 1)));
        QVERIFY(waitForItem(window, QStringLiteral("messageText")));
        const QString message = itemText(QStringLiteral("messageText"));
        QVERIFY2(message.contains(extra.section(QLatin1Char(':'), 1))
                         && message.contains(QStringLiteral("stay on the disk")),
                 qPrintable(message));
        window.click(item(QStringLiteral("messageOk")));
        QVERIFY(waitForResultCount(window, musicFolderOnly));
        QVERIFY2(item(extra).isEmpty(), qPrintable(lastItems()));
        QVERIFY(!item(QStringLiteral("musicFolder:") + musicFolder().chopped(1)).isEmpty());
    }
    kill(player);

    expectedTracks_ = musicFolderTracks_;
    const QString listed = startAndWaitForListing(player);
    QVERIFY2(!listed.isEmpty(), qPrintable(output_));
    for (const char *title : extraTitles)
        QVERIFY2(!listed.contains(QLatin1String(title)), qPrintable(listed));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, QStringLiteral("musicFolder:") + musicFolder().chopped(1)));
        QVERIFY2(item(extra).isEmpty(), qPrintable(lastItems()));
        QVERIFY(waitForResultCount(window, musicFolderOnly));
    }
    quit(player);
    // Out of the collection, not off the disk.
    QCOMPARE(QDir(extraFolder()).entryList(QDir::Files).size(), int(std::size(extraTitles)));
}

VELLORA_TEST_MAIN(TestWindowFolders)
#include "tst_windowfolders.moc"
