// InstallController: which XMRig runs and how it gets there. It downloads
// and unpacks the release into the support folder, looks for the system's
// XMRig and keeps the install card's choice between the two, and tells
// whether an XMRig is there to run. The choice of the system's XMRig is part
// of the settings: the model hands it in (setSystemPath) and stores what
// the controller chooses (systemPathChosen).
#pragma once

#include "core/endpoints.h"
#include "miner/systemxmrig.h"

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

class JobQueue;
class QNetworkAccessManager;

class InstallController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the model")

    Q_PROPERTY(bool installed READ installed WRITE setInstalled NOTIFY installedChanged)
    // What the controller is busy with, for the banner; "" when idle.
    Q_PROPERTY(QString busy READ busy WRITE setBusy NOTIFY busyChanged)
    // Whether there is an XMRig archive to download for this build; without
    // one, the install card offers only the system's XMRig.
    Q_PROPERTY(bool canDownload READ canDownload CONSTANT)
    // Where "Install XMRig" downloads from (host and port) when that is not
    // the release's own address; empty for the release's address.
    Q_PROPERTY(QString downloadFrom READ downloadFrom CONSTANT)
    // The last look for the system's XMRig.
    Q_PROPERTY(QVariantMap systemXmrig READ systemXmrigMap NOTIFY systemXmrigChanged)
    // The install card offers the system's XMRig (else the download).
    Q_PROPERTY(bool systemOffered READ systemOffered WRITE setSystemOffered NOTIFY systemOfferedChanged)

public:
    InstallController(const Endpoints &endpoints, JobQueue *jobs, QNetworkAccessManager *net,
                      QObject *parent = nullptr);

    bool installed() const { return m_installed; }
    void setInstalled(bool v);
    void setBusy(const QString &v);
    QString busy() const { return m_busy; }
    bool canDownload() const { return !m_endpoints.xmrigURL.isEmpty(); }
    QString downloadFrom() const;
    SystemXmrig systemXmrig() const { return m_systemXmrig; }
    QVariantMap systemXmrigMap() const { return m_systemXmrig.toMap(); }
    bool systemOffered() const { return m_systemOffered; }
    void setSystemOffered(bool v);

    // The system's XMRig chosen in the settings ("" for the download).
    void setSystemPath(const QString &path);
    // Looks again whether an XMRig is there to run.
    void recheck();
    // The XMRig that runs: the system's one when chosen, else the one
    // installed in the support folder.
    QString exe() const;
    // Whether exe() is an executable file.
    bool exeIsThere() const;
    // The folder XMRig runs in: beside itself, or the support folder for the
    // system's (XMRig may write its configuration beside where it runs).
    QString workDir() const;

    // Downloads, checks and unpacks the release.
    QCoro::Task<> install();
    // Looks for the system's XMRig and shows what was found; with `use`,
    // takes it in place of an installed one when it is usable.
    QCoro::Task<> lookForSystem(bool use);
    // The system's XMRig runs on its package manager's word, without a
    // digest: Start asks for that word again. False when it is no longer
    // given; then the choice is dropped and the reason shown.
    QCoro::Task<bool> systemXmrigStillVouched();

    Q_INVOKABLE void startInstall();
    Q_INVOKABLE void lookForSystemXmrig();
    Q_INVOKABLE void useSystemXmrig();
    // The install card is on screen: looks for the system's XMRig when the
    // card offers it and nobody has looked yet.
    Q_INVOKABLE void cardShown();
    // Back from the system's XMRig to the downloaded one (the copy in the
    // support folder, else the install card's download). `mining` refuses.
    bool stopUsingSystem(bool mining);

signals:
    void installedChanged();
    void busyChanged();
    void systemXmrigChanged();
    void systemOfferedChanged();
    // The settings' choice of XMRig changed ("" for the download).
    void systemPathChosen(const QString &path);
    // A text for the message bar, and a line for the activity log.
    void told(const QString &message);
    void logged(const QString &line);
    // The download or its unpacking failed, for this reason.
    void failed(const QString &message);

private:
    void setSystemXmrig(const SystemXmrig &v);
    void choose(const QString &path);

    const Endpoints m_endpoints;
    JobQueue *m_jobs;
    QNetworkAccessManager *m_net;
    QString m_systemPath;
    bool m_installed = false;
    QString m_busy;
    SystemXmrig m_systemXmrig;
    bool m_systemOffered = false;
};
