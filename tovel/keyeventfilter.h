#pragma once

#include <QEvent>
#include <QObject>
#include <QString>

class DeclarativeKeyEvent;

// Shows script code every key press and release that reaches the filter's
// parent, before the parent handles it, and lets a handler swallow the key by
// accepting it. It can also make up keys, either for its script listeners
// alone or for real delivery to the parent. Installed by the application as
// the event filter of its view.
//
// Threads: GUI thread.
class KeyEventFilter : public QObject
{
    Q_OBJECT

    // Scripts read the interval as this property; the invokable of the same
    // name is for native callers, since a property hides a method of its name.
    Q_PROPERTY(int inputInterval READ inputInterval CONSTANT)

public:
    // The parent is the object whose keys are filtered.
    explicit KeyEventFilter(QObject *parent = nullptr);

    // The time in milliseconds within which key presses count as one typed
    // sequence.
    Q_INVOKABLE int inputInterval() const;

    // The key code, modifier bits included, in the portable text form of a
    // key sequence ("Ctrl+A").
    Q_INVOKABLE QString keyToString(int key) const;
    // The modifiers alone for a modifier key, else the key code with the
    // modifier bits: the form keyToString takes. 0 for no event.
    Q_INVOKABLE int interpretKeyEvent(DeclarativeKeyEvent *event) const;

    // Emit a made-up key to the script listeners only; true when one of them
    // accepted it.
    Q_INVOKABLE bool injectKeyPressed(int key, int modifiers = 0, const QString &text = QString(),
                                      bool autorep = false, ushort count = 1);
    Q_INVOKABLE bool injectKeyReleased(int key, int modifiers = 0, const QString &text = QString(),
                                       bool autorep = false, ushort count = 1);

    // Send a made-up key to the parent, through its event filters (this one
    // included); the answer of the delivery.
    Q_INVOKABLE bool sendKeyPressedToFilteredObject(int key, int modifiers = 0,
                                                    const QString &text = QString(),
                                                    bool autorep = false, ushort count = 1);
    Q_INVOKABLE bool sendKeyReleasedToFilteredObject(int key, int modifiers = 0,
                                                     const QString &text = QString(),
                                                     bool autorep = false, ushort count = 1);

signals:
    void keyPressed(DeclarativeKeyEvent *event);
    void keyReleased(DeclarativeKeyEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool inject(QEvent::Type type, int key, int modifiers, const QString &text, bool autorep,
                ushort count);
    bool send(QEvent::Type type, int key, int modifiers, const QString &text, bool autorep,
              ushort count);
    // Emits the signal that fits the event's type; whether a handler
    // accepted it.
    bool report(DeclarativeKeyEvent *event);
};
