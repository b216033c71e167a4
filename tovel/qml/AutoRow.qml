import QtQuick
import "private" as Private

// A row whose chosen children share the width the others leave free.
Row {
    id: row

    property alias autoSizedChildren: logic.autoSizedChildren
    property alias blockUpdate: logic.blockUpdate
    property alias orientation: logic.orientation
    property alias debug: logic.debug
    property alias _logic: logic

    property Private.RowColumnAutoSizeLogic _logicObject: Private.RowColumnAutoSizeLogic {
        id: logic
        target: row
        orientation: Qt.Horizontal
    }

    Component.onCompleted: {
        row.childrenChanged.connect(logic.updateNonAutoSizedChildren)
        logic.blockUpdate = false
        logic.update()
    }
    Component.onDestruction: row.childrenChanged.disconnect(logic.updateNonAutoSizedChildren)
}
