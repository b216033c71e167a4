import QtQuick
import "DeferredExecution.js" as Deferred

// Non-blocking file and folder choosers: open(), save() and
// existingDirectory() return at once; the native dialog is shown from the
// event loop afterwards and accepted() or rejected() follows, with the
// choice in result.
QtObject {
    id: fileDialog

    signal accepted()
    signal rejected()

    property string caption
    property string folder
    property var nameFilters: [
        { text: qsTr("All Files"), filter: ["*.*"] },
        { text: qsTr("Pictures"), filter: ["*.jpg", "*.jpeg", "*.png"] }
    ]
    property bool resolveSymLinks: true
    property string result

    // "All Files (*.*);;Pictures (*.jpg *.jpeg *.png)"
    function getNativeFilter(): string {
        const filters = []
        // The filters are script objects in a script array, which this Qt's
        // compiler neither reads nor gathers.
        // qmllint disable compiler
        for (let i = 0; i < nameFilters.length; ++i) {
            const entry = nameFilters[i]
            const patterns = Array.isArray(entry.filter) ? entry.filter.join(" ") : String(entry.filter)
            filters.push(entry.text + " (" + patterns + ")")
        }
        return filters.join(";;")
        // qmllint enable compiler
    }

    // fileName: "" when the user cancelled.
    function _finish(fileName: string) {
        result = fileName
        if (result.length > 0)
            accepted()
        else
            rejected()
    }

    function open() {
        Deferred.invoke(function() {
            const answer = NativeDialogs.getOpenFileName(caption, folder, getNativeFilter(), resolveSymLinks)
            fileDialog._finish(answer.fileName)
        })
    }

    function save() {
        Deferred.invoke(function() {
            const answer = NativeDialogs.getSaveFileName(caption, folder, getNativeFilter(), resolveSymLinks)
            fileDialog._finish(answer.fileName)
        })
    }

    function existingDirectory() {
        Deferred.invoke(function() {
            fileDialog._finish(NativeDialogs.getExistingDirectory(caption, folder, true, resolveSymLinks))
        })
    }
}
