import QtQuick

// A container for actions.
QtObjectWithChildren {
}
