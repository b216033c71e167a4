import QtQuick

// A named command that a command list can run with a parameter.
QtObject {
    property string command: ""
    property string text: ""

    signal executed()

    function execute(param: var) {
        executed()
    }

    objectName: command
}
