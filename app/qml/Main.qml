import QtQuick
import QtQuick.Layouts
import Tolva

// The one window: header with the status and Start/Stop, the tab switch, the
// selected tab in a scroll area, and a banner for progress and messages.
// Everything shown is read from the model `m`; the window's own state is the
// selected tab and the sign-in form.
Window {
    id: root

    required property AppModel m

    // The tab shown, by name: "dashboard", "settings", "account" or "log".
    property string tab: "dashboard"
    property string email: ""
    property string pw: ""
    property string authMsg: ""

    readonly property color statusColor: m.statusTone === "stopped" ? Ui.secondary
                                       : m.statusTone === "paused" ? Ui.orange
                                       : Ui.green

    // Starts a sign-in (or sign-up) and shows its outcome under the form; the
    // password is kept for another try unless it worked.
    function signIn(create) {
        m.account.signInFromWindow(email, pw, create).then(function (text) {
            authMsg = (text === undefined || text === null) ? "" : String(text);
            if (authMsg === "")
                pw = "";
        });
    }

    title: "Tolva Miner ARM"
    width: 720
    height: 660
    minimumWidth: 640
    minimumHeight: 560
    visible: true
    color: Ui.window

    // Keeps the control with the keyboard focus in view: Tab may move it to a
    // part of the tab that is scrolled away.
    onActiveFocusItemChanged: {
        const item = activeFocusItem;
        if (item && Ui.within(item, page))
            flick.reveal(item);
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The whole window mirrors for right-to-left languages.
        LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

        // ---- header -------------------------------------------------------
        RowLayout {
            id: header
            spacing: 12
            Layout.fillWidth: true
            Layout.margins: 16

            AppMark {
                id: appMark
                objectName: "appMark"
                Layout.alignment: Qt.AlignVCenter
                // A picture beside the title that says nothing the title does not.
                Accessible.ignored: true
            }

            ColumnLayout {
                spacing: 1
                Layout.fillWidth: true
                // The name stays whole; the subtitle gives way to the status.
                Layout.minimumWidth: Math.ceil(titleText.implicitWidth)
                Layout.alignment: Qt.AlignVCenter

                Label {
                    id: titleText
                    objectName: "titleText"
                    text: "Tolva Miner ARM"
                    font.pixelSize: Ui.title3
                    font.bold: true
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "subtitleText"
                    text: Ui.fill(qsTr("Monero on Kryptex Pool · %1"), [root.m.host.cpuName])
                    font.pixelSize: Ui.caption
                    color: Ui.secondary
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }

            // The status in a capsule that may take all the room the title
            // does not need: a text longer than that wraps onto a second line
            // instead of being cut, and the capsule turns into a rounded box.
            Rectangle {
                id: capsule
                objectName: "statusCapsule"
                radius: Math.min(height / 2, 13)
                color: Ui.tint(root.statusColor, 0.12)

                // Read out, and announced when it changes, as a status line.
                Accessible.role: Accessible.StatusBar
                Accessible.name: root.m.statusText
                implicitWidth: statusRow.implicitWidth + 20
                implicitHeight: statusRow.implicitHeight + 10
                Layout.alignment: Qt.AlignVCenter
                // From implicit sizes only, so the bound never waits on the layout
                // itself; whole pixels, with one to spare for the layout's rounding.
                Layout.maximumWidth: Math.max(120, Math.floor(root.width - 2 * header.Layout.leftMargin
                                                              - appMark.implicitWidth
                                                              - Math.ceil(titleText.implicitWidth)
                                                              - startButton.implicitWidth
                                                              - 3 * header.spacing) - 1)

                RowLayout {
                    id: statusRow
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    anchors.topMargin: 5
                    anchors.bottomMargin: 5
                    spacing: 6

                    Rectangle {
                        objectName: "statusDot"
                        implicitWidth: 8
                        implicitHeight: 8
                        radius: 4
                        color: root.statusColor
                    }
                    Label {
                        objectName: "statusText"
                        text: root.m.statusText
                        color: root.statusColor
                        font.pixelSize: Ui.callout
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Accessible.ignored: true
                    }
                }
            }

            PushButton {
                id: startButton
                objectName: "startButton"
                prominent: true
                text: root.m.want ? qsTr("Stop") : qsTr("Start")
                tint: root.m.want ? Ui.red : Ui.accent
                large: true
                Layout.alignment: Qt.AlignVCenter
                onClicked: root.m.toggle()
            }
        }

        // ---- tab switch ---------------------------------------------------
        Segmented {
            objectName: "tabSwitch"
            tabs: true
            labels: [qsTr("Dashboard"), qsTr("Settings"), qsTr("Account"), qsTr("Log")]
            values: ["dashboard", "settings", "account", "log"]
            current: root.tab
            onPicked: value => {
                // Another tab is another errand: an old message goes.
                if (value !== root.tab)
                    root.m.message = "";
                root.tab = value;
            }
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
        }

        // ---- content ------------------------------------------------------
        Item {
            id: scroller
            objectName: "content"
            clip: true
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Width for the page: the scroll bar takes its own strip while
            // it is shown, whenever there is more than fits.
            readonly property bool overflows: flick.contentHeight > height
            readonly property real availableWidth: width - (overflows ? bar.width : 0)

            Flickable {
                id: flick
                objectName: "scroller"
                anchors.fill: parent
                contentWidth: scroller.availableWidth
                contentHeight: page.implicitHeight + 32
                boundsBehavior: Flickable.StopAtBounds
                flickableDirection: Flickable.VerticalFlick

                // Scrolls as little as it takes to show all of `item` (its
                // top when it is taller than the view), with a margin for
                // its focus ring.
                function reveal(item) {
                    const top = item.mapToItem(flick.contentItem, 0, 0).y - 8;
                    const bottom = top + item.height + 16;
                    const maxY = Math.max(0, contentHeight - height);
                    // A layout that has just grown (a line that appeared
                    // above the item) may not be laid out yet: the item is
                    // revealed again when the content's height changes, until
                    // the person scrolls.
                    revealLater = item;
                    if (top < contentY || bottom - top > height)
                        contentY = Math.max(0, Math.min(maxY, top));
                    else if (bottom > contentY + height)
                        contentY = Math.max(0, Math.min(maxY, bottom - height));
                }
                property Item revealLater: null
                onMovementStarted: revealLater = null
                onContentHeightChanged: {
                    // After the layout pass that changed it, when the items
                    // have their new places too.
                    Qt.callLater(() => {
                        const item = revealLater;
                        if (item && item === root.activeFocusItem)
                            reveal(item);
                    });
                }

                Loader {
                    id: page
                    objectName: "page"
                    // Closed to the panel or minimised, the window builds,
                    // binds and draws nothing of its tabs.
                    active: root.visible && root.visibility !== Window.Minimized
                    // Centred, and not wider than reads well on a big screen.
                    width: Math.min(scroller.availableWidth - 32, 900)
                    x: Math.max(16, (scroller.availableWidth - width) / 2)
                    y: 16
                    sourceComponent: root.tab === "dashboard" ? dashPage
                                   : root.tab === "settings" ? settingsPage
                                   : root.tab === "account" ? accountPage
                                   : logPage
                }
            }

            // The vertical scroll bar: the thumb shows where the view is and
            // may be dragged; a click in the track pages up or down.
            Rectangle {
                id: bar
                visible: scroller.overflows
                width: 12
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.right: parent.right
                color: Ui.tint(Ui.text, 0.04)

                Rectangle {
                    id: thumb
                    x: 3
                    width: parent.width - 6
                    radius: width / 2
                    height: Math.max(24, bar.height * flick.visibleArea.heightRatio)
                    y: flick.contentHeight > flick.height
                       ? (bar.height - height) * flick.contentY / (flick.contentHeight - flick.height) : 0
                    color: Ui.tint(Ui.text, barMouse.pressed ? 0.45 : 0.3)
                }

                MouseArea {
                    id: barMouse
                    anchors.fill: parent
                    property real grabbed: -1
                    function scrollTo(thumbY) {
                        const room = bar.height - thumb.height;
                        const maxY = flick.contentHeight - flick.height;
                        flick.contentY = room > 0 ? Math.max(0, Math.min(maxY, thumbY / room * maxY)) : 0;
                    }
                    onPressed: mouse => {
                        flick.revealLater = null;
                        if (mouse.y >= thumb.y && mouse.y <= thumb.y + thumb.height) {
                            grabbed = mouse.y - thumb.y;
                        } else {
                            grabbed = -1;
                            const step = flick.height * 0.9;
                            flick.contentY = Math.max(0, Math.min(flick.contentHeight - flick.height,
                                flick.contentY + (mouse.y < thumb.y ? -step : step)));
                        }
                    }
                    onPositionChanged: mouse => {
                        if (pressed && grabbed >= 0)
                            scrollTo(mouse.y - grabbed);
                    }
                }
            }
        }

        // ---- banner -------------------------------------------------------
        Rectangle {
            id: banner
            objectName: "banner"
            // Shown once its name holds the new text, so that a screen
            // reader never announces it empty; hidden at once.
            visible: false
            color: Ui.tint(Ui.orange, 0.12)

            // The model's progress and messages, announced when they change.
            Accessible.role: Accessible.Notification
            Accessible.name: bannerText.text
            implicitHeight: bannerText.implicitHeight + 20
            Layout.fillWidth: true

            Label {
                id: bannerText
                objectName: "bannerText"
                // A running job's progress wins over an older message.
                text: root.m.install.busy !== "" ? root.m.install.busy : root.m.message
                onTextChanged: {
                    if (bannerText.text === "")
                        banner.visible = false;
                    else
                        Qt.callLater(() => banner.visible = bannerText.text !== "");
                }
                Component.onCompleted: banner.visible = text !== ""
                font.pixelSize: Ui.callout
                Accessible.ignored: true
                // Longer messages (and longer languages) take a second line.
                wrapMode: Text.Wrap
                maximumLineCount: 4
                elide: Text.ElideRight
                anchors.fill: parent
                anchors.margins: 10
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    // A change of the status is told to a screen reader as it happens: a
    // pause as an alert (it interrupts), anything else as a notification.
    // Each is a small item shown anew with each text, which is the event a
    // screen reader announces.
    Item {
        id: announcer
        width: 1
        height: 1
        function say(text, urgent) {
            pauseAlert.visible = false;
            statusNote.visible = false;
            const item = urgent ? pauseAlert : statusNote;
            item.said = text;
            Qt.callLater(() => item.visible = true);
        }
        Item {
            id: pauseAlert
            objectName: "pauseAlert"
            property string said
            visible: false
            anchors.fill: parent
            Accessible.role: Accessible.AlertMessage
            Accessible.name: said
        }
        Item {
            id: statusNote
            objectName: "statusNote"
            property string said
            visible: false
            anchors.fill: parent
            Accessible.role: Accessible.Notification
            Accessible.name: said
        }
    }
    Connections {
        target: root.m
        function onStatusTextChanged() {
            announcer.say(root.m.statusText, root.m.statusTone === "paused");
        }
    }

    // XMRig installed by the button, which then goes: Start is what comes
    // next, so it takes the keyboard focus the button had.
    Connections {
        target: root.m.install
        function onInstalledChanged() {
            if (!root.m.install.installed)
                return;
            // Once the card has gone: focus left on it, or on nothing.
            Qt.callLater(() => {
                const f = root.activeFocusItem;
                if (!f || f === root.contentItem || !f.visible)
                    startButton.forceActiveFocus();
            });
        }
    }

    Component {
        id: dashPage
        DashTab {
            m: root.m
        }
    }

    Component {
        id: settingsPage
        SettingsTab {
            m: root.m
        }
    }

    Component {
        id: accountPage
        AccountTab {
            m: root.m
            view: root
        }
    }

    Component {
        id: logPage
        LogTab {
            m: root.m
        }
    }
}
