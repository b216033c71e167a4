#include "qmlapplicationviewer.h"

#include "mdeclarativecache.h"

#include <QApplication>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickView>

QmlApplicationViewer::QmlApplicationViewer(QQuickView *view, QObject *parent) : QObject(parent)
{
    if (view) {
        view_ = view;
    } else {
        view_ = new QQuickView();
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

void QmlApplicationViewer::showExpanded()
{
    // A phone shows the interface full screen; on a desktop a window of a
    // phone's proportions serves better.
    if (view_->width() < 100 || view_->height() < 100)
        view_->resize(480, 800);
    view_->show();
}

QString QmlApplicationViewer::adjustPath(const QString &path)
{
    const QString appDir = QCoreApplication::applicationDirPath();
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
