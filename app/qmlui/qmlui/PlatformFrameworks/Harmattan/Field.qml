import QtQuick 2.15

// One line of text input with a hint shown while it is empty.
Rectangle {
    id: field
    property alias text: input.text
    property string placeholder
    signal edited(string text)
    height: 36
    radius: 4
    color: "#2f3440"
    border.color: input.activeFocus ? "#7fb0ff" : "#4a5263"
    TextInput {
        id: input
        anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
        verticalAlignment: TextInput.AlignVCenter
        color: "white"
        font.pixelSize: 15
        clip: true
        selectByMouse: true
        onTextEdited: field.edited(text)
    }
    Text {
        anchors { fill: input }
        verticalAlignment: Text.AlignVCenter
        text: field.placeholder
        color: "#7d8597"
        font.pixelSize: 15
        visible: input.text.length === 0 && !input.activeFocus
    }
}
