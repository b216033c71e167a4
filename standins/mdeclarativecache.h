#pragma once

class QApplication;
class QQuickView;

// Our own stand-in for the phone's cache of a pre-started application and
// view. A desktop starts nothing in advance: the application is a plain
// QApplication made from the arguments, and the view a plain QQuickView made
// on first request and kept by the cache until release().
//
// Threads: the GUI thread only; no locks.
class MDeclarativeCache
{
public:
    static QApplication *qApplication(int &argc, char **argv);
    static QQuickView *qDeclarativeView();
    // Deletes the cached view; call before the application goes.
    static void release();
};
