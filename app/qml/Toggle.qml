import QtQuick
import QtQuick.Layouts
import Tolva

// An on/off switch with its text beside it; the text wraps when the row is
// narrow. Toggled by a click anywhere on it, or with Space once it has the
// keyboard focus (Tab). `toggled` is sent for the user's changes only.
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
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: toggle()
    Accessible.onPressAction: toggle()

    Keys.onSpacePressed: toggle()

    Rectangle {
        id: track
        width: 36
        height: 20
        radius: 10
        y: Math.min(2, (control.height - height) / 2)
        color: control.checked ? Ui.blue : Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.2)
        border.width: control.activeFocus ? 2 : 0
        border.color: Qt.darker(Ui.blue, 1.3)
        opacity: control.enabled ? 1 : 0.4

        Rectangle {
            width: 16
            height: 16
            radius: 8
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            border.color: Qt.rgba(0, 0, 0, 0.15)
        }
    }

    Label {
        id: label
        x: track.width + 8
        width: control.width - x
        y: 2
        text: control.text
        wrapMode: Text.Wrap
        opacity: control.enabled ? 1 : 0.5
    }

    MouseArea {
        anchors.fill: parent
        onClicked: control.toggle()
    }
}
