#pragma once

#include "media.h"

#include <QObject>
#include <QString>

class SoundSettings;

// What the playback controller knows of an audio engine: an object that plays
// one media at a time, is driven by play, prefetch, pause, stop and seek
// requests, and answers with the signals below. The controller connects the
// signals directly, so its reactions run inside the backend's own calls; a
// backend therefore reports a state only when it has really reached it.
//
// A backend may take its time to open a media: play() then answers
// PlayResultPending at once and reports the outcome later with
// playResultReady(), with the same signals around it that a play() answering
// at once would have emitted before returning.
//
// Threads: a backend lives on the GUI thread and emits its signals there.
class AbstractPlaybackBackend : public QObject
{
    Q_OBJECT

public:
    // The controller's own play status uses the same numbers.
    enum PlayState { PlayStateStopped = 0, PlayStatePlaying = 1, PlayStatePaused = 2 };

    // Any value other than PlayResultOk is a refused start to the controller;
    // the others only say why.
    enum PlayResult {
        PlayResultOk = 0, // the sound has started
        PlayResultMediaNotFound = 1, // the file is missing
        PlayResultFormatNotSupported = 2, // no decoder took the format
        PlayResultInitializationFailed = 3, // opening the file or the output failed
        PlayResultPending = 4 // the media is being opened; playResultReady() tells
    };

    explicit AbstractPlaybackBackend(QObject *parent = nullptr);
    ~AbstractPlaybackBackend() override;

    // Starts `media` from its beginning. A refusal emits errorMessage() before
    // it is answered. A media handed to prefetchNext() before is expected to
    // continue seamlessly from what was prepared. PlayResultPending: the
    // answer comes once with playResultReady(), unless another play() or a
    // stop() comes first, which drops the pending start without a word.
    virtual PlayResult play(SharedMediaPointer media) = 0;
    // Prepares the media that plays next; a null pointer drops what was
    // prepared.
    virtual void prefetchNext(SharedMediaPointer media) = 0;
    virtual bool isAvailable() = 0;
    virtual PlayState playState() = 0;
    // A named helper object of the engine (filters, diagnostics) that the
    // controller hands to the interface unchanged; null when there is none.
    virtual QObject *queryInterface(const QString &interfaceName);
    virtual bool supportsVolume();
    // In percent, 0..100; -1 when the backend knows no volume.
    virtual int volume();
    virtual void setVolume(int percent);
    // The shortest time the controller wants between two currentPlayTime()
    // reports.
    virtual void setMinimalUpdateInterval(int msecs);
    // -1 when the backend keeps no interval.
    virtual int minimalUpdateInterval();
    // Makes the engine sound as the player's settings say. The controller
    // calls it when it has made the backend and again after every change of
    // the settings; an engine takes what it can do and leaves the rest.
    virtual void applySoundSettings(const SoundSettings &settings);

public slots:
    // Toggles: a playing backend pauses, a paused one resumes.
    virtual void pause() = 0;
    // Afterwards playState() answers stopped.
    virtual void stop() = 0;
    virtual void seekRelativeSeconds(int seconds) = 0;
    virtual void seekAbsolutePercentage(int percent) = 0;
    virtual void seekAbsoluteSeconds(int seconds) = 0;
    // To the millisecond, where the backend can; else to the nearest second.
    virtual void seekAbsoluteMilliseconds(qint64 milliseconds);

signals:
    // The sound of a newly started media has begun.
    void newMediaStarted();
    // Every change of state; stopped only when playback really ended or was
    // stopped, never again for a stop() of a stopped backend, because the
    // controller answers a stop report with a full stop of its own.
    void playStatusChanged(AbstractPlaybackBackend::PlayState status);
    // Once, when the current media has played to its end.
    void endOfMedia();
    // The answer to a play() that answered PlayResultPending: never
    // PlayResultPending itself.
    void playResultReady(AbstractPlaybackBackend::PlayResult result);
    void errorMessage(QString message);
    void output(QString text);
    // The position in whole seconds from the start of the current media.
    void currentPlayTime(int seconds);
    void streamingStateChanged(bool initializing, qint64 bytesBuffered, qint64 totalBytes);
};
