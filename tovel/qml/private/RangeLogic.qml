import QtQuick

// Maps a value in [minimumValue, maximumValue] to a position in
// [positionAtMinimumValue, positionAtMaximumValue] and back; the limits may
// be given in either order.
QtObject {
    id: logic

    property bool debug: false
    property real minimumValue: 0.0
    property real maximumValue: 1.0
    property real value: 0
    property real singleValueStep: 0.05
    property real pageValueStep: 0.1
    property real position: 0
    property real positionAtMinimumValue: 0
    property real positionAtMaximumValue: 100

    property bool _updating: false

    function _isInverted(): bool {
        return !(minimumValue < maximumValue)
    }

    function _lowerLimit(): real {
        return Math.min(minimumValue, maximumValue)
    }

    function _upperLimit(): real {
        return Math.max(minimumValue, maximumValue)
    }

    function step(diff: real) {
        value = Math.max(_lowerLimit(), Math.min(_upperLimit(), value + diff))
    }

    function incrementValue() {
        step(singleValueStep)
    }

    function decrementValue() {
        step(-singleValueStep)
    }

    function pageIncrementValue() {
        step(pageValueStep)
    }

    function pageDecrementValue() {
        step(-pageValueStep)
    }

    function updateValueFromPosition() {
        if (_updating)
            return
        if (position < positionAtMinimumValue || position > positionAtMaximumValue) {
            // Assigning calls this function again with the clamped position.
            position = Math.min(Math.max(position, positionAtMinimumValue),
                                positionAtMaximumValue)
            return
        }
        var positionSpan = positionAtMaximumValue - positionAtMinimumValue
        // An empty span of positions (or of values) maps everything to the
        // minimum instead of dividing by zero.
        var f = positionSpan === 0 ? 0 : (position - positionAtMinimumValue) / positionSpan
        var newValue
        if (minimumValue === maximumValue)
            newValue = minimumValue
        else if (!_isInverted())
            newValue = minimumValue + Math.max(0, (maximumValue - minimumValue) * f)
        else
            newValue = maximumValue + Math.max(0, (minimumValue - maximumValue) * (1 - f))
        if (debug)
            console.log("RangeLogic: value " + newValue + " from position " + position)
        _updating = true
        value = newValue
        _updating = false
    }

    function updatePositionFromValue() {
        if (_updating)
            return
        if (value < _lowerLimit() || value > _upperLimit()) {
            value = Math.min(Math.max(value, _lowerLimit()), _upperLimit())
            return
        }
        var g
        if (minimumValue === maximumValue)
            g = 0
        else if (!_isInverted())
            g = (value - minimumValue) / (maximumValue - minimumValue)
        else
            g = 1 - (value - maximumValue) / (minimumValue - maximumValue)
        var newPosition = positionAtMinimumValue
                + Math.max(0, (positionAtMaximumValue - positionAtMinimumValue) * g)
        if (debug)
            console.log("RangeLogic: position " + newPosition + " from value " + value)
        _updating = true
        position = newPosition
        _updating = false
    }

    onValueChanged: updatePositionFromValue()
    onMinimumValueChanged: updatePositionFromValue()
    onMaximumValueChanged: updatePositionFromValue()
    onPositionAtMinimumValueChanged: updatePositionFromValue()
    onPositionAtMaximumValueChanged: updatePositionFromValue()
    onPositionChanged: updateValueFromPosition()
}
