// The rig report across the wire: the application's own code writes it
// (rigReportBody) and the service's own code reads it (readRigReport), in
// one process, so that a member named differently on the two sides, or sent
// with a type the service refuses, fails here rather than in the field,
// where the service would quietly drop it.
#include "handlers/report.h"
#include "service/rigreport.h"
#include "store/store.h"
#include "wire/rigreport.h"

#include <QJsonArray>
#include <QTest>

#include <algorithm>
#include <cmath>

Q_DECLARE_METATYPE(RigFacts)

namespace {

// A rig with every fact set, none to its default.
RigFacts busyRig()
{
    RigFacts f;
    f.worker = QStringLiteral("attic-pi_2");
    f.want = true;
    f.running = true;
    f.pausedFor = QStringLiteral("on battery");
    f.hashrate = 1234.5;
    f.accepted = 4321;
    f.runSecs = 7384;
    f.cpuPercent = 75;
    f.workPercent = 80;
    f.allowRemote = true;
    f.cpuName = QStringLiteral("Cortex-A76 x4");
    f.feeMode = true;
    f.thermal = Thermal::Serious;
    f.lifetimeHours = 321.25;
    f.owedSecs = 42.5;
    f.receivedCmds = {7, 9001};
    f.minerVersion = QStringLiteral("6.27.0");
    f.exits = 2;
    f.powerWatts = 38.5;
    f.powerSource = QStringLiteral("measured");
    f.kwhPrice = 0.31;
    f.currency = QStringLiteral("EUR");
    return f;
}

QStringList sorted(QStringList names)
{
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class TestRigReport : public QObject {
    Q_OBJECT
private slots:
    void everyMemberIsReadBack_data();
    void everyMemberIsReadBack();
    void bothSidesNameTheSameMembers();
    void powerAndPriceMembers_data();
    void powerAndPriceMembers();
};

void TestRigReport::everyMemberIsReadBack_data()
{
    QTest::addColumn<RigFacts>("facts");
    QTest::addColumn<QString>("status");

    QTest::newRow("mining, paying the fee, two commands taken in") << busyRig() << QStringLiteral("mining");

    RigFacts paused = busyRig();
    paused.running = false;
    paused.feeMode = false;
    paused.hashrate = 876.5;
    paused.thermal = Thermal::Fair;
    paused.owedSecs.reset();  // fee terms not known yet
    paused.receivedCmds.clear();
    QTest::newRow("paused, before the fee terms are known") << paused << QStringLiteral("paused");

    RigFacts stopped = busyRig();
    stopped.want = false;
    stopped.running = false;
    stopped.worker = QStringLiteral("w");
    stopped.thermal = Thermal::Critical;
    stopped.workPercent = 50;
    stopped.owedSecs = 0.25;
    stopped.receivedCmds = {3};
    QTest::newRow("stopped, too hot") << stopped << QStringLiteral("stopped");

    RigFacts fast = busyRig();
    fast.hashrate = 2.5e6;
    fast.thermal = Thermal::Nominal;
    fast.lifetimeHours = 0.5;
    QTest::newRow("mining in MH/s, cool") << fast << QStringLiteral("mining");
}

void TestRigReport::everyMemberIsReadBack()
{
    QFETCH(RigFacts, facts);
    QFETCH(QString, status);

    const QJsonObject body = rigReportBody(facts);
    QString error;
    const std::optional<tolva::RigReport> r = tolva::readRigReport(body, &error);
    QVERIFY2(r, qPrintable(QStringLiteral("the service refused the report: ") + error));

    // Each member written is kept with its value, or taken apart into the
    // report's own fields.
    const QString owedSecs = QLatin1String(wire::rig::owedSecs);
    const QString received = QLatin1String(wire::rig::received);
    for (auto it = body.constBegin(); it != body.constEnd(); ++it) {
        if (it.key() == owedSecs || it.key() == received) {
            QVERIFY2(!r->kept.contains(it.key()), qPrintable(it.key() + QStringLiteral(" was stored")));
            continue;
        }
        QVERIFY2(r->kept.contains(it.key()), qPrintable(it.key() + QStringLiteral(" was dropped")));
        QCOMPARE(r->kept.value(it.key()), it.value());
    }
    for (const QString &key : r->kept.keys())
        QVERIFY2(body.contains(key), qPrintable(key + QStringLiteral(" was kept but never written")));

    QCOMPARE(r->worker, facts.worker);
    QCOMPARE(tolva::statusText(r->status), status);
    QCOMPARE(r->feeMode, facts.feeMode);
    QCOMPARE(r->ownCount.has_value(), facts.owedSecs.has_value());
    if (facts.owedSecs)
        QCOMPARE(*r->ownCount, *facts.owedSecs);
    QVERIFY2(r->received, "the rig's confirmations were not read");
    QCOMPARE(*r->received, facts.receivedCmds);
    // The speed travels as text rounded to three figures.
    if (status == QLatin1String("mining"))
        QVERIFY2(std::abs(r->hps - facts.hashrate) <= facts.hashrate * 0.01,
                 qPrintable(QStringLiteral("%1 H/s read back as %2").arg(facts.hashrate).arg(r->hps)));
    else
        QCOMPARE(r->hps, 0.0);
}

// The service knows every member the application writes, and expects no
// member the application never writes but those it may leave out: "owedSecs"
// until it knows the fee terms, and the power with its source while no power
// is known.
// The service takes every member but "worker" and "status" as optional.
void TestRigReport::bothSidesNameTheSameMembers()
{
    namespace rig = wire::rig;
    RigFacts f = busyRig();
    const QStringList written = sorted(rigReportBody(f).keys());
    const QStringList known = sorted(tolva::rigReportMembers());
    for (const QString &key : written)
        QVERIFY2(known.contains(key), qPrintable(key + QStringLiteral(" is written but the service drops it")));
    const QStringList mayBeLeftOut = {QLatin1String(rig::owedSecs), QLatin1String(rig::powerW),
                                      QLatin1String(rig::powerSource)};
    for (const QString &key : known)
        QVERIFY2(written.contains(key) || mayBeLeftOut.contains(key),
                 qPrintable(key + QStringLiteral(" is read by the service but never written")));

    f.owedSecs.reset();
    QStringList withoutFeeTerms = written;
    withoutFeeTerms.removeAll(QLatin1String(rig::owedSecs));
    QCOMPARE(sorted(rigReportBody(f).keys()), withoutFeeTerms);

    f.powerSource.clear();  // no power known
    withoutFeeTerms.removeAll(QLatin1String(rig::powerW));
    withoutFeeTerms.removeAll(QLatin1String(rig::powerSource));
    QCOMPARE(sorted(rigReportBody(f).keys()), withoutFeeTerms);
}

// The power, its source, the electricity price and the miner's exits: each
// kept as sent within its bounds, and anything else refusing the whole
// report with an answer that names the member.
void TestRigReport::powerAndPriceMembers_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("accepted");

    namespace rig = wire::rig;
    const auto row = [](const char *key, const QJsonValue &v, bool ok, const char *what) {
        QTest::addRow("%s %s", key, what) << QString::fromLatin1(key) << v << ok;
    };
    row(rig::powerW, 0, true, "0");
    row(rig::powerW, 65.5, true, "65.5");
    row(rig::powerW, 100000, true, "100000");
    row(rig::powerW, 100000.5, false, "just over");
    row(rig::powerW, -1, false, "negative");
    row(rig::powerW, QStringLiteral("65"), false, "a text");
    row(rig::powerSource, QStringLiteral("measured"), true, "measured");
    row(rig::powerSource, QStringLiteral("entered"), true, "entered");
    row(rig::powerSource, QStringLiteral("Measured"), false, "capitalised");
    row(rig::powerSource, QStringLiteral("guessed"), false, "unknown");
    row(rig::powerSource, true, false, "a flag");
    row(rig::kwhPrice, 0.32, true, "0.32");
    row(rig::kwhPrice, 1000, true, "1000");
    row(rig::kwhPrice, 1000.01, false, "just over");
    row(rig::kwhPrice, -0.1, false, "negative");
    row(rig::currency, QStringLiteral("EUR"), true, "EUR");
    row(rig::currency, QStringLiteral("eur"), false, "lower case");
    row(rig::currency, QStringLiteral("EURO"), false, "four letters");
    row(rig::currency, QStringLiteral("E1R"), false, "a digit");
    row(rig::currency, QStringLiteral("ÉUR"), false, "an accent");
    row(rig::currency, QString(), false, "empty");
    row(rig::currency, 978, false, "a number");
    row(rig::exits, 0, true, "0");
    row(rig::exits, 1000, true, "1000");
    row(rig::exits, 1001, false, "over 1000");
    row(rig::exits, 2.5, false, "a fraction");
    row(rig::exits, -1, false, "negative");
}

void TestRigReport::powerAndPriceMembers()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(bool, accepted);

    QJsonObject body = rigReportBody(busyRig());
    body.insert(key, value);
    QString error;
    const std::optional<tolva::RigReport> r = tolva::readRigReport(body, &error);
    QCOMPARE(r.has_value(), accepted);
    if (accepted) {
        QCOMPARE(r->kept.value(key), value);
        return;
    }
    QVERIFY2(error.startsWith(QLatin1Char('"') + key + QLatin1Char('"')), qPrintable(error));
    QVERIFY2(!error.contains(QLatin1Char('\n')), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestRigReport)
#include "tst_rigreport.moc"
