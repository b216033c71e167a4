/*
 * Both hooks make the adapter on first use through ensureAdapter(). Only the view hook publishes
 * it to QML, and only when it is given a non-null view.
 */
#include "qmkeysaddon.h"

#include "qmkeysadapter.h"
#include "singletoncreators.h"

#include <QQmlContext>
#include <QQuickView>

REGISTER_SINGLETON(QmKeysAddOn)

QmKeysAddOn::QmKeysAddOn()
{
    qDebug("Registering QmKeysAddOn");
}

void QmKeysAddOn::hookDeclarativeView(QQuickView *view)
{
    ensureAdapter();
    if (view)
        view->rootContext()->setContextProperty(QStringLiteral("qmKeysAdapter"), adapter_);
}

void QmKeysAddOn::hookPlaybackController(PlaybackController *)
{
    ensureAdapter();
}

void QmKeysAddOn::ensureAdapter()
{
    if (!adapter_)
        adapter_ = new QmKeysAdapter(this);
}
