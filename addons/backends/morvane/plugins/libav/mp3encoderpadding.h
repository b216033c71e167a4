#pragma once

#include <QtGlobal>

#include <optional>

class QIODevice;

// The encoder delay and padding that LAME (and FFmpeg's own MP3 encoder)
// write into the Xing/Info header of an MP3's first frame, in samples, with
// the number of frames the header counts. FFmpeg drops that delay and
// padding from what it decodes but states a length that includes them; with
// these figures the length is what plays.
struct Mp3EncoderPadding
{
    qint64 frames = 0; // as the header counts them, without the header's own
    int delay = 0;
    int padding = 0;
};

// Reads them from the start of `device` and leaves its position as it was;
// nothing when the file has no such header, or one that counts no frames.
std::optional<Mp3EncoderPadding> readMp3EncoderPadding(QIODevice *device);
