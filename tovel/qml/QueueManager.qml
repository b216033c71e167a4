import QtQuick
import "QueueManager.js" as Queue

// Hands queued subjects to at most workerCount parallel workers: the owner
// starts a worker on each startWorkerOnSubject(index, subject) and reports
// back with workerFinished(index, result); finished() follows when every
// subject has been handed out and no worker is active any more.
Item {
    id: manager

    property bool debug: false
    property int subjectsCount: 0
    property int resultsCount: 0
    property int currentIndex: -1
    property int workerActive: 0
    property int workerCount: 8
    property bool running: workerActive > 0

    signal startWorkerOnSubject(int index, var currentSubject)
    signal finished()

    function _log(text: string) {
        if (debug)
            console.log(text)
    }

    function result(index: int): var { return Queue.resultList[index] }
    function results(): var { return Queue.resultList }
    function subject(index: int): var { return Queue.subjectList[index] }
    function subjects(): var { return Queue.subjectList }

    // The lists' lengths as ints: the QML compiler of this Qt takes the
    // length of a script's array for possibly undefined, which no int
    // property takes, but returns it from a function typed int.
    function _subjectCount(): int { return Queue.subjectList.length }
    function _resultCount(): int { return Queue.resultList.length }

    function enqueueMany(newSubjects: var) {
        // Copied into an Array first: the compiler reads no property of a
        // var, the array's length included.
        var items = Array.from(newSubjects)
        for (var i = 0; i < items.length; ++i)
            Queue.subjectList.push(items[i])
        subjectsCount = _subjectCount()
    }

    function enqueueOne(newSubject: var) {
        Queue.subjectList.push(newSubject)
        subjectsCount = _subjectCount()
    }

    function reset() {
        restartTimer.stop()
        Queue.subjectList = []
        Queue.resultList = []
        currentIndex = -1
        subjectsCount = 0
        resultsCount = 0
        workerActive = 0
    }

    function resetResults() {
        Queue.resultList = []
        resultsCount = 0
    }

    function startWorkers() {
        while (currentIndex + 1 < Queue.subjectList.length && workerActive < workerCount)
            workOnNextSubject()
        if (currentIndex + 1 >= Queue.subjectList.length && workerActive === 0) {
            _log("Finished...")
            resultsCount = _resultCount()
            finished()
        }
    }

    function workerFinished(index: int, result: var) {
        workerActive = workerActive - 1
        Queue.resultList[index] = result
        resultsCount = _resultCount()
        _log("workerFinished(" + index + ", " + result + "): workerActive: " + workerActive)
        _log("Restarting timer...")
        restartTimer.restart()
    }

    function workOnNextSubject() {
        _log("workOnNextSubject(): workerActive: " + workerActive)
        if (workerActive >= workerCount) {
            _log("All fetchers are working...")
            return
        }
        workerActive = workerActive + 1
        currentIndex = currentIndex + 1
        startWorkerOnSubject(currentIndex, Queue.subjectList[currentIndex])
    }

    Timer {
        id: restartTimer
        interval: 1
        repeat: false
        onTriggered: manager.startWorkers()
    }
}
