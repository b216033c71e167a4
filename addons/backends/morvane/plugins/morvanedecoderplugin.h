#pragma once

#include <QtPlugin>

class AudioDecoder;
class QObject;

// What a decoder plug-in library offers the engine: decoders made on request.
// The root object of the library (a QObject) implements this interface and
// declares it with Q_INTERFACES, so the plug-in manager recognises it by the
// identifier below.
//
// Threads: createDecoder() runs on a thread of the backend's opening pool (or
// the GUI thread), one call at a time per decoder but possibly several
// decoders at once; the opened decoder is moved to the playback thread
// afterwards.
class MorvaneDecoderPlugin
{
public:
    virtual ~MorvaneDecoderPlugin() = default;

    // A new decoder that the caller owns; the engine passes no parent.
    virtual AudioDecoder *createDecoder(QObject *parent) = 0;
};

#define MorvaneDecoderPlugin_iid "com.dorudadariv.MorvaneDecoderPlugin"

Q_DECLARE_INTERFACE(MorvaneDecoderPlugin, MorvaneDecoderPlugin_iid)
