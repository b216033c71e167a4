// The window's layout at the sizes of common screens and at a scale factor
// of 2: the real program with a small collection of real files and two
// playlists, one of them shown, a track paused in the now-playing band. At
// each size the window probe (windowprobe/) lists every item that shows,
// on the Tracks tab and on the Albums tab with the playlist, and on the
// Tracks tab with the whole collection, and the checks of windowitems.h look
// at them:
// - no control covers another beside it, none reaches out of its parent
//   (a clipping Flickable's content may scroll out of it) or the window;
// - each column heading is over its column's text, and the playlist's rows
//   are numbered 1, 2, 3... under "#";
// - no row of a list shows under a tab bar;
// - a text names the playlist shown, outside its own rows;
// - with the Albums tab chosen the album grid has the whole pane: between
//   the search bar and the grid only the row of the tab bar shows, and the
//   grid goes down as far as the track list does;
// - nothing that is worked sits on the window's edge; the browser's toggle
//   is as high as the tabs beside it; the chosen tab's face stands apart
//   from the others';
// - the playlist's name stands in the same place on the Tracks and the
//   Albums tab, and under each cover of the grid the album's artist
//   follows its title;
// - the sound panel opens under its button, inside the window, its rows
//   of sliders spaced as a desktop form's with their names and values
//   beside them, and no control of the window peeks out from under it by
//   a strip.
// A control is what windowitems.h calls one: a Qt Quick Controls control, a
// text with text, an image with a source, or an item that Tab reaches. Every
// fault names its items by type, object name, text and place.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <cmath>
#include <functional>

using namespace VelloraTest;

namespace {

const QString shownList = QStringLiteral("road mix");
// The tracks of the shown playlist, in its own order, and of the other one.
const QStringList roadMix{ QStringLiteral("Red Two"), QStringLiteral("Blue One"),
                           QStringLiteral("Red One") };
const QStringList blueSet{ QStringLiteral("Blue Two"), QStringLiteral("Blue One") };

// More genres, artists and albums than the browser's lists and the album
// grid show at once at the smaller sizes: they scroll, and their last rows
// meet whatever lies below them.
const TaggedTone moreTones[] = {
    { "ambient.flac", "Calm", "Ambient", "Dee Dogwood", "Calm Album", "1" },
    { "blues.flac", "Low Down", "Blues", "Eve Elm", "Low Album", "1" },
    { "country.flac", "Open Road", "Country", "Fay Fir", "Road Album", "1" },
    { "disco.flac", "Mirror Ball", "Disco", "Gus Gum", "Ball Album", "1" },
    { "electro.flac", "Circuit", "Electro", "Hal Hazel", "Circuit Album", "1" },
    { "folk.flac", "Hearth", "Folk", "Ivy Ironwood", "Hearth Album", "1" },
    { "pop.flac", "Bright", "Pop", "Jo Juniper", "Bright Album", "1" },
    { "soul.flac", "Deep", "Soul", "Kit Kapok", "Deep Album", "1" },
};

// The least room between a control that is worked and the window's edge.
const qreal edgeMargin = 4;
// A control partly under the sound panel shows at least this much of
// itself (an icon's width), or it looks cut off.
const qreal peekMinimum = 16;
// The least distance between the faces of the chosen tab and another, in
// RGB (a quarter of the range): told apart at a glance.
const double tabContrast = 64;
// The rows of the sound panel's form stand at least this far apart, and
// its sliders are at least this high: a desktop form's row and target.
const qreal formRowPitch = 28;
const qreal sliderHeight = 24;
// Between an album's title and its artist under the cover.
const qreal captionGap = 4;

double colourDistance(const QColor &a, const QColor &b)
{
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

// At most so many faults of one check in the message: the rest are alike.
QString report(const QString &check, const QStringList &faults)
{
    if (faults.isEmpty())
        return QString();
    const int shown = 25;
    QString text = QStringLiteral("\n%1 (%2):").arg(check).arg(faults.size());
    for (const QString &fault : faults.mid(0, shown))
        text += QStringLiteral("\n  - ") + fault;
    if (faults.size() > shown)
        text += QStringLiteral("\n  - ... and %1 more").arg(faults.size() - shown);
    return text;
}

} // namespace

class TestWindowLayout : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void layoutHolds_data();
    void layoutHolds();
    void chosenTabOutlivesTheLayout_data();
    void chosenTabOutlivesTheLayout();

private:
    // The program runs at that scale factor, its window focused, the
    // playlist shown and a track paused; started again for another scale.
    bool runAt(qreal scale);
    // The window has the logical size; the items listed then.
    bool resizeTo(const QSize &size, WindowItems *items);
    // Probes the window until `shown` holds of what it shows, or the time
    // is up: the last probe either way.
    WindowItems probeUntil(const std::function<bool(const WindowItems &)> &shown);
    WindowItems probeUntilShown(const QString &name);
    void click(const WindowItems &items, const QString &name) { clickItem(*window_, items, name); }
    bool showsRows(const WindowItems &items, const QStringList &titles) const;
    // Shows the list of that name whatever the layout, until its rows show;
    // the items listed then.
    bool showList(WindowItems *items, const QString &name,
                  const std::function<bool(const WindowItems &)> &shown);
    bool showPlayListRows(WindowItems *items);
    // The checks of the sound panel, opened by its button and closed again.
    QString soundPanelFaults(const WindowItems &items);
    // The tab row: the toggle as high as the tabs, the chosen tab apart.
    QString tabRowFaults(const WindowItems &items);

    QProcess player_;
    std::unique_ptr<X11Window> window_;
    qreal scale_ = 0;
};

void TestWindowLayout::initTestCase()
{
    QVERIFY(startOwnServices());
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    // Real files of several formats and tagged tones: two genres, three
    // artists and albums in the browser, covers in the grid.
    QVERIFY(copyFixtures());
    QVERIFY(addTaggedTones(taggedTones, std::size(taggedTones)));
    QVERIFY(addTaggedTones(moreTones, std::size(moreTones)));
}

void TestWindowLayout::cleanupTestCase()
{
    if (player_.state() == QProcess::Running) {
        window_.reset();
        quit(player_);
    }
}

bool TestWindowLayout::showsRows(const WindowItems &items, const QStringList &titles) const
{
    QStringList shown;
    for (int row : items.findAll(QStringLiteral("track:")))
        shown << items.at(row).name.mid(6);
    return shown == titles;
}

bool TestWindowLayout::showList(WindowItems *items, const QString &name,
                                const std::function<bool(const WindowItems &)> &shown)
{
    const QString entry = QStringLiteral("playlist:") + name;
    for (int attempt = 0; attempt < 20; ++attempt) {
        *items = probeItems(player_);
        if (shown(*items))
            return true;
        // Beside the tracks, or on a tab of their own.
        if (items->find(entry) < 0 && items->find(QStringLiteral("tab:Playlists")) >= 0) {
            click(*items, QStringLiteral("tab:Playlists"));
            QTest::qWait(300);
            continue;
        }
        click(*items, entry);
        QTest::qWait(300);
        *items = probeItems(player_);
        if (items->find(QStringLiteral("collectionList")) < 0)
            click(*items, QStringLiteral("tab:Tracks"));
        QTest::qWait(300);
    }
    qWarning("The rows of %s do not show", qPrintable(name));
    return false;
}

bool TestWindowLayout::showPlayListRows(WindowItems *items)
{
    return showList(items, shownList,
                    [this](const WindowItems &shown) { return showsRows(shown, roadMix); });
}

bool TestWindowLayout::runAt(qreal scale)
{
    if (scale_ == scale && player_.state() == QProcess::Running)
        return true;
    if (player_.state() == QProcess::Running) {
        window_.reset();
        quit(player_);
        if (QTest::currentTestFailed())
            return false;
        player_.disconnect();
    }
    scale_ = scale;
    QStringList variables = softwareRenderer() + windowProbe();
    variables << QStringLiteral("QT_SCALE_FACTOR=%1").arg(scale);
    if (startAndWaitForListing(player_, variables).isEmpty())
        return false;
    window_ = std::make_unique<X11Window>(openWindow());
    if (!window_->isFound())
        return false;
    WindowItems items;
    if (!resizeTo(QSize(1280, 800), &items))
        return false;
    if (items.find(QStringLiteral("playlist:") + shownList) < 0
        && (!makePlayList(player_, *window_, QStringLiteral("blue set"), blueSet)
            || !makePlayList(player_, *window_, shownList, roadMix)))
        return false;
    if (!showPlayListRows(&items))
        return false;
    // A track in the now-playing band, paused there so that nothing moves.
    const int row = items.find(QStringLiteral("track:Blue One"));
    if (row < 0)
        return false;
    const QRectF shown = items.shown(row);
    const QRect place(QPointF(shown.topLeft() * items.devicePixelRatio()).toPoint(),
                      QSizeF(shown.size() * items.devicePixelRatio()).toSize());
    // The track is two seconds long: paused at once through MPRIS, and
    // played again should it have ended first.
    const QString title = QStringLiteral("Blue One");
    for (int attempt = 0; attempt < 3; ++attempt) {
        window_->doubleClick(place);
        QElapsedTimer waited;
        waited.start();
        while (playingTitle() != title && waited.elapsed() < Timeout)
            QTest::qWait(50);
        mpris({ QStringLiteral("pause") });
        waited.restart();
        while (mpris({ QStringLiteral("status") }) != QLatin1String("Paused")
               && waited.elapsed() < 5000)
            QTest::qWait(100);
        if (mpris({ QStringLiteral("status") }) == QLatin1String("Paused")
            && playingTitle() == title)
            return true;
    }
    qWarning("%s does not stay paused in the now-playing band", qPrintable(title));
    return false;
}

WindowItems TestWindowLayout::probeUntil(const std::function<bool(const WindowItems &)> &shown)
{
    WindowItems items;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < Timeout) {
        items = probeItems(player_);
        if (shown(items))
            break;
        QTest::qWait(200);
    }
    return items;
}

WindowItems TestWindowLayout::probeUntilShown(const QString &name)
{
    return probeUntil([&name](const WindowItems &items) { return items.find(name) >= 0; });
}

bool TestWindowLayout::resizeTo(const QSize &size, WindowItems *items)
{
    const QSize device = (QSizeF(size) * scale_).toSize();
    window_->resize(device.width(), device.height());
    const auto resized = [&size](const WindowItems &shown) {
        return !shown.isEmpty() && shown.windowSize() == QSizeF(size);
    };
    *items = probeUntil(resized);
    if (resized(*items))
        return true;
    qWarning("The window is %gx%g, not %dx%d", items->windowSize().width(),
             items->windowSize().height(), size.width(), size.height());
    return false;
}

QString TestWindowLayout::tabRowFaults(const WindowItems &items)
{
    QStringList faults;
    int bar = -1;
    for (int i = 0; i < items.items().size() && bar < 0; ++i) {
        if (items.at(i).has("tabbar") && items.shows(i))
            bar = i;
    }
    if (bar < 0)
        return report(QStringLiteral("The tab row"), { QStringLiteral("no tab bar shows") });
    const QRectF tabs = items.shown(bar);
    const int toggle = items.find(QStringLiteral("browserToggle"));
    if (toggle >= 0) {
        const QRectF place = items.shown(toggle);
        if (std::abs(place.top() - tabs.top()) > 1 || std::abs(place.bottom() - tabs.bottom()) > 1)
            faults << QStringLiteral("%1 is not as high as %2")
                              .arg(items.describe(toggle), items.describe(bar));
    }

    // The face beside the label, away from the text and the edges.
    const QImage drawn = probeGrab(player_);
    if (drawn.isNull())
        return report(QStringLiteral("The tab row"),
                      { QStringLiteral("the window was not drawn") });
    const auto face = [&](int tab) {
        const QRectF place = items.shown(tab);
        const QPointF point(place.left() + 3, place.top() + place.height() / 3);
        return drawn.pixelColor((point * items.devicePixelRatio()).toPoint());
    };
    const int chosen = items.find(QStringLiteral("tab:Tracks"));
    if (chosen < 0)
        return report(QStringLiteral("The tab row"), { QStringLiteral("no Tracks tab shows") });
    for (int tab : items.findAll(QStringLiteral("tab:"))) {
        if (tab == chosen)
            continue;
        const double distance = colourDistance(face(chosen), face(tab));
        if (distance < tabContrast)
            faults << QStringLiteral("the chosen %1 (%2) is %3 from %4 (%5), less than %6")
                              .arg(items.describe(chosen), face(chosen).name())
                              .arg(distance, 0, 'f', 0)
                              .arg(items.describe(tab), face(tab).name())
                              .arg(tabContrast);
    }
    return report(QStringLiteral("The tab row"), faults);
}

QString TestWindowLayout::soundPanelFaults(const WindowItems &items)
{
    const QString buttonName = QStringLiteral("soundButton");
    const QString panelName = QStringLiteral("soundPanel");
    click(items, buttonName);
    const WindowItems sound = probeUntilShown(QStringLiteral("balanceSlider"));
    const int panel = sound.find(panelName);
    const int button = sound.find(buttonName);
    if (panel < 0 || button < 0 || sound.find(QStringLiteral("balanceSlider")) < 0)
        return report(QStringLiteral("The sound panel"), { QStringLiteral("it does not open") });

    QString faults;
    faults += report(QStringLiteral("Overlapping controls with the sound panel open"),
                     sound.overlaps());
    faults += report(QStringLiteral("Controls outside their parents with the sound panel open"),
                     sound.outsideParents());
    faults += report(QStringLiteral("Controls peeking out from under the sound panel"),
                     sound.peekingFromUnder(panelName, peekMinimum));

    QStringList panelFaults;
    const QRectF over = sound.shown(panel);
    const QRectF below = sound.shown(button);
    if (over.top() < below.bottom() - 1 || std::abs(over.right() - below.right()) > 1)
        panelFaults << QStringLiteral("%1 is not under %2, at its right")
                               .arg(sound.describe(panel), sound.describe(button));
    // A row: its slider, the name before it and the value after it.
    const struct
    {
        const char *slider;
        const char *name;
        const char *value;
    } rows[] = { { "bassSlider", "Bass", "bassValue" },
                 { "trebleSlider", "Treble", "trebleValue" },
                 { "stereoWidthSlider", "Width", "stereoWidthValue" },
                 { "balanceSlider", "Balance", "balanceValue" } };
    int above = -1;
    for (const auto &row : rows) {
        const int slider = sound.find(QLatin1String(row.slider));
        if (slider < 0) {
            panelFaults << QStringLiteral("%1 does not show").arg(QLatin1String(row.slider));
            continue;
        }
        const QRectF place = sound.shown(slider);
        if (place.height() < sliderHeight - 1)
            panelFaults << QStringLiteral("%1 is %2 px high, less than %3")
                                   .arg(sound.describe(slider))
                                   .arg(place.height())
                                   .arg(sliderHeight);
        if (above >= 0 && place.center().y() - sound.shown(above).center().y() < formRowPitch - 1)
            panelFaults << QStringLiteral("%1 stands %2 px under %3, less than %4")
                                   .arg(sound.describe(slider))
                                   .arg(place.center().y() - sound.shown(above).center().y())
                                   .arg(sound.describe(above))
                                   .arg(formRowPitch);
        above = slider;
        int name = -1;
        for (int i = 0; i < sound.items().size() && name < 0; ++i) {
            if (sound.at(i).has("text") && sound.at(i).text == QLatin1String(row.name)
                && sound.isAncestor(panel, i) && sound.shows(i))
                name = i;
        }
        const int value = sound.find(QLatin1String(row.value));
        for (int beside : { name, value }) {
            if (beside < 0)
                panelFaults << QStringLiteral("the name or value of %1 does not show")
                                       .arg(QLatin1String(row.slider));
            else if (std::abs(sound.shown(beside).center().y() - place.center().y()) > 2)
                panelFaults << QStringLiteral("%1 is not level with %2")
                                       .arg(sound.describe(beside), sound.describe(slider));
        }
    }
    faults += report(QStringLiteral("The sound panel"), panelFaults);

    window_->sendKey(X11Window::KeyEscape);
    probeUntil([&panelName](const WindowItems &shown) { return shown.find(panelName) < 0; });
    return faults;
}

void TestWindowLayout::layoutHolds_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("scale");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << 1.0;
    QTest::newRow("1280x800") << QSize(1280, 800) << 1.0;
    QTest::newRow("1024x600") << QSize(1024, 600) << 1.0;
    QTest::newRow("800x600") << QSize(800, 600) << 1.0;
    // The display (2560x1600) holds these twice over.
    QTest::newRow("1280x800 at scale 2") << QSize(1280, 800) << 2.0;
    QTest::newRow("800x600 at scale 2") << QSize(800, 600) << 2.0;
}

void TestWindowLayout::layoutHolds()
{
    QFETCH(QSize, size);
    QFETCH(qreal, scale);
    QVERIFY(runAt(scale));
    WindowItems items;
    QVERIFY(resizeTo(size, &items));
    QVERIFY(showPlayListRows(&items));
    QCOMPARE(items.devicePixelRatio(), scale);
    QVERIFY2(items.find(QStringLiteral("nowPlayingTitle")) >= 0
                     && items.at(items.find(QStringLiteral("nowPlayingTitle")))
                                .text.contains(QStringLiteral("Blue One")),
             "The paused track is not in the now-playing band");

    QString faults;
    faults += report(QStringLiteral("Overlapping controls"), items.overlaps());
    faults += report(QStringLiteral("Controls outside their parents"), items.outsideParents());
    faults += report(
            QStringLiteral("Headings off their columns"),
            items.headingsOffTheirColumns(QStringLiteral("sort:"), QStringLiteral("track:")));
    faults += report(QStringLiteral("Playlist rows not numbered"),
                     items.unnumberedRows(QStringLiteral("sort:#"), QStringLiteral("track:")));
    faults += report(QStringLiteral("Rows under a tab bar"), items.rowsUnderTabBars());
    faults += report(QStringLiteral("The playlist shown is not named"),
                     items.nameNotShown(shownList, QStringLiteral("track:")));
    faults += report(QStringLiteral("Controls at the window's edge"),
                     items.nearTheWindowEdges(edgeMargin));
    faults += tabRowFaults(items);
    const int tracksName = items.nameText(shownList, QStringLiteral("track:"));
    faults += soundPanelFaults(items);

    // The album grid, and back to the tracks for the next size.
    const int trackList = items.find(QStringLiteral("collectionList"));
    QVERIFY(trackList >= 0);
    const qreal tracksBottom = items.shown(trackList).bottom();
    click(items, QStringLiteral("tab:Albums"));
    const WindowItems albums = probeUntilShown(QStringLiteral("album:Blue Album"));
    const int grid = albums.find(QStringLiteral("albumGrid"));
    QVERIFY2(grid >= 0 && albums.find(QStringLiteral("album:Blue Album")) >= 0,
             "The album grid does not show");
    faults += report(QStringLiteral("Overlapping controls on the Albums tab"), albums.overlaps());
    faults += report(QStringLiteral("Controls outside their parents on the Albums tab"),
                     albums.outsideParents());
    faults += report(QStringLiteral("Rows under a tab bar on the Albums tab"),
                     albums.rowsUnderTabBars());
    faults += report(QStringLiteral("Controls at the window's edge on the Albums tab"),
                     albums.nearTheWindowEdges(edgeMargin));

    // The playlist's name where it was on the Tracks tab.
    const int albumsName = albums.nameText(shownList, QStringLiteral("track:"));
    if (tracksName >= 0 && albumsName >= 0
        && (std::abs(albums.shown(albumsName).left() - items.shown(tracksName).left()) > 1
            || std::abs(albums.shown(albumsName).top() - items.shown(tracksName).top()) > 1))
        faults += report(QStringLiteral("The playlist's name moves between the tabs"),
                         { QStringLiteral("%1 on the Tracks tab, %2 on the Albums tab")
                                   .arg(items.describe(tracksName), albums.describe(albumsName)) });

    // Under each cover, the album's title and, right under it, the other
    // text of its tile: the artist.
    QStringList captions;
    for (int caption : albums.findAll(QStringLiteral("albumCaption:"))) {
        const ProbeItem &title = albums.at(caption);
        int artist = -1;
        for (int sibling : albums.at(title.parent).children) {
            if (sibling != caption && albums.at(sibling).has("text") && albums.shows(sibling))
                artist = sibling;
        }
        if (artist < 0) {
            captions << QStringLiteral("no artist shows under %1").arg(albums.describe(caption));
            continue;
        }
        const qreal gap = albums.at(artist).drawn.top() - title.drawn.bottom();
        if (gap < -1 || gap > captionGap)
            captions << QStringLiteral("%1 stands %2 px under %3 (0 to %4)")
                                .arg(albums.describe(artist))
                                .arg(gap)
                                .arg(albums.describe(caption))
                                .arg(captionGap);
    }
    faults += report(QStringLiteral("Album titles apart from their artists"), captions);

    QStringList pane;
    const int viewport = albums.enclosingFlickable(grid);
    const QRectF view = albums.shown(viewport >= 0 ? viewport : grid);
    const int search = albums.find(QStringLiteral("searchField"));
    const qreal paneTop = search >= 0 ? albums.shown(search).bottom() : 0;
    // The row of the tab bar may hold more than the tabs.
    QList<QRectF> tabRows;
    for (int i = 0; i < albums.items().size(); ++i) {
        if (albums.at(i).has("tabbar") && albums.shows(i))
            tabRows << albums.shown(i);
    }
    for (int i = 0; i < albums.items().size(); ++i) {
        if (!albums.isControl(i))
            continue;
        const QRectF shown = albums.shown(i);
        bool inTabRow = false;
        for (const QRectF &row : std::as_const(tabRows))
            inTabRow = inTabRow
                    || (shown.center().y() >= row.top() && shown.center().y() <= row.bottom());
        if (!inTabRow && shown.center().y() > paneTop && shown.center().y() < view.top()
            && shown.right() > view.left() && shown.left() < view.right())
            pane << QStringLiteral("%1 shows between the search bar and the grid")
                            .arg(albums.describe(i));
    }
    if (view.bottom() < tracksBottom - 2)
        pane << QStringLiteral("the grid ends at y %1, the track list at %2")
                        .arg(view.bottom())
                        .arg(tracksBottom);
    faults += report(QStringLiteral("The album grid does not have the whole pane (grid at %1,%2 "
                                    "%3x%4)")
                             .arg(view.x())
                             .arg(view.y())
                             .arg(view.width())
                             .arg(view.height()),
                     pane);
    click(albums, QStringLiteral("tab:Tracks"));

    // The whole collection: long lists in the browser and the track list.
    WindowItems collection;
    QVERIFY(showList(&collection, QStringLiteral("Music Collection"), [](const WindowItems &shown) {
        // A track of neither playlist.
        for (int row : shown.findAll(QStringLiteral("track:"))) {
            const QString title = shown.at(row).name.mid(6);
            if (!roadMix.contains(title) && !blueSet.contains(title))
                return true;
        }
        return false;
    }));
    faults +=
            report(QStringLiteral("Overlapping controls in the collection"), collection.overlaps());
    faults += report(QStringLiteral("Controls outside their parents in the collection"),
                     collection.outsideParents());
    faults += report(QStringLiteral("Rows under a tab bar in the collection"),
                     collection.rowsUnderTabBars());
    faults += report(
            QStringLiteral("Headings off their columns in the collection"),
            collection.headingsOffTheirColumns(QStringLiteral("sort:"), QStringLiteral("track:")));
    QVERIFY2(scriptMessage().isEmpty(), qPrintable(scriptMessage()));
    // Every fault in the log; QtTest cuts a long failure message short.
    if (!faults.isEmpty())
        qWarning("At %dx%d, scale %g:%s", size.width(), size.height(), scale, qPrintable(faults));
    QStringList checks;
    for (const QString &line : faults.split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.startsWith(QLatin1Char(' ')))
            checks << line;
    }
    QVERIFY2(faults.isEmpty(), qPrintable(checks.join(QStringLiteral("; "))));
}

// The layout's tab buttons are made anew when the window crosses from one
// column to two or back: the tab the user chose is still the chosen one,
// or the tracks' when the new layout has no such tab (the browser and the
// playlists show beside the tracks in two columns).
void TestWindowLayout::chosenTabOutlivesTheLayout_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QSize>("to");
    QTest::addColumn<QString>("shown");
    const QSize wide(1280, 800);
    const QSize narrow(800, 600);
    QTest::newRow("Queue, two columns to one")
            << wide << QStringLiteral("Queue") << narrow << QStringLiteral("Queue");
    QTest::newRow("Albums, one column to two")
            << narrow << QStringLiteral("Albums") << wide << QStringLiteral("Albums");
    QTest::newRow("Browse, one column to two")
            << narrow << QStringLiteral("Browse") << wide << QStringLiteral("Tracks");
}

void TestWindowLayout::chosenTabOutlivesTheLayout()
{
    QFETCH(QSize, from);
    QFETCH(QString, chosen);
    QFETCH(QSize, to);
    QFETCH(QString, shown);
    QVERIFY(runAt(1.0));
    WindowItems items;
    QVERIFY(resizeTo(from, &items));
    const QString chosenTab = QStringLiteral("tab:") + chosen;
    QVERIFY2(items.find(chosenTab) >= 0, qPrintable(chosenTab));
    click(items, chosenTab);
    const auto checked = [&chosenTab](const WindowItems &shown) {
        const int at = shown.find(chosenTab);
        return at >= 0 && shown.at(at).has("checked");
    };
    items = probeUntil(checked);
    QVERIFY2(checked(items), qPrintable(chosenTab));

    QVERIFY(resizeTo(to, &items));
    const QString shownTab = QStringLiteral("tab:") + shown;
    QStringList checkedTabs;
    for (int tab : items.findAll(QStringLiteral("tab:"))) {
        if (items.at(tab).has("checked"))
            checkedTabs << items.at(tab).name;
    }
    // Back at the tracks for whatever follows.
    if (items.find(QStringLiteral("tab:Tracks")) >= 0)
        click(items, QStringLiteral("tab:Tracks"));
    QCOMPARE(checkedTabs, QStringList{ shownTab });
}

VELLORA_TEST_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
