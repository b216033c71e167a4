import QtQuick 2.15
import QtTest 1.2
import Tovel 1.0
import "qrc:/Tovel/DeferredExecution.js" as Deferred

TestCase {
    name: "DeferredExecution"

    property var log: []

    function init() {
        log = []
    }

    // Returns once every deferred call asked for before it with a delay of
    // at most ms has had its turn: the calls run from native timers, and of
    // those Qt fires the one that falls due first first, and of two due
    // together the one started first.
    function waitForCallsAskedBefore(ms) {
        var done = false
        Deferred.executeIn(ms, function() { done = true })
        tryVerify(function() { return done })
    }

    function test_unnamedRunInOrder() {
        Deferred.invoke(function() { log.push("first") })
        Deferred.invoke(function() { log.push("second") })
        compare(log.length, 0, "nothing runs before the event loop")
        tryCompare(this, "log", ["first", "second"])
    }

    function test_namedReplacesWaiting() {
        Deferred.invoke(function() { log.push("f") }, "x")
        verify(Deferred.isScheduled("x"))
        Deferred.invoke(function() { log.push("g") }, "x")
        verify(Deferred.isScheduled("x"))
        tryVerify(function() { return !Deferred.isScheduled("x") })
        waitForCallsAskedBefore(1)
        compare(log, ["g"])
    }

    function test_stop_data() {
        return [
            { tag: "scheduled", name: "a", stopName: "a", expected: [] },
            { tag: "other name", name: "a", stopName: "b", expected: ["ran"] },
        ]
    }

    function test_stop(data) {
        Deferred.executeIn(20, function() { log.push("ran") }, data.name)
        Deferred.stop(data.stopName)
        waitForCallsAskedBefore(20)
        compare(log, data.expected)
        verify(!Deferred.isScheduled(data.name))
    }

    function test_sameNameFromRunningFunctionIsCancelled() {
        Deferred.invoke(function() {
            log.push("outer")
            Deferred.invoke(function() { log.push("same name") }, "y")
            Deferred.invoke(function() { log.push("unnamed") })
            Deferred.invoke(function() { log.push("other name") }, "z")
        }, "y")
        tryCompare(this, "log", ["outer", "unnamed", "other name"])
        waitForCallsAskedBefore(1)
        compare(log, ["outer", "unnamed", "other name"])
        verify(!Deferred.isScheduled("y"))
    }

    function test_throwingFunctionIsCleanedUp() {
        Deferred.invoke(function() { log.push("threw"); throw new Error("on purpose") }, "t")
        ignoreWarning(new RegExp("on purpose"))
        tryCompare(this, "log", ["threw"])
        verify(!Deferred.isScheduled("t"))
    }

    function test_engineTimers() {
        Deferred.useQtTimers = false
        Deferred.invoke(function() { log.push("qml timer") }, "q")
        verify(Deferred.isScheduled("q"))
        tryCompare(this, "log", ["qml timer"])
        verify(!Deferred.isScheduled("q"))
        Deferred.useQtTimers = true
    }

    function test_timerObject_data() {
        return [
            { tag: "native", native: true, hasTimeout: true },
            { tag: "engine", native: false, hasTimeout: false },
        ]
    }

    function test_timerObject(data) {
        Deferred.useQtTimers = data.native
        var timer = Deferred.createNewTimer(this)
        Deferred.useQtTimers = true
        compare(timer.timeout !== undefined, data.hasTimeout)
        compare(timer.triggered !== undefined, !data.hasTimeout)
        timer.destroy()
    }
}
