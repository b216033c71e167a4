// The playback controller: attaching to a list view, the active item, play
// orders with the shuffled table, the playback queue, volume, and the playback
// flow over the backend (start, stop, advance, prefetch, resume positions).

#include "playback/playbackcontroller.h"

#include "playback/abstractplaybackbackendfactory.h"
#include "debugtrace.h"
#include "media.h"
#include "mediafunctions.h"
#include "playback/playbackbackendconfigurations.h"
#include "playback/playbackbackendregistry.h"
#include "settingsgroup.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectlistviewmodel.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <numeric>
#include <utility>

namespace {

// A restart within this time after a start goes to the previous item instead.
const qint64 restartThresholdMs = 1500;
// The next media is handed to the backend this many seconds before the end.
const int prefetchWindowSeconds = 20;
// Resume positions are kept only this far from either end.
const int resumeMarginSeconds = 60;
// Advancing gives up after this many backend errors.
const int errorLimit = 6;
// Delay after an accepted start before the play count is raised and playbackStartedDeferred() is
// emitted; each start restarts the single-shot timer.
const int deferredPlaybackStartedMs = 2000;
// Percentage points by which volumeUp() and volumeDown() move the stored volume.
const int volumeStep = 5;

} // namespace

// The clock can be replaced through setClock(), and the shuffle generator is seeded from the
// global generator until setShuffleSeed() fixes it; the restart threshold, the time reports and
// the random orders all draw on these two.
PlaybackController::PlaybackController(QObject *parent)
    : QObject(parent),
      soundSettings_(new SoundSettings(SettingsGroup::settings(), this)),
      deferredPlaybackStartedTimer_(new QTimer(this)),
      clock_([] { return QDateTime::currentMSecsSinceEpoch(); }),
      random_(QRandomGenerator::global()->generate())
{
    DEBUG_SCOPE();
    deferredPlaybackStartedTimer_->setInterval(deferredPlaybackStartedMs);
    deferredPlaybackStartedTimer_->setSingleShot(true);
    connect(deferredPlaybackStartedTimer_, &QTimer::timeout, this,
            &PlaybackController::deferredPlaybackStartedTimerTimeout);
    // Sound settings reach the backend that exists when they change; a backend created later gets
    // them in switchBackend().
    connect(soundSettings_, &SoundSettings::changed, this, [this] {
        if (backend_)
            backend_->applySoundSettings(*soundSettings_);
    });

    // With a registered engine the controller starts on the default backend; without one it has no
    // backend, and most playback calls return early.
    if (AbstractPlaybackBackendFactory *factory =
                PlaybackBackendRegistry::instance()->defaultFactory())
        switchBackend(factory->name());
}

PlaybackController::~PlaybackController()
{
    DEBUG_SCOPE();
    // killBackend() emits tearingDownBackend() and deletes the backend while the controller is
    // still whole.
    killBackend();
}

// --- Attaching -------------------------------------------------------------

void PlaybackController::attachTo(PlayListAspectListViewRenderer *source)
{
    // The controller follows one renderer at a time: attaching drops the old renderer's
    // connections and state first, and a null source only detaches.
    if (source_)
        detach();
    if (!source)
        return;

    source_ = source;
    connect(source, qOverload<>(&PlayListAspectListViewRenderer::updateView), this,
            &PlaybackController::handleUpdateView);
    // A renderer goes with its playlist; what is left must not point at it.
    connect(source, &QObject::destroyed, this, [this] {
        forgetSource();
        emit aspectSourceChanged();
    });
    // The active item looks up its media through the database of the renderer's playlist; a
    // renderer without aspect or playlist leaves it without a database.
    MediaDatabase *database = nullptr;
    if (PlayListAspect *aspect = source->playListAspect())
        if (PlayList *playList = aspect->playList())
            database = playList->mediaDatabase();
    activeItem_.setMediaDatabase(database);
    emit aspectSourceChanged();
    // Counts the rows and finds the active item in the new list at once.
    handleUpdateView();
}

void PlaybackController::detach()
{
    if (!source_)
        return;
    // Drops every connection from the renderer to this object, the destroyed() one too, so a
    // renderer that dies later no longer reaches forgetSource().
    disconnect(source_.data(), nullptr, this, nullptr);
    forgetSource();
    emit aspectSourceChanged();
}

// The random order, the count and the active row belong to the list that is gone, and the active
// item loses its IDs and database.
void PlaybackController::forgetSource()
{
    dropRandomTable();
    itemCount_ = 0;
    activeItemIndex_ = -1;
    source_ = nullptr;
    activeItem_.setPlayListID(0);
    activeItem_.setMediaDatabase(nullptr);
}

void PlaybackController::handleUpdateView()
{
    if (!source_)
        return;
    // Other methods compare rows against this count until the next update.
    itemCount_ = int(source_->items().size());
    // Rows may have moved, so the active item is found again by its IDs and not kept by row; when
    // it is gone the index becomes -1, but activeItem_ keeps its copy.
    setActiveItemIndex(indexOfItem(&activeItem_));
    refreshPrefetch();
}

// --- The active item -------------------------------------------------------

int PlaybackController::indexOfItem(PlayListItem *item)
{
    if (!source_ || !item)
        return -1;
    const PlayListItemList &items = source_->items();
    // Example: an item with media 7 and playlist ID 3, where media 7 sits in rows 2 and 5 and
    // neither row has ID 3, gives row 5; a row with both IDs is returned at once.
    int lastSameMedia = -1;
    for (int row = 0; row < items.size(); ++row) {
        const PlayListItem *candidate = items.at(row);
        if (candidate->mediaID() != item->mediaID())
            continue;
        if (candidate->playListID() == item->playListID())
            return row;
        lastSameMedia = row;
    }
    return lastSameMedia;
}

void PlaybackController::setActiveItemIndex(int index)
{
    DEBUG_SCOPE();
    const int previous = activeItemIndex_;
    // An index at or beyond the remembered count makes the row -1 and leaves the copy in
    // activeItem_ untouched; a valid row copies its item and selects it in the view.
    if (index < itemCount_) {
        if (index >= 0) {
            const PlayListItemList &items = source_->items();
            // The count is that of the last view update; a list that shrank
            // since has no such row.
            if (index < items.size()) {
                activeItem_ = *items.at(index);
                source_->setSelectedItemIndex(index);
            } else {
                index = -1;
            }
        }
        activeItemIndex_ = index;
    } else {
        activeItemIndex_ = -1;
    }
    // Emitted even when the index did not change, with the old index as second argument.
    emit activeItemChanged(activeItemIndex_, previous);
}

void PlaybackController::setActiveItem(PlayListItem *item)
{
    if (!source_)
        return;
    if (!item) {
        setActiveItemIndex(-1);
        return;
    }
    // An item that is not in the list still becomes the active item, as a copy with row -1;
    // activePlayListItem() then answers that copy.
    const int row = indexOfItem(item);
    if (row >= 0) {
        setActiveItemIndex(row);
        return;
    }
    activeItem_ = *item;
    setActiveItemIndex(-1);
}

PlayListItem *PlaybackController::activePlayListItem()
{
    if (source_ && itemCount_ > 0 && activeItemIndex_ >= 0) {
        const PlayListItemList &items = source_->items();
        if (activeItemIndex_ < items.size())
            return items.at(activeItemIndex_);
    }
    // Without a visible row the copy stands in, so callers always get an item, possibly one with
    // both IDs zero.
    return &activeItem_;
}

int PlaybackController::activeItemIndex() const
{
    if (!source_ || itemCount_ == 0)
        return -1;
    return activeItemIndex_;
}

int PlaybackController::activeMediaID()
{
    return activePlayListItem()->mediaID();
}

bool PlaybackController::activeItemSet() const
{
    // forgetItem() sets both IDs to zero, which is what counts here as no active item.
    return activeItem_.mediaID() != 0 || activeItem_.playListID() != 0;
}

QVariant PlaybackController::activeItem()
{
    return PlayListAspectListViewModel::itemAsVariant(activePlayListItem());
}

Media *PlaybackController::activeMedia()
{
    PlayListItem *item = activeItemSet() ? activePlayListItem() : nullptr;
    return item ? item->media().data() : nullptr;
}

// --- Play order ------------------------------------------------------------

void PlaybackController::setPlayOrder(PlaybackController::PlayOrder newOrder)
{
    if (newOrder == playOrder_)
        return;
    dropRandomTable();
    // Out-of-range values are clamped to the first or last order; dropping the table makes the
    // next random step build one for the new order.
    playOrder_ = PlayOrder(qBound(int(PlayOrderNormal), int(newOrder), int(PlayOrderRepeatRandom)));
    emit playOrderChanged(playOrder_);
}

void PlaybackController::setRandomMode(PlaybackController::RandomMode newMode)
{
    if (newMode == randomMode_)
        return;
    // A negative mode becomes the precalculated table; the equality test above runs on the value
    // as passed.
    randomMode_ = newMode < 0 ? RandomModePrecalculated : newMode;
    dropRandomTable();
    if (source_)
        buildRandomTable();
    emit randomModeChanged(randomMode_);
}

void PlaybackController::togglePlayOrder()
{
    // Steps through the orders as declared and wraps from PlayOrderRepeatRandom back to
    // PlayOrderNormal.
    playOrder_ = playOrder_ >= PlayOrderRepeatRandom ? PlayOrderNormal : PlayOrder(playOrder_ + 1);
    dropRandomTable();
    emit playOrderChanged(playOrder_);
}

void PlaybackController::toggleRepeatPlayOrder()
{
    // Normal, RepeatAll and RepeatOne cycle in turn, Random and RepeatRandom swap with each other,
    // and any other value becomes Random.
    switch (playOrder_) {
    case PlayOrderNormal:
        playOrder_ = PlayOrderRepeatAll;
        break;
    case PlayOrderRepeatAll:
        playOrder_ = PlayOrderRepeatOne;
        break;
    case PlayOrderRepeatOne:
        playOrder_ = PlayOrderNormal;
        break;
    case PlayOrderRandom:
        playOrder_ = PlayOrderRepeatRandom;
        break;
    default:
        playOrder_ = PlayOrderRandom;
        break;
    }
    dropRandomTable();
    emit playOrderChanged(playOrder_);
}

void PlaybackController::toggleRandomPlayOrder()
{
    switch (playOrder_) {
    case PlayOrderNormal:
        playOrder_ = PlayOrderRandom;
        break;
    case PlayOrderRepeatAll:
        playOrder_ = PlayOrderRepeatRandom;
        break;
    case PlayOrderRandom:
        playOrder_ = PlayOrderNormal;
        break;
    case PlayOrderRepeatRandom:
        playOrder_ = PlayOrderRepeatAll;
        break;
    default:
        // Repeating one item has no random variant.
        return;
    }
    dropRandomTable();
    emit playOrderChanged(playOrder_);
}

void PlaybackController::dropRandomTable()
{
    // A table built after a drop starts at its first entry, which holds the active row.
    randomTable_.clear();
    randomTablePosition_ = 0;
}

void PlaybackController::buildRandomTable()
{
    if (!source_)
        return;
    dropRandomTable();
    const int n = int(source_->items().size());
    // An empty list or an order without random leaves the table empty, and
    // relativeActiveItemIndex() tries again at its next random step.
    if (n < 1 || !isRandomActivated())
        return;
    // A random row at every step needs no table.
    if (randomMode_ != RandomModePrecalculated)
        return;

    randomTable_.resize(n);
    std::iota(randomTable_.begin(), randomTable_.end(), 0);
    // Every order equally likely: a remainder of the raw generator output
    // would favour the low rows.
    std::shuffle(randomTable_.begin(), randomTable_.end(), random_);
    // The row playing now opens the round, so the first step goes elsewhere.
    if (activeItemIndex_ >= 0) {
        // Example: a shuffle of [2, 0, 3, 1] with row 3 active becomes [3, 0, 2, 1], and the next
        // step from position 0 plays row 0.
        auto it = std::find(randomTable_.begin(), randomTable_.end(), activeItemIndex_);
        if (it != randomTable_.end())
            std::iter_swap(it, randomTable_.begin());
    }
}

int PlaybackController::nextActiveItemIndex(bool modifyRandomPlayOrderTableIndex)
{
    return relativeActiveItemIndex(1, modifyRandomPlayOrderTableIndex);
}

int PlaybackController::previousActiveItemIndex(bool modifyRandomPlayOrderTableIndex)
{
    return relativeActiveItemIndex(-1, modifyRandomPlayOrderTableIndex);
}

int PlaybackController::relativeActiveItemIndex(int offset, bool modifyRandomPlayOrderTableIndex)
{
    const int n = itemCount_;
    if (!source_ || n < 1)
        return -1;

    // Offset zero and repeat-one stay on the active row, or on the selected one when no row is
    // active.
    if (offset == 0 || playOrder_ == PlayOrderRepeatOne)
        return activeItemIndex_ != -1 ? activeItemIndex_ : source_->selectedItemIndex();

    const bool random = isRandomActivated();
    // In a random order the offset moves the position in the table, and the table entry at the new
    // position is the row; otherwise it moves from the active row.
    const int position = random ? randomTablePosition_ : activeItemIndex_;
    int result;
    // Without a position, the walk starts at the selected row, or at row 0 when nothing is
    // selected.
    if (position == -1) {
        result = qMax(source_->selectedItemIndex(), 0);
    } else if (isRepeatAllActivated()) {
        // Wraps both ways: with five rows, position 4 plus one gives 0, and position 0 minus one
        // gives 4; the added n keeps the negative C++ remainder positive.
        result = ((position + offset) % n + n) % n;
    } else if ((offset < 0 && position <= 0) || (offset > 0 && position >= n - 1)) {
        // Without repeat the ends stop the walk, and -1 tells callers there is no next or previous
        // row.
        result = -1;
    } else {
        result = qBound(0, position + offset, n - 1);
    }

    if (!random)
        return result;

    const int currentCount = int(source_->items().size());
    // A missing table, or one whose size differs from the list, is rebuilt first, which also sets
    // the table position to zero.
    if (randomTable_.empty() || int(randomTable_.size()) != currentCount)
        buildRandomTable();
    // In the mode without a table each step is a fresh uniform draw over all rows, which may give
    // the active row again.
    if (randomMode_ != RandomModePrecalculated)
        return std::uniform_int_distribution<int>(0, n - 1)(random_);
    if (result < 0 || result >= int(randomTable_.size()))
        return -1;
    // Only a consuming step moves the table position; a peek for prefetching reads the same entry
    // and leaves it in place.
    if (modifyRandomPlayOrderTableIndex)
        randomTablePosition_ = result;
    return randomTable_[size_t(result)];
}

// --- Queue and next item ---------------------------------------------------

void PlaybackController::forgetItem(PlayListItem &item)
{
    // Keeps the database and zeroes both IDs, which activeItemSet() reads as no item.
    item = PlayListItem(item.mediaDatabase(), 0, 0);
}

bool PlaybackController::hiddenActiveItemNeighbour(int offset, PlayListItem **neighbour)
{
    // Applies only while the active item is not among the visible rows, for instance after a
    // filter hid it: next and previous then walk the copy of the list taken when play was chosen,
    // not the view.
    if (!source_ || activeItemIndex_ >= 0 || activeItem_.isEmpty() || isRandomActivated())
        return false;
    if (playOrder_ == PlayOrderRepeatOne) {
        *neighbour = &activeItem_;
        return true;
    }
    return startedListNeighbour(activeItem_, offset, isRepeatAllActivated(), neighbour);
}

bool PlaybackController::startedListNeighbour(const PlayListItem &item, int offset, bool wrap,
                                              PlayListItem **neighbour)
{
    // Found as indexOfItem() finds a row: the same row, else the last one
    // of the same media.
    int position = -1;
    for (int i = 0; i < startedList_.size(); ++i) {
        const PlayListItem &candidate = startedList_.at(i);
        if (candidate.mediaID() != item.mediaID())
            continue;
        position = i;
        if (candidate.playListID() == item.playListID())
            break;
    }
    // An item that is not in the started list gives false, and the caller falls back to the view.
    if (position < 0)
        return false;
    const int count = int(startedList_.size());
    int target = position + offset;
    *neighbour = nullptr;
    // Out of range without wrap still answers true with a null neighbour, so the caller stops
    // instead of falling back to the view; with three items, position 2 and offset 1 give target
    // 3, which wraps to 0 when wrap is set.
    if (target < 0 || target >= count) {
        if (!wrap)
            return true;
        target = (target % count + count) % count;
    }
    // Copied into a member, so the returned pointer stays valid after the call.
    startedNeighbour_ = startedList_.at(target);
    *neighbour = &startedNeighbour_;
    return true;
}

void PlaybackController::takeStartedList()
{
    startedList_.clear();
    if (!source_)
        return;
    const PlayListItemList &items = source_->items();
    startedList_.reserve(items.size());
    // Copies of the items, so the started list survives the view being refiltered or rescanned.
    for (const PlayListItem *item : items)
        startedList_.append(*item);
}

PlayListItem *PlaybackController::previousItem(bool modify)
{
    PlayListItem *neighbour = nullptr;
    if (hiddenActiveItemNeighbour(-1, &neighbour))
        return neighbour;
    const int row = relativeActiveItemIndex(-1, modify);
    if (row < 0 || !source_)
        return nullptr;
    const PlayListItemList &items = source_->items();
    return row < items.size() ? items.at(row) : nullptr;
}

PlayListItem *PlaybackController::nextItem(bool consume)
{
    // The queue comes first: a consuming call takes its first item and a peek only copies it, and
    // both return the member copy queueItem_.
    if (playbackQueue_ && playbackQueue_->effectiveItemCount() > 0) {
        if (consume) {
            // Only the first item taken from the queue marks where to return.
            if (returnItem_.isEmpty()) {
                // The return point stays at the list item that played before the first queued one,
                // so a run of queued items all return to one place.
                returnItem_ = *activePlayListItem();
                returnRenderer_ = source_;
            }
            queueItem_ = playbackQueue_->takeFirstItem();
        } else {
            queueItem_ = playbackQueue_->firstItem();
        }
        return &queueItem_;
    }

    forgetItem(queueItem_);
    int row;
    PlayListItem *neighbour = nullptr;
    // Once the queue is empty and the list that was left is attached again, play goes on after the
    // return item. Only a consuming call clears the return point, so a prefetch peek gets the same
    // answer. A return item in the last row gives a row past the end, and so null.
    if (!returnItem_.isEmpty() && returnRenderer_ == source_) {
        PlayListItem from = returnItem_;
        if (consume) {
            forgetItem(returnItem_);
            returnRenderer_ = nullptr;
        }
        const int returnRow = indexOfItem(&from);
        if (returnRow >= 0)
            row = returnRow + 1;
        else if (startedListNeighbour(from, 1, false, &neighbour))
            return neighbour;
        else
            row = 0;
    } else if (hiddenActiveItemNeighbour(1, &neighbour)) {
        return neighbour;
    } else {
        row = nextActiveItemIndex(consume);
    }

    if (!source_ || row < 0)
        return nullptr;
    const PlayListItemList &items = source_->items();
    return row < items.size() ? items.at(row) : nullptr;
}

void PlaybackController::setPlaybackQueue(PlayList *queue)
{
    if (queue == playbackQueue_)
        return;
    if (playbackQueue_)
        disconnect(playbackQueue_.data(), nullptr, this, nullptr);
    playbackQueue_ = queue;
    if (queue) {
        // The queue is the playlist controller's; when it goes, so does ours.
        connect(queue, &QObject::destroyed, this, [this] { emit playbackQueueChanged(); });
    }
    emit playbackQueueChanged();
}

// --- Volume and settings ---------------------------------------------------

bool PlaybackController::supportsVolume() const
{
    return backend_ && backend_->supportsVolume();
}

int PlaybackController::volume() const
{
    if (backend_) {
        // An answer of -1 from the backend is taken as none, and the stored volume is given
        // instead.
        const int percent = backend_->volume();
        if (percent != -1)
            return percent;
    }
    return volume_;
}

void PlaybackController::setVolume(int percent)
{
    percent = qBound(0, percent, 100);
    // The backend is told even when the value is unchanged; only a change is stored and signalled.
    if (backend_)
        backend_->setVolume(percent);
    if (percent != volume_) {
        volume_ = percent;
        emit volumeChanged(percent);
    }
}

void PlaybackController::volumeUp()
{
    // Steps from the stored volume_, not from the backend's answer.
    setVolume(qBound(0, volume_ + volumeStep, 100));
}

void PlaybackController::volumeDown()
{
    setVolume(qBound(0, volume_ - volumeStep, 100));
}

QObject *PlaybackController::queryInterface(const QString &interfaceName)
{
    return backend_ ? backend_->queryInterface(interfaceName) : nullptr;
}

void PlaybackController::setMinimalUpdateInterval(int msecs)
{
    if (msecs == minimalUpdateInterval_)
        return;
    minimalUpdateInterval_ = msecs;
    if (backend_)
        backend_->setMinimalUpdateInterval(msecs);
    emit minimalUpdateIntervalChanged();
}

void PlaybackController::setMinimalMediaLengthForResuming(int secs)
{
    if (secs == minimalMediaLengthForResuming_)
        return;
    minimalMediaLengthForResuming_ = secs;
    emit minimalMediaLengthForResumingChanged();
}

void PlaybackController::setClock(std::function<qint64()> clock)
{
    // A null function restores the wall clock, so clock_ is never empty.
    clock_ = clock ? std::move(clock) : [] { return QDateTime::currentMSecsSinceEpoch(); };
}

void PlaybackController::setShuffleSeed(quint32 seed)
{
    // A fixed seed makes the shuffled tables and random draws repeat from here on.
    random_.seed(seed);
}

QStringList PlaybackController::saveState() const
{
    // Writes the active item's IDs and the volume as "key:value" entries, which loadState() reads
    // back.
    return { QStringLiteral("activeMediaID:") + QString::number(activeItem_.mediaID()),
             QStringLiteral("activePlayListID:") + QString::number(activeItem_.playListID()),
             QStringLiteral("volume:") + QString::number(volume_) };
}

void PlaybackController::loadState(const QStringList &entries)
{
    QHash<QString, int> values;
    // Example: "volume:70" stores 70 under "volume". An entry without a colon, with the colon
    // first, or with a value that is not an integer is skipped, and missing keys read as 0.
    for (const QString &entry : entries) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int value = entry.mid(colon + 1).toInt(&ok);
        if (colon > 0 && ok)
            values.insert(entry.left(colon), value);
    }
    if (values.contains(QStringLiteral("volume")))
        setVolume(values.value(QStringLiteral("volume")));

    const int mediaID = values.value(QStringLiteral("activeMediaID"));
    const int playListID = values.value(QStringLiteral("activePlayListID"));
    // Something chosen in this run wins over what was left last time.
    if (activeItemSet() || (mediaID <= 0 && playListID <= 0))
        return;
    // Only the IDs are restored; the row is found through handleUpdateView() now, or when a view
    // is attached later.
    activeItem_ = PlayListItem(activeItem_.mediaDatabase(), mediaID, playListID);
    if (source_)
        handleUpdateView();
    else
        emit activeItemChanged(-1, -1);
}

// --- Backend ---------------------------------------------------------------

void PlaybackController::switchBackend(const QString &name)
{
    DEBUG_SCOPE();
    debugPrint(QString::asprintf("requested backend: %s, current backend: %s", qPrintable(name),
                                 qPrintable(backendName_)));
    PlaybackBackendRegistry *registry = PlaybackBackendRegistry::instance();
    // Asking for the backend already in use does nothing, so each new media of the same type keeps
    // the running backend.
    if (name == backendName_)
        return;
    // Files that no configuration names play on whatever backend there is.
    if (backend_ && !registry->factory(name))
        return;

    killBackend();
    AbstractPlaybackBackend *backend = registry->createBackend(name);
    backendName_ = name;
    // An unknown name with no backend running falls back to the default factory, and backendName_
    // then names that factory, or is empty when none is registered.
    if (!backend) {
        AbstractPlaybackBackendFactory *fallback = registry->defaultFactory();
        backendName_ = fallback ? fallback->name() : QString();
        backend = registry->createDefaultBackend();
    }
    if (!backend)
        return;

    // The backend becomes a child of the controller; killBackend() deletes it explicitly.
    backend->setParent(this);
    backend_ = backend;
    connect(backend, &AbstractPlaybackBackend::endOfMedia, this,
            &PlaybackController::playbackBackendEndOfMedia);
    connect(backend, &AbstractPlaybackBackend::newMediaStarted, this,
            &PlaybackController::playbackBackendNewMediaStarted);
    connect(backend, &AbstractPlaybackBackend::playStatusChanged, this,
            &PlaybackController::playbackBackendPlayStatusChanged);
    connect(backend, &AbstractPlaybackBackend::currentPlayTime, this,
            &PlaybackController::playbackBackendCurrentPlayTime);
    connect(backend, &AbstractPlaybackBackend::streamingStateChanged, this,
            &PlaybackController::playbackBackendStreamingStateChanged);
    connect(backend, &AbstractPlaybackBackend::errorMessage, this,
            &PlaybackController::playbackBackendErrorMessage);
    // A start that answered PlayResultPending comes back through playResultReady into
    // finishStartPlayback().
    connect(backend, &AbstractPlaybackBackend::playResultReady, this,
            &PlaybackController::finishStartPlayback);
    // A new backend takes over the stored volume, update interval and sound settings, so switching
    // backends keeps all three.
    if (backend->supportsVolume())
        backend->setVolume(volume_);
    backend->setMinimalUpdateInterval(minimalUpdateInterval_);
    backend->applySoundSettings(*soundSettings_);
    emit initializedBackend();
}

void PlaybackController::killBackend()
{
    DEBUG_SCOPE();
    if (!backend_)
        return;
    emit tearingDownBackend();
    // Disconnected before deletion, so nothing it emits while going down reaches the controller.
    disconnect(backend_.data(), nullptr, this, nullptr);
    // A start it had not answered yet is gone with it.
    startingMedia_.reset();
    debugPrint(QStringLiteral("Killing backend..."));
    delete backend_.data();
    backend_ = nullptr;
    backendName_.clear();
}

PlaybackController::PlayStatus PlaybackController::playStatus() const
{
    // Without a backend the state reads as stopped; otherwise the backend's state is cast across,
    // which relies on both enums using the same values.
    return backend_ ? PlayStatus(backend_->playState()) : PlayStatusStopped;
}

void PlaybackController::setPlayStatus(PlaybackController::PlayStatus status)
{
    switch (status) {
    case PlayStatusStopped:
        stopCurrentPlayback();
        break;
    // Playing and paused both go to the start-or-pause toggle.
    case PlayStatusPlaying:
    case PlayStatusPaused:
        startOrPauseCurrentPlaybackOrStartNewPlayback();
        break;
    default:
        break;
    }
}

// --- Media -----------------------------------------------------------------

SharedMediaPointer PlaybackController::mediaOf(const PlayListItem *item)
{
    // Empty items and items without a database have no media, which callers take as nothing to
    // play.
    if (!item || item->isEmpty() || !item->mediaDatabase())
        return SharedMediaPointer();
    return item->media();
}

QString PlaybackController::fileNameOf(const Media &media)
{
    const QString &location = media.location();
    // The text after the last slash; without a slash lastIndexOf() gives -1, and the whole
    // location is kept.
    return location.mid(location.lastIndexOf(QLatin1Char('/')) + 1);
}

PlaybackController::PlayProblem
PlaybackController::problemOf(const Media &media, AbstractPlaybackBackend::PlayResult result)
{
    const QString &location = media.location();
    // The local file's own state is checked first, so a missing or unreadable file is reported as
    // such whatever the backend answered.
    if (isLocalFile(location)) {
        const QFileInfo file(location);
        if (!file.exists())
            return PlayProblemFileMissing;
        // Only a regular file is opened here: opening a named pipe would wait
        // for a writer.
        if (!file.isFile() || !file.isReadable())
            return PlayProblemFileUnreadable;
        QFile reading(location);
        if (!reading.open(QIODevice::ReadOnly))
            return PlayProblemFileUnreadable;
    }
    switch (result) {
    case AbstractPlaybackBackend::PlayResultMediaNotFound:
        return PlayProblemFileMissing;
    case AbstractPlaybackBackend::PlayResultFormatNotSupported:
        return PlayProblemCannotDecode;
    default:
        return PlayProblemCannotStart;
    }
}

// --- Playback flow ---------------------------------------------------------

void PlaybackController::internalStartPlayback()
{
    DEBUG_SCOPE();
    cancelPendingRetry();
    if (!backend_)
        return;
    const SharedMediaPointer media = mediaOf(activePlayListItem());
    if (!media)
        return;

    {
        DEBUG_SCOPE(QStringLiteral("emit startingPlayback()"));
        emit startingPlayback();
    }
    debugPrint(QString::asprintf("Current Media: %s", qPrintable(media->location())));
    media->clearLastError();
    // A new start voids the earlier hand-over, and prefetching begins again from the new item.
    forgetItem(prefetchedItem_);
    mediaLength_ = media->length();
    // Stays false until the backend accepts, so a stop in between saves no resume position for
    // media that never played.
    activeMediaStarted_ = false;
    // The backend is chosen by file name on every start; a file that no configuration names gives
    // an empty name, and switchBackend() then keeps the running backend.
    switchBackend(
            PlaybackBackendConfigurations::instance()->backendNameForFile(fileNameOf(*media)));
    if (!backend_)
        return;

    // Set before play(), so errors the backend reports during the call are stored on this media
    // and not on the one before.
    startingMedia_ = media;
    const AbstractPlaybackBackend::PlayResult result = backend_->play(media);
    // A backend that opens the media in the background answers later.
    if (result != AbstractPlaybackBackend::PlayResultPending)
        finishStartPlayback(result);
}

void PlaybackController::finishStartPlayback(AbstractPlaybackBackend::PlayResult result)
{
    DEBUG_SCOPE();
    // Taken and cleared at once: a second answer, or one after killBackend() or a stop dropped the
    // start, finds nothing and is ignored.
    const SharedMediaPointer media = std::exchange(startingMedia_, SharedMediaPointer());
    if (!media)
        return;
    if (result != AbstractPlaybackBackend::PlayResultOk) {
        emit playerInitializationFailed(activePlayListItem());
        // Media without a title are named by their file name.
        emit playbackFailed(media->title().isEmpty() ? fileNameOf(*media) : media->title(),
                            media->location(), problemOf(*media, result));
        // Try the next item once the current call chain has returned, unless
        // something else was asked to play before that.
        const quint64 serial = playRequestSerial_;
        QMetaObject::invokeMethod(
                this,
                [this, serial] {
                    if (serial == playRequestSerial_)
                        playNextItem();
                },
                Qt::QueuedConnection);
        return;
    }

    activeMediaStarted_ = true;
    {
        DEBUG_SCOPE(QStringLiteral("emit playbackStarted()"));
        emit playbackStarted();
    }
    playPosition_ = 0;
    emit currentPlayTime(0);
    lastPlayTimeReport_ = now();
    // Media of 20 seconds or less are inside the prefetch window from their start.
    if (prefetchedItem_.isEmpty() && mediaLength_ <= prefetchWindowSeconds)
        prefetchNextItem();
    // The restart threshold counts from here.
    playbackStartTime_ = now();
    // The last position is offered only for media longer than the resume minimum.
    if (minimalMediaLengthForResuming_ < mediaLength_ && media->hasLastPlayPosition())
        emit activeItemHasLastPlayPosition(media->lastPlayPosition());
    deferredPlaybackStartedTimer_->start();
}

void PlaybackController::internalStopPlayback(bool temporarily, bool stopBackend)
{
    DEBUG_SCOPE();
    // Only media that really started can have a position worth keeping.
    const SharedMediaPointer media =
            activeMediaStarted_ ? mediaOf(activePlayListItem()) : SharedMediaPointer();
    if (media) {
        // Example: with a 300 s minimum, a 600 s media stopped at 200 s is saved, since 60 < 200 <
        // 540; at 30 s or 570 s nothing is saved, and a minimum of 0 turns saving off.
        if (minimalMediaLengthForResuming_ != 0 && minimalMediaLengthForResuming_ < mediaLength_
            && playPosition_ > resumeMarginSeconds
            && playPosition_ < mediaLength_ - resumeMarginSeconds)
            media->saveLastPlayPosition(playPosition_);
    }
    emit stoppingPlayback(temporarily);
    if (stopBackend && backend_)
        backend_->stop();
    // A temporary stop between two items leaves the media handed to the backend in place.
    if (!temporarily)
        resetPrefetching();
    emit playbackStopped(temporarily);
}

void PlaybackController::advanceToNextItem()
{
    // The next item is worked out again: the list may have changed since
    // the hand-over in ways that did not reach refreshPrefetch() (a play
    // order chosen). Only a row drawn at random is taken as it was drawn.
    const bool reallyRandom = isRandomActivated() && randomMode_ != RandomModePrecalculated;
    const bool queueHasItems = playbackQueue_ && playbackQueue_->effectiveItemCount() > 0;
    PlayListItem *chosen;
    if (!prefetchedItem_.isEmpty() && reallyRandom && !queueHasItems && returnItem_.isEmpty())
        chosen = &prefetchedItem_;
    else
        chosen = nextItem(true);

    // When there is no next item, or errorLimit backend errors have been counted, playback ends
    // and the count starts again from zero.
    if (!chosen || errorCounter_ >= errorLimit) {
        stopCurrentPlayback();
        errorCounter_ = 0;
        return;
    }

    // The stop announces itself; whoever listens may change the list and
    // with it the row the pointer names.
    PlayListItem item = *chosen;
    internalStopPlayback(true, false);
    setActiveItem(&item);
    internalStartPlayback();
}

void PlaybackController::prefetchNextItem()
{
    // A peek, so neither the queue nor the random position moves.
    PlayListItem *item = nextItem(false);
    if (!item)
        return;
    const SharedMediaPointer media = mediaOf(item);
    if (!media)
        return;
    const QString name =
            PlaybackBackendConfigurations::instance()->backendNameForFile(fileNameOf(*media));
    // Only media for the running backend are handed over, and prefetchedItem_ stays empty
    // otherwise; mediaPrefetched() is emitted either way.
    if (name == backendName_) {
        if (item != &prefetchedItem_)
            prefetchedItem_ = *item;
        if (backend_)
            backend_->prefetchNext(media);
    }
    emit mediaPrefetched(item);
}

void PlaybackController::refreshPrefetch()
{
    // A random next row is drawn anew at every look: the one handed over
    // stays.
    if (prefetchedItem_.isEmpty() || isRandomActivated())
        return;
    // When the next item is still the one handed over, nothing changes; otherwise the hand-over is
    // withdrawn and made again for the new next item.
    const PlayListItem *next = nextItem(false);
    if (next && next->mediaID() == prefetchedItem_.mediaID()
        && next->playListID() == prefetchedItem_.playListID())
        return;
    resetPrefetching();
    prefetchNextItem();
}

bool PlaybackController::playQueuedItem(int playListID)
{
    if (!playbackQueue_)
        return false;
    const int index = playbackQueue_->findIndexByPlayListID(playListID);
    if (index < 0)
        return false;
    // Copied before the row is deleted from the queue.
    PlayListItem item = *playbackQueue_->items().at(index);
    cancelPendingRetry();
    resetPrefetching();
    // As when the queue's turn comes: the first row taken from it marks
    // where the list goes on.
    if (returnItem_.isEmpty()) {
        returnItem_ = *activePlayListItem();
        returnRenderer_ = source_;
    }
    playbackQueue_->deletePlayListIDs(PlayListIDList{ playListID });
    internalStopPlayback(true, false);
    // Without a view, the item becomes the active copy directly, with no row.
    if (source_)
        setActiveItem(&item);
    else
        activeItem_ = item;
    internalStartPlayback();
    return true;
}

void PlaybackController::stopCurrentPlaybackAndPlayCurrentItem()
{
    DEBUG_SCOPE();
    cancelPendingRetry();
    internalStopPlayback(true, false);
    // Without a list there is no chosen row to play.
    if (!source_)
        return;
    // Without a selected row the active row is the chosen one: a list that
    // was filtered or scanned again since has none, and the interface may
    // have made a row active itself.
    const int selected = source_->selectedItemIndex();
    setActiveItemIndex(selected >= 0 ? selected : activeItemIndex_);
    // A row chosen from the list shown makes that list the one that plays.
    if (activeItemIndex_ >= 0)
        takeStartedList();
    const SharedMediaPointer media = mediaOf(activePlayListItem());
    if (!media)
        return;
    // An error kept from an earlier attempt is announced before this one.
    if (!media->lastError().isEmpty())
        emit problemWithMedia(activePlayListItem());
    resetPrefetching();
    if (backend_) {
        // The random table is rebuilt with the chosen row at its head.
        buildRandomTable();
        internalStartPlayback();
    }
}

void PlaybackController::startOrPauseCurrentPlaybackOrStartNewPlayback()
{
    if (!backend_)
        return;
    // A backend that is not stopped gets pause(), the same call that
    // startCurrentPlaybackOrStartNewPlayback() makes on a paused backend to resume it.
    if (backend_->playState() == AbstractPlaybackBackend::PlayStateStopped)
        stopCurrentPlaybackAndPlayCurrentItem();
    else
        backend_->pause();
}

void PlaybackController::startCurrentPlaybackOrStartNewPlayback()
{
    if (!backend_)
        return;
    switch (backend_->playState()) {
    case AbstractPlaybackBackend::PlayStatePlaying:
        break;
    case AbstractPlaybackBackend::PlayStatePaused:
        backend_->pause();
        break;
    default:
        stopCurrentPlaybackAndPlayCurrentItem();
        break;
    }
}

void PlaybackController::pauseCurrentPlayback()
{
    if (backend_ && backend_->playState() == AbstractPlaybackBackend::PlayStatePlaying)
        backend_->pause();
}

void PlaybackController::stopCurrentPlayback()
{
    stopPlayback(true);
}

void PlaybackController::stopPlayback(bool dropStart)
{
    DEBUG_SCOPE();
    // A retry of a refused start must not start anything after a stop.
    cancelPendingRetry();
    // The backend drops a start it has not answered yet when it is stopped:
    // no answer comes for it, and an error that comes before the next start
    // is not that media's.
    if (dropStart)
        startingMedia_.reset();
    internalStopPlayback(false, true);
    // The active item is cleared, so activeMedia() is null after a stop.
    forgetItem(activeItem_);
    // The index stays, so that next and previous go on from that row.
    emit activeItemChanged(-1, activeItemIndex_);
}

void PlaybackController::restartCurrentPlayback()
{
    if (!backend_)
        return;
    const AbstractPlaybackBackend::PlayState state = backend_->playState();
    if (state == AbstractPlaybackBackend::PlayStateStopped) {
        stopCurrentPlaybackAndPlayCurrentItem();
        return;
    }
    emit playbackSeekedToAbsoluteSeconds(0);
    backend_->seekAbsoluteSeconds(0);
    playbackStartTime_ = now();
    // A paused media is resumed after the seek by the start-or-pause toggle.
    if (state == AbstractPlaybackBackend::PlayStatePaused)
        startOrPauseCurrentPlaybackOrStartNewPlayback();
}

void PlaybackController::restartCurrentPlaybackOrPlayPreviousItem()
{
    // Example: 1.2 s into a song the 1500 ms threshold is not passed, and the previous item plays;
    // at 5 s the song restarts. A stopped backend always goes to the previous item.
    if (backend_ && backend_->playState() != AbstractPlaybackBackend::PlayStateStopped
        && now() - playbackStartTime_ > restartThresholdMs)
        restartCurrentPlayback();
    else
        playPreviousItem();
}

void PlaybackController::playNextItem()
{
    cancelPendingRetry();
    resetPrefetching();
    advanceToNextItem();
}

void PlaybackController::playPreviousItem()
{
    cancelPendingRetry();
    resetPrefetching();
    const PlayListItem *previous = previousItem(true);
    if (!previous)
        return;
    // Copied before the stop, which may change the list.
    PlayListItem item = *previous;
    internalStopPlayback(true, false);
    setActiveItem(&item);
    internalStartPlayback();
}

void PlaybackController::setAbsoluteSeconds(int secs)
{
    emit playbackSeekedToAbsoluteSeconds(secs);
    if (backend_)
        backend_->seekAbsoluteSeconds(secs);
}

void PlaybackController::setRelativeSeconds(int secs)
{
    if (backend_)
        backend_->seekRelativeSeconds(secs);
}

void PlaybackController::setAbsolutePercentage(int percent)
{
    if (backend_)
        backend_->seekAbsolutePercentage(percent);
}

void PlaybackController::seekForwardOneSecond()
{
    setRelativeSeconds(1);
}

void PlaybackController::seekBackwardOneSecond()
{
    setRelativeSeconds(-1);
}

void PlaybackController::resumeAtLastPlayPosition()
{
    const SharedMediaPointer media = mediaOf(activePlayListItem());
    if (!media)
        return;
    const int position = media->lastPlayPosition();
    // No saved position, or zero, means there is nothing to resume.
    if (position <= 0)
        return;
    emit playbackSeekedToAbsoluteSeconds(position);
    if (backend_)
        backend_->seekAbsoluteSeconds(position);
    // Cleared once used, so the offer is not repeated.
    media->clearLastPlayPosition();
}

// --- The backend's reports -------------------------------------------------

void PlaybackController::playbackBackendEndOfMedia()
{
    DEBUG_SCOPE();
    advanceToNextItem();
}

void PlaybackController::playbackBackendNewMediaStarted()
{
    DEBUG_SCOPE();
    emit newMediaStarted();
}

void PlaybackController::playbackBackendPlayStatusChanged(AbstractPlaybackBackend::PlayState status)
{
    // A backend that refuses a start reports the end of what played before
    // ahead of its refusal: the start is not dropped by that stop, and its
    // error and answer are still to come.
    if (status == AbstractPlaybackBackend::PlayStateStopped)
        stopPlayback(false);
    emit playStatusChanged(PlayStatus(status));
}

void PlaybackController::playbackBackendStreamingStateChanged(bool initializing,
                                                              qint64 bytesBuffered,
                                                              qint64 totalBytes)
{
    emit streamingStateChanged(initializing, bytesBuffered, totalBytes);
}

void PlaybackController::playbackBackendCurrentPlayTime(int seconds)
{
    // Every report updates playPosition_, which resume saving reads; only the signal is throttled.
    playPosition_ = seconds;
    const qint64 time = now();
    // The signal goes out at second zero, or when more than minimalUpdateInterval_ ms have passed
    // since the last one.
    if (seconds == 0 || time - lastPlayTimeReport_ > minimalUpdateInterval_) {
        emit currentPlayTime(seconds);
        lastPlayTimeReport_ = time;
    }
    // Example: a 200 s media enters the window at 180 s, since 200 - 180 <= 20; until something is
    // handed over, each later report tries again.
    if (prefetchedItem_.isEmpty() && mediaLength_ - seconds <= prefetchWindowSeconds)
        prefetchNextItem();
}

void PlaybackController::playbackBackendErrorMessage(const QString &message)
{
    DEBUG_SCOPE(QString::asprintf("[%s]", qPrintable(message)), false);
    if (startingMedia_) {
        // The refusal of the start follows, and playbackFailed() tells it.
        startingMedia_->setLastError(message);
        ++errorCounter_;
        return;
    }
    if (activeItem_.mediaID() != 0) {
        if (const SharedMediaPointer media = mediaOf(&activeItem_))
            media->setLastError(message);
    }
    // Errors outside a start count towards errorLimit just as those during a start do.
    ++errorCounter_;
    emit playbackError(message);
}

void PlaybackController::resetPrefetching()
{
    DEBUG_SCOPE();
    // Withdrawn from the backend with a null media; nothing is sent when nothing was handed over.
    if (prefetchedItem_.isEmpty() || !backend_)
        return;
    forgetItem(prefetchedItem_);
    backend_->prefetchNext(SharedMediaPointer());
}

void PlaybackController::deferredPlaybackStartedTimerTimeout()
{
    // The play count goes to whatever item is active when the timer runs out.
    if (const SharedMediaPointer media = mediaOf(activePlayListItem()))
        media->incrementPlayCount();
    emit playbackStartedDeferred();
}
