import QtQuick

// A row that flicks horizontally when it is wider than the view.
Flickable {
    id: flickable

    default property alias data: row.data
    property alias children: row.children
    property alias resources: row.resources
    property alias spacing: row.spacing
    property int decoratorHeight: 0
    property alias row: row
    property alias mouseEater: eater

    contentWidth: row.width
    interactive: !(width > contentWidth)

    MouseEater {
        id: eater
        height: flickable.height - flickable.decoratorHeight
        width: Math.max(row.implicitWidth, flickable.width)

        Row {
            id: row
            height: eater.height
        }
    }
}
