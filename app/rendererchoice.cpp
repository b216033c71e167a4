/*
 * Decides from the environment and from a device folder's render nodes whether Qt Quick picks its
 * renderer itself or its software renderer draws, and describes that choice in one sentence. An
 * explicit Qt backend variable wins over everything, then Mesa's forced-software switch, then
 * whether any render node can be opened.
 */
#include "rendererchoice.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace RendererChoice {

namespace {

// Mesa's reading of a boolean variable: "1", "true", "y" and "yes" in any
// case are true; anything else, an empty value included, is not.
bool isTrue(const QString &value)
{
    const QString lower = value.trimmed().toLower();
    return lower == QLatin1String("1") || lower == QLatin1String("true")
            || lower == QLatin1String("y") || lower == QLatin1String("yes");
}

bool hasOpenableRenderNode(const QString &folder)
{
    const QDir dir(folder);
    const QStringList nodes = dir.entryList({ QStringLiteral("renderD*") },
                                            QDir::AllEntries | QDir::System | QDir::Hidden);
    for (const QString &node : nodes) {
        // Opening read-write is the real test: a node that is listed but cannot be opened, for
        // lack of permission for instance, counts as absent. The first success is enough, and its
        // descriptor is closed at once.
        const int fd = ::open(QFile::encodeName(dir.filePath(node)).constData(),
                              O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

} // namespace

Choice choose(const QProcessEnvironment &environment, const QString &renderNodeFolder)
{
    // Qt ignores these when they are empty, and so does the choice.
    for (const char *name : { "QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND" }) {
        if (!environment.value(QLatin1String(name)).isEmpty())
            return AsQtChooses;
    }
    if (isTrue(environment.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"))))
        return SoftwareAsGlIsSoftware;
    // A missing or empty folder lists no nodes and so chooses software.
    if (!hasOpenableRenderNode(renderNodeFolder))
        return SoftwareWithoutRenderNode;
    return AsQtChooses;
}

QString describe(Choice choice, const QString &renderNodeFolder)
{
    switch (choice) {
    case SoftwareWithoutRenderNode:
        return QStringLiteral("No GPU render node can be opened in %1: Qt Quick's software "
                              "renderer draws the window.")
                .arg(renderNodeFolder);
    case SoftwareAsGlIsSoftware:
        return QStringLiteral("LIBGL_ALWAYS_SOFTWARE is set: Qt Quick's software renderer draws "
                              "the window.");
    case AsQtChooses:
        break;
    }
    return QStringLiteral("Qt Quick chooses the renderer.");
}

} // namespace RendererChoice
