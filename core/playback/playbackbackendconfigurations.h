#pragma once

#include <QReadWriteLock>
#include <QString>
#include <QStringList>

// The table of file types: which backend (by factory name) plays files of
// which extensions, and the flat list of every configured extension, which
// decides what a folder scan takes for a media file at all. Each
// configuration is a comma-separated list of lower-case extensions without
// dots ("ogg,opus,oga") with the name of its backend.
//
// Threads: filled on the GUI thread during start-up; read there by the
// playback controller and on pool threads by folder scans. lock_ guards the
// three lists, so a table rebuilt while a scan runs is seen either whole or
// not at all.
class PlaybackBackendConfigurations
{
public:
    PlaybackBackendConfigurations() = default;
    virtual ~PlaybackBackendConfigurations();

    // Made on first use and never destroyed.
    static PlaybackBackendConfigurations *instance();

    // Replaces the table by the built-in file types, all played by the default
    // backend of the PlaybackBackendRegistry; an empty table when no backend
    // is registered. Calling it again gives the same table, not a longer one.
    void setupDefaults();
    // Appends a configuration; supportedExtensions() follows only after
    // rebuildSupportedExtensions().
    void addConfiguration(const QString &extensionList, const QString &backendName);
    // Every extension of every configuration in order, empty parts skipped,
    // nothing trimmed, duplicates kept.
    void rebuildSupportedExtensions();

    // A file counts as media when its lower-cased suffix is an element of
    // this list.
    QStringList supportedExtensions() const;
    // One entry per configuration, and the backend name of each.
    QStringList extensionLists() const;
    QStringList backendNames() const;

    // The backend of the first configuration whose list contains the
    // extension as text, ignoring case; empty when none does. The match is on
    // the whole list, not on its elements, so "m4" finds "m4a,m4p,m4b,aac" and
    // an empty extension finds the first configuration.
    QString backendNameForExtension(QString extension) const;
    // The lookup for the text after the last "." of a file name, or for the
    // whole name when it holds no ".". Expects a name without folders.
    QString backendNameForFile(const QString &fileName) const;

private:
    Q_DISABLE_COPY(PlaybackBackendConfigurations)

    void rebuildSupportedExtensionsLocked();

    mutable QReadWriteLock lock_;
    QStringList extensionLists_;
    QStringList backendNames_; // parallel to extensionLists_
    QStringList supportedExtensions_;
};
