// Runs a function a little later from the event loop, optionally under a
// name so that a newer request replaces a waiting one. Every importing
// component instance has its own set of requests.

var scheduledTimers = {}
var debug = false
// Native timers fire in nested event loops too (modal dialogs, drag and
// drop), where the engine's own timers wait for the running handler.
var useQtTimers = true

function createNewTimer(parent) {
    var text = "import QtQuick 2.15; "
    text += useQtTimers ? "import Tovel 1.0; QtTimer {" : "Timer {"
    text += debug ? "Component.onDestruction: console.log('NUCULAR!!!'); }" : "}"
    return Qt.createQmlObject(text, parent, "dynamicTimer")
}

function invoke(func, name, parent) {
    executeIn(1, func, name, parent)
}

function _defaultParent() {
    if (Qt.application)
        return Qt.application
    return app
}

function executeIn(ms, func, name, parent) {
    var named = name !== undefined
    var timerParent = parent !== undefined && parent !== null ? parent : _defaultParent()
    if (debug)
        console.log("Starting timer " + name + " in " + ms + " ms.")
    var timer = createNewTimer(timerParent)
    var handler = function() {
        if (debug)
            console.log("Firing timer " + name)
        try {
            func()
        } finally {
            if (named)
                stop(name)
            else
                timer.destroy()
            if (debug)
                console.log("Done firing.")
        }
    }
    timer.interval = ms
    if (useQtTimers) {
        timer.singleShot = true
        timer.timeout.connect(handler)
    } else {
        timer.repeat = false
        timer.triggered.connect(handler)
    }
    if (named) {
        stop(name)
        scheduledTimers[name] = timer
    }
    timer.start()
    if (debug)
        console.log("Timer started")
}

function stop(name) {
    if (!isScheduled(name)) {
        if (debug)
            console.log("Scheduled timer " + name + " does not exist.")
        return
    }
    if (debug)
        console.log("Stopping scheduled timer: " + name)
    var timer = scheduledTimers[name]
    delete scheduledTimers[name]
    timer.stop()
    timer.destroy()
}

function isScheduled(name) {
    return scheduledTimers.hasOwnProperty(name)
}
