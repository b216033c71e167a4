// The items of a Qt Quick window as the window probe lists them (see
// windowprobe/windowprobe.cpp), and the layout checks that the window tests
// make on them. Each check gives one message per fault, naming the items by
// type, object name, text and place, so that a reader can find them in the
// QML; no message means that the check holds.
//
// What the checks call a control: a Qt Quick Controls control
// (QQuickControl), a Text, TextInput or TextEdit with text, an Image with a
// source, or any item that takes the focus by Tab (activeFocusOnTab); one
// that shows, that is, some part of it is inside the window and inside every
// ancestor that clips. Tooltips float above the rest by design and are left
// out, and so are scroll bars from the overlap check, since they lie over
// the list they scroll.

#pragma once

#include <QList>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace VelloraTest {

struct ProbeItem
{
    QString id;
    QString parentId;
    QSet<QString> flags;
    QString type;
    QString name;
    // In the window's (logical) coordinates.
    QRectF rect;
    // A Text's laid-out text, an Image's painted picture; else the rectangle.
    QRectF drawn;
    QString text;
    int parent = -1;
    QList<int> children;

    bool has(const char *flag) const { return flags.contains(QLatin1String(flag)); }
};

class WindowItems
{
public:
    // The first window in the probe's lines; isEmpty() when there is none.
    static WindowItems parse(const QString &lines);
    // One item as the probe's "Probe focus" line gives it, without the mark.
    static ProbeItem parseItem(const QString &fields);

    bool isEmpty() const { return items_.isEmpty(); }
    QSizeF windowSize() const { return windowSize_; }
    qreal devicePixelRatio() const { return devicePixelRatio_; }
    const QList<ProbeItem> &items() const { return items_; }
    const ProbeItem &at(int index) const { return items_.at(index); }

    // The first item of that name that shows; -1 when none does.
    int find(const QString &name) const;
    // The items that show whose names begin with the prefix, top to bottom.
    QList<int> findAll(const QString &prefix) const;
    int findId(const QString &id) const;
    bool isAncestor(int ancestor, int item) const;
    // The part of the item inside the window and inside every ancestor
    // that clips; empty when none of it shows.
    QRectF shown(int index) const;
    bool shows(int index) const;
    bool isControl(int index) const;
    // "Button 'Rename' [renamePlayListButton] at 12,700 96x30".
    QString describe(int index) const;
    static QString describe(const ProbeItem &item);

    // Controls that cover another control beside them: two that show, of
    // which neither holds the other, with the same nearest enclosing control
    // (or none), both in the window or both in the same pop-up.
    QStringList overlaps() const;
    // Controls that reach out of an ancestor: what a control draws lies
    // inside each ancestor that has a size, except along the way a clipping
    // Flickable scrolls its content, and inside the window. Past an ancestor
    // that clips, only the part inside it counts.
    QStringList outsideParents() const;
    // Each column heading (the buttons named headingPrefix...) is over its
    // column: in every row (items named rowPrefix...), the cell below the
    // heading (the text whose item lies most under the heading's button) has
    // its text where the heading has its text, side by side.
    QStringList headingsOffTheirColumns(const QString &headingPrefix,
                                        const QString &rowPrefix) const;
    // The cells below the heading of that name read 1, 2, 3... top to bottom.
    QStringList unnumberedRows(const QString &heading, const QString &rowPrefix) const;
    // Rows of a list (the children of a Flickable's content) that show
    // under a tab bar; not the bar's own tabs, which are such rows too.
    QStringList rowsUnderTabBars() const;
    // A text that shows, outside the rows named rowPrefix..., reads the
    // name; the message when none does.
    QStringList nameNotShown(const QString &name, const QString &rowPrefix) const;
    // The first such text; -1 when none shows.
    int nameText(const QString &name, const QString &rowPrefix) const;
    // Controls that are worked (buttons, tabs, sliders, fields) nearer than
    // the margin to an edge of the window. Rows of lists run from edge to
    // edge and scroll bars stand at the edge of what they scroll: neither
    // is named.
    QStringList nearTheWindowEdges(qreal margin) const;
    // Controls of the window that the named pop-up covers in part, leaving
    // a strip of them narrower than the least in sight beside it: they
    // look cut off rather than covered. A list (any Flickable) and what it
    // scrolls run on under the pop-up and are not named, and neither are
    // scroll bars.
    QStringList peekingFromUnder(const QString &popup, qreal least) const;

    // What Tab should reach, each once: every interactive control (button,
    // slider, text field...) and every item that takes the focus by Tab, a
    // tab bar as a whole, and a list with rows or a Flickable with controls
    // as a whole (their rows are reached with the arrow keys); none inside
    // another, none disabled, none in a pop-up or tooltip.
    QList<int> tabStops() const;
    // The stop that is the item or holds it; -1.
    int stopHolding(const QList<int> &stops, int item) const;
    // Steps from one place to the next that go back against the reading
    // order: neither to the right of the last place's left edge nor below
    // its top. The places are named for the messages.
    static QStringList readingOrderFaults(const QList<QPair<QString, QRectF>> &places);

    // The nearest ancestor (or the item itself) that is a Flickable; -1.
    int enclosingFlickable(int index) const;
    // The nearest control or interactive ancestor (a text field), or the
    // overlay or pop-up the item is in; -1 for the window's content.
    int enclosingControl(int index) const;
    // The first text that shows at or under the item; -1 when none.
    int textOf(int index) const;

private:
    void overlapsIn(const QList<int> &group, QStringList *faults) const;

    QSizeF windowSize_;
    qreal devicePixelRatio_ = 1;
    QList<ProbeItem> items_;
};

} // namespace VelloraTest
