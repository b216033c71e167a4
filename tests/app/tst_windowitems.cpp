// The layout and keyboard checks of the window tests, on small scenes of
// their own drawn offscreen: a scene laid out as it should be passes every
// check, and each fault the checks look for, put into a scene on its own, is
// named. So a check that holds on the real window holds because the window
// is right, and one that fails there fails for the fault it names.

#include "itemlisting.h"
#include "testsupport.h"
#include "windowitems.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

using namespace VelloraTest;

namespace {

// Put ahead of every scene by Scene, so the scene texts and the QML of each data row start at
// their root item with no imports of their own; QtQml.Models is there for the DelegateModel of the
// held-row scene.
const char imports[] = "import QtQml.Models\n"
                       "import QtQuick\n"
                       "import QtQuick.Controls\n"
                       "import QtQuick.Layouts\n";

// A panel popped up over a window's controls: one button it covers
// whole, one beside it, a tab bar it covers in part and a list whose
// rows run on under it, a strip of each beside it.
const char coveredScene[] = R"(
Item {
    width: 600; height: 400
    TabBar {
        objectName: "tabs"; x: 8; y: 8; width: 584
        TabButton { text: "Tracks" }
        TabButton { text: "Albums" }
    }
    Button { objectName: "covered"; x: 400; y: 100; width: 80; text: "Under" }
    Button { objectName: "beside"; x: 8; y: 100; text: "Beside" }
    ListView {
        x: 300; y: 150; width: 300; height: 250; clip: true; model: 20
        delegate: Label { required property int index; width: 300; height: 24
                          objectName: "entry:" + index; text: "Row " + index }
    }
    Popup {
        objectName: "panel"; visible: true; closePolicy: Popup.NoAutoClose
        x: 300; y: 4; width: 292; height: 203
    }
}
)";

// A player's window in small: a transport row, column headings over a list
// of numbered rows that scrolls, a tab bar below it, a text naming the list;
// the controls inside the window's margins, the rows from edge to edge.
const char goodScene[] = R"(
Rectangle {
    width: 600; height: 400
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            Button { objectName: "playButton"; text: "Play" }
            Slider { objectName: "volume"; Layout.fillWidth: true }
            Label { objectName: "listName"; text: "road mix" }
        }
        Row {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            ToolButton {
                objectName: "sort:#"; width: 40; text: "#"
                contentItem: Text { text: "#"; leftPadding: 4; horizontalAlignment: Text.AlignLeft }
                leftPadding: 0
            }
            ToolButton {
                objectName: "sort:Title"; width: 200; text: "Title"
                contentItem: Text { text: "Title"; leftPadding: 4; horizontalAlignment: Text.AlignLeft }
                leftPadding: 0
            }
        }
        // A pane that holds the list: the rows that the list scrolls out of
        // its view are out of the pane too, but do not show.
        Item {
          Layout.fillWidth: true
          Layout.fillHeight: true
          ListView {
            objectName: "list"
            anchors.fill: parent
            clip: true
            activeFocusOnTab: true
            model: 30
            ScrollBar.vertical: ScrollBar {}
            // Scrolled a little: the first row is cut at the top.
            Component.onCompleted: contentY = 10
            delegate: Row {
                required property int index
                objectName: "track:" + index
                width: ListView.view.width
                height: 24
                leftPadding: 8
                Label { width: 40; leftPadding: 4; text: index + 1 }
                Label { width: 200; leftPadding: 4; text: "Title " + index }
            }
          }
        }
        TabBar {
            objectName: "tabs"
            Layout.fillWidth: true
            Layout.margins: 8
            TabButton { text: "Tracks"; focusPolicy: Qt.StrongFocus }
            TabButton { text: "Albums"; focusPolicy: Qt.StrongFocus }
        }
    }
}
)";

// A list whose delegate model made a row beyond those it shows, as a row
// started asynchronously may come in after the list changed: the view keeps
// it in its content, out of the picture, wherever it was made.
const char heldRowScene[] = R"(
Item {
    width: 300; height: 200
    ListView {
        id: list
        objectName: "rows"
        x: 20; y: 20; width: 260; height: 100; clip: true
        model: DelegateModel {
            id: rows
            model: 20
            delegate: Label { required property int index; width: 260; height: 24
                              objectName: "entry:" + index; text: "Row " + index }
        }
        property Item held
    }
    Component.onCompleted: list.held = rows.items.create(15)
}
)";

// Builds one QML text into a shown window and lists that window's items for the checks; a scene
// that fails to build or show is not ready, and each test stops on isReady() before it reads any
// item.
class Scene
{
public:
    explicit Scene(const QByteArray &qml)
    {
        // The window takes the root item's own size, so a scene's width and height (600 by 400 for
        // the good scene) are the window's, and the edge checks measure against them.
        view_.setResizeMode(QQuickView::SizeViewToRootObject);
        const QByteArray source = QByteArray(imports) + qml;
        component_ = std::make_unique<QQmlComponent>(view_.engine());
        // The text is given with a file URL that names no file on disk; the component is built
        // from the text alone, and the URL only names where it came from.
        component_->setData(source, QUrl(QStringLiteral("file:///scene.qml")));
        root_ = qobject_cast<QQuickItem *>(component_->create());
        // A text that does not parse or build leaves no root item: the component's errors are
        // printed, and ready_ stays false, so the test fails at its first QVERIFY rather than on
        // an empty listing.
        if (!root_) {
            qWarning("%s", qPrintable(component_->errorString()));
            return;
        }
        // The root, built with the view's own engine, becomes the view's content, so the view
        // draws the scene and lists its items.
        view_.setContent(QUrl(), component_.get(), root_);
        view_.show();
        // Ready only once the window is exposed: items not yet laid out on screen would give the
        // checks wrong places.
        ready_ = QTest::qWaitForWindowExposed(&view_);
    }

    bool isReady() const { return ready_; }
    QQuickView &view() { return view_; }
    // Lists the items again on each call, so a listing taken after a change, as after the held row
    // is moved, shows that change.
    WindowItems items() { return WindowItems::parse(listWindowItems(&view_)); }

private:
    QQuickView view_;
    std::unique_ptr<QQmlComponent> component_;
    QQuickItem *root_ = nullptr;
    bool ready_ = false;
};

// One fault per line in the failure message of a check.
QString joined(const QStringList &faults)
{
    return faults.join(QLatin1Char('\n'));
}

} // namespace

// Each slot builds its own scene; no state passes from one test function to the next.
class TestWindowItems : public QObject
{
    Q_OBJECT

private slots:
    void goodSceneHoldsEveryCheck();
    void rowsTheViewHoldsBackAreNotListed();
    void namesTheFault_data();
    void namesTheFault();
    void tabReachesTheStopsOfTheGoodScene();
    void readingOrder_data();
    void readingOrder();
};

// The good scene must hold every check, so a fault named later comes from its own scene and not
// from the checks alone.
void TestWindowItems::goodSceneHoldsEveryCheck()
{
    Scene scene(goodScene);
    QVERIFY(scene.isReady());
    const WindowItems items = scene.items();
    QVERIFY(!items.isEmpty());
    // The checks have something to look at.
    QVERIFY(items.find(QStringLiteral("sort:Title")) >= 0);
    // The list pane is what the window's 400 px leave below the rows above it and above the tab
    // bar; its 24 px rows give at least ten rows there, so the row checks have rows to compare.
    QVERIFY(items.findAll(QStringLiteral("track:")).size() >= 10);
    // Row 29 starts at 29 × 24 = 696 px in the list's content, past the pane, and a row the list
    // does not show must not be listed.
    QVERIFY(items.find(QStringLiteral("track:29")) < 0);

    // The first row, cut by contentY 10, still has to pass: a row scrolled partly out of a
    // clipping list is neither an overlap nor outside its parent.
    QVERIFY2(items.overlaps().isEmpty(), qPrintable(joined(items.overlaps())));
    QVERIFY2(items.outsideParents().isEmpty(), qPrintable(joined(items.outsideParents())));
    const QStringList headings =
            items.headingsOffTheirColumns(QStringLiteral("sort:"), QStringLiteral("track:"));
    QVERIFY2(headings.isEmpty(), qPrintable(joined(headings)));
    const QStringList numbers =
            items.unnumberedRows(QStringLiteral("sort:#"), QStringLiteral("track:"));
    QVERIFY2(numbers.isEmpty(), qPrintable(joined(numbers)));
    QVERIFY2(items.rowsUnderTabBars().isEmpty(), qPrintable(joined(items.rowsUnderTabBars())));
    const QStringList name =
            items.nameNotShown(QStringLiteral("road mix"), QStringLiteral("track:"));
    QVERIFY2(name.isEmpty(), qPrintable(joined(name)));
    // The controls keep the layout's 8 px margin, and the rows, which run from edge to edge, must
    // not be named.
    QVERIFY2(items.nearTheWindowEdges(8).isEmpty(),
             qPrintable(joined(items.nearTheWindowEdges(8))));

    // The panel covers x 300 to 592 and y 4 to 207, so it covers the Under button whole, takes
    // part of the tab bar, and leaves a wide strip of each beside it.
    Scene covered(coveredScene);
    QVERIFY(covered.isReady());
    const WindowItems under = covered.items();
    QVERIFY(under.find(QStringLiteral("panel")) >= 0);
    // Row 2 lies at y 198 to 222 and is cut by the panel's foot at 207; it must be listed for the
    // check to have the straddling row to look at.
    QVERIFY(under.find(QStringLiteral("entry:2")) >= 0);
    // None of the covered items shows only a sliver under 16 px beside the panel, so no fault is
    // expected.
    const QStringList peeking = under.peekingFromUnder(QStringLiteral("panel"), 16);
    QVERIFY2(peeking.isEmpty(), qPrintable(joined(peeking)));
}

void TestWindowItems::rowsTheViewHoldsBackAreNotListed()
{
    // Row 15 was made by the DelegateModel, not by the view, and the view keeps it out of the
    // picture.
    Scene scene(heldRowScene);
    QVERIFY(scene.isReady());
    // Where a row that came late was made: at the top.
    const auto *list = scene.view().rootObject()->findChild<QQuickItem *>(QStringLiteral("rows"));
    QVERIFY(list);
    auto *held = list->property("held").value<QQuickItem *>();
    QVERIFY(held);
    // Moved onto entry:0's place: had the listing kept it, the overlap check would name it against
    // entry:0.
    held->setY(0);
    const WindowItems items = scene.items();
    QVERIFY(items.find(QStringLiteral("entry:0")) >= 0);
    // -1 is what find gives for a name that is not listed.
    QCOMPARE(items.find(QStringLiteral("entry:15")), -1);
    QVERIFY2(items.overlaps().isEmpty(), qPrintable(joined(items.overlaps())));
}

void TestWindowItems::namesTheFault_data()
{
    // Each row holds a scene with one fault, the check that must find it, and the parts that the
    // check's message must contain.
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<QString>("check");
    // What the one fault's message says.
    QTest::addColumn<QStringList>("named");

    // The second button starts only 20 px into the first, so the two overlap over most of the
    // first one's width.
    QTest::newRow("buttons on one another")
            << QByteArray("Item { width: 300; height: 100\n"
                          "  Button { objectName: \"first\"; text: \"First\" }\n"
                          "  Button { objectName: \"second\"; x: 20; text: \"Second\" } }")
            << QStringLiteral("overlaps")
            << QStringList{ QStringLiteral("[first]"), QStringLiteral("[second]") };
    // The label starts at x 80, 20 px before the 100 px button ends, so its text lies over the
    // button.
    QTest::newRow("text over a button beside it")
            << QByteArray("Item { width: 300; height: 100\n"
                          "  Button { objectName: \"button\"; width: 100; text: \"B\" }\n"
                          "  Label { objectName: \"label\"; x: 80; text: \"A long label\" } }")
            << QStringLiteral("overlaps")
            << QStringList{ QStringLiteral("[button]"), QStringLiteral("[label]") };
    // The button is 150 px wide in a 100 px pane: 150 − 100 = 50, hence "right by 50".
    QTest::newRow("button past its pane")
            << QByteArray("Item { width: 300; height: 100\n"
                          "  Rectangle { objectName: \"pane\"; width: 100; height: 60\n"
                          "    Button { objectName: \"wide\"; width: 150; text: \"Add\" } } }")
            << QStringLiteral("outsideParents")
            << QStringList{ QStringLiteral("[wide]"), QStringLiteral("[pane]"),
                            QStringLiteral("right by 50") };
    // Clipping hides the part past the pane, but the button is still named, since its cut part
    // does not show.
    QTest::newRow("button cut by a clipping pane")
            << QByteArray("Item { width: 300; height: 100\n"
                          "  Rectangle { objectName: \"pane\"; width: 100; height: 60; clip: true\n"
                          "    Button { objectName: \"wide\"; width: 150; text: \"Add\" } } }")
            << QStringLiteral("outsideParents")
            << QStringList{ QStringLiteral("[wide]"), QStringLiteral("[pane]") };
    // "Rename" set as plain text needs more than the 30 px that the button gives it, so the text
    // runs past the button.
    QTest::newRow("text past its button")
            << QByteArray("Item { width: 300; height: 100\n"
                          "  Button { objectName: \"small\"; width: 30; text: \"Rename\"\n"
                          "    contentItem: Text { text: \"Rename\" } } }")
            << QStringLiteral("outsideParents")
            << QStringList{ QStringLiteral("'Rename'"), QStringLiteral("[small]") };
    // x 250 + 100 = 350, 50 px past the window's 300: the window is the parent that the button
    // leaves.
    QTest::newRow("button out of the window")
            << QByteArray("Item { width: 300; height: 100\n"
                          "  Button { objectName: \"late\"; x: 250; width: 100; text: \"Late\" } }")
            << QStringLiteral("outsideParents") << QStringList{ QStringLiteral("[late]") };
    // Rows of 20 px fill the 100 px list with rows 0 to 4; Row 5 starts at the list's foot and,
    // without clip, shows below it.
    QTest::newRow("rows of a list that does not clip")
            << QByteArray(
                       "Item { width: 300; height: 200\n"
                       "  ListView { objectName: \"spilling\"; width: 300; height: 100; model: 20\n"
                       "    delegate: Label { required property int index; height: 20\n"
                       "                      text: \"Row \" + index } } }")
            << QStringLiteral("outsideParents")
            << QStringList{ QStringLiteral("'Row 5'"), QStringLiteral("[spilling]") };
    // A 300 px heading centres its text, while each row's label starts its text at the left, so
    // the heading's text is not over the column's text.
    QTest::newRow("heading centred over left-aligned cells")
            << QByteArray(
                       "Column { width: 400; height: 200\n"
                       "  ToolButton { objectName: \"sort:Title\"; width: 300; text: \"Title\" }\n"
                       "  Repeater { model: 3\n"
                       "    Item { required property int index; objectName: \"track:\" + index\n"
                       "           width: 400; height: 20\n"
                       "      Label { width: 300; text: \"Blue \" + index } } } }")
            << QStringLiteral("headings")
            << QStringList{ QStringLiteral("[sort:Title]"), QStringLiteral("'Blue 0'") };
    // The first column under the "#" heading holds the title label, so row 0 shows 'Blue 0' there
    // where 1 is expected.
    QTest::newRow("rows without numbers")
            << QByteArray("Column { width: 400; height: 200\n"
                          "  Row { ToolButton { objectName: \"sort:#\"; width: 40; text: \"#\" }\n"
                          "        ToolButton { objectName: \"sort:Title\"; width: 300; text: "
                          "\"Title\" } }\n"
                          "  Repeater { model: 3\n"
                          "    Item { required property int index; objectName: \"track:\" + index\n"
                          "           width: 400; height: 20\n"
                          "      Label { width: 300; text: \"Blue \" + index } } } }")
            << QStringLiteral("numbers")
            << QStringList{ QStringLiteral("track:0 shows 'Blue 0' under sort:# instead of 1") };
    // The label shows the model index, so the first row reads 0 where the count starts at 1.
    QTest::newRow("rows numbered from 0")
            << QByteArray("Column { width: 400; height: 200\n"
                          "  ToolButton { objectName: \"sort:#\"; width: 40; text: \"#\" }\n"
                          "  Repeater { model: 3\n"
                          "    Item { required property int index; objectName: \"track:\" + index\n"
                          "           width: 400; height: 20\n"
                          "      Label { width: 40; text: index } } } }")
            << QStringLiteral("numbers")
            << QStringList{ QStringLiteral("track:0 shows '0' under sort:# instead of 1") };
    // Rows of 20 px run on under the bar at y 170: entry:8, at 160 to 180, is cut by its top edge.
    QTest::newRow("last row under a tab bar")
            << QByteArray("Item { width: 300; height: 200\n"
                          "  ListView { width: 300; height: 200; clip: true; model: 20\n"
                          "    delegate: Label { required property int index; height: 20\n"
                          "      objectName: \"entry:\" + index; text: \"Pop \" + index } }\n"
                          "  TabBar { objectName: \"tabs\"; y: 170; width: 300\n"
                          "    TabButton { text: \"Tracks\" } } }")
            << QStringLiteral("tabBar")
            << QStringList{ QStringLiteral("[entry:8]"), QStringLiteral("[tabs]") };
    // 220 + 78 = 298 leaves 2 px to the window's right edge, under the 8 px margin; the row
    // requires only the edge button to be named.
    QTest::newRow("button at the window's edge")
            << QByteArray(
                       "Item { width: 300; height: 100\n"
                       "  Button { objectName: \"edge\"; x: 220; y: 40; width: 78; text: \"E\" }\n"
                       "  Button { objectName: \"inside\"; x: 8; y: 40; text: \"I\" } }")
            << QStringLiteral("edges")
            << QStringList{ QStringLiteral("[edge]"), QStringLiteral("right 2") };
    // A bar as wide as the window puts its first tab at 0 from the left edge and its last at 0
    // from the right.
    QTest::newRow("tabs from edge to edge")
            << QByteArray("Item { width: 300; height: 100\n"
                          "  TabBar { y: 40; width: 300\n"
                          "    TabButton { objectName: \"first\"; text: \"Tracks\" }\n"
                          "    TabButton { objectName: \"last\"; text: \"Albums\" } } }")
            << QStringLiteral("edges")
            << QStringList{ QStringLiteral("[first]"), QStringLiteral("left 0"),
                            QStringLiteral("[last]"), QStringLiteral("right 0") };
    // The panel ends at 10 + 273 = 283 and the button at 200 + 90 = 290: a 7 px strip shows, under
    // the 16 px limit.
    QTest::newRow("button peeking out from under a pop-up") << QByteArray(
            "Item { width: 300; height: 200\n"
            "  Button { objectName: \"toggle\"; x: 200; y: 60; width: 90; text: \"T\" }\n"
            "  Popup { objectName: \"panel\"; visible: true; closePolicy: Popup.NoAutoClose\n"
            "          x: 10; y: 10; width: 273; height: 150 } }")
                                                            << QStringLiteral("peeking")
                                                            << QStringList{
                                                                   QStringLiteral("[toggle]"),
                                                                   QStringLiteral("strip of 7 px"),
                                                                   QStringLiteral("[panel]")
                                                               };
    // The panel ends at y 64 and the tab bar at 40 + 30 = 70, so a 6 px foot of the bar shows
    // below it, while the panel's 50 to 250 covers the bar's width.
    QTest::newRow("tab bar's foot under a pop-up") << QByteArray(
            "Item { width: 300; height: 200\n"
            "  TabBar { objectName: \"tabs\"; x: 100; y: 40; width: 100; height: 30\n"
            "    TabButton { text: \"Tracks\" } }\n"
            "  Popup { objectName: \"panel\"; visible: true; closePolicy: Popup.NoAutoClose\n"
            "          x: 50; y: 0; width: 200; height: 64 } }")
                                                   << QStringLiteral("peeking")
                                                   << QStringList{ QStringLiteral("[tabs]") };
    // The only text "road mix" is a track: row's, and a row does not name the list; in the good
    // scene a label outside the rows shows it.
    QTest::newRow("list name not shown")
            << QByteArray("Column { width: 300; height: 100\n"
                          "  Label { text: \"Music Collection\" }\n"
                          "  Item { objectName: \"track:road mix\"; width: 300; height: 20\n"
                          "    Label { text: \"road mix\" } } }")
            << QStringLiteral("name") << QStringList{ QStringLiteral("\"road mix\"") };
}

void TestWindowItems::namesTheFault()
{
    QFETCH(QByteArray, qml);
    QFETCH(QString, check);
    QFETCH(QStringList, named);

    Scene scene(qml);
    QVERIFY(scene.isReady());
    const WindowItems items = scene.items();
    QStringList faults;
    // Picks the check by its key; a key that no branch matches leaves faults empty and fails below
    // with the key's name.
    if (check == QLatin1String("overlaps"))
        faults = items.overlaps();
    else if (check == QLatin1String("outsideParents"))
        faults = items.outsideParents();
    else if (check == QLatin1String("headings"))
        faults = items.headingsOffTheirColumns(QStringLiteral("sort:"), QStringLiteral("track:"));
    else if (check == QLatin1String("numbers"))
        faults = items.unnumberedRows(QStringLiteral("sort:#"), QStringLiteral("track:"));
    else if (check == QLatin1String("tabBar"))
        faults = items.rowsUnderTabBars();
    else if (check == QLatin1String("name"))
        faults = items.nameNotShown(QStringLiteral("road mix"), QStringLiteral("track:"));
    else if (check == QLatin1String("edges"))
        faults = items.nearTheWindowEdges(8);
    else if (check == QLatin1String("peeking"))
        faults = items.peekingFromUnder(QStringLiteral("panel"), 16);
    QVERIFY2(!faults.isEmpty(), qPrintable(check));
    const QString message = joined(faults);
    // Every part must appear, though it may come from any line of the joined message.
    for (const QString &part : named)
        QVERIFY2(message.contains(part), qPrintable(message));
}

// Tab in the good scene goes to the stops that the checks expect, each
// once, in reading order, and comes round to the first again.
void TestWindowItems::tabReachesTheStopsOfTheGoodScene()
{
    Scene scene(goodScene);
    QVERIFY(scene.isReady());
    const WindowItems items = scene.items();
    // The stops that the listing finds in the good scene; the names are sorted since only the set
    // is compared here, and the order is checked by pressing Tab.
    const QList<int> stops = items.tabStops();
    QStringList expected;
    for (int stop : stops)
        expected << (items.at(stop).name.isEmpty() ? items.at(stop).type : items.at(stop).name);
    expected.sort();
    QCOMPARE(expected,
             QStringList({ QStringLiteral("list"), QStringLiteral("playButton"),
                           QStringLiteral("sort:#"), QStringLiteral("sort:Title"),
                           QStringLiteral("tabs"), QStringLiteral("volume") }));

    // The window must be active before the key presses, or they reach no item and no item has
    // focus.
    scene.view().requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&scene.view()));
    QList<QPair<QString, QRectF>> places;
    QList<int> reached;
    // Twenty presses are enough for the six stops, the second tab of the bar and the return to the
    // first stop; the loop ends at that return.
    for (int press = 0; press < 20; ++press) {
        QTest::keyClick(&scene.view(), Qt::Key_Tab);
        QQuickItem *focused = scene.view().activeFocusItem();
        QVERIFY(focused);
        // The listing names each item by its address in hex, so the focused item is found by that
        // id.
        const int index = items.findId(QString::number(quintptr(focused), 16));
        // Maps the focused item to the stop it belongs to, as a tab button to its bar; an item
        // that is no stop fails with its class name.
        const int stop = items.stopHolding(stops, index);
        QVERIFY2(stop >= 0, focused->metaObject()->className());
        // From one tab to the next of the same bar.
        if (!reached.isEmpty() && stop == reached.last())
            continue;
        // Tab has come round to the first stop: the loop ends there.
        if (!reached.isEmpty() && stop == reached.first())
            break;
        // A stop reached a second time, before Tab comes round, would mean that Tab loops through
        // some stops and never reaches the others.
        QVERIFY2(!reached.contains(stop), qPrintable(items.describe(stop)));
        reached << stop;
        places << qMakePair(items.describe(stop), items.at(stop).rect);
    }
    // Every stop was reached, each once.
    QCOMPARE(reached.size(), stops.size());
    QVERIFY2(WindowItems::readingOrderFaults(places).isEmpty(),
             qPrintable(joined(WindowItems::readingOrderFaults(places))));
}

void TestWindowItems::readingOrder_data()
{
    QTest::addColumn<QList<QRectF>>("places");
    QTest::addColumn<int>("faults");
    // transport and search share the top row; the side column (list at y 40 to 340, button at 350)
    // stands left of the tracks at x 110.
    const QRectF transport(0, 0, 100, 30);
    const QRectF search(110, 0, 200, 30);
    const QRectF sideList(0, 40, 100, 300);
    const QRectF sideButton(0, 350, 100, 30);
    const QRectF tracks(110, 40, 400, 340);
    QTest::newRow("rows, then the side column, then the main column")
            << QList<QRectF>{ transport, search, sideList, sideButton, tracks } << 0;
    // search starts at x 110, transport at 0, in the same row: one fault.
    QTest::newRow("right to left in a row") << QList<QRectF>{ search, transport } << 1;
    // The tracks come before the side column that stands left of them; only one fault is expected
    // for this order.
    QTest::newRow("from the tracks up to the side column")
            << QList<QRectF>{ transport, search, tracks, sideList, sideButton } << 1;
}

void TestWindowItems::readingOrder()
{
    QFETCH(QList<QRectF>, places);
    QFETCH(int, faults);
    QList<QPair<QString, QRectF>> named;
    for (const QRectF &place : places)
        named << qMakePair(QStringLiteral("place %1").arg(named.size()), place);
    QCOMPARE(WindowItems::readingOrderFaults(named).size(), faults);
}

VELLORA_TEST_MAIN(TestWindowItems)
#include "tst_windowitems.moc"
