#pragma once

#include <QString>
#include <QStringList>

// Where this installation and the user's data live: the application,
// configuration, cache and decoder plug-in directories, the settings and
// database files, and whether the installation is self-contained (portable,
// with all data in a folder beside the program). Also turns the file names
// that playlists store into placeholder form and back, so that a portable
// installation can be moved.
//
// Threads: init() runs once on the main thread before any other thread reads
// the configuration; afterwards the object is only read, from any thread,
// without a lock.
class GlobalConfiguration
{
public:
    static GlobalConfiguration *instance();
    virtual ~GlobalConfiguration();

    // Works out every directory and file name from the program's own path (the
    // first of the application's arguments) and the portable-mode file beside
    // it, then creates the configuration and cache directories. Needs the
    // application object and its organisation name. Of the two places for
    // the configuration in the home directory, one that holds the database
    // wins over one that does not; otherwise ~/.config decides.
    void init();

    // A stored path with a leading "%CONFIG%", "%APP%" or "%VOL%" in absolute
    // form; any other path unchanged.
    QString expandPath(const QString &path) const;
    // The form in which a path is stored: in a self-contained installation a
    // path under the configuration or application directory gets its
    // placeholder; otherwise the path unchanged.
    QString contractPath(const QString &path) const;

    // The directories end with "/", except pluginDir, which is empty when no
    // candidate exists.
    QString appDir() const { return appDir_; }
    QString volumeRoot() const { return volumeRoot_; }
    QString appFilePath() const { return appFilePath_; }
    QString configDir() const { return configDir_; }
    QString cacheDir() const { return cacheDir_; }
    QString settingsFile() const { return settingsFile_; }
    QString databaseFile() const { return databaseFile_; }
    QString pluginDir() const { return pluginDir_; }
    bool selfContained() const { return selfContained_; }

    // The places searched for the plug-in directory, most preferred first.
    static QStringList pluginDirCandidates(const QString &appDir, const QString &baseName);

private:
    GlobalConfiguration() = default;
    Q_DISABLE_COPY(GlobalConfiguration)

    static QString programPath();

    QString appDir_;
    QString volumeRoot_;
    QString appFilePath_;
    QString configDir_;
    QString cacheDir_;
    QString settingsFile_;
    QString databaseFile_;
    QString pluginDir_;
    bool selfContained_ = false;
};
