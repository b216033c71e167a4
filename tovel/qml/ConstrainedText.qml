import QtQuick

// Text that shrinks, never grows, to fit the width it is given.
Item {
    id: container

    property alias color: label.color
    property alias font: label.font
    property alias horizontalAlignment: label.horizontalAlignment
    property alias verticalAlignment: label.verticalAlignment
    property alias text: label.text

    function _updateScale() {
        var fit = 1.0
        if (container.width > 0 && label.paintedWidth > container.width)
            fit = container.width / label.paintedWidth
        if (label.scale !== fit)
            label.scale = fit
    }

    function _updateInnerSize() {
        var h = container.height / label.scale
        var w = container.width / label.scale
        if (label.height !== h)
            label.height = h
        if (label.width !== w)
            label.width = w
    }

    function _updateImplicitSize() {
        var h = label.implicitHeight * label.scale
        var w = label.implicitWidth * label.scale
        if (container.implicitHeight !== h)
            container.implicitHeight = h
        if (container.implicitWidth !== w)
            container.implicitWidth = w
    }

    function _paintedSizeChanged() {
        _updateScale()
        _updateImplicitSize()
        _updateInnerSize()
    }

    function _containerSizeChanged() {
        _updateScale()
        _updateInnerSize()
    }

    Text {
        id: label
        transformOrigin: Item.TopLeft
        onPaintedWidthChanged: container._paintedSizeChanged()
        onPaintedHeightChanged: container._paintedSizeChanged()
        onScaleChanged: {
            container._updateImplicitSize()
            container._updateInnerSize()
        }
    }

    ValueChangeWatcher {
        target: container
        propertyName: "width"
        onValueChanged: container._containerSizeChanged()
    }

    ValueChangeWatcher {
        target: container
        propertyName: "height"
        onValueChanged: container._containerSizeChanged()
    }

    Component.onCompleted: _paintedSizeChanged()
}
