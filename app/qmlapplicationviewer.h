#pragma once

#include <QObject>
#include <QString>

class QApplication;
class QQuickView;

// The window that shows the interface: the view from the pre-started
// application cache (or one of its own), sized to its root item, with the
// import paths and the main QML file. A quit requested from QML closes it.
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
    void showExpanded();
    void addImportPath(const QString &path);
    void setMainQmlFile(const QString &file);
    QString mainQmlFile() const { return mainQmlFile_; }

    // A path beside or above the program's folder when it exists there,
    // else the path unchanged.
    static QString adjustPath(const QString &path);

private:
    QQuickView *view_ = nullptr;
    bool ownsView_ = false;
    int orientation_ = ScreenOrientationAuto;
    QString mainQmlFile_;
};
