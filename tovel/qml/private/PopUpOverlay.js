// The position callback that a pop-up connected last, kept per pop-up
// instance so that it can be disconnected before the next one is connected.

var positionCallback = null
var connectedTo = []

function disconnectCallback() {
    for (var i = 0; i < connectedTo.length; ++i) {
        try {
            connectedTo[i].disconnect(positionCallback)
        } catch (e) {
            // The sender is gone already.
        }
    }
    connectedTo = []
    positionCallback = null
}

function connectCallback(callback, signals) {
    disconnectCallback()
    positionCallback = callback
    for (var i = 0; i < signals.length; ++i) {
        signals[i].connect(callback)
        connectedTo.push(signals[i])
    }
}
