import QtQuick 2.15
import QtTest 1.2
import Tovel 1.0

TestCase {
    name: "Actions"

    Action {
        id: action
        text: "Play"
        tooltip: "Start playing"
        shortcut: "Space"
        checkable: true
        widthHint: 40
        heightHint: 20
        property int count: 0
        onTriggered: {
            ++count
            // Ignored: the action is already running.
            trigger()
        }
    }

    ActionForwarder {
        id: forwarder
    }

    QtObject {
        id: settings
        property bool shuffle: false
    }

    ActionBinding {
        id: shuffleAction
        target: settings
        propertyName: "shuffle"
    }

    function test_triggerFromHandlerIsIgnored() {
        action.count = 0
        action.trigger()
        compare(action.count, 1)
        verify(!action.isRunning)
    }

    function test_toggle() {
        action.checked = false
        action.toggle()
        verify(action.checked)
        action.toggle()
        verify(!action.checked)
    }

    function test_forwarderWithoutTarget_data() {
        return [
            { tag: "enabled", property: "enabled", expected: false },
            { tag: "visible", property: "visible", expected: false },
            { tag: "text", property: "text", expected: "" },
            { tag: "tooltip", property: "tooltip", expected: "" },
            { tag: "shortcut", property: "shortcut", expected: "" },
            { tag: "checkable", property: "checkable", expected: false },
            { tag: "widthHint", property: "widthHint", expected: 0 },
            { tag: "heightHint", property: "heightHint", expected: 0 },
        ]
    }

    function test_forwarderWithoutTarget(data) {
        forwarder.target = null
        verify(!forwarder.targetValid)
        compare(forwarder[data.property], data.expected)
    }

    function test_forwarderFollowsTarget_data() {
        return [
            { tag: "enabled", property: "enabled", expected: true },
            { tag: "visible", property: "visible", expected: true },
            { tag: "text", property: "text", expected: "Play" },
            { tag: "tooltip", property: "tooltip", expected: "Start playing" },
            { tag: "shortcut", property: "shortcut", expected: "Space" },
            { tag: "checkable", property: "checkable", expected: true },
            { tag: "widthHint", property: "widthHint", expected: 40 },
            { tag: "heightHint", property: "heightHint", expected: 20 },
        ]
    }

    function test_forwarderFollowsTarget(data) {
        forwarder.target = action
        verify(forwarder.targetValid)
        compare(forwarder[data.property], data.expected)
        forwarder.target = null
    }

    function test_forwarderEnablingFollowsTarget() {
        forwarder.target = action
        action.enabled = false
        verify(!forwarder.enabled)
        action.enabled = true
        verify(forwarder.enabled)
        forwarder.target = null
    }

    function test_forwarderChecked() {
        forwarder.target = null
        forwarder.checked = false
        action.checked = true
        forwarder.target = action
        verify(forwarder.checked, "takes the target's state")
        forwarder.toggle()
        verify(!action.checked)
        verify(!forwarder.checked)
        forwarder.checked = true
        verify(action.checked, "the binding writes back")
        forwarder.target = null
        action.checked = false
    }

    function test_forwarderTriggersTarget() {
        forwarder.target = action
        action.count = 0
        forwarder.trigger()
        compare(action.count, 1)
        forwarder.target = null
    }

    function test_actionBinding() {
        settings.shuffle = false
        verify(!shuffleAction.checked)
        settings.shuffle = true
        verify(shuffleAction.checked, "follows the property")
        shuffleAction.toggle()
        verify(!settings.shuffle, "toggling writes the property")
        settings.shuffle = true
        verify(shuffleAction.checked, "still follows after a script assignment")
        verify(shuffleAction.checkable)
    }

    CommandList {
        id: commands
        Command {
            id: openCommand
            command: "open"
            text: "Open"
            property var lastParam
            function execute(param) { lastParam = param; executed() }
        }
        Command {
            command: "open"
            text: "Second open"
        }
        QtObject {
            property string command: "noText"
            function execute(param) {}
        }
        QtObject {
            property string command: "noExecute"
            property string text: "No execute"
        }
        QtObject {
            property string text: "No command"
            function execute(param) {}
        }
        ActionCommand {
            command: "play"
            target: action
        }
        Command {
            command: "quit"
            text: "Quit"
        }
    }

    SignalSpy {
        id: executedSpy
        target: openCommand
        signalName: "executed"
    }

    function test_commandModel_data() {
        return [
            { tag: "open", row: 0, name: "Open", value: "open" },
            { tag: "play", row: 1, name: "Play", value: "play" },
            { tag: "quit", row: 2, name: "Quit", value: "quit" },
        ]
    }

    function test_commandModel(data) {
        compare(commands.model.count, 3)
        compare(commands.model.get(data.row).name, data.name)
        compare(commands.model.get(data.row).value, data.value)
    }

    function test_commandMap() {
        compare(commands.commands["open"], openCommand)
        compare(commands.commands["open"].objectName, "open")
        verify(commands.commands["noText"] === undefined)
        verify(commands.commands["noExecute"] === undefined)
    }

    function test_executeCommand() {
        executedSpy.clear()
        commands.executeCommand("open", "file.flac")
        compare(executedSpy.count, 1)
        compare(openCommand.lastParam, "file.flac")
        action.count = 0
        commands.executeCommand("play", 1)
        compare(action.count, 1)
    }

    function test_commandStartModel() {
        var list = Qt.createQmlObject('import QtQuick 2.15; import Tovel 1.0; CommandList { Component.onCompleted: {} }',
                                      this, "emptyList")
        compare(list.model.count, 0, "no empty first element once completed")
        list.destroy()
    }
}
