#pragma once

#include "graph/audiotransform.h"

#include <QRecursiveMutex>

#include <functional>

// Turns a sequence of tracks into one continuous stream. The upstream source
// is the track now playing (the current source); one more source, the next
// track, waits in reserve. When the current source runs dry in the middle of a
// block, the same block continues from the next source: at once with gapless
// playback on, after one second of silence with it off. A short read from the
// current source is its end; an ended source is never asked again.
//
// Every source let go of (current replaced or detached, next replaced or
// discarded) is released with deleteLater, so it dies in the event loop of its
// own thread and never while a read might still use it.
//
// Threads: the object lives on the GUI thread; read() runs on the playback
// thread while the GUI thread replaces the sources and writes the switch.
// mutex_ guards the current source, nextSource_, silenceRemaining_,
// gaplessPlaybackEnabled_, the counts of what was read and the formats; it is recursive because
// read() replaces the current source itself.
class GaplessSource : public AudioTransform
{
    Q_OBJECT
    Q_PROPERTY(bool gaplessPlaybackEnabled READ gaplessPlaybackEnabled WRITE
                       setGaplessPlaybackEnabled NOTIFY gaplessPlaybackEnabledChanged)

public:
    explicit GaplessSource(QObject *parent = nullptr);
    // Releases the sources still held.
    ~GaplessSource() override;

    int read(char *buffer, int samples) override;
    int process(char *data, int samples) override;

    // Forwarded to the current source under the lock, so that a source being
    // released by the playback thread is never reached.
    bool isSeekable() const override;
    void seek(qint64 ms) override;
    qint64 position() const override;
    qint64 length() const override;

    // Replacing or detaching (null) the current source releases the old one;
    // setting the current source again releases nothing.
    void setSource(AudioSource *source) override;
    AudioSource *source() const override;

    // Releases the next source held and keeps `source` in reserve; null
    // discards. Setting the held source again changes nothing.
    void setNextSource(AudioSource *source);
    AudioSource *nextSource() const;
    // Makes the next source the current one now, releasing the current one.
    // Without gapless playback the pause between two tracks still plays
    // first. Nothing happens without a next source.
    void switchToNextSource();

    // Runs `visit` with the current and the next source (either may be null)
    // under the lock: while it runs, neither can be released, so the GUI
    // thread may safely work on the sources the playback thread is reading.
    void visitSources(const std::function<void(AudioSource *current, AudioSource *next)> &visit);

    bool gaplessPlaybackEnabled() const;
    void setGaplessPlaybackEnabled(bool enabled);

    // Silence, in samples, still owed before the next source may start.
    int silenceRemaining() const;
    // The samples read() has handed out after the last sample of the source
    // that ended last (silence of the pause after it, the next track); -1
    // while no source has ended. Read on the reading thread between two
    // reads, it tells how far behind the end of what was read that last
    // sample lies.
    qint64 samplesAfterLastEnd() const;

signals:
    void gaplessPlaybackEnabledChanged();
    // The current source has delivered its last sample (emitted by read(),
    // on the reading thread): the track's audio, whatever its source read
    // ahead, has gone on down the graph. `source` is the source that ended,
    // released by now: a receiver may compare it, never use it; `position`
    // is where it ended (ms), which tells how long the track played.
    void currentSourceEnded(AudioSource *source, qint64 position);

protected:
    void sourceFormatChanged() override;

private:
    // read() under the lock, without the count of what it handed out.
    int readBlock(char *buffer, int samples);
    static void release(AudioSource *source);
    // Tells that the current source ended after `samples` samples of the
    // block being read; under the lock, before it goes.
    void reportCurrentSourceEnded(int samples);

    mutable QRecursiveMutex mutex_;
    int silenceRemaining_;
    bool gaplessPlaybackEnabled_;
    // The current source came in by switchToNextSource() during a pause.
    bool sourceWaitsForPause_;
    AudioSource *nextSource_;
    // Samples handed out by read() since the object was made, and where in
    // that count the last ended source delivered its last sample (-1: none).
    qint64 delivered_;
    qint64 lastEndAt_;
};
