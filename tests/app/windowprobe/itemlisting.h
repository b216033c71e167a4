// What the window tests learn of a Qt Quick scene: every visible item as a
// line of text (see windowprobe.cpp for the format). The probe that the
// tests load into the real program writes these, and the tests of the
// checks write them for small scenes of their own.

#pragma once

#include <QString>

class QQuickItem;
class QQuickWindow;

namespace VelloraTest {

// The item's fields, tab-separated, without the leading "Probe item".
QString describeItem(const QQuickItem *item);
// "Probe window W H DPR" and a "Probe item" line for each visible item of
// the window, parents before their children.
QString listWindowItems(QQuickWindow *window);

} // namespace VelloraTest
