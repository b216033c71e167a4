#pragma once

class TovelPlugin;

// Registers the player's types under "net.nimbrel.vellor" 1.0, which the
// window imports, and the component library's under "Tovel". Once per
// process, before the first QML engine loads the window.
void registerQmlTypes(TovelPlugin *plugin);
