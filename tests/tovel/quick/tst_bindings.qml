import QtQuick 2.15
import QtTest 1.2
import Tovel 1.0

TestCase {
    name: "Bindings"

    QtObject {
        id: slider
        property real value: 50
    }

    QtObject {
        id: volume
        property real level: 0.5
        property int writes: 0
        onLevelChanged: ++writes
    }

    // Percent on the left, 0..1 on the right.
    BidirectionalBinding {
        id: binding
        leftTarget: slider
        leftPropertyName: "value"
        rightTarget: volume
        rightPropertyName: "level"
        function convertLeftToRight(left) { return left / 100 }
        function convertRightToLeft(right) { return right * 100 }
    }

    RangeLogic {
        id: range
    }

    function test_bothWays() {
        verify(binding.valid)
        slider.value = 80
        compare(volume.level, 0.8)
        volume.level = 0.25
        compare(slider.value, 25)
        compare(volume.level, 0.25)
    }

    function test_noFeedback() {
        volume.writes = 0
        slider.value = 10
        compare(volume.level, 0.1)
        compare(volume.writes, 1)
    }

    function test_disabledCopiesNothing() {
        binding.enabled = false
        slider.value = 33
        verify(volume.level !== 0.33)
        binding.enabled = true
        binding.copyLeftToRight()
        compare(volume.level, 0.33)
    }

    function test_noCopyAtStartUp() {
        var made = Qt.createQmlObject(
            'import Tovel 1.0; import QtQuick 2.15; QtObject {'
            + ' property QtObject a: QtObject { property int v: 1 }'
            + ' property QtObject b: QtObject { property int v: 2 }'
            + ' property QtObject binding: BidirectionalBinding {'
            + '   leftTarget: a; leftPropertyName: "v"; rightTarget: b; rightPropertyName: "v" } }',
            this, "binding")
        compare(made.a.v, 1)
        compare(made.b.v, 2)
        made.a.v = 3
        compare(made.b.v, 3)
        made.destroy()
    }

    // A value the other side refuses is reported; the binding goes on.
    function test_refusedValueKeepsTheBinding() {
        var made = Qt.createQmlObject(
            'import Tovel 1.0; import QtQuick 2.15; QtObject {'
            + ' property QtObject a: QtObject { property var v: 1 }'
            + ' property QtObject b: QtObject { property int v: 2 }'
            + ' property QtObject binding: BidirectionalBinding {'
            + '   leftTarget: a; leftPropertyName: "v"; rightTarget: b; rightPropertyName: "v" } }',
            this, "refusing")
        ignoreWarning(/^Cannot copy v of .* to v of .*: .+/)
        made.a.v = "not a number"
        compare(made.b.v, 2)
        made.a.v = 5
        compare(made.b.v, 5)
        made.b.v = 7
        compare(made.a.v, 7)
        made.destroy()
    }

    function test_range_data() {
        return [
            { tag: "value to position", min: 0, max: 1, pmin: 0, pmax: 100, value: 0.25, position: undefined, expValue: 0.25, expPosition: 25 },
            { tag: "position clamped", min: 0, max: 1, pmin: 0, pmax: 100, value: undefined, position: 150, expValue: 1, expPosition: 100 },
            { tag: "value clamped", min: 0, max: 1, pmin: 0, pmax: 100, value: -3, position: undefined, expValue: 0, expPosition: 0 },
            { tag: "inverted, position 0", min: 10, max: 0, pmin: 0, pmax: 100, value: undefined, position: 0, expValue: 10, expPosition: 0 },
            { tag: "inverted, position 100", min: 10, max: 0, pmin: 0, pmax: 100, value: undefined, position: 100, expValue: 0, expPosition: 100 },
            { tag: "inverted, value 2.5", min: 10, max: 0, pmin: 0, pmax: 100, value: 2.5, position: undefined, expValue: 2.5, expPosition: 75 },
            { tag: "empty range, position", min: 4, max: 4, pmin: 0, pmax: 100, value: undefined, position: 60, expValue: 4, expPosition: 60 },
            { tag: "empty range, value", min: 4, max: 4, pmin: 0, pmax: 100, value: 4, position: undefined, expValue: 4, expPosition: 0 },
            { tag: "empty positions, position", min: 0, max: 1, pmin: 20, pmax: 20, value: undefined, position: 20, expValue: 0, expPosition: 20 },
            { tag: "empty positions, value", min: 0, max: 1, pmin: 20, pmax: 20, value: 0.5, position: undefined, expValue: 0.5, expPosition: 20 },
        ]
    }

    function test_range(data) {
        range.minimumValue = 0; range.maximumValue = 1
        range.positionAtMinimumValue = 0; range.positionAtMaximumValue = 100
        range.value = 0; range.position = 0
        range.minimumValue = data.min
        range.maximumValue = data.max
        range.positionAtMinimumValue = data.pmin
        range.positionAtMaximumValue = data.pmax
        if (data.value !== undefined)
            range.value = data.value
        if (data.position !== undefined)
            range.position = data.position
        verify(isFinite(range.value), "value " + range.value)
        verify(isFinite(range.position), "position " + range.position)
        fuzzyCompare(range.value, data.expValue, 1e-9)
        fuzzyCompare(range.position, data.expPosition, 1e-9)
    }

    function test_rangePositionsTheWrongWayRound() {
        range.minimumValue = 0; range.maximumValue = 1
        range.positionAtMinimumValue = 0; range.positionAtMaximumValue = 100
        range.value = 0.5
        range.positionAtMinimumValue = 100
        range.positionAtMaximumValue = 0
        range.position = 30
        compare(range.position, 0)
        compare(range.value, 0.5)
    }

    function test_rangeSteps_data() {
        return [
            { tag: "increment", start: 0.5, call: "incrementValue", expected: 0.55 },
            { tag: "decrement", start: 0.5, call: "decrementValue", expected: 0.45 },
            { tag: "page up", start: 0.5, call: "pageIncrementValue", expected: 0.6 },
            { tag: "page down", start: 0.5, call: "pageDecrementValue", expected: 0.4 },
            { tag: "clamped high", start: 0.98, call: "incrementValue", expected: 1 },
            { tag: "clamped low", start: 0.02, call: "pageDecrementValue", expected: 0 },
        ]
    }

    function test_rangeSteps(data) {
        range.minimumValue = 0; range.maximumValue = 1
        range.positionAtMinimumValue = 0; range.positionAtMaximumValue = 100
        range.value = data.start
        range[data.call]()
        fuzzyCompare(range.value, data.expected, 1e-9)
    }

    CountdownTimer {
        id: countdown
        property var events: []
        property int ticks: 0
        property var timesLeft: []
        onTimeLeftChanged: timesLeft.push(timeLeft)
        onTriggered: ++ticks
        onExpired: events.push("expired")
        onLiftOff: events.push("liftOff")
    }

    function test_countdown() {
        countdown.events = []
        countdown.ticks = 0
        countdown.timesLeft = []
        countdown.startCountdown(1200)
        verify(countdown.running)
        verify(countdown.endTimestamp - countdown.startTimestamp === 1200)
        tryVerify(function() { return countdown.events.length === 2 }, 10000)
        compare(countdown.events[0], "expired")
        compare(countdown.events[1], "liftOff")
        compare(countdown.timeLeft, 0)
        verify(!countdown.running)
        // Half-second ticks: 700 ms left after the first, then 200, then
        // none (a busy machine may deliver the second tick late).
        verify(countdown.ticks >= 2 && countdown.ticks <= 3, "ticks " + countdown.ticks)
        verify(countdown.timesLeft[0] > 0 && countdown.timesLeft[0] <= 700,
               "first tick left " + countdown.timesLeft[0])
        // Nothing follows lift-off. A timer still running would tick again one
        // interval after it; a timer of that interval started now runs on the
        // same animation clock from later on, and reports through the same
        // event queue, so it fires after such a tick however late a busy
        // machine delivers both.
        var oneInterval = createTemporaryQmlObject(
                    "import QtQuick 2.15; Timer { property bool fired: false; onTriggered: fired = true }",
                    countdown)
        oneInterval.interval = countdown.interval
        oneInterval.start()
        tryVerify(function() { return oneInterval.fired }, 10000)
        compare(countdown.events.length, 2)
    }

    TemplateRenderer {
        id: renderer
        property string who: "World"
        template: "Hello ${who}! ${nobody} ${inner}"
        TemplateRenderer {
            property string name: "inner"
            property string what: "x"
            template: "[${what}]"
        }
    }

    function test_templateRenderer() {
        tryCompare(renderer, "contentDirty", false)
        compare(renderer.content, "Hello World! ${nobody} [x]")
        compare(renderer.topLevelTemplateRenderer, renderer)
        renderer.who = "Vellora"
        verify(renderer.contentDirty)
        tryCompare(renderer, "content", "Hello Vellora! ${nobody} [x]")
        verify(!renderer.contentDirty)
    }

    // A marker of a property takes the value's text, whatever its type.
    TemplateRenderer {
        id: valueRenderer
        property var value
        renderDelay: 0
        template: "<${value}>"
    }

    function test_templateRendererValues_data() {
        return [
            { tag: "string", value: "text", expected: "<text>" },
            { tag: "integer", value: 42, expected: "<42>" },
            { tag: "fraction", value: 0.25, expected: "<0.25>" },
            { tag: "boolean", value: false, expected: "<false>" },
            { tag: "array", value: [1, "b"], expected: "<1,b>" },
        ]
    }

    function test_templateRendererValues(data) {
        valueRenderer.value = data.value
        compare(valueRenderer.content, data.expected)
        verify(!valueRenderer.contentDirty)
        valueRenderer.value = undefined
    }

    function test_templateRendererImmediate() {
        renderer.renderDelay = 0
        renderer.who = "now"
        compare(renderer.content, "Hello now! ${nobody} [x]")
        renderer.renderDelay = -1
        renderer.who = "later"
        verify(renderer.contentDirty)
        compare(renderer.content, "Hello now! ${nobody} [x]")
        renderer.updateContent()
        compare(renderer.content, "Hello later! ${nobody} [x]")
        renderer.renderDelay = 10
    }
}
