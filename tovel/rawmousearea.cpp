#include "rawmousearea.h"

#include "declarativemouseevent.h"

#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cmath>
#include <limits>

namespace {

// Cut toward zero, kept inside int for coordinates far outside any screen.
int truncatedCoordinate(qreal value)
{
    constexpr qreal lowest = std::numeric_limits<int>::min();
    constexpr qreal highest = std::numeric_limits<int>::max();
    if (std::isnan(value))
        return 0;
    return int(qBound(lowest, std::trunc(value), highest));
}

} // namespace

RawMouseArea::RawMouseArea(QQuickItem *parent) : QQuickItem(parent) { }

RawMouseArea::~RawMouseArea()
{
    ungrabMouse();
}

void RawMouseArea::grabMouse()
{
    QQuickWindow *window = this->window();
    if (!window) {
        qWarning("RawMouseArea::grabMouse: cannot grab the mouse outside a window");
        return;
    }
    if (!isVisible()) {
        qWarning("RawMouseArea::grabMouse: cannot grab the mouse while invisible");
        return;
    }
    if (grabbedWindow_ == window)
        return;

    ungrabMouse();
    grabbedWindow_ = window;
    window->installEventFilter(this);
    releaseOtherGrabber();
}

void RawMouseArea::ungrabMouse()
{
    if (grabbedWindow_)
        grabbedWindow_->removeEventFilter(this);
    grabbedWindow_ = nullptr;
}

bool RawMouseArea::hasMouseGrab() const
{
    return !grabbedWindow_.isNull();
}

void RawMouseArea::mousePressEvent(QMouseEvent *event)
{
    report(event);
}

void RawMouseArea::mouseMoveEvent(QMouseEvent *event)
{
    report(event);
}

void RawMouseArea::mouseReleaseEvent(QMouseEvent *event)
{
    report(event);
}

bool RawMouseArea::eventFilter(QObject *watched, QEvent *event)
{
    if (!grabbedWindow_ || watched != grabbedWindow_)
        return QQuickItem::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        releaseOtherGrabber();
        report(static_cast<QMouseEvent *>(event));
        return true;
    case QEvent::MouseButtonDblClick:
        // The press of the second click has been reported already.
        return true;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // Kept from the window's items and left unaccepted, a touch comes
        // back as the mouse events the application makes of it, and those
        // are reported like any other.
        event->ignore();
        return true;
    default:
        return false;
    }
}

void RawMouseArea::itemChange(ItemChange change, const ItemChangeData &value)
{
    switch (change) {
    case ItemSceneChange:
        ungrabMouse();
        break;
    case ItemVisibleHasChanged:
    case ItemEnabledHasChanged:
        if (!value.boolValue)
            ungrabMouse();
        break;
    default:
        break;
    }
    QQuickItem::itemChange(change, value);
}

void RawMouseArea::report(QMouseEvent *event)
{
    const QPointF position = mapFromScene(event->scenePosition());
    DeclarativeMouseEvent mouse(truncatedCoordinate(position.x()),
                                truncatedCoordinate(position.y()), int(event->button()),
                                int(event->buttons()), int(event->modifiers()));
    // The object dies with this call; the engine must never try to own it.
    QQmlEngine::setObjectOwnership(&mouse, QQmlEngine::CppOwnership);

    switch (event->type()) {
    case QEvent::MouseButtonPress:
        emit pressed(&mouse);
        break;
    case QEvent::MouseMove:
        emit moved(&mouse);
        break;
    case QEvent::MouseButtonRelease:
        emit released(&mouse);
        break;
    default:
        return;
    }
    event->setAccepted(mouse.isAccepted());
}

void RawMouseArea::releaseOtherGrabber()
{
    // Whatever item held the window's own mouse grab is told that it lost
    // it, as a mouse area that must not wait for a release it will never get.
    if (!grabbedWindow_)
        return;
    QQuickItem *grabber = grabbedWindow_->mouseGrabberItem();
    if (grabber && grabber != this)
        grabber->ungrabMouse();
}
