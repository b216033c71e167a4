import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Back and forward through the view's history, the search field and the
// number of tracks it found. The field shows the search text in force,
// also the one restored at start.
Rectangle {
    id: bar
    property var theme
    property var searchFilter: null
    property var history: null
    property int resultCount: 0
    readonly property bool searchHasFocus: field.activeFocus
    signal leaveSearch()

    implicitHeight: row.implicitHeight + theme.spacing
    color: theme.background

    function focusSearch() {
        field.forceActiveFocus()
        field.selectAll()
    }

    function showSearchText() {
        field.text = searchFilter ? searchFilter.filterText : ""
    }

    Connections {
        target: bar.searchFilter
        ignoreUnknownSignals: true
        // A history step or a restored state: the field follows the filter.
        function onUpdated(filter) {
            if (field.text !== filter)
                field.text = filter
        }
    }

    RowLayout {
        id: row
        anchors { fill: parent; leftMargin: theme.spacing; rightMargin: theme.spacing }
        spacing: theme.spacing
        Button {
            objectName: "backButton"
            text: "◀"
            enabled: bar.history ? bar.history.canGoBack : false
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Back")
            onClicked: bar.history.goBack()
        }
        Button {
            objectName: "forwardButton"
            text: "▶"
            enabled: bar.history ? bar.history.canGoForward : false
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Forward")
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
        }
        Label {
            objectName: "resultCount"
            color: bar.resultCount === 0 && field.text !== "" ? theme.accent : theme.secondaryText
            text: field.text !== "" && bar.resultCount === 0
                  ? qsTr("No results")
                  : (bar.resultCount === 1 ? qsTr("1 track") : qsTr("%1 tracks").arg(bar.resultCount))
        }
    }
}
