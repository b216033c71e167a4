/*
 * Turns key events of the parent, and keys made up by script calls, into DeclarativeKeyEvent
 * objects and emits them as keyPressed or keyReleased through report. report answers whether a
 * listener accepted the key, and eventFilter returns that answer, so an accepted key never reaches
 * the parent. inject goes straight to report. send builds a real QKeyEvent and delivers it to the
 * parent, so it passes through this filter and its listeners first.
 */
#include "keyeventfilter.h"

#include "declarativekeyevent.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QQmlEngine>
#include <QStyleHints>

KeyEventFilter::KeyEventFilter(QObject *parent) : QObject(parent) { }

int KeyEventFilter::inputInterval() const
{
    return QGuiApplication::styleHints()->keyboardInputInterval();
}

QString KeyEventFilter::keyToString(int key) const
{
    // PortableText gives the same words on every platform: Qt::Key_A combined with
    // Qt::ControlModifier reads "Ctrl+A".
    return QKeySequence(key).toString(QKeySequence::PortableText);
}

int KeyEventFilter::interpretKeyEvent(DeclarativeKeyEvent *event) const
{
    if (!event)
        return 0;

    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        // Pressing Shift alone yields just the modifier bits, so a modifier key is never added on
        // top of its own modifier bit.
        return event->modifiers();
    default:
        break;
    }
    if (event->modifiers() == Qt::NoModifier)
        return event->key();
    return event->key() | event->modifiers();
}

bool KeyEventFilter::injectKeyPressed(int key, int modifiers, const QString &text, bool autorep,
                                      ushort count)
{
    return inject(QEvent::KeyPress, key, modifiers, text, autorep, count);
}

bool KeyEventFilter::injectKeyReleased(int key, int modifiers, const QString &text, bool autorep,
                                       ushort count)
{
    return inject(QEvent::KeyRelease, key, modifiers, text, autorep, count);
}

bool KeyEventFilter::sendKeyPressedToFilteredObject(int key, int modifiers, const QString &text,
                                                    bool autorep, ushort count)
{
    return send(QEvent::KeyPress, key, modifiers, text, autorep, count);
}

bool KeyEventFilter::sendKeyReleasedToFilteredObject(int key, int modifiers, const QString &text,
                                                     bool autorep, ushort count)
{
    return send(QEvent::KeyRelease, key, modifiers, text, autorep, count);
}

bool KeyEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != parent())
        return QObject::eventFilter(watched, event);
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;

    // The cast holds because only key presses and releases get this far. spontaneous() lets
    // listeners tell a key from the system from one delivered by send.
    DeclarativeKeyEvent keyEvent(*static_cast<QKeyEvent *>(event), event->spontaneous());
    return report(&keyEvent);
}

bool KeyEventFilter::inject(QEvent::Type type, int key, int modifiers, const QString &text,
                            bool autorep, ushort count)
{
    DeclarativeKeyEvent keyEvent(type, key, Qt::KeyboardModifiers(modifiers), text, autorep, count);
    return report(&keyEvent);
}

bool KeyEventFilter::send(QEvent::Type type, int key, int modifiers, const QString &text,
                          bool autorep, ushort count)
{
    // Without a filtered object there is nobody to deliver to; the
    // application would count a delivery to nobody as handled.
    QObject *target = parent();
    if (!QCoreApplication::instance() || !target)
        return false;

    QKeyEvent keyEvent(type, key, Qt::KeyboardModifiers(modifiers), text, autorep, count);
    // A QEvent starts accepted; clearing it makes the delivery's answer depend on a receiver
    // accepting the key.
    keyEvent.setAccepted(false);
    return QCoreApplication::sendEvent(target, &keyEvent);
}

bool KeyEventFilter::report(DeclarativeKeyEvent *event)
{
    // The object dies with this call; the engine must never try to own it.
    QQmlEngine::setObjectOwnership(event, QQmlEngine::CppOwnership);
    if (event->keyEvent().type() == QEvent::KeyPress)
        emit keyPressed(event);
    else
        emit keyReleased(event);
    // Listeners must handle the signal while it is emitted: the event lives on the caller's stack
    // and is gone once report returns.
    return event->isAccepted();
}
