#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <utility>

#include <xcb/xcb.h>

namespace VelloraTest {

// A top-level window on the X display of $DISPLAY, found by its name (or a
// title that ends in " - " and the name, as the player's does while it
// plays), and clicks and keys sent to it as the X server would deliver them.
// Holds its own connection to the display for its life. For tests and
// benchmarks that drive the real program on a private display; used on one
// thread.
class X11Window
{
public:
    // Key codes of the X server's default keyboard map.
    enum Key : xcb_keycode_t {
        KeyEscape = 9,
        KeyReturn = 36,
        KeyF = 41,
        KeySpace = 65,
        KeyF12 = 96,
        KeyUp = 111,
        KeyDown = 116,
    };

    // Lets the given milliseconds pass while the program takes the events
    // in: an event loop of the caller's, or reading the program's output.
    using Wait = std::function<void(int ms)>;

    X11Window(const QByteArray &name, Wait wait);
    ~X11Window();
    // Moved, the connection goes with it and the one left behind finds nothing.
    X11Window(X11Window &&other) noexcept;
    X11Window(const X11Window &) = delete;
    X11Window &operator=(const X11Window &) = delete;

    // False when the display or the window is not there; nothing is sent then.
    bool isFound() const { return window_ != 0; }

    // Gives the window the input focus and waits for Qt to take it in.
    void focus();
    // A press and release of the first mouse button at a point of the window.
    // The centre of a rectangle, with the given modifiers (XCB_MOD_MASK_...)
    // held.
    void click(int x, int y, uint16_t modifiers = 0);
    void click(const QRect &rect, uint16_t modifiers = 0);
    // Two clicks in a row.
    void doubleClick(const QRect &rect);
    // A press and release of the third (right) mouse button at the centre.
    void rightClick(const QRect &rect);
    // The first button pressed at one point, the pointer moved to the other
    // in small steps with the button held, and released there.
    void drag(const QPoint &from, const QPoint &to);
    // The pointer moved onto the centre of a rectangle of the window, with no
    // button held.
    void hover(const QRect &rect);
    // A press and release of one key, with the given modifiers held.
    void sendKey(xcb_keycode_t keycode, uint16_t modifiers = 0);
    // Types lower-case letters, blanks, "/" and "~".
    void type(const QString &text);
    // Gives the window a new size, as a window manager would.
    void resize(int width, int height);
    // Moves the window's top left corner to that point of the screen.
    void move(int x, int y);
    // Where the window is on the screen and how large; empty when it is not
    // found.
    QRect geometry() const;
    // Asks the window to close as a window manager does when the user closes
    // it: the WM_DELETE_WINDOW message of the window's WM_PROTOCOLS.
    void askToClose();
    // Returns once the X server has handled every request sent so far, the
    // events sent to the window among them: a program that then reads
    // another channel (its input) has them waiting in its own queue.
    void sync();

    // The key code of a lower-case letter on the X server's default (US)
    // keyboard map; 0 for anything else.
    static xcb_keycode_t letterKeycode(char letter);

private:
    // A press or release (type) of a mouse button at a point, with the
    // modifiers and buttons of state held before it.
    void sendButton(uint8_t type, uint8_t button, int x, int y, uint16_t state);
    void sendMotion(int x, int y, uint16_t state);
    // Sends an input event of that type (a key, a button, the pointer's
    // motion) at a point of the window to the clients that chose the mask's
    // events, and flushes it.
    void sendInput(uint8_t type, uint8_t detail, int x, int y, uint16_t state, uint32_t mask);

    xcb_connection_t *connection_ = nullptr;
    const xcb_screen_t *screen_ = nullptr;
    xcb_window_t window_ = 0;
    Wait wait_;
};

// Sets the screen's available area as a desktop with panels does: the
// root window's _NET_WORKAREA, which a window manager keeps and Qt reads as
// the screen's available geometry. An empty rectangle removes it again.
// False when the display cannot be reached.
bool setWorkArea(const QRect &area);

// The player's interface lists its named items when F12 is pressed: a line
// "Window items begin", one line per item that shows ("Window item: x y w h
// name", then a tab and its text when it has one) and "Window items end".
// These read the last complete list in the program's output.
struct WindowItem
{
    QRect rect; // empty when the item is not in the list
    QString text;
};
WindowItem findWindowItem(const QString &output, const QString &name);
// The names in the last list that begin with the prefix, top to bottom.
QStringList windowItemNames(const QString &output, const QString &prefix);

} // namespace VelloraTest
