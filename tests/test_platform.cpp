// The words that name the kind of computer, for both builds, and the XMRig
// build named after the release archive.
#include "core/platform.h"
#include "build_settings.h"

#include <QSysInfo>
#include <QTest>

// Checks the words that describe the computer and the XMRig archive. archiveFor() and
// platformWords() get the platform, archive and processor as arguments, so the tables cover macOS
// and Linux wording from a single build. The last two tests turn to buildPlatform() and
// buildWords(), whose results belong to the build itself, and compare them with the preprocessor's
// view, the running processor and TOLVA_DEFAULT_XMRIG_URL.
class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void archive_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("words");
        const QString release = QStringLiteral("https://github.com/xmrig/xmrig/releases/download/v6.27.0/");
        QTest::newRow("Linux static x64") << release + "xmrig-6.27.0-linux-static-x64.tar.gz" << "for Linux x86-64";
        QTest::newRow("Linux x64") << release + "xmrig-6.27.0-linux-x64.tar.gz" << "for Linux x86-64";
        QTest::newRow("macOS arm64") << release + "xmrig-6.27.0-macos-arm64.tar.gz" << "for Apple Silicon";
        QTest::newRow("macOS x64") << release + "xmrig-6.27.0-macos-x64.tar.gz" << "for Intel Macs";
        // The host and folder play no part: the file name alone decides, so a mirror gets the same
        // words as the official address.
        QTest::newRow("local mirror") << "http://127.0.0.1:8000/xmrig-6.27.0-linux-static-x64.tar.gz"
                                      << "for Linux x86-64";
        // The path ends in x.zip. The macOS name stands only in the query, so a search through the
        // whole address would give a wrong answer.
        QTest::newRow("query does not count") << release + "x.zip?f=xmrig-6.27.0-macos-arm64.tar.gz" << "";
        // The processor part is one that is known for Linux, but the system is not, so there are
        // no words: both parts have to match.
        QTest::newRow("unknown build") << release + "xmrig-6.27.0-freebsd-static-x64.tar.gz" << "";
        QTest::newRow("empty") << "" << "";
    }
    void archive()
    {
        QFETCH(QString, url);
        QFETCH(QString, words);
        QCOMPARE(archiveFor(url), words);
    }

    void words_data()
    {
        // The enum travels through the table as an int, a type QFETCH knows without registration,
        // and is cast back in words().
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("machineTitle");
        QTest::addColumn<QString>("hotReason");
        QTest::addColumn<QString>("workerFallback");
        QTest::addColumn<QString>("signInNote");
        QTest::newRow("macOS") << int(Platform::MacOS) << "Mac" << "Mac" << "Mac is hot" << "Mac"
                               << "Optional. Use the same account as Tolva Miner on your PC.";
        QTest::newRow("Linux") << int(Platform::Linux) << "computer" << "Computer" << "computer is hot" << "Linux"
                               << "Mining needs a Tolva account: it pauses while you are signed out. Use the same "
                                  "account on every computer and the website shows them all.";
    }
    void words()
    {
        QFETCH(int, platform);
        QFETCH(QString, machine);
        QFETCH(QString, machineTitle);
        QFETCH(QString, hotReason);
        QFETCH(QString, workerFallback);
        QFETCH(QString, signInNote);
        // Both rows pass the macOS archive on purpose. The Linux row must also yield "for Apple
        // Silicon", which shows that these words follow the file name and not the platform.
        const PlatformWords w = platformWords(Platform(platform), QStringLiteral("xmrig-6.27.0-macos-arm64.tar.gz"));
        QCOMPARE(w.machine, machine);
        QCOMPARE(w.machineTitle, machineTitle);
        QCOMPARE(w.hotReason, hotReason);
        QCOMPARE(w.workerFallback, workerFallback);
        QCOMPARE(w.signInNote, signInNote);
        QCOMPARE(w.archiveFor, QStringLiteral("for Apple Silicon"));
    }

    // The card names the platform that has no archive as people know it.
    void systemName_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("cpu");  // as QSysInfo names it
        QTest::addColumn<QString>("name");
        QTest::newRow("Linux arm64") << int(Platform::Linux) << "arm64" << "Linux arm64";
        // The underscore becomes a hyphen, which makes the name agree with the archive's "for
        // Linux x86-64"; buildArchiveRunsHere() builds on that agreement.
        QTest::newRow("Linux x86-64") << int(Platform::Linux) << "x86_64" << "Linux x86-64";
        QTest::newRow("Linux 32-bit x86") << int(Platform::Linux) << "i386" << "Linux x86";
        // The names on the card can differ entirely from those of QSysInfo: power64 is shown as
        // ppc64el, and i386 above as x86.
        QTest::newRow("Linux POWER") << int(Platform::Linux) << "power64" << "Linux ppc64el";
    }
    void systemName()
    {
        QFETCH(int, platform);
        QFETCH(QString, cpu);
        QFETCH(QString, name);
        // No archive is given, so the system's name must come from the platform and processor
        // alone.
        QCOMPARE(platformWords(Platform(platform), QString(), cpu).systemName, name);
    }

    // This build is a Linux one and says so; its archive is the one it downloads.
    void thisBuild()
    {
#ifdef Q_OS_LINUX
        QCOMPARE(buildPlatform(), Platform::Linux);
        QCOMPARE(buildWords().machine, QStringLiteral("computer"));
#endif
#if defined(Q_OS_LINUX) && defined(Q_PROCESSOR_X86_64)
        QCOMPARE(buildWords().systemName, QStringLiteral("Linux x86-64"));
#elif defined(Q_OS_LINUX) && defined(Q_PROCESSOR_ARM_64)
        QCOMPARE(buildWords().systemName, QStringLiteral("Linux arm64"));
#endif
        // Compared on each platform, also where the blocks above are compiled out.
        QCOMPARE(buildWords().archiveFor, archiveFor(QStringLiteral(TOLVA_DEFAULT_XMRIG_URL)));
    }

    // The official archive this build downloads runs on the processor the
    // program runs on (under emulation, the emulated one), and where XMRig
    // publishes no archive the build names none: an archive for another
    // platform would install an XMRig that cannot start.
    void buildArchiveRunsHere()
    {
#ifndef Q_OS_LINUX
        QSKIP("XMRig's archives are named for Linux processors here");
#endif
        // currentCpuArchitecture() is asked at run time and may differ from the processor the
        // program was compiled for, so the comparison below is a real one.
        const QString running =
            platformWords(Platform::Linux, QString(), QSysInfo::currentCpuArchitecture()).systemName;
        QCOMPARE(buildWords().systemName, running);
        // Three cases follow: an official address is checked against the processor, an empty one
        // is right only where nothing is published, and one from elsewhere is skipped.
        const QString url = QStringLiteral(TOLVA_DEFAULT_XMRIG_URL);
        if (!url.isEmpty() && !url.startsWith(QLatin1String("https://github.com/xmrig/xmrig/releases/")))
            QSKIP("a distributor's archive: the distributor vouches for it");
        const bool published = running == QLatin1String("Linux x86-64");
        // This works in both directions: x86-64 without an address fails, and so does another
        // processor, such as arm64, with one.
        QCOMPARE(!url.isEmpty(), published);
        if (published)
            QCOMPARE(archiveFor(url), QStringLiteral("for ") + running);
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
