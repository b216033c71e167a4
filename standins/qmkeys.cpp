#include "qmkeys.h"

#include <QList>

namespace MeeGo {

namespace {

// GUI thread only, like the objects it lists. Never destroyed: key objects
// owned by add-ons die in the clean-up of static objects at process exit,
// which may come after a function-local static list would be gone.
QList<QmKeys *> &liveKeys()
{
    static QList<QmKeys *> *keys = new QList<QmKeys *>;
    return *keys;
}

} // namespace

QmKeys::QmKeys(QObject *parent) : QObject(parent)
{
    liveKeys().append(this);
}

QmKeys::~QmKeys()
{
    liveKeys().removeAll(this);
}

void QmKeys::report(int key, int state)
{
    // A copy: a receiver may destroy a key object while the event is handed on.
    const QList<QmKeys *> keys = liveKeys();
    for (QmKeys *keysObject : keys) {
        if (liveKeys().contains(keysObject))
            emit keysObject->keyEvent(static_cast<Key>(key), static_cast<State>(state));
    }
}

} // namespace MeeGo
