// Creates a message overlay over a parent item; see MessageOverlay.qml.

function open(parent, delegate, params, autoOpen, looseItem, immediate) {
    try {
        var component = Qt.createComponent("qrc:/Tovel/MessageOverlay.qml")
        if (component.status === Component.Error) {
            Debug.print(component.errorString())
            return null
        }
        var properties = {}
        if (typeof delegate === "object" && delegate !== null) {
            properties.sourceComponent = delegate
            properties.params = params
        } else {
            properties.source = delegate
        }
        if (params !== undefined)
            properties.params = params
        if (autoOpen !== undefined)
            properties.autoOpen = autoOpen
        if (looseItem !== undefined)
            properties.looseItem = looseItem
        if (immediate !== undefined)
            properties.fadeEnabled = !immediate
        return component.createObject(parent, properties)
    } catch (e) {
        Debug.print(JSON.stringify(e))
        return null
    }
}
