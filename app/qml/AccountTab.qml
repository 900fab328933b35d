import QtQuick
import QtQuick.Layouts
import Tolva

// Account: the sign-in form while signed out; where this computer shows up, the
// website and sign-out while signed in.
ColumnLayout {
    id: page

    required property AppModel m
    // The window: holds the form's email, pw and authMsg and starts sign-in.
    required property var view

    readonly property bool signedIn: m.account.token !== undefined

    spacing: 12

    // The focus follows the form: after a sign-in it goes to the first button
    // of the signed-in view, after a sign-out to the email field, instead of
    // staying on a field or button that is now hidden. Only when the focus
    // was in this tab (or nowhere) before.
    onSignedInChanged: {
        const focused = page.Window.activeFocusItem;
        if (focused && focused.visible && !Ui.within(focused, page))
            return;
        if (signedIn)
            websiteButton.forceActiveFocus(Qt.OtherFocusReason);
        else
            emailField.focusInput();
    }

    Card {
        title: qsTr("Live stats on your phone")

        Label {
            visible: !page.signedIn
            objectName: "signInNote"
            text: page.m.host.words.signInNote
            color: Ui.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Field {
            id: emailField
            objectName: "emailField"
            visible: !page.signedIn
            name: qsTr("Email")
            placeholderText: qsTr("Email")
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            text: page.view.email
            onTextEdited: page.view.email = text
            Layout.preferredWidth: 300
        }

        Field {
            objectName: "passwordField"
            visible: !page.signedIn
            name: qsTr("Password")
            placeholderText: qsTr("Password (8+ characters)")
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
                text: qsTr("Sign in")
                onClicked: page.view.signIn(false)
            }
            PushButton {
                objectName: "createButton"
                text: qsTr("Create account")
                onClicked: page.view.signIn(true)
            }
        }

        Label {
            objectName: "authMsg"
            visible: !page.signedIn && page.view.authMsg !== ""
            // The outcome of a sign-in, announced when it changes.
            Accessible.role: Accessible.Notification
            text: page.view.authMsg
            color: Ui.red
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Label {
            objectName: "signedInText"
            visible: page.signedIn
            text: Ui.fill(page.m.account.email !== ""
                          ? qsTr("Signed in as %1. This %2 shows up on %3 as \"%4\".")
                          : qsTr("Signed in. This %2 shows up on %3 as \"%4\"."),
                          [page.m.account.email, page.m.host.words.machine, page.m.websiteHost, page.m.s.worker])
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            visible: page.signedIn
            spacing: 8
            PushButton {
                id: websiteButton
                objectName: "websiteButton"
                text: qsTr("Open website")
                onClicked: {
                    if (!Qt.openUrlExternally(page.m.websiteURL))
                        page.m.message = Ui.fill(qsTr("No web browser could be opened. The website is at %1"),
                                                 [page.m.websiteURL])
                }
            }
            PushButton {
                objectName: "signOutButton"
                text: qsTr("Sign out")
                onClicked: page.m.account.signOutFromWindow()
            }
        }
    }
}
