#pragma once

#include <QtGlobal>

class QString;

// Judging the length a stream header states against the bytes of its file. A
// damaged header (a FLAC STREAMINFO sample count of 2^32, a Xing frame count
// of 2^32 - 1) states days for a file of a few kilobytes, and the tag scanner
// (from TagLib's reading of the header) and the playback backend (from the
// decoder's) would each store that length. Both judge it here, so a file gets
// the same length from either. Safe on any thread.

// No audio stream of any format lasts longer than its bytes at this rate
// (bit/s); even a FLAC file of pure silence needs more.
inline constexpr qint64 lowestPlausibleBitRate = 256;

// The length in seconds as far as a file of fileSize bytes can hold the
// stated one. With the stream's bit rate (kbit/s) known, a length beyond
// what the bytes last at that rate, or a negative one, is taken from the size
// and the bit rate instead. Without a bit rate (0 or less) a length that the
// bytes cannot hold even at the lowest rate of any format is unknown (0), as
// is a negative one. Otherwise the stated length.
int plausibleLength(qint64 statedSeconds, int bitRateKbps, qint64 fileSize);

// Logs that the file states a length it cannot hold, and what is stored
// instead: once per path while the program runs, however often the file is
// scanned or played.
void reportImplausibleLength(const QString &path, qint64 statedSeconds, int storedSeconds);
