#pragma once

#include "aspects/playlistaspectextension.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class AbstractPlayListAspectExtensionFactory;
class PlayListAspectOverviewModel;

// One row of an overview list. Row 0 of every list is the All entry; the
// other rows are the distinct values in the language's order (that of
// MediaTextOrder). Held by value in
// its list: a library with one album per track has a row per track, and a
// record of its own per row would cost a pointer and an allocation each.
struct OverviewEntry
{
    QString displayName;
    // Shared with every row of the same count.
    QString subTitle;
    int itemCount = 0;
    bool selected = false;
    // The row of the empty value (NULL or empty text), shown under the
    // placeholder name. Kept apart from the name so that a tag that happens
    // to read like the placeholder is still filtered as the text it is.
    bool emptyValue = false;
};
Q_DECLARE_TYPEINFO(OverviewEntry, Q_RELOCATABLE_TYPE);

// The link of a view that lets the user browse a playlist by genre, album
// artist and album. It keeps three lists, each headed by an All entry and
// each with a multiple selection, and narrows its input to the rows whose
// media match the selected values of all three. The lists cascade: the
// album artists are those of the selected genres, the albums those of the
// selected genres and album artists. Three list models show the lists to the
// interface and carry its clicks back.
//
// A run rebuilds from the list that changed on: each level's result is kept
// in a temporary table of its own, so a click in the album list only writes
// the output table again, while a change of the input rebuilds everything.
// The selection of each level is kept as a list of SQL literals ('Rock',
// 'It''s', NULL); lists from outside (setFilter(), saved states) are taken
// only when they have exactly that form, since they end up in SQL text.
//
// Threads: the GUI thread, with its aspect and its models; no locks. A full
// rebuild sorts and fills the new album list on a thread of its own, in a
// list of that thread's, and waits for it before the list takes it over.
class PlayListAspectOverviewFilter : public PlayListAspectExtension
{
    Q_OBJECT
    Q_MOC_INCLUDE("aspects/playlistaspectoverviewmodel.h")
    Q_PROPERTY(QObject *genreModel READ genreModel CONSTANT FINAL)
    Q_PROPERTY(QObject *artistModel READ artistModel CONSTANT FINAL)
    Q_PROPERTY(QObject *albumModel READ albumModel CONSTANT FINAL)

public:
    typedef QList<OverviewEntry> EntryList;

    // The texts of a list: the name of its empty value, its All entry for
    // one and for several values, and the subtitles of a count of one and
    // of several.
    struct ListTexts
    {
        QString placeholder;
        QString allOne;
        QString allMany;
        QString subOne;
        QString subMany;
    };

    // The list the user changed last.
    enum ChangedList { ChangedNone = 0, ChangedGenres = 1, ChangedArtists = 2, ChangedAlbums = 3 };

    PlayListAspectOverviewFilter();
    ~PlayListAspectOverviewFilter() override;

    static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();

    void reset() override;
    // Selects the All entry of every list and clears the filters; announces
    // nothing and asks for no run (the aspect's resetAllFilter() does both).
    void resetFilter() override;
    // The aspect's prefix followed by "overviewfilter" while filtering, else
    // the input table.
    QString outputTableName() const override;
    bool isActive() const override;
    // Whether any of the three levels filters.
    bool isFiltering() const override;
    // The aspect's prefix followed by "overview".
    QString identifier() const override;
    void execute(bool chained, PlayListAspectExtension *origin) override;
    // Announces all three lists as updated, whichever changed.
    void updateView(bool chained, PlayListAspectExtension *origin) override;
    // "genre:", "artist:" and "album:" followed by the selection of each
    // list.
    void saveState(QStringList &entries) override;
    void loadState(const QStringList &entries) override;
    // Keeps the three lists of the last full rebuild, when nothing changed
    // them since, for the next start (see ViewResultSign).
    bool saveResults() override;

    // Ends a state change; the list that changed is forgotten once the
    // outermost bracket has closed.
    virtual void endFilterChange();

    Q_INVOKABLE QAbstractListModel *genreListModel() const;
    Q_INVOKABLE QAbstractListModel *artistListModel() const;
    Q_INVOKABLE QAbstractListModel *albumListModel() const;
    QObject *genreModel() const;
    QObject *artistModel() const;
    QObject *albumModel() const;

    // The current selections as SQL value lists; empty for a level that
    // does not filter.
    QString genreFilter() const { return genreFilter_; }
    QString artistFilter() const { return artistFilter_; }
    QString albumFilter() const { return albumFilter_; }
    // Whether the last full rebuild took over saved lists instead of making
    // them.
    bool resultsTakenOver() const { return resultsTakenOver_; }

    // Selects the All entry alone; an empty list stays empty.
    static void selectAllEntry(EntryList &list);
    // The selection of a list as an SQL value list: empty when the list has
    // no values or its All entry is selected; the empty value's row stands
    // for NULL and the empty text.
    static QString quoteValues(const EntryList &list);
    // Whether the text is empty or a list of SQL literals as quoteValues()
    // writes them: single-quoted texts with inner quotes doubled, or NULL,
    // separated by ", ".
    static bool isWellFormedValueList(const QString &values);

public slots:
    void updateFromGenreList();
    void updateFromArtistList();
    void updateFromAlbumList();
    // Sets the three selections from SQL value lists (as saveState() writes
    // them after its keys) and rebuilds everything; an empty list takes over
    // the list's present selection. Ignored with a warning unless all three
    // are well formed.
    void setFilter(const QString &genreFilter, const QString &artistFilter,
                   const QString &albumFilter);

signals:
    void updatedGenreList();
    void updatedArtistList();
    void updatedAlbumList();

private:
    // The model brackets a click with beginStateChange() and
    // endFilterChange().
    friend class PlayListAspectOverviewModel;

    void updateFromList(int list);
    // The steps of a run, each continuing with the next.
    void rebuildGenreList();
    void rebuildArtistList();
    void rebuildAlbumList();
    static ListTexts genreTexts();
    static ListTexts artistTexts();
    static ListTexts albumTexts();
    // Runs the statements; a failure marks the running rebuild as failed.
    bool runStatements(const QString &sql);
    // The first step of a full rebuild: the rows gathered by album artist,
    // album and genre ("_unfiltered").
    void createUnfilteredTable();
    // The selections a full rebuild starts from: the filters, or where one is
    // empty the selection of its list.
    QByteArray rebuildParameters() const;
    // Takes over the lists that a full rebuild with the same sign saved, and
    // makes the output table; false, with nothing changed, when there are
    // none or they cannot be read.
    bool restoreResults(const QByteArray &sign);
    // The lists as saved results; empty when they cannot be saved.
    QByteArray resultsData() const;
    // After taken-over lists, the gathered tables that the next click reads.
    void createGatheredTables();
    void createOutputTable();
    // Fills the list from the table, grouped by the column.
    void buildListSql(EntryList &list, const QString &filter, const QString &column,
                      const QString &table, const QString &countExpression, const ListTexts &texts);
    // Writes target as the rows of source whose filter column is in the
    // filter (all rows for an empty filter), one row per album artist and
    // album.
    void createFilteredTable(const QString &filter, const QString &source, const QString &target,
                             const QString &filterColumn);
    // The three lists' counts as they read the gathered rows whole, taken in
    // one pass over "_unfiltered" by a full rebuild; null when the rows are
    // not all texts in the order of their bytes (the lists then ask SQLite).
    struct UnfilteredCounts;
    std::unique_ptr<UnfilteredCounts> readUnfilteredCounts();
    QString tableName(const char *suffix) const;
    // The rows of the chosen genres: "_genre_filtered", one row per album
    // artist and album, or "_unfiltered" itself while every genre is chosen.
    QString genreFilteredTable() const;

    // Set only during a full rebuild.
    std::unique_ptr<UnfilteredCounts> unfilteredCounts_;
    // The sign of the full rebuild that made the lists, as long as nothing
    // else changed them; empty otherwise (nothing is saved then).
    QByteArray resultSign_;
    // Whether a statement of the running full rebuild failed.
    bool rebuildFailed_ = false;
    // The lists were taken over: the gathered tables are not made yet.
    bool gatheredTablesMissing_ = false;
    bool resultsTakenOver_ = false;
    bool refreshPending_ = false;
    int changedList_ = ChangedNone;
    EntryList genreList_;
    EntryList artistList_;
    EntryList albumList_;
    PlayListAspectOverviewModel *genreModel_;
    PlayListAspectOverviewModel *artistModel_;
    PlayListAspectOverviewModel *albumModel_;
    QString genreFilter_;
    QString artistFilter_;
    QString albumFilter_;
};
