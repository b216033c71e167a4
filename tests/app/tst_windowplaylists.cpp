// Hand-made playlists and the queue in the real window: the selected tracks
// go to a playlist or the queue from the menu of a right click and by a drag
// onto a playlist's name; the rows of a hand-made playlist and of the queue
// are put in order with Alt+Up and Alt+Down and by dragging them, and keep
// that order over a restart; a playlist is deleted only once the user has
// confirmed it.
// Items are found by their object names in the list of named items that the
// window prints when F12 is pressed.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QProcess>
#include <QRegularExpression>

using namespace VelloraTest;

namespace {

// The rows of the playlist and of the queue in the order that the first test
// adds them.
const QStringList roadMixAsAdded{ QStringLiteral("Red Two"), QStringLiteral("Blue One"),
                                  QStringLiteral("Red One") };
const QStringList queueAsAdded{ QStringLiteral("Blue Two"), QStringLiteral("Gone Tone"),
                                QStringLiteral("Red Two") };

// The lower half of a row: a drop there puts the rows below it.
QPoint lowerHalf(const QRect &rect)
{
    return QPoint(rect.center().x(), rect.bottom() - rect.height() / 4);
}

} // namespace

class TestWindowPlayLists : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void addsTheSelectionToAPlayListAndTheQueue();
    void putsAPlayListAndTheQueueInOrder();
    void deletesAPlayListOnlyWhenConfirmed();

private:
    // The queue and the playlist "road mix" show these rows; then the
    // collection again, for the tests that follow.
    bool showsQueueAndRoadMix(X11Window &window, const QStringList &queued,
                              const QStringList &roadMix);
    // Neither a QML warning nor a script error in what the program printed.
    void verifyNoScriptWarnings() const;
};

void TestWindowPlayLists::initTestCase()
{
    QVERIFY(startOwnServices());
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(makeMusicFolder());
}

bool TestWindowPlayLists::showsQueueAndRoadMix(X11Window &window, const QStringList &queued,
                                               const QStringList &roadMix)
{
    if (!waitForItem(window, QStringLiteral("tab:Queue")))
        return false;
    window.click(item(QStringLiteral("tab:Queue")));
    if (!waitForRows(window, QStringLiteral("queued:"), queued))
        return false;
    window.click(item(QStringLiteral("tab:Tracks")));
    if (!showPlayList(window, QStringLiteral("road mix"))
        || !waitForRows(window, QStringLiteral("track:"), roadMix))
        return false;
    window.click(item(QStringLiteral("playlist:Music Collection")));
    return waitForItem(window, QStringLiteral("track:Gone Tone"));
}

void TestWindowPlayLists::verifyNoScriptWarnings() const
{
    QVERIFY2(scriptMessage().isEmpty(), qPrintable(scriptMessage()));
}

void TestWindowPlayLists::addsTheSelectionToAPlayListAndTheQueue()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());

    // A playlist of one track, made as before.
    QVERIFY(waitForItem(window, QStringLiteral("track:Red Two")));
    window.click(item(QStringLiteral("track:Red Two")));
    window.click(item(QStringLiteral("newPlayListButton")));
    QVERIFY(waitForItem(window, QStringLiteral("playListNameField")));
    window.type(QStringLiteral("road mix"));
    window.sendKey(X11Window::KeyReturn);
    QVERIFY(waitForItem(window, QStringLiteral("playlist:road mix")));

    // A right click on a row outside the selection selects it alone, and
    // its menu adds it to the playlist.
    window.rightClick(item(QStringLiteral("track:Blue One")));
    QVERIFY(waitForItem(window, QStringLiteral("addTo:road mix")));
    QCOMPARE(itemText(QStringLiteral("selectionText")), QStringLiteral("1 selected"));
    window.click(item(QStringLiteral("addTo:road mix")));

    // A row dragged onto the playlist's name joins it too.
    QVERIFY(waitForItem(window, QStringLiteral("track:Red One")));
    window.drag(item(QStringLiteral("track:Red One")).center(),
                item(QStringLiteral("playlist:road mix")).center());

    // Two selected rows dragged onto the queue's name, then one more from
    // the menu: the queue holds them in that order.
    QVERIFY(listItems(window));
    window.click(item(QStringLiteral("track:Blue Two")));
    window.click(item(QStringLiteral("track:Gone Tone")), XCB_MOD_MASK_CONTROL);
    QVERIFY(listItems(window));
    QCOMPARE(itemText(QStringLiteral("selectionText")), QStringLiteral("2 selected"));
    window.drag(item(QStringLiteral("track:Blue Two")).center(),
                item(QStringLiteral("playlist:Playback Queue")).center());
    QVERIFY(listItems(window));
    window.rightClick(item(QStringLiteral("track:Red Two")));
    QVERIFY(waitForItem(window, QStringLiteral("menuAddToQueue")));
    window.click(item(QStringLiteral("menuAddToQueue")));
    // The playlist shows its tracks in the order they were added too.
    QVERIFY(showsQueueAndRoadMix(window, queueAsAdded, roadMixAsAdded));
    quit(player);
    verifyNoScriptWarnings();
}

void TestWindowPlayLists::putsAPlayListAndTheQueueInOrder()
{
    const QStringList lastUpOnce{ QStringLiteral("Red Two"), QStringLiteral("Red One"),
                                  QStringLiteral("Blue One") };
    const QStringList ordered{ QStringLiteral("Red One"), QStringLiteral("Blue One"),
                               QStringLiteral("Red Two") };
    const QStringList queued{ QStringLiteral("Red Two"), QStringLiteral("Gone Tone"),
                              QStringLiteral("Blue Two") };
    {
        QProcess player;
        QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(showPlayList(window, QStringLiteral("road mix")));
        QVERIFY(waitForRows(window, QStringLiteral("track:"), roadMixAsAdded));

        // Alt+Up twice takes the last row to the top, Alt+Down one back.
        window.click(item(QStringLiteral("track:Red One")));
        window.sendKey(X11Window::KeyUp, XCB_MOD_MASK_1);
        QVERIFY(waitForRows(window, QStringLiteral("track:"), lastUpOnce));
        window.sendKey(X11Window::KeyUp, XCB_MOD_MASK_1);
        QVERIFY(waitForRows(window, QStringLiteral("track:"),
                            { QStringLiteral("Red One"), QStringLiteral("Red Two"),
                              QStringLiteral("Blue One") }));
        window.sendKey(X11Window::KeyDown, XCB_MOD_MASK_1);
        QVERIFY(waitForRows(window, QStringLiteral("track:"), lastUpOnce));
        // The moved row stays the selected one.
        QCOMPARE(itemText(QStringLiteral("selectionText")), QStringLiteral("1 selected"));

        // A row dropped on the lower half of another goes below it.
        window.drag(item(QStringLiteral("track:Red Two")).center(),
                    lowerHalf(item(QStringLiteral("track:Blue One"))));
        QVERIFY(waitForRows(window, QStringLiteral("track:"), ordered));

        // Sorted by a column the list shows that order; "#" brings the
        // playlist's own back.
        window.click(item(QStringLiteral("sort:Title")));
        QVERIFY(waitForRows(window, QStringLiteral("track:"),
                            { QStringLiteral("Blue One"), QStringLiteral("Red One"),
                              QStringLiteral("Red Two") }));
        window.click(item(QStringLiteral("sort:#")));
        QVERIFY(waitForRows(window, QStringLiteral("track:"), ordered));

        // The queue's rows move alike.
        window.click(item(QStringLiteral("tab:Queue")));
        QVERIFY(waitForRows(window, QStringLiteral("queued:"), queueAsAdded));
        window.click(item(QStringLiteral("queued:Red Two")));
        window.sendKey(X11Window::KeyUp, XCB_MOD_MASK_1);
        QVERIFY(waitForRows(window, QStringLiteral("queued:"),
                            { QStringLiteral("Blue Two"), QStringLiteral("Red Two"),
                              QStringLiteral("Gone Tone") }));
        window.drag(item(QStringLiteral("queued:Blue Two")).center(),
                    lowerHalf(item(QStringLiteral("queued:Gone Tone"))));
        QVERIFY(waitForRows(window, QStringLiteral("queued:"), queued));
        window.click(item(QStringLiteral("tab:Tracks")));
        quit(player);
        verifyNoScriptWarnings();
    }

    // The order is kept over a restart.
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(showsQueueAndRoadMix(window, queued, ordered));
    quit(player);
    verifyNoScriptWarnings();
}

void TestWindowPlayLists::deletesAPlayListOnlyWhenConfirmed()
{
    {
        QProcess player;
        QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(showPlayList(window, QStringLiteral("road mix")));
        QVERIFY(waitForItem(window, QStringLiteral("track:Blue One")));

        // Asked, and kept.
        window.click(item(QStringLiteral("deletePlayListButton")));
        QVERIFY(waitForItem(window, QStringLiteral("deletePlayListQuestion")));
        QVERIFY2(
                itemText(QStringLiteral("deletePlayListText")).contains(QStringLiteral("road mix")),
                qPrintable(itemText(QStringLiteral("deletePlayListText"))));
        QVERIFY(!item(QStringLiteral("playlist:road mix")).isEmpty());
        window.click(item(QStringLiteral("deletePlayListCancel")));
        QVERIFY(listItems(window));
        QVERIFY2(item(QStringLiteral("deletePlayListQuestion")).isEmpty(), qPrintable(lastItems()));
        QVERIFY(!item(QStringLiteral("playlist:road mix")).isEmpty());
        QVERIFY(!item(QStringLiteral("track:Blue One")).isEmpty());

        // Asked again, and deleted: the collection shows instead.
        window.click(item(QStringLiteral("deletePlayListButton")));
        QVERIFY(waitForItem(window, QStringLiteral("deletePlayListConfirm")));
        window.click(item(QStringLiteral("deletePlayListConfirm")));
        QVERIFY(waitForItem(window, QStringLiteral("track:Gone Tone")));
        QVERIFY2(item(QStringLiteral("playlist:road mix")).isEmpty(), qPrintable(lastItems()));
        quit(player);
        verifyNoScriptWarnings();
    }
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("playlist:On-The-Go Playlist")));
    QVERIFY2(item(QStringLiteral("playlist:road mix")).isEmpty(), qPrintable(lastItems()));
    quit(player);
}

VELLORA_TEST_MAIN(TestWindowPlayLists)
#include "tst_windowplaylists.moc"
