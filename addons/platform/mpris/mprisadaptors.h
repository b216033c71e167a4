#pragma once

#include "mprisplaylist.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMetaProperty>
#include <QStringList>
#include <QVariantMap>

class MPRISAdapter;

// The three MPRIS2 interfaces of MPRISAdapter. They hold no behaviour: every
// method calls the adapter's slot of the same name, every property reads or
// writes the adapter's property of the same name, and the adapter's signals
// go out as the interfaces' signals. The one thing they add is the answer to
// a request the adapter refuses: a D-Bus error instead of a reply.
//
// Threads: the GUI thread, with the adapter.

class MediaPlayer2Adaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.mpris.MediaPlayer2\">\n"
                "    <method name=\"Raise\"/>\n"
                "    <method name=\"Quit\"/>\n"
                "    <property name=\"CanQuit\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanRaise\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"HasTrackList\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"Identity\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"DesktopEntry\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"SupportedUriSchemes\" type=\"as\" access=\"read\"/>\n"
                "    <property name=\"SupportedMimeTypes\" type=\"as\" access=\"read\"/>\n"
                "    <property name=\"Fullscreen\" type=\"b\" access=\"readwrite\"/>\n"
                "    <property name=\"CanSetFullscreen\" type=\"b\" access=\"read\"/>\n"
                "  </interface>\n")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
    Q_PROPERTY(bool Fullscreen READ fullscreen WRITE setFullscreen)
    Q_PROPERTY(bool CanSetFullscreen READ canSetFullscreen)

public:
    explicit MediaPlayer2Adaptor(MPRISAdapter *parent);

    bool canQuit() const;
    bool canRaise() const;
    bool hasTrackList() const;
    QString identity() const;
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const;
    QStringList supportedMimeTypes() const;
    bool fullscreen() const;
    void setFullscreen(bool value);
    bool canSetFullscreen() const;

public slots:
    void Raise();
    void Quit();
};

class PlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.mpris.MediaPlayer2.Player\">\n"
                "    <method name=\"Next\"/>\n"
                "    <method name=\"Previous\"/>\n"
                "    <method name=\"Pause\"/>\n"
                "    <method name=\"PlayPause\"/>\n"
                "    <method name=\"Stop\"/>\n"
                "    <method name=\"Play\"/>\n"
                "    <method name=\"Seek\">\n"
                "      <arg name=\"Offset\" type=\"x\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"SetPosition\">\n"
                "      <arg name=\"TrackId\" type=\"o\" direction=\"in\"/>\n"
                "      <arg name=\"Position\" type=\"x\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"OpenUri\">\n"
                "      <arg name=\"Uri\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <signal name=\"Seeked\">\n"
                "      <arg name=\"Position\" type=\"x\"/>\n"
                "    </signal>\n"
                "    <property name=\"PlaybackStatus\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"LoopStatus\" type=\"s\" access=\"readwrite\"/>\n"
                "    <property name=\"Rate\" type=\"d\" access=\"readwrite\"/>\n"
                "    <property name=\"Shuffle\" type=\"b\" access=\"readwrite\"/>\n"
                "    <property name=\"Metadata\" type=\"a{sv}\" access=\"read\">\n"
                "      <annotation name=\"com.trolltech.QtDBus.QtTypeName\" "
                "value=\"QVariantMap\"/>\n"
                "    </property>\n"
                "    <property name=\"Volume\" type=\"d\" access=\"readwrite\"/>\n"
                "    <property name=\"Position\" type=\"x\" access=\"read\"/>\n"
                "    <property name=\"MinimumRate\" type=\"d\" access=\"read\"/>\n"
                "    <property name=\"MaximumRate\" type=\"d\" access=\"read\"/>\n"
                "    <property name=\"CanGoNext\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanGoPrevious\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanPlay\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanPause\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanSeek\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanControl\" type=\"b\" access=\"read\"/>\n"
                "  </interface>\n")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    explicit PlayerAdaptor(MPRISAdapter *parent);

    QString playbackStatus() const;
    QString loopStatus() const;
    void setLoopStatus(const QString &value);
    double rate() const;
    void setRate(double value);
    bool shuffle() const;
    void setShuffle(bool value);
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double value);
    qlonglong position() const;
    double minimumRate() const;
    double maximumRate() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPlay() const;
    bool canPause() const;
    bool canSeek() const;
    bool canControl() const;

public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position);
    void OpenUri(const QString &Uri);

signals:
    void Seeked(qlonglong Position);

private:
    // Sends the error as the answer to the call being delivered, if any.
    void refuse(const char *errorName, const QString &message);
};

class PlaylistsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Playlists")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.mpris.MediaPlayer2.Playlists\">\n"
                "    <annotation name=\"com.trolltech.QtDBus.QtTypeName\" "
                "value=\"MaybePlaylist\"/>\n"
                "    <property name=\"PlaylistCount\" type=\"u\" access=\"read\"/>\n"
                "    <property name=\"Orderings\" type=\"as\" access=\"read\"/>\n"
                "    <property name=\"ActivePlaylist\" type=\"(b(oss))\" access=\"read\">\n"
                "      <annotation name=\"com.trolltech.QtDBus.QtTypeName\" "
                "value=\"MaybePlaylist\"/>\n"
                "    </property>\n"
                "    <method name=\"ActivatePlaylist\">\n"
                "      <arg name=\"PlaylistId\" type=\"o\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"GetPlaylists\">\n"
                "      <annotation name=\"com.trolltech.QtDBus.QtTypeName.Out0\" "
                "value=\"MprisPlaylistList\"/>\n"
                "      <arg name=\"Index\" type=\"u\" direction=\"in\"/>\n"
                "      <arg name=\"MaxCount\" type=\"u\" direction=\"in\"/>\n"
                "      <arg name=\"Order\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"ReverseOrder\" type=\"b\" direction=\"in\"/>\n"
                "      <arg name=\"Playlists\" type=\"a(oss)\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <signal name=\"PlaylistChanged\">\n"
                "      <annotation name=\"com.trolltech.QtDBus.QtTypeName.In0\" "
                "value=\"MprisPlaylist\"/>\n"
                "      <arg name=\"Playlist\" type=\"(oss)\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
    Q_PROPERTY(uint PlaylistCount READ playlistCount)
    Q_PROPERTY(QStringList Orderings READ orderings)
    Q_PROPERTY(MaybePlaylist ActivePlaylist READ activePlaylist)

public:
    explicit PlaylistsAdaptor(MPRISAdapter *parent);

    uint playlistCount() const;
    QStringList orderings() const;
    MaybePlaylist activePlaylist() const;

public slots:
    void ActivatePlaylist(const QDBusObjectPath &PlaylistId);
    MprisPlaylistList GetPlaylists(uint Index, uint MaxCount, const QString &Order,
                                   bool ReverseOrder);

signals:
    void PlaylistChanged(MprisPlaylist Playlist);
};

// Property access of the adapter's object, in place of QtDBus's own: QtDBus
// answers Get and Set for adaptor properties itself, gives a write no way to
// fail and converts any value it can to the property's type (an int to a
// loop status text). Here a write of the wrong type, to a property that
// cannot be written, or of a value the player cannot carry out is answered
// with a D-Bus error. Reads come from the adaptors' own properties, so they
// are the values their interfaces declare.
class PropertiesAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")
    // QtDBus describes the standard interface itself; a second description
    // would repeat it.
    Q_CLASSINFO("D-Bus Introspection", " ")

public:
    explicit PropertiesAdaptor(MPRISAdapter *parent);

public slots:
    QDBusVariant Get(const QString &interface_name, const QString &property_name);
    QVariantMap GetAll(const QString &interface_name);
    void Set(const QString &interface_name, const QString &property_name,
             const QDBusVariant &value);

private:
    // The adaptor of that interface; null when there is none.
    QDBusAbstractAdaptor *adaptorOf(const QString &interface) const;
    // The adaptor of that interface with the property in `property`; null,
    // having refused the call, when either does not exist.
    QDBusAbstractAdaptor *propertyOf(const QString &interface, const QString &name,
                                     QMetaProperty *property) const;
    MPRISAdapter *adapter() const;
};
