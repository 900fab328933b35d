// The model's start-up from the support folder, its fixed fields, the
// activity log, change notification and shutdown.
#include "stubserver.h"
#include "testenv.h"

#include <QDir>
#include <QJsonDocument>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

// Builds an AppModel over a temporary support folder and checks its state right after
// construction, its log, its change signals and its shutdown. A test writes the files it needs
// before it calls makeModel(), because the results are compared without another loading step. The
// models use the fake HostState in host, which init() replaces, so a clock or name set by one test
// does not reach the next. Tests that count requests point the model at a StubServer and call
// settle() first, since that traffic runs on the event loop. This overload lets QCOMPARE print
// Settings that differ as JSON.
char *toString(const Settings &s)
{
    // QTest::toString returns text allocated with new[], which QCOMPARE frees with delete[]; a
    // pointer into the temporary byte array would dangle.
    return QTest::toString(QJsonDocument(s.toJson()).toJson(QJsonDocument::Compact));
}

namespace {

// Sixty-four digits, the only length tokenFile() accepts. It contains letters, so toUpper() really
// changes it, and replacing its first character by mid(1) keeps the length at 64.
const QByteArray hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

} // namespace

class TestModel : public QObject {
    Q_OBJECT

    std::shared_ptr<HostState> host = std::make_shared<HostState>();

    // The default service address is on the loopback interface, so a test that passes no stub
    // keeps its API calls on this machine.
    std::unique_ptr<AppModel> makeModel(const QString &dir, const QString &apiBase = QStringLiteral("http://127.0.0.1:9/api"))
    {
        return std::make_unique<AppModel>(testEndpoints(dir, apiBase), fakeHost(host));
    }

    // Lets queued jobs and network traffic run for a moment.
    static void settle(AppModel &m)
    {
        // QVERIFY returns from settle() only: after a failure here the test is marked as failed,
        // but the caller goes on to its next line.
        QVERIFY(waitForJobs(m));
        // qWait() keeps the event loop running, which gives an unwanted request time to reach the
        // stub. Without it, a check for zero requests could pass simply because it came too early.
        QTest::qWait(200);
    }

private slots:
    // Qt Test calls this before each test function and again before each data row, so rows of one
    // table do not share host state either.
    void init()
    {
        host = std::make_shared<HostState>();
        // The name has an apostrophe and two blanks. The default worker name turns each of the
        // three into a hyphen, which gives Anna-s-MacBook-Pro.
        host->computerName = QStringLiteral("Anna's MacBook Pro");
    }

    void startsWithNoFiles()
    {
        QTemporaryDir dir;
        StubServer service;
        // A folder below the temporary one, because QTemporaryDir has already made its own: only a
        // path that does not exist yet shows that the model creates it.
        const QString support = dir.path() + QStringLiteral("/Corvane ARM");
        auto m = makeModel(support, service.url(QStringLiteral("/api")));

        QCOMPARE(m->s(), Settings(QStringLiteral("Anna's MacBook Pro")));
        QCOMPARE(m->s().worker, QStringLiteral("Anna-s-MacBook-Pro"));
        QCOMPARE(m->account()->client().worker(), QStringLiteral("Anna-s-MacBook-Pro"));
        QVERIFY(!m->account()->token().has_value());
        QCOMPARE(m->session()->lifetimeHours(), 0.0);
        QCOMPARE(m->install()->installed(), false);
        QCOMPARE(m->want(), false);
        QVERIFY(m->log().isEmpty());
        QCOMPARE(m->pacing().report, AppModel::farPast());
        QCOMPARE(m->pacing().estimate, AppModel::farPast());
        QCOMPARE(m->pacing().feeCheck, AppModel::farPast());
        // The starting times are real dates long gone, not null ones. secsTo() gives 0 for an
        // invalid date, which would look like "just done"; from here, more than 1800 s have
        // already passed.
        QVERIFY(m->pacing().report.secsTo(host->now) > 1800);
        QVERIFY(m->tickTimer() && m->tickTimer()->isActive());
        QCOMPARE(m->tickTimer()->interval(), 3000);

        // The 200 ms wait is far shorter than the 3000 ms tick, so a request counted below would
        // normally come from the start-up itself.
        settle(*m);
        QCOMPARE(service.requests.size(), 0);
        // The folder is made; nothing is written into it.
        QVERIFY(QFileInfo(support).isDir());
        // Hidden entries are listed too, so a dot file left behind in the folder also fails the
        // test.
        QCOMPARE(QDir(support).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // The rule behind the rows: white space around the token is dropped, and what is left must be
    // exactly 64 lowercase hexadecimal digits.
    void tokenFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("64 lowercase hex and a line break") << hex64 + "\n" << true;
        QTest::newRow("blanks and CRLF around") << " \t" + hex64 + " \r\n" << true;
        QTest::newRow("exactly 64 lowercase hex") << hex64 << true;
        QTest::newRow("upper case") << hex64.toUpper() + "\n" << false;
        // Still 64 characters, so only the case of one digit can be the reason for the refusal.
        QTest::newRow("one upper-case digit") << "A" + hex64.mid(1) << false;
        QTest::newRow("63 characters") << hex64.left(63) + "\n" << false;
        // The first 64 characters would be a valid token; the row makes sure that the whole text
        // is matched and not just its beginning.
        QTest::newRow("65 characters") << hex64 + "0\n" << false;
        QTest::newRow("not hex") << "g" + hex64.mid(1) << false;
        QTest::newRow("blank inside") << hex64.left(32) + " " + hex64.mid(32) << false;
        // Trimming removes the last line break but not the one between the tokens. A pattern that
        // may end at a line break would wrongly take the first line.
        QTest::newRow("two tokens on two lines") << hex64 + "\n" + hex64 + "\n" << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void tokenFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, accepted);

        QTemporaryDir dir;
        StubServer service;
        service.on("/api/me", StubServer::json(200, R"({"email":"anna@example.com"})"));
        writeFile(dir.path() + QStringLiteral("/account.token"), content);
        auto m = makeModel(dir.path(), service.url(QStringLiteral("/api")));

        // Compared before the event loop has run: the token comes from the file alone, without
        // waiting for the service's answer.
        QCOMPARE(m->account()->token().has_value(), accepted);
        if (accepted)
            QCOMPARE(*m->account()->token(), QString::fromLatin1(hex64));
        settle(*m);
        // A stored sign-in fetches the account details once; anything else
        // asks the service nothing.
        const QList<StubRequest> me = service.requestsTo("/api/me");
        // The total is compared as well as the count for this path, so a request to some other
        // path fails the test too.
        QCOMPARE(service.requests.size(), accepted ? 1 : 0);
        QCOMPARE(me.size(), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(me[0].method, QByteArray("GET"));
        // The file is never touched at start-up.
        QCOMPARE(readFile(m->supportDir() + QStringLiteral("/account.token")), content);
    }

    // Hours are taken only from an object whose members are all numbers; anything else counts as 0
    // hours.
    void lifetimeFile_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<double>("hours");

        QTest::newRow("no file") << false << QByteArray() << 0.0;
        QTest::newRow("empty object") << true << QByteArray("{}") << 0.0;
        QTest::newRow("hours a fraction") << true << QByteArray(R"({"hours":12.5})") << 12.5;
        QTest::newRow("hours whole") << true << QByteArray(R"({"hours":3})") << 3.0;
        QTest::newRow("hours a text") << true << QByteArray(R"({"hours":"12.5"})") << 0.0;
        QTest::newRow("hours null") << true << QByteArray(R"({"hours":null})") << 0.0;
        // One member that is not a number spoils the whole object: the result is 0, not 4,
        // although hours itself is well formed.
        QTest::newRow("another member a text") << true << QByteArray(R"({"hours":4,"by":"me"})") << 0.0;
        QTest::newRow("other number members only") << true << QByteArray(R"({"minutes":30})") << 0.0;
        QTest::newRow("array") << true << QByteArray("[12.5]") << 0.0;
        QTest::newRow("empty file") << true << QByteArray() << 0.0;
        // The closing brace is missing, so the 12 that can be seen in the text must not be taken.
        QTest::newRow("torn file") << true << QByteArray(R"({"hours":12)") << 0.0;
    }
    void lifetimeFile()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        QFETCH(double, hours);

        QTemporaryDir dir;
        // A missing file and an empty one are different cases with the same result, so the table
        // needs this flag besides the content.
        if (present)
            writeFile(dir.path() + QStringLiteral("/lifetime.json"), content);
        auto m = makeModel(dir.path());
        QCOMPARE(m->session()->lifetimeHours(), hours);
        // A file that cannot be used is passed over silently, with neither a log line nor a
        // message for the user.
        QVERIFY(m->log().isEmpty());
        QVERIFY(m->message().isEmpty());
    }

    // The stored worker name is kept as it was written, while the client reports under it only if
    // it is valid; otherwise the fallback word of the Linux build is used.
    void reportWorkerFromStoredWorker_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("reportWorker");

        QTest::newRow("valid") << QByteArray(R"({"worker":"rig-9"})") << "rig-9" << "rig-9";
        QTest::newRow("with a blank") << QByteArray(R"({"worker":"my rig"})") << "my rig" << "Linux";
        QTest::newRow("empty") << QByteArray(R"({"worker":""})") << "" << "Linux";
        // A missing member is not the same as an empty one: it takes the default made from the
        // computer's name, which is valid and therefore also reported.
        QTest::newRow("missing: the default") << QByteArray("{}") << "Anna-s-MacBook-Pro" << "Anna-s-MacBook-Pro";
    }
    void reportWorkerFromStoredWorker()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, worker);
        QFETCH(QString, reportWorker);

        QTemporaryDir dir;
        writeFile(dir.path() + QStringLiteral("/settings.json"), settings);
        auto m = makeModel(dir.path());
        QCOMPARE(m->s().worker, worker);
        QCOMPARE(m->account()->client().worker(), reportWorker);
    }

    void installedWhenExecutable_data()
    {
        QTest::addColumn<QString>("what");  // "none", "file", "exec", "dir"
        QTest::addColumn<bool>("installed");
        QTest::newRow("nothing") << "none" << false;
        QTest::newRow("not executable") << "file" << false;
        QTest::newRow("executable") << "exec" << true;
        // Folders normally carry the execute permission, so a test of that permission alone would
        // take this one for an installed miner.
        QTest::newRow("a folder") << "dir" << false;
    }
    void installedWhenExecutable()
    {
        QFETCH(QString, what);
        QFETCH(bool, installed);
        QTemporaryDir dir;
        const QString exe = dir.path() + QStringLiteral("/xmrig/xmrig");
        if (what == QLatin1String("dir")) {
            // mkpath() creates the last part of the path as a folder too, so a folder stands
            // exactly where the program is expected.
            QDir().mkpath(exe);
        } else if (what != QLatin1String("none")) {
            writeFile(exe, "#!/bin/sh\n");
            // setPermissions() replaces the whole set, so the outcome does not depend on the
            // permissions the file was created with.
            QFile::setPermissions(exe, what == QLatin1String("exec")
                                           ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        auto m = makeModel(dir.path());
        QCOMPARE(m->install()->installed(), installed);
    }

    void apiTokenPerRun()
    {
        QTemporaryDir dir;
        auto a = makeModel(dir.path());
        auto b = makeModel(dir.path());
        // \z matches only at the very end, whereas $ would also accept a line break after the 32
        // digits.
        static const QRegularExpression form(QStringLiteral("\\A[0-9A-F]{32}\\z"));
        QVERIFY2(form.match(a->session()->process().apiToken()).hasMatch(), qPrintable(a->session()->process().apiToken()));
        QVERIFY2(form.match(b->session()->process().apiToken()).hasMatch(), qPrintable(b->session()->process().apiToken()));
        // Both models use the same folder, so a token that was stored by the first and read by the
        // second would show up here as equal.
        QVERIFY(a->session()->process().apiToken() != b->session()->process().apiToken());
        QCOMPARE(a->session()->process().apiPort(), 18088);
        QCOMPARE(b->session()->process().apiPort(), 18088);
        // Never stored.
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
            QVERIFY(!readFile(dir.path() + QLatin1Char('/') + name).contains(a->session()->process().apiToken().toLatin1()));
    }

    void addLogKeepsLast200()
    {
        QTemporaryDir dir;
        host->now = QDateTime(QDate(2026, 12, 15), QTime(21, 5, 3));
        auto m = makeModel(dir.path());
        QSignalSpy changes(m.get(), &AppModel::logChanged);
        for (int i = 1; i <= 250; ++i)
            m->addLog(QStringLiteral("line %1").arg(i));
        QCOMPARE(changes.count(), 250);
        const QStringList log = m->log();
        QCOMPARE(log.size(), 200);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(log[i], QStringLiteral("[21:05:03] line %1").arg(i + 51));
    }

    void addLogKeepsTextUnchanged()
    {
        QTemporaryDir dir;
        host->now = QDateTime(QDate(2026, 1, 2), QTime(9, 7, 0));
        auto m = makeModel(dir.path());
        m->addLog(QStringLiteral("  two\nlines "));
        m->addLog(QString());
        // Three blanks follow the first bracket: one separates the time, two belong to the text.
        // The line break does not split the entry, and an empty text still makes one.
        QCOMPARE(m->log(), (QStringList{QStringLiteral("[09:07:00]   two\nlines "),
                                        QStringLiteral("[09:07:00] ")}));
    }

    // Each value has to differ from what a new model holds, or the count of 1 after the first real
    // write would not be reached.
    void notifiesOnlyOnRealChange_data()
    {
        QTest::addColumn<QByteArray>("part");  // "" for the face
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");

        Settings s(QStringLiteral("rig"));
        s.cpuPercent = 75;
        QTest::newRow("s") << QByteArray("") << QByteArray("s") << QVariant::fromValue(s);
        QTest::newRow("installed") << QByteArray("install") << QByteArray("installed") << QVariant(true);
        QTest::newRow("busy") << QByteArray("install") << QByteArray("busy") << QVariant(QStringLiteral("Downloading..."));
        QTest::newRow("want") << QByteArray("") << QByteArray("want") << QVariant(true);
        QTest::newRow("running") << QByteArray("session") << QByteArray("running") << QVariant(true);
        QTest::newRow("pausedFor") << QByteArray("") << QByteArray("pausedFor") << QVariant(QStringLiteral("on battery"));
        QTest::newRow("hashrate") << QByteArray("session") << QByteArray("hashrate") << QVariant(1234.5);
        QTest::newRow("accepted") << QByteArray("session") << QByteArray("accepted") << QVariant(3);
        QTest::newRow("rejected") << QByteArray("session") << QByteArray("rejected") << QVariant(1);
        QTest::newRow("threads") << QByteArray("session") << QByteArray("threads") << QVariant(4);
        QTest::newRow("uptime") << QByteArray("session") << QByteArray("uptime") << QVariant(60);
        QTest::newRow("message") << QByteArray("") << QByteArray("message") << QVariant(QStringLiteral("Saved."));
        QTest::newRow("account") << QByteArray("account") << QByteArray("email") << QVariant(QStringLiteral("anna@example.com"));
        QTest::newRow("lifetimeHours") << QByteArray("session") << QByteArray("lifetimeHours") << QVariant(1.5);
        QTest::newRow("feePct") << QByteArray("fee") << QByteArray("pct") << QVariant(5.0);
        QTest::newRow("feeMode") << QByteArray("fee") << QByteArray("paying") << QVariant(true);
        QTest::newRow("feeLeft") << QByteArray("fee") << QByteArray("left") << QVariant(30.0);
        QTest::newRow("owed") << QByteArray("fee") << QByteArray("owed") << QVariant(10.0);
    }
    void notifiesOnlyOnRealChange()
    {
        QFETCH(QByteArray, part);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);

        QTemporaryDir dir;
        auto m = makeModel(dir.path());
        // The window reaches a part through the face's constant property.
        QObject *owner = part.isEmpty() ? m.get() : m->property(part.constData()).value<QObject *>();
        QVERIFY(owner);
        const QMetaObject *mo = owner->metaObject();
        const QMetaProperty p = mo->property(mo->indexOfProperty(property.constData()));
        // For a misspelt name indexOfProperty() gives -1 and property(-1) is invalid, so a wrong
        // row stops here instead of testing nothing.
        QVERIFY(p.isValid() && p.hasNotifySignal() && p.isWritable());
        QSignalSpy spy(owner, p.notifySignal());
        const QVariant start = p.read(owner);

        // Writing back what was just read must stay silent; the spy is already in place, so a
        // needless signal would be counted.
        QVERIFY(p.write(owner, start));
        QCOMPARE(spy.count(), 0);
        QVERIFY(p.write(owner, value));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(p.read(owner), value);
        QVERIFY(p.write(owner, value));
        QCOMPARE(spy.count(), 1);
        // Going back to the starting value is a change like any other: the setter has to compare
        // with the current value, not with the first one.
        QVERIFY(p.write(owner, start));
        QCOMPARE(spy.count(), 2);
    }

    void optionalFieldsNotifyOnlyOnRealChange()
    {
        QTemporaryDir dir;
        auto m = makeModel(dir.path());
        QSignalSpy token(m->account(), &AccountSession::tokenChanged);
        QSignalSpy est(m->session(), &MiningSession::earningsChanged);
        QSignalSpy tail(m->session(), &MiningSession::minerTailChanged);

        // The three fields start out absent, so making them absent again must not signal. One sum
        // is enough for the check, as counts cannot be negative.
        m->account()->client().setToken(std::nullopt);
        m->session()->setEstimate({std::nullopt, std::nullopt});
        m->session()->setMinerTail({});
        QCOMPARE(token.count() + est.count() + tail.count(), 0);

        // The second round repeats the same values, so the counts of 1 below show both that the
        // first was noticed and that the second was not.
        for (int i = 0; i < 2; ++i) {
            m->account()->client().setToken(QString::fromLatin1(hex64));
            m->session()->setEstimate({1e-9, 150.0});
            m->session()->setMinerTail({QStringLiteral("a")});
        }
        QCOMPARE(token.count(), 1);
        QCOMPARE(est.count(), 1);
        QCOMPARE(tail.count(), 1);
        QCOMPARE(m->account()->property("token").toString(), QString::fromLatin1(hex64));

        // Present with 0 differs from absent; without a speed there are no earnings to show.
        m->session()->setEstimate({0.0, 150.0});
        // From 1e-9 to 0.0 is a change, so tiny earnings must not be compared as if they were
        // zero.
        QCOMPARE(est.count(), 2);
        m->session()->setEstimate({std::nullopt, 150.0});
        QCOMPARE(est.count(), 3);
        QVERIFY(!m->session()->property("earnings").isValid());
    }

    void shutdownWhileIdle()
    {
        QTemporaryDir dir;
        StubServer service;
        auto m = makeModel(dir.path(), service.url(QStringLiteral("/api")));
        Settings s = m->s();
        s.user = QStringLiteral("krxABC123");
        // Changed settings and a wish to mine, but no miner started: shutdown has something to
        // save and nothing to stop.
        m->setS(s);
        m->setWant(true);
        m->shutdown();

        QCOMPARE(m->want(), false);
        // Read before the event loop runs again, so the file must be complete when shutdown()
        // returns. The name given here differs from the model's, so a default made from it cannot
        // pass for the stored worker.
        QCOMPARE(Settings::fromJson(readFile(m->settingsURL()), QStringLiteral("other")), s);
        QVERIFY2(m->log().isEmpty(), qPrintable(m->log().join(QLatin1Char('\n'))));
        // Without mining time there is nothing to add up, and no lifetime file may appear.
        QVERIFY(!QFile::exists(m->session()->lifeURL()));
        QVERIFY(m->session()->process().child() == nullptr);
        settle(*m);
        QCOMPARE(service.requests.size(), 0);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestModel)
#include "test_model.moc"
