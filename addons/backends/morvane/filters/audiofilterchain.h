#pragma once

#include "filters/audiofilter.h"
#include "filters/audioreal.h"

#include <QList>
#include <QVector>

#include <atomic>

class AudioRealAudioFilter;

// The one stage of the graph where sound is processed: it converts each block
// from 16 bits to AudioReal once, lets every enabled filter work on it in list
// order and converts it back. With no filter enabled the block is not touched
// at all. The filters are not owned; each is given the chain as its source so
// that it learns the stream's rate and channel count, but none reads through
// it.
//
// Threads: the chain lives on the GUI thread with its filters; read() and
// process() run on the playback thread. The list is filled before playback
// starts and not changed afterwards; each block walks its own shared copy.
// anyFilterEnabled_ is kept up to date on the GUI thread and read by the
// playback thread at the start of each block. workBuffer_ belongs to the
// playback thread.
class AudioFilterChain : public AudioFilter
{
    Q_OBJECT

public:
    explicit AudioFilterChain(QObject *parent = nullptr);
    ~AudioFilterChain() override;

    void flush() override;
    int process(char *data, int samples) override;

    // False when the filter is already in the chain, is null or has no
    // AudioRealAudioFilter face (another chain, for one).
    bool addFilter(AudioFilter *filter);
    // Removes every occurrence and detaches the filter from the chain.
    void removeFilter(AudioFilter *filter);
    QList<AudioFilter *> filters() const;
    bool anyFilterEnabled() const;

    // Runs one real-valued filter over a 16-bit block of frames × channels
    // samples, converting there and back. Without a buffer a temporary one is
    // made for the call; a given buffer grows as needed and is kept.
    static void processRealFilterOnInt16(qint16 *data, int frames, int channels,
                                         AudioRealAudioFilter *filter, QVector<AudioReal> *buffer);

private slots:
    void filterEnabledChanged();

private:
    std::atomic<bool> anyFilterEnabled_;
    QList<AudioFilter *> filters_;
    QVector<AudioReal> workBuffer_;
};
