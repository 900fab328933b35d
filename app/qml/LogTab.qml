import QtQuick
import QtQuick.Layouts
import Tolva

// Log: the application's recent activity and XMRig's own output, as
// selectable monospaced text.
ColumnLayout {
    id: page

    required property AppModel m

    spacing: 12

    // The lines, selectable with the mouse or the keyboard (Tab reaches them)
    // and read out as a read-only text named after its card.
    component LogText: TextEdit {
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        persistentSelection: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
        font.family: Ui.fixedFamily
        font.pixelSize: Ui.caption
        color: Ui.text
        selectionColor: Ui.highlight
        selectedTextColor: Ui.highlightedText
        activeFocusOnTab: true
        Layout.fillWidth: true

        Accessible.role: Accessible.EditableText
        Accessible.readOnly: true
        Accessible.editable: false
        Accessible.multiLine: true
        Accessible.focusable: true

        FocusRing {
            controlRadius: 2
        }
    }

    Card {
        id: activityCard
        title: qsTr("Tolva Miner")

        LogText {
            objectName: "activityText"
            Accessible.name: activityCard.title
            // The newest 40 lines; the model keeps more.
            text: Array.prototype.slice.call(page.m.log, -40).join("\n")
        }
    }

    Card {
        id: minerCard
        title: qsTr("XMRig output")

        LogText {
            objectName: "minerText"
            Accessible.name: minerCard.title
            text: Array.prototype.join.call(page.m.session.minerTail, "\n")
        }

        PushButton {
            objectName: "openFolderButton"
            text: qsTr("Open folder")
            onClicked: Qt.openUrlExternally(Ui.fileUrl(page.m.supportDir))
        }
    }
}
