// Drives the player's window on $DISPLAY for scripts/screenshot: it clicks
// the window's named items and sends keys as the X server would deliver them,
// finding the items in the list the window prints when F12 is pressed. The
// program's output must go to a file, which the driver reads.
//
//   windowdriver OUTPUT [--scale N] COMMAND...
//
// Commands, done in order:
//   focus               give the window the input focus
//   move X Y            put the window's top left corner there
//   resize W H          give the window that size, in the screen's pixels
//   click NAME          click the centre of the named item
//   waitfor NAME        wait until the named item shows
//   key escape|f12      press and release the key
//   wait MS             let that many milliseconds pass
// --scale is the program's QT_SCALE_FACTOR: the list is in the window's own
// units, the clicks are in the screen's pixels.
// Exits with 1 when the window is not found, 2 when an item does not show
// (its name is printed), 3 on a command it does not know.
#include "x11input.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>

using namespace VelloraTest;

namespace {

const int Timeout = 15000;

void sleepFor(int ms)
{
    QThread::msleep(ulong(ms));
}

QString readOutput(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Asks the window for a fresh list of its items and returns the output
// once it holds it; an empty string when no list came.
QString listItems(X11Window &window, const QString &output)
{
    const QString end = QStringLiteral("Window items end");
    const qsizetype before = readOutput(output).count(end);
    window.sendKey(X11Window::KeyF12);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < Timeout) {
        sleepFor(100);
        const QString text = readOutput(output);
        if (text.count(end) > before)
            return text;
    }
    return QString();
}

// Where the named item shows, in the screen's pixels; empty when it does not
// show within the time.
QRect findItem(X11Window &window, const QString &output, const QString &name, double scale)
{
    QElapsedTimer waited;
    waited.start();
    do {
        const QRect rect = findWindowItem(listItems(window, output), name).rect;
        if (!rect.isEmpty())
            return QRect(rect.topLeft() * scale, rect.size() * scale);
        sleepFor(200);
    } while (waited.elapsed() < Timeout);
    return QRect();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: windowdriver OUTPUT [--scale N] COMMAND...\n");
        return 3;
    }
    const QString output = args.takeFirst();
    double scale = 1;
    if (args.size() >= 2 && args.first() == QLatin1String("--scale")) {
        args.removeFirst();
        scale = args.takeFirst().toDouble();
        if (scale <= 0) {
            std::fprintf(stderr, "windowdriver: the scale must be above 0\n");
            return 3;
        }
    }
    X11Window window("Vellora", sleepFor);
    if (!window.isFound()) {
        std::fprintf(stderr, "windowdriver: no window named Vellora on the display\n");
        return 1;
    }
    // The arguments each command takes; a command short of them is unknown.
    const auto take = [&args](int count, QStringList *values) {
        if (args.size() < count)
            return false;
        *values = args.mid(0, count);
        args = args.mid(count);
        return true;
    };
    while (!args.isEmpty()) {
        const QString command = args.takeFirst();
        QStringList values;
        if (command == QLatin1String("focus")) {
            window.focus();
        } else if (command == QLatin1String("move") && take(2, &values)) {
            window.move(values[0].toInt(), values[1].toInt());
        } else if (command == QLatin1String("resize") && take(2, &values)) {
            window.resize(values[0].toInt(), values[1].toInt());
        } else if ((command == QLatin1String("click") || command == QLatin1String("waitfor"))
                   && take(1, &values)) {
            const QRect rect = findItem(window, output, values[0], scale);
            if (rect.isEmpty()) {
                std::fprintf(stderr, "windowdriver: %s does not show\n", qPrintable(values[0]));
                return 2;
            }
            if (command == QLatin1String("click"))
                window.click(rect);
        } else if (command == QLatin1String("key") && take(1, &values)
                   && (values[0] == QLatin1String("escape") || values[0] == QLatin1String("f12"))) {
            window.sendKey(values[0] == QLatin1String("escape") ? X11Window::KeyEscape
                                                                : X11Window::KeyF12);
        } else if (command == QLatin1String("wait") && take(1, &values)) {
            sleepFor(values[0].toInt());
        } else {
            std::fprintf(stderr, "windowdriver: cannot do \"%s\"\n", qPrintable(command));
            return 3;
        }
        window.sync();
    }
    return 0;
}
