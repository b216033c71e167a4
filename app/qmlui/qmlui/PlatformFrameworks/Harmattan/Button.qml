import QtQuick 2.15

Rectangle {
    id: button
    property alias label: text.text
    signal clicked()
    width: Math.max(64, text.implicitWidth + 24)
    height: 40
    radius: 6
    color: area.pressed ? "#4c5a75" : "#37404f"
    Text { id: text; anchors.centerIn: parent; color: "white"; font.pixelSize: 18 }
    MouseArea { id: area; anchors.fill: parent; onClicked: button.clicked() }
}
