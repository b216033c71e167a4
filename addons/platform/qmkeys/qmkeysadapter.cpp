/*
 * Turns the key service's reports into Qt key codes for the QML side. The constructor makes the
 * QmKeys instance as a member and connects its keyEvent to the handler. The handler looks the key
 * up in a fixed table and emits keyPressed() or keyReleased() with the matching Qt code; a key
 * with no entry produces no signal.
 */
#include "qmkeysadapter.h"

namespace {

// Searched from the top, so if a platform key were listed twice only its first entry would ever be
// used.
const struct
{
    int platformKey;
    Qt::Key qtKey;
} keyTable[] = {
    { MeeGo::QmKeys::VolumeUp, Qt::Key_VolumeUp },
    { MeeGo::QmKeys::VolumeDown, Qt::Key_VolumeDown },
    { MeeGo::QmKeys::Phone, Qt::Key_ToggleCallHangup },
    { MeeGo::QmKeys::PlayPause, Qt::Key_MediaTogglePlayPause },
    { MeeGo::QmKeys::Stop, Qt::Key_MediaStop },
    { MeeGo::QmKeys::Forward, Qt::Key_AudioForward },
    { MeeGo::QmKeys::Rewind, Qt::Key_AudioRewind },
    { MeeGo::QmKeys::Right, Qt::Key_MediaNext },
    { MeeGo::QmKeys::Left, Qt::Key_MediaPrevious },
    { MeeGo::QmKeys::Pause, Qt::Key_MediaPause },
    { MeeGo::QmKeys::Play, Qt::Key_MediaPlay },
};

} // namespace

QmKeysAdapter::QmKeysAdapter(QObject *parent) : QObject(parent), keys_(this)
{
    connect(&keys_, &MeeGo::QmKeys::keyEvent, this, &QmKeysAdapter::handleQmKeysKeyEvent);
}

void QmKeysAdapter::handleQmKeysKeyEvent(MeeGo::QmKeys::Key key, MeeGo::QmKeys::State state)
{
    for (const auto &entry : keyTable) {
        if (entry.platformKey != key)
            continue;
        // A held key repeats as a press; everything else counts as a release.
        if (state == MeeGo::QmKeys::KeyDown || state == MeeGo::QmKeys::KeyHeld)
            emit keyPressed(entry.qtKey);
        else
            emit keyReleased(entry.qtKey);
        // Stops at the first match: each report emits at most one signal.
        return;
    }
}
