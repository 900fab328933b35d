// AccountSession: this rig's standing with the Tolva service. It owns the
// service client (token, device proof, requests), the account's address,
// the rig reports' failure streak and the phone's commands: those taken in
// and not yet confirmed by a report that reached the service, and those
// already applied (a command delivered twice is applied once). What a report
// says and what a command does are the model's.
#pragma once

#include "core/endpoints.h"
#include "service/estimate.h"
#include "service/rigreport.h"
#include "service/serviceclient.h"

#include <QJsonObject>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <optional>

class AccountSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the model")

    Q_PROPERTY(QVariant token READ tokenVariant NOTIFY tokenChanged)
    // The signed-in account's e-mail address; "" when unknown.
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)

public:
    AccountSession(const Endpoints &endpoints, const QString &tokenPath, QObject *parent = nullptr);

    ServiceClient &client() { return *m_client; }
    std::optional<QString> token() const { return m_client->token(); }
    bool signedIn() const { return m_client->token().has_value(); }
    QString email() const { return m_email; }
    void setEmail(const QString &v);

    // Nothing on success, else a one-line text for the user.
    QCoro::Task<std::optional<QString>> signIn(QString email, QString password, bool create);
    // The account's details (its address; the Kryptex user it keeps).
    QCoro::Task<> loadAccount();
    QCoro::Task<> signOut();
    // Ends the sign-in on this side alone.
    void signOutLocal();

    // Phone commands to confirm with the next report.
    const QList<qint64> &commandsToConfirm() const { return m_cmdsToConfirm; }
    // Sends the rig report `body`; false when it did not reach the service.
    // The reply's fee terms and phone command are handed on (feeInfo,
    // phoneCommand).
    QCoro::Task<bool> report(QJsonObject body);
    QCoro::Task<std::optional<Estimate>> estimate();

    // From the window: resolves to "" on success, else the text.
    Q_INVOKABLE QCoro::QmlTask signInFromWindow(const QString &email, const QString &password, bool create);
    Q_INVOKABLE QCoro::QmlTask signOutFromWindow();

signals:
    void tokenChanged();
    void emailChanged();
    // The account keeps a Kryptex user name.
    void poolUserKnown(const QString &krx);
    // A report's reply: the fee terms with the owed time the service keeps.
    void feeInfo(const QJsonObject &info, std::optional<double> owedSecs);
    // A command from the phone, new to this rig.
    void phoneCommand(const PhoneCommand &cmd);
    void signedInNow();
    // The service refused the stored sign-in: the person must sign in again.
    void signedOutByService();
    void logged(const QString &line);

private:
    QVariant tokenVariant() const;
    void takeCommand(const QJsonObject &reply);

    ServiceClient *m_client = nullptr;
    QString m_email;
    int m_reportFailures = 0;  // rig reports failed in a row
    QList<qint64> m_cmdsToConfirm;
    QList<qint64> m_cmdsApplied;
};
