import QtQuick
import QtQuick.Controls
import Tolva

// The window's push button. Prominent: white caption on a solid tint;
// otherwise a quiet neutral button with the same metrics.
Button {
    id: control

    property bool prominent: false
    property color tint: Ui.blue
    property bool large: false

    readonly property color neutral: Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.08)

    font.pixelSize: large ? Ui.body + 1 : Ui.body
    font.weight: prominent ? Font.DemiBold : Font.Normal
    leftPadding: large ? 20 : 14
    rightPadding: large ? 20 : 14
    topPadding: large ? 8 : 5
    bottomPadding: large ? 8 : 5

    contentItem: Label {
        text: control.text
        font: control.font
        color: control.prominent ? "white" : Ui.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: control.large ? 84 : 72
        radius: 6
        opacity: control.enabled ? 1 : 0.4
        color: control.prominent
               ? (control.down ? Qt.darker(control.tint, 1.2)
                  : control.hovered ? Qt.lighter(control.tint, 1.08) : control.tint)
               : (control.down ? Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.16)
                  : control.hovered ? Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.11) : control.neutral)
        border.width: control.visualFocus ? 2 : (control.prominent ? 0 : 1)
        border.color: control.visualFocus ? control.palette.highlight
                    : Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.14)
    }
}
