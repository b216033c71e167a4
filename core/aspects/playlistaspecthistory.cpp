#include "aspects/playlistaspecthistory.h"

#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectextensionregistry.h"

REGISTER_PLAYLISTASPECT_EXTENSION(PlayListAspectHistory, "History")

PlayListAspectHistory::PlayListAspectHistory() = default;

PlayListAspectHistory::~PlayListAspectHistory() = default;

QString PlayListAspectHistory::outputTableName() const
{
    return inputTableName();
}

QString PlayListAspectHistory::identifier() const
{
    const PlayListAspect *aspect = playListAspect();
    return (aspect ? aspect->prefix() : QString()) + QStringLiteral("history");
}

void PlayListAspectHistory::changeNotification(int kind, PlayListAspectExtension *origin)
{
    Q_UNUSED(kind);
    Q_UNUSED(origin);
    if (restoring_)
        return;
    // The entry being left must describe the state just before the change,
    // including values that change without being announced (the selected
    // row, the first visible row).
    refreshCurrentSnapshot();
    snapshotPending_ = true;
}

void PlayListAspectHistory::execute(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(chained);
    Q_UNUSED(origin);
}

void PlayListAspectHistory::updateView(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(chained);
    Q_UNUSED(origin);
}

void PlayListAspectHistory::postCondition()
{
    if (!restoring_ && snapshotPending_)
        addSnapshot(false);
    snapshotPending_ = false;
}

void PlayListAspectHistory::addSnapshot(bool forceEvenIfEqual)
{
    if (restoring_)
        return;
    const Snapshot present = buildSnapshot();
    if (!forceEvenIfEqual && currentIndex_ >= 0 && snapshots_.at(currentIndex_) == present)
        return;
    // A new present makes the old future unreachable.
    snapshots_.erase(snapshots_.begin() + (currentIndex_ + 1), snapshots_.end());
    snapshots_.append(present);
    currentIndex_ = int(snapshots_.size()) - 1;
    emit changed();
}

void PlayListAspectHistory::addSnapshot()
{
    addSnapshot(false);
}

void PlayListAspectHistory::goBack()
{
    if (currentIndex_ < 1)
        return;
    refreshCurrentSnapshot();
    --currentIndex_;
    applySnapshot(currentIndex_);
}

void PlayListAspectHistory::goForward()
{
    if (currentIndex_ >= snapshots_.size() - 1)
        return;
    refreshCurrentSnapshot();
    ++currentIndex_;
    applySnapshot(currentIndex_);
}

PlayListAspectHistory::Snapshot PlayListAspectHistory::buildSnapshot()
{
    Snapshot snapshot;
    PlayListAspect *aspect = playListAspect();
    if (!aspect)
        return snapshot;
    // Exactly what saving the aspect would store, aboutToSaveState() included,
    // so that links can bring their saved values up to date first.
    const QList<PlayListAspectExtension *> links = aspect->extensions();
    for (PlayListAspectExtension *extension : links) {
        QStringList entries;
        extension->storeState(entries);
        snapshot.insert(extension->identifier(), entries);
    }
    return snapshot;
}

void PlayListAspectHistory::applySnapshot(int index)
{
    restoring_ = true;
    PlayListAspect *aspect = playListAspect();
    if (aspect) {
        const Snapshot snapshot = snapshots_.value(index);
        // One bracket around all loads, so that the links' state changes are
        // neither announced nor run one by one; one run afterwards.
        const QList<PlayListAspectExtension *> links = aspect->extensions();
        aspect->beginUpdate();
        for (PlayListAspectExtension *extension : links)
            extension->restoreState(snapshot.value(extension->identifier()));
        aspect->endUpdate();
        aspect->update(false);
    }
    emit changed();
    restoring_ = false;
}

void PlayListAspectHistory::refreshCurrentSnapshot()
{
    if (currentIndex_ < 0) {
        addSnapshot(false);
        return;
    }
    snapshots_[currentIndex_] = buildSnapshot();
}
