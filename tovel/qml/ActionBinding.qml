import QtQuick

// A checkable action whose checked state is a boolean property of another
// object: it follows the property, and toggling it writes the property.
Action {
    id: actionBinding

    property QtObject target
    property string propertyName

    checkable: true
    checked: target ? target[propertyName] : false

    onCheckedChanged: {
        if (target && propertyName !== "" && target[propertyName] !== checked)
            target[propertyName] = checked
    }

    // A script assignment to checked breaks the declared binding; this keeps
    // following the property afterwards.
    property Binding _binding: Binding {
        target: actionBinding
        property: "checked"
        value: actionBinding.target ? actionBinding.target[actionBinding.propertyName] : false
        when: actionBinding.target !== null && actionBinding.target !== undefined
              && actionBinding.propertyName !== ""
    }
}
