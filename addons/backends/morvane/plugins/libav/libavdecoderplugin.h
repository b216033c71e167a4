#pragma once

#include "plugins/morvanedecoderplugin.h"

#include <QObject>

// The root object of the "libav" decoder library: makes FFmpeg decoders.
class LibavDecoderPlugin : public QObject, public MorvaneDecoderPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID MorvaneDecoderPlugin_iid)
    Q_INTERFACES(MorvaneDecoderPlugin)

public:
    explicit LibavDecoderPlugin(QObject *parent = nullptr);
    ~LibavDecoderPlugin() override;

    AudioDecoder *createDecoder(QObject *parent) override;
};
