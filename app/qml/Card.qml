import QtQuick
import QtQuick.Layouts
import Tolva

// A titled panel: the title in the headline style, then the content, on a
// softly tinted rounded background that spans the available width.
Rectangle {
    id: card

    property string title
    default property alias content: body.data

    readonly property int padding: 14

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding
    radius: 14
    color: Ui.tint(Ui.text, 0.05)

    // A plain column: when a row of cards shares one height, the content of
    // the shorter ones stays at the top.
    Column {
        id: column
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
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
