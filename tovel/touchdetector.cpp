/*
 * Constructs the detector as a plain QML item with no setup of its own.
 */
#include "touchdetector.h"

TouchDetector::TouchDetector(QQuickItem *parent) : QQuickItem(parent) { }
