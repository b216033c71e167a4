// The MPRIS2 adaptors: each member forwarded to the adapter by name, and the
// refusals of the adapter answered as D-Bus errors.

#include "mprisadaptors.h"

#include "mprisadapter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMetaProperty>

namespace {

// Reads the adapter's Qt property of that name. A name the adapter does not declare gives an
// invalid QVariant, so the result is a default-constructed T (false, empty, 0) with no error; each
// name here must match the adapter's Q_PROPERTY list exactly.
template<typename T>
T read(const QObject *adapter, const char *name)
{
    return adapter->property(name).value<T>();
}

// Standard D-Bus error names: InvalidArgs for a request that is malformed or names nothing,
// NotSupported for a well-formed one the player cannot carry out.
const char notSupported[] = "org.freedesktop.DBus.Error.NotSupported";
const char invalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";

} // namespace

MediaPlayer2Adaptor::MediaPlayer2Adaptor(MPRISAdapter *parent) : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

bool MediaPlayer2Adaptor::canQuit() const
{
    return read<bool>(parent(), "CanQuit");
}

bool MediaPlayer2Adaptor::canRaise() const
{
    return read<bool>(parent(), "CanRaise");
}

bool MediaPlayer2Adaptor::hasTrackList() const
{
    return read<bool>(parent(), "HasTrackList");
}

QString MediaPlayer2Adaptor::identity() const
{
    return read<QString>(parent(), "Identity");
}

QString MediaPlayer2Adaptor::desktopEntry() const
{
    return read<QString>(parent(), "DesktopEntry");
}

QStringList MediaPlayer2Adaptor::supportedUriSchemes() const
{
    return read<QStringList>(parent(), "SupportedUriSchemes");
}

QStringList MediaPlayer2Adaptor::supportedMimeTypes() const
{
    return read<QStringList>(parent(), "SupportedMimeTypes");
}

bool MediaPlayer2Adaptor::fullscreen() const
{
    return read<bool>(parent(), "Fullscreen");
}

void MediaPlayer2Adaptor::setFullscreen(bool value)
{
    // The adapter's setter ignores the value and Fullscreen keeps reading false, so the write
    // succeeds on the bus and changes nothing.
    parent()->setProperty("Fullscreen", value);
}

bool MediaPlayer2Adaptor::canSetFullscreen() const
{
    return read<bool>(parent(), "CanSetFullscreen");
}

void MediaPlayer2Adaptor::Raise()
{
    // The adapter lives in this thread, so invokeMethod calls its slot directly, before this
    // returns.
    QMetaObject::invokeMethod(parent(), "Raise");
}

void MediaPlayer2Adaptor::Quit()
{
    QMetaObject::invokeMethod(parent(), "Quit");
}

PlayerAdaptor::PlayerAdaptor(MPRISAdapter *parent) : QDBusAbstractAdaptor(parent)
{
    // Auto-relay sends the adapter's Seeked(qlonglong) out as this interface's Seeked signal,
    // because the signatures match.
    setAutoRelaySignals(true);
}

QString PlayerAdaptor::playbackStatus() const
{
    return read<QString>(parent(), "PlaybackStatus");
}

QString PlayerAdaptor::loopStatus() const
{
    return read<QString>(parent(), "LoopStatus");
}

void PlayerAdaptor::setLoopStatus(const QString &value)
{
    // The try function is called instead of setProperty because the adapter's own setter drops its
    // result. Example: "Track" is taken, while "Repeat" leaves the status as it was and becomes an
    // InvalidArgs error.
    if (!static_cast<MPRISAdapter *>(parent())->trySetLoopStatus(value))
        refuse(invalidArgs, QStringLiteral("LoopStatus is one of None, Track and Playlist"));
}

double PlayerAdaptor::rate() const
{
    return read<double>(parent(), "Rate");
}

void PlayerAdaptor::setRate(double value)
{
    // Example: 0.0 pauses and succeeds, 1.0 succeeds with no change, 0.5 returns false and becomes
    // NotSupported.
    if (!static_cast<MPRISAdapter *>(parent())->trySetRate(value))
        refuse(notSupported, QStringLiteral("The player plays at rate 1.0 only"));
}

bool PlayerAdaptor::shuffle() const
{
    return read<bool>(parent(), "Shuffle");
}

void PlayerAdaptor::setShuffle(bool value)
{
    // Shuffle has no refusal path, so the plain property write is enough.
    parent()->setProperty("Shuffle", value);
}

QVariantMap PlayerAdaptor::metadata() const
{
    return read<QVariantMap>(parent(), "Metadata");
}

double PlayerAdaptor::volume() const
{
    return read<double>(parent(), "Volume");
}

void PlayerAdaptor::setVolume(double value)
{
    // The adapter clamps out-of-range values, so 1.7 sets 1.0 without an error; only a value that
    // is not a number comes back refused.
    if (!static_cast<MPRISAdapter *>(parent())->trySetVolume(value))
        refuse(invalidArgs, QStringLiteral("Volume is a number"));
}

qlonglong PlayerAdaptor::position() const
{
    return read<qlonglong>(parent(), "Position");
}

double PlayerAdaptor::minimumRate() const
{
    return read<double>(parent(), "MinimumRate");
}

double PlayerAdaptor::maximumRate() const
{
    return read<double>(parent(), "MaximumRate");
}

bool PlayerAdaptor::canGoNext() const
{
    return read<bool>(parent(), "CanGoNext");
}

bool PlayerAdaptor::canGoPrevious() const
{
    return read<bool>(parent(), "CanGoPrevious");
}

bool PlayerAdaptor::canPlay() const
{
    return read<bool>(parent(), "CanPlay");
}

bool PlayerAdaptor::canPause() const
{
    return read<bool>(parent(), "CanPause");
}

bool PlayerAdaptor::canSeek() const
{
    return read<bool>(parent(), "CanSeek");
}

bool PlayerAdaptor::canControl() const
{
    return read<bool>(parent(), "CanControl");
}

void PlayerAdaptor::Next()
{
    QMetaObject::invokeMethod(parent(), "Next");
}

void PlayerAdaptor::Previous()
{
    QMetaObject::invokeMethod(parent(), "Previous");
}

void PlayerAdaptor::Pause()
{
    QMetaObject::invokeMethod(parent(), "Pause");
}

void PlayerAdaptor::PlayPause()
{
    QMetaObject::invokeMethod(parent(), "PlayPause");
}

void PlayerAdaptor::Stop()
{
    QMetaObject::invokeMethod(parent(), "Stop");
}

void PlayerAdaptor::Play()
{
    QMetaObject::invokeMethod(parent(), "Play");
}

void PlayerAdaptor::Seek(qlonglong Offset)
{
    QMetaObject::invokeMethod(parent(), "Seek", Q_ARG(qlonglong, Offset));
}

void PlayerAdaptor::SetPosition(const QDBusObjectPath &TrackId, qlonglong Position)
{
    QMetaObject::invokeMethod(parent(), "SetPosition", Q_ARG(QDBusObjectPath, TrackId),
                              Q_ARG(qlonglong, Position));
}

void PlayerAdaptor::OpenUri(const QString &Uri)
{
    // Starts false, so an invocation that fails to reach the slot is refused as well. The
    // adapter's OpenUri always answers false, so every OpenUri call ends as a NotSupported error.
    bool opened = false;
    QMetaObject::invokeMethod(parent(), "OpenUri", Q_RETURN_ARG(bool, opened), Q_ARG(QString, Uri));
    if (!opened)
        refuse(notSupported, QStringLiteral("The player opens no URI"));
}

void PlayerAdaptor::refuse(const char *errorName, const QString &message)
{
    static_cast<MPRISAdapter *>(parent())->refuseCall(QLatin1String(errorName), message);
}

PlaylistsAdaptor::PlaylistsAdaptor(MPRISAdapter *parent) : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

uint PlaylistsAdaptor::playlistCount() const
{
    return read<uint>(parent(), "PlaylistCount");
}

QStringList PlaylistsAdaptor::orderings() const
{
    return read<QStringList>(parent(), "Orderings");
}

MaybePlaylist PlaylistsAdaptor::activePlaylist() const
{
    return read<MaybePlaylist>(parent(), "ActivePlaylist");
}

void PlaylistsAdaptor::ActivatePlaylist(const QDBusObjectPath &PlaylistId)
{
    QMetaObject::invokeMethod(parent(), "ActivatePlaylist", Q_ARG(QDBusObjectPath, PlaylistId));
}

MprisPlaylistList PlaylistsAdaptor::GetPlaylists(uint Index, uint MaxCount, const QString &Order,
                                                 bool ReverseOrder)
{
    MprisPlaylistList playlists;
    // If the invocation fails, the empty list is returned, which reads as no playlists.
    QMetaObject::invokeMethod(parent(), "GetPlaylists", Q_RETURN_ARG(MprisPlaylistList, playlists),
                              Q_ARG(uint, Index), Q_ARG(uint, MaxCount), Q_ARG(QString, Order),
                              Q_ARG(bool, ReverseOrder));
    return playlists;
}

PropertiesAdaptor::PropertiesAdaptor(MPRISAdapter *parent) : QDBusAbstractAdaptor(parent) { }

MPRISAdapter *PropertiesAdaptor::adapter() const
{
    // The cast holds because the constructor accepts only an MPRISAdapter as parent.
    return static_cast<MPRISAdapter *>(parent());
}

QDBusAbstractAdaptor *PropertiesAdaptor::adaptorOf(const QString &interface) const
{
    // Scans the adapter's child objects, where its adaptors live, for the one whose "D-Bus
    // Interface" class info equals the name exactly. Because this adaptor skips itself, a request
    // about org.freedesktop.DBus.Properties finds nothing.
    for (QObject *child : parent()->children()) {
        auto *adaptor = qobject_cast<QDBusAbstractAdaptor *>(child);
        if (!adaptor || adaptor == this)
            continue;
        const QMetaObject *meta = adaptor->metaObject();
        const int index = meta->indexOfClassInfo("D-Bus Interface");
        if (index >= 0 && interface == QLatin1String(meta->classInfo(index).value()))
            return adaptor;
    }
    return nullptr;
}

QDBusAbstractAdaptor *PropertiesAdaptor::propertyOf(const QString &interface, const QString &name,
                                                    QMetaProperty *property) const
{
    QDBusAbstractAdaptor *adaptor = adaptorOf(interface);
    const QMetaObject *meta = adaptor ? adaptor->metaObject() : nullptr;
    // A missing adaptor or property gives -1. Both -1 and the index of an inherited property such
    // as objectName fall below the base count in the check below and are refused, which also keeps
    // a null meta from being dereferenced.
    const int index = meta ? meta->indexOfProperty(name.toLatin1().constData()) : -1;
    // The properties every adaptor inherits are none of the interface's.
    if (index < QDBusAbstractAdaptor::staticMetaObject.propertyCount()) {
        adapter()->refuseCall(QLatin1String(invalidArgs),
                              QStringLiteral("No such property ") + name);
        return nullptr;
    }
    *property = meta->property(index);
    return adaptor;
}

QDBusVariant PropertiesAdaptor::Get(const QString &interface_name, const QString &property_name)
{
    QMetaProperty property;
    QDBusAbstractAdaptor *adaptor = propertyOf(interface_name, property_name, &property);
    if (!adaptor)
        return {};
    // The value comes through the adaptor's getter, which reads the adapter's property of the same
    // name, so Get, GetAll and the adaptors agree.
    return QDBusVariant(property.read(adaptor));
}

QVariantMap PropertiesAdaptor::GetAll(const QString &interface_name)
{
    QVariantMap all;
    QDBusAbstractAdaptor *adaptor = adaptorOf(interface_name);
    // An unknown interface, this Properties interface among them, is refused rather than answered
    // with an empty map.
    if (!adaptor) {
        adapter()->refuseCall(QLatin1String(invalidArgs),
                              QStringLiteral("No such interface ") + interface_name);
        return all;
    }
    const QMetaObject *meta = adaptor->metaObject();
    // Starts past the properties inherited from QDBusAbstractAdaptor, so only the interface's own
    // properties are listed, under their declared names; the Player adaptor gives its 15, from
    // PlaybackStatus to CanControl.
    for (int i = QDBusAbstractAdaptor::staticMetaObject.propertyCount(); i < meta->propertyCount();
         ++i) {
        const QMetaProperty property = meta->property(i);
        all.insert(QLatin1String(property.name()), property.read(adaptor));
    }
    return all;
}

void PropertiesAdaptor::Set(const QString &interface_name, const QString &property_name,
                            const QDBusVariant &value)
{
    QMetaProperty property;
    QDBusAbstractAdaptor *adaptor = propertyOf(interface_name, property_name, &property);
    if (!adaptor)
        return;
    // A property declared without WRITE, such as PlaybackStatus or Position, counts as not
    // writable here.
    if (!property.isWritable()) {
        adapter()->refuseCall(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                              QStringLiteral("Property is read-only: ") + property_name);
        return;
    }
    // The D-Bus type must be the declared one: no conversions.
    const QVariant variant = value.variant();
    // Example: Volume sent as the D-Bus int32 1 arrives as an int, not a double, and is refused;
    // sent as the double 1.0 it passes.
    if (variant.metaType() != property.metaType()) {
        adapter()->refuseCall(QLatin1String(invalidArgs),
                              QStringLiteral("Wrong type for property ") + property_name);
        return;
    }
    // A setter that refuses the value answers the error itself.
    property.write(adaptor, variant);
}
