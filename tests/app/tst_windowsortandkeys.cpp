// The real program in a real window, its track list sorted and driven from
// the keyboard: titles sorted as the language sorts them, Tab out of the
// search field, the keys of a list (Home, End, Page Up, Page Down, Ctrl+A)
// and the player's keys for next, previous, seeking and volume, which the
// controls' tooltips name.
// Items are found by their object names in the list of named items that the
// window prints when F12 is pressed.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <iterator>

#include <xcb/xproto.h>

using namespace VelloraTest;

namespace {

// Key codes of the X server's default keyboard map.
enum : xcb_keycode_t {
    KeyBackSpace = 22,
    KeyTab = 23,
    KeyA = 38,
    KeyHome = 110,
    KeyUp = 111,
    KeyPageUp = 112,
    KeyLeft = 113,
    KeyRight = 114,
    KeyEnd = 115,
    KeyDown = 116,
    KeyPageDown = 117,
};
const uint16_t Shift = XCB_MOD_MASK_SHIFT;
const uint16_t Control = XCB_MOD_MASK_CONTROL;

// Titles whose order in bytes is not their order in the language: a small
// letter, letters with accents and a letter of another script's look.
const char *const languageTitles[] = { "apple Tone",
                                       "\xc3\x87"
                                       "a Tone",
                                       "\xc3\x89"
                                       "clair Tone",
                                       "\xc3\x9c"
                                       "ber Tone",
                                       "Wave Tone" };

QStringList trackItems(const QStringList &titles)
{
    QStringList items;
    for (const QString &title : titles)
        items.append(QStringLiteral("track:") + title);
    return items;
}

} // namespace

class TestWindowSortAndKeys : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sortsTitlesAsTheLanguageDoes();
    void tabLeavesTheSearchField();
    void listKeysMoveAndSelect();
    void playerKeysAndTheirToolTips();

private:
    // Starts the program in the "C" locale, whose order is Unicode's common
    // one, whatever the machine's language is.
    QString startInTheCLocale(QProcess &player)
    {
        return startAndWaitForListing(player,
                                      softwareRenderer()
                                              + QStringList{ QStringLiteral("LC_ALL=C.UTF-8"),
                                                             QStringLiteral("LANG=C.UTF-8") });
    }
    // The rows of the list that are among the given ones, top to bottom.
    QStringList rowsAmong(const QStringList &rows) const;
    // Types the search text and waits until it has found that many tracks.
    bool search(X11Window &window, const QString &text, const QString &found);
    // Erases the search text typed, back to every track for the tests that
    // follow.
    bool clearSearch(X11Window &window, const QString &typed);
    // Lists the items again until the selection's text reads that.
    bool waitForSelection(X11Window &window, const QString &text);
};

void TestWindowSortAndKeys::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(startOwnServices());
    QVERIFY(makeMusicFolder());
    const QString wav = QDir::homePath() + QStringLiteral("/language.wav");
    QVERIFY(makeSine(wav, 2, 330, "0.05"));
    int number = 0;
    for (const char *title : languageTitles) {
        const ProcessResult made = runProgram(
                QStringLiteral("flac"),
                { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-T"),
                  QStringLiteral("TITLE=") + QString::fromUtf8(title), QStringLiteral("-T"),
                  QStringLiteral("ARTIST=Lena Lang"), QStringLiteral("-T"),
                  QStringLiteral("ALBUM=Languages"), QStringLiteral("-o"),
                  musicFolder() + QStringLiteral("language-%1.flac").arg(++number), wav });
        QVERIFY2(made.exitedWith(0), made.standardError.constData());
    }
    expectedTracks_ += int(std::size(languageTitles));
}

QStringList TestWindowSortAndKeys::rowsAmong(const QStringList &rows) const
{
    QStringList shown = windowItemNames(output_, QStringLiteral("track:"));
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [&rows](const QString &row) { return !rows.contains(row); }),
                shown.end());
    return shown;
}

bool TestWindowSortAndKeys::search(X11Window &window, const QString &text, const QString &found)
{
    if (!waitForItem(window, QStringLiteral("searchField")))
        return false;
    window.click(item(QStringLiteral("searchField")));
    window.type(text);
    if (waitForList(window, [&] { return itemText(QStringLiteral("resultCount")) == found; }))
        return true;
    qWarning("The search for %s found: %s", qPrintable(text),
             qPrintable(itemText(QStringLiteral("resultCount"))));
    return false;
}

bool TestWindowSortAndKeys::clearSearch(X11Window &window, const QString &typed)
{
    window.click(item(QStringLiteral("searchField")));
    for (int i = 0; i < typed.size(); ++i)
        window.sendKey(KeyBackSpace);
    return waitForList(window, [&] { return itemText(QStringLiteral("searchField")).isEmpty(); });
}

bool TestWindowSortAndKeys::waitForSelection(X11Window &window, const QString &text)
{
    if (waitForList(window, [&] { return itemText(QStringLiteral("selectionText")) == text; }))
        return true;
    qWarning("The selection reads \"%s\" instead of \"%s\"",
             qPrintable(itemText(QStringLiteral("selectionText"))), qPrintable(text));
    return false;
}

// Sorted by title, the tracks come as a reader of the language looks for
// them: case ignored, letters with accents beside their plain letter, both
// ways round.
void TestWindowSortAndKeys::sortsTitlesAsTheLanguageDoes()
{
    QProcess player;
    QVERIFY2(!startInTheCLocale(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        // One column, as tall as the display.
        window.resize(700, 1200);
        QVERIFY(waitForItem(window, QStringLiteral("sort:Title")));
        // Among the rows that show at either end, those of known titles.
        const QStringList ascending =
                trackItems({ QStringLiteral("apple Tone"), QStringLiteral("Blue One"),
                             QString::fromUtf8("\xc3\x87"
                                               "a Tone"),
                             QString::fromUtf8("\xc3\x89"
                                               "clair Tone"),
                             QStringLiteral("Red One"), QStringLiteral("Tone in A"),
                             QString::fromUtf8("\xc3\x9c"
                                               "ber Tone"),
                             QStringLiteral("Vorbis Tone") });
        window.click(item(QStringLiteral("sort:Title")));
        QTRY_COMPARE_WITH_TIMEOUT((listItems(window), rowsAmong(ascending).join(QLatin1Char('|'))),
                                  ascending.join(QLatin1Char('|')), 20000);
        QVERIFY2(itemText(QStringLiteral("sort:Title")).endsWith(QStringLiteral("▲")),
                 qPrintable(itemText(QStringLiteral("sort:Title"))));

        QStringList descending = ascending.mid(2);
        descending.append(QStringLiteral("track:Wave Tone"));
        std::reverse(descending.begin(), descending.end());
        window.click(item(QStringLiteral("sort:Title")));
        QTRY_COMPARE_WITH_TIMEOUT((listItems(window), rowsAmong(descending).join(QLatin1Char('|'))),
                                  descending.join(QLatin1Char('|')), 20000);

        // Back to the order of artists for the tests that follow.
        window.click(item(QStringLiteral("sort:Artist")));
        QTRY_VERIFY_WITH_TIMEOUT(
                listItems(window)
                        && itemText(QStringLiteral("sort:Artist")).endsWith(QStringLiteral("▲")),
                20000);
        window.resize(1200, 800);
    }
    quit(player);
}

// Tab takes the focus out of the search field to the tracks, so that a
// space typed then does not go into the search text.
void TestWindowSortAndKeys::tabLeavesTheSearchField()
{
    QProcess player;
    QVERIFY2(!startInTheCLocale(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(search(window, QStringLiteral("red"), QStringLiteral("2 tracks")));
        QVERIFY(itemText(QStringLiteral("selectionText")).isEmpty());

        // Then Down selects the first track: the keys went to the list.
        window.sendKey(KeyTab);
        window.type(QStringLiteral(" "));
        window.sendKey(KeyDown);
        QVERIFY(waitForSelection(window, QStringLiteral("1 selected")));
        QCOMPARE(itemText(QStringLiteral("searchField")), QStringLiteral("red"));
        QCOMPARE(itemText(QStringLiteral("resultCount")), QStringLiteral("2 tracks"));
        mpris({ QStringLiteral("stop") });
        QVERIFY(clearSearch(window, QStringLiteral("red")));
    }
    quit(player);
}

// The keys of a list move through the tracks as in any list; Enter plays
// the row they reach.
void TestWindowSortAndKeys::listKeysMoveAndSelect()
{
    QProcess player;
    const QString listed = startInTheCLocale(player);
    QVERIFY2(!listed.isEmpty(), qPrintable(output_));
    // The titles in the list's order, as the program announced them: the
    // first twenty.
    QStringList titles =
            listed.section(QStringLiteral(" tracks: "), 1).split(QStringLiteral(" | "));
    if (titles.last() == QStringLiteral("..."))
        titles.removeLast();
    QVERIFY2(titles.size() == std::min(expectedTracks_, 20), qPrintable(listed));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, QStringLiteral("track:") + titles.first()));
        window.click(item(QStringLiteral("track:") + titles.first()));
        // A page: the rows that show, less one.
        const int page = item(QStringLiteral("collectionList")).height() / 36 - 1;
        QVERIFY2(page > 1 && page < titles.size() - 1, qPrintable(QString::number(page)));
        const int last = expectedTracks_ - 1;
        // Each track plays on until the next Enter, also a short one.
        mpris({ QStringLiteral("loop"), QStringLiteral("Track") });
        QTRY_COMPARE_WITH_TIMEOUT(mpris({ QStringLiteral("loop") }), QStringLiteral("Track"),
                                  10000);

        const struct
        {
            xcb_keycode_t key;
            int row;
        } steps[] = {
            { KeyEnd, last },           { KeyHome, 0 },
            { KeyPageDown, page },      { KeyDown, page + 1 },
            { KeyPageUp, 1 },           { KeyEnd, last },
            { KeyPageUp, last - page }, { KeyUp, last - page - 1 },
            { KeyPageDown, last - 1 },
        };
        for (const auto &step : steps) {
            window.sendKey(step.key);
            window.sendKey(X11Window::KeyReturn);
            // The last row, beyond those announced, shows at the bottom.
            QString title = titles.value(step.row);
            if (step.row == last) {
                QVERIFY(listItems(window));
                title = windowItemNames(output_, QStringLiteral("track:")).last().mid(6);
            }
            QVERIFY2(!title.isEmpty(), qPrintable(QString::number(step.row)));
            QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), title, 10000);
        }
        mpris({ QStringLiteral("stop") });
        mpris({ QStringLiteral("loop"), QStringLiteral("None") });

        // Shift selects the rows passed; Ctrl+A all of them.
        window.sendKey(KeyHome);
        window.sendKey(KeyPageDown, Shift);
        QVERIFY(waitForSelection(window, QStringLiteral("%1 selected").arg(page + 1)));
        window.sendKey(KeyEnd, Shift);
        QVERIFY(waitForSelection(window, QStringLiteral("%1 selected").arg(last + 1)));
        window.sendKey(KeyHome);
        QVERIFY(waitForSelection(window, QStringLiteral("1 selected")));
        window.sendKey(KeyA, Control);
        QVERIFY(waitForSelection(window, QStringLiteral("%1 selected").arg(last + 1)));
    }
    quit(player);
}

// Ctrl+Right and Ctrl+Left do what the next and previous buttons do,
// Shift+Right and Shift+Left seek, Ctrl+Up and Ctrl+Down turn the volume;
// the controls' tooltips name them.
void TestWindowSortAndKeys::playerKeysAndTheirToolTips()
{
    QProcess player;
    QVERIFY2(!startInTheCLocale(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(search(window, QStringLiteral("row"), QStringLiteral("5 tracks")));
        QVERIFY(waitForItem(window, QStringLiteral("track:Row Three")));
        window.doubleClick(item(QStringLiteral("track:Row Three")));
        QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QStringLiteral("Row Three"), 20000);

        // Paused, so that Row Three cannot end on its own meanwhile.
        mpris({ QStringLiteral("pause") });
        QTRY_COMPARE_WITH_TIMEOUT(mpris({ QStringLiteral("status") }), QStringLiteral("Paused"),
                                  10000);
        window.sendKey(KeyRight, Control);
        QVERIFY(playsAndIsHeard(QStringLiteral("Row Four")));
        // Stopped, previous goes to the track before. (While a track plays,
        // what it does depends on how long ago the track started.)
        mpris({ QStringLiteral("stop") });
        QTRY_COMPARE_WITH_TIMEOUT(mpris({ QStringLiteral("status") }), QStringLiteral("Stopped"),
                                  10000);
        window.sendKey(KeyLeft, Control);
        QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QStringLiteral("Row Three"), 20000);

        // Long enough that the seeks are no play.
        QVERIFY(playRow(window, QStringLiteral("track:Long Row Five")));
        const double start = mpris({ QStringLiteral("position") }).toDouble();
        for (int i = 0; i < 3; ++i)
            window.sendKey(KeyRight, Shift);
        QTRY_VERIFY_WITH_TIMEOUT(mpris({ QStringLiteral("position") }).toDouble() >= start + 28.0,
                                 10000);
        const double later = mpris({ QStringLiteral("position") }).toDouble();
        window.sendKey(KeyLeft, Shift);
        window.sendKey(KeyLeft, Shift);
        QTRY_VERIFY_WITH_TIMEOUT(mpris({ QStringLiteral("position") }).toDouble() <= later - 15.0,
                                 10000);

        const double volume = mpris({ QStringLiteral("volume") }).toDouble();
        QVERIFY2(volume >= 0.1, qPrintable(QString::number(volume)));
        window.sendKey(KeyDown, Control);
        window.sendKey(KeyDown, Control);
        QTRY_VERIFY_WITH_TIMEOUT(
                qAbs(mpris({ QStringLiteral("volume") }).toDouble() - (volume - 0.10)) < 0.005,
                10000);
        window.sendKey(KeyUp, Control);
        QTRY_VERIFY_WITH_TIMEOUT(
                qAbs(mpris({ QStringLiteral("volume") }).toDouble() - (volume - 0.05)) < 0.005,
                10000);
        mpris({ QStringLiteral("stop") });

        // Each control's tooltip names its key.
        const struct
        {
            const char *control;
            const char *tip;
        } tips[] = {
            { "nextButton", "Next track (Ctrl+Right)" },
            { "previousButton", "Previous track (Ctrl+Left)" },
            { "playPauseButton", "Play or pause (Space)" },
            { "volumeSlider", "Volume (Ctrl+Up, Ctrl+Down)" },
            { "seekBar", "Position (Shift+Left, Shift+Right)" },
        };
        for (const auto &tip : tips) {
            QVERIFY(listItems(window));
            window.hover(item(QLatin1String(tip.control)));
            QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                              && itemText(QStringLiteral("toolTip"))
                                                      == QLatin1String(tip.tip),
                                      qPrintable(itemText(QStringLiteral("toolTip"))), 10000);
        }
        QVERIFY(clearSearch(window, QStringLiteral("row")));
    }
    quit(player);
}

VELLORA_TEST_MAIN(TestWindowSortAndKeys)
#include "tst_windowsortandkeys.moc"
