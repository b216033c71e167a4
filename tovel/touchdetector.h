#pragma once

#include <QQuickItem>

// Tells scripts whether a touch device is in use. Nothing detects one yet, so
// the flag stays false.
//
// Threads: GUI thread.
class TouchDetector : public QQuickItem
{
    Q_OBJECT

    Q_PROPERTY(bool touchDeviceActive READ touchDeviceActive NOTIFY touchDeviceActiveChanged)

public:
    explicit TouchDetector(QQuickItem *parent = nullptr);

    bool touchDeviceActive() const { return touchDeviceActive_; }

signals:
    void touchDeviceActiveChanged();

private:
    bool touchDeviceActive_ = false;
};
