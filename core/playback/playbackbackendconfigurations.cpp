/*
 * Holds the file-type table as parallel lists, with one extension list and one backend name per
 * configuration, plus a flat list of every extension derived from them. setupDefaults() and
 * addConfiguration() fill the table, and rebuildSupportedExtensions() refreshes the flat list.
 * Lookups walk the configurations in order and answer the backend name of the first match.
 */
#include "playback/playbackbackendconfigurations.h"

#include "playback/abstractplaybackbackendfactory.h"
#include "playback/playbackbackendregistry.h"

#include <utility>

namespace {

// In the order in which lookups try them.
const char *const defaultExtensionLists[] = {
    "ogg,opus,oga", "flac", "mp3", "m4a,m4p,m4b,aac",
    "mp4,m4v",      "mpc",  "ape", "avi,divx",
    "mkv",          "mov",  "wma", "wmv",
    "wv",           "wav",  "asf", "mpg,mpeg",
};

} // namespace

PlaybackBackendConfigurations::~PlaybackBackendConfigurations() = default;

PlaybackBackendConfigurations *PlaybackBackendConfigurations::instance()
{
    // Never deleted: a scan on a pool thread may still ask while the static
    // objects of the process are being destroyed.
    static PlaybackBackendConfigurations *const configurations = new PlaybackBackendConfigurations;
    return configurations;
}

void PlaybackBackendConfigurations::setupDefaults()
{
    // Asked before locking: the factory is the engine's code, not ours.
    AbstractPlaybackBackendFactory *factory = PlaybackBackendRegistry::instance()->defaultFactory();
    const QString backendName = factory ? factory->name() : QString();

    // Both lists are emptied before the refill, so with a factory every call leaves the same
    // sixteen configurations, each paired with the same backend name.
    QWriteLocker locker(&lock_);
    extensionLists_.clear();
    backendNames_.clear();
    if (factory) {
        for (const char *extensionList : defaultExtensionLists) {
            extensionLists_.append(QLatin1String(extensionList));
            backendNames_.append(backendName);
        }
    }
    // Rebuilt under the same write lock, so a reader never sees the new table with the old flat
    // list.
    rebuildSupportedExtensionsLocked();
}

void PlaybackBackendConfigurations::addConfiguration(const QString &extensionList,
                                                     const QString &backendName)
{
    QWriteLocker locker(&lock_);
    extensionLists_.append(extensionList);
    backendNames_.append(backendName);
}

void PlaybackBackendConfigurations::rebuildSupportedExtensions()
{
    QWriteLocker locker(&lock_);
    rebuildSupportedExtensionsLocked();
}

void PlaybackBackendConfigurations::rebuildSupportedExtensionsLocked()
{
    supportedExtensions_.clear();
    for (const QString &extensionList : std::as_const(extensionLists_))
        supportedExtensions_.append(extensionList.split(QLatin1Char(','), Qt::SkipEmptyParts));
}

QStringList PlaybackBackendConfigurations::supportedExtensions() const
{
    QReadLocker locker(&lock_);
    return supportedExtensions_;
}

QStringList PlaybackBackendConfigurations::extensionLists() const
{
    QReadLocker locker(&lock_);
    return extensionLists_;
}

QStringList PlaybackBackendConfigurations::backendNames() const
{
    QReadLocker locker(&lock_);
    return backendNames_;
}

QString PlaybackBackendConfigurations::backendNameForExtension(QString extension) const
{
    extension = extension.toLower();
    QReadLocker locker(&lock_);
    // The first configuration that matches wins: "mp" stops at "mp3" before "mp4,m4v", and "m4v"
    // passes over "m4a,m4p,m4b,aac" to reach "mp4,m4v".
    for (qsizetype i = 0; i < extensionLists_.size(); ++i) {
        if (extensionLists_.at(i).contains(extension, Qt::CaseInsensitive))
            return backendNames_.at(i);
    }
    return QString();
}

QString PlaybackBackendConfigurations::backendNameForFile(const QString &fileName) const
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // For "live.set.flac" the lookup is for "flac"; for "README" the whole name is looked up.
    return backendNameForExtension(dot < 0 ? fileName : fileName.mid(dot + 1));
}
