import QtQuick

// A list view with keyboard navigation and helpers for its visible range.
// It never moves its current item itself: it asks its owner through
// setCurrentIndex, and the owner decides.
ListView {
    id: view

    property int heightOfSectionDelegate: 70
    property int heightOfDelegate: 50

    signal currentItemSelectedByUser()
    signal currentItemActivated()
    signal currentItemShowContextMenu(var data)
    signal itemClickedWithModifiers(int index, int modifiers)
    signal setCurrentIndex(int index)

    function firstVisibleItem(): int {
        if (count === 0)
            return -1
        var x = contentX + 5
        var index = indexAt(x, contentY + 1)
        if (index < 0)
            index = indexAt(x, contentY + 1 + heightOfDelegate)
        if (index < 0)
            index = indexAt(x, contentY + 1 + heightOfSectionDelegate)
        return index
    }

    function lastVisibleItem(): int {
        if (count === 0)
            return -1
        var y = contentY + height - 1
        var index = indexAt(contentX, y)
        if (index < 0)
            index = indexAt(contentX, y - heightOfDelegate)
        if (index < 0)
            index = indexAt(contentX, y - heightOfSectionDelegate)
        return index
    }

    function itemsPerPage(): int {
        return Math.max(1, lastVisibleItem() - firstVisibleItem())
    }

    function isItemVisible(index: int): bool {
        return firstVisibleItem() <= index && index <= lastVisibleItem()
    }

    function animatedPositionViewAtIndex(index: int, type: int) {
        var from = contentY
        positionViewAtIndex(index, type)
        var to = contentY
        scrollAnimation.stop()
        scrollAnimation.from = from
        scrollAnimation.to = to
        scrollAnimation.start()
    }

    NumberAnimation {
        id: scrollAnimation
        target: view
        property: "contentY"
        duration: 500
    }

    Keys.onUpPressed: function(event) {
        event.accepted = true
        if (currentIndex < 0)
            setCurrentIndex(lastVisibleItem())
        else if (currentIndex > 0)
            setCurrentIndex(currentIndex - 1)
    }
    Keys.onDownPressed: function(event) {
        event.accepted = true
        if (currentIndex < 0)
            setCurrentIndex(firstVisibleItem())
        else if (currentIndex + 1 < count)
            setCurrentIndex(currentIndex + 1)
    }
    Keys.onPressed: function(event) {
        switch (event.key) {
        case Qt.Key_PageUp:
            event.accepted = true
            if (currentIndex < 0)
                setCurrentIndex(lastVisibleItem())
            else
                setCurrentIndex(Math.max(currentIndex - itemsPerPage(), 0))
            break
        case Qt.Key_PageDown:
            event.accepted = true
            if (currentIndex < 0)
                setCurrentIndex(firstVisibleItem())
            else
                setCurrentIndex(Math.min(currentIndex + itemsPerPage(), count - 1))
            break
        case Qt.Key_Home:
            event.accepted = true
            setCurrentIndex(0)
            break
        case Qt.Key_End:
            event.accepted = true
            setCurrentIndex(count - 1)
            break
        case Qt.Key_Enter:
        case Qt.Key_Return:
            event.accepted = true
            currentItemActivated()
            break
        }
    }
}
