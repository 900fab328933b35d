import QtQuick
import QtQuick.Layouts
import Tolva

// Account: the sign-in form while signed out; where this computer shows up, the
// website and sign-out while signed in.
ColumnLayout {
    id: page

    required property Miner m
    // The window: holds the form's email, pw and authMsg and starts sign-in.
    required property var view

    readonly property bool signedIn: m.token !== undefined

    spacing: 12

    Card {
        title: "Live stats on your phone"

        Label {
            visible: !page.signedIn
            objectName: "signInNote"
            text: page.m.words.signInNote
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Field {
            objectName: "emailField"
            visible: !page.signedIn
            placeholderText: "Email"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            text: page.view.email
            onTextEdited: page.view.email = text
            Layout.preferredWidth: 300
        }

        Field {
            objectName: "passwordField"
            visible: !page.signedIn
            placeholderText: "Password (8+ characters)"
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            text: page.view.pw
            onTextEdited: page.view.pw = text
            onAccepted: page.view.signIn(false)
            Layout.preferredWidth: 300
        }

        RowLayout {
            visible: !page.signedIn
            spacing: 8
            PushButton {
                objectName: "signInButton"
                prominent: true
                text: "Sign in"
                onClicked: page.view.signIn(false)
            }
            PushButton {
                objectName: "createButton"
                text: "Create account"
                onClicked: page.view.signIn(true)
            }
        }

        Label {
            objectName: "authMsg"
            visible: !page.signedIn && page.view.authMsg !== ""
            text: page.view.authMsg
            color: Ui.red
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Label {
            objectName: "signedInText"
            visible: page.signedIn
            text: "Signed in" + (page.m.account !== "" ? " as " + page.m.account : "")
                + ". This " + page.m.words.machine + " shows up on " + page.m.websiteHost
                + " as \"" + page.m.s.worker + "\"."
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            visible: page.signedIn
            spacing: 8
            PushButton {
                objectName: "websiteButton"
                text: "Open website"
                onClicked: Qt.openUrlExternally(page.m.websiteURL)
            }
            PushButton {
                objectName: "signOutButton"
                text: "Sign out"
                onClicked: page.m.signOutFromWindow()
            }
        }
    }
}
