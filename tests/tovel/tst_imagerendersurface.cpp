#include "imagerendersurface.h"
#include "quickscene.h"
#include "taskprocessingcontroller.h"
#include "testsupport.h"
#include "tovelengine.h"

#include <QColor>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlContext>
#include <QQuickImageProvider>
#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace {

// A provider for the surfaces: the id names the colour of a 100 x 50
// picture ("red", "green", ...). Ids beginning with "slow-" wait until the
// test opens the gate, those beginning with "slower-" until it opens the
// second gate; "null" gives a null image. Every request is recorded
// with the size asked for.
class ColourProvider : public QQuickImageProvider
{
public:
    ColourProvider() : QQuickImageProvider(QQuickImageProvider::Image) { }

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override
    {
        {
            QMutexLocker lock(&mutex_);
            requests_.append(id);
            sizes_.append(requestedSize);
        }
        started_.release();
        QString colour = id;
        if (colour.startsWith(QLatin1String("slow-"))) {
            gate_.acquire();
            colour = colour.mid(5);
        } else if (colour.startsWith(QLatin1String("slower-"))) {
            secondGate_.acquire();
            colour = colour.mid(7);
        }
        if (colour == QLatin1String("null"))
            return QImage();
        QImage image(100, 50, QImage::Format_ARGB32);
        image.fill(QColor(colour));
        if (size)
            *size = image.size();
        return image;
    }

    QStringList requests() const
    {
        QMutexLocker lock(&mutex_);
        return requests_;
    }
    QList<QSize> sizes() const
    {
        QMutexLocker lock(&mutex_);
        return sizes_;
    }
    // How many requests have reached the provider. The render controller
    // hands each task to its pool thread through the GUI thread's event
    // loop, so tests wait for this with QTRY, never blocking.
    int startedCount() const { return started_.available(); }
    void open(int requests = 1) { gate_.release(requests); }
    void openSecond(int requests = 1) { secondGate_.release(requests); }

private:
    mutable QMutex mutex_;
    QStringList requests_;
    QList<QSize> sizes_;
    QSemaphore started_;
    QSemaphore gate_;
    QSemaphore secondGate_;
};

} // namespace

// The image render surface in real scenes: requests on the render pool,
// cancellation of older requests, and what gets painted where.
class TestImageRenderSurface : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void paintsProviderImageCentred();
    void imageIdTakesTheFragment();
    void nothingIsRequestedWithoutSize();
    void resizeRerendersOnlyOnRealChange_data();
    void resizeRerendersOnlyOnRealChange();
    void onlyTheLatestOfTwoSourcesDelivers();
    void emptySourceWhileRenderingLeavesNothing();
    void withdrawnTaskNeverRuns();
    void nullImageGivesTransparentSurface();
    void unknownProviderRequestsNothing();
    void surfacePastTheAllocationLimitStaysEmpty();

private:
    ImageRenderSurface *surface() const
    {
        return TovelTest::findItem<ImageRenderSurface>(*view_, QStringLiteral("surface"));
    }
    QImage shot() const { return view_->grabWindow().convertToFormat(QImage::Format_RGB32); }

    std::unique_ptr<QQuickView> view_;
    ColourProvider *provider_ = nullptr; // owned by the view's engine
};

void TestImageRenderSurface::init()
{
    view_ = std::make_unique<QQuickView>();
    view_->setColor(Qt::white);
    TovelTest::initializeEngine(view_->engine());
    provider_ = new ColourProvider;
    view_->engine()->addImageProvider(QStringLiteral("colour"), provider_);
    QCOMPARE(TovelTest::loadScene(*view_, R"(
import QtQuick 2.0
import Tovel 1.0
Rectangle {
    width: 120; height: 80; color: "white"
    ImageRenderSurface { objectName: "surface"; width: 40; height: 40 }
}
)"),
             QString());
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
}

void TestImageRenderSurface::cleanup()
{
    // No task may outlive the provider of the engine it asks.
    provider_->open(100);
    provider_->openSecond(100);
    ImageRenderSurface::renderTaskController()->waitForDone(10000);
    view_.reset();
    ImageRenderSurface::renderTaskController()->threadPool()->setMaxThreadCount(
            2 * QThread::idealThreadCount());
}

void TestImageRenderSurface::paintsProviderImageCentred()
{
    QSignalSpy status(surface(), &ImageRenderSurface::statusChanged);
    surface()->setSource(QUrl(QStringLiteral("image://colour/red")));
    QCOMPARE(surface()->status(), ImageRenderSurface::Rendering);
    QTRY_COMPARE(surface()->status(), ImageRenderSurface::Rendered);
    QCOMPARE(status.count(), 2);
    QCOMPARE(provider_->sizes(), QList<QSize>{ QSize(40, 40) });

    // 100 x 50 fitted into 40 x 40 is 40 x 20, its corner at (20 - 39 / 2,
    // 20 - 19 / 2); its last column lies past the item's edge, where the
    // item's painting ends.
    QTRY_COMPARE(shot().pixel(1, 11), qRgb(255, 0, 0));
    const QImage image = shot();
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 42; ++x) {
            const bool inside = x >= 1 && x < 40 && y >= 11 && y < 31;
            const QRgb expected = inside ? qRgb(255, 0, 0) : qRgb(255, 255, 255);
            if (image.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3")
                                         .arg(x)
                                         .arg(y)
                                         .arg(image.pixel(x, y), 8, 16)));
        }
    }
}

void TestImageRenderSurface::imageIdTakesTheFragment()
{
    surface()->setSource(QUrl(QStringLiteral("image://colour/re#d")));
    QTRY_COMPARE(surface()->status(), ImageRenderSurface::Rendered);
    QCOMPARE(provider_->requests(), QStringList{ QStringLiteral("red") });
}

void TestImageRenderSurface::nothingIsRequestedWithoutSize()
{
    QSignalSpy sourceChanged(surface(), &ImageRenderSurface::sourceChanged);
    surface()->setWidth(0);
    surface()->setSource(QUrl(QStringLiteral("image://colour/blue")));
    QCOMPARE(sourceChanged.count(), 1);
    QCOMPARE(surface()->status(), ImageRenderSurface::Null);
    surface()->setSource(QUrl(QStringLiteral("image://colour/blue")));
    QCOMPARE(sourceChanged.count(), 1);
    QVERIFY(provider_->requests().isEmpty());

    surface()->setWidth(30);
    QCOMPARE(surface()->status(), ImageRenderSurface::Rendering);
    QTRY_COMPARE(surface()->status(), ImageRenderSurface::Rendered);
    QCOMPARE(provider_->sizes(), QList<QSize>{ QSize(30, 40) });
}

void TestImageRenderSurface::resizeRerendersOnlyOnRealChange_data()
{
    QTest::addColumn<qreal>("width");
    QTest::addColumn<int>("requests");

    QTest::newRow("40.0001") << 40.0001 << 1;
    QTest::newRow("41") << 41.0 << 2;
    QTest::newRow("40.5") << 40.5 << 2; // a change, though the same whole pixels
}

void TestImageRenderSurface::resizeRerendersOnlyOnRealChange()
{
    QFETCH(qreal, width);
    QFETCH(int, requests);

    surface()->setSource(QUrl(QStringLiteral("image://colour/red")));
    QTRY_COMPARE(surface()->status(), ImageRenderSurface::Rendered);
    surface()->setWidth(width);
    QTRY_COMPARE(surface()->status(), ImageRenderSurface::Rendered);
    ImageRenderSurface::renderTaskController()->waitForDone(10000);
    QCOMPARE(provider_->requests().size(), requests);
}

void TestImageRenderSurface::onlyTheLatestOfTwoSourcesDelivers()
{
    QSignalSpy status(surface(), &ImageRenderSurface::statusChanged);
    surface()->setSource(QUrl(QStringLiteral("image://colour/slower-red")));
    QTRY_COMPARE(provider_->startedCount(), 1); // the first request is running
    surface()->setSource(QUrl(QStringLiteral("image://colour/slow-lime")));
    QTRY_COMPARE(provider_->startedCount(), 2);
    QCOMPARE(surface()->status(), ImageRenderSurface::Rendering);

    // The second request ends first and delivers; the first one ends later
    // and must deliver nothing.
    provider_->open();
    QTRY_COMPARE(surface()->status(), ImageRenderSurface::Rendered);
    QTRY_COMPARE(shot().pixel(20, 20), qRgb(0, 255, 0));
    provider_->openSecond();
    ImageRenderSurface::renderTaskController()->waitForDone(10000);
    QCOMPARE(status.count(), 2); // Rendering once, Rendered once
    QCOMPARE(provider_->requests(),
             (QStringList{ QStringLiteral("slower-red"), QStringLiteral("slow-lime") }));
    QCOMPARE(shot().pixel(20, 20), qRgb(0, 255, 0));
    QCOMPARE(surface()->status(), ImageRenderSurface::Rendered);
}

void TestImageRenderSurface::emptySourceWhileRenderingLeavesNothing()
{
    surface()->setSource(QUrl(QStringLiteral("image://colour/red")));
    QTRY_COMPARE(surface()->status(), ImageRenderSurface::Rendered);
    QTRY_COMPARE(shot().pixel(20, 20), qRgb(255, 0, 0));

    surface()->setSource(QUrl(QStringLiteral("image://colour/slow-blue")));
    QTRY_COMPARE(provider_->startedCount(), 2);
    surface()->setSource(QUrl());
    QCOMPARE(surface()->status(), ImageRenderSurface::Null);
    provider_->open();
    ImageRenderSurface::renderTaskController()->waitForDone(10000);
    QCOMPARE(surface()->status(), ImageRenderSurface::Null);
    QTRY_COMPARE(shot().pixel(20, 20), qRgb(255, 255, 255));
}

void TestImageRenderSurface::withdrawnTaskNeverRuns()
{
    // One pool thread, held by another surface's request, so the next
    // request waits in the queue; replacing it withdraws it unrun (and the
    // surface frees it: the leak check of the sanitizer build sees it).
    ImageRenderSurface::renderTaskController()->threadPool()->setMaxThreadCount(1);
    ImageRenderSurface blocker;
    QQmlEngine::setContextForObject(&blocker, view_->rootContext());
    blocker.setParentItem(view_->contentItem());
    blocker.setSize(QSizeF(10, 10));
    blocker.setSource(QUrl(QStringLiteral("image://colour/slow-black")));
    QTRY_COMPARE(provider_->startedCount(), 1);

    surface()->setSource(QUrl(QStringLiteral("image://colour/red")));
    QVERIFY(ImageRenderSurface::renderTaskController()->threadPool()->activeThreadCount() <= 1);
    surface()->setSource(QUrl(QStringLiteral("image://colour/blue")));
    provider_->open();
    QTRY_COMPARE(surface()->status(), ImageRenderSurface::Rendered);
    ImageRenderSurface::renderTaskController()->waitForDone(10000);
    QCOMPARE(provider_->requests(),
             (QStringList{ QStringLiteral("slow-black"), QStringLiteral("blue") }));
    QTRY_COMPARE(shot().pixel(20, 20), qRgb(0, 0, 255));
    blocker.setParentItem(nullptr);
}

void TestImageRenderSurface::nullImageGivesTransparentSurface()
{
    surface()->setSource(QUrl(QStringLiteral("image://colour/red")));
    QTRY_COMPARE(shot().pixel(20, 20), qRgb(255, 0, 0));
    surface()->setSource(QUrl(QStringLiteral("image://colour/null")));
    QTRY_COMPARE(surface()->status(), ImageRenderSurface::Rendered);
    QTRY_COMPARE(shot().pixel(20, 20), qRgb(255, 255, 255));
}

void TestImageRenderSurface::unknownProviderRequestsNothing()
{
    surface()->setSource(QUrl(QStringLiteral("image://colour/red")));
    QTRY_COMPARE(surface()->status(), ImageRenderSurface::Rendered);
    // No such provider: status and picture stay.
    surface()->setSource(QUrl(QStringLiteral("image://nosuchprovider/blue")));
    QCOMPARE(surface()->status(), ImageRenderSurface::Rendered);
    QTRY_COMPARE(shot().pixel(20, 20), qRgb(255, 0, 0));
    QCOMPARE(provider_->requests().size(), 1);
}

void TestImageRenderSurface::surfacePastTheAllocationLimitStaysEmpty()
{
    // 1 MB allows 512 x 512 but not 1000 x 1000.
    const int savedLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    view_->resize(1000, 1000);
    surface()->setSize(QSizeF(1000, 1000));
    surface()->setSource(QUrl(QStringLiteral("image://colour/red")));
    QTRY_COMPARE(surface()->status(), ImageRenderSurface::Rendered);
    const QImage image = shot();
    QImageReader::setAllocationLimit(savedLimit);
    QCOMPARE(provider_->sizes(), QList<QSize>{ QSize(1000, 1000) });
    QCOMPARE(image.pixel(500, 500), qRgb(255, 255, 255));

    surface()->setSize(QSizeF(500, 500));
    QTRY_COMPARE(shot().pixel(250, 250), qRgb(255, 0, 0));
}

VELLORA_TEST_MAIN(TestImageRenderSurface)
#include "tst_imagerendersurface.moc"
