#pragma once

#include "playback/abstractplaybackbackend.h"
#include "playback/abstractplaybackbackendfactory.h"

#include <QString>
#include <QStringList>

// A small playback backend for tests, standing in for an audio engine: it
// plays nothing but keeps a real play state, reports every change of it as an
// engine must, and records each call it receives as a line of text ("play 7",
// "prefetchNext null", "seekAbsoluteSeconds 30", ...). Only the operations
// that every backend must provide are overridden; the others keep the
// interface's defaults.
//
// By default play() answers at once. With setStartsPending() it answers as
// the engine does for a media it has to open first: PlayResultPending, and
// the outcome later, when the test calls finishPendingStart(), with the
// engine's signals in the engine's order.
class RecordingPlaybackBackend : public AbstractPlaybackBackend
{
    Q_OBJECT

public:
    explicit RecordingPlaybackBackend(QObject *parent = nullptr);
    ~RecordingPlaybackBackend() override;

    PlayResult play(SharedMediaPointer media) override;
    void prefetchNext(SharedMediaPointer media) override;
    bool isAvailable() override { return true; }
    PlayState playState() override { return playState_; }

    void pause() override;
    void stop() override;
    void seekRelativeSeconds(int seconds) override;
    void seekAbsolutePercentage(int percent) override;
    void seekAbsoluteSeconds(int seconds) override;

    // What the next play() answers, or with setStartsPending() what a pending
    // start is answered with; a refusal comes with an errorMessage().
    void setPlayResult(PlayResult result) { playResult_ = result; }
    // A refusal while something plays ends that first, as an engine that has
    // already let go of its output for the new media does: the stopped
    // report comes before the error. (A pending start's refusal always does.)
    void setStopsBeforeRefusing(bool stops) { stopsBeforeRefusing_ = stops; }

    // Every play() of a media other than the one last handed to
    // prefetchNext() (which the engine has ready and starts at once, with
    // PlayResultOk whatever setPlayResult() was given) answers
    // PlayResultPending and reports nothing yet: what played before goes
    // silent but keeps its state. Pause requests made meanwhile are recorded
    // and carried out once the start has succeeded. A later play() or stop()
    // drops the pending start without a word, as the engine drops an opening
    // that was overtaken.
    void setStartsPending(bool pending) { startsPending_ = pending; }
    // The media whose start is pending; null when none is.
    SharedMediaPointer pendingStart() const { return pendingStart_; }
    // Answers the pending start with the result given to setPlayResult(), as
    // the engine does once the media has opened. A start: playStatusChanged
    // (playing, also when it was playing already), playResultReady(ok), the
    // pauses asked for meanwhile, and newMediaStarted() from the event loop.
    // A refusal: playStatusChanged(stopped) when something played (the engine
    // had let go of its output for the new media), errorMessage(), then
    // playResultReady(result). False when no start was pending.
    bool finishPendingStart();

    QStringList calls;

private:
    void setPlayState(PlayState state);
    // The engine's start of a media it has opened: playing is reported even
    // when it played before, and newMediaStarted() follows from the event
    // loop.
    void startPlaying();
    void togglePause();
    // Drops a pending start and what was asked for after it.
    void dropPendingStart();

    PlayState playState_ = PlayStateStopped;
    PlayResult playResult_ = PlayResultOk;
    bool stopsBeforeRefusing_ = false;
    bool startsPending_ = false;
    SharedMediaPointer pendingStart_;
    // Pauses asked for while the start is pending.
    int deferredPauses_ = 0;
    int prefetchedMediaId_ = 0;
    // Counts play() and stop() requests, as the engine does: pauses deferred
    // for one start are dropped once another request came.
    quint64 playRequests_ = 0;
};

// Makes RecordingPlaybackBackend objects under a name of the test's choice
// and counts them.
class RecordingBackendFactory : public AbstractPlaybackBackendFactory
{
public:
    explicit RecordingBackendFactory(const QString &name) : name_(name) { }

    QString name() const override { return name_; }
    QString displayName() const override { return name_ + QLatin1String(" (test)"); }
    AbstractPlaybackBackend *createBackend() override;

    int createdCount = 0;

private:
    QString name_;
};
