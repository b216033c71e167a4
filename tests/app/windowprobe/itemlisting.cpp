// Every visible item of a Qt Quick scene as lines of text.

#include "itemlisting.h"

#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QUrl>

namespace VelloraTest {

namespace {

// Removes everything from the first "_QML_" or "_QMLTYPE_" followed by digits to the end of the
// class name, so a C++ class such as QQuickText keeps its whole name.
QString typeName(const QObject *object)
{
    // A QML type's class carries numbers, one or two: "Button_QMLTYPE_12_QML_13".
    static const QRegularExpression generated(QStringLiteral("_QML(TYPE)?_\\d+.*$"));
    return QString::fromLatin1(object->metaObject()->className()).remove(generated);
}

// Tabs and line breaks become spaces, because each item must stay on one line and a tab inside a
// name or text would shift every later field.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\t'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QChar::LineSeparator, QLatin1Char(' '));
}

// Each value has one decimal, so a rectangle at 12,700 of 96x30 reads "12.0,700.0,96.0,30.0".
QString fieldRect(const QRectF &rect)
{
    return QStringLiteral("%1,%2,%3,%4")
            .arg(rect.x(), 0, 'f', 1)
            .arg(rect.y(), 0, 'f', 1)
            .arg(rect.width(), 0, 'f', 1)
            .arg(rect.height(), 0, 'f', 1);
}

// The item's address in hex serves as its id for as long as the item lives, so a child's parent
// field matches its parent's own id field.
QString idText(const void *pointer)
{
    return QString::number(quintptr(pointer), 16);
}

// Returns at the first class that matches; an empty list gives false.
bool inheritsAny(const QObject *object, std::initializer_list<const char *> classes)
{
    for (const char *name : classes) {
        if (object->inherits(name))
            return true;
    }
    return false;
}

// The item's line without the leading mark.
} // namespace

// Fields, tab-separated, in this order: id, parent id, flags, type, name, rectangle, inner
// rectangle, text.
QString describeItem(const QQuickItem *item)
{
    QStringList flags;
    const bool control = item->inherits("QQuickControl");
    if (control)
        flags << QStringLiteral("control");
    const bool editable = inheritsAny(item, { "QQuickTextInput", "QQuickTextEdit" })
            && !item->property("readOnly").toBool();
    if (editable
        || inheritsAny(item,
                       { "QQuickAbstractButton", "QQuickSlider", "QQuickRangeSlider",
                         "QQuickComboBox", "QQuickSpinBox", "QQuickDial" }))
        flags << QStringLiteral("interactive");
    const bool text = inheritsAny(item, { "QQuickText", "QQuickTextInput", "QQuickTextEdit" });
    if (text)
        flags << QStringLiteral("text");
    const bool image = item->inherits("QQuickImage") && !item->property("source").toUrl().isEmpty();
    if (image)
        flags << QStringLiteral("image");
    if (item->activeFocusOnTab())
        flags << QStringLiteral("tabstop");
    if (item->clip())
        flags << QStringLiteral("clip");
    if (item->inherits("QQuickFlickable")) {
        flags << QStringLiteral("flickable");
        // The content must exceed the view by more than half a pixel: a view 200 wide with
        // contentWidth 200.4 gets no "scrolls-x".
        if (item->property("contentWidth").toReal() > item->width() + 0.5)
            flags << QStringLiteral("scrolls-x");
        if (item->property("contentHeight").toReal() > item->height() + 0.5)
            flags << QStringLiteral("scrolls-y");
    }
    if (inheritsAny(item, { "QQuickListView", "QQuickGridView" })) {
        flags << QStringLiteral("list");
        // "rows" only when the view reports a count above zero, so an empty list gets just "list".
        if (item->property("count").toInt() > 0)
            flags << QStringLiteral("rows");
    }
    const QQuickItem *parent = item->parentItem();
    // Only the Flickable's own content item is marked, not its other children such as scroll bars.
    if (parent && parent->inherits("QQuickFlickable")
        && parent->property("contentItem").value<QQuickItem *>() == item)
        flags << QStringLiteral("content");
    if (item->inherits("QQuickOverlay"))
        flags << QStringLiteral("overlay");
    if (item->inherits("QQuickPopupItem"))
        flags << QStringLiteral("popup");
    if (inheritsAny(item, { "QQuickScrollBar", "QQuickScrollIndicator" }))
        flags << QStringLiteral("scrollbar");
    if (item->inherits("QQuickTabBar"))
        flags << QStringLiteral("tabbar");
    // A tooltip is a popup item whose QObject parent is a ToolTip, so it carries both "popup" and
    // "tooltip".
    if (item->inherits("QQuickPopupItem") && item->parent()
        && item->parent()->inherits("QQuickToolTip"))
        flags << QStringLiteral("tooltip");
    if (item->property("checkable").toBool() && item->property("checked").toBool())
        flags << QStringLiteral("checked");
    if (!item->isEnabled())
        flags << QStringLiteral("disabled");
    if (control && item->property("visualFocus").toBool())
        flags << QStringLiteral("visualFocus");
    if (item->hasActiveFocus())
        flags << QStringLiteral("activeFocus");

    QString shownText;
    const QVariant textProperty = item->property("text");
    // The text is taken only when the "text" property is a string; otherwise an image gives its
    // source, and anything else gives an empty field.
    if (textProperty.metaType().id() == QMetaType::QString)
        shownText = textProperty.toString();
    else if (image)
        shownText = item->property("source").toUrl().toString();
    // A Text's bounding rectangle is that of its laid-out text; an Image's
    // of its painted picture.
    QString inner = QStringLiteral("-");
    // A text field draws its whole rectangle, whatever text it holds.
    if (text && item->inherits("QQuickText"))
        inner = fieldRect(item->mapRectToScene(item->boundingRect()));
    else if (image)
        inner = fieldRect(item->mapRectToScene(
                QRectF((item->width() - item->property("paintedWidth").toReal()) / 2,
                       (item->height() - item->property("paintedHeight").toReal()) / 2,
                       item->property("paintedWidth").toReal(),
                       item->property("paintedHeight").toReal())));
    QString name = item->objectName();
    // A popup's item carries no name; its popup does.
    if (name.isEmpty() && item->inherits("QQuickPopupItem") && item->parent())
        name = item->parent()->objectName();
    // An item with no parent item, such as the window's content item, gets "0" as its parent id.
    return idText(item) + QLatin1Char('\t') + (parent ? idText(parent) : QStringLiteral("0"))
            + QLatin1Char('\t') + flags.join(QLatin1Char(',')) + QLatin1Char('\t') + typeName(item)
            + QLatin1Char('\t') + oneLine(name) + QLatin1Char('\t')
            + fieldRect(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())))
            + QLatin1Char('\t') + inner + QLatin1Char('\t') + oneLine(shownText);
}

namespace {

// A list or grid view keeps delegates it made but does not lay out (one
// that came late from an asynchronous start, after the rows changed) in its
// content, visible but left out of the picture, wherever they happened to
// be. Only those the view holds at their index show.
bool heldBackByItsView(const QQuickItem *item)
{
    // The delegate's parent must be the very content item of a ListView or GridView; any other
    // item is never held back.
    const QQuickItem *content = item->parentItem();
    QQuickItem *view = content ? content->parentItem() : nullptr;
    if (!view || !inheritsAny(view, { "QQuickListView", "QQuickGridView" })
        || view->property("contentItem").value<QQuickItem *>() != content)
        return false;
    // The row comes from the delegate's own "index" property, or else from its QML context object.
    QVariant index = item->property("index");
    if (!index.isValid()) {
        const QQmlContext *context = qmlContext(item);
        if (context && context->contextObject())
            index = context->contextObject()->property("index");
    }
    bool isNumber = false;
    const int row = index.toInt(&isNumber);
    // A header, a footer or a section has no row.
    if (!isNumber || row < 0)
        return false;
    QQuickItem *laidOut = nullptr;
    // When the view has no item at that row, laidOut stays null, and the delegate counts as held
    // back.
    QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, laidOut),
                              Q_ARG(int, row));
    return laidOut != item;
}

void listVisibleItems(const QQuickItem *item, qreal opacity, QString *lines)
{
    // Opacity multiplies down the tree: 0.5 under 0.5 gives 0.25, and any ancestor at 0 makes
    // every item below it count as hidden.
    opacity *= item->opacity();
    // Returning here drops the whole subtree, so the children of a hidden or held-back item are
    // never listed.
    if (!item->isVisible() || opacity <= 0 || heldBackByItsView(item))
        return;
    lines->append(QStringLiteral("Probe item\t") + describeItem(item) + QLatin1Char('\n'));
    // Each item is listed before it recurses into its children, which puts every parent's line
    // before its children's lines.
    for (const QQuickItem *child : item->childItems())
        listVisibleItems(child, opacity, lines);
}

} // namespace

QString listWindowItems(QQuickWindow *window)
{
    // The header gives the window's size in logical pixels and its device pixel ratio, one "Probe
    // window" line per window.
    QString lines = QStringLiteral("Probe window %1 %2 %3\n")
                            .arg(window->width())
                            .arg(window->height())
                            .arg(window->devicePixelRatio());
    // The walk starts at the content item with full opacity.
    listVisibleItems(window->contentItem(), 1.0, &lines);
    return lines;
}

} // namespace VelloraTest
