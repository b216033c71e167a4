/*
 * Holds the raw mouse event's values as given, starting out accepted.
 */
#include "declarativemouseevent.h"

DeclarativeMouseEvent::DeclarativeMouseEvent(int x, int y, int button, int buttons, int modifiers)
    : x_(x), y_(y), button_(button), buttons_(buttons), modifiers_(modifiers), accepted_(true)
{
}
