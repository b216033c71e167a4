#include "contextproperty.h"

#include "contextpropertystore.h"

ContextProperty::ContextProperty(const QString &key, QObject *parent) : QObject(parent), key_(key)
{
    connect(ContextPropertyStore::instance(), &ContextPropertyStore::valueChanged, this,
            &ContextProperty::storeValueChanged);
}

QVariant ContextProperty::value() const
{
    return ContextPropertyStore::instance()->value(key_);
}

void ContextProperty::storeValueChanged(const QString &key)
{
    if (key == key_)
        emit valueChanged();
}
