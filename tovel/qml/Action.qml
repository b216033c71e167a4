import QtQuick

// Something a user can do, apart from the controls that offer it.
QtObjectWithChildren {
    id: action

    property string text: ""
    property string tooltip: ""
    property string shortcut: ""
    property url iconSource: ""
    property bool enabled: true
    property bool checked: false
    property bool checkable: false
    property bool visible: true
    property int widthHint: 0
    property int heightHint: 0
    property bool isRunning: false

    signal triggered()

    function _Action_trigger() {
        // A trigger from inside a triggered handler would recurse. A handler
        // that throws does not end the emission: QML reports its error and
        // goes on with the next one.
        if (isRunning)
            return
        isRunning = true
        triggered()
        isRunning = false
    }

    function trigger() {
        _Action_trigger()
    }

    function _Action_toggle() {
        checked = !checked
    }

    function toggle() {
        _Action_toggle()
    }
}
