import QtQuick
import "MessageBox.js" as Buttons
import "DeferredExecution.js" as Deferred

// A non-blocking message box: open() returns at once, the native dialog is
// shown from the event loop afterwards and closed(clickedButton) reports
// the button chosen. Types and buttons are the values of MessageBox.js.
QtObject {
    id: messageBox

    property int type: Buttons.Question
    property string title
    property string text
    // The flags added, not or-ed: the QML compiler of this Qt compiles no "|".
    property int buttons: Buttons.Yes + Buttons.No
    property int defaultButton: Buttons.NoButton
    property int clickedButton

    signal closed(int clickedButton)

    function open() {
        Deferred.invoke(function() {
            switch (messageBox.type) {
            case Buttons.Question:
                messageBox.clickedButton = NativeDialogs.question(title, text, buttons, defaultButton)
                break
            case Buttons.Information:
                messageBox.clickedButton = NativeDialogs.information(title, text, buttons, defaultButton)
                break
            case Buttons.Warning:
                messageBox.clickedButton = NativeDialogs.warning(title, text, buttons, defaultButton)
                break
            case Buttons.Critical:
                messageBox.clickedButton = NativeDialogs.critical(title, text, buttons, defaultButton)
                break
            default:
                // NoIcon: nothing is shown.
                break
            }
            messageBox.closed(messageBox.clickedButton)
        })
    }
}
