#pragma once

#include "playlists/playlistitem.h"

#include <QList>
#include <QObject>
#include <QString>

// One album group of a view: a run of consecutive rows that share a group
// key. It is at the same time the PlayListItem of the group's first row,
// whose album facts and cover key it shows to the interface, and it lists
// the playlist ids of all rows of the group, by which whole groups are
// selected.
//
// It copies no media facts: every read goes through the first row's media
// (the media cache), and only the cover key is kept once it was built.
//
// Threads: the GUI thread, with the album group builder that made it (its
// QObject parent).
class GroupItem : public QObject, public PlayListItem
{
    Q_OBJECT
    Q_PROPERTY(int index READ index CONSTANT FINAL)
    Q_PROPERTY(QString album READ album CONSTANT FINAL)
    Q_PROPERTY(QString albumArtist READ albumArtist CONSTANT FINAL)
    Q_PROPERTY(QString locationFileName READ locationFileName CONSTANT FINAL)
    Q_PROPERTY(QString locationDirPath READ locationDirPath CONSTANT FINAL)
    Q_PROPERTY(QString urlKey READ urlKey CONSTANT FINAL)
    Q_PROPERTY(int year READ year CONSTANT FINAL)
    Q_PROPERTY(int disc READ disc CONSTANT FINAL)
    Q_PROPERTY(int playlistID READ playlistID CONSTANT FINAL)
    Q_PROPERTY(int mediaID READ mediaID CONSTANT FINAL)

public:
    // The group at position index, headed by the row (playListID, mediaID).
    GroupItem(QObject *parent, int index, int playListID, int mediaID,
              MediaDatabase *mediaDatabase);

    int index() const { return index_; }
    QString album() const;
    QString albumArtist() const;
    QString locationFileName() const;
    QString locationDirPath() const;
    // The cover key of the first row's album artist and album with the
    // group's media id; built on the first read and kept from then on.
    QString urlKey() const;
    int year() const;
    // The first media's disc text as a number; 0 unless it is a plain
    // decimal number.
    int disc() const;
    int playlistID() const { return playListID(); }

    // The playlist ids of all rows of the group, in row order.
    const QList<int> &playlistIDs() const { return playlistIDs_; }
    void appendPlayListID(int playListID) { playlistIDs_.append(playListID); }

private:
    mutable QString urlKey_;
    int index_;
    QList<int> playlistIDs_;
};
