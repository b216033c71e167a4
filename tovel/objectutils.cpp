#include "objectutils.h"

#include "debugtrace.h"

#include <QJSValue>
#include <QMetaObject>

#include <utility>
#include <vector>

ObjectUtils::ObjectUtils(QObject *parent) : QObject(parent) { }

bool ObjectUtils::isNull(QObject *target)
{
    return target == nullptr;
}

QString ObjectUtils::className(QObject *target)
{
    if (!target)
        return QString();
    return QString::fromLatin1(target->metaObject()->className());
}

bool ObjectUtils::sameClass(QObject *object1, QObject *object2)
{
    return className(object1) == className(object2);
}

bool ObjectUtils::sameReference(QObject *object1, QObject *object2)
{
    return object1 == object2;
}

bool ObjectUtils::inherits(QObject *target, const QString &className)
{
    if (!target)
        return false;
    return target->inherits(className.toLatin1().constData());
}

QObject *ObjectUtils::objectify(const QVariant &object)
{
    // A script object handed over as a plain variant arrives wrapped in a
    // QJSValue rather than as the object pointer itself.
    if (object.metaType() == QMetaType::fromType<QJSValue>())
        return object.value<QJSValue>().toQObject();
    if (object.canConvert<QObject *>())
        return object.value<QObject *>();
    return nullptr;
}

QVariant ObjectUtils::objectToVariant(QObject *object)
{
    return QVariant::fromValue(object);
}

QString ObjectUtils::objectAsString(QObject *object)
{
    if (!object)
        return QStringLiteral("NULL");
    QByteArray name = object->objectName().toUtf8();
    if (!name.isEmpty())
        name += ' ';
    return QString::asprintf("%s(%s%p)", object->metaObject()->className(), name.constData(),
                             static_cast<const void *>(object));
}

void ObjectUtils::dumpObjectTree(QObject *target)
{
    if (!target)
        return;

    // An explicit stack, so that a deep tree cannot exhaust the call stack.
    std::vector<std::pair<QObject *, int>> pending{ { target, 0 } };
    while (!pending.empty()) {
        const auto [object, depth] = pending.back();
        pending.pop_back();

        debugPrint(QString(qsizetype(depth) * 4, QLatin1Char(' ')) + objectAsString(object));

        const QObjectList &children = object->children();
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            pending.emplace_back(*it, depth + 1);
    }
}

QObject *ObjectUtils::findObjectByObjectName(QObject *rootElement, const QString &objectName)
{
    if (!rootElement)
        return nullptr;

    // Pre-order with an explicit stack: children are pushed in reverse so the
    // first child and its whole subtree come off the stack before the second.
    std::vector<QObject *> pending{ rootElement };
    while (!pending.empty()) {
        QObject *object = pending.back();
        pending.pop_back();

        if (object->objectName() == objectName)
            return object;

        const QObjectList &children = object->children();
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            pending.push_back(*it);
    }
    return nullptr;
}
