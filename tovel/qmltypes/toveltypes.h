#pragma once

#include "binaryfiledownloader.h"
#include "cursorarea.h"
#include "declarativedebug.h"
#include "declarativekeyevent.h"
#include "declarativemouseevent.h"
#include "engineutils.h"
#include "filescanner.h"
#include "imagerendersurface.h"
#include "keyeventfilter.h"
#include "performancedata.h"
#include "progresscontext.h"
#include "progressmanager.h"
#include "propertychangeobserver.h"
#include "rawmousearea.h"
#include "settingsgroup.h"
#include "sortfiltermodel.h"
#include "touchdetector.h"

#include <QAbstractItemModel>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// The C++ types that the component library's plug-in registers under
// "Tovel" 1.0 (TovelPlugin::registerTypes), declared once more as foreign
// types of a module of that name. Nothing registers them from here: the
// build (qmltyperegistrar) only writes their description, tovel.qmltypes,
// which scripts/lint-qml hands to qmllint with the library's QML files.
// Keep the two lists alike: a type the plug-in registers and this list
// lacks is out of qmllint's sight.

struct ForeignBinaryFileDownloader
{
    Q_GADGET
    QML_FOREIGN(BinaryFileDownloader)
    QML_NAMED_ELEMENT(BinaryFileDownloader)
};

struct ForeignSettingsGroup
{
    Q_GADGET
    QML_FOREIGN(SettingsGroup)
    QML_NAMED_ELEMENT(SettingsGroup)
};

struct ForeignFileScanner
{
    Q_GADGET
    QML_FOREIGN(FileScanner)
    QML_NAMED_ELEMENT(FileScanner)
};

struct ForeignCursorArea
{
    Q_GADGET
    QML_FOREIGN(CursorArea)
    QML_NAMED_ELEMENT(CursorArea)
};

struct ForeignTouchDetector
{
    Q_GADGET
    QML_FOREIGN(TouchDetector)
    QML_NAMED_ELEMENT(TouchDetector)
};

struct ForeignRawMouseArea
{
    Q_GADGET
    QML_FOREIGN(RawMouseArea)
    QML_NAMED_ELEMENT(RawMouseArea)
};

struct ForeignImageRenderSurface
{
    Q_GADGET
    QML_FOREIGN(ImageRenderSurface)
    QML_NAMED_ELEMENT(ImageRenderSurface)
};

struct ForeignQtTimer
{
    Q_GADGET
    QML_FOREIGN(QTimer)
    QML_NAMED_ELEMENT(QtTimer)
};

struct ForeignSortFilterModel
{
    Q_GADGET
    QML_FOREIGN(SortFilterModel)
    QML_NAMED_ELEMENT(SortFilterModel)
};

struct ForeignPropertyChangeObserver
{
    Q_GADGET
    QML_FOREIGN(PropertyChangeObserver)
    QML_NAMED_ELEMENT(PropertyChangeObserver)
};

struct ForeignDeclarativeMouseEvent
{
    Q_GADGET
    QML_FOREIGN(DeclarativeMouseEvent)
    QML_ANONYMOUS
};

struct ForeignPerformanceData
{
    Q_GADGET
    QML_FOREIGN(PerformanceData)
    QML_ANONYMOUS
};

struct ForeignPerformanceDataAspect
{
    Q_GADGET
    QML_FOREIGN(PerformanceDataAspect)
    QML_ANONYMOUS
};

struct ForeignPerformanceDataDetail
{
    Q_GADGET
    QML_FOREIGN(PerformanceDataDetail)
    QML_ANONYMOUS
};

struct ForeignProgressManager
{
    Q_GADGET
    QML_FOREIGN(ProgressManager)
    QML_ANONYMOUS
};

struct ForeignProgressContext
{
    Q_GADGET
    QML_FOREIGN(ProgressContext)
    QML_ANONYMOUS
};

struct ForeignDeclarativeKeyEvent
{
    Q_GADGET
    QML_FOREIGN(DeclarativeKeyEvent)
    QML_ANONYMOUS
};

struct ForeignKeyEventFilter
{
    Q_GADGET
    QML_FOREIGN(KeyEventFilter)
    QML_ANONYMOUS
};

struct ForeignDeclarativeDebug
{
    Q_GADGET
    QML_FOREIGN(DeclarativeDebug)
    QML_ANONYMOUS
};

struct ForeignQAbstractItemModel
{
    Q_GADGET
    QML_FOREIGN(QAbstractItemModel)
    QML_ANONYMOUS
};

struct ForeignEngineUtils
{
    Q_GADGET
    QML_FOREIGN(EngineUtils)
    QML_ANONYMOUS
};
