#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// What scripts cannot ask about objects themselves: null tests, class names,
// identity, inheritance, variant conversion and the search of an object tree
// by object name. Stateless; the QML library gives each engine one instance
// as "ObjectUtils", and native code calls findObjectByObjectName directly.
//
// Threads: GUI thread (the objects it is given live there).
class ObjectUtils : public QObject
{
    Q_OBJECT

public:
    explicit ObjectUtils(QObject *parent = nullptr);

    Q_INVOKABLE static bool isNull(QObject *target);
    // A null string for a null target.
    Q_INVOKABLE static QString className(QObject *target);
    // Two null objects are of the same class; a null and a real one are not.
    Q_INVOKABLE static bool sameClass(QObject *object1, QObject *object2);
    Q_INVOKABLE static bool sameReference(QObject *object1, QObject *object2);
    // In the meta-object sense, interfaces declared with Q_INTERFACES included.
    Q_INVOKABLE static bool inherits(QObject *target, const QString &className);
    // Null unless the variant holds an object.
    Q_INVOKABLE static QObject *objectify(const QVariant &object);
    Q_INVOKABLE static QVariant objectToVariant(QObject *object);
    // "ClassName(objectName 0x...)", or "NULL".
    Q_INVOKABLE static QString objectAsString(QObject *object);
    // One trace line per object of the tree, indented by depth; written only
    // while tracing is on.
    Q_INVOKABLE static void dumpObjectTree(QObject *target);
    // Depth first, the root before its children, children in order; the
    // first object whose name equals objectName exactly, or null.
    Q_INVOKABLE static QObject *findObjectByObjectName(QObject *rootElement,
                                                       const QString &objectName);
};
