// A search typed while the scan of a large folder, just added in the window,
// still lists its tracks: the search stays open and is not typed again, and
// what it found follows the collection, at the latest once the scan has
// ended. The words of tracks saved during a scan reach the search index only
// after the rows that they belong to, often after the search ran on those
// rows; a search that does not run again for the words then finds nothing
// for as long as it stays open.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

using namespace VelloraTest;

namespace {

// Copies of one tagged file, each a track of its own: enough that the scan
// still runs when the search has been typed.
const int folderTracks = 3000;
const char folderName[] = "quokkas";
// In the title, the artist and the album of every copy, and in no other
// track of the collection.
const char searchedWord[] = "quokka";

QString folderPath()
{
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(folderName);
}

QString trackCount(int tracks)
{
    return QStringLiteral("%1 tracks").arg(tracks);
}

} // namespace

class TestWindowSearchDuringScan : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void searchFollowsTheFolderBeingScanned();

private:
    // Makes the folder of folderTracks copies of one short FLAC file tagged
    // with the searched word; false, with the tool's message, when one was
    // not made.
    bool makeFolder();
};

void TestWindowSearchDuringScan::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(startOwnServices());
    QVERIFY(copyFixtures());
    QVERIFY(makeFolder());
}

bool TestWindowSearchDuringScan::makeFolder()
{
    const QString wav = QDir::homePath() + QStringLiteral("/quokka.wav");
    const QString flac = QDir::homePath() + QStringLiteral("/quokka.flac");
    if (!makeSine(wav, 0.5, 440, "0.1"))
        return false;
    const ProcessResult tagged = runProgram(
            QStringLiteral("flac"),
            { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--no-padding"),
              QStringLiteral("-T"), QStringLiteral("TITLE=Quokka Call"), QStringLiteral("-T"),
              QStringLiteral("ARTIST=Quinn Quokka"), QStringLiteral("-T"),
              QStringLiteral("ALBUM=Quokka Calls"), QStringLiteral("-o"), flac, wav });
    if (!tagged.exitedWith(0)) {
        qWarning("%s", tagged.standardError.constData());
        return false;
    }
    if (!QDir().mkpath(folderPath()))
        return false;
    for (int number = 1; number <= folderTracks; ++number) {
        const QString copy = folderPath()
                + QStringLiteral("/quokka-%1.flac").arg(number, 4, 10, QLatin1Char('0'));
        if (!QFile::copy(flac, copy)) {
            qWarning("Cannot copy %s to %s", qPrintable(flac), qPrintable(copy));
            return false;
        }
    }
    return true;
}

// As a user does: the folder added, Ctrl+F and the word typed while the
// scan shows, and then nothing but waiting.
void TestWindowSearchDuringScan::searchFollowsTheFolderBeingScanned()
{
    const QString word = QLatin1String(searchedWord);
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QCOMPARE(addFolderInWindow(window, QLatin1String("~/") + QLatin1String(folderName)),
                 QString());
        // Ctrl+F, and the word typed into the search field it goes to.
        window.sendKey(X11Window::KeyF, XCB_MOD_MASK_CONTROL);
        window.type(word);

        // The keys came before the list was asked for: a scan that shows in
        // this list was still running when the search was typed. Had it
        // ended before, and the search found every track, this run would
        // show nothing of the search during a scan.
        QVERIFY(listItems(window));
        QCOMPARE(itemText(QStringLiteral("searchField")), word);
        const QString foundWhenTyped = itemText(QStringLiteral("resultCount"));
        QVERIFY2(!item(QStringLiteral("scanProgress")).isEmpty()
                         || foundWhenTyped != trackCount(folderTracks),
                 qPrintable(QStringLiteral("The scan had ended and the search found all tracks "
                                           "when it was typed: this run does not test a search "
                                           "typed during a scan")));
        qInfo("When the search was typed: \"%s\", it found \"%s\"",
              qPrintable(itemText(QStringLiteral("scanProgress"))), qPrintable(foundWhenTyped));

        // The count follows while the scan shows, and once it has gone the
        // words of the last tracks are written and searched within a few
        // seconds. Both generous: the sanitizer build on a loaded machine.
        const QString allFound = trackCount(folderTracks);
        const auto whatShows = [&] {
            const QString scan = item(QStringLiteral("scanProgress")).isEmpty()
                    ? QStringLiteral("the scan had ended")
                    : QStringLiteral("the scan still showed \"%1\"")
                              .arg(itemText(QStringLiteral("scanProgress")));
            return QStringLiteral("The search for %1 found \"%2\" instead of \"%3\", and %4")
                    .arg(word, itemText(QStringLiteral("resultCount")), allFound, scan);
        };
        QElapsedTimer sinceScanShowed;
        sinceScanShowed.start();
        QElapsedTimer waited;
        waited.start();
        while (!listItems(window) || itemText(QStringLiteral("resultCount")) != allFound) {
            if (!item(QStringLiteral("scanProgress")).isEmpty())
                sinceScanShowed.restart();
            QVERIFY2(sinceScanShowed.elapsed() < 60000 && waited.elapsed() < 200000,
                     qPrintable(whatShows()));
            QTest::qWait(200);
        }
        // Still the search typed once.
        QCOMPARE(itemText(QStringLiteral("searchField")), word);
    }
    quit(player);
}

VELLORA_TEST_MAIN(TestWindowSearchDuringScan)
#include "tst_windowsearchduringscan.moc"
