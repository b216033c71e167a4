/*
 * Creates the library's decoders: each createDecoder call returns a new NativeDecoder with the
 * given QObject parent.
 */
#include "nativedecoderplugin.h"

#include "nativedecoder.h"

NativeDecoderPlugin::NativeDecoderPlugin(QObject *parent) : QObject(parent) { }

NativeDecoderPlugin::~NativeDecoderPlugin() = default;

AudioDecoder *NativeDecoderPlugin::createDecoder(QObject *parent)
{
    return new NativeDecoder(parent);
}
