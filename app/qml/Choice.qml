import QtQuick
import Tolva

// A drop-down choice among the texts in `model`. A click (or Space, Enter or
// Alt+Down) opens the list below it; a click on an entry (or Space or Enter)
// picks it, a click elsewhere or Escape closes it unchanged. Up and Down pick
// the neighbouring entry without opening the list. `activated` is sent for the
// user's picks only; `currentIndex` -1 shows none. Read out as a combo box
// named `name` (the text of its visible label) holding the chosen entry's
// text; the open list is a list of its entries.
Item {
    id: box

    property var model: []
    property int currentIndex: -1
    readonly property int count: model ? model.length : 0
    readonly property string displayText: textAt(currentIndex)
    property bool opened: false
    property string name

    signal activated(int index)

    onOpenedChanged: if (!opened && shade.parent !== box) box.forceActiveFocus()

    function textAt(i: int): string {
        return i >= 0 && i < count ? String(model[i]) : "";
    }
    function pick(i: int) {
        box.opened = false;
        if (i < 0 || i >= count)
            return;
        currentIndex = i;
        activated(i);
    }
    function open() {
        const overlay = box.Window.contentItem;
        if (!overlay)
            return;
        shade.parent = overlay;
        const below = box.mapToItem(overlay, 0, box.height + 2);
        const wanted = entries.contentHeight + 8;
        const room = overlay.height - below.y - 8;
        list.height = Math.min(wanted, Math.max(room, 60));
        list.x = below.x;
        list.y = room >= 60 ? below.y : Math.max(8, box.mapToItem(overlay, 0, 0).y - list.height - 2);
        list.width = box.width;
        entries.currentIndex = Math.max(0, currentIndex);
        box.opened = true;
        entries.forceActiveFocus();
    }

    implicitWidth: 200
    implicitHeight: Math.ceil(shown.implicitHeight) + 12
    activeFocusOnTab: true

    Accessible.role: Accessible.ComboBox
    Accessible.name: name
    Accessible.focusable: true
    Accessible.onPressAction: open()

    Keys.onPressed: event => {
        if (Ui.pressKey(event.key) || (event.key === Qt.Key_Down && (event.modifiers & Qt.AltModifier))) {
            open();
        } else if (event.key === Qt.Key_Down) {
            pick(Math.min(count - 1, currentIndex + 1));
        } else if (event.key === Qt.Key_Up) {
            pick(Math.max(0, currentIndex - 1));
        } else {
            return;
        }
        event.accepted = true;
    }

    Rectangle {
        anchors.fill: parent
        radius: 5
        color: mouse.pressed ? Ui.tint(Ui.text, 0.12)
             : mouse.containsMouse ? Ui.tint(Ui.text, 0.09)
             : Ui.tint(Ui.text, 0.06)
        border.width: 1
        border.color: Ui.tint(Ui.text, 0.2)
    }

    FocusRing {
        controlRadius: 5
    }

    Label {
        id: shown
        anchors.left: parent.left
        anchors.right: chevron.left
        anchors.leftMargin: 8
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        // Read out as the box's value (its only text).
        text: box.displayText
        elide: Text.ElideRight
    }

    Label {
        id: chevron
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: "▾"
        color: Ui.secondary
        Accessible.ignored: true
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onPressed: box.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: box.open()
    }

    // The open list, shown above everything else in the window; a click
    // outside it closes it.
    MouseArea {
        id: shade
        visible: box.opened
        anchors.fill: parent
        z: 1000
        // Out of the box's own item tree: mirrored like the box.
        LayoutMirroring.enabled: box.LayoutMirroring.enabled
        LayoutMirroring.childrenInherit: true
        onClicked: box.opened = false
        onWheel: wheel => wheel.accepted = true

        Rectangle {
            id: list
            radius: 6
            color: Ui.base
            border.color: Ui.tint(Ui.text, 0.25)

            ListView {
                id: entries
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                model: box.count
                boundsBehavior: Flickable.StopAtBounds
                keyNavigationWraps: false
                highlightMoveDuration: 0
                Accessible.role: Accessible.List
                Accessible.name: box.name
                Keys.onEscapePressed: box.opened = false
                Keys.onReturnPressed: box.pick(currentIndex)
                Keys.onEnterPressed: box.pick(currentIndex)
                Keys.onSpacePressed: box.pick(currentIndex)

                delegate: Rectangle {
                    id: entry
                    required property int index
                    objectName: "entry" + index
                    width: ListView.view.width
                    height: Math.ceil(entryText.implicitHeight) + 10
                    radius: 4
                    color: entry.ListView.isCurrentItem ? Ui.tint(Ui.accent, 0.16) : "transparent"

                    Accessible.role: Accessible.ListItem
                    Accessible.name: entryText.text
                    Accessible.selectable: true
                    Accessible.selected: entry.ListView.isCurrentItem
                    Accessible.onPressAction: box.pick(entry.index)

                    Label {
                        id: entryText
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 6
                        verticalAlignment: Text.AlignVCenter
                        text: box.textAt(entry.index)
                        font.weight: entry.index === box.currentIndex ? Font.DemiBold : Font.Normal
                        elide: Text.ElideRight
                        Accessible.ignored: true
                    }

                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        onEntered: entries.currentIndex = entry.index
                        onClicked: box.pick(entry.index)
                    }
                }
            }
        }
    }
}
