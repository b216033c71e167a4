#pragma once

#include "playback/abstractplaybackbackend.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSignalSpy>
#include <QString>

#include <algorithm>
#include <limits>

namespace PulseTest {

// What play() answers: at once, or with playResultReady() once the media has
// opened.
inline AbstractPlaybackBackend::PlayResult playAndWait(AbstractPlaybackBackend *backend,
                                                       const SharedMediaPointer &media)
{
    QSignalSpy ready(backend, &AbstractPlaybackBackend::playResultReady);
    const AbstractPlaybackBackend::PlayResult result = backend->play(media);
    if (result != AbstractPlaybackBackend::PlayResultPending)
        return result;
    if (ready.isEmpty() && !ready.wait(30000))
        return result;
    return ready.first().first().value<AbstractPlaybackBackend::PlayResult>();
}

// The play time a backend tells, against the wall clock: file positions must
// advance one second per wall second. A report of s seconds says that the
// position heard lies in [s, s + 1) at the moment it is told (0 s also before
// the first of the track is heard); heard in real time from a start w0, a
// report told at wall time w has s <= w - w0 < s + 1.
// The reports of one stretch of playback agree on such a w0 within a small
// tolerance, however late each of them was told; playing faster than real
// time, or a play time that stands still while the audio goes on, leaves no
// such start. The end, told when the last frame is heard, comes the track's
// length after that start.
class PlayClock : public QObject
{
public:
    explicit PlayClock(AbstractPlaybackBackend *backend)
    {
        clock_.start();
        connect(backend, &AbstractPlaybackBackend::currentPlayTime, this, [this](int seconds) {
            reports_.append({ seconds, clock_.elapsed() });
        });
        connect(backend, &AbstractPlaybackBackend::endOfMedia, this, [this] {
            if (endedAtMs_ < 0)
                endedAtMs_ = clock_.elapsed();
        });
    }

    // A new stretch of playback (after a seek, a pause, a new track): what
    // was told before is forgotten.
    void restart()
    {
        reports_.clear();
        endedAtMs_ = -1;
    }

    // Empty when the reports so far (at least `minimumReports` of them) agree
    // on a start heard in real time, within `toleranceMs`; else what is wrong.
    QString realTimeError(int minimumReports = 4, qint64 toleranceMs = 300) const
    {
        if (reports_.size() < minimumReports)
            return QStringLiteral("%1 play-time reports, fewer than %2")
                    .arg(reports_.size())
                    .arg(minimumReports);
        qint64 latestStart = std::numeric_limits<qint64>::min();
        qint64 earliestStart = std::numeric_limits<qint64>::max();
        for (const Report &report : reports_) {
            const qint64 heardAtLeast = qint64(report.seconds) * 1000;
            // w0 > w - s - 1 s and w0 <= w - s; a report of 0 s may also be
            // told before the first of the track is heard.
            latestStart = std::max(latestStart, report.atMs - heardAtLeast - 1000);
            if (report.seconds > 0)
                earliestStart = std::min(earliestStart, report.atMs - heardAtLeast);
        }
        if (latestStart - toleranceMs <= earliestStart)
            return QString();
        return QStringLiteral("no start fits every report within %1 ms: %2")
                .arg(toleranceMs)
                .arg(describe());
    }

    // Empty when the end was told `lengthMs` after the start that the reports
    // agree on: not before it, and not more than `lateMs` after it.
    QString endError(qint64 lengthMs, qint64 lateMs) const
    {
        if (endedAtMs_ < 0)
            return QStringLiteral("no end was told");
        if (reports_.isEmpty())
            return QStringLiteral("no play time was told before the end");
        qint64 earliestStart = std::numeric_limits<qint64>::max();
        qint64 latestStart = std::numeric_limits<qint64>::min();
        for (const Report &report : reports_) {
            if (report.seconds > 0)
                earliestStart =
                        std::min(earliestStart, report.atMs - qint64(report.seconds) * 1000);
            latestStart = std::max(latestStart, report.atMs - qint64(report.seconds) * 1000 - 1000);
        }
        if (earliestStart == std::numeric_limits<qint64>::max())
            return QStringLiteral("no play time past 0 s was told: %1").arg(describe());
        const qint64 earliestEnd = latestStart + lengthMs;
        const qint64 latestEnd = earliestStart + lengthMs + lateMs;
        if (endedAtMs_ >= earliestEnd - 300 && endedAtMs_ <= latestEnd)
            return QString();
        return QStringLiteral("the end of %1 ms was told at %2 ms, expected between %3 and "
                              "%4 ms: %5")
                .arg(lengthMs)
                .arg(endedAtMs_)
                .arg(earliestEnd - 300)
                .arg(latestEnd)
                .arg(describe());
    }

    qsizetype reportCount() const { return reports_.size(); }

private:
    struct Report
    {
        int seconds;
        qint64 atMs;
    };

    QString describe() const
    {
        QStringList told;
        for (const Report &report : reports_)
            told.append(QStringLiteral("%1 s at %2 ms").arg(report.seconds).arg(report.atMs));
        return told.join(QStringLiteral(", "));
    }

    QElapsedTimer clock_;
    QList<Report> reports_;
    qint64 endedAtMs_ = -1;
};

} // namespace PulseTest
