#pragma once

#include <QObject>

namespace MeeGo {

// Our own stand-in for the phone's display-state service, as far as the
// player uses it: pausing screen blanking. On a desktop the pause becomes an
// inhibit request to the desktop's screen saver on the session bus
// (org.freedesktop.ScreenSaver), held until the object is destroyed; without
// a session bus or a screen saver there, nothing happens.
//
// Threads: the GUI thread only; no locks.
class QmDisplayState : public QObject
{
    Q_OBJECT

public:
    explicit QmDisplayState(QObject *parent = nullptr);
    ~QmDisplayState() override;

    // Asks for the pause; true when it was asked for (the answer arrives
    // later and is not waited for).
    bool setBlankingPause();
    // Ends the pause asked for earlier, if any.
    bool cancelBlankingPause();

private:
    uint cookie_ = 0;
    bool pending_ = false;
};

} // namespace MeeGo
