// The window at the very first start, on homes that differ in their music
// folders: the desktop's ~/Music, the phone's ~/MyDocs/Music, or neither.
// The folder found is listed and its tracks shown; without either, no
// folder is listed and the window asks for one with its empty-collection
// box. Each row starts the real program on a fresh home of its own.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

using namespace VelloraTest;

class TestWindowFirstStart : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsOnlyAFolderOnTheDisk_data();
    void listsOnlyAFolderOnTheDisk();
};

void TestWindowFirstStart::initTestCase()
{
    // Started on the test's own home, which the rows' homes then sit in.
    QVERIFY(startOwnServices());
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
}

void TestWindowFirstStart::listsOnlyAFolderOnTheDisk_data()
{
    // The folder of the home that holds music at the first start: "Music",
    // "MyDocs/Music", or none.
    QTest::addColumn<QString>("musicFolder");
    QTest::newRow("neither") << QString();
    QTest::newRow("only ~/Music") << QStringLiteral("Music");
    QTest::newRow("only ~/MyDocs/Music") << QStringLiteral("MyDocs/Music");
}

void TestWindowFirstStart::listsOnlyAFolderOnTheDisk()
{
    QFETCH(QString, musicFolder);

    // A home of the row's own, with the folders of the desktop's settings
    // in it, so that this start is a first one.
    const QByteArray testHome = qgetenv("HOME");
    const char *const homeVariables[] = { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                          "XDG_CACHE_HOME", "XDG_STATE_HOME" };
    QList<QByteArray> saved;
    for (const char *variable : homeVariables)
        saved.append(qgetenv(variable));
    const auto restore = qScopeGuard([&] {
        for (size_t i = 0; i < std::size(homeVariables); ++i)
            qputenv(homeVariables[i], saved.at(int(i)));
    });
    const QString home = QFile::decodeName(testHome) + QStringLiteral("/homes/")
            + (musicFolder.isEmpty() ? QStringLiteral("none") : musicFolder.section('/', 0, 0));
    QVERIFY(!QFileInfo::exists(home));
    qputenv("HOME", QFile::encodeName(home));
    const struct
    {
        const char *variable;
        const char *folder;
    } settingsFolders[] = { { "XDG_CONFIG_HOME", "/.config" },
                            { "XDG_DATA_HOME", "/.local/share" },
                            { "XDG_CACHE_HOME", "/.cache" },
                            { "XDG_STATE_HOME", "/.local/state" } };
    for (const auto &folder : settingsFolders) {
        QVERIFY(QDir().mkpath(home + QLatin1String(folder.folder)));
        qputenv(folder.variable, QFile::encodeName(home + QLatin1String(folder.folder)));
    }
    QString folder;
    if (!musicFolder.isEmpty()) {
        folder = home + QLatin1Char('/') + musicFolder;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(QStringLiteral(VELLORA_FIXTURES_DIR "/audio/vorbis.ogg"),
                            folder + QStringLiteral("/vorbis.ogg")));
    }

    QProcess player;
    if (folder.isEmpty()) {
        QVERIFY(start(player));
        QTRY_VERIFY2_WITH_TIMEOUT(output_.contains(QStringLiteral("The window is drawn")),
                                  qPrintable(output_), Timeout);
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, QStringLiteral("messageTitle")));
        QCOMPARE(itemText(QStringLiteral("messageTitle")),
                 QStringLiteral("Your collection is empty"));
        QVERIFY2(!item(QStringLiteral("noMusicFolders")).isEmpty(), qPrintable(lastItems()));
        QVERIFY2(windowItemNames(output_, QStringLiteral("musicFolder:")).isEmpty(),
                 qPrintable(lastItems()));
        QVERIFY2(windowItemNames(output_, QStringLiteral("folderMissing:")).isEmpty(),
                 qPrintable(lastItems()));
    } else {
        expectedTracks_ = 1;
        QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        const QString listed = QStringLiteral("musicFolder:") + folder;
        QVERIFY(waitForItem(window, listed));
        QCOMPARE(windowItemNames(output_, QStringLiteral("musicFolder:")), QStringList{ listed });
        QVERIFY2(windowItemNames(output_, QStringLiteral("folderMissing:")).isEmpty(),
                 qPrintable(lastItems()));
        QVERIFY2(item(QStringLiteral("noMusicFolders")).isEmpty(), qPrintable(lastItems()));
        QVERIFY2(item(QStringLiteral("messageBox")).isEmpty(), qPrintable(lastItems()));
    }
    quit(player);
}

VELLORA_TEST_MAIN(TestWindowFirstStart)
#include "tst_windowfirststart.moc"
