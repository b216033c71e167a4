// The music collection's folders as a user changes them in the window: a
// folder typed into the "Add music folder" box, and one taken out again with
// its Remove button. Each change is still there after the program is killed
// (SIGKILL, no clean quit) and started again; the folder added once is not
// taken a second time, and the removed folder's files stay on the disk.
// Then what the disk does behind the player's back: files added, deleted,
// moved and changed show after Rescan, and a folder deleted says so, as do
// its tracks. Last, a folder chosen in the desktop's folder dialog is added
// as a typed one is.
// The test functions run in order on one home: the second removes the folder
// that the first added (and adds it first when it is not there); each later
// one leaves the collection with the music folder alone, as it found it.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>

using namespace VelloraTest;

namespace {

// Tones of their own, in a folder beside the music folder.
const char *const extraTitles[] = { "Extra One", "Extra Two", "Extra Three" };

// A folder of the home, as "~/name" names it.
QString homeFolder(const QString &name)
{
    return QDir::homePath() + QLatin1Char('/') + name;
}

QString extraFolder()
{
    return homeFolder(QStringLiteral("extra"));
}

// The name of a folder's row, as the collection names the folder once
// added. Taken while the folder is there: a deleted one has no canonical
// path.
QString folderItem(const QString &folder)
{
    return QStringLiteral("musicFolder:") + QDir(folder).canonicalPath();
}

QString extraFolderItem()
{
    return folderItem(extraFolder());
}

QString trackCount(int tracks)
{
    return QStringLiteral("%1 tracks").arg(tracks);
}

// The caption of the folder dialog that the box's "Choose…" opens.
const char folderDialogTitle[] = "Choose a music folder";

} // namespace

class TestWindowFolders : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void addedFolderSurvivesAKill();
    void removedFolderStaysRemovedAfterAKill();
    void rescanShowsWhatChangedOnTheDisk();
    void deletedFolderAndItsTracksSaySo();
    void chosenFolderIsAddedAsATypedOne();

private:
    // How the path reaches the box of the "Add music folder" button.
    enum class Entry { Typed, Chosen };

    // Makes the folder "~/name" with a FLAC file of the test tone per title,
    // "name-1.flac" and on; its path, or an empty one, with the tool's
    // message, when a file was not made.
    QString makeFolder(const QString &name, const QStringList &titles);
    // Kills the program as a crash or a power cut would end it.
    void kill(QProcess &player);
    // Types the path into the box of the "Add music folder" button, or into
    // the folder dialog that its "Choose…" opens, and adds it; the box's
    // message afterwards, empty when it closed.
    QString addFolderInWindow(X11Window &window, const QString &typed, Entry entry = Entry::Typed);
    // Waits for the folder dialog to show, types the path into it as a user
    // who knows the path would, and accepts it; false, with a warning, when
    // the dialog did not show or did not close.
    bool chooseInFolderDialog(const QString &typed);
    // Takes the folder out of the collection with its Remove button and
    // closes the message that follows.
    bool removeFolderInWindow(X11Window &window, const QString &folderItemName);
    // Shows more rows than the window's first size does: the tones that
    // these tests make have no artist, and the list sorted by artist puts
    // them near its top, after the fixtures without tags.
    static void makeTall(X11Window &window) { window.resize(1200, 1000); }
    // Lists the items again until the result count reads the text.
    bool waitForResultCount(X11Window &window, const QString &text);
    // Lists the items again until the track rows show every title of shown
    // and none of gone.
    bool waitForTracks(X11Window &window, const QStringList &shown, const QStringList &gone);

    int musicFolderTracks_ = 0;
};

void TestWindowFolders::initTestCase()
{
    QVERIFY(startOwnServices());
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(makeMusicFolder());
    musicFolderTracks_ = expectedTracks_;
    QStringList titles;
    for (const char *title : extraTitles)
        titles.append(QLatin1String(title));
    QCOMPARE(makeFolder(QStringLiteral("extra"), titles), extraFolder());
}

QString TestWindowFolders::makeFolder(const QString &name, const QStringList &titles)
{
    const QString folder = homeFolder(name);
    if (!QDir().mkpath(folder))
        return QString();
    int number = 1;
    for (const QString &title : titles) {
        const VelloraTest::ProcessResult made = VelloraTest::runProgram(
                QStringLiteral("flac"),
                { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-T"),
                  QStringLiteral("TITLE=") + title, QStringLiteral("-o"),
                  folder + QStringLiteral("/%1-%2.flac").arg(name).arg(number++),
                  QDir::homePath() + QStringLiteral("/tone.wav") });
        if (!made.exitedWith(0)) {
            qWarning("%s", made.standardError.constData());
            return QString();
        }
    }
    return folder;
}

void TestWindowFolders::kill(QProcess &player)
{
    player.kill();
    QVERIFY(player.waitForFinished(Timeout));
    QCOMPARE(player.exitStatus(), QProcess::CrashExit);
}

QString TestWindowFolders::addFolderInWindow(X11Window &window, const QString &typed, Entry entry)
{
    if (entry == Entry::Typed)
        return PlayerWindowTest::addFolderInWindow(window, typed);
    return PlayerWindowTest::addFolderInWindow(window, [&] {
        window.click(item(QStringLiteral("chooseFolder")));
        if (!chooseInFolderDialog(typed))
            return QStringLiteral("the folder dialog did not take the path");
        // The dialog had the focus; the keys that list the items go to the
        // window again.
        window.focus();
        return QString();
    });
}

bool TestWindowFolders::chooseInFolderDialog(const QString &typed)
{
    const X11Window::Wait wait = [](int ms) { QTest::qWait(ms); };
    const auto dialogShows = [&wait] { return X11Window(folderDialogTitle, wait).isFound(); };
    QElapsedTimer waited;
    waited.start();
    while (!dialogShows()) {
        if (waited.elapsed() > 30000) {
            qWarning("No window \"%s\" showed", folderDialogTitle);
            return false;
        }
        QTest::qWait(200);
    }
    // Mapped and drawn before it takes keys.
    QTest::qWait(500);
    X11Window dialog(folderDialogTitle, wait);
    dialog.focus();
    dialog.type(typed);
    // The completion list that typing may have opened takes the first
    // Return; the dialog the next one.
    for (int presses = 0; presses < 5; ++presses) {
        dialog.sendKey(X11Window::KeyReturn);
        waited.restart();
        while (waited.elapsed() < 3000) {
            QTest::qWait(200);
            if (!dialogShows())
                return true;
        }
    }
    qWarning("The window \"%s\" stayed open", folderDialogTitle);
    return false;
}

bool TestWindowFolders::removeFolderInWindow(X11Window &window, const QString &folderItemName)
{
    const QString button =
            QStringLiteral("removeFolder:") + folderItemName.section(QLatin1Char(':'), 1);
    if (!waitForItem(window, button))
        return false;
    window.click(item(button));
    if (!waitForItem(window, QStringLiteral("messageOk")))
        return false;
    window.click(item(QStringLiteral("messageOk")));
    if (waitForList(window, [&] {
            return item(folderItemName).isEmpty() && item(QStringLiteral("messageBox")).isEmpty();
        }))
        return true;
    qWarning("%s is still listed:\n%s", qPrintable(folderItemName), qPrintable(lastItems()));
    return false;
}

bool TestWindowFolders::waitForTracks(X11Window &window, const QStringList &shown,
                                      const QStringList &gone)
{
    const auto holds = [&] {
        const QStringList rows = rowTitles(QStringLiteral("track:"));
        return std::all_of(shown.cbegin(), shown.cend(),
                           [&rows](const QString &title) { return rows.contains(title); })
                && std::none_of(gone.cbegin(), gone.cend(),
                                [&rows](const QString &title) { return rows.contains(title); });
    };
    if (waitForList(window, holds))
        return true;
    qWarning("Tracks %s: not all of %s, or one of %s",
             qPrintable(rowTitles(QStringLiteral("track:")).join(QStringLiteral(", "))),
             qPrintable(shown.join(QStringLiteral(", "))),
             qPrintable(gone.join(QStringLiteral(", "))));
    return false;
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

// While the player runs, a file is added to a folder of the collection,
// one deleted, one moved to a folder inside it and one given a new title:
// Rescan shows each, without a restart.
void TestWindowFolders::rescanShowsWhatChangedOnTheDisk()
{
    const QString folder = makeFolder(QStringLiteral("changing"),
                                      { QStringLiteral("Shift One"), QStringLiteral("Shift Two"),
                                        QStringLiteral("Shift Three") });
    QVERIFY(!folder.isEmpty());
    const QString later = makeFolder(QStringLiteral("later"), { QStringLiteral("Shift Four") });
    QVERIFY(!later.isEmpty());
    const QString changingItem = folderItem(folder);

    expectedTracks_ = musicFolderTracks_;
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        makeTall(window);
        QCOMPARE(addFolderInWindow(window, QStringLiteral("~/changing")), QString());
        QVERIFY(waitForResultCount(window, trackCount(musicFolderTracks_ + 3)));
        QVERIFY(waitForTracks(window,
                              { QStringLiteral("Shift One"), QStringLiteral("Shift Two"),
                                QStringLiteral("Shift Three") },
                              {}));

        QVERIFY(QFile::copy(later + QStringLiteral("/later-1.flac"),
                            folder + QStringLiteral("/late.flac")));
        QVERIFY(QFile::remove(folder + QStringLiteral("/changing-3.flac")));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/moved")));
        QVERIFY(QFile::rename(folder + QStringLiteral("/changing-2.flac"),
                              folder + QStringLiteral("/moved/changing-2.flac")));
        const VelloraTest::ProcessResult retitled =
                VelloraTest::runProgram(QStringLiteral("metaflac"),
                                        { QStringLiteral("--remove-tag=TITLE"),
                                          QStringLiteral("--set-tag=TITLE=Shift Five"),
                                          folder + QStringLiteral("/changing-1.flac") });
        QVERIFY2(retitled.exitedWith(0), retitled.standardError.constData());

        QVERIFY(waitForItem(window, QStringLiteral("rescanFolders")));
        window.click(item(QStringLiteral("rescanFolders")));
        QVERIFY(waitForTracks(window,
                              { QStringLiteral("Shift Five"), QStringLiteral("Shift Two"),
                                QStringLiteral("Shift Four") },
                              { QStringLiteral("Shift One"), QStringLiteral("Shift Three") }));
        // The moved file once, not twice.
        QVERIFY(waitForResultCount(window, trackCount(musicFolderTracks_ + 3)));

        // Left as found: the music folder alone.
        QVERIFY(removeFolderInWindow(window, changingItem));
        QVERIFY(waitForResultCount(window, trackCount(musicFolderTracks_)));
    }
    quit(player);
}

// A folder of the collection deleted while the player runs: once a track of
// it cannot be played, the folder says that it is missing, and so do its
// tracks; Rescan takes them out of the collection, and the next start
// still shows the folder as missing.
void TestWindowFolders::deletedFolderAndItsTracksSaySo()
{
    const QString folder =
            makeFolder(QStringLiteral("doomed"),
                       { QStringLiteral("Doomed One"), QStringLiteral("Doomed Two") });
    QVERIFY(!folder.isEmpty());
    const QString doomedItem = folderItem(folder);
    const QString missingMark =
            QStringLiteral("folderMissing:") + doomedItem.section(QLatin1Char(':'), 1);
    const QString musicFolderMark = QStringLiteral("folderMissing:") + musicFolder().chopped(1);
    const QString firstFile = QDir(folder).canonicalPath() + QStringLiteral("/doomed-1.flac");

    expectedTracks_ = musicFolderTracks_;
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        makeTall(window);
        QCOMPARE(addFolderInWindow(window, QStringLiteral("~/doomed")), QString());
        QVERIFY(waitForItem(window, doomedItem));
        QVERIFY(waitForResultCount(window, trackCount(musicFolderTracks_ + 2)));
        QVERIFY(waitForTracks(window,
                              { QStringLiteral("Doomed One"), QStringLiteral("Doomed Two") }, {}));
        QVERIFY2(item(missingMark).isEmpty(), qPrintable(lastItems()));
        QVERIFY2(item(QStringLiteral("fileMissing:Doomed One")).isEmpty(), qPrintable(lastItems()));

        QVERIFY(QDir(folder).removeRecursively());
        window.doubleClick(item(QStringLiteral("track:Doomed One")));
        QVERIFY(waitForItem(window, QStringLiteral("messageText")));
        const QString message = itemText(QStringLiteral("messageText"));
        QVERIFY2(message.contains(firstFile + QStringLiteral(" is missing")), qPrintable(message));
        QVERIFY(waitForList(window, [&] {
            return !item(missingMark).isEmpty()
                    && !item(QStringLiteral("fileMissing:Doomed One")).isEmpty()
                    && !item(QStringLiteral("fileMissing:Doomed Two")).isEmpty();
        }));
        QCOMPARE(itemText(missingMark), QStringLiteral("(missing)"));
        // The folder that is there says nothing.
        QVERIFY2(item(musicFolderMark).isEmpty(), qPrintable(lastItems()));
        window.click(item(QStringLiteral("messageOk")));
        QVERIFY(waitForList(window, [&] { return item(QStringLiteral("messageBox")).isEmpty(); }));

        // The tracks leave with Rescan; the folder stays, missing.
        QVERIFY(waitForItem(window, QStringLiteral("rescanFolders")));
        window.click(item(QStringLiteral("rescanFolders")));
        QVERIFY(waitForResultCount(window, trackCount(musicFolderTracks_)));
        QVERIFY(waitForItem(window, missingMark));
        QVERIFY2(rowTitles(QStringLiteral("fileMissing:")).isEmpty(), qPrintable(lastItems()));
    }
    quit(player);

    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, doomedItem));
        QVERIFY(waitForItem(window, missingMark));
        QVERIFY2(item(musicFolderMark).isEmpty(), qPrintable(lastItems()));
        QVERIFY(removeFolderInWindow(window, doomedItem));
    }
    quit(player);
}

// The box's "Choose…" opens the desktop's folder dialog; the folder chosen
// there is added as a typed one is, and refused as a typed one is, the path
// left in the field.
void TestWindowFolders::chosenFolderIsAddedAsATypedOne()
{
    const QString folder =
            makeFolder(QStringLiteral("chosen"),
                       { QStringLiteral("Chosen One"), QStringLiteral("Chosen Two") });
    QVERIFY(!folder.isEmpty());
    const QString chosenItem = folderItem(folder);

    expectedTracks_ = musicFolderTracks_;
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, QStringLiteral("musicFolder:") + musicFolder().chopped(1)));
        QVERIFY2(item(chosenItem).isEmpty(), qPrintable(lastItems()));

        QCOMPARE(addFolderInWindow(window, QStringLiteral("~/chosen"), Entry::Chosen), QString());
        QVERIFY(waitForItem(window, chosenItem));
        QVERIFY(waitForResultCount(window, trackCount(musicFolderTracks_ + 2)));

        const QString message =
                addFolderInWindow(window, QStringLiteral("~/chosen"), Entry::Chosen);
        QCOMPARE(message, QStringLiteral("This folder is already in the music collection."));
        QCOMPARE(QFileInfo(itemText(QStringLiteral("folderField"))).canonicalFilePath(),
                 QDir(folder).canonicalPath());
        window.click(item(QStringLiteral("messageOk")));
        QVERIFY(waitForList(window, [&] { return item(QStringLiteral("messageBox")).isEmpty(); }));
        QVERIFY(removeFolderInWindow(window, chosenItem));
        QVERIFY(waitForResultCount(window, trackCount(musicFolderTracks_)));
    }
    quit(player);
}

VELLORA_TEST_MAIN(TestWindowFolders)
#include "tst_windowfolders.moc"
