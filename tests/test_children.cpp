// No process a test starts outlives the test, whatever way the test ends.
// children-helper (tests/support/childrenhelper.cpp) starts what the tests
// start (the XMRig stand-in, a tolva-service, nginx with its worker) and then
// ends as each row tells it; afterwards none of its processes may be left.
// Through tests/support/runtest.py, as CTest runs every test, the runner ends
// what is left; run by hand, each child's parent-death signal (endWithTest)
// does.
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <csignal>

namespace {

struct Proc {
    qint64 pid = 0;
    QByteArray started;  // the start time in /proc/<pid>/stat, against a reused id
    QByteArray cmdline;
};

// pid (comm) state ppid ... : the fields after the command's name.
QList<QByteArray> statFields(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

// Every live process below `root`.
QList<Proc> below(qint64 root)
{
    QMultiHash<qint64, qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &e : entries) {
        bool number = false;
        const qint64 pid = e.toLongLong(&number);
        const QList<QByteArray> f = statFields(pid);
        if (number && f.size() > 20 && f[0] != "Z")
            children.insert(f[1].toLongLong(), pid);
    }
    QList<Proc> found;
    QList<qint64> todo{root};
    while (!todo.isEmpty()) {
        const QList<qint64> next = children.values(todo.takeLast());
        for (qint64 pid : next) {
            QByteArray cmdline = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
            cmdline.replace('\0', ' ');
            found.append({pid, statFields(pid).value(19), cmdline});
            todo.append(pid);
        }
    }
    return found;
}

// Whether the very process `p` still runs (a zombie has ended).
bool running(const Proc &p)
{
    const QList<QByteArray> f = statFields(p.pid);
    return f.size() > 20 && f[0] != "Z" && f[19] == p.started;
}

QStringList runningOf(const QList<Proc> &procs)
{
    QStringList left;
    for (const Proc &p : procs) {
        if (running(p))
            left << QStringLiteral("%1 %2").arg(p.pid).arg(QString::fromUtf8(p.cmdline));
    }
    return left;
}

int count(const QList<Proc> &procs, const char *what)
{
    return int(std::count_if(procs.begin(), procs.end(), [what](const Proc &p) { return p.cmdline.contains(what); }));
}

} // namespace

class TestChildren : public QObject {
    Q_OBJECT
private slots:
    void nothingOutlivesTheTest_data()
    {
        QTest::addColumn<QByteArray>("how");     // TOLVA_CHILDREN_END
        QTest::addColumn<bool>("runner");        // through runtest.py, as CTest runs it
        QTest::addColumn<bool>("killed");        // SIGKILL from outside once it is ready
        QTest::addColumn<int>("signal");         // what the test died of (0: it exited)...
        QTest::addColumn<int>("status");         // ... else with this status
        QTest::newRow("killed, through the runner") << QByteArray("wait") << true << true << SIGKILL << 0;
        QTest::newRow("aborted, through the runner") << QByteArray("abort") << true << false << SIGABRT << 0;
        QTest::newRow("QtTest's time-out, through the runner") << QByteArray("hang") << true << false << SIGABRT << 0;
        QTest::newRow("failed check, through the runner") << QByteArray("fail") << true << false << 0 << 1;
        // The helper passes, but a process it left running fails it.
        QTest::newRow("passed leaving a daemon, through the runner") << QByteArray("leave") << true << false << 0 << 1;
        QTest::newRow("killed, run by hand") << QByteArray("wait") << false << true << SIGKILL << 0;
        QTest::newRow("aborted, run by hand") << QByteArray("abort") << false << false << SIGABRT << 0;
        QTest::newRow("QtTest's time-out, run by hand") << QByteArray("hang") << false << false << SIGABRT << 0;
    }
    void nothingOutlivesTheTest()
    {
        QFETCH(QByteArray, how);
        QFETCH(bool, runner);
        QFETCH(bool, killed);
        QFETCH(int, signal);
        QFETCH(int, status);

        QProcess test;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVA_CHILDREN_END"), QString::fromLatin1(how));
        env.insert(QStringLiteral("TOLVA_TEST_GRACE_SECONDS"), QStringLiteral("2"));
        env.remove(QStringLiteral("QTEST_FUNCTION_TIMEOUT"));
        // No stack trace through gdb as the helper dies: it only takes time.
        env.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
        test.setProcessEnvironment(env);
        if (runner)
            test.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(TOLVA_SOURCE_DIR "/tests/support/runtest.py"), QStringLiteral(CHILDREN_HELPER_PATH)});
        else
            test.start(QStringLiteral(CHILDREN_HELPER_PATH), QStringList());
        QVERIFY(test.waitForStarted());

        // Every child and grandchild once they all answer: the stand-in (twice
        // when one is left detached), the service, nginx's master and worker.
        QList<Proc> started;
        bool ready = QTest::qWaitFor([&] {
            if (!test.canReadLine())
                return test.state() != QProcess::Running;
            const QByteArray line = test.readLine();
            if (!line.startsWith("ready"))
                return false;
            started = below(test.processId());
            return true;
        }, 180000);
        QVERIFY2(ready && !started.isEmpty(), test.readAllStandardError().constData());
        const QByteArray listing = runningOf(started).join(QLatin1Char('\n')).toUtf8();
        QVERIFY2(count(started, "fake-xmrig") == (how == "leave" ? 2 : 1), listing.constData());
        QVERIFY2(count(started, "tolva-service") == 1, listing.constData());
        QVERIFY2(count(started, "nginx: master process") == 1, listing.constData());
        QVERIFY2(count(started, "nginx: worker process") == 1, listing.constData());
        test.write("go\n");

        if (killed) {
            qint64 pid = test.processId();
            if (runner) {
                const auto helper = std::find_if(started.begin(), started.end(),
                                                 [](const Proc &p) { return p.cmdline.contains("children-helper"); });
                QVERIFY(helper != started.end());
                pid = helper->pid;
            }
            ::kill(pid_t(pid), SIGKILL);
        }
        QVERIFY(test.waitForFinished(180000));
        const QByteArray err = test.readAllStandardError();
        if (signal) {
            QCOMPARE(test.exitStatus(), QProcess::CrashExit);
            QCOMPARE(test.exitCode(), signal);
        } else {
            QCOMPARE(test.exitStatus(), QProcess::NormalExit);
            QCOMPARE(test.exitCode(), status);
        }
        if (how == "leave")
            QVERIFY2(err.contains("left 1 process(es) running") && err.contains("fake-xmrig"), err.constData());

        // The runner has ended what was left before it ended itself; run by
        // hand, the kernel signals the children as the test dies and they
        // end a moment later.
        if (runner)
            QCOMPARE(runningOf(started), QStringList());
        else
            QTRY_COMPARE_WITH_TIMEOUT(runningOf(started), QStringList(), 60000);
    }
};

QTEST_GUILESS_MAIN(TestChildren)
#include "test_children.moc"
