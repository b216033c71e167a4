#pragma once

#include "colorutils.h"
#include "datetimeutils.h"
#include "graphicsutils.h"
#include "imageutils.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QString>
#include <QVariant>

// A QML engine with the utility objects published as the library's context
// properties, each a child of the engine, so that tests call them the way
// scripts do.
class UtilityEngine
{
public:
    UtilityEngine()
    {
        QQmlContext *context = engine_.rootContext();
        context->setContextProperty(QStringLiteral("ColorUtils"), new ColorUtils(&engine_));
        context->setContextProperty(QStringLiteral("GraphicsUtils"), new GraphicsUtils(&engine_));
        context->setContextProperty(QStringLiteral("ImageUtils"), new ImageUtils(&engine_));
        context->setContextProperty(QStringLiteral("DateTimeUtils"), new DateTimeUtils(&engine_));
    }

    QQmlEngine &engine() { return engine_; }

    // Evaluates a script expression in the root context; a script error
    // lands in error (and the result is invalid).
    QVariant evaluate(const QString &expression, QString *error = nullptr)
    {
        QQmlExpression script(engine_.rootContext(), nullptr, expression);
        QVariant result = script.evaluate();
        if (error)
            *error = script.hasError() ? script.error().toString() : QString();
        return result;
    }

    void setProperty(const QString &name, const QVariant &value)
    {
        engine_.rootContext()->setContextProperty(name, value);
    }

private:
    QQmlEngine engine_;
};

// Evaluates the expression and fails the test on a script error.
#define SCRIPT_EVALUATE(utilityEngine, expression, result)              \
    do {                                                                \
        QString scriptError_;                                           \
        (result) = (utilityEngine).evaluate(expression, &scriptError_); \
        QVERIFY2(scriptError_.isEmpty(), qPrintable(scriptError_));     \
    } while (false)
