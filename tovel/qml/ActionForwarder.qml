import QtQuick 2.15

// An action that mirrors another one: its state follows the target, and
// triggering or toggling it acts on the target.
Action {
    id: forwarder

    property QtObject target: null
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

    onTargetValidChanged: {
        if (targetValid)
            checkedBinding.copyRightToLeft()
    }

    BidirectionalBinding {
        id: checkedBinding
        enabled: forwarder.targetValid
        leftTarget: forwarder
        leftPropertyName: "checked"
        rightTarget: forwarder.target
        rightPropertyName: "checked"
    }

    Component.onCompleted: {
        if (targetValid)
            checkedBinding.copyRightToLeft()
    }
}
