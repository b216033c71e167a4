#pragma once

#include "plugins/morvanedecoderplugin.h"

#include <QObject>

// The root object of the "native" decoder library: makes libsndfile decoders.
class NativeDecoderPlugin : public QObject, public MorvaneDecoderPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID MorvaneDecoderPlugin_iid)
    Q_INTERFACES(MorvaneDecoderPlugin)

public:
    explicit NativeDecoderPlugin(QObject *parent = nullptr);
    ~NativeDecoderPlugin() override;

    AudioDecoder *createDecoder(QObject *parent) override;
};
