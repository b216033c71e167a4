#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>

// One activity of a ProgressManager's tree: a text, a value out of a total,
// optionally a number of weighted sub-steps filled by child activities, a free
// data value and a cancel flag. progressPercentage combines the children by
// their weights, and its change signal travels up to the top-level context,
// so the interface only needs to bind to that one.
//
// Threads: a context lives on its manager's thread. A setter called on
// another thread is carried out on the context's thread and returns when that
// has happened. The getters may be read from any thread; only cancelled is
// made for that (a worker polls it), the others are snapshots.
class ProgressContext : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString progressText READ progressText WRITE setProgressText NOTIFY
                       progressTextChanged FINAL)
    Q_PROPERTY(bool progressIsAbsolute READ progressIsAbsolute WRITE setProgressIsAbsolute NOTIFY
                       progressIsAbsoluteChanged FINAL)
    Q_PROPERTY(int progressValue READ progressValue WRITE setProgressValue NOTIFY
                       progressValueChanged FINAL)
    Q_PROPERTY(int progressTotal READ progressTotal WRITE setProgressTotal NOTIFY
                       progressTotalChanged FINAL)
    Q_PROPERTY(
            qreal progressPercentage READ progressPercentage NOTIFY progressPercentageChanged FINAL)
    Q_PROPERTY(QVariant data READ data WRITE setData NOTIFY dataChanged FINAL)
    Q_PROPERTY(bool cancelled READ cancelled NOTIFY cancelledChanged FINAL)
    Q_PROPERTY(QString activityName READ activityName CONSTANT FINAL)

public:
    // A context with subSteps of 0 or less is a leaf, measured by value and
    // total; otherwise it is a group of that many sub-steps of weight 1.0.
    ProgressContext(QObject *parent, const QString &activityName, int subSteps);

    QString activityName() const;
    ProgressContext *parentContext() const;
    QList<ProgressContext *> childContexts() const;
    int subSteps() const;
    QList<float> biases() const;

    QString progressText() const;
    bool progressIsAbsolute() const;
    int progressValue() const;
    int progressTotal() const;
    QVariant data() const;
    bool cancelled() const;

    // A fraction, 1.0 meaning complete; recomputed over the subtree on every
    // read. A group without any weight has no percentage (NaN).
    qreal progressPercentage() const;

    // A flag for the interface; the context itself does not use it.
    void setProgressIsAbsolute(bool progressIsAbsolute);
    void setProgressText(const QString &progressText);
    void setProgressValue(int progressValue);
    void setProgressTotal(int progressTotal);
    void setData(const QVariant &data);
    // Sub-steps outside the weights are ignored.
    void setBias(int subStep, float bias);
    // Latches the flag of this context alone; the work that watches it stops.
    Q_INVOKABLE void cancel();

    // The lines of this context's subtree, indented for the given depth, as
    // ProgressManager::dumpTopLevelContext() writes them.
    QStringList dumpLines(int depth = 0) const;

signals:
    void progressIsAbsoluteChanged();
    void progressTextChanged();
    void progressValueChanged();
    void progressTotalChanged();
    void progressPercentageChanged();
    void dataChanged();
    void cancelledChanged();

private:
    friend class ProgressManager;

    // The manager builds the tree: a child is appended to its parent here.
    void appendChild(ProgressContext *child);
    float computePercentage() const;
    bool isOnOwnThread() const;

    const QString activityName_;
    QList<ProgressContext *> children_;
    QList<float> biases_;
    ProgressContext *const parent_;
    const int subSteps_;
    bool progressIsAbsolute_;
    QString progressText_;
    int progressValue_;
    int progressTotal_;
    QVariant data_;
    std::atomic<bool> cancelled_;
};
