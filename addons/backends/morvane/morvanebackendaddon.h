#pragma once

#include "playback/abstractplaybackbackendfactory.h"
#include "addon.h"

// How the engine joins the player: an add-on made at start-up (from the
// registration list) that registers itself, through its second face, as the
// playback-backend factory "Morvane", offers the audio resource handler to
// the interface as "resourcePolicyHandler", and makes a new MorvaneBackend
// for every controller that asks the registry for one.
//
// One instance per process, deleted by the clean-up of static objects at
// exit; afterwards no second one is made. It outlives every backend it made,
// which the playback controllers own.
//
// Threads: the GUI thread, during start-up; no state of its own.
class MorvaneBackendAddOn : public AddOn, public AbstractPlaybackBackendFactory
{
    Q_OBJECT

public:
    MorvaneBackendAddOn();
    ~MorvaneBackendAddOn() override;

    void hookDeclarativeView(QQuickView *view) override;
    void init() override;

    QString name() const override;
    QString displayName() const override;
    AbstractPlaybackBackend *createBackend() override;
};
