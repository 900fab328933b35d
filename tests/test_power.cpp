// Electricity: the processor's energy counters read from a sysfs tree, the
// power mining adds measured from them, and the figures the person types.
#include "testenv.h"

#include "core/host.h"
#include "model/power.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

using Zones = QMap<QString, QMap<QString, QByteArray>>;

namespace {

// A powercap tree below `root`: zone folder -> {file -> content}.
void writeTree(const QString &root, const Zones &zones)
{
    for (auto z = zones.cbegin(); z != zones.cend(); ++z) {
        const QString dir = root + QStringLiteral("/sys/class/powercap/") + z.key();
        QVERIFY(QDir().mkpath(dir));
        for (auto f = z->cbegin(); f != z->cend(); ++f) {
            QFile file(dir + QLatin1Char('/') + f.key());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(f.value() + '\n');
        }
    }
}

QMap<QString, QByteArray> zone(const QByteArray &name, const QByteArray &uj, const QByteArray &range = "262143328850")
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("energy_uj"), uj}, {QStringLiteral("max_energy_range_uj"), range}};
}

// A counter that a test winds forward at a chosen draw.
struct Counter {
    std::shared_ptr<HostState> st = std::make_shared<HostState>();
    double uj = 5e9;
    quint64 range = 0;
    bool unreadable = false;

    Counter() { set(); }
    void set()
    {
        if (unreadable) {
            st->energy = EnergyReading{EnergyReading::Problem::Unreadable, {}};
            return;
        }
        const quint64 v = range ? quint64(uj) % range : quint64(uj);
        st->energy = EnergyReading{EnergyReading::Problem::None, {{v, range}}};
    }
    // `secs` at `watts`, in steps of the tick, sampling as the model does.
    void run(PowerMeter &meter, double secs, double watts, bool mining)
    {
        for (double t = 0; t < secs; t += 3) {
            st->uptime += 3;
            uj += watts * 3 * 1e6;
            set();
            meter.sample(st->uptime, mining);
        }
    }
};

} // namespace

class TestPower : public QObject {
    Q_OBJECT
private slots:
    // Only the packages of a RAPL driver count, summed by zone, in order.
    void counters_data()
    {
        QTest::addColumn<Zones>("zones");
        QTest::addColumn<int>("problem");
        QTest::addColumn<QList<quint64>>("uj");

        const int none = int(EnergyReading::Problem::None), missing = int(EnergyReading::Problem::NoCounters);
        QTest::newRow("one package") << Zones{{"intel-rapl:0", zone("package-0", "123456")}} << none << QList<quint64>{123456};
        QTest::newRow("two packages, AMD") << Zones{{"amd-rapl:0", zone("package-0", "10")}, {"amd-rapl:1", zone("package-1", "20")}}
                                         << none << QList<quint64>{10, 20};
        QTest::newRow("sub-zones, psys and the MMIO twin left out")
            << Zones{{"intel-rapl:0", zone("package-0", "7")}, {"intel-rapl:0:0", zone("core", "5")},
                     {"intel-rapl:1", zone("psys", "99")}, {"intel-rapl-mmio:0", zone("package-0", "7")}}
            << none << QList<quint64>{7};
        QTest::newRow("no powercap at all") << Zones{} << missing << QList<quint64>{};
        QTest::newRow("only psys") << Zones{{"intel-rapl:0", zone("psys", "99")}} << missing << QList<quint64>{};
        QTest::newRow("a counter that is not a number")
            << Zones{{"intel-rapl:0", zone("package-0", "n/a")}} << int(EnergyReading::Problem::Unreadable) << QList<quint64>{};
    }
    void counters()
    {
        QFETCH(Zones, zones);
        QFETCH(int, problem);
        QFETCH(QList<quint64>, uj);
        QTemporaryDir root;
        writeTree(root.path(), zones);
        const EnergyReading r = probes::Energy(root.path()).read();
        QCOMPARE(int(r.problem), problem);
        QList<quint64> read;
        for (const EnergyReading::Counter &c : r.counters)
            read << c.uj;
        QCOMPARE(read, uj);
        if (!r.counters.isEmpty())
            QCOMPARE(r.counters.first().rangeUj, quint64(262143328850));
    }

    // As most kernels have it: the counters exist, readable by root only.
    // Read as an ordinary user (a child that drops root, when run as root).
    void unreadableForAnOrdinaryUser()
    {
        QTemporaryDir root;
        writeTree(root.path(), {{"intel-rapl:0", zone("package-0", "123")}});
        QFile::setPermissions(root.path() + "/sys/class/powercap/intel-rapl:0/energy_uj", QFile::ReadOwner | QFile::WriteOwner);
        for (QString d = root.path() + "/sys/class/powercap/intel-rapl:0"; d.startsWith(root.path()); d = QFileInfo(d).path())
            QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                                         | QFile::ReadGroup | QFile::ExeGroup);
        auto problem = [&] { return int(probes::Energy(root.path()).read().problem); };
        if (::geteuid() != 0) {
            QCOMPARE(problem(), int(EnergyReading::Problem::Unreadable));
            return;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(100);
            ::_exit(problem());
        }
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), int(EnergyReading::Problem::Unreadable));
    }

    // A package that goes away (a CPU taken offline) is noticed at the next
    // reading, and the folders are listed again.
    void goneZoneListsAgain()
    {
        QTemporaryDir root;
        writeTree(root.path(), {{"intel-rapl:0", zone("package-0", "1")}, {"intel-rapl:1", zone("package-1", "2")}});
        probes::Energy energy(root.path());
        QCOMPARE(energy.read().counters.size(), 2);
        QVERIFY(QDir(root.path() + "/sys/class/powercap/intel-rapl:1").removeRecursively());
        const EnergyReading r = energy.read();
        QCOMPARE(int(r.problem), int(EnergyReading::Problem::None));
        QCOMPARE(r.counters.size(), 1);
        QCOMPARE(r.counters.first().uj, quint64(1));
    }

    // Mining against pause over the same hour: the settling after each
    // change is left out, a wrapped counter counts on, a gap counts nothing.
    void measuresWhatMiningAdds()
    {
        Counter c;
        c.range = 262143328850;  // wraps every 2.6 hours at 28 W: within this test
        c.uj = double(c.range) - 3e9;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("power.json"));
        PowerMeter meter([st = c.st] { return st->energy; }, file);
        QCOMPARE(meter.state(), QStringLiteral("measuring"));
        c.run(meter, 300, 12, false);
        QCOMPARE(meter.measuredWatts(), 0.0);  // no mining seen yet
        // Mining starts: the first half minute draws far more (turbo), and is not counted.
        c.run(meter, 30, 200, true);
        c.run(meter, 60, 57, true);
        QCOMPARE(meter.state(), QStringLiteral("measuring"));  // not enough mining yet
        c.run(meter, 120, 57, true);
        QCOMPARE(meter.state(), QStringLiteral("measured"));
        QCOMPARE(meter.measuredWatts(), 45.0);

        // A suspend of an hour between two readings adds nothing to either state.
        c.st->uptime += 3600;
        c.uj += 3600 * 500 * 1e6;
        c.set();
        meter.sample(c.st->uptime, true);
        c.run(meter, 600, 57, true);
        QCOMPARE(meter.measuredWatts(), 45.0);

        // Counters that become unreadable: the last measurement stays in use.
        c.unreadable = true;
        c.run(meter, 30, 57, true);
        QCOMPARE(meter.state(), QStringLiteral("measured"));
        QCOMPARE(meter.measuredWatts(), 45.0);

        // Kept for the next start, when a rig that mines at once could not
        // measure again; written again only once it moves by a watt.
        QCOMPARE(readFile(file), QByteArray(R"({"watts":45})"));
        c.unreadable = false;
        c.run(meter, 300, 12, false);
        c.run(meter, 300, 57.6, true);
        QVERIFY(meter.measuredWatts() > 45 && meter.measuredWatts() < 46);
        QCOMPARE(readFile(file), QByteArray(R"({"watts":45})"));
        c.run(meter, 1800, 70, true);
        QVERIFY(meter.measuredWatts() > 50);
        const double kept = QJsonDocument::fromJson(readFile(file)).object().value("watts").toDouble();
        QVERIFY2(kept > 50 && qAbs(kept - meter.measuredWatts()) < 1, qPrintable(QString::number(kept)));
        PowerMeter next([st = c.st] { return st->energy; }, file);
        QCOMPARE(next.state(), QStringLiteral("measured"));
        QCOMPARE(next.measuredWatts(), kept);
    }

    // A kept measurement that is damaged, foreign or out of bounds is none.
    void keptMeasurementChecked_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<double>("watts");
        QTest::newRow("kept") << QByteArray(R"({"watts":38.5})") << 38.5;
        QTest::newRow("cut short") << QByteArray(R"({"watts":38)") << 0.0;
        QTest::newRow("a text") << QByteArray(R"({"watts":"38"})") << 0.0;
        QTest::newRow("below noise") << QByteArray(R"({"watts":0.1})") << 0.0;
        QTest::newRow("negative") << QByteArray(R"({"watts":-5})") << 0.0;
        QTest::newRow("past the power's bound") << QByteArray(R"({"watts":100001})") << 0.0;
        QTest::newRow("an array") << QByteArray(R"([38])") << 0.0;
    }
    void keptMeasurementChecked()
    {
        QFETCH(QByteArray, file);
        QFETCH(double, watts);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("power.json"));
        writeFile(path, file);
        auto st = std::make_shared<HostState>();  // no counters
        PowerMeter meter([st] { return st->energy; }, path);
        QCOMPARE(meter.measuredWatts(), watts);
        QCOMPARE(meter.state(), watts > 0 ? QStringLiteral("measured") : QStringLiteral("noCounters"));
    }

    // No counters: nothing is measured, and the model uses the entered watts.
    void noCounters()
    {
        PowerMeter meter({});
        meter.sample(100, true);
        QCOMPARE(meter.state(), QStringLiteral("noCounters"));
        auto st = std::make_shared<HostState>();  // its counters: none
        PowerMeter fromHost([st] { return st->energy; });
        for (double t = 0; t < 60; t += 3)
            fromHost.sample(t, false);
        QCOMPARE(fromHost.state(), QStringLiteral("noCounters"));
    }

    // What the person types in Settings: a point or a comma, no grouping,
    // within bounds; anything else changes nothing.
    void typedFigures_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<double>("price");
        QTest::addColumn<bool>("wattsTaken");  // up to 100000
        QTest::newRow("point") << "0.32" << true << 0.32 << true;
        QTest::newRow("comma") << "0,32" << true << 0.32 << true;
        QTest::newRow("blanks around") << " 1 " << true << 1.0 << true;
        QTest::newRow("no leading digit") << ".5" << true << 0.5 << true;
        QTest::newRow("empty clears it") << "" << true << 0.0 << true;
        QTest::newRow("the price's upper bound") << "1000" << true << 1000.0 << true;
        QTest::newRow("past the price's bound") << "1000.01" << false << 0.25 << true;
        QTest::newRow("past the power's bound") << "100000.5" << false << 0.25 << false;
        QTest::newRow("negative") << "-1" << false << 0.25 << false;
        QTest::newRow("grouped") << "1.234,5" << false << 0.25 << false;
        QTest::newRow("a word") << "cheap" << false << 0.25 << false;
        QTest::newRow("exponent") << "1e2" << false << 0.25 << false;
        QTest::newRow("a lone point") << "." << false << 0.25 << false;
    }
    void typedFigures()
    {
        QFETCH(QString, typed);
        QFETCH(bool, taken);
        QFETCH(double, price);
        QFETCH(bool, wattsTaken);
        QTemporaryDir dir;
        AppModel m(testEndpoints(dir.path()), fakeHost(std::make_shared<HostState>()));
        m.tickTimer()->stop();
        QVERIFY(m.setKwhPrice(QStringLiteral("0.25")));
        QCOMPARE(m.setKwhPrice(typed), taken);
        QCOMPARE(m.s().kwhPrice, price);
        QCOMPARE(m.setPowerWatts(typed), wattsTaken);
    }

    // The figures the Dashboard shows: in the chosen currency, the measured
    // power before the entered one, nothing to net without a price.
    void worthFollowsTheModel()
    {
        auto st = std::make_shared<HostState>();
        st->energy = EnergyReading{EnergyReading::Problem::None, {{0, 0}}};
        QTemporaryDir dir;
        AppModel m(testEndpoints(dir.path()), fakeHost(st));
        m.tickTimer()->stop();
        m.session()->setEstimate({1e-6, 200, {{QStringLiteral("EUR"), 180}}});
        m.session()->setHashrate(1000);  // 0.001 XMR a day
        QVERIFY(m.setPowerWatts(QStringLiteral("50")));
        m.setCurrency(QStringLiteral("EUR"));

        QVariantMap w = m.worth();
        QCOMPARE(w.value("known"), QVariant(true));
        QCOMPARE(w.value("earnDay").toDouble(), 0.18);
        QVERIFY(!w.contains("powerDay"));  // no price of a kWh yet
        QVERIFY(!w.contains("netDay"));
        QCOMPARE(w.value("source").toString(), QStringLiteral("entered"));

        QVERIFY(m.setKwhPrice(QStringLiteral("0,25")));
        w = m.worth();
        QCOMPARE(w.value("powerDay").toDouble(), 0.3);  // 1.2 kWh a day
        QVERIFY(qAbs(w.value("netDay").toDouble() - -0.12) < 1e-12);
        QVERIFY(qAbs(w.value("netMonth").toDouble() - -3.6) < 1e-12);
        QCOMPARE(m.currencies(), (QStringList{"EUR", "USD"}));

        // A currency the service does not price: no earnings in it, and it
        // stays on the list so the choice shows it.
        m.setCurrency(QStringLiteral("GBP"));
        w = m.worth();
        QVERIFY(!w.contains("earnDay") && !w.contains("netDay"));
        QCOMPARE(w.value("powerDay").toDouble(), 0.3);
        QCOMPARE(m.currencies(), (QStringList{"EUR", "GBP", "USD"}));
        m.setCurrency(QStringLiteral("eur"));  // not a code: unchanged
        QCOMPARE(m.s().currency, QStringLiteral("GBP"));
    }
};

QTEST_GUILESS_MAIN(TestPower)
#include "test_power.moc"
