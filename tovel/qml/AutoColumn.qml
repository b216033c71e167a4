import QtQuick
import "private" as Private

// A column whose chosen children share the height the others leave free.
Column {
    id: column

    property alias autoSizedChildren: logic.autoSizedChildren
    property alias blockUpdate: logic.blockUpdate
    property alias orientation: logic.orientation
    property alias debug: logic.debug
    property alias _logic: logic

    property Private.RowColumnAutoSizeLogic _logicObject: Private.RowColumnAutoSizeLogic {
        id: logic
        target: column
        orientation: Qt.Vertical
    }

    Component.onCompleted: {
        column.childrenChanged.connect(logic.updateNonAutoSizedChildren)
        logic.blockUpdate = false
        logic.update()
    }
    Component.onDestruction: column.childrenChanged.disconnect(logic.updateNonAutoSizedChildren)
}
