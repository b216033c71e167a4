/*
 * Registers the add-on when the program starts. Each view hook then registers the aligned timer
 * type for QML and marks it as present on that view.
 */
#include "systemalignedtimeraddon.h"

#include "qsystemalignedtimer.h"
#include "singletoncreators.h"

#include <QQmlContext>
#include <QQuickView>
#include <qqml.h>

REGISTER_SINGLETON(SystemAlignedTimerAddOn)

SystemAlignedTimerAddOn::SystemAlignedTimerAddOn()
{
    qDebug("Registering SystemAlignedTimerAddOn");
}

void SystemAlignedTimerAddOn::hookDeclarativeView(QQuickView *view)
{
    qmlRegisterType<QSystemAlignedTimer>("net.nimbrel.vellor", 1, 0, "SystemAlignedTimer");
    // A null view still gets the QML type registered; only the context flag is skipped.
    if (view)
        view->rootContext()->setContextProperty(QStringLiteral("hasSystemAlignedTimer"), true);
}
