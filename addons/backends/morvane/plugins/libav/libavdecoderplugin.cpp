#include "libavdecoderplugin.h"

#include "libavdecoder.h"

extern "C" {
#include <libavutil/log.h>
}

LibavDecoderPlugin::LibavDecoderPlugin(QObject *parent) : QObject(parent)
{
    // FFmpeg reports every damaged packet on standard error; a decoder that
    // cannot go on says so through its results, so only fatal messages stay.
    av_log_set_level(AV_LOG_FATAL);
}

LibavDecoderPlugin::~LibavDecoderPlugin() = default;

AudioDecoder *LibavDecoderPlugin::createDecoder(QObject *parent)
{
    return new LibavDecoder(parent);
}
