import QtQuick
import Tolva

// A one-line text field with a placeholder shown while it is empty.
// `textEdited` is sent for the user's changes only. It is read out by `name`,
// the text of its visible label; the placeholder is only its description.
Rectangle {
    id: field

    property alias text: input.text
    property alias placeholderText: placeholder.text
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    property string name
    // The person is typing in it: a field that shows a figure it also sets
    // leaves the text alone meanwhile.
    readonly property bool editing: input.activeFocus

    signal textEdited()
    signal accepted()

    function focusInput() {
        input.forceActiveFocus(Qt.OtherFocusReason);
    }

    implicitWidth: 200
    implicitHeight: Math.ceil(input.implicitHeight) + 12
    radius: 5
    color: Ui.base
    border.width: 1
    border.color: Ui.tint(Ui.text, 0.25)

    TextInput {
        id: input
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        color: Ui.text
        selectByMouse: true
        selectionColor: Ui.highlight
        selectedTextColor: Ui.highlightedText
        activeFocusOnTab: true
        onTextEdited: field.textEdited()
        onAccepted: field.accepted()

        Accessible.role: Accessible.EditableText
        Accessible.name: field.name
        Accessible.description: field.placeholderText
        Accessible.focusable: true
        Accessible.passwordEdit: echoMode === TextInput.Password
    }

    FocusRing {
        target: input
        controlRadius: field.radius
    }

    Text {
        id: placeholder
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        visible: input.text === "" && input.preeditText === ""
        color: Ui.secondary
        font: input.font
        elide: Text.ElideRight
        Accessible.ignored: true
    }
}
