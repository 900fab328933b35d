import QtQuick
import QtQuick.Layouts
import Tolva

// Dashboard: speed, estimated earnings, this session, the machine's health,
// lifetime hours, the install card, the fee terms and a few notes.
ColumnLayout {
    id: dash

    required property AppModel m
    // Earnings at the current speed: null, or { xmr, usd, usdMonth } with the
    // dollars undefined when no price is known.
    readonly property var estimate: m.session.earnings
    // In the chosen currency, with the electricity and what is left.
    readonly property var worth: m.worth
    // Read from the settings only when they change; reading `m.s` makes a
    // copy of the whole record.
    readonly property bool pausesWhenHot: m.s.pauseSwitches["pauseWhenHot"] === true

    spacing: 12

    // Why mining waits and what the person can do, for a pause that needs them.
    Card {
        objectName: "pauseCard"
        title: qsTr("Mining waits")
        visible: dash.m.pauseHint !== ""

        Label {
            objectName: "pauseHintText"
            text: dash.m.pauseHint
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    RowLayout {
        spacing: 12
        Layout.fillWidth: true

        Card {
            title: qsTr("Speed")
            Layout.preferredWidth: 1
            Layout.fillHeight: true

            Stat {
                objectName: "speedStat"
                label: qsTr("now")
                value: Ui.hashrate(dash.m.session.hashrate)
                sub: [dash.m.session.threads >= 1 ? qsTr("%n CPU threads", "", dash.m.session.threads) : "",
                      dash.m.session.minerVersion !== "" ? Ui.fill(qsTr("XMRig %1"), [dash.m.session.minerVersion]) : ""]
                     .filter(t => t !== "").join(" · ")
            }
        }

        Card {
            title: qsTr("Estimated earnings")
            Layout.preferredWidth: 1
            Layout.fillHeight: true

            Stat {
                objectName: "earningsStat"
                label: dash.estimate ? qsTr("per day (after 1% pool fee)") : qsTr("per day")
                value: dash.estimate ? Ui.fill(qsTr("%1 XMR"), [Ui.fixed(dash.estimate.xmr, 6)]) : "-"
                sub: !dash.estimate ? qsTr("shown while mining")
                   : dash.estimate.usd === undefined ? ""
                   : Ui.fill(qsTr("≈ $%1 a day · $%2 a month"),
                             [Ui.fixed(dash.estimate.usd, 3), Ui.fixed(dash.estimate.usdMonth, 2)])
            }
        }
    }

    // Is it worth the electricity: earnings, what mining adds to the power
    // bill and what is left, a day and a month, in the chosen currency.
    Card {
        id: worthCard
        objectName: "worthCard"
        title: qsTr("After electricity")

        readonly property var w: dash.worth
        readonly property bool figures: w.known === true && w.earnDay !== undefined && w.powerDay !== undefined

        Label {
            objectName: "netText"
            visible: worthCard.figures
            text: !worthCard.figures ? ""
                  : Math.round(worthCard.w.netDay * 1000) < 0  // as the figure shows it
                  ? Ui.fill(qsTr("Mining costs more in electricity than it earns: %1 a day."),
                            [Ui.money(worthCard.w.netDay, 3, worthCard.w.currency)])
                  : Ui.fill(qsTr("Left after electricity: %1 a day."),
                            [Ui.money(worthCard.w.netDay, 3, worthCard.w.currency)])
            font.bold: true
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        // The three figures a day and a month; each figure is read out with
        // its row and column.
        GridLayout {
            objectName: "worthTable"
            visible: worthCard.figures
            columns: 3
            columnSpacing: 24
            rowSpacing: 2

            Repeater {
                model: [
                    ["", qsTr("a day"), qsTr("a month")],
                    [qsTr("Earnings"), "earnDay", "earnMonth"],
                    [qsTr("Electricity"), "powerDay", "powerMonth"],
                    [qsTr("Left"), "netDay", "netMonth"]
                ]
                delegate: Repeater {
                    id: row
                    required property var modelData
                    required property int index
                    model: 3
                    delegate: Label {
                        required property int index
                        readonly property bool figure: row.index > 0 && index > 0
                        objectName: figure ? "worth_" + row.modelData[index] : ""
                        readonly property string head: row.index === 0 ? row.modelData[index] : ""
                        text: !figure ? (row.index === 0 ? head : row.modelData[0])
                              : worthCard.figures ? Ui.money(worthCard.w[row.modelData[index]], index === 1 ? 3 : 2,
                                                             worthCard.w.currency)
                              : ""
                        font.bold: row.index === 3
                        color: row.index === 0 ? Ui.secondary : Ui.text
                        horizontalAlignment: index > 0 ? Text.AlignRight : Text.AlignLeft
                        Layout.minimumWidth: index > 0 ? 90 : 0
                        Accessible.name: figure ? row.modelData[0] + ", " + (index === 1 ? qsTr("a day") : qsTr("a month")) + ": " + text : text
                    }
                }
            }
        }
        Label {
            objectName: "worthDetail"
            visible: !worthCard.figures
            text: {
                const w = worthCard.w;
                if (w.known === true && w.earnDay === undefined)
                    return Ui.fill(qsTr("The Tolva service gives no price for Monero in %1 yet, so the earnings cannot be put in it."),
                                   [w.currency]);
                if (dash.m.s.kwhPrice <= 0 && w.source === "")
                    return qsTr("Enter the price of a kWh and the power mining adds in Settings to see what is left after electricity.");
                if (dash.m.s.kwhPrice <= 0)
                    return qsTr("Enter the price of a kWh in Settings to see what is left after electricity.");
                if (w.source === "" && dash.m.power.state === "measuring")
                    return qsTr("The power mining adds is being measured; to see what is left after electricity sooner, enter it in Settings.");
                if (w.source === "")
                    return Ui.fill(qsTr("Enter the power mining adds in Settings (this %1 cannot measure it) to see what is left after electricity."),
                                   [dash.m.host.words.machine]);
                return qsTr("Shown while mining.");
            }
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "powerText"
            visible: worthCard.w.source !== ""
            text: worthCard.w.source === "measured"
                  ? Ui.fill(qsTr("Mining adds %1 W, measured with the processor's energy counters."), [Ui.fixed(worthCard.w.watts, 0)])
                  : Ui.fill(qsTr("Mining adds %1 W, as entered in Settings."), [Ui.fixed(worthCard.w.watts, 0)])
            font.pixelSize: Ui.callout
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    RowLayout {
        spacing: 12
        Layout.fillWidth: true

        Card {
            title: qsTr("This session")
            Layout.preferredWidth: 1
            Layout.fillHeight: true

            Stat {
                objectName: "sessionStat"
                label: qsTr("accepted results")
                value: String(dash.m.session.accepted)
                sub: dash.m.session.rejected >= 1 ? qsTr("%n rejected", "", dash.m.session.rejected)
                   : qsTr("uptime %n min", "", Math.trunc(dash.m.session.uptime / 60))
            }
        }

        Card {
            objectName: "healthCard"
            title: Ui.fill(qsTr("%1 health"), [dash.m.host.words.machineTitle])
            Layout.preferredWidth: 1
            Layout.fillHeight: true

            Stat {
                objectName: "healthStat"
                label: qsTr("temperature state")
                value: {
                    const level = dash.m.host.thermalLevel;
                    return level <= 0 ? qsTr("Cool") : level === 1 ? qsTr("Warm") : level === 2 ? qsTr("Hot") : qsTr("Too hot");
                }
                sub: (dash.m.host.onBattery ? qsTr("On battery") : qsTr("On power adapter"))
                     + (dash.pausesWhenHot ? qsTr(" · pauses when hot") : "")
            }
        }

        Card {
            title: qsTr("All time")
            Layout.preferredWidth: 1
            Layout.fillHeight: true

            Stat {
                objectName: "lifetimeStat"
                label: Ui.fill(qsTr("mined on this %1"), [dash.m.host.words.machine])
                value: Ui.fill(qsTr("%1 h"), [Ui.fixed(dash.m.session.lifetimeHours, 1)])
            }
        }
    }

    Card {
        id: installCard
        objectName: "installCard"
        title: qsTr("Install the miner")
        visible: !dash.m.install.installed

        // The system's XMRig in place of the download: the only offer where
        // no official archive exists, else when the person asks for it.
        readonly property bool systemChoice: dash.m.install.systemOffered
        readonly property var found: dash.m.install.systemXmrig

        Component.onCompleted: if (visible) dash.m.install.cardShown()
        onVisibleChanged: if (visible) dash.m.install.cardShown()

        Label {
            objectName: "downloadText"
            visible: !installCard.systemChoice
            // Another download address (a local mirror) is named instead of GitHub.
            text: dash.m.install.downloadFrom !== ""
                  ? (dash.m.host.words.archiveFor !== ""
                     ? Ui.fill(qsTr("Downloads the official XMRig %1 %2 from %3 (about 3 MB) and checks its fingerprint before using it."),
                               [Ui.xmrigVersion, dash.m.host.words.archiveFor, dash.m.install.downloadFrom])
                     : Ui.fill(qsTr("Downloads the official XMRig %1 from %2 (about 3 MB) and checks its fingerprint before using it."),
                               [Ui.xmrigVersion, dash.m.install.downloadFrom]))
                  : dash.m.host.words.archiveFor !== ""
                  ? Ui.fill(qsTr("Downloads the official XMRig %1 %2 from GitHub (about 3 MB) and checks its fingerprint before using it."),
                            [Ui.xmrigVersion, dash.m.host.words.archiveFor])
                  : Ui.fill(qsTr("Downloads the official XMRig %1 from GitHub (about 3 MB) and checks its fingerprint before using it."),
                            [Ui.xmrigVersion])
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Label {
            objectName: "noArchiveText"
            visible: !dash.m.install.canDownload
            text: Ui.fill(qsTr("XMRig publishes no official build for %1, so there is nothing to download here."),
                          [dash.m.host.words.systemName])
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Label {
            objectName: "systemXmrigText"
            visible: installCard.systemChoice
            text: qsTr("Install the xmrig package with your system's package manager (for example sudo apt install xmrig), "
                       + "then use it here. It runs where the package put it, without a copy or a fingerprint check: "
                       + "your system's updates keep it up to date.")
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Label {
            objectName: "systemXmrigFound"
            visible: installCard.systemChoice && installCard.found.looked
            text: !installCard.found.looked ? ""
                  : installCard.found.path === ""
                  ? Ui.fill(qsTr("No XMRig from the package manager found (looked at %1)."),
                            [installCard.found.places.join(", ")])
                  : installCard.found.problem !== "" ? installCard.found.problem
                  : Ui.fill(qsTr("Found XMRig %1 at %2 (package %3)."),
                            [installCard.found.version, installCard.found.path, installCard.found.package])
            color: installCard.found.problem !== "" ? Ui.orange : Ui.text
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Flow {
            spacing: 8
            Layout.fillWidth: true

            PushButton {
                objectName: "installButton"
                visible: !installCard.systemChoice
                prominent: true
                text: qsTr("Install XMRig")
                enabled: dash.m.install.busy === ""
                onClicked: dash.m.install.startInstall()
            }
            PushButton {
                objectName: "useSystemButton"
                visible: installCard.systemChoice && installCard.found.usable
                prominent: true
                text: qsTr("Use this XMRig")
                enabled: dash.m.install.busy === ""
                onClicked: dash.m.install.useSystemXmrig()
            }
            PushButton {
                objectName: "lookAgainButton"
                visible: installCard.systemChoice && !installCard.found.usable
                text: qsTr("Look again")
                enabled: dash.m.install.busy === ""
                onClicked: dash.m.install.lookForSystemXmrig()
            }
            // Where an official archive exists, the choice goes both ways.
            PushButton {
                objectName: "systemChoiceButton"
                visible: dash.m.install.canDownload
                text: installCard.systemChoice ? qsTr("Download the official XMRig instead")
                                               : qsTr("Use the system's XMRig instead")
                enabled: dash.m.install.busy === ""
                onClicked: dash.m.install.systemOffered = !dash.m.install.systemOffered
            }
        }
    }

    Card {
        objectName: "feeCard"
        title: qsTr("Fees")
        visible: dash.m.fee.pct > 0

        Label {
            objectName: "feeText"
            // During a fee period the owed time is what is being paid: the
            // card says so, with the period's length and what is left of it.
            text: dash.m.fee.paying
                  ? Ui.fill(qsTr("Tolva fee: %1% of all mining time, counted to the second. "
                                 + "This %2 is paying it now: it mines for Tolva for %3 min, then for you again (%4 min left). "
                                 + "Separate from the Kryptex pool fee (1%) and the XMRig fee (1%)."),
                            [Ui.fixed(dash.m.fee.pct, 0), dash.m.host.words.machine, String(Math.max(1, Math.ceil(dash.m.fee.period / 60))),
                             String(Math.max(1, Math.ceil(dash.m.fee.left / 60)))])
                  : Ui.fill(qsTr("Tolva fee: %1% of all mining time, counted to the second. "
                                 + "When it adds up to 3 minutes, this %2 mines for Tolva until it is paid (owed now: %3 s). "
                                 + "Separate from the Kryptex pool fee (1%) and the XMRig fee (1%)."),
                            [Ui.fixed(dash.m.fee.pct, 0), dash.m.host.words.machine, Ui.fixed(dash.m.fee.owed, 0)])
            font.pixelSize: Ui.callout
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    Card {
        title: qsTr("Good to know")

        Label {
            objectName: "goodToKnowText"
            text: Ui.fill(qsTr("A %1 earns only cents a day mining, and it makes the %1 warm and the fans spin. "
                               + "Mining pauses on battery and when the %1 gets hot (both can be changed in Settings). "
                               + "Earnings go to your Kryptex account; withdraw on %2."),
                          [dash.m.host.words.machine, dash.m.poolWebsite])
            font.pixelSize: Ui.callout
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
