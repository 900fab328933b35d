// The hashrate text, and the Linux probes against fixture trees that stand
// for /sys, /proc and /etc.
#include "testenv.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Writes each "path|content" entry below `root`.
void writeTree(const QString &root, const QStringList &entries)
{
    for (const QString &entry : entries) {
        // The first bar ends the path, so the content may hold bars of its own. An entry needs
        // one: with none, the whole entry would serve as both path and content.
        const int bar = entry.indexOf(QLatin1Char('|'));
        writeFile(root + QLatin1Char('/') + entry.left(bar), entry.mid(bar + 1).toUtf8());
    }
}

// Power supplies laid out like sysfs: the device folders live elsewhere and
// /sys/class/power_supply holds symbolic links to them. Each entry is
// "supply/file|content".
void writePowerSupplies(const QString &root, const QStringList &entries)
{
    const QString devices = root + QStringLiteral("/sys/devices/platform");
    const QString cls = root + QStringLiteral("/sys/class/power_supply");
    // Made even when there are no entries, so that an empty folder and a missing one are two
    // different cases for the probe.
    QDir().mkpath(cls);
    for (const QString &entry : entries) {
        const int bar = entry.indexOf(QLatin1Char('|'));
        const QString rel = entry.left(bar);
        // The link has to point at the supply's folder, not at the file: "BAT0/status" gives
        // "BAT0".
        const QString supply = rel.section(QLatin1Char('/'), 0, 0);
        writeFile(devices + QLatin1Char('/') + rel, entry.mid(bar + 1).toUtf8());
        // Runs for every entry, so the second file of a supply finds its link already there. That
        // call fails without harm, and its result is ignored.
        QFile::link(devices + QLatin1Char('/') + supply, cls + QLatin1Char('/') + supply);
    }
}

// Thermal zones: each zone is "temp;type:temp;type:temp..." in millidegrees.
void writeThermalZones(const QString &root, const QStringList &zones)
{
    // The place in the list is the zone's number. A second call on the same tree writes over files
    // but removes none: a zone given fewer trip points than before keeps the earlier ones with
    // higher numbers.
    for (int z = 0; z < zones.size(); ++z) {
        const QString base = root + QStringLiteral("/sys/class/thermal/thermal_zone%1/").arg(z);
        const QStringList parts = zones[z].split(QLatin1Char(';'));
        writeFile(base + QStringLiteral("type"), "x86_pkg_temp\n");
        writeFile(base + QStringLiteral("temp"), parts[0].toUtf8() + '\n');
        // Part 0 is the temperature, so trip files are numbered one lower than their part:
        // "45000;passive:80000" puts passive and 80000 into trip_point_0_type and
        // trip_point_0_temp.
        for (int t = 1; t < parts.size(); ++t) {
            writeFile(base + QStringLiteral("trip_point_%1_type").arg(t - 1),
                      parts[t].section(QLatin1Char(':'), 0, 0).toUtf8() + '\n');
            writeFile(base + QStringLiteral("trip_point_%1_temp").arg(t - 1),
                      parts[t].section(QLatin1Char(':'), 1).toUtf8() + '\n');
        }
    }
}

} // namespace

// Each slot with a partner ending in _data runs once per row of that table. Slots that need a tree
// build it in a temporary folder of their own and pass its path as the root, so no row sees
// another's files; the slots that pass no tree read the real machine.
class TestProbes : public QObject {
    Q_OBJECT
private slots:
    void fmtH_data()
    {
        QTest::addColumn<double>("h");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "-";
        QTest::newRow("negative") << -5.0 << "-";
        QTest::newRow("half") << 0.5 << "0.50 H/s";
        // The number of decimals follows the value before rounding: 9.999 is still below ten, so
        // it keeps two decimals and shows as 10.00, while 10.0 itself gets one.
        QTest::newRow("just under ten") << 9.999 << "10.00 H/s";
        QTest::newRow("ten") << 10.0 << "10.0 H/s";
        // The unit too is chosen before rounding: 999.96 stays in H/s and rounds to 1000.0 instead
        // of moving up to 1.00 kH/s.
        QTest::newRow("just under a thousand") << 999.96 << "1000.0 H/s";
        QTest::newRow("thousand") << 1000.0 << "1.00 kH/s";
        QTest::newRow("1234") << 1234.0 << "1.23 kH/s";
        QTest::newRow("12345") << 12345.0 << "12.3 kH/s";
        QTest::newRow("987654") << 987654.0 << "987.7 kH/s";
        QTest::newRow("2.5M") << 2500000.0 << "2.50 MH/s";
        // GH/s is the largest unit, so bigger rates only grow the number in front of it.
        QTest::newRow("1e12") << 1e12 << "1000.0 GH/s";
        QTest::newRow("5e12") << 5e12 << "5000.0 GH/s";
    }
    void fmtH()
    {
        QFETCH(double, h);
        QFETCH(QString, text);
        // The leading :: is needed: inside the class the plain name finds this slot, which hides
        // the function under test.
        QCOMPARE(::fmtH(h), text);
    }

    // The rows pin three rules: a battery must say it is discharging, any supply online outweighs
    // that, and batteries of peripherals do not count.
    void onBattery_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QStringList>("supplies");
        QTest::addColumn<bool>("onBattery");

        const QString ac = QStringLiteral("AC/type|Mains\n");
        const QString bat = QStringLiteral("BAT0/type|Battery\n");
        QTest::newRow("no power supply folder") << false << QStringList() << false;
        QTest::newRow("no supplies (a desktop)") << true << QStringList() << false;
        QTest::newRow("discharging battery, no mains")
            << true << QStringList{bat, "BAT0/status|Discharging\n"} << true;
        QTest::newRow("discharging battery, mains offline")
            << true << QStringList{ac, "AC/online|0\n", bat, "BAT0/status|Discharging\n"} << true;
        QTest::newRow("mains online, battery charging")
            << true << QStringList{ac, "AC/online|1\n", bat, "BAT0/status|Charging\n"} << false;
        // The two files contradict each other here, and the mains supply being online decides.
        QTest::newRow("mains online, battery says discharging")
            << true << QStringList{ac, "AC/online|1\n", bat, "BAT0/status|Discharging\n"} << false;
        QTest::newRow("USB-C power online")
            << true << QStringList{"ucsi/type|USB\n", "ucsi/online|1\n", bat, "BAT0/status|Discharging\n"} << false;
        // Mains being offline is not enough for a yes; the battery's own status has to be
        // Discharging.
        QTest::newRow("battery full, mains offline")
            << true << QStringList{ac, "AC/online|0\n", bat, "BAT0/status|Full\n"} << false;
        // The scope "Device" marks the battery of a peripheral. Its discharging says nothing about
        // what powers the computer.
        QTest::newRow("peripheral battery only")
            << true
            << QStringList{"hid-mouse/type|Battery\n", "hid-mouse/scope|Device\n", "hid-mouse/status|Discharging\n"}
            << false;
        QTest::newRow("peripheral battery beside a charging laptop battery")
            << true
            << QStringList{"hid-mouse/type|Battery\n", "hid-mouse/scope|Device\n", "hid-mouse/status|Discharging\n",
                           ac, "AC/online|1\n", bat, "BAT0/status|Charging\n"}
            << false;
        // The reverse of the row above: a charging mouse must not hide that the laptop's own
        // battery is draining.
        QTest::newRow("peripheral battery beside a discharging laptop battery")
            << true
            << QStringList{"hid-mouse/type|Battery\n", "hid-mouse/scope|Device\n", "hid-mouse/status|Charging\n",
                           bat, "BAT0/status|Discharging\n"}
            << true;
    }
    void onBattery()
    {
        QFETCH(bool, folder);
        QFETCH(QStringList, supplies);
        QFETCH(bool, onBattery);
        QTemporaryDir root;
        if (folder)
            writePowerSupplies(root.path(), supplies);
        QCOMPARE(probes::onBattery(root.path()), onBattery);
        // The same tree again through Host, which has to give the same answer as the bare probe.
        QCOMPARE(Host::system(root.path()).onBattery(), onBattery);
    }

    // The folders are listed again only once a minute; in between the known
    // files are read on every call, so a battery or a hot zone shows at once,
    // and a device that has gone has the folders listed at the next call.
    void sysfsListedOncePerInterval()
    {
        QTemporaryDir root;
        const QString r = root.path();
        writePowerSupplies(r, {"AC/type|Mains\n", "AC/online|1\n", "BAT0/type|Battery\n",
                               "BAT0/status|Discharging\n"});
        writeThermalZones(r, {"45000;passive:80000;hot:90000;critical:100000"});
        // The probe reads this variable through the lambda's reference, so the test moves time by
        // adding seconds and never waits. It is declared before the probe, which therefore never
        // outlives it.
        double clock = 1000;
        probes::Sysfs sysfs(r, [&clock] { return clock; });
        QCOMPARE(sysfs.onBattery(), false);
        QCOMPARE(sysfs.thermal(), Thermal::Nominal);

        // Readings of known devices: at once.
        writeFile(r + "/sys/devices/platform/AC/online", "0\n");
        // 95000 is past the hot trip point at 90000 but short of the critical one at 100000, hence
        // Serious.
        writeFile(r + "/sys/class/thermal/thermal_zone0/temp", "95000\n");
        // Only 3 s after the first listing, so the new values must come from reading the known
        // files again.
        clock += 3;
        QCOMPARE(sysfs.onBattery(), true);
        QCOMPARE(sysfs.thermal(), Thermal::Serious);

        // New devices: at the next listing.
        writePowerSupplies(r, {"ucsi/type|USB\n", "ucsi/online|1\n"});
        writeThermalZones(r, {"45000;passive:80000", "105000;critical:100000"});
        // Now 33 s after the first listing, still inside the minute: the USB supply and zone 1
        // exist but must not show yet.
        clock += 30;
        QCOMPARE(sysfs.onBattery(), true);
        QCOMPARE(sysfs.thermal(), Thermal::Nominal);  // zone 0 cooled down, zone 1 not listed yet
        // 63 s after the first listing the folders are due again. The USB supply now counts as
        // power, and zone 1 at 105000 is past its critical point at 100000.
        clock += 30;
        QCOMPARE(sysfs.onBattery(), false);
        QCOMPARE(sysfs.thermal(), Thermal::Critical);

        // A device that goes: its reading is lost at once, and the next call
        // lists the folders again.
        QVERIFY(QFile::remove(r + "/sys/class/power_supply/ucsi"));
        QVERIFY(QDir(r + "/sys/devices/platform/ucsi").removeRecursively());
        // With the USB supply gone, what remains is the mains at 0 and a discharging battery.
        clock += 3;
        QCOMPARE(sysfs.onBattery(), true);
        writePowerSupplies(r, {"AC2/type|Mains\n", "AC2/online|1\n"});
        // Only 6 s after the last timed listing, so AC2 can be found this early only because the
        // lost device forced a new one.
        clock += 3;
        QCOMPARE(sysfs.onBattery(), false);
        QVERIFY(QDir(r + "/sys/class/thermal/thermal_zone1").removeRecursively());
        clock += 3;
        QCOMPARE(sysfs.thermal(), Thermal::Nominal);
        // Written file by file, because writeThermalZones numbers from 0 and would bring zone 1
        // back.
        writeTree(r, {"sys/class/thermal/thermal_zone2/temp|101000\n",
                      "sys/class/thermal/thermal_zone2/trip_point_0_type|critical\n",
                      "sys/class/thermal/thermal_zone2/trip_point_0_temp|100000\n"});
        clock += 3;
        QCOMPARE(sysfs.thermal(), Thermal::Critical);
    }

    void cpuName_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("name");

        QTest::newRow("x86 model name")
            << QStringList{"proc/cpuinfo|processor\t: 0\nvendor_id\t: GenuineIntel\n"
                           "model name\t: Intel(R) Core(TM) i7-8565U CPU @ 1.80GHz\nflags\t\t: fpu\n\n"
                           "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-8565U CPU @ 1.80GHz\n"}
            << "Intel(R) Core(TM) i7-8565U CPU @ 1.80GHz";
        // Device-tree strings end in a null character; it is added here and must not turn up in
        // the name.
        QTest::newRow("ARM without model name: device-tree model")
            << QStringList{"proc/cpuinfo|processor\t: 0\nBogoMIPS\t: 108.00\nCPU implementer\t: 0x41\n"
                           "CPU part\t: 0xd08\n",
                           QStringLiteral("proc/device-tree/model|Raspberry Pi 4 Model B Rev 1.4") + QChar(0)}
            << "Raspberry Pi 4 Model B Rev 1.4";
        QTest::newRow("ARM with only a Hardware line")
            << QStringList{"proc/cpuinfo|processor\t: 0\nCPU implementer\t: 0x41\nHardware\t: BCM2835\n"}
            << "BCM2835";
        // With no source for a name the result is an empty string, not some other field of
        // cpuinfo.
        QTest::newRow("cpuinfo without a name") << QStringList{"proc/cpuinfo|processor\t: 0\n"} << "";
        QTest::newRow("nothing") << QStringList() << "";
    }
    void cpuName()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, name);
        QTemporaryDir root;
        writeTree(root.path(), files);
        QCOMPARE(probes::cpuName(root.path()), name);
        QCOMPARE(Host::system(root.path()).cpuName(), name);
    }

    void thermal_data()
    {
        QTest::addColumn<QStringList>("zones");
        QTest::addColumn<int>("state");

        // Starts with a semicolon so that it can be put straight after a temperature.
        const QString trips = QStringLiteral(";passive:80000;hot:90000;critical:100000");
        QTest::newRow("no zones") << QStringList() << int(Thermal::Nominal);
        QTest::newRow("below every trip point") << QStringList{"45000" + trips} << int(Thermal::Nominal);
        // Reaching a trip point counts as crossing it: 80000 against 80000 is already Fair.
        QTest::newRow("at the passive trip point") << QStringList{"80000" + trips} << int(Thermal::Fair);
        QTest::newRow("past the hot trip point") << QStringList{"95000" + trips} << int(Thermal::Serious);
        QTest::newRow("past the critical trip point") << QStringList{"105000" + trips} << int(Thermal::Critical);
        // The most severe point crossed decides, not the first or last listed: 95000 is past
        // passive and hot but not critical.
        QTest::newRow("trip points in another order")
            << QStringList{"95000;critical:100000;passive:80000;hot:90000"} << int(Thermal::Serious);
        QTest::newRow("only an active (fan) trip point crossed")
            << QStringList{"60000;active:50000;passive:80000"} << int(Thermal::Nominal);
        // Without trip points there is nothing to measure against, so even 120000 stays Nominal.
        QTest::newRow("zone without trip points") << QStringList{"120000"} << int(Thermal::Nominal);
        // The worst zone stands in the middle, so taking the first or the last one would fail.
        QTest::newRow("hottest zone wins")
            << QStringList{"50000" + trips, "96000" + trips, "85000" + trips} << int(Thermal::Serious);
        // The hotter zone is below its own 80000, while the cooler one is past its own 60000;
        // comparing only the highest temperature would miss it.
        QTest::newRow("each zone against its own trip points")
            << QStringList{"70000" + trips, "65000;passive:60000;critical:90000"} << int(Thermal::Fair);
        QTest::newRow("unreadable temperature skipped")
            << QStringList{"n/a" + trips, "81000" + trips} << int(Thermal::Fair);
        // Taken at its word, a critical point at 0 would make 40000 Critical.
        QTest::newRow("disabled trip point at 0 ignored")
            << QStringList{"40000;critical:0;passive:80000"} << int(Thermal::Nominal);
    }
    void thermal()
    {
        QFETCH(QStringList, zones);
        QFETCH(int, state);
        QTemporaryDir root;
        writeThermalZones(root.path(), zones);
        QCOMPARE(int(probes::thermal(root.path())), state);
        QCOMPARE(int(Host::system(root.path()).thermal()), state);
    }

    void computerName_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("name");

        // Present in every row but the last, so the rows with a pretty name also show that it goes
        // before the host name.
        const QString hostname = QStringLiteral("etc/hostname|anna-mbp\n");
        QTest::newRow("pretty name in double quotes")
            << QStringList{"etc/machine-info|CHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna's MacBook Pro\"\n", hostname}
            << "Anna's MacBook Pro";
        QTest::newRow("pretty name in single quotes")
            << QStringList{"etc/machine-info|PRETTY_HOSTNAME='Rig One'\n", hostname} << "Rig One";
        QTest::newRow("pretty name unquoted")
            << QStringList{"etc/machine-info|PRETTY_HOSTNAME=RigOne\n", hostname} << "RigOne";
        QTest::newRow("no pretty name: host name")
            << QStringList{"etc/machine-info|CHASSIS=desktop\n", hostname} << "anna-mbp";
        // Two quotes with nothing between them count as no pretty name.
        QTest::newRow("empty pretty name: host name")
            << QStringList{"etc/machine-info|PRETTY_HOSTNAME=\"\"\n", hostname} << "anna-mbp";
        QTest::newRow("no machine-info: host name") << QStringList{hostname} << "anna-mbp";
        QTest::newRow("nothing") << QStringList() << "";
    }
    void computerName()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, name);
        QTemporaryDir root;
        writeTree(root.path(), files);
        QCOMPARE(probes::computerName(root.path()), name);
    }

    // The programs running, from the real /proc: one started here shows up
    // by its name, and is gone once it has ended.
    void programsRunning()
    {
        QTemporaryDir dir;
        // Twelve characters and at most three digits make 15, the length Linux keeps of a process
        // name, so left(15) never cuts the digits off.
        const QString name = QStringLiteral("tolva-probe-%1").arg(QCoreApplication::applicationPid() % 1000);
        const QString copy = dir.filePath(name);
        // A copy of sleep under its own name cannot be confused with another sleep on the machine.
        // QFile::copy keeps the permissions, so the copy can be run.
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), copy));
        probes::Programs programs;
        QVERIFY(programs.names().contains(QStringLiteral("test_probes")));
        QVERIFY(!programs.names().contains(name.left(15)));
        QProcess p;
        p.start(copy, {QStringLiteral("30")});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY(programs.names().contains(name.left(15)));
        p.kill();
        // This also collects the ended child; until then it would stay in /proc as a zombie, and
        // the check below does not retry.
        p.waitForFinished();
        QVERIFY(!programs.names().contains(name.left(15)));
    }

    // /proc/stat's processor times and those of one process, from a tree:
    // a name with spaces and parentheses does not shift the fields.
    void cpuTimesFromATree()
    {
        QTemporaryDir dir;
        writeTree(dir.path(), {
            QStringLiteral("proc/stat|cpu  100 20 30 400 50 6 7 8 9 10\ncpu0 1 2 3 4 5 6 7 8 9 10\n"),
            QStringLiteral("proc/42/stat|42 (my (odd) miner) S 1 42 42 0 -1 4194560 100 0 0 0 700 55 0 0 39 19 9 0 1\n"),
        });
        const CpuTimes t = probes::cpuTimes(dir.path(), 42);
        // The first eight fields only: Linux already counts the last two, the guest times, within
        // user and nice. The cpu0 line must not be added either.
        QCOMPARE(t.total, quint64(100 + 20 + 30 + 400 + 50 + 6 + 7 + 8));
        // Idle (400) and waiting for I/O (50) are left out, which gives 171 of 621.
        QCOMPARE(t.busy, quint64(100 + 20 + 30 + 6 + 7 + 8));
        // User and system time, 755 ticks together. Splitting the line at each space would
        // miscount, since the name itself holds two.
        QCOMPARE(t.miner, quint64(700 + 55));
        QCOMPARE(probes::cpuTimes(dir.path(), 43).miner, quint64(0));  // gone
        QCOMPARE(probes::cpuTimes(dir.path(), 0).miner, quint64(0));
    }

    // A busy child on the real machine: its time grows with the wall clock,
    // and the machine's busy time takes it in.
    void cpuTimesOfABusyChild()
    {
        QProcess busy;
        // The loop uses only shell builtins, so the time is spent in the shell itself and not in
        // children with other process numbers.
        busy.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        QVERIFY(busy.waitForStarted());
        // A failed QVERIFY returns from the slot at once; the guard ends the endless loop on that
        // way out too.
        auto stop = qScopeGuard([&] {
            busy.kill();
            busy.waitForFinished();
        });
        const qint64 pid = busy.processId();
        const CpuTimes a = probes::cpuTimes(QString(), pid);
        QTest::qWait(1500);
        const CpuTimes b = probes::cpuTimes(QString(), pid);
        // The times in /proc count in these ticks. At 100 a second, the check below asks for 10
        // ticks out of about 150.
        const double tick = double(sysconf(_SC_CLK_TCK));
        // Some of a core for the second and a half, however loaded the machine.
        QVERIFY2(b.miner - a.miner >= quint64(0.1 * tick), qPrintable(QString::number(b.miner - a.miner)));
        QVERIFY(b.busy - a.busy >= b.miner - a.miner);
        QVERIFY(b.total - a.total >= b.busy - a.busy);
    }

    void activeCoresAndUptime()
    {
        QVERIFY(probes::activeCores() >= 1);
        const double a = probes::uptime();
        const double b = probes::uptime();
        QVERIFY(a > 0);
        // Equal is allowed, as both calls may fall within one step of the clock.
        QVERIFY(b >= a);
    }
};

QTEST_GUILESS_MAIN(TestProbes)
#include "test_probes.moc"
