// The service over https with a certificate from the deployment's own
// authority: requests go through only when that authority is configured
// (build setting or TOLVA_CA_FILE); otherwise the certificate is refused.
#include "testenv.h"
#include "testpki.h"

#include <QFile>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <QCoro/QCoroTask>

#include <memory>

namespace {

// An https server on 127.0.0.1 that answers the service paths the model
// reads with fixed JSON and closes each connection after its answer.
class TlsService : public QObject {
public:
    // Loads the server's certificate chain and EC key, then starts listening. The TLS settings
    // must be in place before listen(), since connections taken without them would have no
    // certificate to offer. Port 0 lets the system pick a free port, which api() reads back; a
    // failed listen() shows in listening().
    explicit TlsService(const TestPki &pki)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(QSslCertificate::fromPath(pki.serverCert));
        QFile key(pki.serverKey);
        if (key.open(QIODevice::ReadOnly))
            tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        // The server asks the client for no certificate, so a refused handshake in these tests
        // comes from the client's check of the server.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(tls);
        // QSslServer queues a socket once its handshake is done, so a client that refuses the
        // certificate does not get as far as accept().
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &TlsService::accept);
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString api() const { return QStringLiteral("https://127.0.0.1:%1/api").arg(m_server.serverPort()); }
    bool listening() const { return m_server.isListening(); }
    // Counts requests whose headers arrived in full, including those answered with 404. Zero
    // therefore shows that no request got past the handshake.
    int answered = 0;

private:
    void accept()
    {
        while (m_server.hasPendingConnections()) {
            QTcpSocket *s = m_server.nextPendingConnection();
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { answer(s); });
            // Bytes may have come in before readyRead was connected, and no further signal would
            // announce them. With nothing buffered yet, answer() simply returns.
            answer(s);
        }
    }
    void answer(QTcpSocket *s)
    {
        // A request may arrive in pieces, so they are gathered per socket until the blank line
        // that ends the headers.
        m_bufs[s] += s->readAll();
        const QByteArray &buf = m_bufs[s];
        if (!buf.contains("\r\n\r\n"))
            return;
        // "GET /api/fee?x=1 HTTP/1.1" splits at the spaces to "/api/fee?x=1" and at the question
        // mark to "/api/fee". The result is a copy, so it outlives the buffer.
        const QByteArray path = buf.split(' ').value(1).split('?').value(0);
        QByteArray body = "{\"error\":\"no such path\"}";
        int status = 404;
        if (path == "/api/me") {
            body = "{\"email\":\"tls@example.test\"}";
            status = 200;
        } else if (path == "/api/estimate") {
            body = "{\"ok\":true,\"perHashDay\":1e-7,\"usdPerCoin\":200}";
            status = 200;
        } else if (path == "/api/fee") {
            body = "{\"active\":true,\"user\":\"tls-fee\",\"pct\":5,\"owedSecs\":0}";
            status = 200;
        }
        ++answered;
        // `buf` refers into this hash and must not be read after the removal.
        m_bufs.remove(s);
        s->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                 "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // Closes after the written bytes have gone out, so the client gets the whole answer.
        s->disconnectFromHost();
    }

    QSslServer m_server;
    QHash<QTcpSocket *, QByteArray> m_bufs;
};

} // namespace

class TestTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A skip in initTestCase skips every test of the class.
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        QString error;
        // Two unrelated authorities in one folder: the server uses the first, and the second
        // serves as a valid but wrong one.
        QVERIFY2(makeTestPki(m_dir.path(), QStringLiteral("service"), &m_service, &error), qPrintable(error));
        QVERIFY2(makeTestPki(m_dir.path(), QStringLiteral("stranger"), &m_stranger, &error), qPrintable(error));
        writeFile(m_dir.path() + QStringLiteral("/not-pem.txt"), "-----BEGIN CERTIFICATE-----\nnot base64\n");
        writeFile(m_dir.path() + QStringLiteral("/empty.pem"), QByteArray());
    }

    // Every kind of service request (account, fee terms, estimate) trusts
    // the configured authority and nothing less.
    void serviceRequestsTrustTheConfiguredAuthority_data()
    {
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("the service's authority") << m_service.caCert << true;
        QTest::newRow("no extra authority") << QString() << false;
        QTest::newRow("another authority") << m_stranger.caCert << false;
        // The server's certificate is signed by the authority but is not one itself, so listing it
        // must not make the chain valid.
        QTest::newRow("the server's own certificate as authority") << m_service.serverCert << false;
        QTest::newRow("a file that holds no certificate") << m_dir.path() + QStringLiteral("/not-pem.txt") << false;
    }
    void serviceRequestsTrustTheConfiguredAuthority()
    {
        QFETCH(QString, caFile);
        QFETCH(bool, trusted);

        TlsService svc(m_service);
        QVERIFY(svc.listening());
        QTemporaryDir support;
        Endpoints e = testEndpoints(support.path(), svc.api());
        e.caFile = caFile;
        // An expected message that does not come fails the test, so it is announced only for the
        // row whose file yields no certificate.
        if (!caFile.isEmpty() && certificatesIn(caFile).isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no readable PEM certificate")));
        auto m = std::make_unique<AppModel>(e, fakeHost(std::make_shared<HostState>()));
        // Stopped before the first waitFor() runs the event loop: a tick could send requests of
        // its own and upset the count of three.
        m->tickTimer()->stop();

        const ApiResult me = QCoro::waitFor(m->account()->client().call(QStringLiteral("GET"), QStringLiteral("/me")));
        QCoro::waitFor(m->loadEstimate());
        QCoro::waitFor(m->updateFee(true));
        if (trusted) {
            QVERIFY2(me.ok(), qPrintable(me.error ? me.error->message : QString()));
            QCOMPARE(me.reply.value(QLatin1String("email")).toString(), QStringLiteral("tls@example.test"));
            QCOMPARE(m->session()->estimate().perHashDay, std::optional<double>(1e-7));
            QCOMPARE(m->fee()->pct(), 5.0);
            QCOMPARE(svc.answered, 3);
        } else {
            QVERIFY(!me.ok());
            QCOMPARE(me.error->domain, QStringLiteral("network"));
            // The exact code tells a refused certificate from a server that could not be reached.
            QCOMPARE(me.error->code, int(QNetworkReply::SslHandshakeFailedError));
            QCOMPARE(m->session()->estimate().perHashDay, std::nullopt);
            QCOMPARE(m->fee()->pct(), 0.0);
            QCOMPARE(svc.answered, 0);
        }
        waitForJobs(*m);
    }

    void caFileFromEnvironment_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("used");
        QTest::newRow("an authority's certificate") << m_service.caCert << true;
        QTest::newRow("no such file") << m_dir.path() + QStringLiteral("/missing.pem") << false;
        QTest::newRow("not PEM") << m_dir.path() + QStringLiteral("/not-pem.txt") << false;
        QTest::newRow("empty file") << m_dir.path() + QStringLiteral("/empty.pem") << false;
        QTest::newRow("a folder") << m_dir.path() << false;
    }
    void caFileFromEnvironment()
    {
        QFETCH(QString, value);
        QFETCH(bool, used);
        if (!used)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("TOLVA_CA_FILE ignored")));
        // Set just around the call that reads it, so that other tests do not see it.
        qputenv("TOLVA_CA_FILE", value.toUtf8());
        const Endpoints e = Endpoints::fromEnvironment();
        qunsetenv("TOLVA_CA_FILE");
        // An unusable file leaves the build's own setting in place instead of clearing it.
        QCOMPARE(e.caFile, used ? value : Endpoints::defaults().caFile);

        // The extra authority joins the system's; it replaces none of them.
        const QSslConfiguration tls = e.serviceTls();
        const QList<QSslCertificate> trusted = tls.caCertificates();
        QCOMPARE(trusted.contains(QSslCertificate::fromPath(m_service.caCert).value(0)), used);
        if (used) {
            const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
            // One more than the system's list: the test authority was made for this run and cannot
            // be among them already.
            QCOMPARE(trusted.size(), system.size() + 1);
            for (const QSslCertificate &c : system)
                QVERIFY(trusted.contains(c));
        }
        // Holds for the ignored values too: a bad setting does not switch the check off.
        QCOMPARE(tls.peerVerifyMode(), QSslSocket::VerifyPeer);
    }

private:
    QTemporaryDir m_dir;
    TestPki m_service;
    TestPki m_stranger;
};

QTEST_GUILESS_MAIN(TestTls)
#include "test_tls.moc"
