#pragma once

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QString>

// The playlist structures of the MPRIS2 playlists interface: one playlist
// "(oss)", a playlist that may be absent "(b(oss))" and a list of playlists
// "a(oss)", with their D-Bus marshalling. registerMprisPlaylistTypes() makes
// them known to QVariant and QtDBus; calling it again is harmless.
//
// Plain values; any thread.
struct MprisPlaylist
{
    QDBusObjectPath id;
    QString name;
    QString icon; // an icon URI; we have none

    bool operator==(const MprisPlaylist &other) const
    {
        return id == other.id && name == other.name && icon == other.icon;
    }
};

struct MaybePlaylist
{
    bool valid = false;
    // Filled even when valid is false: the structure has no optional fields.
    MprisPlaylist playlist;

    bool operator==(const MaybePlaylist &other) const
    {
        return valid == other.valid && playlist == other.playlist;
    }
};

typedef QList<MprisPlaylist> MprisPlaylistList;

Q_DECLARE_METATYPE(MprisPlaylist)
Q_DECLARE_METATYPE(MaybePlaylist)
Q_DECLARE_METATYPE(MprisPlaylistList)

QDBusArgument &operator<<(QDBusArgument &argument, const MprisPlaylist &playlist);
const QDBusArgument &operator>>(const QDBusArgument &argument, MprisPlaylist &playlist);
QDBusArgument &operator<<(QDBusArgument &argument, const MaybePlaylist &playlist);
const QDBusArgument &operator>>(const QDBusArgument &argument, MaybePlaylist &playlist);

// "MaybePlaylist", "MprisPlaylist" and "MprisPlaylistList", in this order.
void registerMprisPlaylistTypes();
