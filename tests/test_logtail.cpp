// XMRig's log tail: the last 6000 bytes of "miner-log.txt", decoded, split,
// the last 14 lines kept with the fee account hidden.
#include "testenv.h"

#include <QFile>
#include <QSignalSpy>

#include <memory>

#include <cstdio>

namespace {

struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<HostState> state = std::make_shared<HostState>();
    std::unique_ptr<AppModel> m;

    Rig()
    {
        m = std::make_unique<AppModel>(testEndpoints(dir.path()), fakeHost(state));
        m->tickTimer()->stop();
    }
    ~Rig()
    {
        waitForJobs(*m);
        m.reset();
    }
    void log(const QByteArray &bytes) { writeFile(m->session()->logURL(), bytes); }
};

QByteArray numberedLines(int from, int to)
{
    QByteArray out;
    for (int i = from; i <= to; ++i)
        out += "[2026-12-15 12:59:" + QByteArray::number(i).rightJustified(2, '0') + "]  cpu      line " + QByteArray::number(i) + "\n";
    return out;
}

QStringList numberedList(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QStringLiteral("[2026-12-15 12:59:%1]  cpu      line %2").arg(i, 2, 10, QLatin1Char('0')).arg(i);
    return out;
}

} // namespace

class TestLogTail : public QObject {
    Q_OBJECT
private slots:
    void tail_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("feeUser");  // "" : no fee account
        QTest::addColumn<QStringList>("tail");

        QTest::newRow("3 lines") << numberedLines(1, 3) << "" << numberedList(1, 3);
        QTest::newRow("40 lines: last 14") << numberedLines(1, 40) << "" << numberedList(27, 40);
        QTest::newRow("no final line feed") << QByteArray("one\ntwo") << "" << QStringList{"one", "two"};
        QTest::newRow("blank lines and trailing feeds") << QByteArray("\n\none\n\n\ntwo\n\n\n") << "" << QStringList{"one", "two"};
        QTest::newRow("carriage returns stay") << QByteArray("one\r\ntwo\r\n") << "" << QStringList{"one\r", "two\r"};
        {
            // 10,000 bytes: the cut falls inside the long first line, whose
            // end is one of the last 14 pieces.
            const QByteArray file = QByteArray(9991, 'x') + "\none\ntwo\n";
            QTest::newRow("cut inside a line") << file << "" << QStringList{QString(5991, QLatin1Char('x')), "one", "two"};
        }
        {
            // The cut falls inside a two-byte character.
            QByteArray file = "a";
            for (int i = 0; i < 3000; ++i)
                file += "\xc3\xa9";  // é
            file += "\nend\n";
            QTest::newRow("cut inside a character")
                << file << "" << QStringList{QChar(0xFFFD) + QString(2997, QChar(0xE9)), "end"};
        }
        QTest::newRow("invalid byte") << QByteArray("ok\xffyes\n") << "" << QStringList{QStringLiteral("ok\uFFFDyes")};
        QTest::newRow("fee account hidden twice")
            << QByteArray("use pool -u alpha1.cvfee-mac and alpha1.cvfee-mac\nother\n") << "alpha1"
            << QStringList{"use pool -u <Tolva fee account>.cvfee-mac and <Tolva fee account>.cvfee-mac", "other"};
        QTest::newRow("no fee account") << QByteArray("use pool -u alpha1.cvfee-mac\n") << ""
                                        << QStringList{"use pool -u alpha1.cvfee-mac"};
        QTest::newRow("only line feeds") << QByteArray("\n\n\n") << "" << QStringList{};
    }
    void tail()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, feeUser);
        QFETCH(QStringList, tail);

        Rig rig;
        if (!feeUser.isEmpty())
            rig.m->fee()->change([&](FeeLedger &f) { f.setUser(feeUser); });
        rig.m->session()->setMinerTail({QStringLiteral("earlier")});
        rig.log(file);
        rig.m->session()->readLog();
        QCOMPARE(rig.m->session()->minerTail(), tail);
    }

    // Real XMRig output: the last 14 lines of the captured log.
    void realLog()
    {
        const QByteArray file = readFile(QStringLiteral(TOLVA_FIXTURES_DIR "/xmrig/miner-log-mining.txt"));
        QVERIFY(!file.isEmpty());
        Rig rig;
        rig.log(file);
        rig.m->session()->readLog();
        const QStringList all = QString::fromUtf8(file).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(rig.m->session()->minerTail(), all.mid(all.size() - 14));
    }

    // Nothing to read: the shown tail stays as it was.
    void nothingToRead_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << false;
        QTest::newRow("empty") << true;
    }
    void nothingToRead()
    {
        QFETCH(bool, exists);
        Rig rig;
        rig.log("kept 1\nkept 2\n");
        rig.m->session()->readLog();
        QFile::remove(rig.m->session()->logURL());
        if (exists)
            rig.log("");
        QSignalSpy spy(rig.m->session(), &MiningSession::minerTailChanged);
        rig.m->session()->readLog();
        QCOMPARE(rig.m->session()->minerTail(), (QStringList{"kept 1", "kept 2"}));
        QCOMPARE(spy.count(), 0);
    }

    void notifiesOnlyOnChange()
    {
        Rig rig;
        QSignalSpy spy(rig.m->session(), &MiningSession::minerTailChanged);
        rig.log(numberedLines(1, 20));
        rig.m->session()->readLog();
        rig.m->session()->readLog();
        QCOMPARE(spy.count(), 1);
        rig.log(numberedLines(1, 21));
        rig.m->session()->readLog();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(rig.m->session()->minerTail().last(), numberedList(21, 21).first());
    }

    // The file is read again only when it or the way its tail is shown has
    // changed: a rewrite of the same size, a file put in its place, the fee
    // account becoming known each show at the next reading.
    void readAgainOnChange()
    {
        Rig rig;
        const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1800000000);
        auto stamp = [&](const QDateTime &t) {
            QFile f(rig.m->session()->logURL());
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(t, QFileDevice::FileModificationTime));
        };
        rig.log("use pool -u alpha1.cvfee-mac\n");
        stamp(t0);
        rig.m->session()->readLog();
        QCOMPARE(rig.m->session()->minerTail(), QStringList{"use pool -u alpha1.cvfee-mac"});

        // Same size, a later time.
        rig.log("use pool -u alpha2.cvfee-mac\n");
        stamp(t0.addSecs(1));
        rig.m->session()->readLog();
        QCOMPARE(rig.m->session()->minerTail(), QStringList{"use pool -u alpha2.cvfee-mac"});

        // Same size and time, another file.
        const QString other = rig.dir.path() + "/other-log.txt";
        writeFile(other, "use pool -u alpha3.cvfee-mac\n");
        {
            QFile f(other);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(t0.addSecs(1), QFileDevice::FileModificationTime));
        }
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(rig.m->session()->logURL()).constData()) == 0);
        rig.m->session()->readLog();
        QCOMPARE(rig.m->session()->minerTail(), QStringList{"use pool -u alpha3.cvfee-mac"});

        // The file as it was, the fee account now known.
        rig.m->fee()->change([](FeeLedger &f) { f.setUser(QStringLiteral("alpha3")); });
        rig.m->session()->readLog();
        QCOMPARE(rig.m->session()->minerTail(), QStringList{"use pool -u <Tolva fee account>.cvfee-mac"});
    }

    // Only the end of the file is read: a log far larger than memory (a
    // sparse file) costs the same as a small one.
    void hugeLog()
    {
        Rig rig;
        QFile f(rig.m->session()->logURL());
        QVERIFY(f.open(QIODevice::WriteOnly));
        const qint64 huge = qint64(64) << 30;  // 64 GiB, almost all of it a hole
        if (!f.resize(huge))
            QSKIP("the file system cannot make sparse files");
        QVERIFY(f.seek(huge));
        f.write("\nlast words\n");
        f.close();

        rig.m->session()->readLog();
        QCOMPARE(rig.m->session()->minerTail().size(), 2);
        QCOMPARE(rig.m->session()->minerTail().last(), QStringLiteral("last words"));
        // The hole reads as NUL characters, which are text like any other.
        QCOMPARE(rig.m->session()->minerTail().first(), QString(6000 - 12, QChar(0)));
        f.remove();
    }
};

QTEST_GUILESS_MAIN(TestLogTail)
#include "test_logtail.moc"
