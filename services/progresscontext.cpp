/*
 * Implements a node of the progress tree: a context either measures itself by value over total or,
 * with sub-steps, combines its children's fractions by per-step weights. Each setter first reruns
 * itself on the context's own thread with a blocking queued call, then stores the value and
 * signals only when it differs. Value and total changes, weight changes and any child's percentage
 * change all raise progressPercentageChanged, so one signal reaches the top of the tree. dumpLines
 * writes the same computation out as indented text.
 */
#include "progresscontext.h"

#include <QThread>

// parent_ is null when the QObject parent is not a ProgressContext, which makes the context a
// top-level one; a total of 1 lets a fresh leaf read 0.0.
ProgressContext::ProgressContext(QObject *parent, const QString &activityName, int subSteps)
    : QObject(parent),
      activityName_(activityName),
      parent_(qobject_cast<ProgressContext *>(parent)),
      subSteps_(subSteps),
      progressIsAbsolute_(false),
      progressValue_(0),
      progressTotal_(1),
      cancelled_(false)
{
    // One weight per expected sub-step, so the weights and the children line up by position.
    for (int i = 0; i < subSteps_; ++i)
        biases_.append(1.0f);
    // The percentage is derived, so any change of its inputs announces it too.
    connect(this, &ProgressContext::progressValueChanged, this,
            &ProgressContext::progressPercentageChanged);
    connect(this, &ProgressContext::progressTotalChanged, this,
            &ProgressContext::progressPercentageChanged);
}

QString ProgressContext::activityName() const
{
    return activityName_;
}

ProgressContext *ProgressContext::parentContext() const
{
    return parent_;
}

QList<ProgressContext *> ProgressContext::childContexts() const
{
    return children_;
}

int ProgressContext::subSteps() const
{
    return subSteps_;
}

QList<float> ProgressContext::biases() const
{
    return biases_;
}

QString ProgressContext::progressText() const
{
    return progressText_;
}

bool ProgressContext::progressIsAbsolute() const
{
    return progressIsAbsolute_;
}

int ProgressContext::progressValue() const
{
    return progressValue_;
}

int ProgressContext::progressTotal() const
{
    return progressTotal_;
}

QVariant ProgressContext::data() const
{
    return data_;
}

bool ProgressContext::cancelled() const
{
    // Polled by workers while the context's thread may set it.
    return cancelled_.load(std::memory_order_relaxed);
}

qreal ProgressContext::progressPercentage() const
{
    return computePercentage();
}

// Single precision throughout, as the figures are only ever shown.
float ProgressContext::computePercentage() const
{
    // A leaf is value over total, for example 3 of 4 gives 0.75; a total of 0 gives 0.0 instead of
    // dividing by zero.
    if (subSteps_ <= 0)
        return progressTotal_ != 0 ? float(progressValue_) / float(progressTotal_) : 0.0f;

    // Children beyond the weights do not count; weights still without a child
    // count in the divisor only.
    const qsizetype counted = qMin(biases_.size(), children_.size());
    // Weighted sum of the counted children: weights 1, 1 and 2 with two children at 1.0 and 0.5
    // give 1.5, divided by the weight sum 4 to 0.375, so the missing third child holds the group
    // below completion.
    float done = 0.0f;
    for (qsizetype i = 0; i < counted; ++i)
        done += biases_.at(i) * children_.at(i)->computePercentage();
    float weights = 0.0f;
    for (float bias : biases_)
        weights += bias;
    // Without any weight this is 0 / 0: not a number, as there is nothing to
    // be a fraction of.
    return done / weights;
}

bool ProgressContext::isOnOwnThread() const
{
    return QThread::currentThread() == thread();
}

void ProgressContext::setProgressIsAbsolute(bool progressIsAbsolute)
{
    // The caller waits until the context's thread runs the call, which needs that thread's event
    // loop to be running.
    if (!isOnOwnThread()) {
        QMetaObject::invokeMethod(
                this, [this, progressIsAbsolute] { setProgressIsAbsolute(progressIsAbsolute); },
                Qt::BlockingQueuedConnection);
        return;
    }
    // Each setter compares before storing, so a repeated value raises no signal.
    if (progressIsAbsolute_ == progressIsAbsolute)
        return;
    progressIsAbsolute_ = progressIsAbsolute;
    emit progressIsAbsoluteChanged();
}

void ProgressContext::setProgressText(const QString &progressText)
{
    if (!isOnOwnThread()) {
        QMetaObject::invokeMethod(
                this, [this, progressText] { setProgressText(progressText); },
                Qt::BlockingQueuedConnection);
        return;
    }
    if (progressText_ == progressText)
        return;
    progressText_ = progressText;
    emit progressTextChanged();
}

void ProgressContext::setProgressValue(int progressValue)
{
    if (!isOnOwnThread()) {
        QMetaObject::invokeMethod(
                this, [this, progressValue] { setProgressValue(progressValue); },
                Qt::BlockingQueuedConnection);
        return;
    }
    if (progressValue_ == progressValue)
        return;
    progressValue_ = progressValue;
    emit progressValueChanged();
}

void ProgressContext::setProgressTotal(int progressTotal)
{
    if (!isOnOwnThread()) {
        QMetaObject::invokeMethod(
                this, [this, progressTotal] { setProgressTotal(progressTotal); },
                Qt::BlockingQueuedConnection);
        return;
    }
    if (progressTotal_ == progressTotal)
        return;
    progressTotal_ = progressTotal;
    emit progressTotalChanged();
}

void ProgressContext::setData(const QVariant &data)
{
    if (!isOnOwnThread()) {
        QMetaObject::invokeMethod(
                this, [this, data] { setData(data); }, Qt::BlockingQueuedConnection);
        return;
    }
    if (data_ == data)
        return;
    data_ = data;
    emit dataChanged();
}

void ProgressContext::setBias(int subStep, float bias)
{
    if (!isOnOwnThread()) {
        QMetaObject::invokeMethod(
                this, [this, subStep, bias] { setBias(subStep, bias); },
                Qt::BlockingQueuedConnection);
        return;
    }
    // Only a real change inside the weights is stored; a sub-step outside the list or the same
    // value is dropped without a signal.
    if (subStep < 0 || subStep >= biases_.size() || biases_.at(subStep) == bias)
        return;
    biases_[subStep] = bias;
    // Weights are not tied to a signal of their own, so the percentage change is raised here
    // directly.
    emit progressPercentageChanged();
}

void ProgressContext::cancel()
{
    if (!isOnOwnThread()) {
        QMetaObject::invokeMethod(
                this, [this] { cancel(); }, Qt::BlockingQueuedConnection);
        return;
    }
    // exchange gives back the old flag, so only the first cancel signals and later ones return at
    // once.
    if (cancelled_.exchange(true, std::memory_order_relaxed))
        return;
    emit cancelledChanged();
}

void ProgressContext::appendChild(ProgressContext *child)
{
    // Children are only appended, never taken out, so their positions keep matching the weights.
    children_.append(child);
    // A child's progress is part of ours: its changes travel up.
    connect(child, &ProgressContext::progressPercentageChanged, this,
            &ProgressContext::progressPercentageChanged);
}

QStringList ProgressContext::dumpLines(int depth) const
{
    // Three spaces per level, written through the "%*s" width with an empty string, then the one
    // space of the format; depth 2 starts a line with seven spaces.
    const int indent = 3 * depth;
    const double completion = computePercentage();
    QStringList lines;
    // A group prints each child's weight before that child's own subtree, one level deeper.
    if (subSteps_ > 0) {
        lines.append(QString::asprintf("%*s Activity Group of %d expected items (Completion: %.2f)",
                                       indent, "", subSteps_, completion));
        for (int i = 0; i < children_.size(); ++i) {
            // A child past the sub-steps has no weight and does not count.
            if (i < biases_.size())
                lines.append(QString::asprintf("%*s %d: Bias: %.2f", indent, "", i,
                                               double(biases_.at(i))));
            else
                lines.append(QString::asprintf("%*s %d: Bias: none", indent, "", i));
            // The child's lines come back already indented for the next depth and are spliced in
            // whole.
            lines.append(children_.at(i)->dumpLines(depth + 1));
        }
    } else {
        // A leaf shows its text as UTF-8 and its value, total and fraction.
        lines.append(QString::asprintf("%*s Activity", indent, ""));
        lines.append(
                QString::asprintf("%*s Text: %s", indent, "", progressText_.toUtf8().constData()));
        lines.append(QString::asprintf("%*s Value: %d of %d (Completion: %.2f)", indent, "",
                                       progressValue_, progressTotal_, completion));
    }
    return lines;
}
