#pragma once

#include <QProcessEnvironment>
#include <QString>

// Which renderer draws the window when the user has not chosen one. Qt Quick
// picks OpenGL by default; on a machine without a GPU that is Mesa drawing on
// the processor (llvmpipe), which costs about 100 MB of driver libraries and
// buffers and draws this interface no better than Qt Quick's own software
// renderer. So without hardware rendering the program asks for the software
// renderer before it makes its window.
namespace RendererChoice {

enum Choice {
    // Qt Quick chooses as it always does: the user chose a renderer
    // (QT_QUICK_BACKEND, QMLSCENE_DEVICE or QSG_RHI_BACKEND set), or the
    // machine has hardware rendering.
    AsQtChooses,
    // No DRM render node that can be opened in the folder looked in.
    SoftwareWithoutRenderNode,
    // LIBGL_ALWAYS_SOFTWARE set to a true value: GL would be drawn on the
    // processor anyway.
    SoftwareAsGlIsSoftware,
};

// The choice for a process with this environment, looking for render nodes
// ("renderD" followed by the node's number) in renderNodeFolder, normally
// "/dev/dri". A node counts when it can be opened for reading and writing, as
// a GL driver opens it.
Choice choose(const QProcessEnvironment &environment, const QString &renderNodeFolder);

// Why the choice was made, for the log.
QString describe(Choice choice, const QString &renderNodeFolder);

} // namespace RendererChoice
