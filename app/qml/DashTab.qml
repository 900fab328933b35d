import QtQuick
import QtQuick.Layouts
import Tolva

// Dashboard: speed, estimated earnings, this session, the machine's health,
// lifetime hours, the install card, the fee terms and a few notes.
ColumnLayout {
    id: dash

    required property Miner m
    // The window's estimate: null, or { xmr, usd } with usd undefined when no price is known.
    property var estimate: null
    // Read from the settings only when they change; reading `m.s` makes a
    // copy of the whole record.
    readonly property bool pausesWhenHot: m.s.pauseWhenHot

    spacing: 12

    RowLayout {
        spacing: 12
        Layout.fillWidth: true

        Card {
            title: "Speed"
            Layout.preferredWidth: 1
            Layout.fillHeight: true

            Stat {
                objectName: "speedStat"
                label: "now"
                value: Ui.hashrate(dash.m.hashrate)
                sub: dash.m.threads >= 1 ? dash.m.threads + " CPU threads" : ""
            }
        }

        Card {
            title: "Estimated earnings"
            Layout.preferredWidth: 1
            Layout.fillHeight: true

            Stat {
                objectName: "earningsStat"
                label: dash.estimate ? "per day (after 1% pool fee)" : "per day"
                value: dash.estimate ? Ui.fixed(dash.estimate.xmr, 6) + " XMR" : "-"
                sub: !dash.estimate ? "shown while mining"
                   : dash.estimate.usd === undefined ? ""
                   : "≈ $" + Ui.fixed(dash.estimate.usd, 3) + " a day · $"
                     + Ui.fixed(dash.estimate.usd * 30, 2) + " a month"
            }
        }
    }

    RowLayout {
        spacing: 12
        Layout.fillWidth: true

        Card {
            title: "This session"
            Layout.preferredWidth: 1
            Layout.fillHeight: true

            Stat {
                objectName: "sessionStat"
                label: "accepted results"
                value: String(dash.m.accepted)
                sub: dash.m.rejected >= 1 ? dash.m.rejected + " rejected"
                   : "uptime " + Math.trunc(dash.m.uptime / 60) + " min"
            }
        }

        Card {
            objectName: "healthCard"
            title: dash.m.words.machineTitle + " health"
            Layout.preferredWidth: 1
            Layout.fillHeight: true

            Stat {
                objectName: "healthStat"
                label: "temperature state"
                value: {
                    const level = dash.m.thermalLevel;
                    return level <= 0 ? "Cool" : level === 1 ? "Warm" : level === 2 ? "Hot" : "Too hot";
                }
                sub: (dash.m.onBattery ? "On battery" : "On power adapter")
                     + (dash.pausesWhenHot ? " · pauses when hot" : "")
            }
        }

        Card {
            title: "All time"
            Layout.preferredWidth: 1
            Layout.fillHeight: true

            Stat {
                objectName: "lifetimeStat"
                label: "mined on this " + dash.m.words.machine
                value: Ui.fixed(dash.m.lifetimeHours, 1) + " h"
            }
        }
    }

    Card {
        objectName: "installCard"
        title: "Install the miner"
        visible: !dash.m.installed

        Label {
            text: "Downloads the official XMRig " + Ui.xmrigVersion
                + (dash.m.words.archiveFor !== "" ? " " + dash.m.words.archiveFor : "")
                + " from GitHub (about 3 MB) and checks its fingerprint before using it."
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        PushButton {
            objectName: "installButton"
            prominent: true
            text: "Install XMRig"
            enabled: dash.m.busy === ""
            onClicked: dash.m.startInstall()
        }
    }

    Card {
        objectName: "feeCard"
        title: "Fees"
        visible: dash.m.feePct > 0

        Label {
            objectName: "feeText"
            text: "Tolva fee: " + Ui.fixed(dash.m.feePct, 0) + "% of all mining time, counted to the second. "
                + "When it adds up to 3 minutes, this " + dash.m.words.machine + " mines for Tolva until it is paid (owed now: "
                + Ui.fixed(dash.m.owed, 0) + " s). Separate from the Kryptex pool fee (1%) and the XMRig fee (1%)."
            font.pixelSize: Ui.callout
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    Card {
        title: "Good to know"

        Label {
            objectName: "goodToKnowText"
            text: "A " + dash.m.words.machine + " earns only cents a day mining, and it makes the "
                + dash.m.words.machine + " warm and the fans spin. "
                + "Mining pauses on battery and when the " + dash.m.words.machine
                + " gets hot (both can be changed in Settings). "
                + "Earnings go to your Kryptex account; withdraw on " + dash.m.poolWebsite + "."
            font.pixelSize: Ui.callout
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
