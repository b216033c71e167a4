// Finding a window on an X display by its name and sending it mouse and key
// events straight through xcb, with no window manager in between.

#include "x11input.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <xcb/xproto.h>

namespace VelloraTest {

namespace {

// The window below the parent whose name is the given one; 0 when there is none.
xcb_window_t findWindow(xcb_connection_t *connection, xcb_window_t parent, const QByteArray &name)
{
    // Searches depth-first: each child is checked, then its own subtree before the next child, so
    // the first match in the server's child order wins; 0 when the tree cannot be read.
    xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr);
    if (!tree)
        return 0;
    xcb_window_t found = 0;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        // Reads WM_NAME of any type, up to 256 four-byte units (1024 bytes); a longer title is cut
        // short and may not match.
        xcb_get_property_reply_t *property =
                xcb_get_property_reply(connection,
                                       xcb_get_property(connection, 0, children[i],
                                                        XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256),
                                       nullptr);
        if (property) {
            const QByteArray value(static_cast<const char *>(xcb_get_property_value(property)),
                                   xcb_get_property_value_length(property));
            // With name "Player", the titles "Player" and "Song - Player" match, but "Player -
            // Song" does not.
            if (value == name || value.endsWith(" - " + name))
                found = children[i];
            // xcb allocates each reply for the caller, who releases it with free().
            free(property);
        }
        // Only a child that did not match is searched into, and the loop condition stops at the
        // first find.
        if (!found)
            found = findWindow(connection, children[i], name);
    }
    free(tree);
    return found;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    // only_if_exists is 0, so the server creates the atom when it has none of that name; a failed
    // request gives XCB_ATOM_NONE, and free() of a null reply does nothing.
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

} // namespace

X11Window::X11Window(const QByteArray &name, Wait wait) : wait_(std::move(wait))
{
    connection_ = xcb_connect(nullptr, nullptr);
    // A null display name means $DISPLAY. xcb_connect returns a connection object even when it
    // fails, so it is kept and disconnected in the destructor; window_ then stays 0 and each
    // method that checks it sends nothing.
    if (xcb_connection_has_error(connection_))
        return;
    // Only the display's first screen is searched.
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = findWindow(connection_, screen_->root, name);
}

// The moved-from object keeps no connection, screen or window, so its methods that check window_
// do nothing.
X11Window::X11Window(X11Window &&other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      screen_(std::exchange(other.screen_, nullptr)),
      window_(std::exchange(other.window_, 0)),
      wait_(std::move(other.wait_))
{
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
    // Flushed before waiting so that the request has left xcb's buffer and reached the server.
    xcb_flush(connection_);
    wait_(1500);
}

void X11Window::click(const QRect &rect, uint16_t modifiers)
{
    // QRect::center() rounds down: QRect(10, 20, 100, 40) has its right edge at 109 and its bottom
    // at 59, so the click lands at (59, 39).
    click(rect.center().x(), rect.center().y(), modifiers);
}

void X11Window::doubleClick(const QRect &rect)
{
    // Each click already waits 100 ms after its press and after its release; whether the two count
    // as a double click is up to the program's own interval.
    click(rect);
    click(rect);
}

void X11Window::hover(const QRect &rect)
{
    if (!window_)
        return;
    // Motion with no button held, delivered only to clients that chose plain pointer motion.
    sendInput(XCB_MOTION_NOTIFY, XCB_MOTION_NORMAL, rect.center().x(), rect.center().y(), 0,
              XCB_EVENT_MASK_POINTER_MOTION);
    wait_(100);
}

void X11Window::type(const QString &text)
{
    for (const QChar c : text) {
        // "/" and "~" (with Shift) for paths, on the default map's keys.
        uint16_t modifiers = 0;
        // Anything that is not a lower-case ASCII letter gives 0 here, upper case and digits
        // included, and is then either replaced below or skipped.
        xcb_keycode_t keycode = letterKeycode(c.toLatin1());
        if (c == QLatin1Char(' ')) {
            keycode = KeySpace;
        } else if (c == QLatin1Char('/')) {
            keycode = 61;
        } else if (c == QLatin1Char('~')) {
            keycode = 49;
            modifiers = XCB_MOD_MASK_SHIFT;
        }
        // A character with no key is dropped without notice, so the text that arrives can be
        // shorter than the one asked for.
        if (keycode) {
            sendKey(keycode, modifiers);
            wait_(50);
        }
    }
}

void X11Window::resize(int width, int height)
{
    if (!window_)
        return;
    const uint32_t values[] = { uint32_t(width), uint32_t(height) };
    // xcb takes the values in the order of the mask's bits, lowest first, so width must come
    // before height.
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(connection_);
    wait_(1000);
}

void X11Window::move(int x, int y)
{
    if (!window_)
        return;
    const uint32_t values[] = { uint32_t(x), uint32_t(y) };
    // The coordinates are relative to the window's parent.
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(connection_);
    wait_(1000);
}

QRect X11Window::geometry() const
{
    if (!window_)
        return QRect();
    // The geometry request gives the size; translating the window's origin (0, 0) into root
    // coordinates gives its place on the screen, any parent's offset included.
    xcb_get_geometry_reply_t *size =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
    xcb_translate_coordinates_reply_t *place = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window_, screen_->root, 0, 0),
            nullptr);
    QRect rect;
    // A missing reply for either request gives an empty rectangle; free() of a null reply is
    // harmless.
    if (size && place)
        rect = QRect(place->dst_x, place->dst_y, size->width, size->height);
    free(size);
    free(place);
    return rect;
}

void X11Window::click(int x, int y, uint16_t modifiers)
{
    if (!window_)
        return;
    sendButton(XCB_BUTTON_PRESS, 1, x, y, modifiers);
    // An X event's state tells what was held before it, so the release carries button 1 as down
    // while the press does not.
    sendButton(XCB_BUTTON_RELEASE, 1, x, y, uint16_t(modifiers | XCB_BUTTON_MASK_1));
}

void X11Window::rightClick(const QRect &rect)
{
    if (!window_)
        return;
    const QPoint centre = rect.center();
    sendButton(XCB_BUTTON_PRESS, 3, centre.x(), centre.y(), 0);
    sendButton(XCB_BUTTON_RELEASE, 3, centre.x(), centre.y(), XCB_BUTTON_MASK_3);
}

void X11Window::drag(const QPoint &from, const QPoint &to)
{
    if (!window_)
        return;
    sendButton(XCB_BUTTON_PRESS, 1, from.x(), from.y(), 0);
    // Steps small enough that the program sees the pointer pass over what
    // lies between, the first one past any drag threshold.
    const int steps = 12;
    // Integer division comes after the multiplication, so the last step lands exactly on the
    // target: from (0, 0) to (120, 60) the first step is (10, 5) and the twelfth (120, 60).
    for (int i = 1; i <= steps; ++i) {
        sendMotion(from.x() + (to.x() - from.x()) * i / steps,
                   from.y() + (to.y() - from.y()) * i / steps, XCB_BUTTON_MASK_1);
        wait_(40);
    }
    // Resting on the target before the release, as a hand does.
    sendMotion(to.x(), to.y(), XCB_BUTTON_MASK_1);
    wait_(100);
    sendButton(XCB_BUTTON_RELEASE, 1, to.x(), to.y(), XCB_BUTTON_MASK_1);
}

void X11Window::sendButton(uint8_t type, uint8_t button, int x, int y, uint16_t state)
{
    // The mask matches the event type, so only clients that asked for presses, or for releases,
    // get them; every button event is followed by a 100 ms wait.
    sendInput(type, button, x, y, state,
              type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS
                                       : XCB_EVENT_MASK_BUTTON_RELEASE);
    wait_(100);
}

void X11Window::sendMotion(int x, int y, uint16_t state)
{
    // The button-motion masks are included so that a client that chose only motion with a button
    // held, or with button 1 held, still receives it during a drag; the caller does the waiting.
    sendInput(XCB_MOTION_NOTIFY, XCB_MOTION_NORMAL, x, y, state,
              XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_MOTION
                      | XCB_EVENT_MASK_BUTTON_1_MOTION);
}

void X11Window::sync()
{
    if (!connection_)
        return;
    // A request with a reply blocks until the server answers it, and the server handles requests
    // in order; the reply itself is not needed.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void X11Window::sendKey(xcb_keycode_t keycode, uint16_t modifiers)
{
    if (!window_)
        return;
    // Key events carry the point (0, 0); press and release follow with no wait, and type() waits
    // after each character.
    sendInput(XCB_KEY_PRESS, keycode, 0, 0, modifiers, XCB_EVENT_MASK_KEY_PRESS);
    sendInput(XCB_KEY_RELEASE, keycode, 0, 0, modifiers, XCB_EVENT_MASK_KEY_RELEASE);
}

void X11Window::sendInput(uint8_t type, uint8_t detail, int x, int y, uint16_t state, uint32_t mask)
{
    // Keys, buttons and pointer motion have one layout on the wire: the key
    // press event's fields serve for all of them.
    static_assert(sizeof(xcb_key_press_event_t) == sizeof(xcb_button_press_event_t)
                  && sizeof(xcb_key_press_event_t) == sizeof(xcb_motion_notify_event_t));
    // Zeroed first so that padding and unused fields go out as zeros.
    xcb_key_press_event_t event = {};
    event.response_type = type;
    event.detail = detail;
    event.root = screen_->root;
    event.event = window_;
    event.child = XCB_NONE;
    // The same values fill both the window and the root coordinates; X coordinates are 16-bit, so
    // values outside -32768 to 32767 wrap.
    event.event_x = event.root_x = int16_t(x);
    event.event_y = event.root_y = int16_t(y);
    event.state = state;
    event.same_screen = 1;
    event.time = XCB_CURRENT_TIME;
    // With propagate set, when no client chose the mask's events on the window, the server passes
    // the event up to the nearest ancestor where one did; 32 bytes are sent, the size the
    // static_assert guards.
    xcb_send_event(connection_, 1, window_, mask, reinterpret_cast<const char *>(&event));
    xcb_flush(connection_);
}

void X11Window::askToClose()
{
    if (!window_)
        return;
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 makes data32 the message's 32-bit fields: the protocol atom first, then the time.
    event.format = 32;
    event.window = window_;
    event.type = internAtom(connection_, "WM_PROTOCOLS");
    event.data.data32[0] = internAtom(connection_, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // No event mask: the message goes to the client that made the window.
    xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(connection_);
}

xcb_keycode_t X11Window::letterKeycode(char letter)
{
    // Each row holds up to ten letters and a terminating zero that ends the inner loop; a row's
    // first code plus the letter's index gives its code: 'e' is index 2 of the first row, so 24 +
    // 2 = 26.
    static const char rows[][11] = { "qwertyuiop", "asdfghjkl", "zxcvbnm" };
    static const int firstCodes[] = { 24, 38, 52 };
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; rows[row][i]; ++i) {
            if (rows[row][i] == letter)
                return xcb_keycode_t(firstCodes[row] + i);
        }
    }
    // Also reached for '\0', because the loops never compare the terminator.
    return 0;
}

namespace {

// The lines of the last complete item list.
QStringList lastItemList(const QString &output)
{
    // The end marker is found first and the begin marker searched backwards from it, so a list
    // still being printed after the last complete one is ignored.
    const qsizetype end = output.lastIndexOf(QLatin1String("Window items end"));
    if (end < 0)
        return {};
    const qsizetype begin = output.lastIndexOf(QLatin1String("Window items begin"), end);
    if (begin < 0)
        return {};
    // The slice starts at the begin marker and stops before the end marker; the begin line has no
    // "Window item: " and parseItem rejects it.
    return output.mid(begin, end - begin).split(QLatin1Char('\n'));
}

bool parseItem(const QString &line, QString *name, WindowItem *item)
{
    static const QLatin1String mark("Window item: ");
    const qsizetype at = line.indexOf(mark);
    if (at < 0)
        return false;
    const QString rest = line.mid(at + mark.size());
    // Only the part before the first tab holds the numbers and the name, which may contain blanks
    // and is joined back: "Window item: 10 20 100 30 play button\tPlay" gives rect (10, 20, 100,
    // 30), name "play button" and text "Play".
    const QStringList fields = rest.section(QLatin1Char('\t'), 0, 0).split(QLatin1Char(' '));
    if (fields.size() < 5)
        return false;
    // A field that is not a number reads as 0.
    item->rect = QRect(fields.at(0).toInt(), fields.at(1).toInt(), fields.at(2).toInt(),
                       fields.at(3).toInt());
    *name = fields.mid(4).join(QLatin1Char(' '));
    // Everything after the first tab, further tabs included; empty when the line has no tab.
    item->text = rest.section(QLatin1Char('\t'), 1);
    return true;
}

} // namespace

// The first item of exactly that name; a default WindowItem, whose rect is empty, when there is
// none.
WindowItem findWindowItem(const QString &output, const QString &name)
{
    for (const QString &line : lastItemList(output)) {
        QString itemName;
        WindowItem item;
        if (parseItem(line, &itemName, &item) && itemName == name)
            return item;
    }
    return {};
}

QStringList windowItemNames(const QString &output, const QString &prefix)
{
    QList<QPair<int, QString>> found;
    for (const QString &line : lastItemList(output)) {
        QString itemName;
        WindowItem item;
        if (parseItem(line, &itemName, &item) && itemName.startsWith(prefix))
            found.append({ item.rect.y(), itemName });
    }
    // Sorted by top edge only; the stable sort keeps items with the same y in the order the
    // program listed them.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList names;
    for (const auto &entry : std::as_const(found))
        names.append(entry.second);
    return names;
}

bool setWorkArea(const QRect &area)
{
    // A connection of its own, apart from any X11Window's; even a failed connection object has to
    // be disconnected.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t workArea = internAtom(connection, "_NET_WORKAREA");
    // isEmpty() is true for a zero or negative width or height, and the property is removed then.
    if (area.isEmpty()) {
        xcb_delete_property(connection, root, workArea);
    } else {
        const uint32_t values[] = { uint32_t(area.x()), uint32_t(area.y()), uint32_t(area.width()),
                                    uint32_t(area.height()) };
        // Four 32-bit CARDINALs, the area's x, y, width and height, replacing any earlier value.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, workArea, XCB_ATOM_CARDINAL,
                            32, 4, values);
    }
    // Round trip: the property is set when this returns.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return true;
}

} // namespace VelloraTest
