// The definition of a playlist, its populators and repopulation, the direct
// adds and the identification of its media again.

#include "playlists/playlist.h"

#include "populators/abstractplaylistpopulator.h"
#include "debugtrace.h"
#include "populators/filesystemurlplaylistpopulator.h"
#include "media.h"
#include "mediafunctions.h"
#include "populators/playlistpopulatorregistry.h"
#include "playlists/playlist_p.h"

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
    connect(populator.data(), &AbstractPlayListPopulator::populationStopped, this,
            &PlayList::populationStopped);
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
    if (populator->readsCommittedLibrary() && mediaDatabase_->inTransaction()) {
        if (!waitingForUpdateEnd_) {
            waitingForUpdateEnd_ = true;
            // Queued: the end may come from another thread, and the update
            // is over by the time the playlist asks again.
            connect(
                    mediaDatabase_, &MediaDatabase::updateFinished, this,
                    [this] {
                        waitingForUpdateEnd_ = false;
                        repopulate();
                    },
                    static_cast<Qt::ConnectionType>(Qt::QueuedConnection
                                                    | Qt::SingleShotConnection));
        }
        if (!repopulationRequired_) {
            repopulationRequired_ = true;
            emit repopulationRequiredChanged();
        }
        return;
    }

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

namespace {

// "~" and "~/..." as typed by a user: the home directory.
QString withHomeExpanded(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// The name by which two paths of one folder compare equal: the canonical
// path of an existing folder, else the cleaned absolute path.
QString folderKey(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool isInsideFolder(const QString &key, const QString &folderKey)
{
    if (folderKey == QLatin1String("/"))
        return key != folderKey;
    return key.startsWith(folderKey + QLatin1Char('/'));
}

} // namespace

QString PlayList::folderOfLine(const QString &line, bool *recursive) const
{
    if (recursive)
        *recursive = false;
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))
        || line.contains(QLatin1String("://")))
        return QString();
    QString folder;
    if (line == QLatin1String("**") || line.endsWith(QLatin1String("/**"))) {
        folder = line.chopped(line.size() > 2 ? 3 : 2);
        if (recursive)
            *recursive = true;
    } else if (line.endsWith(QLatin1String("/*"))) {
        folder = line.chopped(2);
    } else if (line.endsWith(QLatin1Char('/'))) {
        folder = line.chopped(1);
    } else {
        folder = line;
    }
    if (folder.isEmpty() && line.startsWith(QLatin1Char('/')))
        folder = QStringLiteral("/");
    QString absolute = QDir(baseFolder()).absoluteFilePath(folder);
    // A bare line is a folder only when there is one by that name.
    if (folder == line && !QFileInfo(absolute).isDir())
        return QString();
    return absolute;
}

QStringList PlayList::definitionFolders() const
{
    QStringList folders;
    for (const QString &line : dynPlayList_) {
        if (folderOfLine(line).isNull())
            continue;
        QString folder = line;
        if (folder.endsWith(QLatin1String("/**")))
            folder.chop(3);
        else if (folder.endsWith(QLatin1String("/*")))
            folder.chop(2);
        else if (folder.endsWith(QLatin1Char('/')) && folder.size() > 1)
            folder.chop(1);
        folders.append(folder.isEmpty() ? QStringLiteral("/") : folder);
    }
    return folders;
}

void PlayList::changeDefinition(const QStringList &lines)
{
    storeDefinition(lines);
    emit dynPlayListChanged();
    requireRepopulation();
}

PlayList::FolderChange PlayList::addFolder(const QString &path)
{
    DEBUG_SCOPE(QString::asprintf("[%s]", path.toUtf8().constData()));
    const QString typed = withHomeExpanded(QDir::fromNativeSeparators(path.trimmed()));
    const QFileInfo info(typed);
    if (typed.isEmpty() || !info.isDir())
        return FolderMissing;
    // Listing a folder takes reading it, and entering it taking the step.
    if (!info.isReadable() || !info.isExecutable())
        return FolderUnreadable;

    const QString key = folderKey(typed);
    QStringList kept;
    for (const QString &line : std::as_const(dynPlayList_)) {
        bool recursive = false;
        const QString folder = folderOfLine(line, &recursive);
        if (!folder.isNull()) {
            const QString lineKey = folderKey(folder);
            if (lineKey == key)
                return FolderAlreadyListed;
            if (recursive && isInsideFolder(key, lineKey))
                return FolderInsideListed;
            // The new folder takes this one in, with its subfolders.
            if (isInsideFolder(lineKey, key))
                continue;
        }
        kept.append(line);
    }

    if (type_ == Dynamic)
        changeDefinition(kept + QStringList{ QDir(key).filePath(QStringLiteral("**")) });
    else
        addDir(key, true);
    return FolderAdded;
}

bool PlayList::removeFolder(const QString &path)
{
    DEBUG_SCOPE(QString::asprintf("[%s]", path.toUtf8().constData()));
    if (type_ != Dynamic)
        return false;
    QString typed = withHomeExpanded(QDir::fromNativeSeparators(path.trimmed()));
    if (typed.isEmpty())
        return false;
    typed = QDir(baseFolder()).absoluteFilePath(typed);
    const QString key = folderKey(typed);
    const QString written = QDir::cleanPath(typed);

    QStringList kept;
    for (const QString &line : std::as_const(dynPlayList_)) {
        const QString folder = folderOfLine(line);
        if (!folder.isNull() && (folderKey(folder) == key || QDir::cleanPath(folder) == written))
            continue;
        kept.append(line);
    }
    if (kept.size() == dynPlayList_.size())
        return false;
    changeDefinition(kept);
    return true;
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
