.pragma library

// The few things the library's components do with objects of any type by
// the names of their properties and signals, which the components are given
// as strings: reads, writes and connections. The components themselves stay
// typed throughout.

function has(target, name) {
    return target !== null && target !== undefined && target.hasOwnProperty(name)
}

function read(target, name) {
    return target[name]
}

// "" when the value was written, else why not (a read-only property, a
// value of the wrong type).
function write(target, name, value) {
    try {
        target[name] = value
        return ""
    } catch (error) {
        return String(error)
    }
}

// The notifying signal of a property, or null when the target has none.
function changedSignal(target, name) {
    var signal = target[name + "Changed"]
    return typeof signal === "function" && typeof signal.connect === "function" ? signal : null
}

function connectChanged(target, name, handler) {
    var signal = changedSignal(target, name)
    if (signal)
        signal.connect(handler)
    return signal !== null
}

function disconnectChanged(target, name, handler) {
    var signal = changedSignal(target, name)
    if (signal)
        signal.disconnect(handler)
}
