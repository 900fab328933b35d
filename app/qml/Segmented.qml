import QtQuick
import QtQuick.Layouts
import Tolva

// A segmented choice: equal segments in a rounded track, the chosen one raised.
// A `current` value that matches no segment shows none chosen. The choice is
// one stop of the Tab key (the chosen segment, or the first when none is);
// the arrow keys, Home and End pick another segment and move the focus with
// it; Space or Enter picks the focused one.
// Read out as a group of radio buttons named `name`, or with `tabs` as a
// page tab list.
Rectangle {
    id: seg

    property var labels: []
    property var values: []
    property var current
    readonly property int currentIndex: values.indexOf(current)
    // The choice's visible label, which names the group.
    property string name
    property bool tabs: false

    signal picked(var value)

    // Picks segment `i` and gives it the focus.
    function pickAt(i: int) {
        if (i < 0 || i >= labels.length)
            return;
        // The focus first: the segment that loses it also leaves the Tab chain.
        const item = segments.itemAt(i);
        if (item)
            item.forceActiveFocus(Qt.TabFocusReason);
        picked(values[i]);
    }

    implicitWidth: row.implicitWidth + 4
    implicitHeight: row.implicitHeight + 4
    radius: 7
    color: Ui.tint(Ui.text, 0.07)
    border.color: Ui.tint(Ui.text, 0.08)

    Accessible.role: tabs ? Accessible.PageTabList : Accessible.Grouping
    Accessible.name: name

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2

        Repeater {
            id: segments
            model: seg.labels.length

            Rectangle {
                id: button

                required property int index
                readonly property bool checked: seg.currentIndex === index
                readonly property string text: seg.labels[index]

                objectName: "segment" + index
                activeFocusOnTab: checked || activeFocus || (seg.currentIndex < 0 && index === 0)
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitWidth: Math.ceil(caption.implicitWidth) + 20
                implicitHeight: Math.ceil(caption.implicitHeight) + 10
                radius: 5
                color: button.checked ? Ui.base
                     : mouse.pressed ? Ui.tint(Ui.text, 0.10)
                     : mouse.containsMouse ? Ui.tint(Ui.text, 0.05)
                     : "transparent"
                border.color: button.checked ? Ui.tint(Ui.text, 0.14) : "transparent"

                Accessible.role: seg.tabs ? Accessible.PageTab : Accessible.RadioButton
                Accessible.name: text
                Accessible.focusable: true
                Accessible.checkable: !seg.tabs
                Accessible.checked: checked
                Accessible.selectable: seg.tabs
                Accessible.selected: seg.tabs && checked
                Accessible.onPressAction: seg.pickAt(index)

                Keys.onPressed: event => {
                    // Left and right swap places in a right-to-left layout.
                    const forward = seg.LayoutMirroring.enabled ? Qt.Key_Left : Qt.Key_Right;
                    const back = seg.LayoutMirroring.enabled ? Qt.Key_Right : Qt.Key_Left;
                    if (Ui.pressKey(event.key))
                        seg.picked(seg.values[index]);
                    else if (event.key === forward || event.key === Qt.Key_Down)
                        seg.pickAt(Math.min(seg.labels.length - 1, index + 1));
                    else if (event.key === back || event.key === Qt.Key_Up)
                        seg.pickAt(Math.max(0, index - 1));
                    else if (event.key === Qt.Key_Home)
                        seg.pickAt(0);
                    else if (event.key === Qt.Key_End)
                        seg.pickAt(seg.labels.length - 1);
                    else
                        return;
                    event.accepted = true;
                }

                FocusRing {
                    controlRadius: button.radius
                    anchors.margins: -2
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
                    Accessible.ignored: true
                }

                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onPressed: button.forceActiveFocus(Qt.MouseFocusReason)
                    onClicked: seg.picked(seg.values[button.index])
                }
            }
        }
    }
}
