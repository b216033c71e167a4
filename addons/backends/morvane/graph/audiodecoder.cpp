/*
 * Out-of-line constructor and destructor for the abstract decoder base, which adds no state.
 */
#include "graph/audiodecoder.h"

AudioDecoder::AudioDecoder(QObject *parent) : AudioSource(parent) { }

AudioDecoder::~AudioDecoder() = default;
