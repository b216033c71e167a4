// The window's messages, in the real program on a private X display: a
// track that cannot be played is named, with its file and what happened to
// it, in a box as large as its text; the box that asks for a music folder has
// the focus in its field, and a refused folder keeps the box open with the
// reason and the path to correct; a playlist that was not updated is named.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>

using namespace VelloraTest;

namespace {

// What happens to a track's file after the program has listed it.
enum FileChange { Removed, ReplacedByFolder, Overwritten };

// Tones of their own for the messages, one for each change; the last has no
// title, so that the list and the message show its file name.
struct DoomedTone
{
    const char *file;
    const char *title;
};
const DoomedTone doomedTones[] = {
    { "doomed-missing.flac", "Missing Tone" },
    { "doomed-unreadable.flac", "Unreadable Tone" },
    { "doomed-undecodable.flac", "Undecodable Tone" },
    { "doomed-untitled.flac", nullptr },
};

} // namespace

class TestWindowMessages : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void saysWhyATrackCannotBePlayed_data();
    void saysWhyATrackCannotBePlayed();
    void folderBoxKeepsARefusedPath();
    void saysWhichPlaylistWasNotUpdated();

private:
    // The message box fits its text: no wider than it is made at most, and
    // far from filling the window.
    void checkBoxSize();
};

void TestWindowMessages::initTestCase()
{
    QVERIFY(startOwnServices());
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(copyFixtures());
    const QString wav = QDir::homePath() + QStringLiteral("/tone.wav");
    QVERIFY(makeSine(wav, 2, 440, "0.5"));
    for (const DoomedTone &tone : doomedTones) {
        QStringList arguments{ QStringLiteral("-s"), QStringLiteral("-f") };
        if (tone.title)
            arguments << QStringLiteral("-T")
                      << QStringLiteral("TITLE=") + QLatin1String(tone.title);
        arguments << QStringLiteral("-o") << musicFolder() + QLatin1String(tone.file) << wav;
        const ProcessResult encoded = runProgram(QStringLiteral("flac"), arguments);
        QVERIFY2(encoded.exitedWith(0), encoded.standardError.constData());
    }
    expectedTracks_ += int(std::size(doomedTones));
}

void TestWindowMessages::checkBoxSize()
{
    const QRect box = item(QStringLiteral("messageBox"));
    QVERIFY2(!box.isEmpty(), qPrintable(lastItems()));
    QVERIFY2(box.width() <= 560 && box.height() <= 300,
             qPrintable(QStringLiteral("%1x%2").arg(box.width()).arg(box.height())));
    // Its text and buttons are inside it.
    for (const QString &part : { QStringLiteral("messageTitle"), QStringLiteral("messageText"),
                                 QStringLiteral("messageOk") }) {
        QVERIFY2(box.contains(item(part)), qPrintable(part));
    }
}

void TestWindowMessages::saysWhyATrackCannotBePlayed_data()
{
    QTest::addColumn<int>("tone"); // in doomedTones
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << 0 << int(Removed) << QStringLiteral("Missing Tone")
                             << QStringLiteral("is missing");
    QTest::newRow("unreadable") << 1 << int(ReplacedByFolder) << QStringLiteral("Unreadable Tone")
                                << QStringLiteral("cannot be read");
    QTest::newRow("undecodable") << 2 << int(Overwritten) << QStringLiteral("Undecodable Tone")
                                 << QStringLiteral("cannot be decoded");
    QTest::newRow("untitled, missing")
            << 3 << int(Removed) << QStringLiteral("doomed-untitled.flac")
            << QStringLiteral("is missing");
}

// A track whose file changed after the scan is played: the message names it
// by its title (its file name without one), names its file and says what
// happened to it.
void TestWindowMessages::saysWhyATrackCannotBePlayed()
{
    QFETCH(int, tone);
    QFETCH(int, change);
    QFETCH(QString, name);
    QFETCH(QString, reason);

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("collectionList")));
    const QString row = QStringLiteral("track:") + name;
    QVERIFY(waitForItem(window, row));

    const QString path = musicFolder() + QLatin1String(doomedTones[tone].file);
    QVERIFY(QFile::remove(path));
    if (change == ReplacedByFolder) {
        QVERIFY(QDir().mkdir(path));
    } else if (change == Overwritten) {
        // Not audio at all, of about the size it had.
        QVERIFY(VelloraTest::writeFile(path, QByteArray(200000, 'x')));
    }
    // The next scan leaves it out, whatever the test's outcome.
    --expectedTracks_;

    window.doubleClick(item(row));
    QVERIFY(waitForItem(window, QStringLiteral("messageBox")));
    QCOMPARE(itemText(QStringLiteral("messageTitle")), QStringLiteral("Cannot play a track"));
    const QString text = itemText(QStringLiteral("messageText"));
    QVERIFY2(text.contains(QStringLiteral("“") + name + QStringLiteral("”")), qPrintable(text));
    QVERIFY2(text.contains(path), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    checkBoxSize();

    window.click(item(QStringLiteral("messageOk")));
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(window) && item(QStringLiteral("messageBox")).isEmpty(),
                              qPrintable(lastItems()), 10000);
    quit(player);
}

// The box that asks for a folder takes what is typed at once; a folder that
// is refused leaves the box open, saying why, with the path still in the
// field for the user to correct.
void TestWindowMessages::folderBoxKeepsARefusedPath()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("collectionList")));
    QVERIFY(waitForItem(window, QStringLiteral("addFolderButton")));
    window.click(item(QStringLiteral("addFolderButton")));
    QVERIFY(waitForItem(window, QStringLiteral("folderField")));
    checkBoxSize();
    QVERIFY(item(QStringLiteral("messageBox")).contains(item(QStringLiteral("folderField"))));

    // Typed without a click into the field.
    window.type(QStringLiteral("no such folder"));
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                      && itemText(QStringLiteral("folderField"))
                                              == QStringLiteral("no such folder"),
                              qPrintable(itemText(QStringLiteral("folderField"))), 10000);
    window.sendKey(X11Window::KeyReturn);
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                      && itemText(QStringLiteral("messageText"))
                                                 .contains(QStringLiteral("no such folder")),
                              qPrintable(lastItems()), 10000);
    QVERIFY2(itemText(QStringLiteral("messageText"))
                     .startsWith(QStringLiteral("There is no folder")),
             qPrintable(itemText(QStringLiteral("messageText"))));
    // The reason takes the place of the text only.
    QCOMPARE(itemText(QStringLiteral("messageTitle")), QStringLiteral("Add music"));
    QCOMPARE(itemText(QStringLiteral("folderField")), QStringLiteral("no such folder"));
    // Still in the field: more typing goes on where the path ends.
    window.type(QStringLiteral(" x"));
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                      && itemText(QStringLiteral("folderField"))
                                              == QStringLiteral("no such folder x"),
                              qPrintable(itemText(QStringLiteral("folderField"))), 10000);
    checkBoxSize();

    window.sendKey(X11Window::KeyEscape);
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(window) && item(QStringLiteral("messageBox")).isEmpty(),
                              qPrintable(lastItems()), 10000);
    quit(player);
}

// A statistics list whose lines write more than a run may is left as it was
// at the start, and the window says which one.
void TestWindowMessages::saysWhichPlaylistWasNotUpdated()
{
    QProcess player;
    if (databaseFile().isEmpty()) {
        QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
        quit(player);
    }
    const QString settingsFile =
            QFileInfo(databaseFile()).absolutePath() + QStringLiteral("/vellora.conf");
    // Room for one row: "Recently added" lists every track at the start.
    const QString byteLimit = QStringLiteral("playlists/sqlRunByteLimit");
    QSettings(settingsFile, QSettings::IniFormat).setValue(byteLimit, 24);
    const auto restore =
            qScopeGuard([&] { QSettings(settingsFile, QSettings::IniFormat).remove(byteLimit); });

    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("collectionList")));
    QVERIFY(waitForItem(window, QStringLiteral("messageBox")));
    QCOMPARE(itemText(QStringLiteral("messageTitle")),
             QStringLiteral("A playlist was not updated"));
    const QString text = itemText(QStringLiteral("messageText"));
    QVERIFY2(text.contains(QStringLiteral("“Recently added”")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("keeps the tracks it had")), qPrintable(text));
    checkBoxSize();
    QVERIFY2(output_.contains(QStringLiteral("The SQL lines of playlist recently_added were "
                                             "stopped")),
             qPrintable(output_));

    window.click(item(QStringLiteral("messageOk")));
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(window) && item(QStringLiteral("messageBox")).isEmpty(),
                              qPrintable(lastItems()), 10000);
    quit(player);
}

VELLORA_TEST_MAIN(TestWindowMessages)
#include "tst_windowmessages.moc"
