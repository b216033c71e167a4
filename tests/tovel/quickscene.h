#pragma once

#include "cursorarea.h"
#include "declarativekeyevent.h"
#include "declarativemouseevent.h"
#include "keyeventfilter.h"
#include "rawmousearea.h"
#include "touchdetector.h"

#include <QByteArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QString>

// Real Qt Quick scenes made from QML text, for the tests of the component
// library's items. The library's types are registered under the module name
// and version the application gives them.
namespace TovelTest {

inline void registerTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    const char *uri = "Tovel";
    qmlRegisterType<CursorArea>(uri, 1, 0, "CursorArea");
    qmlRegisterType<TouchDetector>(uri, 1, 0, "TouchDetector");
    qmlRegisterAnonymousType<DeclarativeMouseEvent>(uri, 1);
    qmlRegisterType<RawMouseArea>(uri, 1, 0, "RawMouseArea");
    qmlRegisterAnonymousType<DeclarativeKeyEvent>(uri, 1);
    qmlRegisterAnonymousType<KeyEventFilter>(uri, 1);
}

// Loads the QML text as the view's content; the errors, or an empty string.
inline QString loadScene(QQuickView &view, const QByteArray &qml)
{
    // The view keeps the component it shows; it lives as long as the view.
    auto *component = new QQmlComponent(view.engine(), &view);
    component->setData(qml, QUrl());
    QObject *root = component->create();
    if (!root)
        return component->errorString();
    view.setContent(QUrl(), component, root);
    return QString();
}

template<typename T = QQuickItem>
T *findItem(QQuickView &view, const QString &name)
{
    if (!view.rootObject())
        return nullptr;
    if (view.rootObject()->objectName() == name)
        return qobject_cast<T *>(view.rootObject());
    return view.rootObject()->findChild<T *>(name);
}

} // namespace TovelTest
