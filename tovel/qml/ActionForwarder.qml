import QtQuick

// An action that mirrors another one: its state follows the target, and
// triggering or toggling it acts on the target.
Action {
    id: forwarder

    // Any action-like object, whose properties are looked up when the
    // bindings run: a var, as no one type names them all.
    property var target: null
    readonly property bool targetValid: target !== null && target !== undefined

    enabled: targetValid ? target.enabled : false
    visible: targetValid ? target.visible : false
    text: targetValid ? target.text : ""
    tooltip: targetValid ? target.tooltip : ""
    shortcut: targetValid ? target.shortcut : ""
    iconSource: targetValid ? target.iconSource : ""
    checkable: targetValid ? target.checkable : false
    widthHint: targetValid ? target.widthHint : 0
    heightHint: targetValid ? target.heightHint : 0

    function trigger() {
        target.trigger()
    }

    function toggle() {
        target.toggle()
    }

    // Copied here rather than through the binding, whose own targets may not
    // have followed the new target yet.
    function _takeTargetChecked() {
        if (target !== null && target !== undefined && checked !== target.checked)
            checked = target.checked
    }

    onTargetChanged: _takeTargetChecked()

    BidirectionalBinding {
        id: checkedBinding
        enabled: forwarder.targetValid
        leftTarget: forwarder
        leftPropertyName: "checked"
        rightTarget: forwarder.target
        rightPropertyName: "checked"
    }

    Component.onCompleted: _takeTargetChecked()
}
