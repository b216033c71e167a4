#pragma once

#include <QtGlobal>

#include <optional>

class QIODevice;

// The number of samples that the stream header of a Musepack SV8 file says
// it holds, exactly: FFmpeg's demuxer rounds it down to whole packets of
// 1.67 s (at 44.1 kHz), and so states a length short by up to that much.
// Read from the start of `device`, whose position is left as it was;
// nothing when the device holds no SV8 stream header there.
std::optional<qint64> readMusepackSampleCount(QIODevice *device);
