import QtQuick
import QtQuick.Layouts
import Tolva

// An on/off switch with its text beside it; the text wraps when the row is
// narrow. Toggled by a click anywhere on it, or with Space or Enter once it
// has the keyboard focus (Tab). `toggled` is sent for the user's changes only.
Item {
    id: control

    property string text
    property bool checked: false

    signal toggled()

    function toggle() {
        checked = !checked;
        toggled();
    }

    implicitWidth: track.width + 8 + Math.ceil(label.implicitWidth)
    implicitHeight: Math.max(track.height, Math.ceil(label.implicitHeight)) + 4
    Layout.fillWidth: true
    activeFocusOnTab: true

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.focusable: true
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: toggle()
    Accessible.onPressAction: toggle()

    Keys.onPressed: event => {
        if (Ui.pressKey(event.key)) {
            toggle();
            event.accepted = true;
        }
    }

    Rectangle {
        id: track
        width: 36
        height: 20
        radius: 10
        anchors.left: parent.left
        y: Math.min(2, (control.height - height) / 2)
        color: control.checked ? Ui.accent : Ui.tint(Ui.text, 0.2)
        opacity: control.enabled ? 1 : 0.4

        Rectangle {
            width: 16
            height: 16
            radius: 8
            y: 2
            // The knob sits at the "on" end, which is the right one except in
            // a right-to-left layout.
            x: control.checked !== control.LayoutMirroring.enabled ? parent.width - width - 2 : 2
            color: "white"
            border.color: Qt.rgba(0, 0, 0, 0.15)
        }

        FocusRing {
            target: control
            controlRadius: track.radius
        }
    }

    Label {
        id: label
        anchors.left: track.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        y: 2
        text: control.text
        wrapMode: Text.Wrap
        opacity: control.enabled ? 1 : 0.5
        // Read out as the switch's name.
        Accessible.ignored: true
    }

    MouseArea {
        anchors.fill: parent
        onPressed: control.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: control.toggle()
    }
}
