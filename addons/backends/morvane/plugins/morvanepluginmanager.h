#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>

class AudioDecoder;
class Media;
class MorvaneDecoderPlugin;
class QPluginLoader;

// The media library's shared media pointer, declared again (an identical
// typedef is allowed) so that the plug-in manager does not depend on the media
// library for a parameter it never looks at.
typedef QSharedPointer<Media> SharedMediaPointer;

// Present for plug-ins that want a common QObject base; the engine never
// creates one.
class MorvanePlugin : public QObject
{
    Q_OBJECT

public:
    explicit MorvanePlugin(QObject *parent = nullptr);
    ~MorvanePlugin() override;
};

// Finds the decoder plug-in libraries, loads them and makes decoders from
// them. A library is looked for below the configured plug-in directory and
// below "morvane" in each of Qt's library paths, and is taken when its full
// path contains "morvane-" in any case. Decoders are chosen by a part of the
// library's file name ("libav", "native"), so a plug-in's file name carries the
// name of its decoder.
//
// Libraries stay loaded until the process ends: decoders made from them may
// outlive any scan, and the interface pointers kept here belong to the
// libraries' root objects.
//
// A manager made with ScanWhenFirstAsked scans at the first question put to
// it (count, plugins, an index, a decoder) instead of at its construction, so
// that a program that plays nothing never maps the decoders' libraries (the
// libav one pulls in well over a hundred). It answers every question as if it
// had scanned at once.
//
// Threads: lives on the GUI thread, where it scans and loads; it takes no
// lock. The plug-ins it hands out create decoders on any thread.
class MorvanePluginManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY pluginsScanned)
    Q_PROPERTY(QStringList plugins READ plugins NOTIFY pluginsScanned)

public:
    enum ScanTime { ScanAtOnce, ScanWhenFirstAsked };

    // Scans for plug-ins at once.
    explicit MorvanePluginManager(QObject *parent = nullptr);
    MorvanePluginManager(ScanTime scanTime, QObject *parent);
    ~MorvanePluginManager() override;

    // The number of loaded plug-in libraries, decoders or not.
    int count() const;
    // The file names (without directory) of the loaded libraries, in scan order.
    QStringList plugins() const;

    // Forgets every library found so far and looks for them again.
    Q_INVOKABLE void scanForPlugins();
    // The first loaded library whose file name contains `name`, ignoring case;
    // -1 when none does.
    Q_INVOKABLE int indexOfPlugin(const QString &name) const;
    // The same among the libraries that implement the decoder interface; the
    // answer is an index for createDecoder().
    Q_INVOKABLE int indexOfDecoder(const QString &name) const;

    // A new decoder from the decoder plug-in at `index`, owned by the caller;
    // null when there is no such plug-in.
    AudioDecoder *createDecoder(int index) const;
    // The decoder plug-in at `index`, or null. It stays valid after another
    // scan: libraries are never unloaded.
    MorvaneDecoderPlugin *decoderPlugin(int index) const;
    // A decoder from the first decoder plug-in, whatever the media is; null
    // without decoder plug-ins.
    AudioDecoder *getDecoderInstance(const SharedMediaPointer &media);

signals:
    void pluginsScanned();

private:
    // Scans unless a scan has been made already.
    void ensureScanned() const;

    bool scanned_ = false;
    QList<QSharedPointer<QPluginLoader>> loaders_; // one per loaded library
    QStringList pluginFileNames_; // parallel to loaders_
    QList<MorvaneDecoderPlugin *> decoderPlugins_; // the loaders_ that are decoders
    QStringList decoderFileNames_; // parallel to decoderPlugins_
};
