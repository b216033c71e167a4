/*
 * Checks from QML scenes that TouchDetector's touchDeviceActive reads false through both a binding
 * and the C++ getter. It also checks that assigning the flag in QML fails at compile time, and
 * that real touches in a shown window neither change it nor emit its change signal. initTestCase
 * runs TovelTest::registerTypes before any case loads a scene that imports Tovel.
 */
#include "quickscene.h"
#include "testsupport.h"

#include <QQmlComponent>
#include <QSignalSpy>

#include <memory>

// The touch detector's flag: nothing detects touch devices, so it is false
// everywhere and scripts cannot change it.
class TestTouchDetector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flagIsFalse();
    void flagIsReadOnly();
    void flagStaysFalseUnderTouches();
};

void TestTouchDetector::initTestCase()
{
    TovelTest::registerTypes();
}

void TestTouchDetector::flagIsFalse()
{
    QQuickView view;
    // loadScene's errors come back as a string, so comparing with an empty QString prints any load
    // error in the failure message.
    QCOMPARE(TovelTest::loadScene(view,
                                  "import QtQuick\n"
                                  "import Tovel 1.0\n"
                                  "Item {\n"
                                  "    TouchDetector { id: first; objectName: \"first\" }\n"
                                  "    TouchDetector { objectName: \"second\" }\n"
                                  "    readonly property bool seen: first.touchDeviceActive\n"
                                  "}\n"),
             QString());
    // Two separate instances are checked, so a value that depends on which detector is asked would
    // show here.
    QCOMPARE(view.rootObject()->property("seen").toBool(), false);
    QCOMPARE(TovelTest::findItem<TouchDetector>(view, "second")->touchDeviceActive(), false);
}

void TestTouchDetector::flagIsReadOnly()
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "import Tovel 1.0\n"
                      "TouchDetector { touchDeviceActive: true }\n",
                      QUrl());
    // The read-only assignment is rejected while the data compiles, so the component is in error
    // without create() being called.
    QVERIFY(component.isError());
    QVERIFY2(component.errorString().contains(QLatin1String("read-only")),
             qPrintable(component.errorString()));
}

void TestTouchDetector::flagStaysFalseUnderTouches()
{
    QQuickView view;
    QCOMPARE(TovelTest::loadScene(view,
                                  "import QtQuick\n"
                                  "import Tovel 1.0\n"
                                  "TouchDetector { width: 100; height: 100 }\n"),
             QString());
    view.show();
    // Touch events are sent only once the window is exposed, so they actually reach the detector.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *detector = qobject_cast<TouchDetector *>(view.rootObject());
    // The spy is connected before any touch, so a change emitted during the press or release is
    // counted.
    QSignalSpy changed(detector, &TouchDetector::touchDeviceActiveChanged);

    std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
    // Touch point 0 presses and releases at the centre of the 100 by 100 detector.
    QTest::touchEvent(&view, device.get()).press(0, QPoint(50, 50));
    QTest::touchEvent(&view, device.get()).release(0, QPoint(50, 50));

    QCOMPARE(changed.count(), 0);
    QCOMPARE(detector->touchDeviceActive(), false);
}

VELLORA_TEST_MAIN(TestTouchDetector)
#include "tst_touchdetector.moc"
