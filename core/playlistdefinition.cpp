// The definition of a playlist, its populators and repopulation, the direct
// adds and the identification of its media again.

#include "playlist.h"

#include "abstractplaylistpopulator.h"
#include "debugtrace.h"
#include "filesystemurlplaylistpopulator.h"
#include "media.h"
#include "mediafunctions.h"
#include "playlistpopulatorregistry.h"
#include "playlist_p.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

QString definitionClassIdentifier(const QStringList &lines)
{
    if (lines.isEmpty() || !lines.first().startsWith(QLatin1String("#!")))
        return simpleClassIdentifier();
    const QString &line = lines.first();
    qsizetype end = 2;
    while (end < line.size() && line.at(end) != QLatin1Char(' ')
           && line.at(end) != QLatin1Char('\t'))
        ++end;
    return line.mid(2, end - 2);
}

QString simpleClassIdentifier()
{
    return QStringLiteral("Simple");
}

QSharedPointer<AbstractPlayListPopulator> PlayList::createPopulator(const QString &name)
{
    QSharedPointer<AbstractPlayListPopulator> populator(
            PlayListPopulatorRegistry::instance()->create(name, this));
    if (!populator)
        return populator;
    connect(populator.data(), &AbstractPlayListPopulator::repopulatingChanged, this,
            &PlayList::repopulatingChanged);
    connect(populator.data(), &AbstractPlayListPopulator::populationCompleted, this,
            &PlayList::populationCompleted);
    return populator;
}

AbstractPlayListPopulator *PlayList::populatorInUse() const
{
    // A class populator left over from an earlier definition is not the one
    // in use once the definition names another class: the "Simple" populator
    // is, and its busy state is the one that matters then.
    if (classPopulator_ && classPopulator_->name() == dynPlayListClassIdentifier())
        return classPopulator_.data();
    return simplePopulator_.data();
}

FileSystemUrlPlayListPopulator *PlayList::simplePopulator() const
{
    return qobject_cast<FileSystemUrlPlayListPopulator *>(simplePopulator_.data());
}

bool PlayList::repopulating() const
{
    const AbstractPlayListPopulator *populator = populatorInUse();
    return populator && populator->repopulating();
}

QString PlayList::dynPlayListClassIdentifier() const
{
    return definitionClassIdentifier(dynPlayList_);
}

bool PlayList::isDynPlayListSimpleClass() const
{
    return dynPlayListClassIdentifier() == simpleClassIdentifier();
}

void PlayList::storeDefinition(const QStringList &lines)
{
    const bool wasRepopulating = repopulating();
    dynPlayList_ = lines;
    if (repopulating() != wasRepopulating)
        emit repopulatingChanged();
}

void PlayList::setDynPlayList(const QStringList &lines)
{
    DEBUG_SCOPE();
    if (repopulating() || type_ == Static)
        return;
    if (lines == dynPlayList_)
        return;
    storeDefinition(lines);
    emit dynPlayListChanged();
    requireRepopulation();
}

void PlayList::populationCompleted()
{
    unlockUpdates();
    if (!destroying_)
        emit repopulationCompleted();
}

void PlayList::repopulate()
{
    DEBUG_SCOPE();
    if (repopulating())
        return;
    // Not restarted by later requests, so a steady stream of them cannot put
    // the run off for ever.
    if (!repopulateTimer_->isActive())
        repopulateTimer_->start();
}

void PlayList::requireRepopulation()
{
    DEBUG_SCOPE();
    if (!isLocked() && repopulateAutomatically_) {
        repopulate();
    } else if (!repopulationRequired_) {
        repopulationRequired_ = true;
        emit repopulationRequiredChanged();
    }
}

void PlayList::deferredRepopulate()
{
    DEBUG_SCOPE();
    if (repopulating())
        return;
    if (dynPlayList_.isEmpty())
        return;

    const QString classIdentifier = dynPlayListClassIdentifier();
    AbstractPlayListPopulator *populator = nullptr;
    if (classIdentifier == simpleClassIdentifier()) {
        populator = simplePopulator_.data();
    } else {
        if (!classPopulator_ || classPopulator_->name() != classIdentifier)
            classPopulator_ = createPopulator(classIdentifier);
        populator = classPopulator_.data();
    }
    // Only a populator that takes the work ends it with populationCompleted(),
    // which releases the lock taken below. Without one (a class that no
    // populator has) or with a busy one there is nothing to hand over, and
    // the repopulation stays due.
    if (!populator || populator->repopulating())
        return;

    lockUpdates();
    if (repopulationRequired_) {
        repopulationRequired_ = false;
        emit repopulationRequiredChanged();
    }
    if (!populator->interpret(dynPlayList_, false))
        unlockUpdates();
}

void PlayList::handToSimplePopulator(
        const std::function<bool(FileSystemUrlPlayListPopulator *)> &work)
{
    FileSystemUrlPlayListPopulator *populator = simplePopulator();
    if (!populator || populator->repopulating())
        return;
    lockUpdates();
    if (!work(populator))
        unlockUpdates();
}

void PlayList::addEntry(const QString &entry, bool interpretEntry)
{
    if (type_ == Dynamic) {
        // Appended quietly: the rows change only with the repopulation, and
        // that is announced.
        dynPlayList_.append(entry);
        requireRepopulation();
        return;
    }
    const QExtStringList entries{ qMakePair(entry, 0) };
    handToSimplePopulator([&](FileSystemUrlPlayListPopulator *populator) {
        return populator->addFromFileList(entries, interpretEntry, QString(), false, false, false);
    });
}

void PlayList::addURL(const QString &url)
{
    DEBUG_SCOPE(QString::asprintf("[%s]", url.toUtf8().constData()));
    addEntry(url, false);
}

void PlayList::addFile(const QString &fileName)
{
    DEBUG_SCOPE(QString::asprintf("[%s]", fileName.toUtf8().constData()));
    addEntry(QFileInfo(QDir::fromNativeSeparators(fileName)).absoluteFilePath(), false);
}

void PlayList::addDir(const QString &path, bool subdir)
{
    DEBUG_SCOPE(
            QString::asprintf("[%s, %s]", path.toUtf8().constData(), subdir ? "true" : "false"));
    QString entry = QDir::fromNativeSeparators(path);
    if (!entry.endsWith(QLatin1Char('/')))
        entry += QLatin1Char('/');
    if (subdir)
        entry += QLatin1String("**");
    addEntry(entry, true);
}

void PlayList::reidentifyAll()
{
    reidentifyMediaIDsInternal(mediaIDsFromItemList(items()));
}

void PlayList::reidentifyMediaIDs(const QVariantList &list)
{
    reidentifyMediaIDsInternal(toMediaIDList(list));
}

void PlayList::reidentifyMediaIDsInternal(const MediaIDList &mediaIDs)
{
    QExtStringList entries;
    entries.reserve(mediaIDs.size());
    for (int mediaID : mediaIDs) {
        // On this thread the database hands out its cached item, or loads one
        // (empty for an id that left the library).
        const SharedMediaPointer media = mediaDatabase_->mediaByID(mediaID);
        entries.append(qMakePair(media ? media->location() : QString(), mediaID));
    }
    handToSimplePopulator([&](FileSystemUrlPlayListPopulator *populator) {
        return populator->scanFileList(entries, true, true);
    });
}
