// The base of the template renderer: one signal for a change of any of the
// object's own properties, found through its (QML-extended) meta-object.

#include "propertychangeobserver.h"

#include <QMetaMethod>
#include <QMetaProperty>

PropertyChangeObserver::PropertyChangeObserver(QObject *parent) : QObject(parent) { }

QStringList PropertyChangeObserver::ignoredPropertyNames() const
{
    return ignoredPropertyNames_;
}

void PropertyChangeObserver::setIgnoredPropertyNames(const QStringList &names)
{
    if (names == ignoredPropertyNames_)
        return;
    ignoredPropertyNames_ = names;
    emit ignoredPropertyNamesChanged();
}

void PropertyChangeObserver::classBegin() { }

void PropertyChangeObserver::componentComplete()
{
    // Only now does the meta-object hold the properties the document declared.
    const QMetaObject *meta = metaObject();
    const int slotIndex = staticMetaObject.indexOfSlot("notifySignalFired()");
    // objectName and ignoredPropertyNames are the observer's own, not content.
    for (int i = staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.hasNotifySignal())
            continue;
        QMetaObject::connect(this, property.notifySignalIndex(), this, slotIndex,
                             Qt::DirectConnection);
    }
}

void PropertyChangeObserver::notifySignalFired()
{
    const int signalIndex = senderSignalIndex();
    const QMetaObject *meta = metaObject();
    for (int i = staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.notifySignalIndex() != signalIndex)
            continue;
        const QString name = QString::fromLatin1(property.name());
        if (!ignoredPropertyNames_.contains(name))
            emit propertyChanged(name);
    }
}
