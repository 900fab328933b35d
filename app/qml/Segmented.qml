import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolva

// A segmented choice: equal segments in a rounded track, the chosen one raised.
// A `current` value that matches no segment shows none chosen.
Control {
    id: seg

    property var labels: []
    property var values: []
    property var current
    readonly property int currentIndex: values.indexOf(current)

    signal picked(var value)

    padding: 2
    focusPolicy: Qt.NoFocus

    background: Rectangle {
        radius: 7
        color: Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.07)
        border.color: Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.08)
    }

    contentItem: RowLayout {
        spacing: 2

        Repeater {
            model: seg.labels.length

            AbstractButton {
                id: button

                required property int index

                objectName: "segment" + index
                text: seg.labels[index]
                checked: seg.currentIndex === index
                focusPolicy: Qt.TabFocus
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                leftPadding: 10
                rightPadding: 10
                topPadding: 5
                bottomPadding: 5

                contentItem: Label {
                    text: button.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.weight: button.checked ? Font.DemiBold : Font.Normal
                    elide: Text.ElideRight
                }

                background: Rectangle {
                    radius: 5
                    color: button.checked ? seg.palette.base
                         : button.down ? Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.10)
                         : button.hovered ? Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.05)
                         : "transparent"
                    border.color: button.checked ? Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.14)
                                : button.visualFocus ? seg.palette.highlight : "transparent"
                }

                onClicked: seg.picked(seg.values[index])
            }
        }
    }
}
