import QtQuick
import QtQuick.Layouts
import Tolva

// Settings: every control edits the model's settings record in place;
// Save writes it to disk.
ColumnLayout {
    id: page

    required property AppModel m

    readonly property int labelWidth: 120

    // The choices that belong to a pause rule, by the rule's id.
    readonly property var details: ({
        "hot": hotDetail,
        "away": awayDetail,
        "hours": hoursDetail,
        "programs": programsDetail,
        "busy": busyDetail
    })

    Component {
        id: hotDetail
        // Set in under the switch it belongs to.
        RowLayout {
            spacing: 0
            Item { Layout.preferredWidth: 44 }
            Toggle {
                objectName: "slowSwitch"
                text: Ui.fill(qsTr("Slow down first, and pause only when the %1 is very hot"), [page.m.host.words.machine])
                checked: page.m.s.slowWhenHot
                onToggled: page.m.s.slowWhenHot = checked
            }
        }
    }

    Component {
        id: awayDetail
        RowLayout {
            spacing: 12
            Label { id: awayLabel; text: qsTr("Away after"); Layout.preferredWidth: page.labelWidth; elide: Text.ElideRight }
            Segmented {
                objectName: "awayChoice"
                name: awayLabel.text
                labels: [qsTr("1 min"), qsTr("5 min"), qsTr("15 min")]
                values: [1, 5, 15]
                current: page.m.s.awayMinutes
                onPicked: value => page.m.s.awayMinutes = value
                Layout.fillWidth: true
            }
        }
    }

    Component {
        id: busyDetail
        RowLayout {
            spacing: 12
            Label { id: busyLabel; text: qsTr("Busy above"); Layout.preferredWidth: page.labelWidth; elide: Text.ElideRight }
            Segmented {
                objectName: "busyChoice"
                name: busyLabel.text
                labels: [qsTr("25%"), qsTr("50%"), qsTr("75%")]
                values: [25, 50, 75]
                current: page.m.s.busyPercent
                onPicked: value => page.m.s.busyPercent = value
                Layout.fillWidth: true
            }
        }
    }

    Component {
        id: programsDetail
        ColumnLayout {
            spacing: 4
            RowLayout {
                spacing: 12
                Label { id: programsLabel; text: qsTr("Programs"); Layout.preferredWidth: page.labelWidth; elide: Text.ElideRight }
                Field {
                    objectName: "programsField"
                    name: programsLabel.text
                    placeholderText: "steam, blender, ffmpeg"
                    text: page.m.s.pausePrograms.join(", ")
                    onTextEdited: page.m.setPausePrograms(text)
                    Layout.fillWidth: true
                }
            }
            Label {
                text: qsTr("Executable names, separated by commas.")
                font.pixelSize: Ui.caption
                color: Ui.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    // One row per weekday: from which hour to which mining may run, or not
    // at all. When "to" comes before "from" the day's hours are its evening
    // and its early morning.
    Component {
        id: hoursDetail
        ColumnLayout {
            spacing: 6
            Repeater {
                model: 7
                RowLayout {
                    id: day
                    required property int index
                    readonly property var range: page.m.s.miningHours && page.m.hourRangeOf(index)
                    spacing: 8
                    Label {
                        id: dayLabel
                        text: Qt.locale().standaloneDayName((day.index + 1) % 7, Locale.LongFormat)
                        Layout.preferredWidth: page.labelWidth
                        elide: Text.ElideRight
                    }
                    Choice {
                        objectName: "hoursFrom" + day.index
                        name: Ui.fill(qsTr("%1 from"), [dayLabel.text])
                        model: [qsTr("No mining")].concat(page.hourTexts.slice(0, 24))
                        currentIndex: day.range[0] + 1
                        onActivated: i => page.m.setHourRange(day.index, i - 1, day.range[1] > 0 ? day.range[1] : 24)
                        Layout.preferredWidth: 130
                    }
                    Label { text: qsTr("to"); visible: day.range[0] >= 0 }
                    Choice {
                        objectName: "hoursTo" + day.index
                        name: Ui.fill(qsTr("%1 to"), [dayLabel.text])
                        visible: day.range[0] >= 0
                        model: page.hourTexts.slice(1, 25)
                        currentIndex: day.range[1] - 1
                        onActivated: i => page.m.setHourRange(day.index, day.range[0], i + 1)
                        Layout.preferredWidth: 100
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }

    // "00:00" to "24:00" in the window's locale.
    readonly property var hourTexts: {
        const out = [];
        for (let h = 0; h <= 24; ++h)
            out.push((h < 10 ? "0" : "") + h + ":00");
        return out;
    }

    spacing: 12

    Card {
        title: qsTr("Where to mine")

        RowLayout {
            Layout.fillWidth: true
            Label { id: userLabel; text: qsTr("Kryptex username"); Layout.fillWidth: true; elide: Text.ElideRight }
            Field {
                objectName: "userField"
                name: userLabel.text
                placeholderText: "krxABC123"
                text: page.m.s.user
                onTextEdited: page.m.s.user = text
                Layout.preferredWidth: 260
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Label { id: workerLabel; text: qsTr("Worker name"); Layout.fillWidth: true; elide: Text.ElideRight }
            Field {
                objectName: "workerField"
                name: workerLabel.text
                placeholderText: page.m.host.words.workerFallback
                text: page.m.s.worker
                onTextEdited: page.m.s.worker = text
                Layout.preferredWidth: 260
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Label { id: regionLabel; text: qsTr("Server"); Layout.fillWidth: true; elide: Text.ElideRight }
            Choice {
                id: region
                objectName: "regionBox"
                name: regionLabel.text
                // Shown in the window's language; the setting keeps the name.
                model: page.m.regionLabels
                onActivated: index => page.m.s.region = page.m.regionNames[index]
                Layout.preferredWidth: 260

                // Follows the model, also after the user picks an entry; a
                // name that is not in the table shows no entry.
                Binding on currentIndex {
                    value: page.m.regionNames.indexOf(page.m.s.region)
                }
            }
        }
    }

    Card {
        title: qsTr("How hard to work")

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Label { id: cpuLabel; text: qsTr("CPU use"); Layout.preferredWidth: page.labelWidth; elide: Text.ElideRight }
            Segmented {
                objectName: "cpuChoice"
                name: cpuLabel.text
                labels: ["25%", "50%", "75%", "100%"]
                values: [25, 50, 75, 100]
                current: page.m.s.cpuPercent
                onPicked: value => page.m.s.cpuPercent = value
                Layout.fillWidth: true
            }
        }

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Label { id: workLabel; text: qsTr("Max workload"); Layout.preferredWidth: page.labelWidth; elide: Text.ElideRight }
            Segmented {
                objectName: "workChoice"
                name: workLabel.text
                labels: ["100%", "90%", "80%", "70%", "60%", "50%"]
                values: [100, 90, 80, 70, 60, 50]
                current: page.m.s.workPercent
                onPicked: value => page.m.s.workPercent = value
                Layout.fillWidth: true
            }
        }

        Label {
            objectName: "threadLine"
            text: Ui.fill(qsTr("Uses %1 of %2 CPU cores. Lower is cooler and quieter. Changes apply the next time mining starts."),
                          [String(page.m.threadCountFor(page.m.s.cpuPercent, page.m.s.workPercent)),
                           String(page.m.host.activeCores)])
            font.pixelSize: Ui.caption
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        // One switch per pause rule, in the model's order; under a switch,
        // a line where the desktop cannot tell what the rule needs.
        Repeater {
            model: page.m.pauseSwitches

            ColumnLayout {
                id: rule

                required property var modelData

                spacing: 8
                Layout.fillWidth: true

                Toggle {
                    objectName: rule.modelData.id + "Switch"
                    text: Ui.fill(qsTranslate("Pauses", rule.modelData.label), [page.m.host.words.machine])
                    checked: page.m.s.pauseSwitches[rule.modelData.key] === true
                    onToggled: {
                        page.m.setPauseSwitch(rule.modelData.key, checked);
                        checked = Qt.binding(() => page.m.s.pauseSwitches[rule.modelData.key] === true);
                    }
                }

                // The rule's own choices, while its switch is on.
                Loader {
                    active: page.details[rule.modelData.id] !== undefined
                            && page.m.s.pauseSwitches[rule.modelData.key] === true
                    visible: active
                    sourceComponent: page.details[rule.modelData.id] ?? null
                    Layout.fillWidth: true
                }

                Label {
                    objectName: rule.modelData.id + "UnknownLine"
                    visible: rule.modelData.unknown !== "" && page.m.pauseUnknown.includes(rule.modelData.id)
                    text: Ui.fill(qsTranslate("Pauses", rule.modelData.unknown), [page.m.host.words.machine])
                    font.pixelSize: Ui.caption
                    color: Ui.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }

        Toggle {
            objectName: "memorySwitch"
            text: qsTr("Use less memory (about 256 MB instead of 2.3 GB, but much slower)")
            checked: page.m.s.lowMemory
            onToggled: page.m.s.lowMemory = checked
        }

        Toggle {
            objectName: "remoteSwitch"
            text: qsTr("Allow pause/resume from my phone (website)")
            checked: page.m.s.allowRemote
            onToggled: page.m.s.allowRemote = checked
        }
        Toggle {
            objectName: "notificationsSwitch"
            text: qsTr("Notify me when mining needs me (crashes, long heat pauses, sign-out)")
            checked: page.m.s.notifications
            onToggled: page.m.s.notifications = checked
        }
    }

    Card {
        title: qsTr("Log-in")

        // Reflects the autostart entry itself, which the desktop's own
        // settings may change at any time: read again whenever the tab is
        // built or the window comes back to the front. Takes effect at once,
        // without Save.
        Toggle {
            objectName: "autostartSwitch"
            text: qsTr("Start mining when I log in")
            checked: Autostart.on
            onToggled: {
                const failure = Autostart.setOn(checked);
                if (failure !== "")
                    page.m.message = failure;
                checked = Qt.binding(() => Autostart.on);
            }
        }
        // Only the icon in the panel at log-in; without a panel that shows
        // it, the window comes up all the same.
        Toggle {
            objectName: "autostartHiddenSwitch"
            text: qsTr("Start hidden at login")
            enabled: Autostart.on
            checked: Autostart.hidden
            onToggled: {
                const failure = Autostart.setHidden(checked);
                if (failure !== "")
                    page.m.message = failure;
                checked = Qt.binding(() => Autostart.hidden);
            }
        }

        Connections {
            target: page.Window.window
            function onActiveChanged() {
                if (page.Window.window && page.Window.window.active)
                    Autostart.refresh();
            }
        }
        Component.onCompleted: Autostart.refresh()
    }

    // What the electricity costs, for the Dashboard's figures. A figure
    // shows as stored unless the person is typing it; a text that is not a
    // number in bounds is said so under the fields and changes nothing.
    Card {
        id: electricity
        objectName: "electricityCard"
        title: qsTr("Electricity")

        function shown(v: real): string {
            // Up to four decimals, without trailing zeros.
            return v > 0 ? Ui.fixed(v, 4).replace(/([.,][0-9]*?)0+$/, "$1").replace(/[.,]$/, "") : "";
        }
        property bool priceWrong: false
        property bool powerWrong: false

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label { id: priceLabel; text: qsTr("Price of a kWh"); Layout.fillWidth: true; elide: Text.ElideRight }
            Field {
                id: priceField
                objectName: "kwhPriceField"
                name: priceLabel.text
                placeholderText: "0.30"
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                onTextEdited: electricity.priceWrong = !page.m.setKwhPrice(text)
                // Left with a text that was not taken: back to the figure kept.
                onEditingChanged: if (!editing) {
                    text = electricity.shown(page.m.s.kwhPrice);
                    electricity.priceWrong = false;
                }
                Component.onCompleted: text = electricity.shown(page.m.s.kwhPrice)
                Layout.preferredWidth: 120
            }
            Choice {
                objectName: "currencyBox"
                name: qsTr("Currency")
                model: page.m.currencies
                onActivated: index => page.m.setCurrency(model[index])
                Layout.preferredWidth: 100
                Binding on currentIndex {
                    value: page.m.currencies.indexOf(page.m.s.currency)
                }
            }
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label { id: powerLabel; text: qsTr("Power mining adds (watts)"); Layout.fillWidth: true; elide: Text.ElideRight }
            Field {
                id: powerField
                objectName: "powerWattsField"
                name: powerLabel.text
                placeholderText: "40"
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                onTextEdited: electricity.powerWrong = !page.m.setPowerWatts(text)
                onEditingChanged: if (!editing) {
                    text = electricity.shown(page.m.s.powerWatts);
                    electricity.powerWrong = false;
                }
                Component.onCompleted: text = electricity.shown(page.m.s.powerWatts)
                Layout.preferredWidth: 228  // the price and its currency above
            }
        }

        Label {
            objectName: "electricityWrong"
            visible: electricity.priceWrong || electricity.powerWrong
            text: electricity.priceWrong ? qsTr("The price of a kWh must be a number from 0 to 1000.")
                                         : qsTr("The power must be a number of watts from 0 to 100000.")
            font.pixelSize: Ui.caption
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Label {
            objectName: "powerMeterLine"
            text: {
                const meter = page.m.power;
                switch (meter.state) {
                case "measured":
                    return Ui.fill(qsTr("Measured with the processor's energy counters: mining adds %1 W. The Dashboard uses this rather than the figure above."),
                                   [Ui.fixed(meter.measuredWatts, 0)]);
                case "measuring":
                    return qsTr("Measuring what mining adds with the processor's energy counters. It needs a few minutes of mining and a few of pause; until then the figure above is used.");
                case "unreadable":
                    return Ui.fill(qsTr("Only an administrator may read this %1's energy counters, so the figure above is used."),
                                   [page.m.host.words.machine]);
                default:
                    return Ui.fill(qsTr("This %1 has no energy counters to measure with, so the figure above is used."),
                                   [page.m.host.words.machine]);
                }
            }
            font.pixelSize: Ui.caption
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    // Once the system's XMRig is chosen on the install card, this is the
    // way back to the download (where one exists). Takes effect at once,
    // without Save; not while mining.
    Card {
        objectName: "minerProgramCard"
        title: qsTr("Miner program")
        visible: page.m.s.systemXmrig !== "" && page.m.install.canDownload

        Label {
            objectName: "systemXmrigInUse"
            text: Ui.fill(qsTr("Mining with the system's XMRig at %1. Your system's package manager keeps it up to date."),
                          [page.m.s.systemXmrig])
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        PushButton {
            objectName: "downloadInsteadButton"
            text: qsTr("Download the official XMRig instead")
            enabled: !page.m.want && !page.m.session.running && page.m.install.busy === ""
            onClicked: page.m.stopUsingSystemXmrig()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        PushButton {
            objectName: "saveButton"
            prominent: true
            text: qsTr("Save")
            onClicked: {
                page.m.save();
                page.m.message = qsTr("Saved.");
            }
        }
    }
}
