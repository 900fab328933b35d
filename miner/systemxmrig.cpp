#include "systemxmrig.h"

#include "installer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

struct Answer {
    bool ended = false;  // ran and exited by itself within the bound
    int status = -1;
    QByteArray out;
};

// Runs `program` with `args` (no input, the C locale so that answers are
// not translated) and returns its standard output once it has exited.
QCoro::Task<Answer> ask(QString program, QStringList args, std::chrono::milliseconds bound)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args, QIODevice::ReadOnly);
    if (!co_await processEnded(&p, bound)) {
        p.kill();
        co_await processEnded(&p, std::chrono::seconds(5));
        co_return Answer{};
    }
    if (p.error() == QProcess::FailedToStart || p.exitStatus() != QProcess::NormalExit)
        co_return Answer{};
    co_return Answer{true, p.exitCode(), p.readAllStandardOutput()};
}

// The package managers asked, in order: the first found on PATH answers.
struct Owner {
    const char *tool;
    const char *option;
};
const Owner owners[] = {
    {"dpkg-query", "-S"},
    {"rpm", "-qf"},
    {"pacman", "-Qqo"},
};

} // namespace

QVariantMap SystemXmrig::toMap() const
{
    return {{QStringLiteral("looked"), looked},   {QStringLiteral("path"), path},
            {QStringLiteral("version"), version}, {QStringLiteral("package"), package},
            {QStringLiteral("problem"), problem}, {QStringLiteral("places"), places},
            {QStringLiteral("usable"), usable()}};
}

QString SystemXmrig::refusal() const
{
    return path.isEmpty() ? QCoreApplication::translate("SystemXmrig", "No XMRig from the system's package manager was found.")
                          : problem;
}

QString ownerFromAnswer(const QString &tool, const QString &path, const QByteArray &answer)
{
    const QStringList lines = QString::fromUtf8(answer).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (tool == QLatin1String("dpkg-query")) {
        // "xmrig: /usr/bin/xmrig", "xmrig:arm64: /usr/bin/xmrig"; the
        // argument is a pattern, so only a line for exactly this path counts,
        // and diversions ("diversion by ... from: ...") name no owner.
        const QString tail = QStringLiteral(": ") + path;
        for (const QString &line : lines)
            if (line.endsWith(tail) && !line.startsWith(QLatin1String("diversion by ")))
                return line.chopped(tail.size()).trimmed();
        return QString();
    }
    // rpm and pacman name the package alone.
    return lines.isEmpty() ? QString() : lines.first().trimmed();
}

QString versionFromAnswer(const QByteArray &answer)
{
    static const QRegularExpression first(QStringLiteral("\\AXMRig (\\d+\\.\\d+\\.\\d+\\S*)"));
    const QRegularExpressionMatch m = first.match(QString::fromUtf8(answer));
    return m.hasMatch() ? m.captured(1) : QString();
}

QCoro::Task<SystemXmrig> lookForSystemXmrig(QStringList places, std::chrono::milliseconds bound)
{
    SystemXmrig found;
    found.places = places;
    for (const QString &place : places) {
        const QFileInfo info(place);
        if (info.isFile() && info.isExecutable()) {
            found.path = place;
            break;
        }
    }
    if (found.path.isEmpty()) {
        found.looked = true;
        co_return found;
    }

    // Nothing is run before the package manager has vouched for it.
    QString tool;
    QString program;
    QString option;
    for (const Owner &o : owners) {
        program = QStandardPaths::findExecutable(QLatin1String(o.tool));
        if (!program.isEmpty()) {
            tool = QLatin1String(o.tool);
            option = QLatin1String(o.option);
            break;
        }
    }
    if (tool.isEmpty()) {
        found.problem = QCoreApplication::translate("SystemXmrig", "No package manager (dpkg, rpm or pacman) is there to tell where %1 comes from, "
                             "so it is not used.").arg(found.path);
        found.looked = true;
        co_return found;
    }
    // The arguments are made before the co_await: GCC 12 cannot keep an
    // initializer list's array in a coroutine frame.
    const QStringList ownerArgs = {option, found.path};
    const Answer owner = co_await ask(program, ownerArgs, bound);
    if (!owner.ended) {
        found.problem = QCoreApplication::translate("SystemXmrig", "The package manager did not answer about %1, so it is not used.").arg(found.path);
        found.looked = true;
        co_return found;
    }
    found.package = owner.status == 0 ? ownerFromAnswer(tool, found.path, owner.out) : QString();
    if (found.package.isEmpty()) {
        found.problem = QCoreApplication::translate("SystemXmrig", "%1 was not installed by the system's package manager, so it is not used.")
                            .arg(found.path);
        found.looked = true;
        co_return found;
    }

    const QStringList versionArgs = {QStringLiteral("--version")};
    const Answer version = co_await ask(found.path, versionArgs, bound);
    found.version = version.ended && version.status == 0 ? versionFromAnswer(version.out) : QString();
    if (found.version.isEmpty())
        found.problem = QCoreApplication::translate("SystemXmrig", "%1 did not answer as XMRig does, so it is not used.").arg(found.path);
    else if (found.version.section(QLatin1Char('.'), 0, 0).toInt() < 6)
        found.problem = QCoreApplication::translate("SystemXmrig", "XMRig %1 at %2 is too old (6.0 or newer is needed).").arg(found.version, found.path);
    found.looked = true;
    co_return found;
}
