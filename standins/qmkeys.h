#pragma once

#include <QObject>

namespace MeeGo {

// Our own stand-in for the phone's hardware-key service: each object reports
// the key events of the device's media, volume and call keys through
// keyEvent(). A desktop has no such service, so the reports come from
// QmKeys::report(), which hands one event to every live object; tests and any
// desktop source of media keys feed the player through it.
//
// Key numbers outside the named ones are passed on unchanged: the receiver
// decides which keys it knows.
//
// Threads: the GUI thread only, like the service it stands in for; no locks.
class QmKeys : public QObject
{
    Q_OBJECT

public:
    enum Key : int {
        UnknownKey = 0,
        VolumeUp = 2,
        VolumeDown = 3,
        Phone = 4,
        PlayPause = 5,
        Stop = 6,
        Forward = 7,
        Rewind = 8,
        Right = 15,
        Left = 16,
        Pause = 17,
        Play = 18
    };
    Q_ENUM(Key)

    enum State : int { KeyUp = 0, KeyDown = 1, KeyHeld = 2 };
    Q_ENUM(State)

    explicit QmKeys(QObject *parent = nullptr);
    ~QmKeys() override;

    // Emits keyEvent(key, state) on every live object, in order of creation.
    static void report(int key, int state);

signals:
    void keyEvent(MeeGo::QmKeys::Key key, MeeGo::QmKeys::State state);
};

} // namespace MeeGo
