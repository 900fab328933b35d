// The fee ledger on its own: what each step and each set of terms asks of
// its owner (save, log, restart the miner), with no model around it.
#include "service/feeledger.h"

#include <QJsonObject>
#include <QTest>

#include <cmath>

namespace {

const QString feeAccount = QStringLiteral("tolvafee1");

// Sets each piece of state directly, so a test can start in the middle of a paying period without
// stepping there. An empty lastStep stands for a ledger that has not been stepped yet.
FeeLedger ledger(double pct, double owed, bool paying, double left, std::optional<double> lastStep)
{
    FeeLedger f;
    f.setTerms(feeAccount, pct);
    f.setOwed(owed);
    f.setPaying(paying);
    f.setLeft(left);
    f.setLastStep(lastStep);
    return f;
}

} // namespace

// Qt Test runs each private slot as a test and pairs it by name with its _data slot, once per row.
// Q_OBJECT in a .cpp file is why the .moc include at the end is needed.
class TestFeeLedger : public QObject {
    Q_OBJECT

private slots:
    void step_data()
    {
        QTest::addColumn<double>("owed");
        QTest::addColumn<bool>("paying");
        QTest::addColumn<double>("left");
        QTest::addColumn<bool>("mining");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("switchReason");
        // QString equality treats null and empty alike, so this matches either kind of empty
        // result.
        const QString none;
        // 2 %, 3 s since the step before.
        QTest::newRow("counting, below the threshold") << 100.0 << false << 0.0 << true << false << none << none;
        // At 2 %, 3 s of mining add about 0.06 s, which takes 179.99 past 180 s, the 3.0 minutes
        // in the log text.
        QTest::newRow("threshold reached") << 179.99 << false << 0.0 << true << true
                                          << "Tolva fee: mining for Tolva for 3.0 minutes" << "Tolva fee time";
        QTest::newRow("paying, file not due") << 100.0 << true << 50.0 << true << false << none << none;
        // Here 23 - 3 leaves 20 and a save is expected; the row with 50 leaves 47 and expects
        // none.
        QTest::newRow("paying, file due") << 100.0 << true << 23.0 << true << true << none << none;
        QTest::newRow("paying, not mining") << 100.0 << true << 50.0 << false << false << none << none;
        // Only 2 s are left and the step covers 3, so the period ends within this step.
        QTest::newRow("period paid") << 100.0 << true << 2.0 << true << true
                                     << "Tolva fee time finished; back to your account" << "fee time finished";
    }
    void step()
    {
        QFETCH(double, owed);
        QFETCH(bool, paying);
        QFETCH(double, left);
        QFETCH(bool, mining);
        QFETCH(bool, save);
        QFETCH(QString, log);
        QFETCH(QString, switchReason);

        FeeLedger f = ledger(2, owed, paying, left, 1000);
        const FeeLedger::Outcome out = f.step(1003, mining);
        QCOMPARE(out.save, save);
        QCOMPARE(out.log, log);
        QCOMPARE(out.switchReason, switchReason);
        // The step time moves on even when not mining, so idle seconds are not counted by a later
        // step.
        QCOMPARE(f.lastStep(), std::optional<double>(1003));
        // A switch always means a new period state on file.
        QVERIFY(switchReason.isEmpty() || out.save);
    }

    // Terms turned off while paying end the period and restart the miner;
    // turned off otherwise they only clear the terms.
    void termsTurnedOff_data()
    {
        QTest::addColumn<bool>("paying");
        QTest::addColumn<QString>("switchReason");
        QTest::newRow("while paying") << true << QStringLiteral("fee turned off");
        QTest::newRow("while counting") << false << QString();
    }
    void termsTurnedOff()
    {
        QFETCH(bool, paying);
        QFETCH(QString, switchReason);

        FeeLedger f = ledger(2, 50, paying, 100, 1000);
        const FeeLedger::Outcome out = f.applyTerms(QJsonObject{{"active", false}}, 10.0, 4242);
        QCOMPARE(out.switchReason, switchReason);
        QVERIFY(out.save);
        QVERIFY(!f.paying());
        QCOMPARE(f.user(), std::nullopt);
        // The 50 owed beforehand is dropped, not carried over to later terms.
        QCOMPARE(f.owed(), 0.0);
        QCOMPARE(f.lastHeard(), std::optional<double>(4242));
        // The limit is exclusive: 1799 s after the last word still counts as recent, 1800 s does
        // not.
        QVERIFY(f.heardRecently(4242 + 1799));
        QVERIFY(!f.heardRecently(4242 + 1800));
    }

    // What the file keeps comes back whole.
    void storedRoundTrip()
    {
        const FeeLedger f = ledger(2.5, 123.25, true, 77, std::nullopt);
        // Starts without terms, so the account and percentage checked below can only come from the
        // stored data.
        FeeLedger back;
        back.restore(f.stored());
        QCOMPARE(back.user(), std::optional<QString>(feeAccount));
        QCOMPARE(back.pct(), 2.5);
        QCOMPARE(back.owed(), 123.25);
        QVERIFY(back.paying());
        QCOMPARE(back.left(), 77.0);
        // The name mined under is the account plus a suffix, while user() returns the bare
        // account.
        QCOMPARE(back.payingUser(), std::optional<QString>(feeAccount + QStringLiteral(".cvfee-mac")));
    }
};

QTEST_APPLESS_MAIN(TestFeeLedger)
#include "test_feeledger.moc"
