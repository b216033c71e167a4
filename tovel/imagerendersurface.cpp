// The image render surface item and the render tasks it queues on its
// process-wide task controller.
#include "imagerendersurface.h"

#include "guardedglobalstatic.h"
#include "imageutils.h"
#include "taskprocessingcontroller.h"

#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>

#include <cmath>

namespace {

// The render tasks' controller runs them on a pool of its own, so that slow
// providers cannot starve the global pool.
class RenderTaskController : public TaskProcessingController
{
public:
    RenderTaskController() : TaskProcessingController(nullptr, false) { }
};

struct RenderTaskControllerTag;
using RenderTaskControllerInstance =
        GuardedGlobalStatic<RenderTaskController, RenderTaskControllerTag>;

bool sameLength(qreal a, qreal b)
{
    return std::abs(a - b) <= 0.00001 * std::min(std::abs(a), std::abs(b));
}

} // namespace

RenderTask::RenderTask(ImageRenderSurface *surface, QQuickImageProvider *provider,
                       const QString &imageId, const QSize &requestedSize)
    : surface_(surface), provider_(provider), imageId_(imageId), requestedSize_(requestedSize)
{
}

void RenderTask::execute()
{
    QSize size(-1, -1);
    const QImage picture = provider_->requestImage(imageId_, &size, requestedSize_);
    const QSize target = picture.width() == 0 || picture.height() == 0
            ? requestedSize_
            : picture.size().scaled(requestedSize_, Qt::KeepAspectRatio);

    // An item sized by a script can be far larger than any screen.
    if (!ImageUtils::fitsAllocationLimit(target))
        return;
    QImage result(target, QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return;
    result.fill(0);
    if (!picture.isNull()) {
        QPainter painter(&result);
        painter.drawImage(QRectF(result.rect()), picture, QRectF(picture.rect()));
    }
    image_ = result;
}

void RenderTask::deliverResults()
{
    if (!surface_)
        return;
    ImageRenderSurface *surface = surface_;
    surface->image_ = image_;
    surface->renderTask_ = nullptr;
    surface->setStatus(ImageRenderSurface::Rendered);
    surface->update();
}

ImageRenderSurface::ImageRenderSurface(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
}

ImageRenderSurface::~ImageRenderSurface()
{
    cancelRenderTask();
}

TaskProcessingController *ImageRenderSurface::renderTaskController()
{
    return RenderTaskControllerInstance::instance();
}

void ImageRenderSurface::setSource(const QUrl &source)
{
    if (source == source_)
        return;
    source_ = source;
    if (source_.isEmpty()) {
        cancelRenderTask();
        image_ = QImage();
        setStatus(Null);
        update();
    } else {
        updateSurface();
    }
    emit sourceChanged();
}

void ImageRenderSurface::updateSurface()
{
    if (source_.isEmpty())
        return;
    const int width = int(this->width());
    const int height = int(this->height());
    if (width < 1 || height < 1)
        return;
    QQmlContext *context = qmlContext(this);
    if (!context || !context->engine())
        return;

    const QString providerId = source_.host();
    // The fragment belongs to the id: a '#' in an id reaches the provider as
    // nothing, as it always has.
    const QString imageId = source_.path().mid(1) + source_.fragment();
    QQmlImageProviderBase *base = context->engine()->imageProvider(providerId);
    if (!base || base->imageType() != QQmlImageProviderBase::Image)
        return;
    auto *provider = static_cast<QQuickImageProvider *>(base);

    TaskProcessingController *controller = renderTaskController();
    if (!controller)
        return; // the process is ending
    setStatus(Rendering);
    cancelRenderTask();
    renderTask_ = new RenderTask(this, provider, imageId, QSize(width, height));
    controller->addTask(renderTask_);
}

void ImageRenderSurface::cancelRenderTask()
{
    if (!renderTask_)
        return;
    RenderTask *task = renderTask_;
    renderTask_ = nullptr;
    task->surface_ = nullptr;
    // A task that has not started belongs to us again once withdrawn, and
    // nothing else would ever free it.
    if (TaskProcessingController *controller = RenderTaskControllerInstance::existing()) {
        if (controller->removeTask(task))
            delete task;
    }
}

void ImageRenderSurface::setStatus(Status status)
{
    if (status_ == status)
        return;
    status_ = status;
    emit statusChanged();
}

void ImageRenderSurface::paint(QPainter *painter)
{
    if (image_.isNull())
        return;
    const QPointF centre = boundingRect().center();
    const int cx = qRound(centre.x());
    const int cy = qRound(centre.y());
    painter->drawImage(QPoint(cx - (image_.width() - 1) / 2, cy - (image_.height() - 1) / 2),
                       image_);
}

void ImageRenderSurface::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    const bool resized = !sameLength(newGeometry.width(), oldGeometry.width())
            || !sameLength(newGeometry.height(), oldGeometry.height());
    if (resized)
        updateSurface();
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
}
