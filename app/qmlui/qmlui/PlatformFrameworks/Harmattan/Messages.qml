import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import net.nimbrel.vellor 1.0
import Tovel 1.0

// The window's messages, each in a message overlay over the window: a file
// that cannot be played, playback that was interrupted (no sound server), a
// music folder that cannot be added, a playlist that was not updated, an
// empty collection, which also asks for a folder to add, a library that a
// newer version of the player wrote and that was kept aside, and a library
// that could not be written. A message that comes while
// one is open joins it, unless the box says it already. A box is as large as
// its text needs, within the window. The folder to add is typed or chosen in
// the desktop's folder dialog; one that is refused keeps the box open with
// the reason, and the path stays in the field to be corrected.
Item {
    id: messages
    // The player's core, which takes the folders the box asks for, its
    // playlist controller, and the file-system helpers, whose home folder
    // the folder dialog starts in.
    required property VellorCore playerCore
    required property PlayListController playListController
    required property var fileSystem
    property MessageOverlay overlay: null
    readonly property bool showing: overlay !== null

    // A box that was closed is gone from the window; its overlay, which
    // may still hold the keys, goes next.
    signal boxGone(MessageOverlay overlay)

    // Adds a music folder to the collection; "" when it was taken, else
    // the reason why not.
    function addMusicFolder(path: string): string {
        const scheme = "file://"
        let folder = path.trim()
        if (folder.indexOf(scheme) === 0)
            folder = decodeURIComponent(folder.substring(scheme.length))
        if (folder.length === 0)
            return qsTr("Type the path of a folder with music files.")
        return playerCore.addMusicFolder(folder)
    }

    // As its Close button does; Escape comes here.
    function closeMessage() {
        if (!overlay)
            return
        _finish(overlay)
        overlay = null
    }

    // Done: the box fades out and goes, and so does its overlay.
    function _finish(opened: MessageOverlay) {
        opened.done = true
    }

    function show(title: string, text: string, askForFolder: bool) {
        if (overlay) {
            _addToBox(overlay, text, askForFolder)
            return
        }
        overlay = overlayComponent.createObject(messages, {
            sourceComponent: messageBox,
            params: { title: title, text: text, askForFolder: askForFolder }
        }) as MessageOverlay
        _tellBox(overlay)
        _reportWhenGone(overlay)
        console.info("Message shown: " + title + ": " + text)
    }

    // What comes while the box is open joins what it says, unless it says
    // it already.
    function _addToBox(opened: MessageOverlay, text: string, askForFolder: bool) {
        const params = opened.params
        // The message is a script object, whose members this Qt's compiler
        // does not read.
        // qmllint disable compiler
        if (params.text.indexOf(text) >= 0)
            return
        opened.params = {
            title: params.title,
            text: params.text + "\n\n" + text,
            askForFolder: params.askForFolder || askForFolder
        }
        // qmllint enable compiler
    }

    // The box learns its overlay.
    function _tellBox(opened: MessageOverlay) {
        // The overlay knows its box as an Item, which has no owner.
        if (opened.item)
            opened.item.owner = opened // qmllint disable compiler
    }

    // Its box is unloaded once it is done and has faded out.
    function _reportWhenGone(opened: MessageOverlay) {
        opened.itemChanged.connect(function() {
            if (!opened.item && opened.done)
                messages.boxGone(opened)
        })
    }

    // A track that could not be played: its name (title, else file name),
    // its file and the playback controller's PlayProblem.
    function showUnplayable(name: string, location: string, problem: int) {
        var text
        switch (problem) {
        case PlaybackController.PlayProblemFileMissing:
            text = qsTr("“%1” cannot be played: its file %2 is missing.")
            break
        case PlaybackController.PlayProblemFileUnreadable:
            text = qsTr("“%1” cannot be played: its file %2 cannot be read.")
            break
        case PlaybackController.PlayProblemCannotDecode:
            text = qsTr("“%1” cannot be played: its file %2 cannot be decoded. Its format is not "
                        + "supported or the file is damaged.")
            break
        default:
            text = qsTr("“%1” cannot be played: the player could not start it (%2).")
            break
        }
        show(qsTr("Cannot play a track"), text.arg(name).arg(location), false)
    }

    // Playback stopped going on for a reason the engine gives ("No sound
    // server: Connection terminated"); the player waits, paused, to be played
    // again.
    function showPlaybackError(message: string) {
        show(qsTr("Playback interrupted"), message, false)
    }

    // The library was written by a newer version of the player; keptFile is
    // where it was kept, whole.
    function showNewerLibraryKeptAside(keptFile: string) {
        show(qsTr("Your library was kept aside"),
             qsTr("The music library was written by a newer version of the player, which this "
                  + "version cannot use without losing what the newer one stored. It was kept as "
                  + "it was, as %1: a newer version of the player can still read it. This version "
                  + "starts a new library.").arg(keptFile),
             false)
    }

    // What was written to the library since it was last saved did not reach
    // its file: the media database's WriteProblem and the file.
    function showLibraryWriteFailed(problem: int, databaseFile: string) {
        var text
        switch (problem) {
        case MediaDatabase.WriteProblemDiskFull:
            text = qsTr("The disk that holds the music library %1 is full. The tracks found since "
                        + "it was last saved were not added, and the scan stopped. Once there is "
                        + "free space, the next scan goes on from there.")
            break
        case MediaDatabase.WriteProblemBusy:
            text = qsTr("Another program holds the music library %1, so the latest changes could "
                        + "not be saved.")
            break
        default:
            text = qsTr("The music library %1 could not be written. The tracks found since it was "
                        + "last saved were not added, and the scan stopped.")
            break
        }
        show(qsTr("Cannot save the library"), text.arg(databaseFile), false)
    }

    function showAddFolder(problem: string) {
        show(qsTr("Add music"), problem !== "" ? problem
                                               : qsTr("Type the path of a folder with music files, or choose "
                                                      + "the folder with \"Choose…\"."), true)
    }

    function showEmptyCollection() {
        show(qsTr("Your collection is empty"),
             qsTr("Add music by typing the path of a folder with music files below, for example %1, "
                  + "and choose \"Add folder\", or pick the folder with \"Choose…\". Its files and "
                  + "those in folders inside it are added and scanned again at every start.").arg("~/Music"),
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
        // The loader sizes this to the overlay's frame; the box inside keeps
        // the size of its content. show() tells it its overlay.
        // The overlay's loader cannot take a component bound to this file in
        // this Qt (pragma ComponentBehavior), so the names of the file around
        // it are out of the sight of qmllint and of the compiler: read in the
        // lines that say so.
        Item {
            id: boxFrame
            property MessageOverlay owner: null
            // The message show() gave the overlay, a script object: this
            // Qt's compiler reads neither its members nor the overlay's
            // params, a member of a property it treats as possibly shadowed.
            // qmllint disable compiler
            readonly property var params: owner ? owner.params : null
            readonly property string messageTitle: params ? params.title : ""
            readonly property string messageText: params ? params.text : ""
            readonly property bool asksForFolder: params ? params.askForFolder : false
            // qmllint enable compiler
            readonly property var fileSystem: messages.fileSystem // qmllint disable unqualified compiler

            function close() {
                if (owner)
                    _finish(owner)
                messages.overlay = null // qmllint disable unqualified compiler
            }

            // Done: the box fades out and goes.
            function _finish(opened: MessageOverlay) {
                opened.done = true
            }

            // The path stays in the field: a refused one is there to be
            // corrected, whether it was typed or chosen.
            function addFolder(path: string) {
                folderField.text = path
                const problem = messages.addMusicFolder(path) // qmllint disable unqualified compiler
                if (problem === "") {
                    closeButton.clicked()
                    return
                }
                // The reason replaces what the box said.
                _say(owner, problem)
                folderField.forceActiveFocus()
            }

            // The box says text, under its title, and asks for a folder.
            function _say(opened: MessageOverlay, text: string) {
                opened.params = { title: messageTitle, text: text, askForFolder: true }
            }

            // The desktop's folder dialog, shown once the click that asks
            // for it has been handled.
            FileDialog {
                id: folderChooser
                caption: qsTr("Choose a music folder")
                // The file-system helpers are an object of the component
                // library, of a type the compiler does not know.
                folder: boxFrame.fileSystem.homeLocation // qmllint disable compiler
                onAccepted: boxFrame.addFolder(result)
            }

            Rectangle {
                id: box
                objectName: "messageBox"
                anchors.centerIn: parent
                width: Math.min(parent.width, 560)
                height: Math.min(parent.height, content.implicitHeight + 2 * Theme.spacing)
                color: Theme.panel
                radius: 6
                Accessible.role: Accessible.AlertMessage
                Accessible.name: boxFrame.messageTitle

                ColumnLayout {
                    id: content
                    anchors { fill: parent; margins: Theme.spacing }
                    spacing: Theme.spacing
                    Label {
                        objectName: "messageTitle"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        font.bold: true
                        font.pixelSize: Theme.titleFontSize
                        color: Theme.text
                        text: boxFrame.messageTitle
                    }
                    Label {
                        objectName: "messageText"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        color: Theme.secondaryText
                        text: boxFrame.messageText
                    }
                    RowLayout {
                        id: folderRow
                        Layout.fillWidth: true
                        visible: boxFrame.asksForFolder
                        // Typing goes to the field as soon as the box asks
                        // for a folder.
                        onVisibleChanged: if (visible) folderField.forceActiveFocus()
                        Component.onCompleted: if (visible) folderField.forceActiveFocus()
                        TextField {
                            id: folderField
                            objectName: "folderField"
                            Layout.fillWidth: true
                            placeholderText: "/home/me/Music"
                            selectByMouse: true
                            Accessible.name: qsTr("Music folder")
                            Keys.onReturnPressed: addButton.clicked()
                            Keys.onEnterPressed: addButton.clicked()
                            Keys.onEscapePressed: closeButton.clicked()
                        }
                        Button {
                            id: addButton
                            objectName: "addFolderOk"
                            text: qsTr("Add folder")
                            Accessible.name: qsTr("Add the folder")
                            onClicked: boxFrame.addFolder(folderField.text)
                        }
                        Button {
                            objectName: "chooseFolder"
                            text: qsTr("Choose…")
                            Accessible.name: qsTr("Choose the folder in a folder dialog")
                            onClicked: folderChooser.existingDirectory()
                        }
                    }
                    Button {
                        id: closeButton
                        objectName: "messageOk"
                        Layout.alignment: Qt.AlignRight
                        text: qsTr("Close")
                        Accessible.name: qsTr("Close the message")
                        onClicked: boxFrame.close()
                        // A box that asks nothing has the keys on its
                        // button: Enter or Space closes it.
                        Component.onCompleted: if (!folderRow.visible) closeButton.forceActiveFocus(Qt.TabFocusReason)
                    }
                }
            }
        }
    }
}
