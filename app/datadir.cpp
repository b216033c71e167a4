/*
 * Tries the candidates in list order and returns the first one whose folder exists. Each candidate
 * is joined to subDir with no separator, so every fixed candidate ends in a slash.
 */
#include "datadir.h"

#include "globalconfiguration.h"

#include <QDir>
#include <QStringList>

QString findDataDir(const QString &subDir)
{
    const QString app = GlobalConfiguration::instance()->appDir();
    const QStringList candidates = {
        app,
        app + QStringLiteral("../Resources/"),
        QStringLiteral("/usr/share/vellora/"),
        QStringLiteral("/usr/local/share/vellora/"),
        app + QStringLiteral("distro/"),
        app + QStringLiteral("../"),
        app + QStringLiteral("../distro/"),
        app + QStringLiteral("../vellora/"),
        app + QStringLiteral("../vellora/distro/"),
    };
    for (const QString &candidate : candidates) {
        QString dir = candidate + subDir;
        // Only existence is checked. With appDir() "/opt/v/" and subDir "ui", "/opt/v/ui" is tried
        // first, then "/opt/v/../Resources/ui".
        if (QDir(dir).exists())
            return dir;
    }
    return QString();
}
