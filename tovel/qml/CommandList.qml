import QtQuick

// Registers the commands declared inside it by name and offers them as a
// model of text and command name.
Item {
    id: commandList

    property variant commands: [{}]
    property ListModel model: ListModel {
        ListElement {
            name: ""
            value: ""
        }
    }

    function _isDebugBuild(): bool {
        // The program's core, a context property out of qmllint's sight,
        // where there is one.
        return typeof vellorCore !== "undefined" && vellorCore && vellorCore.isDebugBuild // qmllint disable unqualified compiler
    }

    function registerAllCommands(): void {
        var debugBuild = _isDebugBuild()
        model.clear()
        var map = {}
        for (var i = 0; i < data.length; ++i) {
            var object = data[i]
            if (debugBuild)
                console.log("Register command " + object)
            if (!("command" in object)) {
                if (debugBuild)
                    console.log("Command " + object + " is missing the command property.")
                continue
            }
            if (!("text" in object)) {
                if (debugBuild)
                    console.log("Command " + object + " is missing the text property.")
                continue
            }
            // A command is any object with these three members, so this one is
            // looked up at run time, which this Qt's compiler cannot compile.
            if (typeof object.execute !== "function") { // qmllint disable compiler
                if (debugBuild)
                    console.log("Command " + object + " is missing the execute function.")
                continue
            }
            if (map.hasOwnProperty(object.command)) {
                if (debugBuild)
                    console.log("Already contains a command by the name of " + object.command)
                continue
            }
            map[object.command] = object
            model.append({ "name": object.text, "value": object.command })
        }
        commands = map
    }

    function executeCommand(commandName: string, commandParam: var): void {
        commands[commandName].execute(commandParam)
    }

    Component.onCompleted: registerAllCommands()
}
