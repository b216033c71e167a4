import QtQuick 2.15
import QtTest 1.2
import Tovel 1.0
import "qrc:/Tovel/MessageOverlay.js" as MessageOverlayScript
import "qrc:/Tovel/MessageBox.js" as Buttons
import "qrc:/Tovel/DeferredExecution.js" as Deferred

// Faders, message overlays, pop-ups, message boxes and file dialogs in a
// real scene of the module.
Item {
    id: app
    width: 400
    height: 300

    property var log: []

    function note(entry) {
        log = log.concat([entry])
    }

    Component {
        id: faderComponent
        Fader {
            width: 10
            height: 10
            opacity: 0
            onFadingIn: app.note("fadingIn")
            onFadedIn: app.note("fadedIn")
            onFadingOut: app.note("fadingOut")
            onFadedOut: app.note("fadedOut")
        }
    }

    Component {
        id: contentComponent
        Rectangle {
            id: content
            width: 60
            height: 40
            color: "red"
            Component.onDestruction: app.note("item destroyed")
        }
    }

    // A loaded item that finishes itself when asked.
    Component {
        id: finishingComponent
        Item {
            width: 60
            height: 40
            function finish() { overlay.done = true }
            Component.onDestruction: app.note("item destroyed")
        }
    }

    Item {
        id: anchorItem
        width: 50
        height: 20
    }

    PopUpOverlay {
        id: popUp
        popUpParent: app
        itemToPopupAt: anchorItem
        sourceComponent: contentComponent
        fadeEnabled: false
        fadeDuration: 20
        backgroundColor: "#40102030"
        onOverlayCreated: function(item) { app.note("overlayCreated") }
        onAboutToPopUp: function(item) { app.note("aboutToPopUp") }
        onPoppedUp: function(item) { app.note("poppedUp") }
        onAboutToClose: function(item) { app.note("aboutToClose") }
        onClosed: function(item) { app.note("closed") }
    }

    MessageBox {
        id: messageBox
        title: "Title"
        text: "Question?"
        onClosed: function(clickedButton) { app.note("closed " + clickedButton) }
    }

    FileDialog {
        id: fileDialog
        onAccepted: app.note("accepted")
        onRejected: app.note("rejected")
    }

    TestCase {
        name: "Overlays"
        when: windowShown

        function init() {
            QmlTestSupport.freshOfflineStorage()
            app.log = []
        }

        // Returns once every deferred call (DeferredExecution.js, as the
        // overlays go on) asked for before it has had its turn: they run from
        // native timers of 1 ms, which Qt fires in the order they were
        // started.
        function waitForDeferredCallsAskedBefore() {
            var done = false
            Deferred.invoke(function() { done = true })
            tryVerify(function() { return done })
        }

        function cleanup() {
            if (popUp.overlay) {
                var closing = app.log.length
                popUp.close()
                tryVerify(function() { return popUp.overlay === null })
                // The item goes after the overlay has let go of it; its note
                // belongs to this test, not to the log of the next.
                tryVerify(function() { return app.log.indexOf("item destroyed", closing) >= 0 })
            }
        }

        function test_fader_data() {
            return [
                { tag: "animated", fade: true },
                { tag: "immediate", fade: false },
            ]
        }

        function test_fader(data) {
            var fader = createTemporaryObject(faderComponent, app, { fadeEnabled: data.fade })
            fader.fadeIn()
            verify(fader.visible)
            tryCompare(fader, "opacity", 1)
            compare(app.log, ["fadingIn", "fadedIn"])
            fader.fadeOut()
            tryCompare(fader, "visible", false)
            compare(fader.opacity, 0)
            compare(app.log, ["fadingIn", "fadedIn", "fadingOut", "fadedOut"])
        }

        function test_faderOutWhenTransparent() {
            var fader = createTemporaryObject(faderComponent, app, { fadeEnabled: false })
            fader.fadeOut()
            // Without fading nothing of a fader waits for an animation; what
            // it might pass on later would go as a deferred call.
            waitForDeferredCallsAskedBefore()
            compare(app.log, ["fadingOut"])
        }

        function test_overlayOpensAndClosesInOrder_data() {
            return [
                { tag: "fading", fade: true },
                { tag: "immediate", fade: false },
            ]
        }

        function test_overlayOpensAndClosesInOrder(data) {
            var overlay = MessageOverlayScript.open(app, finishingComponent, { a: 1 }, false, false, !data.fade)
            verify(overlay)
            overlay.fadingIn.connect(function() { app.note("fadingIn") })
            overlay.fadedIn.connect(function() { app.note("fadedIn") })
            overlay.fadingOut.connect(function() { app.note("fadingOut") })
            overlay.fadedOut.connect(function() { app.note("fadedOut") })
            overlay.doneChanged.connect(function() { app.note("done") })
            overlay.Component.destruction.connect(function() { app.note("overlay destroyed") })
            overlay.open()
            tryVerify(function() { return app.log.indexOf("fadedIn") >= 0 })
            verify(overlay.opened)
            compare(overlay.params.a, 1)
            compare(overlay.item.width, overlay.frame.width)
            compare(app.log, ["fadingIn", "fadedIn"])

            overlay.item.finish()
            tryVerify(function() { return app.log.indexOf("overlay destroyed") >= 0 })
            compare(app.log, ["fadingIn", "fadedIn", "done", "fadingOut", "fadedOut",
                              "item destroyed", "overlay destroyed"])
        }

        function test_overlayReopens_data() {
            return [
                { tag: "fading", fade: true },
                { tag: "immediate", fade: false },
            ]
        }

        // Each open of a loaded overlay fades in once, also after a close.
        function test_overlayReopens(data) {
            var overlay = MessageOverlayScript.open(app, contentComponent, {}, true, false, !data.fade)
            verify(overlay)
            tryVerify(function() { return overlay.opened })
            tryCompare(overlay.frame.parent, "opacity", 1)
            overlay.fadingIn.connect(function() { app.note("fadingIn") })
            overlay.fadedIn.connect(function() { app.note("fadedIn") })
            overlay.fadingOut.connect(function() { app.note("fadingOut") })
            overlay.fadedOut.connect(function() { app.note("fadedOut") })
            overlay.close()
            tryVerify(function() { return app.log.indexOf("fadedOut") >= 0 })
            verify(!overlay.opened)
            verify(overlay.item !== null)
            overlay.open()
            tryVerify(function() { return app.log.indexOf("fadedIn") >= 0 })
            verify(overlay.opened)
            compare(app.log, ["fadingOut", "fadedOut", "fadingIn", "fadedIn"])
            overlay.done = true
            tryVerify(function() { return app.log.indexOf("item destroyed") >= 0 })
        }

        function test_overlayWithoutAutoOpenWaits() {
            var overlay = MessageOverlayScript.open(app, contentComponent, {}, false, true, true)
            verify(overlay)
            waitForDeferredCallsAskedBefore()
            compare(overlay.item, null)
            verify(!overlay.opened)
            overlay.open()
            tryVerify(function() { return overlay.opened && overlay.item !== null })
            // A loose item keeps its own size.
            compare(overlay.item.width, 60)
            overlay.done = true
            tryVerify(function() { return app.log.indexOf("item destroyed") >= 0 })
        }

        function test_overlayBackgroundClick() {
            var overlay = MessageOverlayScript.open(app, contentComponent, {}, true, true, true)
            var clicks = 0
            overlay.backgroundClicked.connect(function() { ++clicks })
            tryVerify(function() { return overlay.opened })
            mouseClick(app, 300, 250)
            compare(clicks, 1)
            overlay.done = true
            tryVerify(function() { return app.log.indexOf("item destroyed") >= 0 })
        }

        function test_popUpPlacement_data() {
            return [
                { tag: "below", anchorX: 100, anchorY: 50, how: "topOrBottom", x: 90, y: 70 },
                { tag: "above near the bottom", anchorX: 100, anchorY: 270, how: "topOrBottom", x: 90, y: 230 },
                { tag: "right", anchorX: 100, anchorY: 50, how: "leftOrRight", x: 150, y: 50 },
                { tag: "left near the right edge", anchorX: 340, anchorY: 50, how: "leftOrRight", x: 280, y: 50 },
                { tag: "at a position", how: "atPos", atX: 100, atY: 100, x: 100, y: 100 },
                { tag: "at a position kept inside", how: "atPos", atX: 390, atY: -20, x: 340, y: 0 },
            ]
        }

        function test_popUpPlacement(data) {
            anchorItem.x = data.anchorX !== undefined ? data.anchorX : 0
            anchorItem.y = data.anchorY !== undefined ? data.anchorY : 0
            if (data.how === "topOrBottom")
                popUp.popUpTopOrBottom()
            else if (data.how === "leftOrRight")
                popUp.popUpLeftOrRight()
            else
                popUp.popUpAtPos(data.atX, data.atY)
            tryVerify(function() { return app.log.indexOf("poppedUp") >= 0 })
            var item = popUp.overlay.item
            compare(item.x, data.x)
            compare(item.y, data.y)
            compare(app.log, ["overlayCreated", "aboutToPopUp", "poppedUp"])
            popUp.close()
            tryVerify(function() { return app.log.indexOf("item destroyed") >= 0 })
            compare(popUp.overlay, null)
            compare(app.log.slice(3), ["aboutToClose", "closed", "item destroyed"])
        }

        function test_popUpFollowsItsAnchor() {
            anchorItem.x = 100
            anchorItem.y = 50
            popUp.popUp()
            tryVerify(function() { return app.log.indexOf("poppedUp") >= 0 })
            var item = popUp.overlay.item
            compare(item.y, 70)
            anchorItem.y = 100
            compare(item.y, 120)
        }

        // The overlay takes the pop-up's looks; a click beside the item
        // closes it.
        function test_popUpOverlayLooksAndBackgroundClick() {
            anchorItem.x = 100
            anchorItem.y = 50
            popUp.popUp()
            tryVerify(function() { return app.log.indexOf("poppedUp") >= 0 })
            compare(popUp.overlay.color, Qt.color("#40102030"))
            compare(popUp.overlay.fadeAnimation.duration, 20)
            mouseClick(app, 300, 250)
            tryVerify(function() { return app.log.indexOf("item destroyed") >= 0 })
            compare(popUp.overlay, null)
            compare(app.log, ["overlayCreated", "aboutToPopUp", "poppedUp", "aboutToClose", "closed",
                              "item destroyed"])
        }

        function test_boundedPosition() {
            var item = { width: 60, height: 40 }
            compare(popUp.boundedPosition(item, -5, 500), { x: 0, y: 260 })
            compare(popUp.boundedPosition(item, 500, -5), { x: 340, y: 0 })
        }

        function test_messageBoxButtons_data() {
            return [
                { tag: "question, yes", type: Buttons.Question, buttons: Buttons.Yes | Buttons.No, answer: Buttons.Yes },
                { tag: "question, no", type: Buttons.Question, buttons: Buttons.Yes | Buttons.No, answer: Buttons.No },
                { tag: "information, ok", type: Buttons.Information, buttons: Buttons.Ok, answer: Buttons.Ok },
                { tag: "warning, cancel", type: Buttons.Warning, buttons: Buttons.Ok | Buttons.Cancel, answer: Buttons.Cancel },
                { tag: "critical, retry", type: Buttons.Critical, buttons: Buttons.Retry | Buttons.Abort, answer: Buttons.Retry },
            ]
        }

        function test_messageBoxButtons(data) {
            messageBox.type = data.type
            messageBox.buttons = data.buttons
            QmlTestSupport.answerNextDialog(data.answer)
            messageBox.open()
            compare(app.log, [], "the box is shown after the caller has returned")
            tryCompare(app, "log", ["closed " + data.answer], 10000)
            compare(messageBox.clickedButton, data.answer)
        }

        // The native dialogs' buttons by name, as the module offers them.
        function test_nativeDialogsByName() {
            compare(NativeDialogs.Yes, Buttons.Yes)
            compare(NativeDialogs.No, Buttons.No)
            QmlTestSupport.answerNextDialog(NativeDialogs.No)
            compare(NativeDialogs.question("Title", "Question?", NativeDialogs.Yes | NativeDialogs.No,
                                           NativeDialogs.Yes), NativeDialogs.No)
        }

        function test_messageBoxDefaults() {
            var box = Qt.createQmlObject("import Tovel 1.0; MessageBox {}", app)
            compare(box.type, Buttons.Question)
            compare(box.buttons, Buttons.Yes | Buttons.No)
            compare(box.defaultButton, Buttons.NoButton)
            box.destroy()
        }

        function test_messageBoxWithoutIcon() {
            messageBox.type = Buttons.NoIcon
            messageBox.clickedButton = Buttons.Ok
            messageBox.open()
            tryCompare(app, "log", ["closed " + Buttons.Ok])
        }

        function test_fileDialogFilter() {
            compare(fileDialog.getNativeFilter(), "All Files (*.*);;Pictures (*.jpg *.jpeg *.png)")
        }

        function test_fileDialogCancelled() {
            fileDialog.result = "earlier"
            QmlTestSupport.answerNextDialog(0)
            fileDialog.open()
            tryCompare(app, "log", ["rejected"], 10000)
            compare(fileDialog.result, "")
        }
    }
}
