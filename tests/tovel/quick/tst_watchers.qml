import QtQuick 2.15
import QtTest 1.2
import Tovel 1.0

TestCase {
    name: "Watchers"

    QtObject {
        id: source
        property int number: 1
        property string label: "a"
    }

    ValueChangeWatcher {
        id: watcher
        target: source
        propertyName: "number"
        property var reports: []
        onValueChanged: function(oldValue, newValue) {
            reports.push([oldValue, newValue])
            // Changes made by a handler are not reported again.
            if (newValue === 7)
                source.number = 8
        }
    }

    function init() {
        watcher.enabled = true
        watcher.target = null
        source.number = 1
        watcher.target = source
        watcher.reports = []
    }

    function test_firstChangeReportsNullThenOldValue() {
        source.number = 1
        compare(watcher.reports.length, 0, "the same value again is no change")
        source.number = 2
        source.number = 3
        compare(watcher.reports.length, 2)
        compare(watcher.reports[0][0], null)
        compare(watcher.reports[0][1], 2)
        compare(watcher.reports[1][0], 2)
        compare(watcher.reports[1][1], 3)
    }

    function test_disabledIgnoresChanges() {
        watcher.enabled = false
        source.number = 5
        compare(watcher.reports.length, 0)
    }

    function test_changeFromHandlerIsIgnored() {
        source.number = 7
        compare(source.number, 8)
        compare(watcher.reports.length, 1)
        compare(watcher.reports[0][1], 7)
    }

    function test_validity_data() {
        return [
            { tag: "property", name: "number", valid: true },
            { tag: "other property", name: "label", valid: true },
            { tag: "missing property", name: "nothing", valid: false },
            { tag: "empty name", name: "", valid: false },
        ]
    }

    function test_validity(data) {
        watcher.propertyName = data.name
        compare(watcher.valid, data.valid)
        watcher.propertyName = "number"
    }

    function test_noTargetIsNotValid() {
        watcher.target = null
        verify(!watcher.valid)
        source.number = 4
        compare(watcher.reports.length, 0)
    }

    function test_rebindingForgetsOldValue() {
        source.number = 2
        watcher.propertyName = "label"
        source.label = "b"
        compare(watcher.reports.length, 2)
        compare(watcher.reports[1][0], null)
        compare(watcher.reports[1][1], "b")
        source.label = "a"
        watcher.propertyName = "number"
    }
}
