#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QMetaObject>
#include <QString>
#include <QVariant>

class Media;
class PlayListAspectListViewRenderer;
class PlayListItem;

// The list model through which the interface shows the track rows of one
// list view renderer. It keeps no rows of its own: every call reads the
// renderer's current item list, one row per item in the renderer's order.
// QML views use the two named roles and get(); table views use the display
// role per column, the header texts and sort(), which sorts the renderer.
// The renderer resets the model after every view update and, while it is
// attached to an aspect, has it follow the media database's updates so that
// single rows refresh when their media changes.
//
// Threads: the GUI thread only, like the renderer and the media it reads.
class PlayListAspectListViewModel : public QAbstractListModel
{
    Q_OBJECT
    Q_MOC_INCLUDE("media.h")
    // No notify signal: a binding on it is not evaluated again after a reset.
    Q_PROPERTY(int count READ count FINAL)

public:
    // The role numbers are part of the interface and stay what they were
    // when the first user role was 32.
    enum Role {
        GroupIDRole = 33, // "groupID": the row's album group number, -1 for none
        PlayListItemRole = 34, // "playListItem": a map of the row's facts
        // The facts of the map one by one, typed, for delegates that declare
        // them as required properties. A row without media gives 0, the
        // empty string and false.
        PlayListIDRole = 35, // "playListID"
        MediaIDRole = 36, // "mediaID"
        TitleRole = 37, // "title"
        ArtistRole = 38, // "artist"
        AlbumRole = 39, // "album"
        LengthRole = 40, // "length": seconds
        LocationRole = 41, // "location"
        HasMediaRole = 42 // "hasMedia": the row has its media
    };

    // Six columns, one to one with the renderer's first six sort columns.
    enum Column {
        ColumnNone = 0,
        ColumnTrackNo = 1,
        ColumnTitle = 2,
        ColumnArtist = 3,
        ColumnAlbum = 4,
        ColumnLength = 5,
        ColumnCount = 6
    };

    // The renderer becomes the parent; it is the only one who makes a model.
    explicit PlayListAspectListViewModel(PlayListAspectListViewRenderer *renderer);

    int count() const { return rowCount(); }

    // The renderer's items; the parent index is not looked at.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Always six, whatever the parent index.
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The column titles for the display role of the horizontal header.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Sorts the renderer by the column; asking for the column it is sorted
    // by already turns the direction round, whatever order says.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QHash<int, QByteArray> roleNames() const override;

    // The map of itemAsVariant() for a row; an invalid variant (undefined in
    // QML) for an index outside the rows.
    Q_INVOKABLE QVariant get(int index) const;
    // The facts of get() one by one, typed: the row's playlist id and media
    // id (0 for an index outside the rows) and its media (null then, and
    // when the row has none). The media is kept alive no more than by get().
    Q_INVOKABLE int playListIDAt(int index) const;
    Q_INVOKABLE int mediaIDAt(int index) const;
    Q_INVOKABLE Media *mediaAt(int index) const;

    // Follows the mediaUpdated() signal of the media database of the
    // renderer's playlist; the renderer calls it when it joins an aspect.
    void connectMediaUpdates();
    // Stops following it; the renderer calls it before it leaves its aspect.
    void disconnectMediaUpdates();

    // The facts of one item as a map: "id" (its playlist id), "mediaID",
    // "media" (the media as an object, null when there is none) and
    // "isNull" (both ids 0). The media object is not kept alive by the map:
    // it lives as long as the media cache or another holder keeps it, and
    // QML sees null once it is gone. A null item reads as an empty one.
    static QVariant itemAsVariant(PlayListItem *item);
    // "artist | album" of the media, the empty string when both are empty.
    static QString artistAndAlbumKey(Media *media);
    // The value of one of the typed roles (MediaIDRole to HasMediaRole) for
    // the media, null for none.
    static QVariant typedFact(Media *media, int role);

public slots:
    // Tells the views that every row may have changed.
    void rereadData();

private slots:
    void handleMediaUpdated(int mediaID);

private:
    QHash<int, QByteArray> roleNames_;
    PlayListAspectListViewRenderer *const renderer_;
    QMetaObject::Connection mediaUpdates_;
};
