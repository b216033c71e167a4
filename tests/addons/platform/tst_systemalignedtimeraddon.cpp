/*
 * Tests SystemAlignedTimerAddOn, created from the start-up singleton list. Hooking it to a
 * QQuickView sets the hasSystemAlignedTimer context property and makes the SystemAlignedTimer QML
 * type usable. A scene compiled in that view's engine reads the property and an enum value, starts
 * a single-shot timer and waits for its one timeout.
 */
#include "addonmanager.h"
#include "guardedglobalstatic.h"
#include "singletoncreators.h"
#include "systemalignedtimeraddon.h"
#include "testsupport.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>

#include <memory>

// The aligned-timer add-on as the program starts it: made by the start-up
// registration list, then hooked to a real view, whose scenes see the timer
// type and the property that announces it.
class TestSystemAlignedTimerAddOn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void viewHookOffersTheTimer();
};

void TestSystemAlignedTimerAddOn::initTestCase()
{
    QTest::ignoreMessage(QtDebugMsg, "Registering SystemAlignedTimerAddOn");
    initializeSingletons(singletonCreators());
    QVERIFY(GuardedGlobalStatic<SystemAlignedTimerAddOn>::existing());
}

void TestSystemAlignedTimerAddOn::viewHookOffersTheTimer()
{
    QQuickView view;
    // Unset before the hook, so the true value that follows can only come from
    // hookDeclarativeView.
    QVERIFY(!view.rootContext()
                     ->contextProperty(QStringLiteral("hasSystemAlignedTimer"))
                     .isValid());
    AddOnManager::instance()->hookDeclarativeView(&view);
    QCOMPARE(view.rootContext()->contextProperty(QStringLiteral("hasSystemAlignedTimer")),
             QVariant(true));

    QQmlComponent component(view.engine());
    component.setData("import QtQuick 2.15\nimport net.nimbrel.vellor 1.0\n"
                      "Item {\n"
                      "  property bool announced: hasSystemAlignedTimer\n"
                      "  property int fired: 0\n"
                      "  property alias timer: timer\n"
                      "  property int invalidArgument: SystemAlignedTimer.InvalidArgument\n"
                      "  SystemAlignedTimer {\n"
                      "    id: timer\n"
                      "    singleShot: true\n"
                      "    onTimeout: fired++\n"
                      "  }\n"
                      "  function startTimer() { timer.start(0, 1) }\n"
                      "}\n",
                      QUrl(QStringLiteral("file:///timer.qml")));
    // The created scene is owned here and deleted before the view, since the function ends with
    // both on the stack.
    std::unique_ptr<QObject> scene(component.create(view.rootContext()));
    QVERIFY2(scene, qPrintable(component.errorString()));
    QVERIFY(scene->property("announced").toBool());
    // The enum must be visible from QML with the value 2.
    QCOMPARE(scene->property("invalidArgument").toInt(), 2);
    // startTimer calls start(0, 1); the timer must be active right after it returns.
    QVERIFY(QMetaObject::invokeMethod(scene.get(), "startTimer"));
    auto *timer = scene->property("timer").value<QObject *>();
    QVERIFY(timer);
    QVERIFY(timer->property("active").toBool());
    // Waits for exactly one timeout; as a single-shot timer it must then be inactive.
    QTRY_COMPARE(scene->property("fired").toInt(), 1);
    QVERIFY(!timer->property("active").toBool());
}

VELLORA_TEST_MAIN(TestSystemAlignedTimerAddOn)
#include "tst_systemalignedtimeraddon.moc"
