// Fee accounting: the state file, fee information from the service, the fee
// query and the per-tick arithmetic with its switch between accounts.
#include "stubserver.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <QCoro/QCoroTask>

#include <cmath>
#include <memory>

namespace {

// Meets the rules for account names that loadFee_data() spells out, so rows using it can fail for
// another reason only.
const QString feeAccount = QStringLiteral("alpha1");
const QString goodToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// A model in its own temporary directory with a made-up host, whose clock moves when a test moves
// it. The members are declared in the order they depend on each other, so the model goes first and
// the directory last.
struct Rig {
    QTemporaryDir dir;
    // Shared with the model's host, so a test that sets uptime or calls advance() changes the time
    // the model sees.
    std::shared_ptr<HostState> state = std::make_shared<HostState>();
    std::unique_ptr<AppModel> m;

    // The default address is for tests that need no answer from the service. Those that do pass
    // the address of a StubServer.
    explicit Rig(const QString &apiBase = QStringLiteral("http://127.0.0.1:9/api"),
                 const QByteArray &feeFile = {})
    {
        // Tests for null and not for empty: QByteArray("") still writes a file of zero bytes,
        // while the default argument writes none. The file has to be there before the model is
        // built, because its start-up reads it.
        if (!feeFile.isNull())
            writeFile(dir.path() + QStringLiteral("/fee-state.json"), feeFile);
        m = std::make_unique<AppModel>(testEndpoints(dir.path(), apiBase), fakeHost(state));
        // With the timer stopped no step happens by itself, so the fee figures move just when a
        // test calls feeTick().
        m->tickTimer()->stop();
        m->session()->process().setApiPort(freePort());
    }
    ~Rig()
    {
        // Jobs still running may use the model, so they are waited for before the child is stopped
        // and the model released.
        waitForJobs(*m);
        if (m->session()->process().child())
            m->stopProc(QStringLiteral("test over"));
        m.reset();
    }

    // A fee of `pct` percent to the fee account, nothing owed.
    void feeKnown(double pct)
    {
        // Both halves are needed for a fee to accrue: the "no fee" and "no fee account" rows of
        // feeTick_data() show that either one alone leaves the owed time as it is.
        m->fee()->change([&](FeeLedger &f) { f.setUser(feeAccount); });
        m->fee()->setPct(pct);
    }

    // A child process held, as while mining, its API answering.
    void startChild()
    {
        installFakeXmrig(dir.path());
        m->startProc();
        QVERIFY(m->session()->process().child());
        // A switch without a restart needs a child that is already up, so this waits for its ready
        // line and not merely for the process to exist.
        QVERIFY(QTest::qWaitFor([&] { return readFile(m->session()->logURL()).contains("READY threads"); }, 20000));
    }

    // Text that does not parse gives an empty object, in which toBool() reads as false. Tests that
    // expect false therefore ask with toBool(true), so that a missing entry cannot pass.
    QJsonObject savedState() const { return QJsonDocument::fromJson(readFile(m->fee()->path())).object(); }

    bool logged(const QString &text) const
    {
        // The message has to follow the closing bracket of the prefix and run to the end of the
        // line. A longer message that merely contains the text does not count.
        for (const QString &line : m->log())
            if (line.endsWith(QStringLiteral("] ") + text))
                return true;
        return false;
    }
};

QJsonObject feeInfo(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Time is counted in seconds throughout: owed is the mining time still due to the fee account,
// left is what remains of the current fee period. Each test builds its own Rig, so no ledger or
// file carries over.
class TestFee : public QObject {
    Q_OBJECT
private slots:
    // ---- the state file ------------------------------------------------------------

    void loadFee_data()
    {
        QTest::addColumn<QByteArray>("file");
        // Whether the file is accepted at all. When it is refused, every figure below is expected
        // at its zero value.
        QTest::addColumn<bool>("taken");
        QTest::addColumn<double>("pct");
        QTest::addColumn<double>("owed");
        QTest::addColumn<bool>("mode");
        QTest::addColumn<double>("left");

        // A valid user entry, spliced into the rows that vary something else.
        const QByteArray u = R"("user":"alpha1")";
        QTest::newRow("plain") << QByteArray(R"({"pct":2,"user":"alpha1","owed":100.5,"mode":false,"left":0})") << true << 2.0 << 100.5 << false << 0.0;
        QTest::newRow("pct 10") << "{\"pct\":10," + u + "}" << true << 10.0 << 0.0 << false << 0.0;
        QTest::newRow("pct 0.01") << "{\"pct\":0.01," + u + "}" << true << 0.01 << 0.0 << false << 0.0;
        // The stored figure is limited to the range from 0 to 86400 seconds, so 100000 comes back
        // as 86400 and the -5 of the next row as 0.
        QTest::newRow("owed capped at a day") << "{\"pct\":2," + u + ",\"owed\":100000}" << true << 2.0 << 86400.0 << false << 0.0;
        QTest::newRow("owed below 0") << "{\"pct\":2," + u + ",\"owed\":-5}" << true << 2.0 << 0.0 << false << 0.0;
        // A figure of the wrong type counts as 0 and does not spoil the rest of the file, unlike a
        // bad pct or user.
        QTest::newRow("owed a text") << "{\"pct\":2," + u + ",\"owed\":\"lots\"}" << true << 2.0 << 0.0 << false << 0.0;
        // A period is limited to 600 seconds here too, the same limit that feeTick_data() shows
        // when a period begins.
        QTest::newRow("mode with left 900") << "{\"pct\":2," + u + ",\"owed\":50,\"mode\":true,\"left\":900}" << true << 2.0 << 50.0 << true << 600.0;
        QTest::newRow("mode with left 250.5") << "{\"pct\":2," + u + ",\"mode\":true,\"left\":250.5}" << true << 2.0 << 0.0 << true << 250.5;
        QTest::newRow("mode with left below 0") << "{\"pct\":2," + u + ",\"mode\":true,\"left\":-3}" << true << 2.0 << 0.0 << true << 0.0;
        QTest::newRow("mode without left") << "{\"pct\":2," + u + ",\"mode\":true}" << true << 2.0 << 0.0 << true << 0.0;
        // The remaining time means something just during a fee period, so without mode the stored
        // 300 is dropped.
        QTest::newRow("left without mode") << "{\"pct\":2," + u + ",\"mode\":false,\"left\":300}" << true << 2.0 << 0.0 << false << 0.0;
        // mode has to be a JSON boolean. Neither the text "true" nor the number 1 starts a fee
        // period.
        QTest::newRow("mode a text") << "{\"pct\":2," + u + ",\"mode\":\"true\",\"left\":300}" << true << 2.0 << 0.0 << false << 0.0;
        QTest::newRow("mode 1") << "{\"pct\":2," + u + ",\"mode\":1,\"left\":300}" << true << 2.0 << 0.0 << false << 0.0;
        // The longest name accepted. The row with 101 characters below is refused, as is the one
        // with 2.
        QTest::newRow("user of 100") << "{\"pct\":2,\"user\":\"" + QByteArray(100, 'a') + "\"}" << true << 2.0 << 0.0 << false << 0.0;
        QTest::newRow("user with . _ @ -") << QByteArray(R"({"pct":2,"user":"a.b_c@d-e"})") << true << 2.0 << 0.0 << false << 0.0;
        // Ignored as a whole.
        QTest::newRow("pct 12") << "{\"pct\":12," + u + ",\"owed\":100,\"mode\":true,\"left\":60}" << false << 0.0 << 0.0 << false << 0.0;
        // The percentage has to lie above 0 and at most at 10. Outside that the owed time is
        // ignored as well, valid or not.
        QTest::newRow("pct 0") << "{\"pct\":0," + u + ",\"owed\":100}" << false << 0.0 << 0.0 << false << 0.0;
        QTest::newRow("pct negative") << "{\"pct\":-2," + u + "}" << false << 0.0 << 0.0 << false << 0.0;
        QTest::newRow("pct a text") << "{\"pct\":\"2\"," + u + "}" << false << 0.0 << 0.0 << false << 0.0;
        QTest::newRow("pct missing") << "{" + u + ",\"owed\":100}" << false << 0.0 << 0.0 << false << 0.0;
        QTest::newRow("user of 2") << QByteArray(R"({"pct":2,"user":"ab","owed":100})") << false << 0.0 << 0.0 << false << 0.0;
        QTest::newRow("user of 101") << "{\"pct\":2,\"user\":\"" + QByteArray(101, 'a') + "\"}" << false << 0.0 << 0.0 << false << 0.0;
        // The very file that saving without a fee produces, see saveFeeWithoutFee(). Refusing it
        // is what makes it read back as no fee.
        QTest::newRow("user empty (no fee)") << QByteArray(R"({"pct":0,"user":"","owed":0,"mode":false,"left":0})") << false << 0.0 << 0.0 << false << 0.0;
        QTest::newRow("user with space") << QByteArray(R"({"pct":2,"user":"al pha"})") << false << 0.0 << 0.0 << false << 0.0;
        // In the raw string the \n is a JSON escape, so the file parses and the name really ends
        // in a line feed. A pattern closed with a plain "$" would let such a name through.
        QTest::newRow("user with line feed") << QByteArray(R"({"pct":2,"user":"alpha1\n"})") << false << 0.0 << 0.0 << false << 0.0;
        QTest::newRow("user not ASCII") << QByteArray(R"({"pct":2,"user":"alphä1"})") << false << 0.0 << 0.0 << false << 0.0;
        QTest::newRow("user a number") << QByteArray(R"({"pct":2,"user":12345})") << false << 0.0 << 0.0 << false << 0.0;
        QTest::newRow("user missing") << QByteArray(R"({"pct":2,"owed":100})") << false << 0.0 << 0.0 << false << 0.0;
        QTest::newRow("torn") << QByteArray(R"({"pct":2,"user":"alpha1","ow)") << false << 0.0 << 0.0 << false << 0.0;
        // The object inside is valid, but the top level has to be the object itself.
        QTest::newRow("array") << QByteArray(R"([{"pct":2,"user":"alpha1"}])") << false << 0.0 << 0.0 << false << 0.0;
        QTest::newRow("empty file") << QByteArray("") << false << 0.0 << 0.0 << false << 0.0;
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end.
        QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe\x7b", 4) << false << 0.0 << 0.0 << false << 0.0;
    }
    void loadFee()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, taken);
        QFETCH(double, pct);
        QFETCH(double, owed);
        QFETCH(bool, mode);
        QFETCH(double, left);

        // The model's start-up loads the file.
        Rig rig(QStringLiteral("http://127.0.0.1:9/api"), file);
        // The ledger has a user exactly when the file was accepted, which makes this the test for
        // "taken".
        QCOMPARE(rig.m->fee()->ledger().user().has_value(), taken);
        QCOMPARE(rig.m->fee()->pct(), pct);
        QCOMPARE(rig.m->fee()->owed(), owed);
        QCOMPARE(rig.m->fee()->paying(), mode);
        QCOMPARE(rig.m->fee()->left(), left);
        // This figure is not part of the file, so it starts at 0 after every load.
        QCOMPARE(rig.m->fee()->ledger().owedLocal(), 0.0);
        // Reading never rewrites or removes the file.
        QCOMPARE(readFile(rig.m->fee()->path()), file);
        // In the row with the empty file equal contents may not be enough to show that the file is
        // still there, so its existence is checked separately.
        QVERIFY(QFile::exists(rig.m->fee()->path()));
    }

    void saveFeeRoundTrip()
    {
        Rig rig;
        rig.feeKnown(2.5);
        // The fractions used here are exact in binary, so they survive the way through text
        // without rounding.
        rig.m->fee()->setOwed(123.25);
        rig.m->fee()->setPaying(true);
        rig.m->fee()->setLeft(77.5);
        rig.m->fee()->save();

        const QByteArray bytes = readFile(rig.m->fee()->path());
        // The file is written in compact form, on one line and without a space after the colons.
        QVERIFY(!bytes.contains('\n'));
        QVERIFY(!bytes.contains(": "));
        const QJsonObject o = QJsonDocument::fromJson(bytes).object();
        // Compares the whole object, so a further entry in the file would fail the test too.
        QCOMPARE(o, (QJsonObject{{"pct", 2.5}, {"user", "alpha1"}, {"owed", 123.25}, {"mode", true}, {"left", 77.5}}));
        // Only the state file: no temporary file is left beside it.
        QCOMPARE(QDir(rig.dir.path()).entryList({QStringLiteral("fee-state.json*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("fee-state.json")});

        // A restart resumes the fee period.
        AppModel again(testEndpoints(rig.dir.path()), fakeHost(rig.state));
        // This model is not wrapped in a Rig, so its timer has to be stopped here before a step
        // can change the loaded figures.
        again.tickTimer()->stop();
        QCOMPARE(again.fee()->ledger().user(), std::optional<QString>(feeAccount));
        QCOMPARE(again.fee()->pct(), 2.5);
        QCOMPARE(again.fee()->owed(), 123.25);
        QCOMPARE(again.fee()->paying(), true);
        QCOMPARE(again.fee()->left(), 77.5);
        // For the same reason its jobs are waited for by hand before it goes out of scope.
        QVERIFY(waitForJobs(again));
    }

    void saveFeeWithoutFee()
    {
        Rig rig;
        rig.m->fee()->save();
        // A missing user is written as an empty text, not left out.
        QCOMPARE(rig.savedState(),
                 (QJsonObject{{"pct", 0}, {"user", ""}, {"owed", 0}, {"mode", false}, {"left", 0}}));
        // Such a file reads back as no fee at all.
        AppModel again(testEndpoints(rig.dir.path()), fakeHost(rig.state));
        again.tickTimer()->stop();
        // An empty name breaks the rules for accounts, so the whole file is set aside on loading.
        QCOMPARE(again.fee()->ledger().user(), std::nullopt);
        QVERIFY(waitForJobs(again));
    }

    // ---- fee information from the service ------------------------------------------

    void applyFeeInfo_data()
    {
        QTest::addColumn<QByteArray>("info");   // null: no fee object at all
        QTest::addColumn<double>("owedSecs");   // NaN: absent
        QTest::addColumn<bool>("serverOk");
        QTest::addColumn<QString>("user");      // "" : absent
        QTest::addColumn<double>("pct");
        QTest::addColumn<double>("owed");
        QTest::addColumn<double>("owedLocal");
        QTest::addColumn<bool>("saved");

        // NaN cannot be mistaken for an amount of time. applyFeeInfo() turns it into an absent
        // value with isnan().
        const double none = std::nan("");
        // Before each row: fee 2 % to "before1", owed 50, owedLocal 10.
        QTest::newRow("active with owed") << QByteArray(R"({"active":true,"user":"alpha1","pct":3})") << 40.0 << true << "alpha1" << 3.0 << 50.0 << 0.0 << true;
        // The service's figure and the locally counted one are added: in the row above 40 + 10 =
        // 50, here -50 + 10 = -40, which is raised to 0. The local count then starts again from 0.
        QTest::newRow("active, owed below 0") << QByteArray(R"({"active":true,"user":"alpha1","pct":3})") << -50.0 << true << "alpha1" << 3.0 << 0.0 << 0.0 << true;
        // Without a figure from the service both counts stay, while the account and the percentage
        // are still taken over.
        QTest::newRow("active, no owedSecs") << QByteArray(R"({"active":true,"user":"alpha1","pct":3})") << none << true << "alpha1" << 3.0 << 50.0 << 10.0 << true;
        // 0 + 10 = 10: a service that reports nothing owed does not wipe out the time counted here
        // since its last answer.
        QTest::newRow("active, pct 10") << QByteArray(R"({"active":true,"user":"alpha1","pct":10})") << 0.0 << true << "alpha1" << 10.0 << 10.0 << 0.0 << true;
        // An unacceptable account or percentage leaves the previous fee in force, the 40 seconds
        // included. It still counts as having heard from the service, and the state is still
        // saved.
        QTest::newRow("active, user bad") << QByteArray(R"({"active":true,"user":"a b","pct":3})") << 40.0 << true << "before1" << 2.0 << 50.0 << 10.0 << true;
        QTest::newRow("active, user short") << QByteArray(R"({"active":true,"user":"ab","pct":3})") << 40.0 << true << "before1" << 2.0 << 50.0 << 10.0 << true;
        QTest::newRow("active, pct 11") << QByteArray(R"({"active":true,"user":"alpha1","pct":11})") << 40.0 << true << "before1" << 2.0 << 50.0 << 10.0 << true;
        QTest::newRow("active, pct 0") << QByteArray(R"({"active":true,"user":"alpha1","pct":0})") << 40.0 << true << "before1" << 2.0 << 50.0 << 10.0 << true;
        QTest::newRow("active, pct a text") << QByteArray(R"({"active":true,"user":"alpha1","pct":"3"})") << 40.0 << true << "before1" << 2.0 << 50.0 << 10.0 << true;
        // Just a real false switches the fee off. A text or a missing entry changes nothing, so a
        // garbled answer cannot clear what is owed.
        QTest::newRow("active a text") << QByteArray(R"({"active":"true","user":"alpha1","pct":3})") << 40.0 << true << "before1" << 2.0 << 50.0 << 10.0 << true;
        QTest::newRow("active missing") << QByteArray(R"({"user":"alpha1","pct":3})") << 40.0 << true << "before1" << 2.0 << 50.0 << 10.0 << true;
        QTest::newRow("empty object") << QByteArray("{}") << 40.0 << true << "before1" << 2.0 << 50.0 << 10.0 << true;
        // Clears account, percentage and both counts, the reported 40 seconds notwithstanding.
        QTest::newRow("inactive") << QByteArray(R"({"active":false,"user":"alpha1","pct":3})") << 40.0 << true << "" << 0.0 << 0.0 << 0.0 << true;
        // Nothing is emitted for this row. It shows that the values set up beforehand stay put and
        // that no file appears by itself.
        QTest::newRow("no fee object") << QByteArray() << 40.0 << false << "before1" << 2.0 << 50.0 << 10.0 << false;
    }
    void applyFeeInfo()
    {
        QFETCH(QByteArray, info);
        QFETCH(double, owedSecs);
        QFETCH(bool, serverOk);
        QFETCH(QString, user);
        QFETCH(double, pct);
        QFETCH(double, owed);
        QFETCH(double, owedLocal);
        QFETCH(bool, saved);

        Rig rig;
        rig.m->fee()->change([&](FeeLedger &f) { f.setUser(QStringLiteral("before1")); });
        rig.m->fee()->setPct(2);
        rig.m->fee()->setOwed(50);
        // The time counted here since the service last gave a figure. Being 10 and not 0 makes it
        // visible in the rows whether it was added, kept or cleared.
        rig.m->fee()->change([&](FeeLedger &f) { f.setOwedLocal(10); });
        // A distinctive value, so that finding it in lastHeard() shows the time was taken from the
        // host's uptime at this moment.
        rig.state->uptime = 4242;

        // As a rig report's reply hands them on.
        if (!info.isNull())
            emit rig.m->account()->feeInfo(feeInfo(info), std::isnan(owedSecs) ? std::nullopt : std::optional<double>(owedSecs));

        QCOMPARE(rig.m->fee()->ledger().lastHeard(), serverOk ? std::optional<double>(4242) : std::nullopt);
        // The table writes an absent account as an empty text, and the ledger holds it as no value
        // at all.
        QCOMPARE(rig.m->fee()->ledger().user(), user.isEmpty() ? std::nullopt : std::optional<QString>(user));
        QCOMPARE(rig.m->fee()->pct(), pct);
        QCOMPARE(rig.m->fee()->owed(), owed);
        QCOMPARE(rig.m->fee()->ledger().owedLocal(), owedLocal);
        QCOMPARE(rig.m->fee()->paying(), false);
        QCOMPARE(QFile::exists(rig.m->fee()->path()), saved);
        if (saved) {
            QCOMPARE(rig.savedState().value("pct").toDouble(), pct);
            QCOMPARE(rig.savedState().value("user").toString(), user);
            QCOMPARE(rig.savedState().value("owed").toDouble(), owed);
        }
    }

    // "active" false during a fee period ends it at once.
    void feeTurnedOffWhilePaying()
    {
        Rig rig;
        rig.feeKnown(2);
        rig.m->fee()->setPaying(true);
        rig.m->fee()->setLeft(120);
        rig.m->fee()->setOwed(120);
        // Started before the message arrives, so there is a running miner to be moved back. It has
        // to come after the fee period is set up, as it launches with the account that applies
        // then.
        rig.startChild();

        // The 10 seconds sent along are ignored when the fee is off, as the owed time of 0 below
        // shows.
        emit rig.m->account()->feeInfo(feeInfo(R"({"active":false})"), 10.0);
        QCOMPARE(rig.m->fee()->paying(), false);
        QCOMPARE(rig.m->fee()->pct(), 0.0);
        QCOMPARE(rig.m->fee()->owed(), 0.0);
        QCOMPARE(rig.m->fee()->ledger().user(), std::nullopt);
        // The remaining time is not reset. It has no effect while paying() is false.
        QCOMPARE(rig.m->fee()->left(), 120.0);
        // The running XMRig goes back to the person's account.
        const QProcess *child = rig.m->session()->process().child();
        // The miner is switched by a job that runs after the signal has returned, so the log line
        // and the child are looked at once it is done.
        QVERIFY(waitForJobs(*rig.m));
        // The same QProcess object means that the miner was moved over and not started afresh.
        QCOMPARE(rig.m->session()->process().child(), child);
        QVERIFY(rig.logged(QStringLiteral("Miner switched without a restart (fee turned off)")));
        // The default of true makes a missing entry fail.
        QCOMPARE(rig.savedState().value("mode").toBool(true), false);

        // The next step finds no fee and does nothing.
        rig.m->feeTick(true);
        QCOMPARE(rig.m->fee()->paying(), false);
        QCOMPARE(rig.m->fee()->owed(), 0.0);
    }

    // ---- the fee query ---------------------------------------------------------------

    void updateFeeReplies_data()
    {
        // Two values are not HTTP statuses: -1 stands for a 200 whose connection breaks off in the
        // body, and 0 for a port where nothing listens.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // True when the answer reached the ledger, even if its contents were then refused, as in
        // the "200 unacceptable" row.
        QTest::addColumn<bool>("applied");
        QTest::addColumn<double>("owed");

        const QByteArray good = R"({"active":true,"user":"alpha1","pct":3,"owedSecs":40})";
        // Nothing was counted locally, so the 40 seconds from the service simply replace the 5 set
        // up before.
        QTest::newRow("200") << 200 << good << true << 40.0;
        QTest::newRow("200 without owedSecs") << 200 << QByteArray(R"({"active":true,"user":"alpha1","pct":3})") << true << 5.0;
        // A figure of the wrong type is treated like a missing one, while the rest of the answer
        // is used.
        QTest::newRow("200 owedSecs a text") << 200 << QByteArray(R"({"active":true,"user":"alpha1","pct":3,"owedSecs":"40"})") << true << 5.0;
        QTest::newRow("200 inactive") << 200 << QByteArray(R"({"active":false})") << true << 0.0;
        QTest::newRow("200 unacceptable") << 200 << QByteArray(R"({"active":true,"user":"x","pct":3,"owedSecs":40})") << true << 5.0;
        // The body is perfectly good, but no status other than 200 is accepted, not even another
        // success code.
        QTest::newRow("201") << 201 << good << false << 5.0;
        QTest::newRow("204") << 204 << good << false << 5.0;
        QTest::newRow("500") << 500 << good << false << 5.0;
        QTest::newRow("401") << 401 << good << false << 5.0;
        // An array is no answer even with a valid object inside. Nothing is applied, and
        // lastHeard() stays empty.
        QTest::newRow("200 array") << 200 << QByteArray("[" + good + "]") << false << 5.0;
        QTest::newRow("200 not JSON") << 200 << QByteArray("active=true") << false << 5.0;
        QTest::newRow("200 empty") << 200 << QByteArray() << false << 5.0;
        // Half of it would parse: the lost connection still counts as no answer.
        QTest::newRow("200 cut short") << -1 << good + QByteArray(80, ' ') << false << 5.0;
        QTest::newRow("nothing listening") << 0 << QByteArray() << false << 5.0;
    }
    void updateFeeReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, applied);
        QFETCH(double, owed);

        StubServer srv;
        StubReply reply = StubServer::json(status < 0 ? 200 : status, body);
        // The body is announced in full but the connection is lost before its end.
        reply.cutBody = status < 0;
        srv.on("/api/fee", reply);
        // For status 0 the address gets a port of its own, on which the stub server is not
        // listening.
        Rig rig(status == 0 ? QStringLiteral("http://127.0.0.1:%1/api").arg(freePort()) : srv.url(QStringLiteral("/api")));
        rig.feeKnown(2);
        rig.m->fee()->setOwed(5);

        // Runs the event loop until the coroutine has finished. The true asks for a query now,
        // regardless of when the last one was made.
        QCoro::waitFor(rig.m->updateFee(true));
        // The time of the attempt is noted whatever came of it, so a service that is down is not
        // asked again at every step.
        QCOMPARE(rig.m->pacing().feeCheck, rig.state->now);
        QCOMPARE(rig.m->fee()->ledger().lastHeard().has_value(), applied);
        QCOMPARE(rig.m->fee()->owed(), owed);
        // The state file is written after an answer and left alone after a failure.
        QCOMPARE(QFile::exists(rig.m->fee()->path()), applied);
        if (!applied) {
            QCOMPARE(rig.m->fee()->pct(), 2.0);
            QCOMPARE(rig.m->fee()->ledger().user(), std::optional<QString>(feeAccount));
        }
    }

    void updateFeeRequest_data()
    {
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QByteArray>("query");
        // Tells whether a token is set. The query goes out either way, and just the Authorization
        // header depends on it.
        QTest::addColumn<bool>("signedIn");

        // The worker is sent with everything but letters and digits escaped;
        // Qt's URL type then writes the four unreserved marks "-", ".", "_"
        // and "~" back as themselves, an equivalent form of the same address.
        QTest::newRow("hyphen") << "my-mac" << QByteArray("w=my-mac") << true;
        QTest::newRow("signed out") << "my-mac" << QByteArray("w=my-mac") << false;
        QTest::newRow("letters and digits") << "Rig42" << QByteArray("w=Rig42") << true;
        QTest::newRow("unreserved marks") << "a_b.c~d" << QByteArray("w=a_b.c~d") << true;
        // A bare "+" in a query is commonly read as a space, and a bare "%" would start an escape,
        // so both have to arrive as %2B and %25.
        QTest::newRow("plus and percent") << "a+b%c" << QByteArray("w=a%2Bb%25c") << true;
        QTest::newRow("space and reserved") << "a b&c=d/e?f" << QByteArray("w=a%20b%26c%3Dd%2Fe%3Ff") << true;
        // Escaped byte by byte from UTF-8: the last letter becomes the two bytes C3 AB.
        QTest::newRow("not ASCII") << QStringLiteral("Zo\u00eb") << QByteArray("w=Zo%C3%AB") << true;
    }
    void updateFeeRequest()
    {
        QFETCH(QString, worker);
        QFETCH(QByteArray, query);
        QFETCH(bool, signedIn);

        StubServer srv;
        // An empty object is enough here, as the test looks at the request and not at what becomes
        // of the answer.
        srv.on("/api/fee", StubServer::json(200, "{}"));
        Rig rig(srv.url(QStringLiteral("/api")));
        rig.m->account()->client().setWorker(worker);
        if (signedIn)
            rig.m->account()->client().setToken(goodToken);

        // No query has been made yet, so this one goes out without being forced.
        QCoro::waitFor(rig.m->updateFee(false));
        QCOMPARE(srv.requests.size(), 1);
        const StubRequest &req = srv.requests.first();
        QCOMPARE(req.method, QByteArray("GET"));
        QCOMPARE(req.target, "/api/fee?" + query);
        // The 3 skips "?w=", which leaves the escaped worker name.
        const QByteArray value = req.target.mid(req.target.indexOf("?w=") + 3);
        // Decoding has to give back the name that was set, whichever of the equivalent spellings
        // the URL type chose.
        QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(value)), worker);
        QVERIFY(req.body.isEmpty());
        QVERIFY(!req.hasHeader("Content-Type"));
        // Signed out, the header has to be missing altogether, not present with an empty token.
        if (signedIn)
            QCOMPARE(req.header("Authorization"), "Bearer " + goodToken.toUtf8());
        else
            QVERIFY(!req.hasHeader("Authorization"));
    }

    // At most one query per 1800 s of wall-clock time unless asked for now.
    void updateFeeInterval()
    {
        StubServer srv;
        // Every query fails on purpose, to show that the waiting time runs from the attempt and
        // not from the last success.
        srv.on("/api/fee", StubServer::json(500, "{}"));
        Rig rig(srv.url(QStringLiteral("/api")));

        QCoro::waitFor(rig.m->updateFee(false));  // never asked: goes out
        QCOMPARE(srv.requests.size(), 1);
        const QDateTime first = rig.state->now;
        QCOMPARE(rig.m->pacing().feeCheck, first);  // set even though the query failed

        // Exactly 1800 seconds are not yet enough. The interval has to be exceeded, as the extra
        // millisecond at the end shows.
        rig.state->advance(1800);
        QCoro::waitFor(rig.m->updateFee(false));
        QCOMPARE(srv.requests.size(), 1);
        QCOMPARE(rig.m->pacing().feeCheck, first);

        QCoro::waitFor(rig.m->updateFee(true));
        QCOMPARE(srv.requests.size(), 2);
        // A forced query moves the starting point as well, so the next ordinary one waits from
        // here.
        QCOMPARE(rig.m->pacing().feeCheck, rig.state->now);

        rig.state->advance(1800);
        QCoro::waitFor(rig.m->updateFee(false));
        QCOMPARE(srv.requests.size(), 2);
        // One millisecond past the interval, and the query goes out.
        rig.state->advance(0.001);
        QCoro::waitFor(rig.m->updateFee(false));
        QCOMPARE(srv.requests.size(), 3);
    }

    // The 8-second deadline: a service that never answers, or trickles its
    // answer a byte at a time, changes nothing. (The trickle case shortens the
    // deadline; the silent one waits the full 8 seconds.)
    void updateFeeTimesOut_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("silent") << false;
        QTest::newRow("one byte at a time") << true;
    }
    void updateFeeTimesOut()
    {
        QFETCH(bool, trickle);
        StubServer srv;
        // A complete and acceptable answer: if it were taken, the owed time would become 400 and
        // the account would change. The unchanged 5 seconds below therefore show that it was
        // dropped.
        StubReply slow = StubServer::json(200, R"({"active":true,"user":"feeacct","pct":3,"owedSecs":400})");
        if (trickle)
            slow.trickleMs = 40;  // the whole answer would take about 7 seconds
        else
            slow.hang = true;
        srv.on("/api/fee", slow);
        Rig rig(srv.url(QStringLiteral("/api")));
        rig.feeKnown(2);
        rig.m->fee()->setOwed(5);
        // The deadline has to cover the whole exchange. Bytes arrive every 40 ms, so a limit that
        // started afresh with each one would never run out.
        if (trickle)
            rig.m->account()->client().setDeadlines({.fee = 1000});

        QCoro::waitFor(rig.m->updateFee(true));
        QCOMPARE(srv.requests.size(), 1);
        // An answer that came too late does not count as having heard from the service.
        QCOMPARE(rig.m->fee()->ledger().lastHeard(), std::nullopt);
        QCOMPARE(rig.m->fee()->owed(), 5.0);
        QVERIFY(!QFile::exists(rig.m->fee()->path()));
    }

    // ---- the per-tick arithmetic ---------------------------------------------------------

    void feeTick_data()
    {
        // The first columns set up the ledger before a single step, the "exp" ones describe it
        // afterwards.
        QTest::addColumn<double>("pct");
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<bool>("sessionStart");
        QTest::addColumn<double>("owed");
        QTest::addColumn<bool>("mode");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("gap");  // seconds since the last step; < -1000: no last step
        QTest::addColumn<bool>("mining");
        // expected
        QTest::addColumn<double>("expOwed");
        QTest::addColumn<bool>("expMode");
        QTest::addColumn<double>("expLeft");
        QTest::addColumn<bool>("expSession");
        QTest::addColumn<QString>("expLog");
        QTest::addColumn<bool>("expSaved");

        // Below the -1000 that feeTick() tests for, so the ledger gets no time of a last step.
        const double first = -1e9;
        const QString noLog;
        const QString finished = QStringLiteral("Tolva fee time finished; back to your account");
        // Accruing.
        QTest::newRow("10 %, 3 s") << 10.0 << true << false << 0.0 << false << 0.0 << 3.0 << true << 3.0 * 10 / 90 << false << 0.0 << false << noLog << false;
        // Mining s seconds for oneself adds s * pct / (100 - pct), which makes the fee pct percent
        // of the total time. For 10 % and 3 s that is 0.33 s. A gap counts for at most 30 s, so
        // 300 s add 3.33 s and not 33.3 s.
        QTest::newRow("5-minute gap counts 30 s") << 10.0 << true << false << 0.0 << false << 0.0 << 300.0 << true << 30.0 * 10 / 90 << false << 0.0 << false << noLog << false;
        QTest::newRow("first step counts 0") << 10.0 << true << false << 5.0 << false << 0.0 << first << true << 5.0 << false << 0.0 << false << noLog << false;
        // The last step lies 20 seconds in the future. Such a gap counts as 0 and does not reduce
        // what is owed.
        QTest::newRow("clock going back counts 0") << 10.0 << true << false << 5.0 << false << 0.0 << -20.0 << true << 5.0 << false << 0.0 << false << noLog << false;
        QTest::newRow("not mining counts 0") << 10.0 << true << false << 5.0 << false << 0.0 << 3.0 << false << 5.0 << false << 0.0 << false << noLog << false;
        // Without a fee the step ends early: 500 owed seconds start no period, and the mark for
        // the start of a session stays set.
        QTest::newRow("no fee") << 0.0 << true << true << 500.0 << false << 0.0 << 3.0 << true << 500.0 << false << 0.0 << true << noLog << false;
        QTest::newRow("no fee account") << 2.0 << false << true << 500.0 << false << 0.0 << 3.0 << true << 500.0 << false << 0.0 << true << noLog << false;
        // The switch to the fee account.
        QTest::newRow("179.99 owed") << 2.0 << true << false << 179.99 << false << 0.0 << first << true << 179.99 << false << 0.0 << false << noLog << false;
        // The limit itself counts: 180 starts a period, while the 179.99 above does not.
        QTest::newRow("180 owed") << 2.0 << true << false << 180.0 << false << 0.0 << first << true << 180.0 << true << 180.0 << false
                                  << "Tolva fee: mining for Tolva for 3.0 minutes" << true;
        // The length of a period is rounded up to full seconds, so 180.06 gives 181. The owed time
        // itself is not rounded.
        QTest::newRow("180.06 owed") << 2.0 << true << false << 180.06 << false << 0.0 << first << true << 180.06 << true << 181.0 << false
                                     << "Tolva fee: mining for Tolva for 3.0 minutes" << true;
        // A period lasts at most 600 seconds. The owed time stays at 2000, as it goes down with
        // the mining itself, and the rest is left for later periods.
        QTest::newRow("2000 owed") << 2.0 << true << false << 2000.0 << false << 0.0 << first << true << 2000.0 << true << 600.0 << false
                                   << "Tolva fee: mining for Tolva for 10.0 minutes" << true;
        // At the start of a session 60 seconds are enough to begin a period. The mark is used up
        // by this step even when the limit is missed, so later steps go by 180 again.
        QTest::newRow("after Start, 59.9") << 2.0 << true << true << 59.9 << false << 0.0 << first << true << 59.9 << false << 0.0 << false << noLog << false;
        QTest::newRow("after Start, 60") << 2.0 << true << true << 60.0 << false << 0.0 << first << true << 60.0 << true << 60.0 << false
                                         << "Tolva fee: mining for Tolva for 1.0 minutes" << true;
        // The miner need not be running for the switch: the decision rests on the owed time alone.
        QTest::newRow("after Start, 90") << 2.0 << true << true << 90.0 << false << 0.0 << first << false << 90.0 << true << 90.0 << false
                                         << "Tolva fee: mining for Tolva for 1.5 minutes" << true;
        QTest::newRow("after Start, 1000") << 2.0 << true << true << 1000.0 << false << 0.0 << first << true << 1000.0 << true << 600.0 << false
                                           << "Tolva fee: mining for Tolva for 10.0 minutes" << true;
        // Paying.
        QTest::newRow("paying 3 s") << 2.0 << true << false << 100.0 << true << 90.0 << 3.0 << true << 97.0 << true << 87.0 << false << noLog << false;
        // During a period the state is saved at intervals and not at each step: the 60 left here
        // falls on a multiple of 20 seconds and is written, the 87 of the row above is not.
        QTest::newRow("paying, saved near 20 s marks") << 2.0 << true << false << 100.0 << true << 63.0 << 3.0 << true << 97.0 << true << 60.0 << false << noLog << true;
        // Time in which the miner does not run is not paid time, so neither figure moves and the
        // period lasts longer.
        QTest::newRow("paying, restarting miner") << 2.0 << true << false << 100.0 << true << 90.0 << 3.0 << false << 100.0 << true << 90.0 << false << noLog << false;
        // The owed time stops at 0, yet the period goes on until its own time has run out.
        QTest::newRow("paying, owed floors at 0") << 2.0 << true << false << 1.0 << true << 90.0 << 3.0 << true << 0.0 << true << 87.0 << false << noLog << false;
        // The remaining time is not held at 0: 2 - 3 = -1 ends the period and stays in the ledger.
        QTest::newRow("period ends") << 2.0 << true << false << 100.0 << true << 2.0 << 3.0 << true << 97.0 << false << -1.0 << false << finished << true;
        // A restored period with nothing left ends at the first step. This step does not use up
        // the session mark, so the lower limit of 60 seconds still applies to the next one.
        QTest::newRow("restored with 0 left") << 2.0 << true << true << 100.0 << true << 0.0 << first << true << 100.0 << false << 0.0 << true << finished << true;
        // The 3 seconds just mined are still booked, 100 to 97 and 50 to 47, before the period is
        // ended for want of a fee.
        QTest::newRow("fee gone while paying") << 0.0 << true << false << 100.0 << true << 50.0 << 3.0 << true << 97.0 << false << 47.0 << false << finished << true;
    }
    void feeTick()
    {
        QFETCH(double, pct);
        QFETCH(bool, hasUser);
        QFETCH(bool, sessionStart);
        QFETCH(double, owed);
        QFETCH(bool, mode);
        QFETCH(double, left);
        QFETCH(double, gap);
        QFETCH(bool, mining);
        QFETCH(double, expOwed);
        QFETCH(bool, expMode);
        QFETCH(double, expLeft);
        QFETCH(bool, expSession);
        QFETCH(QString, expLog);
        QFETCH(bool, expSaved);

        Rig rig;
        if (hasUser)
            rig.m->fee()->change([&](FeeLedger &f) { f.setUser(feeAccount); });
        rig.m->fee()->setPct(pct);
        rig.m->fee()->change([&](FeeLedger &f) { f.setSessionStart(sessionStart); });
        rig.m->fee()->setOwed(owed);
        rig.m->fee()->setPaying(mode);
        rig.m->fee()->setLeft(left);
        // Places the last step the given time before now. A negative gap puts it in the future,
        // and the marker value leaves it unset, as on a model's very first step.
        if (gap > -1000)
            rig.m->fee()->change([&](FeeLedger &f) { f.setLastStep(rig.state->uptime - gap); });
        const int logLines = rig.m->log().size();

        rig.m->feeTick(mining);

        // The time of the step is noted in every case, even with no fee or with the miner idle.
        // Otherwise the next step would count that stretch as mined.
        QCOMPARE(rig.m->fee()->ledger().lastStep(), std::optional<double>(rig.state->uptime));
        // A tolerance is used because the accrued amounts are sums of fractions that have no exact
        // binary form.
        QVERIFY2(qAbs(rig.m->fee()->owed() - expOwed) < 1e-9, qPrintable(QString::number(rig.m->fee()->owed(), 'g', 17)));
        QCOMPARE(rig.m->fee()->paying(), expMode);
        QCOMPARE(rig.m->fee()->left(), expLeft);
        QCOMPARE(rig.m->fee()->ledger().sessionStart(), expSession);
        if (expLog.isEmpty()) {
            QCOMPARE(rig.m->log().size(), logLines);
        } else {
            // Exactly one new line, so a switch that was reported twice would fail.
            QCOMPARE(rig.m->log().size(), logLines + 1);
            QVERIFY2(rig.logged(expLog), qPrintable(rig.m->log().last()));
        }
        QCOMPARE(QFile::exists(rig.m->fee()->path()), expSaved);
        // Without an expected save there is no file to look into.
        if (expSaved)
            QCOMPARE(rig.savedState().value("mode").toBool(), expMode);
    }

    // Owed time moves with the miner's state: the switch moves the running
    // XMRig to the other account, with the reason in the log, and a later
    // launch uses that account too.
    void switchMovesTheMiner()
    {
        Rig rig;
        rig.feeKnown(2);
        // Right at the limit, so the first step switches although it counts no time itself.
        rig.m->fee()->setOwed(180);
        rig.startChild();
        // Kept to show below that both switches leave the same process running.
        const QProcess *child = rig.m->session()->process().child();
        rig.m->feeTick(true);
        QVERIFY(waitForJobs(*rig.m));
        QCOMPARE(rig.m->session()->process().child(), child);
        QVERIFY(rig.logged(QStringLiteral("Miner switched without a restart (Tolva fee time)")));
        // args() is what the next launch would use, so a restart during the period also mines for
        // the fee account.
        QVERIFY(rig.m->args().contains(feeAccount + feeWorkerSuffix));

        // With 1 second left, the 3 seconds of the next step bring it to -2, which ends the
        // period.
        rig.m->fee()->setLeft(1);
        rig.state->advance(3);
        rig.m->feeTick(true);
        QVERIFY(waitForJobs(*rig.m));
        QCOMPARE(rig.m->session()->process().child(), child);
        QVERIFY(rig.logged(QStringLiteral("Miner switched without a restart (fee time finished)")));
        QVERIFY(!rig.m->args().contains(feeAccount + feeWorkerSuffix));
    }

    // 2 % fee, 3-second ticks, the miner running throughout.
    void workedExample()
    {
        Rig rig;
        rig.feeKnown(2);
        // Without a last step the first tick would count 0 seconds and the number of ticks below
        // would be one higher.
        rig.m->fee()->change([&](FeeLedger &f) { f.setLastStep(rig.state->uptime); });  // the step before

        int ticks = 0;
        // The limit of 5000 keeps a fee that never falls due from hanging the test.
        while (!rig.m->fee()->paying() && ticks < 5000) {
            rig.state->advance(3);
            rig.m->feeTick(true);
            ++ticks;
        }
        // Each tick adds 3 * 2 / 98 = 0.0612 s. On paper 2940 ticks make exactly 180, but the sum
        // in binary stays just below it, so the switch comes one tick later. Rearranging the
        // arithmetic can move this count by one.
        QCOMPARE(ticks, 2941);
        // 2941 * 0.0612 with all its digits is 180.06, and rounded up it gives the 181 seconds of
        // the period.
        QVERIFY(qAbs(rig.m->fee()->owed() - 180.06) < 0.005);
        QVERIFY(rig.m->fee()->owed() >= 180);
        QCOMPARE(rig.m->fee()->left(), 181.0);
        QVERIFY(rig.logged(QStringLiteral("Tolva fee: mining for Tolva for 3.0 minutes")));
        QCOMPARE(rig.savedState().value("mode").toBool(), true);
        QCOMPARE(rig.savedState().value("left").toDouble(), 181.0);

        ticks = 0;
        while (rig.m->fee()->paying() && ticks < 5000) {
            rig.state->advance(3);
            rig.m->feeTick(true);
            ++ticks;
        }
        // 181 / 3 is 60.3, so the 61st tick ends the period, with 181 - 183 = -2 left.
        QCOMPARE(ticks, 61);
        QCOMPARE(rig.m->fee()->left(), -2.0);
        // 60 ticks pay 180 of the 180.06 seconds. The last one goes past the rest, and the owed
        // time is held at 0.
        QCOMPARE(rig.m->fee()->owed(), 0.0);
        // The local count has no such floor: 180.06 - 183 = -2.94 remembers that nearly 3 seconds
        // too many were mined for the fee account.
        QVERIFY(qAbs(rig.m->fee()->ledger().owedLocal() - (-2.94)) < 0.005);
        QVERIFY(rig.logged(QStringLiteral("Tolva fee time finished; back to your account")));
        QCOMPARE(rig.savedState().value("mode").toBool(true), false);

        emit rig.m->account()->feeInfo(QJsonObject{{"active", true}, {"user", feeAccount}, {"pct", 2}}, 40.0);
        // The overpaid time is credited when the service's figure arrives: 40 - 2.94 = 37.06.
        QVERIFY(qAbs(rig.m->fee()->owed() - 37.06) < 0.005);
        // The local count has been settled with that figure, so it starts from 0 and is not added
        // a second time.
        QCOMPARE(rig.m->fee()->ledger().owedLocal(), 0.0);
    }
};

// Provides a main() with a QCoreApplication, whose event loop the network queries and the child
// processes rely on.
QTEST_GUILESS_MAIN(TestFee)
#include "test_fee.moc"
