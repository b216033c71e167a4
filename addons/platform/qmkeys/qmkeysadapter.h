#pragma once

#include "qmkeys.h"

#include <QObject>

// Hands the phone's hardware and accessory key reports to the QML interface
// as Qt key codes. The adapter does not act on a key itself: the interface
// decides what each key does through keyPressed() and keyReleased(). Keys it
// does not know are dropped.
//
// The other signals belong to the interface the QML side may connect to; the
// adapter never emits them.
//
// Threads: the GUI thread only, where the key service reports; no locks.
class QmKeysAdapter : public QObject
{
    Q_OBJECT

public:
    explicit QmKeysAdapter(QObject *parent = nullptr);

signals:
    void connected();
    void disconnected();
    void playOrPause();
    void play();
    void pause();
    void stop();
    void next();
    void previous();
    void seekForward();
    void seekBackward();
    void volumeUp();
    void volumeDown();
    void keyPressed(int keyCode);
    void keyReleased(int keyCode);

private slots:
    void handleQmKeysKeyEvent(MeeGo::QmKeys::Key key, MeeGo::QmKeys::State state);

private:
    MeeGo::QmKeys keys_;
};
