// The search filter link: its state and run, the LIKE query for short texts
// and the trigram query that counts index hits per media in memory.

#include "aspects/playlistaspectsearchfilter.h"

#include "mediadatabase.h"
#include "mediangramindexmanager.h"
#include "aspects/memoryrowstable.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "searchtext.h"

#include <QHash>
#include <QMutexLocker>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

REGISTER_PLAYLISTASPECT_EXTENSION(PlayListAspectSearchFilter, "SearchFilter")

int PlayListAspectSearchFilter::globalMatchThresholdPercentage_ = 80;

namespace {

// Every media of the input that has a media row: how often it stands in the
// input and its first row there, which is the row the output keeps.
struct InputMedia
{
    qint64 mediaID;
    qint64 playlistID;
    qint64 idx;
    int rows;
};

// Finds the input media of a media id. Media ids are row ids and as a rule
// dense, so a plain table indexed by id serves; ids far beyond the number of
// media fall back to a hash rather than a table of gigabytes.
class MediaSlots
{
public:
    void build(const std::vector<InputMedia> &media, qint64 maxID)
    {
        const qint64 denseLimit = qint64(media.size()) * 16 + (1 << 20);
        dense_ = maxID >= 0 && maxID <= denseLimit;
        if (dense_)
            table_.assign(size_t(maxID) + 1, -1);
        for (size_t i = 0; i < media.size(); ++i) {
            if (dense_)
                table_[size_t(media[i].mediaID)] = int(i);
            else
                hash_.emplace(media[i].mediaID, int(i));
        }
    }
    int slot(qint64 mediaID) const
    {
        if (dense_)
            return mediaID >= 0 && mediaID < qint64(table_.size()) ? table_[size_t(mediaID)] : -1;
        const auto found = hash_.find(mediaID);
        return found == hash_.end() ? -1 : found->second;
    }
    // Brings the media id's entry towards the processor, for a slot() soon.
    void prefetch(qint64 mediaID) const
    {
        if (dense_ && mediaID >= 0 && mediaID < qint64(table_.size()))
            __builtin_prefetch(&table_[size_t(mediaID)]);
    }
    // Whether every media id lies below limit(), in a table.
    bool isDense() const { return dense_; }
    qint64 limit() const { return qint64(table_.size()); }

private:
    bool dense_ = true;
    std::vector<int> table_;
    std::unordered_map<qint64, int> hash_;
};

const char *const postingsSql = "SELECT postings FROM ngram_index WHERE ngram = ?1;";
// The words of the media whose trigrams the posting lists do not hold yet,
// looked up through the word index's media ids. The join is written to go
// from the pending list: left to choose, SQLite walks the whole word index
// (every word of the library, read into memory through the mapped file)
// to find the words of a few pending media.
const char *const pendingWordsSql =
        "SELECT ngram_index_pending.media_id, token_index.token FROM ngram_index_pending "
        "CROSS JOIN token_index ON token_index.media_id = ngram_index_pending.media_id;";
const char *const pendingMediaSql = "SELECT media_id FROM ngram_index_pending;";

// An input media on the pending list, with the trigrams of its current words.
struct PendingMedia
{
    int slot;
    QStringList ngrams;
};

bool readInput(sqlite3 *db, const QString &in, std::vector<InputMedia> &media)
{
    // The input's media, each with its number of rows: in the first word's
    // count every input row of a media adds its hits once more. Rows without
    // a media row never reach the output.
    const QByteArray sql = (QStringLiteral("SELECT ") + in + QStringLiteral(".media_id, ") + in
                            + QStringLiteral(".playlist_id, ") + in + QStringLiteral(".idx FROM ")
                            + in + QStringLiteral(", media WHERE ") + in
                            + QStringLiteral(".media_id = media.media_id;"))
                                   .toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        qWarning("The search filter's SQL failed (%s): %s", sqlite3_errmsg(db), sql.constData());
        sqlite3_finalize(stmt);
        return false;
    }
    std::unordered_map<qint64, size_t> seen;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const qint64 mediaID = sqlite3_column_int64(stmt, 0);
        const auto inserted = seen.emplace(mediaID, media.size());
        if (inserted.second)
            media.push_back(
                    { mediaID, sqlite3_column_int64(stmt, 1), sqlite3_column_int64(stmt, 2), 1 });
        else
            ++media[inserted.first->second].rows;
    }
    sqlite3_finalize(stmt);
    return true;
}

qint64 firstInteger(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

} // namespace

// What the input and the media rows depend on, apart from the media written
// through the connection, which the database's row write log tells one by
// one: the writes of the input table and of other connections, and the
// definitions of the main schema. The temporary schema is left out: the
// later links of every view define their tables anew on every run. The input
// itself is only ever defined anew by an earlier link, whose run reaches this
// link chained and reads the input again.
struct PlayListAspectSearchFilter::InputStamp
{
    sqlite3 *db = nullptr;
    QString input;
    qint64 dataVersion = -1;
    qint64 mainSchema = -1;

    static InputStamp take(sqlite3 *db, const QString &input)
    {
        return { db, input, firstInteger(db, "PRAGMA data_version;"),
                 firstInteger(db, "PRAGMA main.schema_version;") };
    }
    bool operator==(const InputStamp &other) const
    {
        return db == other.db && input == other.input && dataVersion == other.dataVersion
                && mainSchema == other.mainSchema;
    }
};

struct PlayListAspectSearchFilter::InputCache
{
    InputStamp stamp;
    MediaRowWriteLog::Mark mark;
    std::vector<InputMedia> media;
    MediaSlots mediaSlots;
    // The media that stand in the input more than once.
    std::vector<int> repeatedSlots;

    // The search counts hits for all media at once, bit-sliced: a media's
    // count is spread over planes of bits, a bit of each plane per media, so
    // that a posting list stored as bits is added a machine word (64 media)
    // at a time. A media's place in the planes is its id while the ids are
    // dense (MediaSlots), its slot otherwise.
    bool byID = true;
    size_t words = 0;
    // The places of the input's media.
    std::vector<quint64> inInput;
    std::vector<quint64> planes;
    // Counts too large for the planes.
    std::vector<quint64> overflow;
    // The media that passed the words so far.
    std::vector<quint64> alive;
    // Media counted one by one: pending, or standing in the input twice.
    std::vector<quint64> special;

    // The posting lists that searches of this input read, kept while the
    // index stays as it was read: each tier of a list as the words of the
    // planes where it has media of the input, which is how the search adds
    // it, so that the next keystroke reads from the index only the lists of
    // its new trigrams.
    struct ListTier
    {
        std::vector<quint32> words;
        std::vector<quint64> bits;
    };
    struct List
    {
        std::vector<ListTier> tiers;
        size_t bytes = 0;
        // The search that used it last.
        quint64 used = 0;
    };
    // What the kept lists were read under: the writes of lists (a merge, a
    // build) by the managers, the log's epoch (a rollback, the connection
    // opened anew) and the writes of other connections.
    struct ListsStamp
    {
        quint64 postingsWrites = 0;
        quint64 epoch = 0;
        qint64 dataVersion = -1;
    };
    ListsStamp listsStamp;
    QHash<QString, List> lists;
    size_t listBytes = 0;
    quint64 searches = 0;
    // Lists beyond this many bytes are let go, those used longest ago first.
    static constexpr size_t listBudget = size_t(8) << 20;

    qint64 place(int slot) const { return byID ? media[size_t(slot)].mediaID : slot; }
    int slotAt(qint64 place) const { return byID ? mediaSlots.slot(place) : int(place); }

    // The list of the trigram, read with stmt when it is not kept.
    const List &list(sqlite3_stmt *stmt, const QString &gram);
    ListTier tierWords(const MediaNGramPostings::Tier &tier) const;
    // Lets go of the lists used longest ago, down to the budget; those of
    // the last search stay.
    void trimLists();
    // Lets go of the trigram's list, if it is kept.
    void dropList(const QString &gram);
    void dropLists();
};

const PlayListAspectSearchFilter::InputCache::List &
PlayListAspectSearchFilter::InputCache::list(sqlite3_stmt *stmt, const QString &gram)
{
    auto found = lists.find(gram);
    if (found == lists.end()) {
        List read;
        const QByteArray utf8 = gram.toUtf8();
        sqlite3_bind_text(stmt, 1, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            const MediaNGramPostings::Reader reader(sqlite3_column_blob(stmt, 0),
                                                    sqlite3_column_bytes(stmt, 0));
            for (int t = 0; t < reader.tierCount(); ++t) {
                read.tiers.push_back(tierWords(reader.tier(t)));
                read.bytes += read.tiers.back().words.capacity() * sizeof(quint32)
                        + read.tiers.back().bits.capacity() * sizeof(quint64);
            }
        }
        sqlite3_reset(stmt);
        read.bytes += sizeof(List) + size_t(gram.size()) * sizeof(QChar)
                + read.tiers.capacity() * sizeof(ListTier);
        listBytes += read.bytes;
        found = lists.emplace(gram, std::move(read));
    }
    found->used = searches;
    return *found;
}

PlayListAspectSearchFilter::InputCache::ListTier
PlayListAspectSearchFilter::InputCache::tierWords(const MediaNGramPostings::Tier &tier) const
{
    ListTier out;
    // Places in ascending order; media outside the input never pass.
    const auto put = [&](qint64 at) {
        if (at < 0 || quint64(at) / 64 >= words)
            return;
        const quint32 word = quint32(at / 64);
        const quint64 bit = quint64(1) << (at % 64);
        if (!(inInput[word] & bit))
            return;
        if (!out.words.empty() && out.words.back() == word) {
            out.bits.back() |= bit;
        } else {
            out.words.push_back(word);
            out.bits.push_back(bit);
        }
    };
    if (byID && tier.isBits()) {
        const unsigned char *bits = tier.bits();
        const qint64 bytes = tier.bitBytes();
        out.words.reserve(size_t(bytes / 8 + 1));
        out.bits.reserve(size_t(bytes / 8 + 1));
        size_t word = size_t(tier.firstBit() / 64);
        for (qint64 at = 0; at < bytes && word < words; at += 8, ++word) {
            quint64 value = 0;
            if (bytes - at >= 8) {
                value = qFromLittleEndian<quint64>(bits + at);
            } else {
                for (qint64 b = 0; at + b < bytes; ++b)
                    value |= quint64(bits[at + b]) << (8 * b);
            }
            value &= inInput[word];
            if (value) {
                out.words.push_back(quint32(word));
                out.bits.push_back(value);
            }
        }
    } else if (byID) {
        const size_t most = size_t(std::min<qint64>(tier.distinctCount(), qint64(words)));
        out.words.reserve(most);
        out.bits.reserve(most);
        tier.forEach(put);
    } else {
        // Slots follow the input's order, not the ids'.
        std::vector<qint64> places;
        places.reserve(size_t(tier.distinctCount()));
        tier.forEach([&](qint64 mediaID) {
            const int slot = mediaSlots.slot(mediaID);
            if (slot >= 0)
                places.push_back(slot);
        });
        std::sort(places.begin(), places.end());
        out.words.reserve(std::min(places.size(), words));
        out.bits.reserve(std::min(places.size(), words));
        for (qint64 at : places)
            put(at);
    }
    return out;
}

void PlayListAspectSearchFilter::InputCache::trimLists()
{
    if (listBytes <= listBudget)
        return;
    std::vector<std::pair<quint64, QString>> byUse;
    for (auto it = lists.cbegin(); it != lists.cend(); ++it) {
        if (it->used != searches)
            byUse.emplace_back(it->used, it.key());
    }
    std::sort(byUse.begin(), byUse.end());
    for (const auto &entry : byUse) {
        if (listBytes <= listBudget)
            break;
        dropList(entry.second);
    }
}

void PlayListAspectSearchFilter::InputCache::dropList(const QString &gram)
{
    const auto found = lists.find(gram);
    if (found == lists.end())
        return;
    listBytes -= found->bytes;
    lists.erase(found);
}

void PlayListAspectSearchFilter::InputCache::dropLists()
{
    lists.clear();
    listBytes = 0;
}

namespace {

// The pending media of the input. Their entries in the posting lists are
// those of their former words, so their counts come from their words alone.
template<typename Slots>
std::vector<PendingMedia> pendingMedia(sqlite3 *db, const Slots &mediaSlots)
{
    std::vector<PendingMedia> pending;
    std::unordered_map<int, size_t> bySlot;
    const auto entry = [&](qint64 mediaID) -> PendingMedia * {
        const int slot = mediaSlots.slot(mediaID);
        if (slot < 0)
            return nullptr;
        const auto found = bySlot.emplace(slot, pending.size());
        if (found.second)
            pending.push_back({ slot, {} });
        return &pending[found.first->second];
    };
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, pendingMediaSql, -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW)
            entry(sqlite3_column_int64(stmt, 0));
    }
    sqlite3_finalize(stmt);
    stmt = nullptr;
    if (!pending.empty()
        && sqlite3_prepare_v2(db, pendingWordsSql, -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            PendingMedia *media = entry(sqlite3_column_int64(stmt, 0));
            if (!media)
                continue;
            const QString word =
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)),
                                      sqlite3_column_bytes(stmt, 1));
            for (const SearchText::IndexTerm &term : SearchText::indexTerms(word))
                media->ngrams += term.ngrams;
        }
    }
    sqlite3_finalize(stmt);
    return pending;
}

QString quoted(const QString &table)
{
    return PlayListAspectExtension::quotedTableName(table);
}

} // namespace

PlayListAspectSearchFilter::PlayListAspectSearchFilter()
    : outputRows_(std::make_unique<MemoryRowsTable>())
{
    // Words come in batches during a scan: one run for those of half a second.
    indexRunDelay_.setSingleShot(true);
    indexRunDelay_.setInterval(500);
    connect(&indexRunDelay_, &QTimer::timeout, this, [this] {
        if (indexGrewSinceRun_)
            update();
    });
}

PlayListAspectSearchFilter::~PlayListAspectSearchFilter() = default;

void PlayListAspectSearchFilter::setFilterText(const QString &text)
{
    if (text == filterText_)
        return;
    beginStateChange();
    filterText_ = text;
    endStateChange();
}

void PlayListAspectSearchFilter::setGlobalMatchThresholdPercentage(int percent)
{
    globalMatchThresholdPercentage_ = percent;
}

int PlayListAspectSearchFilter::globalMatchThresholdPrecentage()
{
    return globalMatchThresholdPercentage_;
}

int PlayListAspectSearchFilter::minimumMatches(int percent, int ngramCount)
{
    // Single precision on purpose: 80 % of 5 trigrams comes to just below 4
    // and is cut to 3, which is how much typing the search forgives.
    const float share = float(percent) * 0.01f;
    const float matches = share * float(ngramCount);
    if (!(matches >= 1.0f))
        return 1;
    if (matches >= float(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(matches);
}

void PlayListAspectSearchFilter::reset()
{
    resetFilter();
}

void PlayListAspectSearchFilter::resetFilter()
{
    lastFilterText_ = QString();
    filterText_ = QStringLiteral("");
}

QString PlayListAspectSearchFilter::outputTableName() const
{
    const PlayListAspect *aspect = playListAspect();
    return (aspect ? aspect->prefix() : QString()) + QStringLiteral("textfilter");
}

bool PlayListAspectSearchFilter::isActive() const
{
    return isFiltering();
}

bool PlayListAspectSearchFilter::isFiltering() const
{
    return !filterText_.isEmpty();
}

void PlayListAspectSearchFilter::attachedToPlayListAspect()
{
    MediaDatabase *database = mediaDatabase();
    if (!database)
        return;
    MediaNGramIndexManager *manager = MediaNGramIndexManager::acquire(database, this);
    connect(manager, &MediaNGramIndexManager::mediaIndexed, this,
            &PlayListAspectSearchFilter::indexGrew, Qt::QueuedConnection);
}

void PlayListAspectSearchFilter::detachingFromPlayListAspect()
{
    MediaDatabase *database = mediaDatabase();
    if (!database)
        return;
    if (MediaNGramIndexManager *manager = MediaNGramIndexManager::managers().value(database))
        disconnect(manager, nullptr, this, nullptr);
    MediaNGramIndexManager::release(database, this);
    indexRunDelay_.stop();
    indexGrewSinceRun_ = false;
}

bool PlayListAspectSearchFilter::searchesIndex() const
{
    return globalMatchThresholdPercentage_ <= 99 && filterText_.size() > 2;
}

void PlayListAspectSearchFilter::indexGrew()
{
    if (!searchesIndex())
        return;
    indexGrewSinceRun_ = true;
    if (!indexRunDelay_.isActive())
        indexRunDelay_.start();
}

void PlayListAspectSearchFilter::execute(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(origin);
    if (!chained && !indexGrewSinceRun_ && !lastFilterText_.isEmpty()
        && lastFilterText_ == filterText_)
        return;
    MediaDatabase *database = mediaDatabase();
    if (!database || !database->db())
        return;

    const QString input = inputTableName();
    const QString output = outputTableName();
    // Reading the input is most of a trigram search, and while the user
    // types it does not change: a run that starts at this link keeps the
    // input media of the last run as long as no write or definition since
    // can have changed them.
    if (inputCache_ && (chained || !inputCacheHolds(input)))
        inputCache_.reset();
    if (searchesIndex())
        runNGramQuery(input, output, filterText_);
    else
        runLikeQuery(input, output, filterText_);
    database->checkStatements();
}

void PlayListAspectSearchFilter::updateView(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(origin);
    // A run for the grown index shows more rows, not another text.
    indexGrewSinceRun_ = false;
    if (!chained && !lastFilterText_.isEmpty() && lastFilterText_ == filterText_)
        return;
    emit updated(filterText_);
    lastFilterText_ = filterText_;
}

void PlayListAspectSearchFilter::saveState(QStringList &entries)
{
    entries.append(filterText_);
}

void PlayListAspectSearchFilter::loadState(const QStringList &entries)
{
    if (entries.size() != 1 || entries.first() == filterText_)
        return;
    beginStateChange();
    filterText_ = entries.first();
    endStateChange();
}

void PlayListAspectSearchFilter::runLikeQuery(const QString &input, const QString &output,
                                              const QString &text)
{
    QStringList tokens = SearchText::splitTokens(text);
    SearchText::longestTokenFirst(tokens);

    sqlite3 *db = mediaDatabase()->db();
    if (!outputRows_->show(db, output))
        return;
    std::vector<MemoryRowsTable::Row> &rows = outputRows_->rows();
    rows.clear();
    const QString in = quoted(input);
    QString sql = QStringLiteral("SELECT ") + in + QStringLiteral(".playlist_id, ") + in
            + QStringLiteral(".media_id, ") + in + QStringLiteral(".idx FROM ") + in
            + QStringLiteral(", media WHERE ") + in + QStringLiteral(".media_id = media.media_id");
    // The words are bound, never written into the SQL, so that no quote can
    // end a literal; "%" and "_" inside a word stay wildcards, as the two
    // around it are. A text of blanks alone has no word and keeps every row.
    QList<QByteArray> patterns;
    for (const QString &token : std::as_const(tokens)) {
        sql += patterns.isEmpty() ? QStringLiteral(" AND (") : QStringLiteral(" AND ");
        patterns.append((QStringLiteral("%") + token + QStringLiteral("%")).toUtf8());
        sql += QStringLiteral("(title || album || artist || albumartist LIKE ?%1)")
                       .arg(patterns.size());
    }
    if (!patterns.isEmpty())
        sql += QStringLiteral(")");
    sql += QStringLiteral(";");
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &stmt, nullptr) != SQLITE_OK) {
        qWarning("The search filter's SQL failed (%s): %s", sqlite3_errmsg(db), utf8.constData());
        sqlite3_finalize(stmt);
        return;
    }
    for (int i = 0; i < patterns.size(); ++i)
        sqlite3_bind_text(stmt, i + 1, patterns.at(i).constData(), int(patterns.at(i).size()),
                          SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        rows.push_back({ sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1),
                         sqlite3_column_int64(stmt, 2) });
    if (rc != SQLITE_DONE) {
        qWarning("The search filter's SQL failed (%s): %s", sqlite3_errmsg(db), utf8.constData());
        rows.clear();
    }
    sqlite3_finalize(stmt);
}

void PlayListAspectSearchFilter::runNGramQuery(const QString &input, const QString &output,
                                               const QString &text)
{
    const QStringList tokens = SearchText::queryTokens(text);
    if (tokens.isEmpty()) {
        // Nothing to search for ("..."): every row passes, as for no text.
        runLikeQuery(input, output, QString());
        return;
    }

    MediaDatabase *database = mediaDatabase();
    sqlite3 *db = database->db();
    const QString in = quoted(input);
    const QString out = quoted(output);
    if (!outputRows_->show(db, output))
        return;
    std::vector<MemoryRowsTable::Row> &rows = outputRows_->rows();
    rows.clear();

    if (!inputCache_) {
        auto cache = std::make_unique<InputCache>();
        // Taken before reading: a write while the input is read counts as
        // one after it.
        cache->stamp = InputStamp::take(db, input);
        cache->mark = database->rowWriteLog()->mark(input);
        cache->listsStamp.postingsWrites = MediaNGramIndexManager::postingsWrites();
        if (!readInput(db, in, cache->media))
            return;
        qint64 maxID = -1;
        for (const InputMedia &entry : cache->media)
            maxID = std::max(maxID, entry.mediaID);
        cache->mediaSlots.build(cache->media, maxID);
        for (size_t i = 0; i < cache->media.size(); ++i) {
            if (cache->media[i].rows > 1)
                cache->repeatedSlots.push_back(int(i));
        }
        cache->byID = cache->mediaSlots.isDense();
        const qint64 places = cache->byID ? cache->mediaSlots.limit() : qint64(cache->media.size());
        cache->words = size_t(places / 64 + 1);
        cache->inInput.assign(cache->words, 0);
        for (size_t i = 0; i < cache->media.size(); ++i) {
            const qint64 at = cache->place(int(i));
            cache->inInput[size_t(at / 64)] |= quint64(1) << (at % 64);
        }
        inputCache_ = std::move(cache);
    }
    InputCache &cache = *inputCache_;
    const std::vector<InputMedia> &media = cache.media;
    const MediaSlots &mediaSlots = cache.mediaSlots;
    const size_t words = cache.words;

    {
        // The worker writes the index under this mutex; a search sees it
        // before or after a media's words, never in between.
        QMutexLocker locker(database->mutex());
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, postingsSql, -1, &stmt, nullptr) != SQLITE_OK) {
            qWarning("The search filter's SQL failed (%s): %s", sqlite3_errmsg(db), postingsSql);
            sqlite3_finalize(stmt);
            return;
        }
        // Lists that a merge wrote are read again; anything else that may
        // have changed the index lets every list go.
        InputCache::ListsStamp listsStamp{
            cache.listsStamp.postingsWrites,
            database->rowWriteLog()->mark(QStringLiteral("ngram_index")).epoch,
            firstInteger(db, "PRAGMA data_version;")
        };
        QStringList written;
        if (!MediaNGramIndexManager::postingsWrittenSince(&listsStamp.postingsWrites, &written)
            || listsStamp.epoch != cache.listsStamp.epoch
            || listsStamp.dataVersion != cache.listsStamp.dataVersion) {
            cache.dropLists();
        } else {
            for (const QString &gram : std::as_const(written))
                cache.dropList(gram);
        }
        cache.listsStamp = listsStamp;
        ++cache.searches;
        const std::vector<PendingMedia> pending = pendingMedia(db, mediaSlots);
        bool first = true;
        for (const QString &token : tokens) {
            const QStringList grams = SearchText::queryNGrams(token);
            const int needed = minimumMatches(globalMatchThresholdPercentage_, int(grams.size()));
            // Planes enough to hold needed; a larger count only has to be
            // told from a smaller one.
            int planeCount = 1;
            while (planeCount < 31 && (qint64(1) << planeCount) <= needed)
                ++planeCount;
            const size_t stride = size_t(planeCount);
            cache.planes.assign(words * stride, 0);
            cache.overflow.assign(words, 0);
            quint64 *const planes = cache.planes.data();
            quint64 *const overflow = cache.overflow.data();
            // Through every plane, whether the carry runs out or not: a
            // branch on it would be mispredicted for every other media.
            const auto add = [&](size_t word, quint64 carry) {
                quint64 *plane = planes + word * stride;
                for (size_t p = 0; p < stride; ++p) {
                    const quint64 next = plane[p] & carry;
                    plane[p] ^= carry;
                    carry = next;
                }
                overflow[word] |= carry;
            };

            // A trigram that the word holds twice still finds each occurrence
            // in the index once, but counts twice towards what the word needs.
            QStringList distinct = grams;
            distinct.removeDuplicates();
            for (const QString &gram : std::as_const(distinct)) {
                // Every tier a media is in is one more hit.
                for (const InputCache::ListTier &tier : cache.list(stmt, gram).tiers) {
                    const quint32 *at = tier.words.data();
                    const quint64 *bits = tier.bits.data();
                    for (size_t i = 0, n = tier.words.size(); i < n; ++i)
                        add(at[i], bits[i]);
                }
            }

            // Those in the running: the input's media, then those that
            // passed the words before.
            const std::vector<quint64> &running = first ? cache.inInput : cache.alive;
            std::vector<quint64> passed(words, 0);
            // Pending media count their hits in their words; a media that
            // stands in the input more than once counts each hit once per
            // row in the first word.
            cache.special.assign(words, 0);
            const auto isRunning = [&](qint64 at) {
                return (running[size_t(at / 64)] >> (at % 64)) & 1;
            };
            const auto mark = [&](std::vector<quint64> &set, qint64 at) {
                set[size_t(at / 64)] |= quint64(1) << (at % 64);
            };
            std::vector<int> specialSlots;
            specialSlots.reserve(pending.size() + (first ? cache.repeatedSlots.size() : 0));
            for (const PendingMedia &entry : pending)
                specialSlots.push_back(entry.slot);
            if (first)
                specialSlots.insert(specialSlots.end(), cache.repeatedSlots.begin(),
                                    cache.repeatedSlots.end());
            for (int slot : specialSlots)
                mark(cache.special, cache.place(slot));
            for (int slot : specialSlots) {
                const qint64 at = cache.place(slot);
                if (!isRunning(at))
                    continue;
                qint64 count = 0;
                const auto found = std::find_if(
                        pending.begin(), pending.end(),
                        [slot](const PendingMedia &entry) { return entry.slot == slot; });
                if (found != pending.end()) {
                    for (const QString &ngram : found->ngrams)
                        count += distinct.contains(ngram) ? 1 : 0;
                } else if ((overflow[size_t(at / 64)] >> (at % 64)) & 1) {
                    count = needed;
                } else {
                    for (size_t p = 0; p < stride; ++p)
                        count |= qint64((planes[size_t(at / 64) * stride + p] >> (at % 64)) & 1)
                                << p;
                }
                if (count * (first ? media[size_t(slot)].rows : 1) >= needed)
                    mark(passed, at);
            }
            // Every other media at once: its count against needed, from the
            // highest plane down.
            bool any = false;
            for (size_t word = 0; word < words; ++word) {
                const quint64 candidates = running[word] & ~cache.special[word];
                if (candidates) {
                    const quint64 *plane = planes + word * stride;
                    quint64 equal = ~quint64(0), greater = 0;
                    for (size_t p = stride; p-- > 0;) {
                        if ((needed >> p) & 1) {
                            equal &= plane[p];
                        } else {
                            greater |= equal & plane[p];
                            equal &= ~plane[p];
                        }
                    }
                    passed[word] |= (greater | equal | overflow[word]) & candidates;
                }
                any = any || passed[word];
            }
            cache.alive = std::move(passed);
            first = false;
            if (!any)
                break;
        }
        sqlite3_finalize(stmt);
        cache.trimLists();
    }

    // In the order of the input. The input's entries of the media found lie
    // far apart in memory, so each is asked for a few media ahead of its
    // turn rather than waited for.
    constexpr size_t ahead = 16;
    std::vector<qint64> places;
    for (size_t word = 0; word < words; ++word) {
        quint64 bits = cache.alive[word];
        while (bits) {
            places.push_back(qint64(word) * 64 + __builtin_ctzll(bits));
            bits &= bits - 1;
        }
    }
    std::vector<int> found(places.size());
    for (size_t i = 0; i < places.size(); ++i) {
        if (cache.byID && i + ahead < places.size())
            mediaSlots.prefetch(places[i + ahead]);
        found[i] = cache.slotAt(places[i]);
    }
    // Ids as a rule ascend with the input's rows already.
    if (!std::is_sorted(found.begin(), found.end()))
        std::sort(found.begin(), found.end());
    rows.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        if (i + ahead < found.size())
            __builtin_prefetch(&media[size_t(found[i + ahead])]);
        const InputMedia &entry = media[size_t(found[i])];
        rows.push_back({ entry.playlistID, entry.mediaID, entry.idx });
    }
}

bool PlayListAspectSearchFilter::inputCacheHolds(const QString &input)
{
    MediaDatabase *database = mediaDatabase();
    sqlite3 *db = database->db();
    InputCache &cache = *inputCache_;
    if (!(cache.stamp == InputStamp::take(db, input)))
        return false;
    // The log follows the main schema only: an input of the temporary
    // schema, or one that a temporary table of its name hides, is read anew.
    bool temporary = true;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT EXISTS (SELECT 1 FROM temp.sqlite_master WHERE name = ?1);",
                           -1, &stmt, nullptr)
        == SQLITE_OK) {
        const QByteArray name = input.toUtf8();
        sqlite3_bind_text(stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        temporary = sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_int(stmt, 0) != 0;
    }
    sqlite3_finalize(stmt);
    if (temporary)
        return false;
    std::vector<MediaRowWriteLog::MediaWrite> written;
    if (!database->rowWriteLog()->mediaWrittenSince(&cache.mark, input, &written))
        return false;
    // A DELETE without a WHERE clause on a table without triggers empties it
    // without reporting a row; rows written after it are reported.
    if (!cache.media.empty()
        && firstInteger(db,
                        (QStringLiteral("SELECT EXISTS (SELECT 1 FROM ") + quoted(input)
                         + QStringLiteral(");"))
                                .toUtf8()
                                .constData())
                != 1)
        return false;
    // A media of the input whose row went; a media row that came (or came
    // back) for a media that the input holds. Media rows written in place
    // (a play count, new tags) leave the input as it was.
    sqlite3_stmt *inInput = nullptr;
    bool holds = true;
    for (const MediaRowWriteLog::MediaWrite &write : written) {
        const bool cached = cache.mediaSlots.slot(write.mediaID) >= 0;
        if (cached == write.exists)
            continue;
        if (cached) {
            holds = false;
            break;
        }
        if (!inInput) {
            const QByteArray sql = (QStringLiteral("SELECT 1 FROM ") + quoted(input)
                                    + QStringLiteral(" WHERE media_id = ?1 LIMIT 1;"))
                                           .toUtf8();
            if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &inInput, nullptr)
                != SQLITE_OK) {
                holds = false;
                break;
            }
        }
        sqlite3_bind_int64(inInput, 1, write.mediaID);
        const int rc = sqlite3_step(inInput);
        sqlite3_reset(inInput);
        if (rc != SQLITE_DONE) {
            holds = false;
            break;
        }
    }
    sqlite3_finalize(inInput);
    return holds;
}
