// The scaled QML view: its scaling property and how the root item follows
// the window's size while a scale other than 1 is set.
#include "scalabledeclarativeview.h"

#include <QQuickItem>
#include <QResizeEvent>

ScalableDeclarativeView::ScalableDeclarativeView(QWindow *parent) : QQuickView(parent)
{
    updateSize();
    connect(this, &QQuickView::statusChanged, this, [this] { updateSize(); });
}

bool ScalableDeclarativeView::scaled() const
{
    return !qFuzzyCompare(scaling_, qreal(1.0));
}

void ScalableDeclarativeView::setScaling(qreal scaling)
{
    if (scaling == scaling_)
        return;
    scaling_ = scaling;
    if (QQuickItem *root = rootObject()) {
        // The scene is scaled about the view's top-left corner, which is
        // where the unscaled scene sits too.
        root->setTransformOrigin(QQuickItem::TopLeft);
        root->setScale(scaled() ? scaling_ : 1.0);
        if (!scaled() && resizeMode() == SizeRootObjectToView)
            root->setSize(size());
    }
    updateSize();
    emit scalingChanged();
}

void ScalableDeclarativeView::updateSize(QResizeEvent *event)
{
    if (resizeMode() != SizeRootObjectToView || !scaled())
        return;
    if (QQuickItem *root = rootObject()) {
        const QSize viewSize = event ? event->size() : size();
        root->setTransformOrigin(QQuickItem::TopLeft);
        root->setScale(scaling_);
        root->setSize(QSizeF(viewSize.width() / scaling_, viewSize.height() / scaling_));
    }
}

void ScalableDeclarativeView::resizeEvent(QResizeEvent *event)
{
    if (resizeMode() == SizeRootObjectToView && scaled()) {
        // The view's own handling would size the root item to the unscaled
        // window; only the window's part of it runs, skipping the view's.
        updateSize(event);
        QQuickWindow::resizeEvent(event); // NOLINT(bugprone-parent-virtual-call)
    } else {
        QQuickView::resizeEvent(event);
    }
}
