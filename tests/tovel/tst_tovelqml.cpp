// The module's QML components and scripts, tested from QML in a real engine
// that the library's own plug-in sets up, as the application sets it up.

#include "testsupport.h"
#include "tovelengine.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

class TovelQmlSetup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine) { TovelTest::initializeEngine(engine); }

private:
    // Made before the application, like in every other test of the project.
    VelloraTest::IsolatedEnvironment environment_;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_tovelqml, TovelQmlSetup)

#include "tst_tovelqml.moc"
