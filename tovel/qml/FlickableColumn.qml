import QtQuick

// A column that flicks vertically when it is taller than the view.
Flickable {
    id: flickable

    default property alias data: column.data
    property alias children: column.children
    property alias resources: column.resources
    property alias spacing: column.spacing
    property int decoratorWidth: 0
    property alias column: column
    property alias mouseEater: eater

    contentHeight: column.height
    interactive: !(height > contentHeight)

    MouseEater {
        id: eater
        width: flickable.width - flickable.decoratorWidth
        height: Math.max(column.implicitHeight, flickable.height)

        Column {
            id: column
            width: eater.width
        }
    }
}
