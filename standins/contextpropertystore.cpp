/*
 * Keeps one process-wide table of context values and signals a key only when its stored value
 * actually changes; setting an invalid value removes the key.
 */
#include "contextpropertystore.h"

#include "guardedglobalstatic.h"

ContextPropertyStore *ContextPropertyStore::instance()
{
    return GuardedGlobalStatic<ContextPropertyStore>::instance();
}

void ContextPropertyStore::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        unsetValue(key);
        return;
    }
    auto it = values_.find(key);
    // The type check makes equal values of different types, such as int 1 and double 1.0, count as
    // a change, so the switch is announced.
    if (it != values_.end() && it.value() == value && it.value().typeId() == value.typeId())
        return;
    values_.insert(key, value);
    emit valueChanged(key);
}

void ContextPropertyStore::unsetValue(const QString &key)
{
    if (values_.remove(key) > 0)
        emit valueChanged(key);
}
