#pragma once

#include "addon.h"

// Offers the interface the aligned timer: the QML type "SystemAlignedTimer"
// (net.nimbrel.vellor 1.0) and the context property "hasSystemAlignedTimer",
// set when the view is hooked.
//
// Threads: the GUI thread only; no locks.
class SystemAlignedTimerAddOn : public AddOn
{
    Q_OBJECT

public:
    SystemAlignedTimerAddOn();

    void hookDeclarativeView(QQuickView *view) override;
};
