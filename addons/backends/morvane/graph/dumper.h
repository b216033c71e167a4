#pragma once

#include "graph/audiotransform.h"

class QIODevice;

// A debugging stage that can be placed between any two stages of the graph
// to capture the stream that passes: it copies every block it sees to a
// device and passes the block on untouched. Nothing in the engine inserts one.
//
// Threads: like any transform, read on the playback thread; the device must
// be written only there while the dumper is in the graph.
class Dumper : public AudioTransform
{
    Q_OBJECT

public:
    explicit Dumper(QObject *parent = nullptr);
    ~Dumper() override;

    // Writes the block to the device when it is open for writing; write
    // errors are ignored. Returns `samples` in every case.
    int process(char *data, int samples) override;

    // The device is not owned.
    void setDevice(QIODevice *device);
    QIODevice *device() const;

private:
    QIODevice *device_;
};
