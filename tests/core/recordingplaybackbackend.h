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

    // What the next play() answers; a refusal comes with an errorMessage().
    void setPlayResult(PlayResult result) { playResult_ = result; }
    // A refusal while something plays ends that first, as an engine that has
    // already let go of its output for the new media does: the stopped
    // report comes before the error.
    void setStopsBeforeRefusing(bool stops) { stopsBeforeRefusing_ = stops; }

    QStringList calls;

private:
    void setPlayState(PlayState state);

    PlayState playState_ = PlayStateStopped;
    PlayResult playResult_ = PlayResultOk;
    bool stopsBeforeRefusing_ = false;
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
