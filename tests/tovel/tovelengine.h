#pragma once

#include "tovelplugin.h"

#include <QQmlEngine>

// The component library as the application sets it up: the plug-in's types
// registered once per process under "Tovel", and each engine initialised by
// the same plug-in.
namespace TovelTest {

inline TovelPlugin &plugin()
{
    static TovelPlugin instance;
    static const bool registered = [] {
        instance.registerTypes("Tovel");
        return true;
    }();
    Q_UNUSED(registered);
    return instance;
}

inline void initializeEngine(QQmlEngine *engine)
{
    plugin().initializeEngine(engine, "Tovel");
}

} // namespace TovelTest
