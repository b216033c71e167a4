// A Qt generic plug-in that the window tests load into the real program
// (QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS=vellorawindowprobe): it reads
// commands on the program's standard input and answers on its standard
// output with what the program's Qt Quick windows hold. It only looks; the
// tests drive the window through the X server as a user would.
//
//   items <file>  every visible item of each window, in scene coordinates
//                 (logical pixels), written to the file: "Probe window W H
//                 DPR", then one "Probe item" line per item; then
//                 "Probe wrote <file>" on the output.
//   focus         the item with the active focus: a "Probe focus" line
//                 with its fields, then a "Probe focus path" line with its
//                 ancestors nearest first, tab-separated, each as "id name
//                 visualFocus" (the last 1 for a control with visual focus,
//                 else 0); or "Probe focus none".
//   grab <file>   the window's contents as drawn, saved as a PNG file, then
//                 "Probe wrote <file>".
// Each answer goes out in one write, so that the program's own messages,
// which share the output, cannot split it.
//
// An item line has tab-separated fields: id, parent's id (0 for a window's
// content item), flags, type, object name, the item's rectangle "x,y,w,h",
// the rectangle of its laid-out text or image ("x,y,w,h", or "-"), its text.
// The flags, separated by commas:
//   control      a Qt Quick Controls control (QQuickControl)
//   interactive  a button, slider, combo box, spin box, dial or editable text
//   text         a Text, TextInput or TextEdit; image: an Image with a source
//   tabstop      activeFocusOnTab
//   clip         clips its children
//   flickable    a Flickable (ListView, GridView...): "flickable" and
//                "scrolls-x"/"scrolls-y" when its content is larger than its
//                view that way, "content" on its content item
//   list         a ListView or GridView, with "rows" when it has delegates
//   overlay, popup, scrollbar, tabbar, tooltip: what the name says
//   checked (a checkable control that is), disabled, visualFocus, activeFocus
//
// Threads: the GUI thread only.

#include "itemlisting.h"

#include <QFile>
#include <QGenericPlugin>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <unistd.h>

namespace {

void answer(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    [[maybe_unused]] const ssize_t written =
            ::write(STDOUT_FILENO, bytes.constData(), bytes.size());
}

QList<QQuickWindow *> quickWindows()
{
    QList<QQuickWindow *> windows;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
            windows.append(quick);
    }
    return windows;
}

class WindowProbe : public QObject
{
public:
    WindowProbe()
    {
        // Once the event loop runs: the notifier needs the GUI thread's
        // event dispatcher.
        QTimer::singleShot(0, this, [this] {
            input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
            connect(input_, &QSocketNotifier::activated, this, &WindowProbe::readCommands);
        });
    }

private:
    void readCommands()
    {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input_->setEnabled(false);
            return;
        }
        pending_.append(buffer, got);
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QString command = QString::fromUtf8(pending_.left(end)).trimmed();
            pending_.remove(0, end + 1);
            run(command);
        }
    }

    void run(const QString &command)
    {
        if (command.startsWith(QLatin1String("items "))) {
            const QString file = command.mid(6);
            QString lines;
            for (QQuickWindow *window : quickWindows())
                lines += VelloraTest::listWindowItems(window);
            QFile out(file);
            if (out.open(QIODevice::WriteOnly))
                out.write(lines.toUtf8());
            answer(QStringLiteral("Probe wrote ") + file);
        } else if (command == QLatin1String("focus")) {
            const QList<QQuickWindow *> windows = quickWindows();
            QQuickItem *focused = windows.isEmpty() ? nullptr : windows.first()->activeFocusItem();
            if (!focused) {
                answer(QStringLiteral("Probe focus none"));
                return;
            }
            QString path;
            for (QQuickItem *at = focused->parentItem(); at; at = at->parentItem()) {
                path += QStringLiteral("\t%1 %2 %3")
                                .arg(QString::number(quintptr(at), 16), at->objectName())
                                .arg(at->property("visualFocus").toBool() ? 1 : 0);
            }
            answer(QStringLiteral("Probe focus\t") + VelloraTest::describeItem(focused)
                   + QStringLiteral("\nProbe focus path") + path);
        } else if (command.startsWith(QLatin1String("grab "))) {
            const QString file = command.mid(5);
            const QList<QQuickWindow *> windows = quickWindows();
            if (!windows.isEmpty())
                windows.first()->grabWindow().save(file, "PNG");
            answer(QStringLiteral("Probe wrote ") + file);
        }
    }

    QSocketNotifier *input_ = nullptr;
    QByteArray pending_;
};

class WindowProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "windowprobe.json")

public:
    QObject *create(const QString &key, const QString &) override
    {
        return key.compare(QLatin1String("vellorawindowprobe"), Qt::CaseInsensitive) == 0
                ? new WindowProbe
                : nullptr;
    }
};

} // namespace

#include "windowprobe.moc"
