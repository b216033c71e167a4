import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Tovel 1.0

// The window's messages, each in a message overlay over the window: a file
// that cannot be played, a music folder that cannot be added, and an empty
// collection, which also asks for a folder to add. A message that comes
// while one is open joins it.
Item {
    id: messages
    property var theme
    property var overlay: null
    readonly property bool showing: overlay !== null
    signal addFolder(string path)

    function show(title, text, askForFolder) {
        if (overlay) {
            var params = overlay.params
            overlay.params = {
                title: params.title,
                text: params.text + "\n\n" + text,
                askForFolder: params.askForFolder || askForFolder
            }
            return
        }
        overlay = overlayComponent.createObject(messages, {
            sourceComponent: messageBox,
            params: { title: title, text: text, askForFolder: askForFolder }
        })
        console.info("Message shown: " + title + ": " + text)
    }

    function showUnplayable(media) {
        var name = media ? (media.title !== "" ? media.title : FsUtils.extractFileName(media.location)) : ""
        var reason
        if (media && !FsUtils.fileExists(media.location))
            reason = qsTr("The file %1 does not exist any more.").arg(media.location)
        else if (media && media.lastError !== "")
            reason = media.lastError
        else
            reason = qsTr("Its format is not supported or the file is damaged.")
        show(qsTr("Cannot play a track"), qsTr("“%1” cannot be played. %2").arg(name).arg(reason), false)
    }

    function showAddFolder(problem) {
        show(qsTr("Add music"), problem !== "" ? problem : qsTr("Type the path of a folder with music files."), true)
    }

    function showEmptyCollection() {
        show(qsTr("Your collection is empty"),
             qsTr("Add music by typing the path of a folder with music files below, for example %1, "
                  + "and choose \"Add folder\". Its files and those in folders inside it are added "
                  + "and scanned again at every start.").arg("~/Music"),
             true)
    }

    Component {
        id: overlayComponent
        MessageOverlay {
            objectName: "messageOverlay"
        }
    }

    Component {
        id: messageBox
        Rectangle {
            id: box
            objectName: "messageBox"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            height: Math.min(parent.height, content.implicitHeight + 2 * messages.theme.spacing)
            color: messages.theme.panel
            radius: 6
            Accessible.role: Accessible.AlertMessage
            Accessible.name: overlay.params ? overlay.params.title : ""

            ColumnLayout {
                id: content
                anchors { fill: parent; margins: messages.theme.spacing }
                spacing: messages.theme.spacing
                Label {
                    objectName: "messageTitle"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.bold: true
                    font.pixelSize: messages.theme.titleFontSize
                    color: messages.theme.text
                    text: overlay.params ? overlay.params.title : ""
                }
                Label {
                    objectName: "messageText"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    color: messages.theme.secondaryText
                    text: overlay.params ? overlay.params.text : ""
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: overlay.params ? overlay.params.askForFolder : false
                    TextField {
                        id: folderField
                        objectName: "folderField"
                        Layout.fillWidth: true
                        placeholderText: "/home/me/Music"
                        selectByMouse: true
                        Accessible.name: qsTr("Music folder")
                        Keys.onReturnPressed: addButton.clicked()
                        Keys.onEnterPressed: addButton.clicked()
                        Keys.onEscapePressed: overlay.done = true
                    }
                    Button {
                        id: addButton
                        objectName: "addFolderOk"
                        text: qsTr("Add folder")
                        Accessible.name: qsTr("Add the folder")
                        onClicked: {
                            var path = folderField.text
                            overlay.done = true
                            messages.overlay = null
                            messages.addFolder(path)
                        }
                    }
                }
                Button {
                    objectName: "messageOk"
                    Layout.alignment: Qt.AlignRight
                    text: qsTr("Close")
                    Accessible.name: qsTr("Close the message")
                    onClicked: {
                        overlay.done = true
                        messages.overlay = null
                    }
                }
            }
        }
    }
}
