#pragma once

#include "graph/audiotransform.h"

#include <atomic>

// A stage of the audio graph that can be switched off: while disabled, read()
// passes what the source delivered without calling process(). Every filter of
// the engine and the filter chain itself derive from it.
//
// Threads: a filter is a QObject of the GUI thread; read() and process() run
// on the playback thread. The enabled flag is written on the GUI thread and
// read on the playback thread at the start of each block, hence atomic.
class AudioFilter : public AudioTransform
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit AudioFilter(QObject *parent = nullptr);
    ~AudioFilter() override;

    // Filters keep their state across a flush of the graph unless they have
    // state of their own to drop; the source is not flushed through them.
    void flush() override;
    int read(char *buffer, int samples) override;
    // Passes the block on untouched; filters with a 16-bit path of their own
    // replace it.
    int process(char *data, int samples) override;

    // Emits enabledChanged() on every call, also when nothing changed.
    virtual void setEnabled(bool enabled);
    virtual bool isEnabled() const;

signals:
    void enabledChanged();

private:
    std::atomic<bool> enabled_;
};
