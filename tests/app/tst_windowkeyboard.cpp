// The whole window by the keyboard, in the real program at 1280x800 with a
// small collection and two playlists; the window probe (windowprobe/) says
// where the focus is, lists the window's items and grabs what it draws.
// - Tab goes round every control once (the stops of
//   WindowItems::tabStops(): every button, slider, text field, tab bar and
//   list that shows and is enabled; a list's rows are reached with the
//   arrow keys), in reading order: each step goes to the right of where the
//   last stop began, or below it. Shift+Tab goes round the other way.
// - The focus is in sight at each stop: a control shows its visual focus
//   (visualFocus, the focus a key gave), and what the window draws inside
//   the stop differs between the focus on it and the focus on the next one.
// - By keys alone the user chooses a browser entry and a playlist (arrows,
//   then Enter), plays an album of the grid (Enter), turns Shuffle on and
//   off (Space, Enter) and opens the Sound panel (Enter).
// - Escape closes the Sound panel, the track menu and the add-folder box;
//   Ctrl+F goes to the search field, also while the Sound panel is open.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QProcess>
#include <QTest>

#include <xcb/xproto.h>

using namespace VelloraTest;

namespace {

// Key codes of the X server's default keyboard map.
enum : xcb_keycode_t {
    KeyTab = 23,
    KeyRight = 114,
    KeyDown = 116,
    KeyMenu = 135,
};

const QStringList roadMix{ QStringLiteral("Red Two"), QStringLiteral("Blue One"),
                           QStringLiteral("Red One") };
const QStringList blueSet{ QStringLiteral("Blue Two"), QStringLiteral("Blue One") };
// The tracks of the genre "Jazz", sorted.
const QStringList jazz{ QStringLiteral("Blue One"), QStringLiteral("Blue Two") };

// Pixels that differ clearly in what the window draws inside the place,
// leaving out those inside the other place (where the focus went).
int changedPixels(const QImage &before, const QImage &after, const QRectF &place,
                  const QRectF &other, qreal ratio)
{
    if (before.isNull() || after.isNull() || before.size() != after.size())
        return 0;
    const QRect inside = QRectF(place.topLeft() * ratio, place.size() * ratio)
                                 .toAlignedRect()
                                 .intersected(before.rect());
    const QRect skipped = QRectF(other.topLeft() * ratio, other.size() * ratio)
                                  .adjusted(-3 * ratio, -3 * ratio, 3 * ratio, 3 * ratio)
                                  .toAlignedRect();
    int changed = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (skipped.contains(x, y))
                continue;
            const QRgb a = before.pixel(x, y);
            const QRgb b = after.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 40 || std::abs(qGreen(a) - qGreen(b)) > 40
                || std::abs(qBlue(a) - qBlue(b)) > 40)
                ++changed;
        }
    }
    return changed;
}

} // namespace

class TestWindowKeyboard : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tabGoesRoundEveryControlInReadingOrder();
    void shiftTabGoesRoundTheOtherWay();
    void keysChooseABrowserEntry();
    void keysChooseAPlayList();
    void keysTurnShuffleOnAndOff();
    void keysPlayAnAlbumOfTheGrid();
    void escapeCloses_data();
    void escapeCloses();
    void findGoesToTheSearchField_data();
    void findGoesToTheSearchField();
    void keysChangeTheSoundPanel();

private:
    // Where the focus is: the stop of the last list of items that is the
    // focused item or holds it; -1 when it is none of them.
    int focusedStop(QList<FocusPathEntry> *path = nullptr, ProbeItem *focused = nullptr);
    // Presses Tab until the focus is on the named item or inside it (a name
    // that ends in "*": one that begins so); false, with where the focus
    // went, when it does not come there in a round.
    bool tabTo(const QString &name);
    // A key to the window, and a moment for the program to take it in
    // before the probe is asked where the focus went.
    void pressKey(xcb_keycode_t key, uint16_t modifiers = 0)
    {
        window_->sendKey(key, modifiers);
        window_->sync();
        QTest::qWait(60);
    }
    // The titles of the track rows that show, sorted.
    QStringList trackTitles();
    // The rows of tracks of no playlist and of both genres show.
    bool showsTheCollection()
    {
        const QStringList titles = trackTitles();
        return titles.contains(QStringLiteral("Gone Tone"))
                && titles.contains(QStringLiteral("Blue Two"));
    }
    // The collection in the track list with nothing chosen in the browser,
    // nothing playing, no pop-up open: by the mouse, as the user may do.
    void backToTheCollection();
    bool shows(const QString &name) { return probeItems(player_).find(name) >= 0; }
    // The window's items were listed and the named one is not among those
    // that show: a probe that did not answer says nothing is hidden.
    bool hidden(const QString &name)
    {
        const WindowItems items = probeItems(player_);
        return !items.isEmpty() && items.find(name) < 0;
    }
    // Whether the named control is checked; false, with *known false, when
    // it does not show.
    bool isChecked(const QString &name, bool *known)
    {
        const WindowItems items = probeItems(player_);
        const int at = items.find(name);
        *known = at >= 0;
        return at >= 0 && items.at(at).has("checked");
    }
    bool waitUntil(const std::function<bool()> &holds, int timeoutMs = 10000);
    // Opens the named pop-up by keys (Tab to the opener, then the key);
    // by a click when the keys cannot, and then says so in the message.
    bool openByKeys(const QString &opener, xcb_keycode_t key, const QString &popup,
                    QString *message);

    QProcess player_;
    std::unique_ptr<X11Window> window_;
    WindowItems items_;
    QList<int> stops_;
    // The stops in the order Tab reached them, by id.
    QStringList round_;
};

void TestWindowKeyboard::initTestCase()
{
    QVERIFY(startOwnServices());
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(copyFixtures());
    QVERIFY(addTaggedTones(taggedTones, std::size(taggedTones)));
    QVERIFY2(!startAndWaitForListing(player_, softwareRenderer() + windowProbe()).isEmpty(),
             qPrintable(output_));
    window_ = std::make_unique<X11Window>(openWindow());
    QVERIFY(window_->isFound());
    window_->resize(1280, 800);
    QVERIFY(waitUntil([this] { return probeItems(player_).windowSize() == QSizeF(1280, 800); }));
    QVERIFY(makePlayList(player_, *window_, QStringLiteral("blue set"), blueSet));
    backToTheCollection();
    QVERIFY(makePlayList(player_, *window_, QStringLiteral("road mix"), roadMix));
    backToTheCollection();
    QVERIFY(waitUntil([this] { return showsTheCollection(); }));
    // The pointer away from every control, so that no hover changes what
    // the window draws.
    window_->hover(QRect(1279, 799, 1, 1));
}

void TestWindowKeyboard::cleanupTestCase()
{
    if (player_.state() == QProcess::Running) {
        window_.reset();
        quit(player_);
    }
}

bool TestWindowKeyboard::waitUntil(const std::function<bool()> &holds, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        if (holds())
            return true;
        QTest::qWait(100);
    }
    return false;
}

QStringList TestWindowKeyboard::trackTitles()
{
    const WindowItems items = probeItems(player_);
    QStringList titles;
    for (int row : items.findAll(QStringLiteral("track:")))
        titles << items.at(row).name.mid(6);
    titles.sort();
    return titles;
}

void TestWindowKeyboard::backToTheCollection()
{
    window_->sendKey(X11Window::KeyEscape);
    WindowItems items = probeItems(player_);
    if (items.find(QStringLiteral("collectionList")) < 0)
        clickItem(*window_, items, QStringLiteral("tab:Tracks"));
    items = probeItems(player_);
    clickItem(*window_, items, QStringLiteral("playlist:Music Collection"));
    items = probeItems(player_);
    for (const char *list : { "genre:All", "artist:All", "albumEntry:All" }) {
        if (items.find(QLatin1String(list)) >= 0)
            clickItem(*window_, items, QLatin1String(list));
    }
    mpris({ QStringLiteral("stop") });
    window_->hover(QRect(1279, 799, 1, 1));
}

int TestWindowKeyboard::focusedStop(QList<FocusPathEntry> *path, ProbeItem *focused)
{
    QList<FocusPathEntry> ancestors;
    const ProbeItem item = probeFocus(player_, &ancestors);
    if (path)
        *path = ancestors;
    if (focused)
        *focused = item;
    QStringList ids{ item.id };
    for (const FocusPathEntry &entry : std::as_const(ancestors))
        ids << entry.id;
    for (const QString &id : std::as_const(ids)) {
        for (int stop : std::as_const(stops_)) {
            if (items_.at(stop).id == id)
                return stop;
        }
    }
    return -1;
}

bool TestWindowKeyboard::tabTo(const QString &name)
{
    items_ = probeItems(player_);
    stops_ = items_.tabStops();
    QStringList went;
    for (int press = 0; press < 2 * stops_.size() + 10; ++press) {
        pressKey(KeyTab);
        QList<FocusPathEntry> path;
        ProbeItem focused;
        const int stop = focusedStop(&path, &focused);
        const auto matches = [&name](const QString &itemName) {
            return name.endsWith(QLatin1Char('*')) ? itemName.startsWith(name.chopped(1))
                                                   : itemName == name;
        };
        if (matches(focused.name))
            return true;
        for (const FocusPathEntry &entry : std::as_const(path)) {
            if (matches(entry.name))
                return true;
        }
        // A list or Flickable takes the focus for what it holds, such as
        // the album grid's Flickable for the grid.
        if (stop >= 0 && items_.at(stop).has("flickable") && !items_.at(stop).has("tabbar")) {
            for (int i = 0; i < items_.items().size(); ++i) {
                if (matches(items_.at(i).name) && items_.isAncestor(stop, i))
                    return true;
            }
        }
        went << (focused.id.isEmpty() ? QStringLiteral("(nothing)")
                                      : WindowItems::describe(focused));
        if (went.size() > 2 && went.last() == went.at(0) && went.size() > stops_.size() + 1)
            break;
    }
    went.removeDuplicates();
    qWarning("Tab does not come to %s; it goes to: %s", qPrintable(name),
             qPrintable(went.join(QStringLiteral("; "))));
    return false;
}

void TestWindowKeyboard::tabGoesRoundEveryControlInReadingOrder()
{
    items_ = probeItems(player_);
    QVERIFY(!items_.isEmpty());
    stops_ = items_.tabStops();
    QVERIFY(stops_.size() > 5);
    const qreal ratio = items_.devicePixelRatio();

    // Round once, and on to the first stop again.
    QList<int> reached;
    QList<QImage> drawn;
    QList<bool> visualFocus;
    QStringList strays;
    for (int press = 0; press < 2 * stops_.size() + 10; ++press) {
        pressKey(KeyTab);
        QList<FocusPathEntry> path;
        ProbeItem focused;
        const int stop = focusedStop(&path, &focused);
        if (stop < 0) {
            strays << (focused.id.isEmpty() ? QStringLiteral("nothing")
                                            : WindowItems::describe(focused));
            continue;
        }
        // Within a stop, as from one tab to the next of a tab bar.
        if (!reached.isEmpty() && stop == reached.last())
            continue;
        const QImage image = probeGrab(player_);
        if (!reached.isEmpty() && stop == reached.first()) {
            drawn << image;
            break;
        }
        if (reached.contains(stop)) {
            strays << QStringLiteral("%1 a second time").arg(items_.describe(stop));
            break;
        }
        bool shown = focused.has("visualFocus") && focused.id == items_.at(stop).id;
        for (const FocusPathEntry &entry : std::as_const(path))
            shown = shown || (entry.id == items_.at(stop).id && entry.visualFocus);
        reached << stop;
        drawn << image;
        visualFocus << shown;
    }

    QStringList faults;
    QStringList missed;
    for (int stop : std::as_const(stops_)) {
        if (!reached.contains(stop))
            missed << items_.describe(stop);
    }
    if (!missed.isEmpty())
        faults << QStringLiteral("Tab does not reach %1 of the %2 controls:\n    %3")
                          .arg(missed.size())
                          .arg(stops_.size())
                          .arg(missed.join(QStringLiteral("\n    ")));
    if (!strays.isEmpty())
        faults << QStringLiteral("Tab puts the focus on what is no control that shows: %1")
                          .arg(strays.join(QStringLiteral("; ")));
    QList<QPair<QString, QRectF>> places;
    for (int stop : std::as_const(reached))
        places << qMakePair(items_.describe(stop), items_.shown(stop));
    const QStringList order = WindowItems::readingOrderFaults(places);
    if (!order.isEmpty())
        faults << QStringLiteral("Tab goes against the reading order: %1")
                          .arg(order.join(QStringLiteral("; ")));
    QStringList unseen;
    for (int i = 0; i < reached.size() && i + 1 < drawn.size(); ++i) {
        const int stop = reached.at(i);
        const QRectF next = i + 1 < reached.size() ? items_.shown(reached.at(i + 1))
                                                   : items_.shown(reached.first());
        const int changed = changedPixels(drawn.at(i), drawn.at(i + 1),
                                          items_.shown(stop).adjusted(-1, -1, 1, 1), next, ratio);
        const bool control = items_.at(stop).has("control");
        QStringList why;
        if (control && !visualFocus.at(i))
            why << QStringLiteral("no visual focus");
        if (changed < 16)
            why << QStringLiteral("%1 pixels change with the focus").arg(changed);
        if (!why.isEmpty())
            unseen << QStringLiteral("%1 (%2)").arg(items_.describe(stop),
                                                    why.join(QStringLiteral(", ")));
    }
    if (!unseen.isEmpty())
        faults << QStringLiteral("The focus does not show on:\n    %1")
                          .arg(unseen.join(QStringLiteral("\n    ")));
    round_.clear();
    for (int stop : std::as_const(reached))
        round_ << items_.at(stop).id;
    // Every fault in the log; QtTest cuts a long failure message short.
    if (!faults.isEmpty())
        qWarning("%s", qPrintable(faults.join(QLatin1Char('\n'))));
    QStringList checks;
    for (const QString &fault : std::as_const(faults))
        checks << fault.section(QLatin1Char(':'), 0, 0);
    QVERIFY2(faults.isEmpty(), qPrintable(checks.join(QStringLiteral("; "))));
}

void TestWindowKeyboard::shiftTabGoesRoundTheOtherWay()
{
    QVERIFY2(round_.size() >= 2, "Tab went round fewer than two stops");
    // Tab left the focus on the first stop of its round: Shift+Tab goes
    // from it to the last, and on backwards.
    QStringList expected;
    for (qsizetype i = round_.size() - 1; i >= 0; --i)
        expected << round_.at(i);
    expected << round_.first();
    QStringList went;
    QStringList wentNames;
    for (int press = 0; press < 2 * round_.size() + 10 && went.size() < round_.size(); ++press) {
        pressKey(KeyTab, XCB_MOD_MASK_SHIFT);
        const int stop = focusedStop();
        const QString id = stop < 0 ? QStringLiteral("-") : items_.at(stop).id;
        // Within a stop, as from one tab to the next of a tab bar.
        if (!went.isEmpty() && went.last() == id)
            continue;
        went << id;
        wentNames << (stop < 0 ? QStringLiteral("no control") : items_.describe(stop));
    }
    QStringList expectedNames;
    for (int i = 0; i < round_.size(); ++i)
        expectedNames << items_.describe(items_.findId(expected.at(i)));
    QVERIFY2(went == expected.mid(0, round_.size()),
             qPrintable(QStringLiteral("Shift+Tab goes to:\n    %1\ninstead of:\n    %2")
                                .arg(wentNames.join(QStringLiteral("\n    ")),
                                     expectedNames.join(QStringLiteral("\n    ")))));
}

void TestWindowKeyboard::keysChooseABrowserEntry()
{
    backToTheCollection();
    QVERIFY(tabTo(QStringLiteral("genreList")));
    // Down to each entry in turn and Enter on it, until the Jazz tracks
    // alone show.
    bool chosen = false;
    for (int step = 0; step < 6 && !chosen; ++step) {
        window_->sendKey(KeyDown);
        window_->sendKey(X11Window::KeyReturn);
        chosen = waitUntil([this] { return trackTitles() == jazz; }, 1000);
    }
    QVERIFY2(chosen, qPrintable(trackTitles().join(QStringLiteral(", "))));
}

void TestWindowKeyboard::keysChooseAPlayList()
{
    backToTheCollection();
    QVERIFY(tabTo(QStringLiteral("playListList")));
    bool chosen = false;
    QStringList sortedRoadMix = roadMix;
    sortedRoadMix.sort();
    for (int step = 0; step < 12 && !chosen; ++step) {
        window_->sendKey(KeyDown);
        window_->sendKey(X11Window::KeyReturn);
        chosen = waitUntil([&] { return trackTitles() == sortedRoadMix; }, 1000);
    }
    QVERIFY2(chosen, qPrintable(trackTitles().join(QStringLiteral(", "))));
}

void TestWindowKeyboard::keysTurnShuffleOnAndOff()
{
    backToTheCollection();
    bool known = false;
    QVERIFY(!isChecked(QStringLiteral("shuffleButton"), &known));
    QVERIFY(known);
    QVERIFY(tabTo(QStringLiteral("shuffleButton")));
    window_->sendKey(X11Window::KeySpace);
    QVERIFY2(waitUntil([&] { return isChecked(QStringLiteral("shuffleButton"), &known); }, 3000),
             "Space did not turn Shuffle on");
    // Space went to the button, not to play and pause.
    QCOMPARE(mpris({ QStringLiteral("status") }), QStringLiteral("Stopped"));
    window_->sendKey(X11Window::KeyReturn);
    QVERIFY2(waitUntil([&] { return !isChecked(QStringLiteral("shuffleButton"), &known) && known; },
                       3000),
             "Enter did not turn Shuffle off");
}

void TestWindowKeyboard::keysPlayAnAlbumOfTheGrid()
{
    backToTheCollection();
    QCOMPARE(mpris({ QStringLiteral("status") }), QStringLiteral("Stopped"));
    // Tab to the Albums tab, or to the tab bar and on with the arrow keys.
    if (!tabTo(QStringLiteral("tab:Albums"))) {
        QVERIFY(tabTo(QStringLiteral("tab:*")));
        for (int step = 0; step < 4; ++step) {
            ProbeItem focused;
            focusedStop(nullptr, &focused);
            if (focused.name == QLatin1String("tab:Albums") || shows(QStringLiteral("albumGrid")))
                break;
            pressKey(KeyRight);
        }
    }
    if (!shows(QStringLiteral("albumGrid")))
        window_->sendKey(X11Window::KeyReturn);
    QVERIFY2(waitUntil([this] { return shows(QStringLiteral("albumGrid")); }),
             "The keys on the Albums tab do not show the album grid");
    QVERIFY(tabTo(QStringLiteral("albumGrid")));
    window_->sendKey(X11Window::KeyReturn);
    QStringList albumTitles;
    for (const TaggedTone &tone : taggedTones)
        albumTitles << QString::fromUtf8(tone.title);
    const bool plays = waitUntil([] { return !playingTitle().isEmpty(); });
    const QString title = playingTitle();
    window_->hover(QRect(1279, 799, 1, 1));
    mpris({ QStringLiteral("stop") });
    const WindowItems items = probeItems(player_);
    clickItem(*window_, items, QStringLiteral("tab:Tracks"));
    QVERIFY2(plays, "Enter on an album of the grid plays nothing");
    QVERIFY2(!title.isEmpty(), qPrintable(title));
}

void TestWindowKeyboard::escapeCloses_data()
{
    QTest::addColumn<QString>("opener");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("popup");
    // Where the keys are once it closed: back on the control that opened a
    // pop-up; on the tracks when the box that took them along is gone. The
    // track menu's is not looked at here.
    QTest::addColumn<QString>("keysBackOn");
    QTest::newRow("Sound panel") << QStringLiteral("soundButton") << int(X11Window::KeyReturn)
                                 << QStringLiteral("soundPanel") << QStringLiteral("soundButton");
    QTest::newRow("track menu") << QStringLiteral("collectionList") << int(KeyMenu)
                                << QStringLiteral("trackMenu") << QString();
    QTest::newRow("add-folder box")
            << QStringLiteral("addFolderButton") << int(X11Window::KeyReturn)
            << QStringLiteral("messageBox") << QStringLiteral("collectionList");
}

bool TestWindowKeyboard::openByKeys(const QString &opener, xcb_keycode_t key, const QString &popup,
                                    QString *message)
{
    if (tabTo(opener)) {
        window_->sendKey(key);
        if (waitUntil([&] { return shows(popup); }, 3000))
            return true;
        *message += QStringLiteral("the key on %1 does not open %2; ").arg(opener, popup);
    } else {
        *message += QStringLiteral("Tab does not come to %1; ").arg(opener);
    }
    // By the mouse then, to see what Escape does all the same.
    const WindowItems items = probeItems(player_);
    const int at = items.find(opener);
    if (at < 0)
        return false;
    const QPointF centre = items.shown(at).center() * items.devicePixelRatio();
    if (key == KeyMenu) {
        const int row = items.findAll(QStringLiteral("track:")).value(0, -1);
        if (row < 0)
            return false;
        window_->rightClick(items.shown(row).toRect());
    } else {
        window_->click(qRound(centre.x()), qRound(centre.y()));
    }
    return waitUntil([&] { return shows(popup); }, 3000);
}

void TestWindowKeyboard::escapeCloses()
{
    QFETCH(QString, opener);
    QFETCH(int, key);
    QFETCH(QString, popup);
    QFETCH(QString, keysBackOn);
    backToTheCollection();
    QString message;
    const bool opened = openByKeys(opener, xcb_keycode_t(key), popup, &message);
    if (opened) {
        window_->sendKey(X11Window::KeyEscape);
        if (!waitUntil([&] { return hidden(popup); }, 3000)) {
            message += QStringLiteral("Escape does not close %1").arg(popup);
        } else if (!keysBackOn.isEmpty()) {
            items_ = probeItems(player_);
            stops_ = items_.tabStops();
            ProbeItem focused;
            const bool back = waitUntil(
                    [&] {
                        const int stop = focusedStop(nullptr, &focused);
                        return stop >= 0 && items_.at(stop).name == keysBackOn;
                    },
                    3000);
            if (!back)
                message += QStringLiteral("the keys are on %1, not on %2, once %3 closed")
                                   .arg(focused.id.isEmpty() ? QStringLiteral("nothing")
                                                             : WindowItems::describe(focused),
                                        keysBackOn, popup);
        }
    } else {
        message += QStringLiteral("%1 does not open at all").arg(popup);
    }
    backToTheCollection();
    QVERIFY2(message.isEmpty(), qPrintable(message));
}

void TestWindowKeyboard::findGoesToTheSearchField_data()
{
    QTest::addColumn<bool>("soundPanelOpen");
    QTest::newRow("from the tracks") << false;
    QTest::newRow("while the Sound panel is open") << true;
}

void TestWindowKeyboard::findGoesToTheSearchField()
{
    QFETCH(bool, soundPanelOpen);
    backToTheCollection();
    QString message;
    if (soundPanelOpen) {
        QVERIFY(openByKeys(QStringLiteral("soundButton"), X11Window::KeyReturn,
                           QStringLiteral("soundPanel"), &message));
    } else {
        QVERIFY(tabTo(QStringLiteral("collectionList")));
    }
    window_->sendKey(X11Window::KeyF, XCB_MOD_MASK_CONTROL);
    ProbeItem focused;
    const bool found = waitUntil(
            [&] {
                focusedStop(nullptr, &focused);
                return focused.name == QLatin1String("searchField");
            },
            3000);
    if (!found)
        message += QStringLiteral("Ctrl+F leaves the focus on %1")
                           .arg(focused.id.isEmpty() ? QStringLiteral("nothing")
                                                     : WindowItems::describe(focused));
    backToTheCollection();
    QVERIFY2(message.isEmpty(), qPrintable(message));
}

void TestWindowKeyboard::keysChangeTheSoundPanel()
{
    backToTheCollection();
    QString message;
    QVERIFY2(openByKeys(QStringLiteral("soundButton"), X11Window::KeyReturn,
                        QStringLiteral("soundPanel"), &message),
             qPrintable(message));
    const auto textOf = [this](const QString &name) {
        const WindowItems items = probeItems(player_);
        const int at = items.find(name);
        return at >= 0 ? items.at(at).text : QStringLiteral("(not shown)");
    };

    bool known = false;
    const bool gapless = isChecked(QStringLiteral("gaplessSwitch"), &known);
    QVERIFY(known);
    QVERIFY(tabTo(QStringLiteral("gaplessSwitch")));
    window_->sendKey(X11Window::KeySpace);
    QVERIFY2(
            waitUntil([&] { return isChecked(QStringLiteral("gaplessSwitch"), &known) != gapless; },
                      3000),
            "Space did not switch gapless playback");
    window_->sendKey(X11Window::KeySpace);
    QVERIFY(waitUntil([&] { return isChecked(QStringLiteral("gaplessSwitch"), &known) == gapless; },
                      3000));

    // A band of the equaliser and the last control of the panel, in order.
    const QString gain = textOf(QStringLiteral("equalizerGain:2"));
    QVERIFY(tabTo(QStringLiteral("equalizerBand:2")));
    window_->sendKey(X11Window::KeyUp);
    QVERIFY2(waitUntil([&] { return textOf(QStringLiteral("equalizerGain:2")) != gain; }, 3000),
             qPrintable(QStringLiteral("the 125 Hz band still shows %1 after Up").arg(gain)));
    QVERIFY(tabTo(QStringLiteral("equalizerFlat")));
    window_->sendKey(X11Window::KeySpace);
    QVERIFY(waitUntil([&] { return textOf(QStringLiteral("equalizerGain:2")) == gain; }, 3000));
    QVERIFY(tabTo(QStringLiteral("compressorSwitch")));

    window_->sendKey(X11Window::KeyEscape);
    QVERIFY(waitUntil([&] { return hidden(QStringLiteral("soundPanel")); }, 3000));
    backToTheCollection();
}

VELLORA_TEST_MAIN(TestWindowKeyboard)
#include "tst_windowkeyboard.moc"
