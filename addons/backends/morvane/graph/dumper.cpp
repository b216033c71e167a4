/*
 * Copies each block's bytes to the device, sized by the input format, and passes the sample count
 * on unchanged.
 */
#include "graph/dumper.h"

#include <QIODevice>

Dumper::Dumper(QObject *parent) : AudioTransform(parent), device_(nullptr) { }

Dumper::~Dumper() = default;

int Dumper::process(char *data, int samples)
{
    // For example, 512 samples at 2 bytes each make 1024 bytes; widening to qint64 first keeps the
    // product from overflowing an int.
    const qint64 bytes = qint64(samples) * inputFormat_.sampleSize;
    if (device_ && device_->isOpen() && device_->isWritable() && bytes > 0)
        device_->write(data, bytes);
    return samples;
}

void Dumper::setDevice(QIODevice *device)
{
    device_ = device;
}

QIODevice *Dumper::device() const
{
    return device_;
}
