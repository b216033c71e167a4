#include "declarativekeyevent.h"

// QKeyEvent::modifiers() toggles the bit of a modifier key itself, so that a
// Shift press reports Shift held; the copy takes the modifiers as stored, or
// the bit would be toggled twice.
DeclarativeKeyEvent::DeclarativeKeyEvent(const QKeyEvent &event, bool isSpontaneous)
    : DeclarativeKeyEvent(event.type(), event.key(), event.QInputEvent::modifiers(), event.text(),
                          event.isAutoRepeat(), event.count())
{
    isSpontaneous_ = isSpontaneous;
}

DeclarativeKeyEvent::DeclarativeKeyEvent(QEvent::Type type, int key,
                                         Qt::KeyboardModifiers modifiers, const QString &text,
                                         bool autorep, ushort count)
    : event_(type, key, modifiers, text, autorep, count), isSpontaneous_(false)
{
    event_.setAccepted(false);
}
