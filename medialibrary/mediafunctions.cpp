#include "mediafunctions.h"

QString fileNameFromPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString directoryFromPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash + 1);
}

bool isLocalFile(const QString &location)
{
    return !location.startsWith(QLatin1String("http://"))
            && !location.startsWith(QLatin1String("https://"));
}

QExtStringList toQExtStringList(const QStringList &list)
{
    QExtStringList result;
    result.reserve(list.size());
    for (const QString &entry : list)
        result.append(qMakePair(entry, 0));
    return result;
}

MediaIDList toMediaIDList(const QVariantList &list)
{
    MediaIDList result;
    for (const QVariant &entry : list) {
        bool ok = false;
        const int id = entry.toInt(&ok);
        if (ok)
            result.append(id);
    }
    return result;
}

QVariantList toVariantList(const MediaIDList &list)
{
    QVariantList result;
    result.reserve(list.size());
    for (int id : list)
        result.append(QVariant(id));
    return result;
}
