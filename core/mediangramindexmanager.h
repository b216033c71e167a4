#pragma once

#include "mediadatabase.h"
#include "mediangrampostings.h"
#include "searchtext.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <deque>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

class PlayListAspectSearchFilter;
class QThread;

struct sqlite3;
struct sqlite3_stmt;

// Keeps the trigram search index of one media database: "token_index" holds
// every word of two or more code units of each media's title, album, artist
// and album artist, "ngram_index" one posting list per trigram of those words
// (MediaNGramPostings), both cut as SearchText::indexTerms() cuts them.
// Triggers on the media table drop a media's words whenever its row is
// inserted, deleted or its four texts change; the manager writes them again
// when the database reports the media saved, and builds the whole index at
// once when the tables are missing or of an older layout. The search filters
// of a database share its one manager through acquire() and release().
//
// Rewriting posting lists for every saved media would cost more than the
// save, so a change of a media's words (seen by triggers on "token_index")
// only puts the media into "ngram_index_pending": the search takes a pending
// media's trigrams from its words, never from the posting lists, and the
// worker merges the pending media into the lists once there are a few dozen.
// Media saved while another thread's update is open (a scan) wait on the
// worker until that update ends and are then indexed and merged together:
// writing their words between the scan's own statements would hold the scan
// up for each of them. Many waiting media, or media waiting for a few
// seconds, are written into the open update all the same; should that update
// be lost, they are indexed again (see unsettled_). The worker holds
// the database's mutex only to read a batch's texts and to write its words:
// cutting them into words and trigrams takes the longest and needs no
// database, so it runs between the two holds; a media written in between is
// read and cut again under the second.
//
// Threads: the registry (acquire(), release(), shutdown(), managers()),
// construction, users_ and destruction belong to the GUI thread. Once acquired,
// the manager lives on a worker thread of its own (its child), where the
// re-indexing of saved media runs, so that it never holds up the GUI thread.
// The insert statements are prepared and finalised by the database's statement
// notices on whichever thread sends them, always under the database's mutex,
// and the worker uses them only under that mutex: mediaDatabase_->mutex()
// guards ngramInsertStatement_, tokenInsertStatement_,
// tokenDeleteStatement_, rebuilding_, rebuildRequested_ and highestListedID_. gateMutex_ guards
// connectionOpen_, stopping_ and workerInside_; it is taken after the database's mutex, never
// before it while waiting for it.
class MediaNGramIndexManager : public QObject
{
    Q_OBJECT

public:
    explicit MediaNGramIndexManager(MediaDatabase *database);
    ~MediaNGramIndexManager() override;

    MediaDatabase *mediaDatabase() const { return mediaDatabase_; }

    // Drops both tables and builds the index anew from the stored rows of the
    // media table, as one transaction. Runs on any thread.
    void rebuild();
    // Writes the words of the text and their trigrams for the media. Runs on
    // any thread.
    void indexText(const QString &text, int mediaID);
    // Brings the posting lists up to date with the words of the pending media
    // and empties the pending list. Runs on any thread.
    void mergePending();

    // Counts the writes of posting lists by every manager of the process
    // (a merge, a build), so that a reader that keeps lists in memory can
    // tell which it must read again. Any thread; the count moves under the
    // writing database's mutex, within the hold that writes the lists.
    static quint64 postingsWrites();
    // Adds to ngrams the trigrams whose lists were written (by any manager)
    // since postingsWrites() gave *writes, and moves *writes to now; false
    // when that cannot be told: the index was built since, or more lists
    // were written than are remembered, so that any list may have changed.
    // Call it under the database's mutex to learn of every write of its lists
    // before reading them.
    static bool postingsWrittenSince(quint64 *writes, QStringList *ngrams);
    // Trigrams of written lists remembered at most.
    static constexpr size_t RememberedWrites = 1 << 14;

    // The search filters that use this manager; GUI thread only.
    void registerUser(PlayListAspectSearchFilter *filter);
    void unregisterUser(PlayListAspectSearchFilter *filter);
    QList<PlayListAspectSearchFilter *> users() const { return users_; }

    // The managers of the process by database.
    static QHash<MediaDatabase *, MediaNGramIndexManager *> &managers();
    // The manager of the database, made (with its worker thread) for its
    // first user; the filter becomes one of its users.
    static MediaNGramIndexManager *acquire(MediaDatabase *database,
                                           PlayListAspectSearchFilter *filter);
    // Takes the filter out of the users of the database's manager; the last
    // user's leaving stops the worker, once it has written what it was given,
    // and destroys the manager.
    static void release(MediaDatabase *database, PlayListAspectSearchFilter *filter);
    // Stops and destroys the database's manager whatever users it still has,
    // after its worker has written what it was given. The owner of a media
    // database calls it before deleting the database: a database that goes
    // first takes the worker's unwritten work with it. Call neither this nor
    // release() while holding the database's mutex.
    static void shutdown(MediaDatabase *database);

signals:
    // The words of saved media were written (on the worker): a search that
    // ran before they were may find more now.
    void mediaIndexed();

private slots:
    void mediaDatabasePreparingStatements(sqlite3 *db);
    void mediaDatabaseFinalizingStatements(sqlite3 *db);
    void mediaDatabaseUpdateFinished();
    // Saved media came; the worker's.
    void savedMediaCame();
    void rebuildMissingIndex();

private:
    void prepareStatements(sqlite3 *db);
    void finalizeStatements();
    bool indexTablesExist(sqlite3 *db);
    void deleteMediaWords(int mediaID);
    // Inserts one word; false when the insert failed. Under the database's
    // mutex.
    bool insertWord(const QString &word, int mediaID);
    // The trigrams of media by media id, each as its three UTF-16 code units
    // in one number (the first in the upper bits).
    typedef std::unordered_map<qint64, std::vector<quint64>> KnownNGrams;
    // indexText(), adding the trigrams of the words written to ngrams when
    // given; false when one of them is not of three code units, which
    // ngrams cannot hold.
    bool indexText(const QString &text, int mediaID, std::vector<quint64> *ngrams);
    // Writes the words cut from a text, the same way. Under the database's
    // mutex.
    bool writeWords(const QList<SearchText::IndexWord> &words, int mediaID,
                    std::vector<quint64> *ngrams);
    // mergePending(), taking the trigrams of the media in known from there
    // rather than from their words: those written under the same hold of the
    // database's mutex. With onlyNewKnown, merges nothing unless every pending
    // media is new to the lists and all but a few (those left pending by an
    // earlier small merge) are in known.
    void mergePending(const KnownNGrams *known, bool onlyNewKnown);
    // Writes the lists, each as MediaNGramPostings stores it, an empty one
    // by deleting its row; false when the transaction was lost meanwhile
    // (see MediaDatabase::lostTransactions()), which stops the writing. Under
    // the database's mutex, inside an update.
    bool writePostings(const QHash<QString, QByteArray> &postings);
    // Counts a write of lists, remembering the trigrams written; a build
    // (wholeIndex) makes every list written before unknown.
    static void notePostingsWritten(const QHash<QString, QByteArray> &postings, bool wholeIndex);
    qint64 pendingCount();
    // The words of a batch of saved media, as cut from their texts.
    struct SavedTexts
    {
        int mediaID = 0;
        bool found = false; // whether the media has a row
        QString texts[4]; // title, album, artist, album artist, as loaded
        QList<SearchText::IndexWord> words[4];
    };
    struct SavedBatch
    {
        std::vector<SavedTexts> media;
        // Whether more waited than one batch takes.
        bool more = false;
    };
    // Takes the next batch of waiting saved media and reads their texts.
    // Under the database's mutex.
    SavedBatch takeSavedBatch();
    // Reads the media's texts as an item loaded from its row holds them.
    // Under the database's mutex.
    void readSavedTexts(std::vector<SavedTexts *> &media);
    static void cutSavedTexts(SavedTexts &media);
    // Writes the words of the batch and merges when enough are pending; the
    // batch's media stay unsettled until their transaction ends. Under the
    // database's mutex.
    void writeSavedBatch(const SavedBatch &batch);
    // Puts the unsettled media back among the waiting ones when a
    // transaction was lost since their words were written, and lets them go
    // once no transaction is open and none was lost; true when it put them
    // back. Under the database's mutex; the worker's.
    bool settleWrittenMedia();
    // enterDatabase(), then settleWrittenMedia(); when there is no database,
    // drops the waiting and unsettled media and returns false. The worker's.
    bool enterDatabaseAndSettle();
    // Indexes the waiting saved media, unless an update of another thread is
    // open and evenInUpdate is false; the worker's.
    void indexWaitingMedia(bool evenInUpdate);
    // Whether an update that the worker did not open is under way. Under the
    // database's mutex.
    bool otherUpdateOpen() const;
    // The highest media id that the posting lists may hold: a pending media
    // above it only needs its trigrams added to the lists it has them in.
    // Under the database's mutex.
    void findHighestListedID(sqlite3 *db);
    // The database's statement check, on the database's own thread.
    void checkDatabaseStatements();
    // The worker's way into the database: waits while the connection is
    // closed and returns true holding the database's mutex, or false when the
    // manager is stopping and the connection is closed.
    bool enterDatabase();
    void leaveDatabase();

    MediaDatabase *mediaDatabase_;
    // Writes one whole posting list.
    sqlite3_stmt *ngramInsertStatement_ = nullptr;
    sqlite3_stmt *tokenInsertStatement_ = nullptr;
    // Clears a media's words before they are written again, so that two
    // notices for one media never leave its words in the index twice.
    sqlite3_stmt *tokenDeleteStatement_ = nullptr;
    QList<PlayListAspectSearchFilter *> users_;
    QThread *workerThread_ = nullptr;
    // Set while the manager itself builds the index; the statement notices
    // that its own schema changes cause must not ask for another build.
    bool rebuilding_ = false;
    bool rebuildRequested_ = false;
    qint64 highestListedID_ = std::numeric_limits<qint64>::max();
    // Saved media not yet indexed, in the order of their notices. The
    // notices are taken on whichever thread saves, since waking the worker for
    // each of a scan's media would cost the scan more than the media's words;
    // only the first of the waiting media wakes it, and then as many again,
    // or the first to have waited long. Shared with the notices' connection,
    // which may outlive the manager; the mutex guards all of it.
    struct SavedMedia
    {
        QMutex mutex;
        // Null once the manager goes.
        MediaNGramIndexManager *manager = nullptr;
        std::vector<int> ids;
        // Since the first of ids came.
        QElapsedTimer waitingSince;
        bool lateWakeSent = false;
    };
    static void noticeSaved(SavedMedia *saved, int mediaID);
    std::shared_ptr<SavedMedia> saved_ = std::make_shared<SavedMedia>();
    QMetaObject::Connection savedConnection_;
    // Media whose words were written into a transaction that may still be
    // lost: all threads share the connection's one transaction, so words
    // written into a scan's update go when SQLite rolls it back (a full
    // disk), also those of media committed before it. Such media are
    // indexed again; those whose rows went with the transaction get no
    // words then. The worker's, as is lostBeforeUnsettled_, the lost
    // transactions counted before the first of them was written.
    std::vector<int> unsettled_;
    quint64 lostBeforeUnsettled_ = 0;
    // Set while the worker indexes: the end of an update it opened itself
    // calls back into indexWaitingMedia() on the same thread.
    bool indexing_ = false;

    struct PostingsWrites
    {
        QMutex mutex;
        quint64 count = 0;
        // Writes up to this one are not all remembered.
        quint64 forgottenUpTo = 0;
        // The trigrams written, each with the number of its write.
        std::deque<std::pair<quint64, QString>> ngrams;
    };
    static PostingsWrites &postingsWrites_();

    QMutex gateMutex_;
    QWaitCondition gateChanged_;
    // The connection is open and the statements prepared: between a prepare
    // notice and a finalise notice.
    bool connectionOpen_ = false;
    bool stopping_ = false;
    // The worker is on its way into the database or in it.
    bool workerInside_ = false;
};
