import QtQuick

// A plain object that other objects can be declared inside.
QtObject {
    property list<QtObject> internalChildren
    default property alias children: root.internalChildren

    id: root
}
