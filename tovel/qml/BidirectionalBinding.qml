import QtQuick
import "private/ObjectAccess.js" as Access

// Keeps a property of one object and a property of another in step, both
// ways. Override convertLeftToRight and convertRightToLeft for values that
// differ in unit or scale.
QtObjectWithChildren {
    id: binding

    property alias leftTarget: leftWatcher.target
    property alias rightTarget: rightWatcher.target
    property alias leftPropertyName: leftWatcher.propertyName
    property alias rightPropertyName: rightWatcher.propertyName
    property alias leftValid: leftWatcher.valid
    property alias rightValid: rightWatcher.valid
    readonly property bool valid: leftValid && rightValid
    property bool enabled: true

    // Set until completion, so construction order never causes a copy.
    property bool _copying: true

    function convertLeftToRight(left: var): var {
        return left
    }

    function convertRightToLeft(right: var): var {
        return right
    }

    // A value the target refuses (a read-only property, a wrong type) is
    // reported, and the binding goes on.
    function _copy(from: QtObject, fromName: string, to: QtObject, toName: string,
                   value: var) {
        if (Access.read(to, toName) === value)
            return
        _copying = true
        var refused = Access.write(to, toName, value)
        _copying = false
        if (refused !== "")
            console.warn("Cannot copy " + fromName + " of " + from + " to " + toName + " of " + to
                         + ": " + refused)
    }

    function copyLeftToRight() {
        if (!enabled || _copying || !valid)
            return
        _copy(leftTarget, leftPropertyName, rightTarget, rightPropertyName,
              convertLeftToRight(Access.read(leftTarget, leftPropertyName)))
    }

    function copyRightToLeft() {
        if (!enabled || _copying || !valid)
            return
        _copy(rightTarget, rightPropertyName, leftTarget, leftPropertyName,
              convertRightToLeft(Access.read(rightTarget, rightPropertyName)))
    }

    ValueChangeWatcher {
        id: leftWatcher
        enabled: binding.enabled
        onValueChanged: binding.copyLeftToRight()
    }

    ValueChangeWatcher {
        id: rightWatcher
        enabled: binding.enabled
        onValueChanged: binding.copyRightToLeft()
    }

    Component.onCompleted: _copying = false
}
