import QtQuick 2.15

// A container for actions.
QtObjectWithChildren {
}
