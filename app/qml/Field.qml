import QtQuick
import Tolva

// A one-line text field with a placeholder shown while it is empty.
// `textEdited` is sent for the user's changes only.
Rectangle {
    id: field

    property alias text: input.text
    property alias placeholderText: placeholder.text
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints

    signal textEdited()
    signal accepted()

    implicitWidth: 200
    implicitHeight: Math.ceil(input.implicitHeight) + 12
    radius: 5
    color: system.base
    border.width: input.activeFocus ? 2 : 1
    border.color: input.activeFocus ? Ui.blue : Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.25)

    SystemPalette { id: system }

    TextInput {
        id: input
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        color: Ui.text
        selectByMouse: true
        selectionColor: system.highlight
        selectedTextColor: system.highlightedText
        activeFocusOnTab: true
        onTextEdited: field.textEdited()
        onAccepted: field.accepted()

        Accessible.role: Accessible.EditableText
        Accessible.name: field.placeholderText
        Accessible.passwordEdit: echoMode === TextInput.Password
    }

    Text {
        id: placeholder
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        visible: input.text === "" && input.preeditText === ""
        color: Ui.secondary
        font: input.font
        elide: Text.ElideRight
    }
}
