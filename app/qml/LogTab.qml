import QtQuick
import QtQuick.Layouts
import Tolva

// Log: the application's recent activity and XMRig's own output, as
// selectable monospaced text.
ColumnLayout {
    id: page

    required property Miner m

    spacing: 12

    SystemPalette { id: system }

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
        selectionColor: system.highlight
        selectedTextColor: system.highlightedText
        Layout.fillWidth: true
    }

    Card {
        title: "Tolva Miner"

        LogText {
            objectName: "activityText"
            // The newest 40 lines; the model keeps more.
            text: Array.prototype.slice.call(page.m.log, -40).join("\n")
        }
    }

    Card {
        title: "XMRig output"

        LogText {
            objectName: "minerText"
            text: Array.prototype.join.call(page.m.minerTail, "\n")
        }

        PushButton {
            objectName: "openFolderButton"
            text: "Open folder"
            onClicked: Qt.openUrlExternally(Ui.fileUrl(page.m.supportDir))
        }
    }
}
