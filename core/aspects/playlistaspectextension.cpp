/*
 * Implements the base behaviour of an aspect's chain links: hooks that do nothing by default,
 * lookups in the aspect's chain list, the state-change bracket that asks the aspect for
 * announcements and runs, a cache of the saved result sign, and the running of bound SQL on the
 * media database connection. The aspect wires a link in by setting its chain pointer and calling
 * setPlayListAspect(). Until then, mediaDatabase() is null, update() does nothing and
 * chainPosition() is -1. Each run is bracketed by signals: preCondition() emits
 * executionAboutToStart, and postCondition() emits executionFinished and stateChangeFinished, plus
 * finishedLoadingState once after a restoreState().
 */
#include "aspects/playlistaspectextension.h"

#include "debugtrace.h"
#include "mediadatabase.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"

#include <QMutexLocker>

#include <sqlite3.h>

namespace {

QString linkText(const PlayListAspectExtension *link)
{
    // The label for trace scopes pairs the link's address with its identifier, so two links with
    // equal identifiers can still be told apart.
    return QString::asprintf("%p, identifier: %s", static_cast<const void *>(link),
                             link->identifier().toUtf8().constData());
}

void bindValue(sqlite3_stmt *stmt, int index, const QVariant &value)
{
    // Invalid and null variants bind SQL NULL before the type switch is consulted.
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed
        // at the end of this block, before the statement steps.
        sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(stmt, index, value.toDouble());
        break;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Booleans and every integer width are bound as 64-bit integers: true binds 1 and false
        // binds 0.
        sqlite3_bind_int64(stmt, index, value.toLongLong());
        break;
    default: {
        // Anything else goes in as its text, as SQLite would store it.
        const QByteArray utf8 = value.toString().toUtf8();
        sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        break;
    }
    }
}

} // namespace

PlayListAspectExtension::PlayListAspectExtension() : QObject(nullptr) { }

PlayListAspectExtension::~PlayListAspectExtension() = default;

void PlayListAspectExtension::reset()
{
    // resetFilter() is virtual, so this call reaches a subclass's own filter reset.
    resetFilter();
}

void PlayListAspectExtension::resetFilter() { }

bool PlayListAspectExtension::isActive() const
{
    return true;
}

bool PlayListAspectExtension::isFiltering() const
{
    return false;
}

QString PlayListAspectExtension::identifier() const
{
    // For example, an output table "p_search" with the suffix "2" gives "p_search2", and an empty
    // suffix leaves the table name as it is.
    return outputTableName() + identifierSuffix_;
}

void PlayListAspectExtension::attachedToPlayListAspect() { }

void PlayListAspectExtension::detachingFromPlayListAspect() { }

void PlayListAspectExtension::changeNotification(int kind, PlayListAspectExtension *origin)
{
    Q_UNUSED(kind);
    Q_UNUSED(origin);
    // Both change kinds are treated alike here.
    emit stateChangeAboutToStart();
}

void PlayListAspectExtension::saveState(QStringList &entries)
{
    Q_UNUSED(entries);
}

void PlayListAspectExtension::loadState(const QStringList &entries)
{
    Q_UNUSED(entries);
}

bool PlayListAspectExtension::saveResults()
{
    return true;
}

QByteArray PlayListAspectExtension::savedResultSign()
{
    // The sign is marked as read only once a database answered. A call made while detached
    // therefore leaves the cache unread, and a later call after attaching still queries the
    // database.
    if (!savedSignRead_) {
        if (MediaDatabase *database = mediaDatabase()) {
            savedSign_ = database->viewResultSign(identifier());
            savedSignRead_ = true;
        }
    }
    return savedSign_;
}

bool PlayListAspectExtension::saveResultData(const QByteArray &sign, const QByteArray &data)
{
    MediaDatabase *database = mediaDatabase();
    if (!database || !database->saveViewResult(identifier(), sign, data))
        return false;
    // The cache is updated only after the database accepted the data, so a failed save keeps the
    // previously known sign.
    savedSign_ = sign;
    savedSignRead_ = true;
    return true;
}

void PlayListAspectExtension::forgetSavedResults()
{
    savedSign_.clear();
    // Marking the sign as read while leaving it empty stops savedResultSign() from loading the old
    // sign from the database again.
    savedSignRead_ = true;
}

void PlayListAspectExtension::preCondition(bool &stopIt)
{
    emit executionAboutToStart(stopIt);
}

void PlayListAspectExtension::postCondition()
{
    emit executionFinished();
    emit stateChangeFinished();
    // The flag is cleared before the signal is emitted, so finishedLoadingState fires only for the
    // first run after a restore, and a handler that starts another run sees the flag already
    // cleared.
    if (stateLoaded_) {
        stateLoaded_ = false;
        emit finishedLoadingState();
    }
}

void PlayListAspectExtension::setPlayListAspect(PlayListAspect *aspect)
{
    // Setting the same aspect again returns early, so the detach and attach hooks do not run
    // twice.
    if (aspect == playListAspect_)
        return;
    if (playListAspect_)
        detachingFromPlayListAspect();
    playListAspect_ = aspect;
    if (playListAspect_) {
        // Only a non-null aspect becomes the parent. Detaching to null leaves the QObject parent
        // unchanged.
        setParent(playListAspect_);
        attachedToPlayListAspect();
    }
    emit playListAspectChanged();
}

int PlayListAspectExtension::chainPosition() const
{
    return chain_ ? int(chain_->indexOf(const_cast<PlayListAspectExtension *>(this))) : -1;
}

PlayListAspectExtension *PlayListAspectExtension::previousExtension() const
{
    const int position = chainPosition();
    // Position 0 is the first link, which has no predecessor; -1 also yields null here.
    return position > 0 ? chain_->at(position - 1) : nullptr;
}

PlayListAspectExtension *PlayListAspectExtension::nextExtension() const
{
    const int position = chainPosition();
    // The check position >= 0 also guards the chain_ dereference, because chainPosition() returns
    // -1 whenever chain_ is null.
    return position >= 0 && position + 1 < chain_->size() ? chain_->at(position + 1) : nullptr;
}

QString PlayListAspectExtension::inputTableName() const
{
    const PlayListAspectExtension *previous = previousExtension();
    return previous ? previous->outputTableName() : QString();
}

MediaDatabase *PlayListAspectExtension::mediaDatabase() const
{
    if (!playListAspect_ || !playListAspect_->playList())
        return nullptr;
    return playListAspect_->playList()->mediaDatabase();
}

void PlayListAspectExtension::update()
{
    DEBUG_SCOPE(linkText(this));
    if (!playListAspect_) {
        debugPrint(QStringLiteral("Not attached to an aspect, so nothing to update."));
        return;
    }
    playListAspect_->requestingUpdate(this);
}

void PlayListAspectExtension::beginStateChange()
{
    // Only the outermost begin, where the count goes from 0 to 1, notifies the aspect. The count
    // still rises while detached, so the matching end stays balanced.
    if (stateChangeCount_ < 1 && playListAspect_)
        playListAspect_->requestingAboutToChangeState(this);
    ++stateChangeCount_;
}

void PlayListAspectExtension::endStateChange()
{
    --stateChangeCount_;
    // The run is requested once the count falls back to zero. For example, the sequence begin,
    // begin, end, end calls update() once, on the second end.
    if (stateChangeCount_ <= 0)
        update();
}

void PlayListAspectExtension::storeState(QStringList &entries)
{
    emit aboutToSaveState();
    // aboutToSaveState is emitted before saveState(), so its handlers run before any entries are
    // written.
    saveState(entries);
}

void PlayListAspectExtension::restoreState(const QStringList &entries)
{
    loadState(entries);
    // The flag stays set until the next postCondition(), which emits finishedLoadingState once.
    stateLoaded_ = true;
}

int PlayListAspectExtension::effectiveItemCount() const
{
    MediaDatabase *database = mediaDatabase();
    return database ? database->rowCount(outputTableName()) : 0;
}

bool PlayListAspectExtension::isGraphFiltered() const
{
    // Walks back through the chain recursively. For example, if the second link filters, the
    // fourth link returns true.
    if (isFiltering())
        return true;
    const PlayListAspectExtension *previous = previousExtension();
    return previous && previous->isGraphFiltered();
}

QString PlayListAspectExtension::quotedTableName(const QString &tableName)
{
    return QLatin1Char('"') + MediaDatabase::escapeString(tableName) + QLatin1Char('"');
}

bool PlayListAspectExtension::executeStatements(const QString &sql, const QVariantList &values)
{
    MediaDatabase *database = mediaDatabase();
    if (!database || !database->db())
        return false;
    database->traceSQL(sql);
    // Other threads use the connection under the database's mutex, and
    // always finish their statements before they let it go: a statement of
    // theirs still stepping would make a DROP TABLE fail as locked.
    QMutexLocker locker(database->mutex());

    // Walks the UTF-8 text one statement at a time: each prepare consumes one statement and sets
    // tail past it, so "DROP ...; CREATE ..." takes two passes of the loop.
    const QByteArray utf8 = sql.toUtf8();
    const char *next = utf8.constData();
    const char *const end = next + utf8.size();
    while (next < end) {
        sqlite3_stmt *stmt = nullptr;
        const char *tail = nullptr;
        if (sqlite3_prepare_v2(database->db(), next, int(end - next), &stmt, &tail) != SQLITE_OK) {
            qWarning("The statement \"%s\" of link %s failed: %s",
                     QByteArray(next, int(end - next)).constData(), qUtf8Printable(identifier()),
                     sqlite3_errmsg(database->db()));
            // stmt is null when prepare fails, and finalizing a null statement is a no-op in
            // SQLite.
            sqlite3_finalize(stmt);
            return false;
        }
        next = tail;
        if (!stmt) // only blanks or comments were left
            continue;
        // A parameter's index is its number for "?N" and its position for a
        // plain "?", so one list serves every statement of the text.
        const int parameters = sqlite3_bind_parameter_count(stmt);
        for (int index = 1; index <= parameters; ++index)
            bindValue(stmt, index, values.value(index - 1));
        int rc = sqlite3_step(stmt);
        // Result rows are stepped through and discarded; only whether the statement completes
        // matters.
        while (rc == SQLITE_ROW)
            rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) {
            qWarning("The statement \"%s\" of link %s failed: %s", sqlite3_sql(stmt),
                     qUtf8Printable(identifier()), sqlite3_errmsg(database->db()));
        }
        // Every statement is finalized before the next one is prepared or the function returns, so
        // none is left stepping once the mutex is released.
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            return false;
    }
    return true;
}

PlayListAspectFilterExtensionStart::PlayListAspectFilterExtensionStart() = default;

QString PlayListAspectFilterExtensionStart::outputTableName() const
{
    const PlayListAspect *aspect = playListAspect();
    return aspect && aspect->playList() ? aspect->playList()->identifier() : QString();
}

QString PlayListAspectFilterExtensionStart::identifier() const
{
    const PlayListAspect *aspect = playListAspect();
    return (aspect ? aspect->prefix() : QString()) + QStringLiteral("start");
}

void PlayListAspectFilterExtensionStart::execute(bool chained, PlayListAspectExtension *origin)
{
    // The start link passes the playlist's own table on unchanged, so a run has nothing to build
    // or publish here.
    Q_UNUSED(chained);
    Q_UNUSED(origin);
}

void PlayListAspectFilterExtensionStart::updateView(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(chained);
    Q_UNUSED(origin);
}
