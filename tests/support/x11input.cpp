// Finding a window on an X display by its name and sending it mouse and key
// events straight through xcb, with no window manager in between.

#include "x11input.h"

#include <cstdlib>

#include <xcb/xproto.h>

namespace VelloraTest {

namespace {

// The window below the parent whose name is the given one; 0 when there is none.
xcb_window_t findWindow(xcb_connection_t *connection, xcb_window_t parent, const QByteArray &name)
{
    xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr);
    if (!tree)
        return 0;
    xcb_window_t found = 0;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        xcb_get_property_reply_t *property =
                xcb_get_property_reply(connection,
                                       xcb_get_property(connection, 0, children[i],
                                                        XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256),
                                       nullptr);
        if (property) {
            const QByteArray value(static_cast<const char *>(xcb_get_property_value(property)),
                                   xcb_get_property_value_length(property));
            if (value == name)
                found = children[i];
            free(property);
        }
        if (!found)
            found = findWindow(connection, children[i], name);
    }
    free(tree);
    return found;
}

} // namespace

X11Window::X11Window(const QByteArray &name, Wait wait) : wait_(std::move(wait))
{
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_))
        return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = findWindow(connection_, screen_->root, name);
}

X11Window::~X11Window()
{
    xcb_disconnect(connection_);
}

void X11Window::focus()
{
    if (!window_)
        return;
    // Without a window manager nobody gives the window the focus; Qt takes
    // a focus change in only after a short delay of its own.
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    wait_(1500);
}

void X11Window::click(int x, int y)
{
    if (!window_)
        return;
    for (const uint8_t type : { uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE) }) {
        xcb_button_press_event_t event = {};
        event.response_type = type;
        event.detail = 1;
        event.root = screen_->root;
        event.event = window_;
        event.child = XCB_NONE;
        event.event_x = event.root_x = int16_t(x);
        event.event_y = event.root_y = int16_t(y);
        event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
        event.same_screen = 1;
        event.time = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 1, window_,
                       type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS
                                                : XCB_EVENT_MASK_BUTTON_RELEASE,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(connection_);
        wait_(100);
    }
}

void X11Window::sendKey(xcb_keycode_t keycode)
{
    if (!window_)
        return;
    for (const uint8_t type : { uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE) }) {
        xcb_key_press_event_t event = {};
        event.response_type = type;
        event.detail = keycode;
        event.root = screen_->root;
        event.event = window_;
        event.child = XCB_NONE;
        event.same_screen = 1;
        event.time = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 1, window_,
                       type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS
                                             : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char *>(&event));
    }
    xcb_flush(connection_);
}

xcb_keycode_t X11Window::letterKeycode(char letter)
{
    static const char rows[][11] = { "qwertyuiop", "asdfghjkl", "zxcvbnm" };
    static const int firstCodes[] = { 24, 38, 52 };
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; rows[row][i]; ++i) {
            if (rows[row][i] == letter)
                return xcb_keycode_t(firstCodes[row] + i);
        }
    }
    return 0;
}

} // namespace VelloraTest
