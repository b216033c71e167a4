#pragma once

#include <QByteArray>

#include <functional>

#include <xcb/xcb.h>

namespace VelloraTest {

// A top-level window on the X display of $DISPLAY, found by its name, and
// clicks and keys sent to it as the X server would deliver them. Holds its
// own connection to the display for its life. For tests and benchmarks that
// drive the real program on a private display; used on one thread.
class X11Window
{
public:
    // Lets the given milliseconds pass while the program takes the events
    // in: an event loop of the caller's, or reading the program's output.
    using Wait = std::function<void(int ms)>;

    X11Window(const QByteArray &name, Wait wait);
    ~X11Window();
    X11Window(const X11Window &) = delete;
    X11Window &operator=(const X11Window &) = delete;

    // False when the display or the window is not there; nothing is sent then.
    bool isFound() const { return window_ != 0; }

    // Gives the window the input focus and waits for Qt to take it in.
    void focus();
    // A press and release of the first mouse button at a point of the window.
    void click(int x, int y);
    // A press and release of one key.
    void sendKey(xcb_keycode_t keycode);

    // The key code of a lower-case letter on the X server's default (US)
    // keyboard map; 0 for anything else.
    static xcb_keycode_t letterKeycode(char letter);

private:
    xcb_connection_t *connection_ = nullptr;
    const xcb_screen_t *screen_ = nullptr;
    xcb_window_t window_ = 0;
    Wait wait_;
};

} // namespace VelloraTest
