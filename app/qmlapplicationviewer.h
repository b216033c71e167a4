#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QString>

class QApplication;
class QQuickView;

// The window that shows the interface: the view from the pre-started
// application cache (or one of its own), sized to its root item, with the
// import paths and the main QML file. A quit requested from QML closes it.
// It is shown within the available area of its screen (what panels and docks
// leave free), frame included: a first start or a size restored from a
// larger screen is made smaller and moved in. The frame the window manager
// adds is known only once the window is on screen, so the window is fitted
// again after its first frame.
//
// Threads: the GUI thread only; no locks.
class QmlApplicationViewer : public QObject
{
    Q_OBJECT

public:
    // Given no view, the viewer makes and owns one.
    explicit QmlApplicationViewer(QQuickView *view = nullptr, QObject *parent = nullptr);
    ~QmlApplicationViewer() override;

    static QApplication *createApplication(int &argc, char **argv);
    // Around the cached view, which the viewer does not own.
    static QmlApplicationViewer *create();

    QQuickView *view() const { return view_; }
    // The values setOrientation() takes; any other value follows the device
    // as ScreenOrientationAuto does.
    enum ScreenOrientation {
        ScreenOrientationLockPortrait = 0,
        ScreenOrientationLockLandscape = 1,
        ScreenOrientationAuto = 2,
    };

    // A desktop window has no orientation to lock, so this only records the
    // wish.
    void setOrientation(int orientation);
    int orientation() const { return orientation_; }
    // Shows the window, fitted to its screen's available area: at the
    // restored geometry when that is valid, else at its own size, centred.
    void showExpanded(const QRect &restored = QRect());
    void addImportPath(const QString &path);
    void setMainQmlFile(const QString &file);
    QString mainQmlFile() const { return mainQmlFile_; }

    // A path beside or above the program's folder when it exists there,
    // else the path unchanged.
    static QString adjustPath(const QString &path);

    // Where a window's client area goes so that, with its frame, it lies in
    // `available`: no larger than that leaves room for (but not below the
    // minimum size), moved in where it sticks out. An invalid position
    // (placed is false) centres it.
    static QRect fittedGeometry(const QRect &wanted, bool placed, const QRect &available,
                                const QMargins &frame, const QSize &minimum);
    // Fits the view to the available area of the screen its centre is on,
    // with its frame when it is shown.
    static void fitToScreen(QQuickView *view, bool placed);

private:
    QQuickView *view_ = nullptr;
    bool ownsView_ = false;
    int orientation_ = ScreenOrientationAuto;
    QString mainQmlFile_;
};
