#pragma once

#include <QPointer>
#include <QQuickItem>

class DeclarativeMouseEvent;
class QMouseEvent;
class QQuickWindow;

// Hands the scene's raw mouse presses, moves and releases to script code as
// DeclarativeMouseEvent objects, whose `accepted` decides whether the event
// counts as accepted. The item accepts no mouse buttons, so it hears nothing
// until it grabs the mouse: from then on it receives every mouse event of its
// window, inside or outside its own bounds, and no other item of the window
// does, until it lets go. Touches are taken as the mouse while it holds the
// grab. Hiding or disabling the item, or taking it out of its window, ends the
// grab.
//
// Threads: GUI thread.
class RawMouseArea : public QQuickItem
{
    Q_OBJECT

public:
    explicit RawMouseArea(QQuickItem *parent = nullptr);
    ~RawMouseArea() override;

    // Grabs the mouse of the item's window; a later grab of another raw mouse
    // area takes precedence until that one lets go.
    Q_INVOKABLE void grabMouse();
    Q_INVOKABLE void ungrabMouse();

    bool hasMouseGrab() const;

signals:
    void pressed(DeclarativeMouseEvent *mouse);
    void moved(DeclarativeMouseEvent *mouse);
    void released(DeclarativeMouseEvent *mouse);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void report(QMouseEvent *event);
    void releaseOtherGrabber();

    // The window whose mouse events this item takes while it holds the grab.
    QPointer<QQuickWindow> grabbedWindow_;
};
