import QtQuick

// Counts down to a moment and reports it in half-second ticks.
Timer {
    id: countdown

    property variant startTimestamp
    property variant endTimestamp
    property int timeLeft

    signal expired()
    signal liftOff()

    function startCountdown(durationInMilliseconds: real) {
        var now = new Date().getTime()
        startTimestamp = now
        endTimestamp = now + durationInMilliseconds
        start()
    }

    interval: 500
    repeat: true

    onTriggered: {
        timeLeft = Math.max(0, endTimestamp - new Date().getTime())
        if (timeLeft === 0) {
            stop()
            expired()
            liftOff()
        }
    }
}
