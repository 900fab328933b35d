/*
 * Builds the texts that name the computer for a given platform, archive and processor, and
 * translates a copy of them for the window. platformWords() fills a record in English, with
 * archiveFor() describing the download; buildWords() makes the running build's record on first use
 * and returns that same one afterwards. shown() can only find a text under the context it was
 * marked with here, so the two have to change together.
 */
#include "platform.h"

#include "build_settings.h"
#include "pauserules.h"

#include <QCoreApplication>

#include <QSysInfo>
#include <QUrl>

namespace {

// A processor as people who install software for it know it.
QString cpuWords(const QString &cpu)
{
    if (cpu == QLatin1String("x86_64"))
        return QStringLiteral("x86-64");
    if (cpu == QLatin1String("i386"))
        return QStringLiteral("x86");
    if (cpu == QLatin1String("power64"))
        return QStringLiteral("ppc64el");
    return cpu;  // "arm64", "riscv64", "arm"...
}

} // namespace

PlatformWords platformWords(Platform platform, const QString &archiveUrl, const QString &cpu)
{
    PlatformWords w;
    w.archiveFor = archiveFor(archiveUrl);
    w.systemName = (platform == Platform::MacOS ? QStringLiteral("macOS ") : QStringLiteral("Linux ")) + cpuWords(cpu);
    if (platform == Platform::MacOS) {
        // QT_TRANSLATE_NOOP only marks the words for translation and yields the English. The two
        // pause reasons are marked under "Pauses" since shown() hands them to pauses::shown(); its
        // own lambda looks up "PlatformWords".
        w.machine = QString::fromUtf8(QT_TRANSLATE_NOOP("PlatformWords", "Mac"));
        w.machineTitle = w.machine;
        w.hotReason = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "Mac is hot"));
        w.inUseReason = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "you are using this Mac"));
        // Not marked for translation: Settings::defaultWorker() can return it as it stands, so it
        // must be a valid worker name by itself.
        w.workerFallback = QStringLiteral("Mac");
        w.signInNote = QString::fromUtf8(
            QT_TRANSLATE_NOOP("PlatformWords", "Optional. Use the same account as Tolva Miner on your PC."));
    } else {
        w.machine = QString::fromUtf8(QT_TRANSLATE_NOOP("PlatformWords", "computer"));
        w.machineTitle = QString::fromUtf8(QT_TRANSLATE_NOOP("PlatformWords", "Computer"));
        w.hotReason = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "computer is hot"));
        w.inUseReason = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "you are using this computer"));
        w.workerFallback = QStringLiteral("Linux");
        // Mining pauses while signed out, so the account is not optional here.
        w.signInNote = QString::fromUtf8(QT_TRANSLATE_NOOP(
            "PlatformWords", "Mining needs a Tolva account: it pauses while you are signed out. "
                             "Use the same account on every computer and the website shows them all."));
    }
    return w;
}

PlatformWords PlatformWords::shown() const
{
    const auto tr = [](const QString &words) {
        return words.isEmpty() ? words : QCoreApplication::translate("PlatformWords", words.toUtf8().constData());
    };
    // Starting from a copy carries workerFallback and systemName over untranslated.
    PlatformWords w = *this;
    w.machine = tr(machine);
    w.machineTitle = tr(machineTitle);
    w.hotReason = pauses::shown(hotReason);
    w.inUseReason = pauses::shown(inUseReason);
    w.archiveFor = tr(archiveFor);
    w.signInNote = tr(signInNote);
    return w;
}

QString archiveFor(const QString &archiveUrl)
{
    struct Build {
        const char *suffix;
        const char *words;
    };
    // No suffix here is the ending of another, so the order does not matter.
    static const Build builds[] = {
        {"-linux-static-x64.tar.gz", QT_TRANSLATE_NOOP("PlatformWords", "for Linux x86-64")},
        {"-linux-x64.tar.gz", QT_TRANSLATE_NOOP("PlatformWords", "for Linux x86-64")},
        {"-macos-arm64.tar.gz", QT_TRANSLATE_NOOP("PlatformWords", "for Apple Silicon")},
        {"-macos-x64.tar.gz", QT_TRANSLATE_NOOP("PlatformWords", "for Intel Macs")},
    };
    const QString file = QUrl(archiveUrl).fileName();
    for (const Build &b : builds)
        if (file.endsWith(QLatin1String(b.suffix)))
            return QLatin1String(b.words);
    return QString();
}

Platform buildPlatform()
{
#ifdef Q_OS_MACOS
    return Platform::MacOS;
#else
    return Platform::Linux;
#endif
}

QString buildCpu()
{
    return QSysInfo::buildCpuArchitecture();
}

const PlatformWords &buildWords()
{
    // Made once, in English, so a change of language does not touch it.
    static const PlatformWords w =
        platformWords(buildPlatform(), QStringLiteral(TOLVA_DEFAULT_XMRIG_URL));
    return w;
}
