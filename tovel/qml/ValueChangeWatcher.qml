import QtQuick
import "private/ObjectAccess.js" as Access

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

    function _isValid(t: QtObject, name: string): bool {
        if (t === null || name === "")
            return false
        if (!Access.has(t, name)) {
            console.log("Target " + t + " does not contain property " + name + "!")
            return false
        }
        return true
    }

    function _onTargetChanged() {
        if (!watcher.enabled || watcher._emitting)
            return
        var value = Access.read(watcher._boundTarget, watcher._boundPropertyName)
        if (value === watcher._oldValue)
            return
        var oldValue = watcher._oldValue
        watcher._oldValue = value
        // A handler that throws does not end the emission: QML reports its
        // error and goes on.
        watcher._emitting = true
        watcher.valueChanged(oldValue, value)
        watcher._emitting = false
    }

    function _disconnect() {
        if (_boundValid && _connected && _boundTarget)
            Access.disconnectChanged(_boundTarget, _boundPropertyName, _onTargetChanged)
        _connected = false
    }

    function _rebind() {
        _disconnect()
        _boundTarget = target
        _boundPropertyName = propertyName
        // Not the valid property: its binding may not have caught up yet.
        _boundValid = _isValid(target, propertyName)
        _oldValue = null
        if (!_boundValid)
            return
        _connected = Access.connectChanged(_boundTarget, _boundPropertyName, _onTargetChanged) === true
        if (!_connected) {
            console.log("Target " + _boundTarget + " does not implement a signal named "
                        + _boundPropertyName + "Changed for property " + _boundPropertyName)
        }
    }

    onTargetChanged: _rebind()
    onPropertyNameChanged: _rebind()
    Component.onCompleted: _rebind()
    Component.onDestruction: _disconnect()
}
