/*
 * Tests a KeyEventFilter installed on an active QQuickView, driven by real keys from QTest and by
 * made-up keys that the QML scene builds through the filter's inject and send calls. The scene
 * connects the filter's keyPressed and keyReleased signals to report, which copies each event's
 * fields into KeyRecorder.filterKey, stores interpretKeyEvent's result in root.interpreted and
 * accepts the event while root.swallow is true. The focused receiver item writes what the view
 * delivers into KeyRecorder.viewKey, so each test compares what the filter saw with what got
 * through. init builds a fresh view, filter and context properties before each test and waits for
 * the receiver to have active focus; cleanup destroys the view.
 */
#include "quickscene.h"
#include "testsupport.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlContext>
#include <QStyleHints>

#include <memory>

namespace {

// What one script handler of the filter saw of one key.
struct FilterRecord
{
    // Either "pressed" or "released", telling which of the filter's two signals reached report.
    QString what;
    int key = 0;
    QString text;
    int modifiers = 0;
    bool isAutoRepeat = false;
    bool isSpontaneous = false;
    int count = 0;
    // The event's accepted flag as report reads it, before report may set it to true; it is filled
    // from the accepted argument of filterKey.
    bool acceptedOnEntry = false;
    // The tests expect all three native fields to be zero in every record, even when the window
    // itself saw non-zero codes.
    quint32 nativeScanCode = 0;
    quint32 nativeVirtualKey = 0;
    quint32 nativeModifiers = 0;
};

// Sees the native codes of every key event that reaches the window.
class NativeCodeObserver : public QObject
{
public:
    // Records only presses and returns false, so the event still goes on to the key filter and the
    // view.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            scanCodes.append(static_cast<QKeyEvent *>(event)->nativeScanCode());
        return false;
    }

    QList<quint32> scanCodes;
};

} // namespace

// Collects what the filter's handlers and the view's focused item report.
class KeyRecorder : public QObject
{
    Q_OBJECT

public:
    // Called from the scene's report function through the "recorder" context property, so the
    // order of its arguments must match that call.
    Q_INVOKABLE void filterKey(const QString &what, int key, const QString &text, int modifiers,
                               bool isAutoRepeat, bool isSpontaneous, int count, bool accepted,
                               quint32 nativeScanCode, quint32 nativeVirtualKey,
                               quint32 nativeModifiers)
    {
        filterRecords.append({ what, key, text, modifiers, isAutoRepeat, isSpontaneous, count,
                               accepted, nativeScanCode, nativeVirtualKey, nativeModifiers });
    }

    Q_INVOKABLE void viewKey(const QString &what, int key)
    {
        // Key in hex, so an entry reads like "pressed 41" for Qt::Key_A.
        viewKeys.append(what + QLatin1Char(' ') + QString::number(key, 16));
    }

    // Only the sequence of signal names, so a test can check the order of presses and releases
    // without the other fields.
    QStringList filterWhats() const
    {
        QStringList result;
        for (const FilterRecord &record : filterRecords)
            result.append(record.what);
        return result;
    }

    // Public and kept for the whole run, so init clears both lists before each test.
    QList<FilterRecord> filterRecords;
    QStringList viewKeys;
};

namespace {

// A focused item that reports the keys the view hands it, and handlers on
// the filter that report what they see and accept the key when told to.
const QByteArray scene = R"(
import QtQuick
import Tovel 1.0
Item {
    id: root
    width: 100; height: 100
    property bool swallow: false
    property int interpreted: 0
    readonly property int interval: keyEventFilter.inputInterval
    Item {
        objectName: "receiver"
        anchors.fill: parent
        focus: true
        Keys.onPressed: function(event) { recorder.viewKey("pressed", event.key) }
        Keys.onReleased: function(event) { recorder.viewKey("released", event.key) }
    }
    Connections {
        target: keyEventFilter
        function onKeyPressed(event) { root.report("pressed", event) }
        function onKeyReleased(event) { root.report("released", event) }
    }
    function report(what, event) {
        recorder.filterKey(what, event.key, event.text, event.modifiers, event.isAutoRepeat,
                           event.isSpontaneous, event.count, event.accepted,
                           event.nativeScanCode, event.nativeVirtualKey, event.nativeModifiers)
        root.interpreted = keyEventFilter.interpretKeyEvent(event)
        if (root.swallow)
            event.accepted = true
    }
    function injectKey() { return keyEventFilter.injectKeyPressed(Qt.Key_C) }
    function injectFullKey() {
        return keyEventFilter.injectKeyPressed(Qt.Key_D, Qt.ShiftModifier, "D", true, 3)
    }
    function injectRelease() { return keyEventFilter.injectKeyReleased(Qt.Key_E, Qt.AltModifier) }
    function sendPress() { return keyEventFilter.sendKeyPressedToFilteredObject(Qt.Key_F) }
    function sendRelease() {
        return keyEventFilter.sendKeyReleasedToFilteredObject(Qt.Key_G, Qt.ControlModifier, "g")
    }
}
)";

// Uses the same base-16 format as viewKey, so expected view entries can be built from Qt key
// values.
QString hex(int key)
{
    return QString::number(key, 16);
}

} // namespace

// The key filter installed on a real, active view, as the application
// installs it: real keys from QTest, made-up keys from scripts.
class TestKeyEventFilter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keyReachesViewWhenNotAccepted();
    void acceptedKeyIsSwallowed();
    void modifiersReported();
    void copiedEventCarriesNoNativeCodes();
    void otherObjectsAreNotReported();
    void interpretKeyEvent_data();
    void interpretKeyEvent();
    void interpretKeyEventFromHandler();
    void interpretShiftPressFromHandler();
    void keyToString_data();
    void keyToString();
    void injectWithDefaults();
    void injectAccepted();
    void injectWithEveryArgument();
    void injectRelease();
    void injectWithoutListeners();
    void sendToFilteredObject();
    void sendSwallowedByHandler();
    void sendRelease();
    void sendWithoutFilteredObject();
    void inputInterval();

private:
    // Returns false both when the call fails and when the QML function returns false, so a failed
    // call reads the same as an unaccepted key.
    bool callRoot(const char *function);
    QObject *root() const { return view_->rootObject(); }

    std::unique_ptr<QQuickView> view_;
    // Not owned here; cleanup sets it to null after the view is destroyed.
    KeyEventFilter *filter_ = nullptr;
    // Outlives every view, so a record from one test would leak into the next without the clearing
    // in init.
    KeyRecorder recorder_;
};

void TestKeyEventFilter::initTestCase()
{
    TovelTest::registerTypes();
}

void TestKeyEventFilter::init()
{
    recorder_.filterRecords.clear();
    recorder_.viewKeys.clear();
    view_ = std::make_unique<QQuickView>();
    filter_ = new KeyEventFilter(view_.get());
    // The filter watches events sent to the view window itself, before the window passes them on
    // to its focused item.
    view_->installEventFilter(filter_);
    // Both names must exist before loadScene, because the scene binds keyEventFilter.inputInterval
    // and the Connections target while it loads.
    view_->rootContext()->setContextProperty(QStringLiteral("keyEventFilter"), filter_);
    view_->rootContext()->setContextProperty(QStringLiteral("recorder"), &recorder_);
    // loadScene yields an error text that is empty on success.
    QCOMPARE(TovelTest::loadScene(*view_, scene), QString());
    view_->show();
    view_->requestActivate();
    // QTest key events sent to the window reach the receiver only once the window is active and
    // the item has focus; QTRY_ keeps polling, because focus can arrive after activation.
    QVERIFY(QTest::qWaitForWindowActive(view_.get()));
    QTRY_VERIFY(TovelTest::findItem(*view_, QStringLiteral("receiver"))->hasActiveFocus());
}

void TestKeyEventFilter::cleanup()
{
    view_.reset();
    filter_ = nullptr;
}

bool TestKeyEventFilter::callRoot(const char *function)
{
    QVariant result;
    // QML functions hand their result back as a QVariant, so the return argument must be a
    // QVariant and is converted with toBool.
    if (!QMetaObject::invokeMethod(root(), function, Q_RETURN_ARG(QVariant, result)))
        return false;
    return result.toBool();
}

void TestKeyEventFilter::keyReachesViewWhenNotAccepted()
{
    // keyClick sends a press and then a release; report leaves both unaccepted, so both also reach
    // the receiver.
    QTest::keyClick(view_.get(), Qt::Key_A);

    QCOMPARE(recorder_.filterWhats(), QStringList({ "pressed", "released" }));
    const FilterRecord &pressed = recorder_.filterRecords.at(0);
    QCOMPARE(pressed.key, int(Qt::Key_A));
    QCOMPARE(pressed.text, QStringLiteral("a"));
    QCOMPARE(pressed.modifiers, 0);
    QCOMPARE(pressed.isAutoRepeat, false);
    QCOMPARE(pressed.isSpontaneous, true);
    QCOMPARE(pressed.acceptedOnEntry, false);
    QCOMPARE(recorder_.filterRecords.at(1).key, int(Qt::Key_A));
    QCOMPARE(recorder_.filterRecords.at(1).acceptedOnEntry, false);

    QCOMPARE(recorder_.viewKeys,
             QStringList({ "pressed " + hex(Qt::Key_A), "released " + hex(Qt::Key_A) }));
}

void TestKeyEventFilter::acceptedKeyIsSwallowed()
{
    // With swallow set, report accepts each event, and the filter must then keep it from the view;
    // turning swallow off restores delivery, giving two view entries.
    root()->setProperty("swallow", true);
    QTest::keyClick(view_.get(), Qt::Key_B);

    QCOMPARE(recorder_.filterWhats(), QStringList({ "pressed", "released" }));
    QVERIFY(recorder_.viewKeys.isEmpty());

    root()->setProperty("swallow", false);
    QTest::keyClick(view_.get(), Qt::Key_B);
    QCOMPARE(recorder_.viewKeys.size(), 2);
}

void TestKeyEventFilter::modifiersReported()
{
    // QTest presses Shift and then Control before F5, and releases them in reverse after it, which
    // gives the six records checked below.
    QTest::keyPress(view_.get(), Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyRelease(view_.get(), Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);

    // The modifier keys come as keys of their own, each reporting its own
    // bit as held while it is down.
    QCOMPARE(recorder_.filterWhats(),
             QStringList({ "pressed", "pressed", "pressed", "released", "released", "released" }));
    const QList<int> keys{ Qt::Key_Shift, Qt::Key_Control, Qt::Key_F5,
                           Qt::Key_F5,    Qt::Key_Control, Qt::Key_Shift };
    const int both = Qt::ControlModifier | Qt::ShiftModifier;
    // Order: Shift press holds Shift, Control press holds both, F5 press and release hold both,
    // Control release holds Shift only, Shift release holds none.
    const QList<int> modifiers{ Qt::ShiftModifier, both, both, both, Qt::ShiftModifier, 0 };
    for (int i = 0; i < keys.size(); ++i) {
        QCOMPARE(recorder_.filterRecords.at(i).key, keys.at(i));
        QCOMPARE(recorder_.filterRecords.at(i).modifiers, modifiers.at(i));
    }
}

void TestKeyEventFilter::copiedEventCarriesNoNativeCodes()
{
    NativeCodeObserver observer;
    // Installed after the key filter, so Qt runs this observer first and it sees the scan code
    // before the key filter handles the event.
    view_->installEventFilter(&observer);

    // A non-zero scan code, virtual key and native modifiers, plus auto-repeat and a count of 2;
    // sendEvent delivers it as a non-spontaneous event.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_H, Qt::NoModifier, 43, 104, 16, QStringLiteral("h"),
                    true, 2);
    QCoreApplication::sendEvent(view_.get(), &event);
    QTest::keyClick(view_.get(), Qt::Key_H);
    view_->removeEventFilter(&observer);

    // The window saw the codes; the script sees none of them.
    QCOMPARE(observer.scanCodes.first(), quint32(43));
    // Three records: the press sent directly, which has no release, and the press and release from
    // keyClick.
    QCOMPARE(recorder_.filterRecords.size(), 3);
    for (const FilterRecord &record : qAsConst(recorder_.filterRecords)) {
        QCOMPARE(record.nativeScanCode, quint32(0));
        QCOMPARE(record.nativeVirtualKey, quint32(0));
        QCOMPARE(record.nativeModifiers, quint32(0));
    }
    // The sent press keeps its auto-repeat flag, count and text, while its native fields arrive as
    // zero.
    const FilterRecord &sent = recorder_.filterRecords.at(0);
    QCOMPARE(sent.isAutoRepeat, true);
    QCOMPARE(sent.count, 2);
    QCOMPARE(sent.text, QStringLiteral("h"));
    QCOMPARE(sent.isSpontaneous, false);
    QCOMPARE(recorder_.filterRecords.at(1).isSpontaneous, true);
}

void TestKeyEventFilter::otherObjectsAreNotReported()
{
    QObject other;
    // The filter is also installed on a plain object and on a second view; the test expects no
    // report for events sent to either of them.
    other.installEventFilter(filter_);
    QQuickView otherView;
    otherView.installEventFilter(filter_);

    QKeyEvent press(QEvent::KeyPress, Qt::Key_I, Qt::NoModifier);
    QCoreApplication::sendEvent(&other, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_I, Qt::NoModifier);
    QCoreApplication::sendEvent(&otherView, &release);

    QVERIFY(recorder_.filterRecords.isEmpty());
}

void TestKeyEventFilter::interpretKeyEvent_data()
{
    // The modifiers as the window system reports them: the state before the
    // key, so that a modifier key's own bit is not yet set on its press.
    QTest::addColumn<int>("key");
    // The result is the interpreted value as a plain int, so modifier bits and key codes can be
    // compared directly.
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("expected");

    const int shift = Qt::ShiftModifier;
    const int control = Qt::ControlModifier;
    const int alt = Qt::AltModifier;
    const int meta = Qt::MetaModifier;
    // Pressing a modifier key gives its own modifier bit joined with the bits already held, as in
    // "Alt with Shift held"; AltGr maps to GroupSwitchModifier.
    QTest::newRow("Shift") << int(Qt::Key_Shift) << 0 << shift;
    QTest::newRow("Control") << int(Qt::Key_Control) << 0 << control;
    QTest::newRow("Meta") << int(Qt::Key_Meta) << 0 << meta;
    QTest::newRow("Alt with Shift held") << int(Qt::Key_Alt) << shift << (alt | shift);
    QTest::newRow("AltGr") << int(Qt::Key_AltGr) << 0 << int(Qt::GroupSwitchModifier);
    // Any other key gives the key code combined with the reported modifiers, and the keypad bit is
    // kept.
    QTest::newRow("plain A") << int(Qt::Key_A) << 0 << int(Qt::Key_A);
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << control
                            << (Qt::Key_A | Qt::ControlModifier).toCombined();
    QTest::newRow("Shift+F5") << int(Qt::Key_F5) << shift
                              << (Qt::Key_F5 | Qt::ShiftModifier).toCombined();
    QTest::newRow("keypad 5") << int(Qt::Key_5) << int(Qt::KeypadModifier)
                              << (Qt::Key_5 | Qt::KeypadModifier).toCombined();
}

void TestKeyEventFilter::interpretKeyEvent()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, expected);

    const QKeyEvent reported(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    DeclarativeKeyEvent event(reported, true);
    QCOMPARE(filter_->interpretKeyEvent(&event), expected);
    // A null event gives 0.
    QCOMPARE(filter_->interpretKeyEvent(nullptr), 0);
}

void TestKeyEventFilter::interpretShiftPressFromHandler()
{
    // Pressed with no modifiers given, yet the handler's interpretation is ShiftModifier, the bit
    // of the key itself.
    QTest::keyPress(view_.get(), Qt::Key_Shift);
    QCOMPARE(root()->property("interpreted").toInt(), int(Qt::ShiftModifier));
    QTest::keyRelease(view_.get(), Qt::Key_Shift, Qt::ShiftModifier);
    // Only the first two records are compared.
    QCOMPARE(recorder_.filterWhats().mid(0, 2), QStringList({ "pressed", "released" }));
    QCOMPARE(recorder_.filterRecords.at(0).modifiers, int(Qt::ShiftModifier));
    QCOMPARE(recorder_.filterRecords.at(1).key, int(Qt::Key_Shift));
    // The Shift release reports no modifiers, even though QTest passed ShiftModifier.
    QCOMPARE(recorder_.filterRecords.at(1).modifiers, 0);
}

void TestKeyEventFilter::interpretKeyEventFromHandler()
{
    QTest::keyPress(view_.get(), Qt::Key_A, Qt::ControlModifier);
    const int interpreted = root()->property("interpreted").toInt();
    QCOMPARE(interpreted, (Qt::Key_A | Qt::ControlModifier).toCombined());
    // The value interpretKeyEvent produced inside the handler can be passed straight to
    // keyToString.
    QCOMPARE(filter_->keyToString(interpreted), QStringLiteral("Ctrl+A"));
    // Releases the key, so the test does not end with A still held.
    QTest::keyRelease(view_.get(), Qt::Key_A, Qt::ControlModifier);
}

void TestKeyEventFilter::keyToString_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("letter") << int(Qt::Key_A) << "A";
    QTest::newRow("Ctrl+A") << (Qt::Key_A | Qt::ControlModifier).toCombined() << "Ctrl+A";
    QTest::newRow("Ctrl+Shift+F5")
            << (Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_F5).toCombined()
            << "Ctrl+Shift+F5";
    // Named keys use their short display names, such as "Esc" and "Media Play".
    QTest::newRow("Escape") << int(Qt::Key_Escape) << "Esc";
    QTest::newRow("Alt+Left") << (Qt::Key_Left | Qt::AltModifier).toCombined() << "Alt+Left";
    QTest::newRow("media key") << int(Qt::Key_MediaPlay) << "Media Play";
}

void TestKeyEventFilter::keyToString()
{
    QFETCH(int, key);
    QFETCH(QString, expected);

    QCOMPARE(filter_->keyToString(key), expected);
}

void TestKeyEventFilter::injectWithDefaults()
{
    // An injected press goes only to the script handlers: report leaves it unaccepted, so the
    // result is false, and the view receives nothing.
    QCOMPARE(callRoot("injectKey"), false);

    QCOMPARE(recorder_.filterWhats(), QStringList({ "pressed" }));
    const FilterRecord &record = recorder_.filterRecords.at(0);
    QCOMPARE(record.key, int(Qt::Key_C));
    QCOMPARE(record.text, QString());
    QCOMPARE(record.modifiers, 0);
    QCOMPARE(record.isAutoRepeat, false);
    QCOMPARE(record.isSpontaneous, false);
    // By default the text is empty, there are no modifiers, auto-repeat is off and the count is 1.
    QCOMPARE(record.count, 1);
    QCOMPARE(record.acceptedOnEntry, false);
    QVERIFY(recorder_.viewKeys.isEmpty());
}

void TestKeyEventFilter::injectAccepted()
{
    root()->setProperty("swallow", true);
    // Once report accepts the event, the inject call returns true.
    QCOMPARE(callRoot("injectKey"), true);
    QCOMPARE(recorder_.filterRecords.size(), 1);
    QVERIFY(recorder_.viewKeys.isEmpty());
}

void TestKeyEventFilter::injectWithEveryArgument()
{
    // injectFullKey passes Key_D, Shift, the text "D", auto-repeat on and a count of 3.
    QCOMPARE(callRoot("injectFullKey"), false);

    QCOMPARE(recorder_.filterRecords.size(), 1);
    const FilterRecord &record = recorder_.filterRecords.at(0);
    QCOMPARE(record.key, int(Qt::Key_D));
    QCOMPARE(record.text, QStringLiteral("D"));
    QCOMPARE(record.modifiers, int(Qt::ShiftModifier));
    QCOMPARE(record.isAutoRepeat, true);
    QCOMPARE(record.count, 3);
    QCOMPARE(record.isSpontaneous, false);
}

void TestKeyEventFilter::injectRelease()
{
    root()->setProperty("swallow", true);
    // A release accepted by report also returns true, and only keyReleased is emitted.
    QCOMPARE(callRoot("injectRelease"), true);

    QCOMPARE(recorder_.filterWhats(), QStringList({ "released" }));
    QCOMPARE(recorder_.filterRecords.at(0).key, int(Qt::Key_E));
    QCOMPARE(recorder_.filterRecords.at(0).modifiers, int(Qt::AltModifier));
    QVERIFY(recorder_.viewKeys.isEmpty());
}

void TestKeyEventFilter::injectWithoutListeners()
{
    // A filter with no connected handler accepts nothing, so both injections return false.
    KeyEventFilter lonely;
    QVERIFY(!lonely.injectKeyPressed(Qt::Key_J));
    QVERIFY(!lonely.injectKeyReleased(Qt::Key_J, Qt::ShiftModifier, QStringLiteral("J"), true, 2));
}

void TestKeyEventFilter::sendToFilteredObject()
{
    // The key is delivered to the view through the filter: the handler reports it first, and the
    // receiver gets it because the handler left it unaccepted.
    QCOMPARE(callRoot("sendPress"), true);

    QCOMPARE(recorder_.filterWhats(), QStringList({ "pressed" }));
    const FilterRecord &record = recorder_.filterRecords.at(0);
    QCOMPARE(record.key, int(Qt::Key_F));
    QCOMPARE(record.isSpontaneous, false);
    QCOMPARE(record.acceptedOnEntry, false);
    QCOMPARE(record.count, 1);
    QCOMPARE(recorder_.viewKeys, QStringList({ "pressed " + hex(Qt::Key_F) }));
}

void TestKeyEventFilter::sendSwallowedByHandler()
{
    root()->setProperty("swallow", true);
    // The result stays true when the handler swallows the key and the receiver gets nothing.
    QCOMPARE(callRoot("sendPress"), true);

    QCOMPARE(recorder_.filterRecords.size(), 1);
    QVERIFY(recorder_.viewKeys.isEmpty());
}

void TestKeyEventFilter::sendRelease()
{
    QCOMPARE(callRoot("sendRelease"), true);

    QCOMPARE(recorder_.filterWhats(), QStringList({ "released" }));
    const FilterRecord &record = recorder_.filterRecords.at(0);
    QCOMPARE(record.key, int(Qt::Key_G));
    QCOMPARE(record.modifiers, int(Qt::ControlModifier));
    QCOMPARE(record.text, QStringLiteral("g"));
    QCOMPARE(recorder_.viewKeys, QStringList({ "released " + hex(Qt::Key_G) }));
}

void TestKeyEventFilter::sendWithoutFilteredObject()
{
    // Nobody to deliver to: nothing is delivered, nothing reported, and the
    // answer is not the "handled" a delivery to nobody would give.
    KeyEventFilter orphan;
    // Counts keyPressed emissions, to show that nothing reaches the handlers when there is no
    // object to deliver to.
    QSignalSpy pressed(&orphan, &KeyEventFilter::keyPressed);
    QVERIFY(!orphan.sendKeyPressedToFilteredObject(Qt::Key_K));
    QVERIFY(!orphan.sendKeyReleasedToFilteredObject(Qt::Key_K));
    QCOMPARE(pressed.count(), 0);
}

void TestKeyEventFilter::inputInterval()
{
    // The filter reports the platform's keyboard input interval from the style hints.
    const int expected = QGuiApplication::styleHints()->keyboardInputInterval();
    QCOMPARE(root()->property("interval").toInt(), expected);

    int invoked = -1;
    // Also called by name through the meta-object system, which only works when inputInterval is
    // invokable from there.
    QVERIFY(QMetaObject::invokeMethod(filter_, "inputInterval", Q_RETURN_ARG(int, invoked)));
    QCOMPARE(invoked, expected);
}

VELLORA_TEST_MAIN(TestKeyEventFilter)
#include "tst_keyeventfilter.moc"
