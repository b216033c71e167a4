// The probe's lines read back into a tree of items, and the layout checks on
// that tree.

#include "windowitems.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace VelloraTest {

namespace {

// Rounding of fractional layouts and anti-aliased edges: a pixel either way
// is no fault.
const qreal tolerance = 1.0;

// Reads "x,y,w,h" into a rectangle: "10,20,30,40" gives one at 10,20 of 30x40. Any count of parts
// but four gives an empty QRectF, so a field in another form reads as an item that does not show;
// a part that is no number reads as 0.
QRectF parseRect(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return QRectF();
    return QRectF(parts.at(0).toDouble(), parts.at(1).toDouble(), parts.at(2).toDouble(),
                  parts.at(3).toDouble());
}

QString rectText(const QRectF &rect)
{
    // Rounded to whole pixels for the messages only: 10.4, 20.6, 30, 40 reads "10,21 30x40".
    return QStringLiteral("%1,%2 %3x%4")
            .arg(std::round(rect.x()))
            .arg(std::round(rect.y()))
            .arg(std::round(rect.width()))
            .arg(std::round(rect.height()));
}

// Whether two rectangles share more than the tolerance both ways.
bool overlap(const QRectF &a, const QRectF &b)
{
    const QRectF common = a.intersected(b);
    return common.width() > tolerance && common.height() > tolerance;
}

qreal horizontalOverlap(const QRectF &a, const QRectF &b)
{
    // The width the two share along x, and the gap between them when they do not share any: a from
    // 0 to 10 and b from 15 to 20 give 10 - 15 = -5.
    return std::min(a.right(), b.right()) - std::max(a.left(), b.left());
}

} // namespace

// One item's tab-separated fields: id, parent's id, comma-separated flags, type, name, rect, drawn
// rect and text. With fewer than eight fields the item keeps an empty id, which parse skips.
ProbeItem WindowItems::parseItem(const QString &fields)
{
    const QStringList parts = fields.split(QLatin1Char('\t'));
    ProbeItem item;
    if (parts.size() < 8)
        return item;
    item.id = parts.at(0);
    item.parentId = parts.at(1);
    const QStringList flags = parts.at(2).split(QLatin1Char(','), Qt::SkipEmptyParts);
    item.flags = QSet<QString>(flags.begin(), flags.end());
    item.type = parts.at(3);
    item.name = parts.at(4);
    item.rect = parseRect(parts.at(5));
    // A "-" says the item draws just where it lies.
    item.drawn = parts.at(6) == QLatin1String("-") ? item.rect : parseRect(parts.at(6));
    // Fields past the seventh belong to the text, which had tabs of its own; they are joined again
    // with spaces.
    item.text = parts.mid(7).join(QLatin1Char(' '));
    return item;
}

// Only the first window's block is read: lines before its "Probe window W H ratio" line are passed
// over, and a second such line ends the read. Parents are looked up by id among the items read so
// far, so a parent always has a lower index than its children, which the walks below rely on; an
// item listed before its parent becomes a root.
WindowItems WindowItems::parse(const QString &lines)
{
    WindowItems result;
    QHash<QString, int> byId;
    bool inWindow = false;
    for (const QString &line : lines.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Probe window "))) {
            if (inWindow)
                break;
            inWindow = true;
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() >= 5) {
                // The line splits as "Probe", "window", width, height, ratio.
                result.windowSize_ = QSizeF(parts.at(2).toDouble(), parts.at(3).toDouble());
                result.devicePixelRatio_ = parts.at(4).toDouble();
            }
        } else if (inWindow && line.startsWith(QLatin1String("Probe item\t"))) {
            // Eleven characters: "Probe item" and its tab.
            ProbeItem item = parseItem(line.mid(11));
            if (item.id.isEmpty())
                continue;
            // An unknown parent id leaves the item at the top, with parent -1.
            item.parent = byId.value(item.parentId, -1);
            // The item's own index, as it is appended only after its parent learns of it.
            const int index = int(result.items_.size());
            if (item.parent >= 0)
                result.items_[item.parent].children.append(index);
            // A repeated id points on at the newest item with it, so later children go to that
            // one.
            byId.insert(item.id, index);
            result.items_.append(item);
        }
    }
    return result;
}

// The first item with the id, whether it shows or not; -1 when none has it.
int WindowItems::findId(const QString &id) const
{
    for (int i = 0; i < items_.size(); ++i) {
        if (items_.at(i).id == id)
            return i;
    }
    return -1;
}

// Items of that name that do not show are passed over, so a hidden copy does not hide one that
// shows.
int WindowItems::find(const QString &name) const
{
    for (int i = 0; i < items_.size(); ++i) {
        if (items_.at(i).name == name && shows(i))
            return i;
    }
    return -1;
}

// The items that show, from the top of what shows of them down; the stable sort keeps the probe's
// order for items at the same height.
QList<int> WindowItems::findAll(const QString &prefix) const
{
    QList<int> found;
    for (int i = 0; i < items_.size(); ++i) {
        if (items_.at(i).name.startsWith(prefix) && shows(i))
            found.append(i);
    }
    std::stable_sort(found.begin(), found.end(),
                     [this](int a, int b) { return shown(a).top() < shown(b).top(); });
    return found;
}

bool WindowItems::isAncestor(int ancestor, int item) const
{
    // The item is not its own ancestor: the walk starts at its parent.
    for (int at = items_.at(item).parent; at >= 0; at = items_.at(at).parent) {
        if (at == ancestor)
            return true;
    }
    return false;
}

// What shows of the item: its drawn rect cut to the window, then to the rect of each clipping
// ancestor. A drawn 0,90 100x30 in a 200x100 window keeps 0,90 100x10; under a clipping parent at
// 0,0 100x95 it keeps 0,90 100x5. The walk stops once nothing is left.
QRectF WindowItems::shown(int index) const
{
    QRectF visible = items_.at(index).drawn.intersected(QRectF(QPointF(0, 0), windowSize_));
    for (int at = items_.at(index).parent; at >= 0 && !visible.isEmpty();
         at = items_.at(at).parent) {
        if (items_.at(at).has("clip"))
            visible = visible.intersected(items_.at(at).rect);
    }
    return visible;
}

bool WindowItems::shows(int index) const
{
    const QRectF visible = shown(index);
    // A line a pixel thin does not count as shown.
    return visible.width() > tolerance && visible.height() > tolerance;
}

// A control to the layout checks: something the eye takes as one, that is a control, image, tab
// stop or non-blank text that shows, and lies in no tooltip. Overlays themselves are not controls.
bool WindowItems::isControl(int index) const
{
    const ProbeItem &item = items_.at(index);
    if (item.has("overlay") || !shows(index))
        return false;
    for (int at = index; at >= 0; at = items_.at(at).parent) {
        if (items_.at(at).has("tooltip"))
            return false;
    }
    return item.has("control") || item.has("image") || item.has("tabstop")
            || (item.has("text") && !item.text.trimmed().isEmpty());
}

// Reads like "type 'text' [name] at 10,20 30x40", the text cut to 60 characters and the rect
// rounded; the text and name parts are left out when empty.
QString WindowItems::describe(const ProbeItem &item)
{
    QString text = item.type;
    if (!item.text.isEmpty())
        text += QStringLiteral(" '%1'").arg(item.text.left(60));
    if (!item.name.isEmpty())
        text += QStringLiteral(" [%1]").arg(item.name);
    return text + QStringLiteral(" at ") + rectText(item.rect);
}

QString WindowItems::describe(int index) const
{
    QString text = describe(items_.at(index));
    // An item without a name is found by the named item it is in.
    if (items_.at(index).name.isEmpty()) {
        for (int at = items_.at(index).parent; at >= 0; at = items_.at(at).parent) {
            if (!items_.at(at).name.isEmpty()) {
                text += QStringLiteral(" in [%1]").arg(items_.at(at).name);
                break;
            }
        }
    }
    return text;
}

// The nearest ancestor, never the item itself, that is a control, takes input, or is an overlay or
// pop-up; -1 for an item in none of them.
int WindowItems::enclosingControl(int index) const
{
    for (int at = items_.at(index).parent; at >= 0; at = items_.at(at).parent) {
        const ProbeItem &item = items_.at(at);
        // A text field is no Qt Quick Controls control, but what it holds
        // (its placeholder, a button to clear it) lies inside it.
        if (item.has("control") || item.has("interactive") || item.has("overlay")
            || item.has("popup"))
            return at;
    }
    return -1;
}

int WindowItems::enclosingFlickable(int index) const
{
    // Unlike enclosingControl, the item itself counts.
    for (int at = index; at >= 0; at = items_.at(at).parent) {
        if (items_.at(at).has("flickable"))
            return at;
    }
    return -1;
}

// Depth first, the item before its children and the children in the probe's order; the first text
// item that shows, or -1.
int WindowItems::textOf(int index) const
{
    if (items_.at(index).has("text") && shows(index))
        return index;
    for (int child : items_.at(index).children) {
        const int found = textOf(child);
        if (found >= 0)
            return found;
    }
    return -1;
}

// Controls are compared only with the others held by the same nearest control, key -1 for those in
// none, so a button's label is not set against the button. Scroll bars are left out.
QStringList WindowItems::overlaps() const
{
    QHash<int, QList<int>> groups;
    for (int i = 0; i < items_.size(); ++i) {
        if (isControl(i) && !items_.at(i).has("scrollbar"))
            groups[enclosingControl(i)].append(i);
    }
    QStringList faults;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        // Styles let neighbouring tabs share their edges.
        if (group.key() >= 0 && items_.at(group.key()).has("tabbar"))
            continue;
        // Each pair is named once, as found in the group.
        overlapsIn(group.value(), &faults);
    }
    return faults;
}

void WindowItems::overlapsIn(const QList<int> &group, QStringList *faults) const
{
    for (int a = 0; a < group.size(); ++a) {
        for (int b = a + 1; b < group.size(); ++b) {
            const int first = group.at(a);
            const int second = group.at(b);
            // A control that holds the other may cover it; and only what shows counts, so parts
            // cut off by a clip cannot overlap.
            if (isAncestor(first, second) || isAncestor(second, first)
                || !overlap(shown(first), shown(second)))
                continue;
            faults->append(QStringLiteral("%1 overlaps %2").arg(describe(first), describe(second)));
        }
    }
}

// For each control, the first ancestor it leaves by more than a pixel on some side, walking
// outward, is named with the sides and distances, and the walk ends there. Items come in the
// probe's order, parents first, so an outer control is judged before the controls it holds.
QStringList WindowItems::outsideParents() const
{
    QStringList faults;
    // The ancestor each control reaches out of, so that the controls inside
    // a control that does are not named again.
    QHash<int, int> reachedOut;
    const QRectF window(QPointF(0, 0), windowSize_);
    for (int i = 0; i < items_.size(); ++i) {
        if (!isControl(i))
            continue;
        // What shows of it, once past an ancestor that clips.
        QRectF drawn = items_.at(i).drawn;
        // The item one step below the ancestor at hand, to see whether the step came through a
        // content item.
        int child = i;
        for (int at = items_.at(i).parent; at >= 0; child = at, at = items_.at(at).parent) {
            const ProbeItem &ancestor = items_.at(at);
            // A Flickable's content item is as large as its content says,
            // which the Flickable, not the content item, shows.
            if (ancestor.has("content") || ancestor.rect.width() <= tolerance
                || ancestor.rect.height() <= tolerance)
                continue;
            // The ancestor is a clipping Flickable reached through its content item: along the
            // axes it scrolls, content lies outside it by design.
            const bool scrolled = ancestor.has("flickable") && ancestor.has("clip")
                    && items_.at(child).has("content");
            const bool checkX = !(scrolled && ancestor.has("scrolls-x"));
            const bool checkY = !(scrolled && ancestor.has("scrolls-y"));
            QStringList sides;
            // A drawn left edge at 8.5 in an ancestor whose left is at 10 is out by 1.5, past the
            // pixel allowed: "left by 1.5".
            if (checkX && drawn.left() < ancestor.rect.left() - tolerance)
                sides << QStringLiteral("left by %1").arg(ancestor.rect.left() - drawn.left());
            if (checkX && drawn.right() > ancestor.rect.right() + tolerance)
                sides << QStringLiteral("right by %1").arg(drawn.right() - ancestor.rect.right());
            if (checkY && drawn.top() < ancestor.rect.top() - tolerance)
                sides << QStringLiteral("top by %1").arg(ancestor.rect.top() - drawn.top());
            if (checkY && drawn.bottom() > ancestor.rect.bottom() + tolerance)
                sides << QStringLiteral("bottom by %1")
                                 .arg(drawn.bottom() - ancestor.rect.bottom());
            if (sides.isEmpty()) {
                // Within bounds, a clipping ancestor narrows what the ancestors further out get to
                // see of it.
                if (ancestor.has("clip"))
                    drawn = drawn.intersected(ancestor.rect);
                continue;
            }
            bool named = false;
            // Already named when a control holding this one reached out of this same ancestor.
            for (int outer = enclosingControl(i); outer >= 0 && !named;
                 outer = enclosingControl(outer))
                named = reachedOut.value(outer, -1) == at;
            // Recorded even when not named, so the controls this one holds stay quiet in turn.
            reachedOut.insert(i, at);
            if (!named) {
                faults.append(
                        QStringLiteral("%1 reaches out of %2 (%3)")
                                .arg(describe(i), describe(at), sides.join(QStringLiteral(", "))));
            }
            break;
        }
        // The whole drawn rect, clips ignored, against the window widened by a pixel; a control
        // already named as reaching out of an ancestor is not named again for the window.
        if (!window.adjusted(-tolerance, -tolerance, tolerance, tolerance)
                     .contains(items_.at(i).drawn)
            && !reachedOut.contains(i))
            faults.append(QStringLiteral("%1 reaches out of the window (%2x%3)")
                                  .arg(describe(i))
                                  .arg(windowSize_.width())
                                  .arg(windowSize_.height()));
    }
    return faults;
}

namespace {

// The text cells of a row, the empty ones too, by the row's index.
QList<int> cellsOf(const WindowItems &items, int row)
{
    // Breadth first over all descendants, the row itself left out; hidden and empty cells are
    // kept.
    QList<int> cells;
    QList<int> pending = items.at(row).children;
    while (!pending.isEmpty()) {
        const int at = pending.takeFirst();
        if (items.at(at).has("text"))
            cells.append(at);
        pending += items.at(at).children;
    }
    return cells;
}

// The cell of the row that lies most under the heading's button; -1.
int cellUnder(const WindowItems &items, int row, int heading)
{
    // The cell sharing most width with the heading's rect, and more than a pixel of it; at equal
    // widths the first in breadth order stays, as only a larger share replaces it.
    int best = -1;
    qreal bestOverlap = tolerance;
    for (int cell : cellsOf(items, row)) {
        const qreal shared = horizontalOverlap(items.at(cell).rect, items.at(heading).rect);
        if (shared > bestOverlap) {
            bestOverlap = shared;
            best = cell;
        }
    }
    return best;
}

} // namespace

// For each heading showing with the prefix, the drawn text of its label must share some width with
// the drawn text of its cell in every row. Missing headings or rows are reported, and the check
// still runs on what there is.
QStringList WindowItems::headingsOffTheirColumns(const QString &headingPrefix,
                                                 const QString &rowPrefix) const
{
    QStringList faults;
    const QList<int> rows = findAll(rowPrefix);
    const QList<int> headings = findAll(headingPrefix);
    if (headings.isEmpty())
        faults.append(QStringLiteral("No column heading %1... shows").arg(headingPrefix));
    if (rows.isEmpty())
        faults.append(QStringLiteral("No row %1... shows").arg(rowPrefix));
    for (int heading : headings) {
        const int label = textOf(heading);
        if (label < 0) {
            faults.append(QStringLiteral("%1 shows no text").arg(describe(heading)));
            continue;
        }
        const QRectF headingText = items_.at(label).drawn;
        QStringList off;
        int judged = 0;
        for (int row : rows) {
            const int cell = cellUnder(*this, row, heading);
            if (cell < 0) {
                off << QStringLiteral("no cell of %1 under it").arg(items_.at(row).name);
                continue;
            }
            // Empty cells say nothing of where the column's text goes, so they are not judged.
            if (items_.at(cell).text.trimmed().isEmpty())
                continue;
            ++judged;
            const QRectF cellText = items_.at(cell).drawn;
            // Edges that only touch count as off: heading text over 100..160 and cell text over
            // 160..200 share 0.
            if (horizontalOverlap(cellText, headingText) <= 0) {
                off << QStringLiteral("'%1' at x %2..%3")
                                .arg(items_.at(cell).text)
                                .arg(std::round(cellText.left()))
                                .arg(std::round(cellText.right()));
            }
        }
        if (!off.isEmpty()) {
            // At most three offending cells are listed, then "...".
            faults.append(QStringLiteral("%1 has its text at x %2..%3, not over its column: %4")
                                  .arg(describe(heading))
                                  .arg(std::round(headingText.left()))
                                  .arg(std::round(headingText.right()))
                                  .arg(off.mid(0, 3).join(QStringLiteral("; "))
                                       + (off.size() > 3 ? QStringLiteral("; ...") : QString())));
        } else if (judged == 0 && !rows.isEmpty()) {
            faults.append(
                    QStringLiteral("%1 has no cell with text below it").arg(describe(heading)));
        }
    }
    return faults;
}

// The rows, from the top down, must show 1, 2, 3 and on under the heading, one fault per row that
// does not; the third row showing '4' or nothing is named with what it shows and 3.
QStringList WindowItems::unnumberedRows(const QString &heading, const QString &rowPrefix) const
{
    const int head = find(heading);
    if (head < 0)
        return { QStringLiteral("No column heading %1 shows").arg(heading) };
    const QList<int> rows = findAll(rowPrefix);
    if (rows.isEmpty())
        return { QStringLiteral("No row %1... shows").arg(rowPrefix) };
    QStringList faults;
    for (int i = 0; i < rows.size(); ++i) {
        const int cell = cellUnder(*this, rows.at(i), head);
        const QString shownText = cell < 0 ? QString() : items_.at(cell).text.trimmed();
        if (shownText != QString::number(i + 1)) {
            faults.append(QStringLiteral("%1 shows %2 under %3 instead of %4")
                                  .arg(items_.at(rows.at(i)).name,
                                       cell < 0 ? QStringLiteral("nothing")
                                                : QStringLiteral("'%1'").arg(shownText),
                                       heading)
                                  .arg(i + 1));
        }
    }
    return faults;
}

// Rows here are the direct children of a content item, that is, of what a list scrolls; a tab
// bar's own tabs are left out, and the fault gives how much of the row's height lies under the
// bar.
QStringList WindowItems::rowsUnderTabBars() const
{
    QStringList faults;
    for (int bar = 0; bar < items_.size(); ++bar) {
        if (!items_.at(bar).has("tabbar") || !shows(bar))
            continue;
        for (int row = 0; row < items_.size(); ++row) {
            const int content = items_.at(row).parent;
            if (content < 0 || !items_.at(content).has("content") || !shows(row)
                || isAncestor(bar, row))
                continue;
            if (overlap(shown(row), shown(bar))) {
                const QRectF common = shown(row).intersected(shown(bar));
                faults.append(QStringLiteral("%1 is under %2 (%3 of its %4 pixels of height)")
                                      .arg(describe(row), describe(bar))
                                      .arg(std::round(common.height()))
                                      .arg(std::round(items_.at(row).rect.height())));
            }
        }
    }
    return faults;
}

// The first text that shows and contains the name anywhere in it, lying neither in nor at an item
// whose name starts with the row prefix. With an empty prefix every item matches it, so this finds
// nothing.
int WindowItems::nameText(const QString &name, const QString &rowPrefix) const
{
    for (int i = 0; i < items_.size(); ++i) {
        const ProbeItem &item = items_.at(i);
        if (!item.has("text") || !shows(i) || !item.text.contains(name))
            continue;
        bool inRow = false;
        for (int at = i; at >= 0 && !inRow; at = items_.at(at).parent)
            inRow = items_.at(at).name.startsWith(rowPrefix);
        if (!inRow)
            return i;
    }
    return -1;
}

// Empty when the name shows; otherwise a single fault listing the texts that do show outside the
// rows, each cut to 30 characters.
QStringList WindowItems::nameNotShown(const QString &name, const QString &rowPrefix) const
{
    if (nameText(name, rowPrefix) >= 0)
        return {};
    QStringList texts;
    for (int i = 0; i < items_.size(); ++i) {
        const ProbeItem &item = items_.at(i);
        if (!item.has("text") || !shows(i) || item.text.trimmed().isEmpty())
            continue;
        bool inRow = false;
        for (int at = i; at >= 0 && !inRow; at = items_.at(at).parent)
            inRow = items_.at(at).name.startsWith(rowPrefix);
        if (!inRow)
            texts << item.text.left(30);
    }
    return { QStringLiteral("No text outside the %1... rows names \"%2\"; the texts that show: %3")
                     .arg(rowPrefix, name, texts.join(QStringLiteral(" | "))) };
}

namespace {

// Whether the item is a scroll bar or lies in one, in a tooltip, or in
// what a Flickable scrolls: the rows of a list. A tab bar's tabs are such
// rows to the style, not to the eye.
bool apartFromTheLayout(const WindowItems &items, int index)
{
    // The walk starts at the item itself.
    for (int at = index; at >= 0; at = items.at(at).parent) {
        const ProbeItem &item = items.at(at);
        if (item.has("scrollbar") || item.has("tooltip"))
            return true;
        if (item.has("content")) {
            bool tabs = false;
            // Content held by a tab bar is part of the layout.
            for (int bar = item.parent; bar >= 0 && !tabs; bar = items.at(bar).parent)
                tabs = items.at(bar).has("tabbar");
            if (!tabs)
                return true;
        }
    }
    return false;
}

} // namespace

// Each control that takes input and is no part of a scroll bar, tooltip or list must keep the
// margin from every edge of the window. With a margin of 8, a control whose shown left edge is at
// 6.5 is under 7, the margin less a pixel: "left 6.5".
QStringList WindowItems::nearTheWindowEdges(qreal margin) const
{
    QStringList faults;
    const QRectF window(QPointF(0, 0), windowSize_);
    for (int i = 0; i < items_.size(); ++i) {
        if (!isControl(i) || !items_.at(i).has("interactive") || apartFromTheLayout(*this, i))
            continue;
        const QRectF place = shown(i);
        QStringList sides;
        if (place.left() - window.left() < margin - tolerance)
            sides << QStringLiteral("left %1").arg(place.left() - window.left());
        if (window.right() - place.right() < margin - tolerance)
            sides << QStringLiteral("right %1").arg(window.right() - place.right());
        if (place.top() - window.top() < margin - tolerance)
            sides << QStringLiteral("top %1").arg(place.top() - window.top());
        if (window.bottom() - place.bottom() < margin - tolerance)
            sides << QStringLiteral("bottom %1").arg(window.bottom() - place.bottom());
        if (!sides.isEmpty())
            faults.append(QStringLiteral("%1 is near the window's edge (%2 px; at least %3)")
                                  .arg(describe(i), sides.join(QStringLiteral(", ")))
                                  .arg(margin));
    }
    return faults;
}

// Window controls the pop-up covers in part, leaving a strip too thin to use. A pop-up spanning a
// button's whole height from x 20 on, over a button from x 10 to 100, leaves a strip of 10; with a
// least of 16 that is a fault.
QStringList WindowItems::peekingFromUnder(const QString &popup, qreal least) const
{
    const int cover = find(popup);
    if (cover < 0)
        return { QStringLiteral("No pop-up %1 shows").arg(popup) };
    const QRectF over = shown(cover);
    QStringList faults;
    for (int i = 0; i < items_.size(); ++i) {
        if (!isControl(i) || items_.at(i).has("flickable") || apartFromTheLayout(*this, i))
            continue;
        // The window's own controls, not those of a pop-up.
        bool inOverlay = false;
        for (int at = i; at >= 0 && !inOverlay; at = items_.at(at).parent)
            inOverlay = items_.at(at).has("overlay") || items_.at(at).has("popup");
        const QRectF place = shown(i);
        // Controls wholly covered or not covered at all leave no strip.
        if (inOverlay || !overlap(place, over) || over.contains(place))
            continue;
        // Covered along its whole height, what shows is a strip at its left
        // or right; along its whole width, at its top or bottom. A control
        // under a corner of the pop-up shows along one side at least.
        qreal strip = -1;
        if (over.top() <= place.top() + tolerance && over.bottom() >= place.bottom() - tolerance)
            strip = std::max<qreal>(0, over.left() - place.left())
                    + std::max<qreal>(0, place.right() - over.right());
        else if (over.left() <= place.left() + tolerance
                 && over.right() >= place.right() - tolerance)
            strip = std::max<qreal>(0, over.top() - place.top())
                    + std::max<qreal>(0, place.bottom() - over.bottom());
        // A control under a corner keeps strip at -1 and is not named; nor is a strip of a pixel
        // or less.
        if (strip > tolerance && strip < least)
            faults.append(QStringLiteral("%1 shows a strip of %2 px beside %3 (at least %4)")
                                  .arg(describe(i))
                                  .arg(std::round(strip))
                                  .arg(describe(cover))
                                  .arg(least));
    }
    return faults;
}

// Outermost focusable places in the probe's order. A Flickable not a list only counts when some
// control lies in it, and a list only when it has rows; disabled items, scroll bars and what does
// not show never count. A candidate within another candidate, an overlay, a pop-up or a tooltip is
// no stop of the window.
QList<int> WindowItems::tabStops() const
{
    QList<bool> holdsControl(items_.size(), false);
    for (int i = 0; i < items_.size(); ++i) {
        if (!isControl(i))
            continue;
        for (int at = items_.at(i).parent; at >= 0; at = items_.at(at).parent)
            holdsControl[at] = true;
    }
    QList<bool> candidate(items_.size(), false);
    for (int i = 0; i < items_.size(); ++i) {
        const ProbeItem &item = items_.at(i);
        if (!shows(i) || item.has("disabled") || item.has("scrollbar"))
            continue;
        candidate[i] = item.has("interactive") || item.has("tabstop") || item.has("tabbar")
                || (item.has("list") && item.has("rows"))
                || (item.has("flickable") && !item.has("list") && holdsControl.at(i));
    }
    QList<int> stops;
    for (int i = 0; i < items_.size(); ++i) {
        if (!candidate.at(i))
            continue;
        bool inside = false;
        for (int at = items_.at(i).parent; at >= 0 && !inside; at = items_.at(at).parent) {
            const ProbeItem &outer = items_.at(at);
            inside = outer.has("overlay") || outer.has("popup") || outer.has("tooltip")
                    || candidate.at(at);
        }
        if (!inside)
            stops.append(i);
    }
    return stops;
}

int WindowItems::stopHolding(const QList<int> &stops, int item) const
{
    // The first stop in the list that is the item or holds it; -1 when none does.
    for (int stop : stops) {
        if (stop == item || isAncestor(stop, item))
            return stop;
    }
    return -1;
}

// Each step between places in the list must go right or down by more than a pixel; a step going
// neither, like one from 100,40 to 20,40 on the same line, is named by the two places' names. A
// step from 100,10 to 20,40 goes down, to the next line, and passes.
QStringList WindowItems::readingOrderFaults(const QList<QPair<QString, QRectF>> &places)
{
    QStringList faults;
    for (int i = 1; i < places.size(); ++i) {
        const QRectF &from = places.at(i - 1).second;
        const QRectF &to = places.at(i).second;
        if (to.left() > from.left() + tolerance || to.top() > from.top() + tolerance)
            continue;
        faults.append(QStringLiteral("from %1 back to %2")
                              .arg(places.at(i - 1).first, places.at(i).first));
    }
    return faults;
}

} // namespace VelloraTest
