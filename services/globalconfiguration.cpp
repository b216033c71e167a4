#include "globalconfiguration.h"

#include "helperfunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString programName = QStringLiteral("vellora");
const QString databaseFileName = QStringLiteral("vellora.sqlite3");

const QString configPlaceholder = QStringLiteral("%CONFIG%");
const QString appPlaceholder = QStringLiteral("%APP%");
const QString volumePlaceholder = QStringLiteral("%VOL%");

bool isDirectory(const QString &path)
{
    return QFileInfo(path).isDir();
}

} // namespace

GlobalConfiguration *GlobalConfiguration::instance()
{
    // Lives to the end of the process: readers on other threads may still ask
    // for paths while static objects are being destroyed.
    static GlobalConfiguration *configuration = new GlobalConfiguration;
    return configuration;
}

GlobalConfiguration::~GlobalConfiguration() = default;

QString GlobalConfiguration::programPath()
{
    QString path = QCoreApplication::arguments().value(0);
    // A bare name was found by the shell through PATH, not in the working
    // directory; look it up the same way, or the installation would be taken
    // to be wherever the user happened to start the program from.
    if (!path.isEmpty() && !path.contains(QLatin1Char('/'))) {
        QString found = QStandardPaths::findExecutable(path);
        if (!found.isEmpty())
            return found;
    }
    return path;
}

QStringList GlobalConfiguration::pluginDirCandidates(const QString &appDir, const QString &baseName)
{
    return {
        appDir + QLatin1String("plugins"),
        appDir + QLatin1String("../plugins"),
        QLatin1String("/opt/") + baseName + QLatin1String("/plugins"),
        QLatin1String("/usr/share/") + baseName + QLatin1String("/lib/plugins"),
        QLatin1String("/usr/share/") + baseName + QLatin1String("/plugins"),
    };
}

void GlobalConfiguration::init()
{
    const QFileInfo program(programPath());
    appFilePath_ = program.absoluteFilePath();
    appDir_ = program.absolutePath();
    if (!appDir_.endsWith(QLatin1Char('/')))
        appDir_ += QLatin1Char('/');
    volumeRoot_ = QStringLiteral("/");

    // Up to the first ".": vellora.bin and vellora share one portable-mode file.
    const QString baseName = program.baseName();

    const QString portableFile = appDir_ + baseName + QLatin1String(".ini");
    selfContained_ = false;
    if (QFileInfo::exists(portableFile)) {
        const QSettings portable(portableFile, QSettings::IniFormat);
        selfContained_ =
                portable.value(QStringLiteral("Application/selfcontained"), false).toBool();
    }

    if (selfContained_) {
        configDir_ = appDir_ + QLatin1String("data/");
        cacheDir_ = configDir_ + QLatin1String("cache/");
    } else {
        const QString home = QDir::homePath();
        const QString xdgConfigDir = home + QLatin1String("/.config/")
                + QCoreApplication::organizationName() + QLatin1Char('/') + programName
                + QLatin1Char('/');
        const QString hiddenConfigDir = home + QLatin1String("/.") + programName + QLatin1Char('/');
        // ~/.config may appear after a first start wrote everything to the
        // hidden folder (the sound server's client creates ~/.config/pulse):
        // the folder that holds the user's database is the one to go on with.
        // With both or neither holding one, ~/.config decides.
        const bool xdgHasDatabase = QFileInfo::exists(xdgConfigDir + databaseFileName);
        const bool hiddenHasDatabase = QFileInfo::exists(hiddenConfigDir + databaseFileName);
        const bool useXdg = xdgHasDatabase != hiddenHasDatabase
                ? xdgHasDatabase
                : isDirectory(home + QLatin1String("/.config"));
        configDir_ = useXdg ? xdgConfigDir : hiddenConfigDir;
        if (isDirectory(home + QLatin1String("/.cache")))
            cacheDir_ = home + QLatin1String("/.cache/") + programName + QLatin1Char('/');
        else
            cacheDir_ = configDir_;
    }

    pluginDir_ = firstExistingDirectory(pluginDirCandidates(appDir_, baseName));

    // Failures surface later, where the directories are used.
    QDir().mkpath(configDir_);
    QDir().mkpath(cacheDir_);

    settingsFile_ = configDir_ + QLatin1String("vellora.conf");
    databaseFile_ = configDir_ + databaseFileName;
}

QString GlobalConfiguration::expandPath(const QString &path) const
{
    // The one character after the placeholder is the separator that
    // contractPath() wrote; it is dropped whatever it is.
    if (path.startsWith(configPlaceholder))
        return configDir_ + path.mid(configPlaceholder.size() + 1);
    if (path.startsWith(appPlaceholder))
        return appDir_ + path.mid(appPlaceholder.size() + 1);
    if (path.startsWith(volumePlaceholder))
        return volumeRoot_ + path.mid(volumePlaceholder.size() + 1);
    return path;
}

QString GlobalConfiguration::contractPath(const QString &path) const
{
    if (!selfContained_)
        return path;
    // The configuration directory lies inside the application directory here,
    // so it has to be tried first.
    if (path.startsWith(configDir_))
        return configPlaceholder + QLatin1Char('/') + path.mid(configDir_.size());
    if (path.startsWith(appDir_))
        return appPlaceholder + QLatin1Char('/') + path.mid(appDir_.size());
    return path;
}
