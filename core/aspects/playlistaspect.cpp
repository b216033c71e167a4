/*
 * Runs a chain of PlayListAspectExtension links over one playlist, headed by a start link whose
 * table is the playlist itself. A run calls preCondition on every link, execute from the
 * requesting link (or the earliest never-executed one) to the end, then updateView and, outside a
 * beginUpdate batch, postCondition, each call timed into a PerformanceData record replaced after
 * every run. Requests during a run merge into one follow-up from the lowest requested link, taken
 * by the loop in requestingUpdate. Change announcements, state load and save and state copying
 * walk the same chain.
 */
#include "aspects/playlistaspect.h"

#include "debugtrace.h"
#include "mediadatabase.h"
#include "performancedata.h"
#include "aspects/playlistaspectextensionregistry.h"

namespace {

// INT_MAX, so qMin with any real chain position picks that position.
const int noPendingIndex = 2147483647;

QString linkText(const PlayListAspectExtension *link)
{
    return QString::asprintf("%p, identifier: %s", static_cast<const void *>(link),
                             link->identifier().toUtf8().constData());
}

const char *detailName(int detail)
{
    static const char *const names[] = { "preCondition", "execution", "viewUpdate", "postCondition",
                                         "changeNotification" };
    // detail must be 0 to 4, in the order of these names.
    return names[detail];
}

} // namespace

PlayListAspect::PlayListAspect(PlayList *playList, const QString &name)
    : QObject(playList),
      playList_(playList),
      name_(name),
      prefix_((playList ? playList->identifier() : QString()) + QLatin1Char('_') + name
              + QLatin1Char('_'))
{
    startExtension_ = new PlayListAspectFilterExtensionStart();
    appendExtension(startExtension_);
    // Its table is the playlist's own, there without a run.
    startExtension_->executedInChain_ = true;

    if (playList_) {
        connect(playList_, &PlayList::playListAboutToChange, this,
                &PlayListAspect::playListAboutToChange);
        // Any playlist change reruns the whole chain through update(false).
        connect(playList_, &PlayList::playListChanged, this, qOverload<>(&PlayListAspect::update));
    }

    performanceData_ = PerformanceDataManager::instance()->addNewPerformanceData(prefix_);
}

PlayListAspect::~PlayListAspect()
{
    // The member is cleared first so it never points at the deleted start link.
    PlayListAspectFilterExtensionStart *start = startExtension_;
    startExtension_ = nullptr;
    if (start) {
        removeExtension(start);
        delete start;
    }
    if (performanceData_ && performanceData_->count() == 0)
        performanceData_->manager()->remove(performanceData_);

    // The other links go with the aspect, unannounced and unsaved. They are
    // deleted here, in chain order, while the aspect is still whole, and none
    // of them sees the list that is about to go.
    QList<QPointer<PlayListAspectExtension>> links;
    for (PlayListAspectExtension *link : std::as_const(extensions_)) {
        // Every link leaves the chain before any is deleted, so no link still counts itself part
        // of it.
        link->chain_ = nullptr;
        links.append(link);
    }
    extensions_.clear();
    for (const QPointer<PlayListAspectExtension> &link : std::as_const(links)) {
        // QPointer skips links an earlier delete already destroyed; links owned by another parent
        // are left alone.
        if (link && link->parent() == this)
            delete link.data();
    }
}

void PlayListAspect::setDisplayName(const QString &displayName)
{
    if (displayName == displayName_)
        return;
    displayName_ = displayName;
    emit displayNameChanged();
}

void PlayListAspect::appendExtension(PlayListAspectExtension *extension)
{
    if (!extension)
        return;
    // A link appended twice stays in the chain once, with a warning.
    if (extension->chain_ == &extensions_) {
        qWarning("The link %s is in the chain already.", linkText(extension).toUtf8().constData());
        return;
    }
    // A link is in one chain at a time: the aspect it leaves must not run it
    // any more.
    PlayListAspect *previous = extension->playListAspect();
    // Taken out of the previous aspect's list, so that aspect's runs skip it.
    if (previous && previous != this)
        previous->extensions_.removeOne(extension);

    extensions_.append(extension);
    extension->chain_ = &extensions_;
    // Marked unexecuted, so the next run starts no later than this link, whose table this chain
    // has not built yet.
    extension->executedInChain_ = false;
    if (extension->playListAspect() != this)
        extension->setPlayListAspect(this);

    DEBUG_SCOPE(linkText(extension), false);
}

PlayListAspectExtension *PlayListAspect::appendExtension(const QString &className)
{
    PlayListAspectExtension *extension =
            PlayListAspectExtensionRegistry::instance()->create(className);
    if (extension)
        appendExtension(extension);
    return extension;
}

void PlayListAspect::removeExtension(PlayListAspectExtension *extension)
{
    if (!extension)
        return;
    DEBUG_SCOPE(linkText(extension), false);
    if (extension->playListAspect() == this)
        extension->setPlayListAspect(nullptr);
    // The flags are cleared only while they still point at this chain; a link already moved
    // elsewhere keeps its new chain's flags.
    if (extension->chain_ == &extensions_) {
        extension->chain_ = nullptr;
        extension->executedInChain_ = false;
    }
    extensions_.removeOne(extension);
}

PlayListAspectExtension *PlayListAspect::findByIdentifier(const QString &identifier) const
{
    const QString wanted = prefix_ + identifier;
    for (PlayListAspectExtension *extension : extensions_) {
        if (extension->identifier() == wanted)
            return extension;
    }
    return nullptr;
}

void PlayListAspect::beginUpdate()
{
    DEBUG_SCOPE();
    // Calls nest by counting; while the count is above 0, runs and change announcements return
    // early.
    ++updateCount_;
}

void PlayListAspect::endUpdate()
{
    DEBUG_SCOPE();
    --updateCount_;
}

void PlayListAspect::update(bool async)
{
    DEBUG_SCOPE();
    requestingUpdate(startExtension_, async);
}

void PlayListAspect::update()
{
    update(false);
}

void PlayListAspect::beginStateChangingUpdate()
{
    // The announcement comes before beginUpdate, since requestingAboutToChangeState does nothing
    // once the update count is above 0.
    requestingAboutToChangeState(startExtension_);
    beginUpdate();
}

void PlayListAspect::playListAboutToChange()
{
    DEBUG_SCOPE();
    requestingAboutToChangeState(startExtension_);
}

PerformanceData *PlayListAspect::currentPerformanceData()
{
    if (!performanceData_)
        performanceData_ = PerformanceDataManager::instance()->addNewPerformanceData(prefix_);
    return performanceData_;
}

template<typename Call>
void PlayListAspect::timed(PlayListAspectExtension *extension, Detail detail, Call call)
{
    // The entry is taken once: a link may name itself differently after the
    // call, and whoever clears the timing records may delete it meanwhile.
    const QLatin1String name(detailName(detail));
    // The QPointer turns null if the entry is deleted during the call, and then stopDetail is
    // skipped.
    QPointer<PerformanceDataAspect> entry =
            currentPerformanceData()->aspect(extension->identifier());
    entry->startDetail(name);
    call();
    if (entry)
        entry->stopDetail(name);
}

void PlayListAspect::requestingUpdate(PlayListAspectExtension *origin, bool async)
{
    Q_UNUSED(async);
    DEBUG_SCOPE();
    if (updateCount_ >= 1) {
        debugPrint(
                QString::asprintf("Currently updating, so exiting. updateCount: %d", updateCount_));
        return;
    }
    int position = int(extensions_.indexOf(origin));
    if (position < 0) {
        qWarning("A link outside the chain of %s asked for a run; ignored.",
                 prefix_.toUtf8().constData());
        return;
    }
    // A request during a run only records the lowest position asked for; the running loop picks it
    // up. Requests from positions 4 and 2 during one run give a single follow-up from 2.
    if (running_) {
        debugPrint(QStringLiteral("Still waiting for the future..."));
        pending_ = true;
        pendingIndex_ = qMin(pendingIndex_, position);
        return;
    }

    // Follow-up runs are taken in this loop rather than by calling back in,
    // so that however many a chain asks for, the stack stays flat.
    forever {
        running_ = true;
        emit runningChanged();

        bool stopIt = false;
        for (int i = 0; i < extensions_.size(); ++i) {
            PlayListAspectExtension *extension = extensions_.at(i);
            // Every link's preCondition runs even after one sets stopIt, and any stop cancels the
            // whole run.
            timed(extension, PreCondition, [&] { extension->preCondition(stopIt); });
        }
        if (stopIt) {
            becomeIdle();
            return;
        }

        // Each link reads the table of the link before it, so a run cannot
        // start after a link that has never run in this chain: its table is
        // not there yet. Such a run starts at the first of them instead.
        for (int i = 0; i < position; ++i) {
            if (!extensions_.at(i)->executedInChain_) {
                position = i;
                break;
            }
        }
        startIndex_ = position;
        PlayListAspectExtension *runOrigin = extensions_.value(position);
        for (int i = position; i < extensions_.size(); ++i) {
            PlayListAspectExtension *extension = extensions_.at(i);
            extension->executedInChain_ = true;
            // The first argument is false only for the link the run starts at; each later link
            // learns it runs as a follower of runOrigin.
            timed(extension, Execution, [&] { extension->execute(i != position, runOrigin); });
        }
        futureWatcherFinished();

        if (!pending_)
            return;
        // The follow-up is a request like any other.
        pending_ = false;
        running_ = false;
        position = pendingIndex_;
        if (updateCount_ >= 1) {
            debugPrint(QString::asprintf("Currently updating, so exiting. updateCount: %d",
                                         updateCount_));
            becomeIdle();
            return;
        }
        if (position >= extensions_.size()) {
            // The link that asked has left the chain meanwhile.
            becomeIdle();
            return;
        }
    }
}

void PlayListAspect::futureWatcherFinished()
{
    if (!running_)
        return;

    // The run's first link, as chosen in requestingUpdate through startIndex_.
    PlayListAspectExtension *origin = extensions_.value(startIndex_);
    for (int i = startIndex_; i < extensions_.size(); ++i) {
        PlayListAspectExtension *extension = extensions_.at(i);
        timed(extension, ViewUpdate, [&] { extension->updateView(i != startIndex_, origin); });
    }

    // Inside a beginUpdate batch, postCondition is skipped for the whole chain.
    if (updateCount_ == 0) {
        for (int i = 0; i < extensions_.size(); ++i) {
            PlayListAspectExtension *extension = extensions_.at(i);
            timed(extension, PostCondition, [&] { extension->postCondition(); });
        }
    }

    // The finished record is dropped when it holds no entries; a fresh record is started for the
    // next run either way.
    if (PerformanceData *finished = performanceData_) {
        finished->finish();
        if (performanceData_ && performanceData_->count() == 0)
            performanceData_->manager()->remove(performanceData_);
    }
    performanceData_ = PerformanceDataManager::instance()->addNewPerformanceData(prefix_);

    // With requests pending, requestingUpdate() goes straight on with the
    // follow-up run, without telling anybody that it stopped in between.
    if (!pending_)
        becomeIdle();
}

void PlayListAspect::becomeIdle()
{
    running_ = false;
    pending_ = false;
    pendingIndex_ = noPendingIndex;
    emit runningChanged();
}

void PlayListAspect::requestingAboutToChangeState(PlayListAspectExtension *origin)
{
    DEBUG_SCOPE();
    if (updateCount_ >= 1) {
        debugPrint(
                QString::asprintf("Currently updating, so exiting. updateCount: %d", updateCount_));
        return;
    }
    const int position = int(extensions_.indexOf(origin));
    if (position < 0) {
        qWarning("A link outside the chain of %s announced a change; ignored.",
                 prefix_.toUtf8().constData());
        return;
    }
    // The origin hears ChangeOwnState, the links after it ChangePrecedingState; links before it
    // are not told.
    timed(origin, ChangeNotification,
          [&] { origin->changeNotification(PlayListAspectExtension::ChangeOwnState, origin); });
    for (int i = position + 1; i < extensions_.size(); ++i) {
        PlayListAspectExtension *extension = extensions_.at(i);
        timed(extension, ChangeNotification, [&] {
            extension->changeNotification(PlayListAspectExtension::ChangePrecedingState, origin);
        });
    }
}

void PlayListAspect::resetAll()
{
    for (int i = 0; i < extensions_.size(); ++i)
        extensions_.at(i)->reset();
    // One full run from the start link follows the resets of every link.
    update();
}

void PlayListAspect::resetAllFilter()
{
    // The links are told of the change before their filters are cleared, then one run follows.
    requestingAboutToChangeState(startExtension_);
    for (int i = 0; i < extensions_.size(); ++i)
        extensions_.at(i)->resetFilter();
    update();
}

void PlayListAspect::loadFromDatabase()
{
    DEBUG_SCOPE();
    MediaDatabase *database = playList_ ? playList_->mediaDatabase() : nullptr;
    // The batch keeps runs and announcements asked for by restoreState from happening link by
    // link; one update() follows at the end.
    beginUpdate();
    QStringList entries;
    for (int i = 0; i < extensions_.size(); ++i) {
        PlayListAspectExtension *extension = extensions_.at(i);
        const QString identifier = extension->identifier();
        debugPrint(QString::asprintf("Loading state of extension %p, identifier: %s",
                                     static_cast<const void *>(extension),
                                     identifier.toUtf8().constData()));
        // Without a database each link restores from an empty list.
        if (database)
            database->loadState(identifier, entries);
        extension->restoreState(entries);
        entries.clear();
    }
    endUpdate();
    update();
}

bool PlayListAspect::saveToDatabase()
{
    DEBUG_SCOPE();
    MediaDatabase *database = playList_ ? playList_->mediaDatabase() : nullptr;
    QStringList entries;
    for (int i = 0; i < extensions_.size(); ++i) {
        PlayListAspectExtension *extension = extensions_.at(i);
        const QString identifier = extension->identifier();
        debugPrint(QString::asprintf("Saving extension %p, identifier: %s",
                                     static_cast<const void *>(extension),
                                     identifier.toUtf8().constData()));
        extension->storeState(entries);
        // Saving stops at the first failed save; the links after it are not stored.
        if (database && !database->saveState(identifier, entries))
            return false;
        entries.clear();
    }
    return true;
}

bool PlayListAspect::saveResultsToDatabase()
{
    // With no database nothing is saved, and the call counts as success.
    if (!playList_ || !playList_->mediaDatabase())
        return true;
    for (PlayListAspectExtension *extension : std::as_const(extensions_)) {
        if (!extension->saveResults())
            return false;
    }
    return true;
}

void PlayListAspect::assignState(PlayListAspect *other)
{
    DEBUG_SCOPE();
    if (!other)
        return;
    beginUpdate();
    QStringList entries;
    const QList<PlayListAspectExtension *> sources = other->extensions_;
    for (PlayListAspectExtension *source : sources) {
        QString identifier = source->identifier();
        // For a source "p1_main_filter" with other's prefix "p1_main_", this leaves "filter",
        // matched against this aspect's prefix plus "filter"; sources with no match are skipped.
        identifier.remove(other->prefix_);
        PlayListAspectExtension *target = findByIdentifier(identifier);
        if (!target)
            continue;
        source->storeState(entries);
        target->restoreState(entries);
        entries.clear();
    }
    endUpdate();
    update();
}
