import QtQuick
import Tolva

// The window's push button. Prominent: a caption on a solid tint (the
// desktop's accent unless told), white, or black on a light tint;
// otherwise a quiet neutral button with the same metrics. Clicked with the
// mouse, or with Space or Enter once it has the keyboard focus (Tab).
Item {
    id: control

    property string text
    property bool prominent: false
    property color tint: Ui.accent
    property bool large: false

    readonly property bool down: mouse.pressed || keyDown
    readonly property bool hovered: mouse.containsMouse
    property bool keyDown: false

    readonly property color neutral: Ui.tint(Ui.text, 0.08)
    readonly property int hPadding: large ? 20 : 14
    readonly property int vPadding: large ? 8 : 5

    signal clicked()

    implicitWidth: Math.max(large ? 84 : 72, Math.ceil(caption.implicitWidth) + 2 * hPadding)
    implicitHeight: Math.ceil(caption.implicitHeight) + 2 * vPadding
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: if (enabled) clicked()

    Keys.onPressed: event => {
        if (Ui.pressKey(event.key)) {
            keyDown = true;
            event.accepted = true;
        }
    }
    Keys.onReleased: event => {
        if (keyDown && Ui.pressKey(event.key)) {
            keyDown = false;
            event.accepted = true;
            clicked();
        }
    }
    onActiveFocusChanged: if (!activeFocus) keyDown = false

    Rectangle {
        anchors.fill: parent
        radius: 6
        opacity: control.enabled ? 1 : 0.4
        color: control.prominent
               ? (control.down ? Qt.darker(control.tint, 1.2)
                  : control.hovered ? Qt.lighter(control.tint, 1.08) : control.tint)
               : (control.down ? Ui.tint(Ui.text, 0.16)
                  : control.hovered ? Ui.tint(Ui.text, 0.11) : control.neutral)
        border.width: control.prominent ? 0 : 1
        border.color: Ui.tint(Ui.text, 0.14)
    }

    FocusRing {}

    Text {
        id: caption
        anchors.fill: parent
        anchors.leftMargin: control.hPadding
        anchors.rightMargin: control.hPadding
        text: control.text
        font.pixelSize: control.large ? Ui.body + 1 : Ui.body
        font.weight: control.prominent ? Font.DemiBold : Font.Normal
        color: control.prominent ? (0.2126 * control.tint.r + 0.7152 * control.tint.g + 0.0722 * control.tint.b > 0.6
                                    ? "black" : "white")
                                 : Ui.text
        opacity: control.enabled ? 1 : 0.6
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        // The button itself carries the caption as its name.
        Accessible.ignored: true
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onPressed: control.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: control.clicked()
    }
}
