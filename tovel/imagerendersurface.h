#pragma once

#include "task.h"

#include <QImage>
#include <QQuickPaintedItem>
#include <QSize>
#include <QString>
#include <QUrl>

class ImageRenderSurface;
class QQuickImageProvider;
class TaskProcessingController;

// One request of an ImageRenderSurface: asks the provider for the picture on
// a pool thread, fits it into the surface's size there, and hands it to the
// surface on the GUI thread unless the surface cancelled the request.
//
// Threads: made, cancelled and delivered on the GUI thread; execute() runs on
// a pool thread and touches only the task's own fields and the provider.
// surface_ is written and read on the GUI thread only.
class RenderTask : public Task
{
    Q_OBJECT

public:
    RenderTask(ImageRenderSurface *surface, QQuickImageProvider *provider, const QString &imageId,
               const QSize &requestedSize);

    void execute() override;
    void deliverResults() override;

private:
    friend class ImageRenderSurface;

    ImageRenderSurface *surface_; // null once cancelled
    QQuickImageProvider *provider_; // the engine's; not owned
    QString imageId_;
    QSize requestedSize_;
    QImage image_;
};

// A QML item that shows the picture one of the engine's image providers
// gives for an "image://provider/id" URL. The picture is fetched and scaled to
// the item's size on a worker thread, so that slow providers never hold up
// the interface, and painted unscaled in the middle of the item. Every new
// source or size starts a request and cancels the one before, so only the
// latest request ever delivers; until then the previous picture stays.
//
// Threads: GUI thread. Requests run on one process-wide task controller with
// a pool of its own (twice the ideal thread count); providers used here must
// allow requestImage() from a non-GUI thread.
class ImageRenderSurface : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    enum Status { Null = 0, Rendering = 1, Rendered = 2 };
    Q_ENUM(Status)

    explicit ImageRenderSurface(QQuickItem *parent = nullptr);
    ~ImageRenderSurface() override;

    Q_INVOKABLE void setSource(const QUrl &source);
    Q_INVOKABLE QUrl source() const { return source_; }
    Q_INVOKABLE Status status() const { return status_; }

    void paint(QPainter *painter) override;

    // The controller all surfaces of the process render on; made on first
    // use (on the GUI thread), null after the process clean-up deleted it.
    static TaskProcessingController *renderTaskController();

signals:
    void sourceChanged();
    void statusChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private slots:
    void updateSurface();

private:
    friend class RenderTask;

    void setStatus(Status status);
    void cancelRenderTask();

    QUrl source_;
    QImage image_;
    RenderTask *renderTask_ = nullptr; // the latest request until it delivers; not owned
    Status status_ = Null;
};
