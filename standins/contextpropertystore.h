#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

// The in-process stand-in for the phone's context framework: one table of
// named values that providers (ContextProvider::Property) write and
// subscribers (ContextProperty) read and follow. An unset value is an invalid
// QVariant. Platform values that a desktop lacks, such as the audio route,
// are written here by whatever stands in for their provider.
//
// Threads: the GUI thread only; no locks.
class ContextPropertyStore : public QObject
{
    Q_OBJECT

public:
    static ContextPropertyStore *instance();

    QVariant value(const QString &key) const { return values_.value(key); }
    // Both emit valueChanged(key) only when the stored value changes.
    void setValue(const QString &key, const QVariant &value);
    void unsetValue(const QString &key);

signals:
    void valueChanged(const QString &key);

private:
    QHash<QString, QVariant> values_;
};
