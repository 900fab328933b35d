import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolva

// A titled panel: the title in the headline style, then the content, on a
// softly tinted rounded background that spans the available width.
Control {
    id: card

    property string title
    default property alias content: body.data

    Layout.fillWidth: true
    padding: 14

    background: Rectangle {
        radius: 14
        color: Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.05)
    }

    // A plain column: when a row of cards shares one height, the content of
    // the shorter ones stays at the top.
    contentItem: Column {
        spacing: 8

        Label {
            objectName: "cardTitle"
            width: parent.width
            text: card.title
            font.pixelSize: Ui.headline
            font.bold: true
            elide: Text.ElideRight
        }

        ColumnLayout {
            id: body
            width: parent.width
            spacing: 8
        }
    }
}
