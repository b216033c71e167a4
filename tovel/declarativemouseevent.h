#pragma once

#include <QObject>

// One raw mouse press, move or release as RawMouseArea hands it to script
// handlers. It lives only while the signal that carries it is emitted; the
// handlers decide through `accepted` whether the scene's event is accepted.
//
// Threads: GUI thread.
class DeclarativeMouseEvent : public QObject
{
    Q_OBJECT

    Q_PROPERTY(int x READ x CONSTANT)
    Q_PROPERTY(int y READ y CONSTANT)
    Q_PROPERTY(int button READ button CONSTANT)
    Q_PROPERTY(int buttons READ buttons CONSTANT)
    Q_PROPERTY(int modifiers READ modifiers CONSTANT)
    Q_PROPERTY(bool accepted READ isAccepted WRITE setAccepted)

public:
    // x and y in the receiving item's coordinates; the event starts accepted.
    DeclarativeMouseEvent(int x, int y, int button, int buttons, int modifiers);

    int x() const { return x_; }
    int y() const { return y_; }
    int button() const { return button_; }
    int buttons() const { return buttons_; }
    int modifiers() const { return modifiers_; }
    bool isAccepted() const { return accepted_; }
    void setAccepted(bool accepted) { accepted_ = accepted; }

private:
    int x_;
    int y_;
    int button_;
    int buttons_;
    int modifiers_;
    bool accepted_;
};
