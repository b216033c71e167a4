#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QQmlEngine;

// Lets QML and JavaScript write method-entry, method-exit and free-text lines
// into the program's trace output, naming the calling script function with
// its file, line and parameter list. Writes only while the process-wide trace
// is on and this engine's outputEnabled is true. Entry and exit lines share
// the trace's indent with the native trace scopes, so unbalanced calls leave
// the indent changed. The QML library gives each engine one as "Debug".
//
// Threads: GUI thread (where script code runs); the trace serialises lines
// under its own lock.
class DeclarativeDebug : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool outputEnabled READ outputEnabled WRITE setOutputEnabled NOTIFY
                       outputEnabledChanged)

public:
    // The label of all script output.
    static const char *const label;

    // engine is the engine served and the parent.
    explicit DeclarativeDebug(QQmlEngine *engine);

    bool outputEnabled() const { return outputEnabled_; }
    void setOutputEnabled(bool enabled);

public slots:
    void enterMethod(const QString &text = QString());
    void exitMethod(const QString &text = QString());
    void print(const QString &text);

signals:
    void outputEnabledChanged();

private:
    void traceMethod(bool entering, const QString &text);

    bool outputEnabled_ = true;
    QPointer<QQmlEngine> engine_; // not owned
};
