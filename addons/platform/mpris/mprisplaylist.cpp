// The MPRIS2 playlist structures as they travel over D-Bus: what is written
// and read, field by field.

#include "mprisplaylist.h"

#include <QDBusMetaType>

namespace {

void writeFields(QDBusArgument &argument, const MprisPlaylist &playlist)
{
    // The fields go out in the order of the "(oss)" signature the interface declares: id, name,
    // icon. readFields must take them in the same order.
    argument.beginStructure();
    argument << playlist.id << playlist.name << playlist.icon;
    argument.endStructure();
}

void readFields(const QDBusArgument &argument, MprisPlaylist &playlist)
{
    argument.beginStructure();
    argument >> playlist.id >> playlist.name >> playlist.icon;
    argument.endStructure();
}

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const MprisPlaylist &playlist)
{
    writeFields(argument, playlist);
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MprisPlaylist &playlist)
{
    readFields(argument, playlist);
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MaybePlaylist &playlist)
{
    // D-Bus has no optional value, so the playlist structure is written even when valid is false,
    // and the signature is "(b(oss))" either way.
    argument.beginStructure();
    argument << playlist.valid;
    writeFields(argument, playlist.playlist);
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MaybePlaylist &playlist)
{
    argument.beginStructure();
    argument >> playlist.valid;
    readFields(argument, playlist.playlist);
    argument.endStructure();
    return argument;
}

void registerMprisPlaylistTypes()
{
    // Each type must be registered with QtDBus before any value of it is marshalled; the list
    // marshals as an array of the registered structure.
    qDBusRegisterMetaType<MaybePlaylist>();
    qDBusRegisterMetaType<MprisPlaylist>();
    qDBusRegisterMetaType<MprisPlaylistList>();
}
