// The album grid of the real program in its window: after a search it shows
// the albums found, and it shows each album of the view once, by album
// artist and album in the order of the program's language, however the
// track list is sorted.
// Items are found by their object names in the list of named items that the
// window prints when F12 is pressed.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

using namespace VelloraTest;

namespace {

// BackSpace on the X server's default keyboard map.
const xcb_keycode_t KeyBackSpace = 22;

// Album artists and albums whose order in bytes is not their order in a
// language: each accented first letter stands beside its base letter in
// English and after "z" in Swedish.
const TaggedTone languageTones[] = {
    { "rhein.flac", "Rhein Tone", "Folk", "Ärzte", "Über den Rhein", "1" },
    { "ete.flac", "Été Tone", "Folk", "Éric", "Rue de l'Été", "1" },
    { "bro.flac", "Bro Tone", "Folk", "Öresund", "Bro", "1" },
    { "zebra.flac", "Zebra Tone", "Folk", "Zebra", "Zebra", "1" },
};

// The albums that the grid shows in the last list of items, as a reader
// goes through them: row by row, left to right in each.
QStringList albumsShown(const QString &output)
{
    const qsizetype begin = output.lastIndexOf(QStringLiteral("Window items begin"));
    const qsizetype end = output.indexOf(QStringLiteral("Window items end"), begin);
    if (begin < 0 || end < 0)
        return {};
    static const QRegularExpression line(
            QStringLiteral("Window item: (-?\\d+) (-?\\d+) \\d+ \\d+ album:([^\\t\\n]*)"));
    struct Shown
    {
        int x;
        int y;
        QString album;
    };
    QList<Shown> shown;
    QRegularExpressionMatchIterator matches = line.globalMatch(output.mid(begin, end - begin));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        shown.append({ match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3) });
    }
    std::stable_sort(shown.begin(), shown.end(), [](const Shown &a, const Shown &b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    QStringList albums;
    for (const Shown &entry : std::as_const(shown))
        albums.append(entry.album);
    return albums;
}

} // namespace

class TestWindowAlbums : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsEachAlbumOnceWhateverTheSort_data();
    void showsEachAlbumOnceWhateverTheSort();
    void showsTheAlbumsOfASearch();
};

void TestWindowAlbums::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(startOwnServices());
    QVERIFY(makeMusicFolder());
    QVERIFY(addTaggedTones(languageTones, std::size(languageTones)));
}

void TestWindowAlbums::showsEachAlbumOnceWhateverTheSort_data()
{
    QTest::addColumn<QString>("sortButton");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("expected");

    // By album artist, in the language of the program: the untagged tones
    // have none, then Ada Alder, Ärzte, Bo Birch, Cy Cedar, Éric, the
    // fixtures' "Lossless Album Artist" and "Ogg Album Artist", Öresund,
    // "Various Artists", Zebra and last Zoe Zeller. "C" names no language:
    // the order is English.
    const QStringList english{ QString(),
                               QStringLiteral("Blue Album"),
                               QStringLiteral("Über den Rhein"),
                               QStringLiteral("Red Album"),
                               QStringLiteral("Lost Album"),
                               QStringLiteral("Rue de l'Été"),
                               QStringLiteral("Lossless Album"),
                               QStringLiteral("Ogg Album"),
                               QStringLiteral("Bro"),
                               QStringLiteral("Fixture Sessions"),
                               QStringLiteral("Zebra"),
                               QString::fromUtf8(longTonesAlbum) };
    // Swedish puts Ärzte and Öresund after Zoe Zeller.
    const QStringList swedish{ QString(),
                               QStringLiteral("Blue Album"),
                               QStringLiteral("Red Album"),
                               QStringLiteral("Lost Album"),
                               QStringLiteral("Rue de l'Été"),
                               QStringLiteral("Lossless Album"),
                               QStringLiteral("Ogg Album"),
                               QStringLiteral("Fixture Sessions"),
                               QStringLiteral("Zebra"),
                               QString::fromUtf8(longTonesAlbum),
                               QStringLiteral("Über den Rhein"),
                               QStringLiteral("Bro") };
    const QString c = QStringLiteral("C.UTF-8");
    const QString sv = QStringLiteral("sv_SE.UTF-8");

    // A list sorted by title or length puts other albums' tracks between an
    // album's; by artist it does not. Each sort is kept for the next start,
    // the last one is by artist again.
    QTest::newRow("by title") << QStringLiteral("sort:Title") << c << english;
    QTest::newRow("by length") << QStringLiteral("sort:Length") << c << english;
    QTest::newRow("by title, in Swedish") << QStringLiteral("sort:Title") << sv << swedish;
    QTest::newRow("by artist") << QStringLiteral("sort:Artist") << c << english;
}

void TestWindowAlbums::showsEachAlbumOnceWhateverTheSort()
{
    QFETCH(QString, sortButton);
    QFETCH(QString, locale);
    QFETCH(QStringList, expected);

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player,
                                     softwareRenderer()
                                             + QStringList{ QStringLiteral("LC_ALL=") + locale,
                                                            QStringLiteral("LANG=") + locale })
                      .isEmpty(),
             qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        // Wide and tall enough for every album to show at once.
        window.resize(1400, 1000);
        QVERIFY(waitForItem(window, sortButton));
        // A click on the heading the list is sorted by turns the order round:
        // the sort is by the column whichever way.
        window.click(item(sortButton));
        QVERIFY(waitForItem(window, QStringLiteral("tab:Albums")));
        window.click(item(QStringLiteral("tab:Albums")));
        QTRY_VERIFY2_WITH_TIMEOUT(listItems(window) && albumsShown(output_) == expected,
                                  qPrintable(albumsShown(output_).join(QStringLiteral(" | "))
                                             + QStringLiteral(" in ") + lastItems()),
                                  20000);
        QCOMPARE(itemText(QStringLiteral("albumCount")),
                 QStringLiteral("%1 albums").arg(expected.size()));
        // The tile of the untagged tones says what the browser says.
        QCOMPARE(itemText(QStringLiteral("albumCaption:")), QStringLiteral("(Unknown album)"));
        QCOMPARE(itemText(QStringLiteral("albumCaption:Red Album")), QStringLiteral("Red Album"));
        // Back to the tracks, where the next sort heading is.
        window.click(item(QStringLiteral("tab:Tracks")));
    }
    quit(player);
}

// A search runs the view once for each letter typed; the last letters find
// the same albums as the ones before, and the grid shows them all the same.
void TestWindowAlbums::showsTheAlbumsOfASearch()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        window.resize(1400, 1000);
        QVERIFY(waitForItem(window, QStringLiteral("tab:Albums")));
        window.click(item(QStringLiteral("tab:Albums")));
        QVERIFY(waitForItem(window, QStringLiteral("album:Red Album")));
        QVERIFY(waitForItem(window, QStringLiteral("searchField")));
        window.click(item(QStringLiteral("searchField")));
        window.type(QStringLiteral("red"));
        QTRY_VERIFY2_WITH_TIMEOUT(
                listItems(window)
                        && itemText(QStringLiteral("albumCount")) == QStringLiteral("1 album")
                        && albumsShown(output_) == QStringList{ QStringLiteral("Red Album") },
                qPrintable(itemText(QStringLiteral("albumCount")) + ": "
                           + albumsShown(output_).join(QStringLiteral(" | "))),
                20000);
        // Another search of one album, typed after the first.
        for (int i = 0; i < 3; ++i)
            window.sendKey(KeyBackSpace);
        window.type(QStringLiteral("blue"));
        QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                          && albumsShown(output_)
                                                  == QStringList{ QStringLiteral("Blue Album") },
                                  qPrintable(itemText(QStringLiteral("albumCount")) + ": "
                                             + albumsShown(output_).join(QStringLiteral(" | "))),
                                  20000);
    }
    quit(player);
}

VELLORA_TEST_MAIN(TestWindowAlbums)
#include "tst_windowalbums.moc"
