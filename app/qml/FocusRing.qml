import QtQuick
import Tolva

// The keyboard focus mark of a control: a ring in the accent colour just
// outside it, with a gap, so that it also shows on a filled button. Place it
// as a child of the control (or of the part that takes the focus).
Rectangle {
    objectName: "focusRing"
    // The item whose focus it shows.
    property Item target: parent
    // The control's own corner radius.
    property real controlRadius: 6

    anchors.fill: parent
    anchors.margins: -3
    radius: controlRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Ui.accent
    visible: target !== null && target.activeFocus
}
