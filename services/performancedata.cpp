/*
 * Records timing runs as a three-level tree: the manager keeps named PerformanceData records, a
 * record makes a PerformanceDataAspect on the first request for its identifier, and an aspect
 * makes a PerformanceDataDetail on the first start of its identifier. Starting and stopping a
 * detail stamps it with currentTime() and widens its aspect's span. The manager's startDetail and
 * stopDetail walk name, aspect and detail in one call, making the record and the aspect when they
 * are missing. asVariant at each level folds the children into nested variant maps with their
 * spans and summed net runtimes. A record leaves the manager through remove, removeAt or clear, or
 * through finish when keepData is off.
 */
#include "performancedata.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QVariantList>

namespace {

// Null means the wall clock; setClock puts a test clock here and currentTime reads it on every
// start and stop.
PerformanceDataManager::Clock clock_ = nullptr;

// Null once the application object has taken the manager down with it, so
// that a late caller gets a fresh manager instead of a dangling one.
PerformanceDataManager *processManager = nullptr;

QVariantMap detailMap(const PerformanceDataDetail *detail)
{
    QVariantMap map;
    map.insert(QStringLiteral("identifier"), detail->identifier());
    map.insert(QStringLiteral("startTimeStamp"), detail->startTimeStamp());
    map.insert(QStringLiteral("stopTimeStamp"), detail->stopTimeStamp());
    // The detail's own span, for example a start of 1000 and a stop of 1250 give 250.
    map.insert(QStringLiteral("totalRuntime"), detail->stopTimeStamp() - detail->startTimeStamp());
    return map;
}

// The times an aspect and a whole run report alike: their span, and the time
// spent in their parts.
void insertRunTimes(QVariantMap &map, qint64 start, qint64 end, qint64 netRuntime)
{
    map.insert(QStringLiteral("startTimeStamp"), start);
    map.insert(QStringLiteral("endTimeStamp"), end);
    map.insert(QStringLiteral("totalRuntime"), end - start);
    map.insert(QStringLiteral("totalNetRuntime"), netRuntime);
}

} // namespace

PerformanceDataDetail::PerformanceDataDetail(const QString &identifier, QObject *parent)
    : QObject(parent), identifier_(identifier)
{
}

PerformanceDataAspect::PerformanceDataAspect(const QString &identifier, PerformanceData *data)
    : QObject(data), data_(data), identifier_(identifier)
{
}

PerformanceDataAspect::~PerformanceDataAspect()
{
    qDeleteAll(details_);
}

PerformanceDataDetail *PerformanceDataAspect::startDetail(const QString &identifier)
{
    const qint64 now = PerformanceDataManager::currentTime();
    // Zero marks an aspect that has not started yet, so the first detail sets the start and later
    // details can only move it earlier.
    if (startTimeStamp_ == 0 || startTimeStamp_ > now)
        startTimeStamp_ = now;

    // A repeated identifier reuses its detail, so an aspect holds at most one detail per
    // identifier.
    PerformanceDataDetail *detail = detailIndex_.value(identifier);
    if (!detail) {
        detail = new PerformanceDataDetail(identifier, this);
        details_.append(detail);
        detailIndex_.insert(identifier, detail);
    }
    // A restarted detail keeps its previous stop time until it stops again.
    detail->startTimeStamp_ = now;
    return detail;
}

PerformanceDataDetail *PerformanceDataAspect::stopDetail(const QString &identifier)
{
    const qint64 now = PerformanceDataManager::currentTime();
    PerformanceDataDetail *detail = detailIndex_.value(identifier);
    // Also reached through the manager's stopDetail, which by then has already made the record and
    // the aspect if they were missing.
    if (!detail) {
        qWarning("Start detail %s before stopping it.", identifier.toUtf8().constData());
        return nullptr;
    }
    detail->stopTimeStamp_ = now;
    // The aspect ends at its latest stop, whatever the order in which its details stop.
    endTimeStamp_ = qMax(endTimeStamp_, now);
    return detail;
}

QVariantMap PerformanceDataAspect::asVariant() const
{
    QVariantList details;
    qint64 netRuntime = 0;
    for (const PerformanceDataDetail *detail : details_) {
        details.append(detailMap(detail));
        // Spans are summed, not merged, so overlapping details count twice: details from 100 to
        // 300 and from 200 to 400 give a net runtime of 400 against a total runtime of 300.
        netRuntime += detail->stopTimeStamp() - detail->startTimeStamp();
    }

    QVariantMap map;
    map.insert(QStringLiteral("identifier"), identifier_);
    map.insert(QStringLiteral("details"), details);
    insertRunTimes(map, startTimeStamp_, endTimeStamp_, netRuntime);
    return map;
}

PerformanceData::PerformanceData(const QString &name, PerformanceDataManager *manager)
    : QObject(manager), manager_(manager), name_(name)
{
}

PerformanceData::~PerformanceData()
{
    qDeleteAll(aspects_);
}

PerformanceDataAspect *PerformanceData::aspect(const QString &identifier)
{
    PerformanceDataAspect *aspect = aspectIndex_.value(identifier);
    if (!aspect) {
        aspect = new PerformanceDataAspect(identifier, this);
        aspects_.append(aspect);
        aspectIndex_.insert(identifier, aspect);
    }
    return aspect;
}

void PerformanceData::deleteAspect(const QString &identifier)
{
    PerformanceDataAspect *aspect = aspectIndex_.take(identifier);
    if (aspect)
        aspects_.removeAll(aspect);
}

void PerformanceData::finish()
{
    manager_->finishData(this);
}

QVariantMap PerformanceData::asVariant() const
{
    QVariantList aspects;
    qint64 start = 0;
    qint64 end = 0;
    qint64 netRuntime = 0;
    for (const PerformanceDataAspect *aspect : aspects_) {
        aspects.append(aspect->asVariant());
        // The earliest aspect start, with 0 read as not yet set: aspects starting at 200 and at
        // 150 give 150.
        start = start == 0 ? aspect->startTimeStamp() : qMin(start, aspect->startTimeStamp());
        end = qMax(end, aspect->endTimeStamp());
        // Each aspect adds its whole span, not its own net runtime, so gaps between an aspect's
        // details count here.
        netRuntime += aspect->endTimeStamp() - aspect->startTimeStamp();
    }

    QVariantMap map;
    map.insert(QStringLiteral("name"), name_);
    map.insert(QStringLiteral("aspects"), aspects);
    insertRunTimes(map, start, end, netRuntime);
    return map;
}

PerformanceDataManager::PerformanceDataManager(QObject *parent) : QObject(parent) { }

PerformanceDataManager::~PerformanceDataManager()
{
    clear();
    // Only the process-wide manager clears the pointer, so instance() then makes a new one instead
    // of returning a deleted object.
    if (processManager == this)
        processManager = nullptr;
}

PerformanceDataManager *PerformanceDataManager::instance()
{
    // When there is no application object the manager gets no parent.
    if (!processManager)
        processManager = new PerformanceDataManager(QCoreApplication::instance());
    return processManager;
}

void PerformanceDataManager::setClock(Clock clock)
{
    clock_ = clock;
}

qint64 PerformanceDataManager::currentTime()
{
    return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch();
}

PerformanceData *PerformanceDataManager::addNewPerformanceData(const QString &name)
{
    auto *data = new PerformanceData(name, this);
    records_.append(data);
    // A second record of the same name replaces the first in the index while both stay in the
    // list.
    nameIndex_.insert(name, data);
    return data;
}

PerformanceData *PerformanceDataManager::data(const QString &name)
{
    PerformanceData *data = nameIndex_.value(name);
    // Looking a name up never fails: an unknown name makes an empty record under it.
    return data ? data : addNewPerformanceData(name);
}

PerformanceData *PerformanceDataManager::at(int index) const
{
    // QList::value gives a null pointer for a position outside the list.
    return records_.value(index);
}

void PerformanceDataManager::remove(PerformanceData *data)
{
    // Only a record of this manager is taken out and deleted; any other pointer is left alone.
    if (!records_.contains(data))
        return;
    takeOut(data);
    delete data;
}

void PerformanceDataManager::removeAt(int index)
{
    if (index < 0 || index >= records_.size())
        return;
    PerformanceData *data = records_.at(index);
    records_.removeAt(index);
    nameIndex_.remove(data->name());
    delete data;
}

void PerformanceDataManager::clear()
{
    // The records are deleted before the lists are emptied; each record's destructor deletes its
    // aspects first.
    qDeleteAll(records_);
    nameIndex_.clear();
    records_.clear();
}

QVariant PerformanceDataManager::asVariant(int index) const
{
    if (index == -1) {
        QVariantList list;
        for (const PerformanceData *data : records_)
            list.append(data->asVariant());
        return list;
    }
    if (index < 0 || index >= records_.size())
        return QVariant();
    return records_.at(index)->asVariant();
}

PerformanceDataDetail *PerformanceDataManager::startDetail(const QString &dataName,
                                                           const QString &aspectId,
                                                           const QString &detailId)
{
    // Any of the three levels that does not exist yet is made here, so one call can start timing
    // from nothing.
    return data(dataName)->aspect(aspectId)->startDetail(detailId);
}

PerformanceDataDetail *PerformanceDataManager::stopDetail(const QString &dataName,
                                                          const QString &aspectId,
                                                          const QString &detailId)
{
    return data(dataName)->aspect(aspectId)->stopDetail(detailId);
}

void PerformanceDataManager::setKeepData(bool keepData)
{
    // The signal goes out only on a real change.
    if (keepData_ == keepData)
        return;
    keepData_ = keepData;
    emit keepDataChanged();
}

void PerformanceDataManager::finishData(PerformanceData *data)
{
    // Receivers get the record before it is taken out; deleteLater keeps the object alive until
    // control is back in the event loop, so directly connected slots can still read it.
    emit dataFinished(data);
    if (keepData_)
        return;
    takeOut(data);
    data->deleteLater();
}

// Removes every occurrence from the list and the record's name from the index,
// whichever record that name leads to.
void PerformanceDataManager::takeOut(PerformanceData *data)
{
    records_.removeAll(data);
    nameIndex_.remove(data->name());
}
