import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import net.nimbrel.vellor 1.0

// Back and forward through the view's history, the search field and the
// number of tracks it found. Tab, Enter or Down after a search goes to the
// tracks it found. The field shows the search text in force,
// also the one restored at start.
Rectangle {
    id: bar
    // The view's text filter and history (from the core), or null.
    required property PlayListAspectSearchFilter searchFilter
    required property PlayListAspectHistory history
    required property int resultCount
    readonly property bool searchHasFocus: field.activeFocus
    signal leaveSearch()

    implicitHeight: row.implicitHeight + Theme.spacing
    color: Theme.background

    function focusSearch() {
        field.forceActiveFocus()
        field.selectAll()
    }

    function showSearchText() {
        field.text = searchFilter ? searchFilter.filterText : ""
    }

    Connections {
        target: bar.searchFilter
        // A history step or a restored state: the field follows the filter.
        function onUpdated(filter: string) {
            if (field.text !== filter)
                field.text = filter
        }
    }

    // As in a web browser; a text field keeps them for its cursor.
    Shortcut {
        id: backKey
        sequence: "Alt+Left"
        enabled: backButton.enabled
        onActivated: backButton.clicked()
    }
    Shortcut {
        id: forwardKey
        sequence: "Alt+Right"
        enabled: forwardButton.enabled
        onActivated: forwardButton.clicked()
    }

    RowLayout {
        id: row
        anchors { fill: parent; leftMargin: Theme.spacing; rightMargin: Theme.spacing }
        spacing: Theme.spacing
        // The view's history, not the playback's: arrows as a browser's,
        // apart from the transport's icons.
        ToolButton {
            id: backButton
            objectName: "backButton"
            display: AbstractButton.IconOnly
            icon.name: "go-previous"
            icon.source: "qrc:/qmlui/Common/icons/go-previous.svg"
            icon.width: Theme.iconSize
            icon.height: Theme.iconSize
            text: qsTr("Back")
            enabled: bar.history ? bar.history.canGoBack : false
            Accessible.name: qsTr("Back to the previous search or choice in the browser")
            KeyToolTip {
                visible: backButton.hovered || backButton.visualFocus
                text: qsTr("Back to the previous search or choice in the browser (%1)").arg(backKey.nativeText)
            }
            onClicked: bar.history.goBack()
        }
        ToolButton {
            id: forwardButton
            objectName: "forwardButton"
            display: AbstractButton.IconOnly
            icon.name: "go-next"
            icon.source: "qrc:/qmlui/Common/icons/go-next.svg"
            icon.width: Theme.iconSize
            icon.height: Theme.iconSize
            text: qsTr("Forward")
            enabled: bar.history ? bar.history.canGoForward : false
            Accessible.name: qsTr("Forward again")
            KeyToolTip {
                visible: forwardButton.hovered || forwardButton.visualFocus
                text: qsTr("Forward again (%1)").arg(forwardKey.nativeText)
            }
            onClicked: bar.history.goForward()
        }
        TextField {
            id: field
            objectName: "searchField"
            Layout.fillWidth: true
            placeholderText: qsTr("Search (Ctrl+F)")
            selectByMouse: true
            Accessible.name: qsTr("Search")
            onTextEdited: if (bar.searchFilter) bar.searchFilter.filterText = text
            Keys.onEscapePressed: bar.leaveSearch()
            Keys.onReturnPressed: bar.leaveSearch()
            Keys.onDownPressed: bar.leaveSearch()
            // Tab after a search goes to what it found; from an empty field
            // it goes on to the next control, as everywhere.
            Keys.onTabPressed: function(event) {
                if (field.text !== "")
                    bar.leaveSearch()
                else
                    event.accepted = false
            }
        }
        Label {
            objectName: "resultCount"
            color: bar.resultCount === 0 && field.text !== "" ? Theme.accent : Theme.secondaryText
            text: field.text !== "" && bar.resultCount === 0
                  ? qsTr("No results")
                  : (bar.resultCount === 1 ? qsTr("1 track") : qsTr("%1 tracks").arg(bar.resultCount))
        }
    }
}
