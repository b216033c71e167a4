import QtQuick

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

    function convertLeftToRight(left) {
        return left
    }

    function convertRightToLeft(right) {
        return right
    }

    function copyLeftToRight() {
        if (!enabled || _copying || !valid)
            return
        var value = convertLeftToRight(leftTarget[leftPropertyName])
        if (rightTarget[rightPropertyName] !== value) {
            _copying = true
            try {
                rightTarget[rightPropertyName] = value
            } finally {
                _copying = false
            }
        }
    }

    function copyRightToLeft() {
        if (!enabled || _copying || !valid)
            return
        var value = convertRightToLeft(rightTarget[rightPropertyName])
        if (leftTarget[leftPropertyName] !== value) {
            _copying = true
            try {
                leftTarget[leftPropertyName] = value
            } finally {
                _copying = false
            }
        }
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
