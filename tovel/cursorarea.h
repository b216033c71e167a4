#pragma once

#include <QCursor>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>

// Gives an item one mouse cursor out of a fixed set of shapes and can put a
// cursor on the whole application, either the item's own or one drawn by a
// QML delegate with the hot spot (hotX, hotY). Application cursors stack: each
// setOnDesktop() needs one restoreOnDesktop().
//
// Threads: GUI thread.
class CursorArea : public QQuickItem
{
    Q_OBJECT

    Q_PROPERTY(Cursor cursor READ cursor WRITE setCursor NOTIFY cursorChanged)
    Q_PROPERTY(QQmlComponent *delegate READ delegate WRITE setDelegate NOTIFY delegateChanged)
    Q_PROPERTY(int hotX READ hotX WRITE setHotX NOTIFY hotXChanged)
    Q_PROPERTY(int hotY READ hotY WRITE setHotY NOTIFY hotYChanged)

public:
    // A fixed underlying type, because scripts may hand over any number.
    enum Cursor : int {
        DefaultCursor = 0,
        ArrowCursor = 1,
        SizeHorCursor = 2,
        SizeVerCursor = 3,
        SizeAllCursor = 4,
        SplitHCursor = 5,
        SplitVCursor = 6,
        WaitCursor = 7,
        PointingHandCursor = 8
    };
    Q_ENUM(Cursor)

    explicit CursorArea(QQuickItem *parent = nullptr);

    Cursor cursor() const { return cursor_; }
    // Values outside the enumeration are ignored.
    void setCursor(Cursor cursor);

    QQmlComponent *delegate() const { return delegate_; }
    void setDelegate(QQmlComponent *delegate);

    int hotX() const { return hotX_; }
    void setHotX(int hotX);

    int hotY() const { return hotY_; }
    void setHotY(int hotY);

    Q_INVOKABLE void setOnDesktop();
    Q_INVOKABLE void restoreOnDesktop();

    // The item's own cursor without a delegate, else a cursor made of a
    // picture of a fresh delegate instance.
    QCursor cursorFromDelegate();

signals:
    void cursorChanged();
    void delegateChanged();
    void hotXChanged();
    void hotYChanged();

private:
    Cursor cursor_ = DefaultCursor;
    QPointer<QQmlComponent> delegate_; // not owned
    int hotX_ = 0;
    int hotY_ = 0;
};
