#pragma once

#include <QKeyEvent>
#include <QObject>
#include <QString>

// One key press or release as KeyEventFilter hands it to script handlers. It
// holds a key event of its own, made from the reported one or from the
// arguments of an injected key, so the native codes of the window system do
// not reach it and read 0. It lives only while the signal that carries it is
// emitted; handlers that set `accepted` swallow the key.
//
// Threads: GUI thread.
class DeclarativeKeyEvent : public QObject
{
    Q_OBJECT

    Q_PROPERTY(int key READ key CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(int modifiers READ modifiers CONSTANT)
    Q_PROPERTY(bool isAutoRepeat READ isAutoRepeat CONSTANT)
    Q_PROPERTY(bool isSpontaneous READ isSpontaneous CONSTANT)
    Q_PROPERTY(int count READ count CONSTANT)
    Q_PROPERTY(bool accepted READ isAccepted WRITE setAccepted)
    Q_PROPERTY(quint32 nativeScanCode READ nativeScanCode CONSTANT)
    Q_PROPERTY(quint32 nativeVirtualKey READ nativeVirtualKey CONSTANT)
    Q_PROPERTY(quint32 nativeModifiers READ nativeModifiers CONSTANT)

public:
    // A copy of event's type, key, modifiers, text, auto-repeat flag and
    // count; the copy starts not accepted.
    DeclarativeKeyEvent(const QKeyEvent &event, bool isSpontaneous);
    // A made-up key; not spontaneous and not accepted.
    DeclarativeKeyEvent(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                        const QString &text, bool autorep, ushort count);

    int key() const { return event_.key(); }
    QString text() const { return event_.text(); }
    int modifiers() const { return int(event_.modifiers()); }
    bool isAutoRepeat() const { return event_.isAutoRepeat(); }
    bool isSpontaneous() const { return isSpontaneous_; }
    int count() const { return event_.count(); }
    bool isAccepted() const { return event_.isAccepted(); }
    void setAccepted(bool accepted) { event_.setAccepted(accepted); }
    quint32 nativeScanCode() const { return event_.nativeScanCode(); }
    quint32 nativeVirtualKey() const { return event_.nativeVirtualKey(); }
    quint32 nativeModifiers() const { return event_.nativeModifiers(); }

    const QKeyEvent &keyEvent() const { return event_; }

private:
    QKeyEvent event_;
    bool isSpontaneous_;
};
