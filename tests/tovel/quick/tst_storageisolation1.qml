import QtQuick 2.15

// See StorageIsolationCase.qml: it takes two files.
StorageIsolationCase {
    name: "StorageIsolation1"
}
