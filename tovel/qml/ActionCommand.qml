import QtQuick

// A command that triggers the action it forwards to.
ActionForwarder {
    property string command: ""

    function execute(param: var) {
        trigger()
    }

    objectName: command
}
