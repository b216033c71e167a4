import QtQuick

// An image shown through the "filtered" image provider: scaled, and
// optionally inverted.
Image {
    property real imageScaling: 1.0
    property url imageSource: ""
    property bool inverted: false

    source: imageSource == "" ? ""
            : "image://filtered/" + (inverted ? "invert," : "") + "scale=" + imageScaling
              + "@" + imageSource
}
