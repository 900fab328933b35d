import QtQuick
import QtQuick.Layouts
import Tolva

// A segmented choice: equal segments in a rounded track, the chosen one raised.
// A `current` value that matches no segment shows none chosen. Each segment
// takes the keyboard focus with Tab and is picked with Space or Enter.
Rectangle {
    id: seg

    property var labels: []
    property var values: []
    property var current
    readonly property int currentIndex: values.indexOf(current)

    signal picked(var value)

    implicitWidth: row.implicitWidth + 4
    implicitHeight: row.implicitHeight + 4
    radius: 7
    color: Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.07)
    border.color: Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.08)

    SystemPalette { id: system }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2

        Repeater {
            model: seg.labels.length

            Rectangle {
                id: button

                required property int index
                readonly property bool checked: seg.currentIndex === index
                readonly property string text: seg.labels[index]

                objectName: "segment" + index
                activeFocusOnTab: true
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitWidth: Math.ceil(caption.implicitWidth) + 20
                implicitHeight: Math.ceil(caption.implicitHeight) + 10
                radius: 5
                color: button.checked ? system.base
                     : mouse.pressed ? Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.10)
                     : mouse.containsMouse ? Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.05)
                     : "transparent"
                border.color: button.activeFocus ? Ui.blue
                            : button.checked ? Qt.rgba(Ui.text.r, Ui.text.g, Ui.text.b, 0.14) : "transparent"

                Accessible.role: Accessible.RadioButton
                Accessible.name: caption.text
                Accessible.checkable: true
                Accessible.checked: checked
                Accessible.onPressAction: seg.picked(seg.values[index])

                Keys.onPressed: event => {
                    if (Ui.pressKey(event.key)) {
                        seg.picked(seg.values[index]);
                        event.accepted = true;
                    }
                }

                Label {
                    id: caption
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    text: button.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.weight: button.checked ? Font.DemiBold : Font.Normal
                    elide: Text.ElideRight
                }

                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: seg.picked(seg.values[button.index])
                }
            }
        }
    }
}
