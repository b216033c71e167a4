import QtQuick

// An action that mirrors another one: its state follows the target, and
// triggering or toggling it acts on the target.
Action {
    id: forwarder

    property Action target: null
    readonly property bool targetValid: target !== null

    // An action's properties are declared in QML, and this Qt's compiler
    // does not compile a read of them on another object: a type derived
    // from Action could shadow them.
    // qmllint disable compiler
    enabled: targetValid ? target.enabled : false
    visible: targetValid ? target.visible : false
    text: targetValid ? target.text : ""
    tooltip: targetValid ? target.tooltip : ""
    shortcut: targetValid ? target.shortcut : ""
    iconSource: targetValid ? target.iconSource : ""
    checkable: targetValid ? target.checkable : false
    widthHint: targetValid ? target.widthHint : 0
    heightHint: targetValid ? target.heightHint : 0
    // qmllint enable compiler

    function trigger(): void {
        target.trigger()
    }

    function toggle(): void {
        target.toggle()
    }

    // Copied here rather than through the binding, whose own targets may not
    // have followed the new target yet.
    function _takeTargetChecked(): void {
        // qmllint disable compiler
        if (target !== null && checked !== target.checked)
            checked = target.checked
        // qmllint enable compiler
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
