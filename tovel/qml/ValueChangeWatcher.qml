import QtQuick

// Reports the old and the new value whenever the watched property of the
// target changes.
QtObject {
    id: watcher

    property bool enabled: true
    property QtObject target
    property string propertyName
    readonly property bool valid: _isValid(target, propertyName)

    signal valueChanged(variant oldValue, variant newValue)

    property variant _oldValue: null
    property QtObject _boundTarget: null
    property string _boundPropertyName
    property bool _boundValid: false
    property bool _connected: false
    property bool _emitting: false

    function _isValid(t, name) {
        if (t === null || t === undefined || name === "")
            return false
        if (!t.hasOwnProperty(name)) {
            console.log("Target " + t + " does not contain property " + name + "!")
            return false
        }
        return true
    }

    function _signalName(name) {
        return name + "Changed"
    }

    function _onTargetChanged() {
        if (!watcher.enabled || watcher._emitting)
            return
        var value = watcher._boundTarget[watcher._boundPropertyName]
        if (value === watcher._oldValue)
            return
        var oldValue = watcher._oldValue
        watcher._oldValue = value
        watcher._emitting = true
        try {
            watcher.valueChanged(oldValue, value)
        } finally {
            watcher._emitting = false
        }
    }

    function _rebind() {
        if (_boundValid && _connected && _boundTarget)
            _boundTarget[_signalName(_boundPropertyName)].disconnect(_onTargetChanged)
        _connected = false
        _boundTarget = target
        _boundPropertyName = propertyName
        // Not the valid property: its binding may not have caught up yet.
        _boundValid = _isValid(target, propertyName)
        _oldValue = null
        if (!_boundValid)
            return
        var signalName = _signalName(_boundPropertyName)
        if (typeof _boundTarget[signalName] !== "function"
                || typeof _boundTarget[signalName].connect !== "function") {
            console.log("Target " + _boundTarget + " does not implement a signal named "
                        + signalName + " for property " + _boundPropertyName)
            return
        }
        _boundTarget[signalName].connect(_onTargetChanged)
        _connected = true
    }

    onTargetChanged: _rebind()
    onPropertyNameChanged: _rebind()
    Component.onCompleted: _rebind()
    Component.onDestruction: {
        if (_boundValid && _connected && _boundTarget)
            _boundTarget[_signalName(_boundPropertyName)].disconnect(_onTargetChanged)
    }
}
