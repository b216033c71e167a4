#pragma once

#include <QQmlExtensionPlugin>

class QQmlEngine;

// Makes the native half of the component library known to QML: registerTypes
// registers the library's types under the module name it is given (version
// 1.0), once per process; initializeEngine adds the import path ":/" (under
// which the library's QML files lie), publishes the utility objects as
// context properties and installs the image providers "base64" and
// "filtered", once per engine. Not loaded from a library: the start-up code
// builds one and calls both itself. It keeps no state.
//
// The objects made for an engine are its children; the performance-data and
// progress managers are process-wide and only published.
//
// Threads: GUI thread.
class TovelPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT

public:
    void registerTypes(const char *uri) override;
    void initializeEngine(QQmlEngine *engine, const char *uri) override;
};
