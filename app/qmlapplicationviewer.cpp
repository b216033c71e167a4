/*
 * Wraps a QQuickView, either passed in or made and owned here, which loads the main QML file and
 * import paths that adjustPath resolves against the program's folder. showExpanded places the
 * window. fitToScreen then uses the pure fittedGeometry to keep the window and its frame inside
 * its screen's available area, once before showing and again after the first swapped frame, when
 * the frame margins are known.
 */
#include "qmlapplicationviewer.h"

#include "mdeclarativecache.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>

#include <algorithm>

QmlApplicationViewer::QmlApplicationViewer(QQuickView *view, QObject *parent) : QObject(parent)
{
    if (view) {
        view_ = view;
    } else {
        view_ = new QQuickView();
        // ownsView_ is set only here, so a view handed in, such as the cached one from create(),
        // is never deleted by the destructor.
        ownsView_ = true;
    }
    connect(view_->engine(), &QQmlEngine::quit, view_, &QQuickView::close);
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
}

QmlApplicationViewer::~QmlApplicationViewer()
{
    if (ownsView_)
        delete view_;
}

QApplication *QmlApplicationViewer::createApplication(int &argc, char **argv)
{
    return MDeclarativeCache::qApplication(argc, argv);
}

QmlApplicationViewer *QmlApplicationViewer::create()
{
    return new QmlApplicationViewer(MDeclarativeCache::qDeclarativeView());
}

void QmlApplicationViewer::setOrientation(int orientation)
{
    orientation_ = orientation;
}

void QmlApplicationViewer::showExpanded(const QRect &restored)
{
    // A default QRect is invalid, so a first start keeps the view's own size and is centred rather
    // than placed.
    const bool placed = restored.isValid();
    if (placed)
        view_->setGeometry(restored);
    // A phone shows the interface full screen; on a desktop a window of a
    // phone's proportions serves better.
    if (view_->width() < 100 || view_->height() < 100)
        view_->resize(480, 800);
    // The view is not yet visible, so the frame counts as zero in this first fit.
    fitToScreen(view_, placed);
    view_->show();
    // The lambda captures the view, not this. With the viewer as context, the connection dies with
    // the viewer, and the single-shot flag makes the refit run once. The refit passes placed as
    // true, so it keeps the position just chosen and only moves it in.
    QQuickView *view = view_;
    connect(
            view_, &QQuickWindow::frameSwapped, this, [view] { fitToScreen(view, true); },
            Qt::SingleShotConnection);
}

void QmlApplicationViewer::fitToScreen(QQuickView *view, bool placed)
{
    // When the window's centre lies off every screen, the view's own screen and then the primary
    // one stand in; with no screen at all, nothing is moved.
    QScreen *screen = QGuiApplication::screenAt(view->geometry().center());
    if (!screen)
        screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QMargins frame = view->isVisible() ? view->frameMargins() : QMargins();
    const QRect fitted = fittedGeometry(view->geometry(), placed, screen->availableGeometry(),
                                        frame, view->minimumSize());
    if (fitted != view->geometry())
        view->setGeometry(fitted);
}

QRect QmlApplicationViewer::fittedGeometry(const QRect &wanted, bool placed, const QRect &available,
                                           const QMargins &frame, const QSize &minimum)
{
    // Example: available 0,0 1920x1080, frame left 1, top 30, right 1, bottom 1, and wanted
    // 480x800 unplaced. Room is 1918x1049 and the size stays 480x800, so x = 1 + (1918-480)/2 =
    // 720 and y = 30 + (1049-800)/2 = 154.
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    // The minimum is applied last, so it wins over the room, and the result can still be larger
    // than the area.
    const QSize size(std::max(std::min(wanted.width(), room.width()), minimum.width()),
                     std::max(std::min(wanted.height(), room.height()), minimum.height()));
    QPoint topLeft;
    if (placed) {
        // Moved in from the right and bottom first, so that a window larger
        // than the area keeps its top left corner (and title bar) on screen.
        const int right = available.right() - frame.right() - size.width() + 1;
        // Example, same area: a window wanted at 1800,500 with size 480x800 gets right =
        // 1919-1-480+1 = 1439 and bottom = 1079-1-800+1 = 279, and lands at 1439,279.
        const int bottom = available.bottom() - frame.bottom() - size.height() + 1;
        topLeft.setX(std::max(std::min(wanted.x(), right), available.left() + frame.left()));
        topLeft.setY(std::max(std::min(wanted.y(), bottom), available.top() + frame.top()));
    } else {
        topLeft.setX(available.left() + frame.left() + (room.width() - size.width()) / 2);
        topLeft.setY(available.top() + frame.top() + (room.height() - size.height()) / 2);
        // These only matter when the minimum size exceeds the room and the halved difference goes
        // negative.
        topLeft.setX(std::max(topLeft.x(), available.left() + frame.left()));
        topLeft.setY(std::max(topLeft.y(), available.top() + frame.top()));
    }
    return QRect(topLeft, size);
}

QString QmlApplicationViewer::adjustPath(const QString &path)
{
    const QString appDir = QCoreApplication::applicationDirPath();
    // For program folder /opt/p/bin and path qml/main.qml, /opt/p/bin/../qml/main.qml is tried
    // before /opt/p/bin/qml/main.qml.
    QString above = QStringLiteral("%1/../%2").arg(appDir, path);
    if (QFileInfo::exists(above))
        return above;
    QString beside = QStringLiteral("%1/%2").arg(appDir, path);
    if (QFileInfo::exists(beside))
        return beside;
    return path;
}

void QmlApplicationViewer::addImportPath(const QString &path)
{
    view_->engine()->addImportPath(adjustPath(path));
}

void QmlApplicationViewer::setMainQmlFile(const QString &file)
{
    mainQmlFile_ = adjustPath(file);
    if (mainQmlFile_.startsWith(QLatin1String(":/"))
        || mainQmlFile_.startsWith(QLatin1String("qrc:/")))
        view_->setSource(QUrl(mainQmlFile_));
    else
        view_->setSource(QUrl::fromLocalFile(mainQmlFile_));
}
