// Script debug output: finding the calling script function and handing its
// lines to the trace.
#include "declarativedebug.h"

#include "debugtrace.h"

#include <QFile>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

const char *const DeclarativeDebug::label = "QML/JS";

namespace {

struct ScriptFrame
{
    QString function;
    int line = 0;
    QString source; // the URL of the script or QML file
};

// The script function that called into the slot. The engine offers no call
// stack of its own, but an exception raised now records the whole stack: its
// first frame is the throwing snippet, the next one the caller.
bool callingFrame(QQmlEngine *engine, ScriptFrame &frame)
{
    QStringList trace;
    engine->evaluate(QStringLiteral("throw 0"), QString(), 1, &trace);
    if (trace.size() < 2)
        return false;
    // "function:line:column:source"; the source URL has colons of its own.
    const QString &entry = trace.at(1);
    const QStringList parts = entry.split(QLatin1Char(':'));
    if (parts.size() < 4)
        return false;
    frame.function = parts.at(0);
    frame.line = parts.at(1).toInt();
    frame.source = parts.mid(3).join(QLatin1Char(':'));
    return true;
}

// The declared parameters of the function, read from its source: the last
// declaration of that name at or before the line it is running.
QStringList parameterNames(const ScriptFrame &frame)
{
    if (frame.function.isEmpty())
        return QStringList();
    const QUrl url(frame.source);
    QString path;
    if (url.isLocalFile())
        path = url.toLocalFile();
    else if (url.scheme() == QLatin1String("qrc"))
        path = QLatin1Char(':') + url.path();
    if (path.isEmpty())
        return QStringList();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringList();

    const QRegularExpression declaration(QStringLiteral("function\\s+%1\\s*\\(([^)]*)\\)")
                                                 .arg(QRegularExpression::escape(frame.function)));
    QString parameters;
    bool found = false;
    QString upToCall;
    for (int lineNumber = 1; !file.atEnd() && lineNumber <= frame.line; ++lineNumber)
        upToCall += QString::fromUtf8(file.readLine());
    QRegularExpressionMatchIterator matches = declaration.globalMatch(upToCall);
    while (matches.hasNext()) {
        parameters = matches.next().captured(1);
        found = true;
    }
    if (!found)
        return QStringList();
    QStringList names;
    const QStringList declared = parameters.split(QLatin1Char(','));
    for (const QString &name : declared) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty())
            names.append(trimmed);
    }
    return names;
}

} // namespace

DeclarativeDebug::DeclarativeDebug(QQmlEngine *engine) : QObject(engine), engine_(engine) { }

void DeclarativeDebug::setOutputEnabled(bool enabled)
{
    if (outputEnabled_ == enabled)
        return;
    outputEnabled_ = enabled;
    emit outputEnabledChanged();
}

void DeclarativeDebug::enterMethod(const QString &text)
{
    traceMethod(true, text);
}

void DeclarativeDebug::exitMethod(const QString &text)
{
    traceMethod(false, text);
}

void DeclarativeDebug::traceMethod(bool entering, const QString &text)
{
    if (!outputEnabled_ || !isDebugTraceEnabled() || !engine_)
        return;
    ScriptFrame frame;
    if (!callingFrame(engine_, frame))
        return;

    const QString signature = frame.function + QLatin1Char('(')
            + parameterNames(frame).join(QLatin1String(", ")) + QLatin1Char(')');
    const QByteArray location =
            (QLatin1String(label) + QLatin1String(": ") + frame.source).toUtf8();
    const QByteArray function = signature.toUtf8();
    if (entering)
        debugEnterMethod(location.constData(), frame.line, function.constData(), text);
    else
        debugExitMethod(location.constData(), frame.line, function.constData(), text);
}

void DeclarativeDebug::print(const QString &text)
{
    if (!outputEnabled_ || !isDebugTraceEnabled())
        return;
    debugPrint(QLatin1Char('[') + QLatin1String(label) + QLatin1String("] ") + text);
}
