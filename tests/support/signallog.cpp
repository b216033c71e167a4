/*
 * Records, in order, the name of every signal that an object's class adds to QObject's, by
 * connecting each signal to one record slot. changes() filters that log down to the two playlist
 * change signals.
 */
#include "signallog.h"

#include <QMetaMethod>

namespace VelloraTest {

SignalLog::SignalLog(QObject *object)
{
    const QMetaObject *meta = object->metaObject();
    const QMetaMethod recordMethod =
            staticMetaObject.method(staticMetaObject.indexOfSlot("record()"));
    // Starting past QObject's own methods skips signals such as destroyed.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            connect(object, meta->method(i), this, recordMethod);
    }
}

QStringList SignalLog::changes() const
{
    QStringList result;
    for (const QString &name : names) {
        if (name == QLatin1String("playListAboutToChange")
            || name == QLatin1String("playListChanged"))
            result.append(name);
    }
    return result;
}

void SignalLog::record()
{
    // All signals share this slot, so the sender's signal index tells which one fired.
    names.append(QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name()));
}

} // namespace VelloraTest
