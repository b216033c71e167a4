#pragma once

#include <QQuickView>

class QResizeEvent;

// A QML view whose whole scene is drawn at one scale factor. With the root
// item sized to the view, the root item then measures the view's size divided
// by the scaling, its top-left corner at the view's top-left corner. The
// start-up sequence does not make one: it shows the pre-started view.
//
// Threads: the GUI thread only; no locks.
class ScalableDeclarativeView : public QQuickView
{
    Q_OBJECT
    Q_PROPERTY(qreal scaling READ scaling WRITE setScaling NOTIFY scalingChanged FINAL)

public:
    explicit ScalableDeclarativeView(QWindow *parent = nullptr);

    qreal scaling() const { return scaling_; }
    void setScaling(qreal scaling);

signals:
    void scalingChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void updateSize(QResizeEvent *event = nullptr);

private:
    bool scaled() const;

    qreal scaling_ = 1.0;
};
