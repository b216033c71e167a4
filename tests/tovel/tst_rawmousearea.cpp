/*
 * Drives a RawMouseArea in a shown QQuickView and checks, through what the scene's script handlers
 * report, which mouse and touch events the area receives while it holds the grab and which go on
 * to the MouseArea underneath. Each test starts from init, which clears the recorder, loads the
 * scene with the recorder as a context property, installs the window event counter and waits for
 * the window to be exposed. cleanup destroys the view, so every test gets a fresh scene. Handlers
 * call root.report, which appends one Record per event and may overwrite mouse.accepted from the
 * root's answer properties. WindowEventCounter shows whether the window still handled a mouse
 * event itself or the grab took it first.
 */
#include "quickscene.h"
#include "testsupport.h"

#include <QMouseEvent>
#include <QPointingDevice>
#include <QQmlContext>
#include <QQuickWindow>

#include <memory>

namespace {

// What one script handler saw of one event.
struct Record
{
    // Labels are compared as whole strings such as "raw pressed", so a single list checks both
    // which area reported and in what order.
    QString what; // the area's object name, a blank and the signal
    // Position as the handler saw it, in the area's own coordinates; tests compare it with window
    // points minus rawOrigin.
    int x = 0;
    int y = 0;
    // Qt button flags as plain integers: button is the one that changed, 0 on a move; buttons is
    // the set still held, so a release reports 0 there.
    int button = 0;
    int buttons = 0;
    int modifiers = 0;
    // The value of mouse.accepted before report() may change it; tests expect it to be true on
    // entry, whatever flag the window event carried.
    bool acceptedOnEntry = false;
};

} // namespace

// Collects what the handlers of the scene report.
class Recorder : public QObject
{
    Q_OBJECT

public:
    // Called from QML, since it is Q_INVOKABLE; records keep call order, which whats() and the
    // index-based checks in the tests rely on.
    Q_INVOKABLE void record(const QString &what, int x, int y, int button, int buttons,
                            int modifiers, bool accepted)
    {
        // Appended in the order the handlers ran, so index 0 is always the earliest event of a
        // test.
        records.append({ what, x, y, button, buttons, modifiers, accepted });
    }

    // Reduces the records to their labels, so one QCOMPARE checks both which handlers ran and
    // their order.
    QStringList whats() const
    {
        QStringList result;
        for (const Record &record : records)
            result.append(record.what);
        return result;
    }

    // Public so init can clear it between tests; it lives in the test object and so outlives every
    // view that borrows it.
    QList<Record> records;
};

// Counts the events of each type that get past the filters installed after
// it on the window, that is, which the window itself goes on to handle.
class WindowEventCounter : public QObject
{
public:
    // Counts every event type, not only mouse events, and returns false so the window still
    // processes each one; the counts therefore show what reached the window's own handling.
    bool eventFilter(QObject *, QEvent *event) override
    {
        ++counts[event->type()];
        return false;
    }

    // Read with value(), which gives 0 for any type never seen.
    QHash<QEvent::Type, int> counts;
};

namespace {

// A raw mouse area over a mouse area that fills the window. The answers,
// when set, are what the handlers put into `accepted`.
const QByteArray scene = R"(
import QtQuick
import Tovel 1.0
Item {
    id: root
    width: 200; height: 200
    property var pressAnswer: undefined
    property var moveAnswer: undefined
    property var releaseAnswer: undefined
    property var kept: null
    function report(area, what, mouse, answer) {
        recorder.record(area.objectName + " " + what, mouse.x, mouse.y, mouse.button,
                        mouse.buttons, mouse.modifiers, mouse.accepted)
        if (answer !== undefined)
            mouse.accepted = answer
    }
    MouseArea {
        id: under
        objectName: "under"
        anchors.fill: parent
        property int presses: 0
        property int releases: 0
        property int cancels: 0
        property bool grabOnPress: false
        onPressed: { presses++; if (grabOnPress) raw.grabMouse() }
        onReleased: releases++
        onCanceled: cancels++
    }
    Item {
        id: container
        objectName: "container"
        anchors.fill: parent
        RawMouseArea {
            id: raw
            objectName: "raw"
            x: 50; y: 40; width: 60; height: 60
            onPressed: function(mouse) { root.report(raw, "pressed", mouse, root.pressAnswer); root.kept = mouse }
            onMoved: function(mouse) { root.report(raw, "moved", mouse, root.moveAnswer) }
            onReleased: function(mouse) { root.report(raw, "released", mouse, root.releaseAnswer) }
        }
        RawMouseArea {
            id: other
            objectName: "other"
            x: 150; y: 150; width: 20; height: 20
            onPressed: function(mouse) { root.report(other, "pressed", mouse, undefined) }
            onReleased: function(mouse) { root.report(other, "released", mouse, undefined) }
        }
    }
}
)";

// Where the raw mouse area lies in the window.
const QPoint rawOrigin(50, 40);

} // namespace

// The raw mouse area in a real window: events come from QTest as the window
// system would send them, or are sent to the window directly where the test
// must see whether the window's event ended up accepted.
class TestRawMouseArea : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nothingWithoutGrab();
    void grabbedReportsEveryEvent_data();
    void grabbedReportsEveryEvent();
    void coordinatesCutTowardZero_data();
    void coordinatesCutTowardZero();
    void handlersDecideAcceptance_data();
    void handlersDecideAcceptance();
    void grabIsExclusiveUntilReleased();
    void touchesWhileGrabbed();
    void touchesWithoutGrabPassBy();
    void doubleClickReportsTwoPresses();
    void grabEnds_data();
    void grabEnds();
    void laterGrabTakesPrecedence();
    void grabCancelsMouseAreaHoldingTheMouse();
    void grabFromMouseAreaPressHandler();
    void grabRefusedOutsideWindowOrWhileHidden();
    void keptEventObjectTurnsNull();
    void destroyedWhileGrabbing();
    void windowDestroyedWhileGrabbing();

private:
    // Send a single press or release with no modifiers, so a test can act while the button is
    // still held.
    void press(Qt::MouseButton button, const QPoint &position);
    void release(Qt::MouseButton button, const QPoint &position);
    // Look the items up by object name on each call rather than caching pointers across views.
    RawMouseArea *raw() const;
    QObject *under() const;

    // Held by unique_ptr so cleanup and windowDestroyedWhileGrabbing can destroy the window at a
    // chosen point.
    std::unique_ptr<QQuickView> view_;
    // Created once in initTestCase and shared by every QTest::touchEvent call.
    std::unique_ptr<QPointingDevice> touchDevice_;
    // Members of the test object, not children of the view, so they survive each view reset; the
    // view only uses them as context property and event filter.
    Recorder recorder_;
    WindowEventCounter windowEvents_;
};

// Runs once before the first test, so the registered types and the touch device are shared by all
// tests.
void TestRawMouseArea::initTestCase()
{
    TovelTest::registerTypes();
    touchDevice_.reset(QTest::createTouchDevice());
}

// The recorder must be set before the scene loads because the handlers refer to it by name. Counts
// are cleared and the filter installed only after loading, so loading itself adds nothing; show
// and expose events are counted, but tests read only mouse event types.
void TestRawMouseArea::init()
{
    recorder_.records.clear();
    view_ = std::make_unique<QQuickView>();
    view_->rootContext()->setContextProperty(QStringLiteral("recorder"), &recorder_);
    QCOMPARE(TovelTest::loadScene(*view_, scene), QString());
    windowEvents_.counts.clear();
    view_->installEventFilter(&windowEvents_);
    view_->show();
    // Tests send input only once the window is exposed, so positions map onto laid-out items.
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
}

void TestRawMouseArea::cleanup()
{
    view_.reset();
}

void TestRawMouseArea::press(Qt::MouseButton button, const QPoint &position)
{
    QTest::mousePress(view_.get(), button, {}, position);
}

void TestRawMouseArea::release(Qt::MouseButton button, const QPoint &position)
{
    QTest::mouseRelease(view_.get(), button, {}, position);
}

RawMouseArea *TestRawMouseArea::raw() const
{
    return TovelTest::findItem<RawMouseArea>(*view_, QStringLiteral("raw"));
}

QObject *TestRawMouseArea::under() const
{
    return TovelTest::findItem(*view_, QStringLiteral("under"));
}

// Without a grab the area reports nothing, even for a click at (60, 50), which is (10, 10) inside
// it; the MouseArea below takes the press instead.
void TestRawMouseArea::nothingWithoutGrab()
{
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(60, 50));
    QTest::mouseMove(view_.get(), QPoint(70, 60));

    QVERIFY(recorder_.records.isEmpty());
    QCOMPARE(under()->property("presses").toInt(), 1);
}

// Rows vary the button, the modifiers and whether the points lie inside the 60 x 60 area at (50,
// 40): (10, 20) and (190, 195) are outside it, and (100, 90) is inside while (3, 2) is not.
void TestRawMouseArea::grabbedReportsEveryEvent_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QPoint>("pressAt");
    QTest::addColumn<QPoint>("moveTo");

    QTest::newRow("left inside") << Qt::LeftButton << Qt::KeyboardModifiers() << QPoint(60, 50)
                                 << QPoint(70, 65);
    QTest::newRow("right with shift, outside the item")
            << Qt::RightButton << Qt::KeyboardModifiers(Qt::ShiftModifier) << QPoint(10, 20)
            << QPoint(190, 195);
    QTest::newRow("middle with control and alt, from inside to outside")
            << Qt::MiddleButton << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier)
            << QPoint(100, 90) << QPoint(3, 2);
}

void TestRawMouseArea::grabbedReportsEveryEvent()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QPoint, pressAt);
    QFETCH(QPoint, moveTo);

    // The window system moves the pointer before it presses elsewhere.
    QTest::mouseMove(view_.get(), pressAt);
    // Going through invokeMethod checks that grabMouse can be reached through the meta-object
    // system, as QML would reach it.
    QVERIFY(QMetaObject::invokeMethod(raw(), "grabMouse"));
    QVERIFY(raw()->hasMouseGrab());

    QTest::mousePress(view_.get(), button, modifiers, pressAt);
    // The move is sent through mouseEvent so the modifiers come with it; the button pressed before
    // is still down, so buttons reports it.
    QTest::mouseEvent(QTest::MouseMove, view_.get(), Qt::NoButton, modifiers, moveTo);
    QTest::mouseRelease(view_.get(), button, modifiers, moveTo);

    QCOMPARE(recorder_.whats(), QStringList({ "raw pressed", "raw moved", "raw released" }));
    // Area coordinates are window coordinates minus the origin: for the first row, (60, 50) gives
    // (10, 10) and (70, 65) gives (20, 25); an outside point such as (10, 20) gives (-40, -20).
    const QPoint pressed = pressAt - rawOrigin;
    const QPoint moved = moveTo - rawOrigin;
    const int mods = int(modifiers);

    const Record &p = recorder_.records.at(0);
    QCOMPARE(QPoint(p.x, p.y), pressed);
    QCOMPARE(p.button, int(button));
    QCOMPARE(p.buttons, int(button));
    QCOMPARE(p.modifiers, mods);
    // The area hands the press to its handler already accepted.
    QVERIFY(p.acceptedOnEntry);

    const Record &m = recorder_.records.at(1);
    QCOMPARE(QPoint(m.x, m.y), moved);
    // A move changes no button, so button is 0 while buttons keeps the held one.
    QCOMPARE(m.button, 0);
    QCOMPARE(m.buttons, int(button));
    QCOMPARE(m.modifiers, mods);

    const Record &r = recorder_.records.at(2);
    QCOMPARE(QPoint(r.x, r.y), moved);
    QCOMPARE(r.button, int(button));
    // After a release no button is held, so buttons is 0 while button names the one let go.
    QCOMPARE(r.buttons, 0);
    QCOMPARE(r.modifiers, mods);

    // The press belonged to the grabber alone, even in rows that press outside the area.
    QCOMPARE(under()->property("presses").toInt(), 0);
}

void TestRawMouseArea::coordinatesCutTowardZero_data()
{
    QTest::addColumn<QPointF>("itemPosition");
    QTest::addColumn<QPoint>("expected");

    QTest::newRow("fractions dropped") << QPointF(12.7, 30.2) << QPoint(12, 30);
    QTest::newRow("small negative becomes zero") << QPointF(12.7, -0.6) << QPoint(12, 0);
    QTest::newRow("negative cut toward zero") << QPointF(-1.6, -45.9) << QPoint(-1, -45);
}

void TestRawMouseArea::coordinatesCutTowardZero()
{
    QFETCH(QPointF, itemPosition);
    QFETCH(QPoint, expected);

    raw()->grabMouse();
    // Shifts into window coordinates, e.g. (12.7, 30.2) + (50, 40) = (62.7, 70.2); the event is
    // built by hand because the QTest helpers take only whole-number points.
    const QPointF position = itemPosition + QPointF(rawOrigin);
    QMouseEvent event(QEvent::MouseButtonPress, position, view_->mapToGlobal(position),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers synchronously, so the record exists by the next line.
    QCoreApplication::sendEvent(view_.get(), &event);

    QCOMPARE(recorder_.records.size(), 1);
    QCOMPARE(QPoint(recorder_.records.at(0).x, recorder_.records.at(0).y), expected);
}

// Each row names the root property that answers for its event type; an invalid QVariant leaves
// that property undefined, so report() does not touch mouse.accepted and the expected result is
// true.
void TestRawMouseArea::handlersDecideAcceptance_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("answerProperty");
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<bool>("expected");

    const int press = QEvent::MouseButtonPress;
    const int move = QEvent::MouseMove;
    const int release = QEvent::MouseButtonRelease;
    QTest::newRow("release untouched") << release << "releaseAnswer" << QVariant() << true;
    QTest::newRow("release refused") << release << "releaseAnswer" << QVariant(false) << false;
    QTest::newRow("release accepted") << release << "releaseAnswer" << QVariant(true) << true;
    QTest::newRow("press untouched") << press << "pressAnswer" << QVariant() << true;
    QTest::newRow("press refused") << press << "pressAnswer" << QVariant(false) << false;
    QTest::newRow("move refused") << move << "moveAnswer" << QVariant(false) << false;
    QTest::newRow("move untouched") << move << "moveAnswer" << QVariant() << true;
}

void TestRawMouseArea::handlersDecideAcceptance()
{
    QFETCH(int, type);
    QFETCH(QString, answerProperty);
    QFETCH(QVariant, answer);
    QFETCH(bool, expected);

    // Set before the grab so the handler reads the answer when the event arrives; setProperty
    // needs the name as bytes.
    view_->rootObject()->setProperty(answerProperty.toLatin1().constData(), answer);
    raw()->grabMouse();

    const QPointF position(60, 50);
    // Only a press leaves the left button in buttons; a move changes no button, and after a
    // release none is held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(QEvent::Type(type), position, view_->mapToGlobal(position), button,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    // Whatever the window got, it starts the other way round.
    event.setAccepted(!expected);
    // The acceptance flag after delivery is what the window reports back, so it must equal the
    // handler's answer, or true when the handler gave none.
    QCoreApplication::sendEvent(view_.get(), &event);

    QCOMPARE(recorder_.records.size(), 1);
    // The handler always sees accepted on entry, whatever flag the event was sent with.
    QVERIFY(recorder_.records.at(0).acceptedOnEntry);
    QCOMPARE(event.isAccepted(), expected);
    // Refused or not, the event is the grabber's alone.
    QCOMPARE(under()->property("presses").toInt(), 0);
}

// While grabbed, the counter sees no press or release, so the area consumed them before the
// window's own handling. After ungrabbing, both clicks reach the window and the MouseArea, and the
// record count stays at 2.
void TestRawMouseArea::grabIsExclusiveUntilReleased()
{
    QTest::mouseMove(view_.get(), QPoint(10, 10));
    raw()->grabMouse();
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(recorder_.whats(), QStringList({ "raw pressed", "raw released" }));
    QCOMPARE(under()->property("presses").toInt(), 0);
    QCOMPARE(windowEvents_.counts.value(QEvent::MouseButtonPress), 0);
    QCOMPARE(windowEvents_.counts.value(QEvent::MouseButtonRelease), 0);

    // Like grabMouse above, ungrabMouse is called through invokeMethod to show it is reachable
    // from QML.
    QVERIFY(QMetaObject::invokeMethod(raw(), "ungrabMouse"));
    QVERIFY(!raw()->hasMouseGrab());
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(60, 50));
    QCOMPARE(recorder_.records.size(), 2);
    QCOMPARE(under()->property("presses").toInt(), 2);
    QCOMPARE(windowEvents_.counts.value(QEvent::MouseButtonPress), 2);
}

// A touch is reported like the left mouse button: (60, 50) and (80, 75) minus (50, 40) give (10,
// 10) and (30, 35).
void TestRawMouseArea::touchesWhileGrabbed()
{
    // As the mouse, a finger that touches elsewhere moves there first.
    QTest::mouseMove(view_.get(), QPoint(60, 50));
    raw()->grabMouse();

    QTest::touchEvent(view_.get(), touchDevice_.get()).press(0, QPoint(60, 50));
    QTest::touchEvent(view_.get(), touchDevice_.get()).move(0, QPoint(80, 75));
    QTest::touchEvent(view_.get(), touchDevice_.get()).release(0, QPoint(80, 75));

    QCOMPARE(recorder_.whats(), QStringList({ "raw pressed", "raw moved", "raw released" }));
    const Record &p = recorder_.records.at(0);
    QCOMPARE(QPoint(p.x, p.y), QPoint(10, 10));
    QCOMPARE(p.button, int(Qt::LeftButton));
    QCOMPARE(p.buttons, int(Qt::LeftButton));
    const Record &m = recorder_.records.at(1);
    QCOMPARE(QPoint(m.x, m.y), QPoint(30, 35));
    QCOMPARE(m.buttons, int(Qt::LeftButton));
    const Record &r = recorder_.records.at(2);
    QCOMPARE(QPoint(r.x, r.y), QPoint(30, 35));
    QCOMPARE(r.button, int(Qt::LeftButton));
    QCOMPARE(r.buttons, 0);

    QCOMPARE(under()->property("presses").toInt(), 0);
}

// Without a grab the touch reaches the MouseArea below, which counts one press, and the area
// reports nothing.
void TestRawMouseArea::touchesWithoutGrabPassBy()
{
    QTest::touchEvent(view_.get(), touchDevice_.get()).press(0, QPoint(60, 50));
    QTest::touchEvent(view_.get(), touchDevice_.get()).release(0, QPoint(60, 50));

    QVERIFY(recorder_.records.isEmpty());
    QCOMPARE(under()->property("presses").toInt(), 1);
}

// A double click yields press, release, press, release; the window never gets a double-click
// event, and the MouseArea gets nothing either.
void TestRawMouseArea::doubleClickReportsTwoPresses()
{
    QTest::mouseMove(view_.get(), QPoint(60, 50));
    raw()->grabMouse();
    QTest::mouseDClick(view_.get(), Qt::LeftButton, {}, QPoint(60, 50));

    QCOMPARE(recorder_.whats(),
             QStringList({ "raw pressed", "raw released", "raw pressed", "raw released" }));
    QCOMPARE(windowEvents_.counts.value(QEvent::MouseButtonDblClick), 0);
    QCOMPARE(under()->property("presses").toInt(), 0);
}

// Each row ends the grab a different way, on the area itself or on its parent container; setting
// parent to null takes the area out of the window.
void TestRawMouseArea::grabEnds_data()
{
    QTest::addColumn<QString>("itemName");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("hidden") << "raw" << QByteArray("visible") << QVariant(false);
    QTest::newRow("parent hidden") << "container" << QByteArray("visible") << QVariant(false);
    QTest::newRow("disabled") << "raw" << QByteArray("enabled") << QVariant(false);
    QTest::newRow("parent disabled") << "container" << QByteArray("enabled") << QVariant(false);
    QTest::newRow("taken out of the window")
            << "raw" << QByteArray("parent") << QVariant::fromValue<QQuickItem *>(nullptr);
}

void TestRawMouseArea::grabEnds()
{
    QFETCH(QString, itemName);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);

    RawMouseArea *area = raw();
    area->grabMouse();
    QVERIFY(area->hasMouseGrab());

    // setProperty returns false for a property that does not exist, so this QVERIFY also catches a
    // misspelt row.
    QVERIFY(TovelTest::findItem(*view_, itemName)->setProperty(property.constData(), value));
    QVERIFY(!area->hasMouseGrab());

    // Once the grab has ended, the click goes to the MouseArea below as if no grab had been taken.
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(recorder_.records.isEmpty());
    QCOMPARE(under()->property("presses").toInt(), 1);
}

// Grabs stack: the area that grabbed last gets the events, and a repeated grab by an area already
// holding one does not put it back on top. Once other lets go, raw receives events again.
void TestRawMouseArea::laterGrabTakesPrecedence()
{
    auto *other = TovelTest::findItem<RawMouseArea>(*view_, QStringLiteral("other"));
    QTest::mouseMove(view_.get(), QPoint(60, 50));
    raw()->grabMouse();
    other->grabMouse();
    // Grabbing again changes nothing.
    raw()->grabMouse();

    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(60, 50));
    QCOMPARE(recorder_.whats(), QStringList({ "other pressed", "other released" }));

    other->ungrabMouse();
    QTest::mouseMove(view_.get(), QPoint(160, 160));
    // The move above was reported by raw, which holds the grab again; dropping that record leaves
    // only click reports to compare.
    recorder_.records.removeLast();
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(160, 160));
    QCOMPARE(recorder_.whats(),
             QStringList({ "other pressed", "other released", "raw pressed", "raw released" }));
    const Record &fromRaw = recorder_.records.at(2);
    // (160, 160) - (50, 40) = (110, 120): outside raw's 60 x 60 rectangle and inside other's, yet
    // raw reports it.
    QCOMPARE(QPoint(fromRaw.x, fromRaw.y), QPoint(160, 160) - rawOrigin);

    raw()->ungrabMouse();
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(160, 160));
    QCOMPARE(recorder_.records.size(), 4);
    // Only the last click reaches the MouseArea, and the record count stays at 4.
    QCOMPARE(under()->property("presses").toInt(), 1);
}

// After the press the MouseArea holds the window's grab. Taking the raw grab cancels it and clears
// the window's grabber, so the release goes to raw alone and the MouseArea counts a cancel instead
// of a release.
void TestRawMouseArea::grabCancelsMouseAreaHoldingTheMouse()
{
    press(Qt::LeftButton, QPoint(10, 10));
    QCOMPARE(under()->property("presses").toInt(), 1);
    QCOMPARE(view_->mouseGrabberItem(), under());

    raw()->grabMouse();
    QCOMPARE(under()->property("cancels").toInt(), 1);
    QCOMPARE(view_->mouseGrabberItem(), nullptr);

    release(Qt::LeftButton, QPoint(10, 10));
    QCOMPARE(recorder_.whats(), QStringList({ "raw released" }));
    QCOMPARE(under()->property("releases").toInt(), 0);
}

void TestRawMouseArea::grabFromMouseAreaPressHandler()
{
    // The mouse area takes the window's grab only after its handler has
    // returned; the raw mouse area still gets the rest of the gesture.
    under()->setProperty("grabOnPress", true);
    // The press itself goes to the MouseArea, whose handler takes the raw grab; raw therefore
    // reports only the move and the release.
    press(Qt::LeftButton, QPoint(10, 10));
    QVERIFY(raw()->hasMouseGrab());

    QTest::mouseMove(view_.get(), QPoint(20, 20));
    release(Qt::LeftButton, QPoint(20, 20));

    QCOMPARE(recorder_.whats(), QStringList({ "raw moved", "raw released" }));
    QCOMPARE(under()->property("cancels").toInt(), 1);
    QCOMPARE(under()->property("releases").toInt(), 0);
    QCOMPARE(view_->mouseGrabberItem(), nullptr);
}

// An area with no window, and an area made invisible, both refuse the grab and warn; ignoreMessage
// before each call expects that exact warning and fails the test if it is missing.
void TestRawMouseArea::grabRefusedOutsideWindowOrWhileHidden()
{
    // It has no parent item and so no window.
    RawMouseArea detached;
    QTest::ignoreMessage(QtWarningMsg,
                         "RawMouseArea::grabMouse: cannot grab the mouse outside a window");
    detached.grabMouse();
    QVERIFY(!detached.hasMouseGrab());

    raw()->setVisible(false);
    QTest::ignoreMessage(QtWarningMsg,
                         "RawMouseArea::grabMouse: cannot grab the mouse while invisible");
    raw()->grabMouse();
    QVERIFY(!raw()->hasMouseGrab());
}

void TestRawMouseArea::keptEventObjectTurnsNull()
{
    // Handlers must not keep the event object; one that does finds it gone.
    QTest::mouseMove(view_.get(), QPoint(60, 50));
    raw()->grabMouse();
    press(Qt::LeftButton, QPoint(60, 50));
    QCOMPARE(recorder_.records.size(), 1);
    // QTRY_COMPARE keeps processing events until the kept reference reads null, so the object may
    // go away some time after the handler returns rather than at once.
    QTRY_COMPARE(view_->rootObject()->property("kept").value<QObject *>(), nullptr);
    // Lets go of the button pressed above, ending the gesture.
    release(Qt::LeftButton, QPoint(60, 50));
}

// Deleting the grabbing area lets later events through to the MouseArea, as if no grab had been
// taken.
void TestRawMouseArea::destroyedWhileGrabbing()
{
    raw()->grabMouse();
    delete raw();

    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(60, 50));
    QVERIFY(recorder_.records.isEmpty());
    QCOMPARE(under()->property("presses").toInt(), 1);
}

// Destroys the window while two areas hold stacked grabs; the test passes if destruction and the
// later cleanup finish without a crash.
void TestRawMouseArea::windowDestroyedWhileGrabbing()
{
    raw()->grabMouse();
    auto *other = TovelTest::findItem<RawMouseArea>(*view_, QStringLiteral("other"));
    other->grabMouse();
    view_.reset();
}

VELLORA_TEST_MAIN(TestRawMouseArea)
#include "tst_rawmousearea.moc"
