#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

class PerformanceData;
class PerformanceDataManager;

// Timing records: named runs (PerformanceData) made of measured parts
// (PerformanceDataAspect), each made of start/stop pairs
// (PerformanceDataDetail), all kept by one PerformanceDataManager so that the
// interface can read them as variant maps. Times are wall-clock milliseconds
// since the epoch; 0 means "not set".
//
// Threads: the GUI thread only; nothing here takes a lock.

// One start/stop pair of an aspect.
class PerformanceDataDetail : public QObject
{
    Q_OBJECT

public:
    PerformanceDataDetail(const QString &identifier, QObject *parent);

    QString identifier() const { return identifier_; }
    qint64 startTimeStamp() const { return startTimeStamp_; }
    qint64 stopTimeStamp() const { return stopTimeStamp_; }

private:
    friend class PerformanceDataAspect;

    QString identifier_;
    qint64 startTimeStamp_ = 0;
    qint64 stopTimeStamp_ = 0;
};

// One measured part of a record; spans from the earliest start to the latest
// stop of its details.
class PerformanceDataAspect : public QObject
{
    Q_OBJECT

public:
    PerformanceDataAspect(const QString &identifier, PerformanceData *data);
    ~PerformanceDataAspect() override;

    Q_INVOKABLE PerformanceDataDetail *startDetail(const QString &identifier);
    // Null, with a warning, when the detail was never started: a stray stop
    // must not take the player down.
    Q_INVOKABLE PerformanceDataDetail *stopDetail(const QString &identifier);
    Q_INVOKABLE qint64 startTimeStamp() const { return startTimeStamp_; }
    Q_INVOKABLE qint64 endTimeStamp() const { return endTimeStamp_; }
    Q_INVOKABLE QVariantMap asVariant() const;

    PerformanceData *data() const { return data_; }
    QString identifier() const { return identifier_; }
    QList<PerformanceDataDetail *> details() const { return details_; }
    PerformanceDataDetail *detail(const QString &identifier) const
    {
        return detailIndex_.value(identifier);
    }

private:
    PerformanceData *data_;
    QString identifier_;
    qint64 startTimeStamp_ = 0;
    qint64 endTimeStamp_ = 0;
    QList<PerformanceDataDetail *> details_;
    QHash<QString, PerformanceDataDetail *> detailIndex_;
};

// One named run of something, made of aspects.
class PerformanceData : public QObject
{
    Q_OBJECT

public:
    PerformanceData(const QString &name, PerformanceDataManager *manager);
    ~PerformanceData() override;

    // The aspect of that identifier, made when there is none yet.
    Q_INVOKABLE PerformanceDataAspect *aspect(const QString &identifier);
    // Takes the aspect out of the record's list; the object itself stays a
    // child of the record until the record goes.
    Q_INVOKABLE void deleteAspect(const QString &identifier);
    Q_INVOKABLE int count() const { return int(aspects_.size()); }
    Q_INVOKABLE void finish();
    Q_INVOKABLE QVariantMap asVariant() const;

    PerformanceDataManager *manager() const { return manager_; }
    QString name() const { return name_; }
    QList<PerformanceDataAspect *> aspects() const { return aspects_; }

private:
    PerformanceDataManager *manager_;
    QString name_;
    QList<PerformanceDataAspect *> aspects_;
    QHash<QString, PerformanceDataAspect *> aspectIndex_;
};

// The registry of timing records. A name leads to the newest record added
// under it; older records of the same name stay in the list.
class PerformanceDataManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count FINAL)
    Q_PROPERTY(bool keepData READ keepData WRITE setKeepData NOTIFY keepDataChanged FINAL)

public:
    // The clock that stamps starts and stops; returns ms since the epoch.
    typedef qint64 (*Clock)();

    explicit PerformanceDataManager(QObject *parent = nullptr);
    ~PerformanceDataManager() override;

    // The process-wide manager, made on first use as a child of the
    // application object when there is one.
    static PerformanceDataManager *instance();

    // Replaces the wall clock (tests use a clock of their own); null restores it.
    static void setClock(Clock clock);
    static qint64 currentTime();

    Q_INVOKABLE PerformanceData *addNewPerformanceData(const QString &name = QString());
    Q_INVOKABLE PerformanceData *data(const QString &name);
    Q_INVOKABLE PerformanceData *at(int index) const;
    Q_INVOKABLE void remove(PerformanceData *data);
    Q_INVOKABLE void removeAt(int index);
    Q_INVOKABLE int count() const { return int(records_.size()); }
    Q_INVOKABLE void clear();
    // -1: the list of every record's map; otherwise the map of one record
    // (an invalid variant for a position outside the list).
    Q_INVOKABLE QVariant asVariant(int index = -1) const;
    Q_INVOKABLE PerformanceDataDetail *startDetail(const QString &dataName, const QString &aspectId,
                                                   const QString &detailId);
    Q_INVOKABLE PerformanceDataDetail *stopDetail(const QString &dataName, const QString &aspectId,
                                                  const QString &detailId);

    bool keepData() const { return keepData_; }
    void setKeepData(bool keepData);

    void finishData(PerformanceData *data);

signals:
    void dataFinished(PerformanceData *data);
    void keepDataChanged();

private:
    void takeOut(PerformanceData *data);

    bool keepData_ = true;
    QList<PerformanceData *> records_;
    QHash<QString, PerformanceData *> nameIndex_;
};
