/*
 * Keeps the log-in start in a single place, the desktop entry file, with no second copy in the
 * settings. set() writes or removes that file; isOn() and startsHidden() read it back. The
 * Autostart object holds the last answers for QML, and its setters call refresh() after touching
 * the file, so the properties follow what is on disk even when a write fails.
 * startMiningOnLaunch() does the work behind the start argument that entryText() puts into the
 * command.
 */
#include "autostart.h"

#include "model/appmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace autostart {

namespace {

const QString programName = QStringLiteral("tolva-miner-arm");

// Quotes one argument of an Exec line: inside double quotes, `"`, `` ` ``, `$`
// and `\` take a backslash; then every `\` is doubled again for the value.
QString quoted(const QString &arg)
{
    static const QString plain = QStringLiteral(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,:");
    // An empty argument would vanish from the line without its quotes.
    bool needsQuotes = arg.isEmpty();
    for (const QChar c : arg)
        needsQuotes = needsQuotes || !plain.contains(c);
    if (!needsQuotes)
        return arg;
    QString q;
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            q += QLatin1Char('\\');
        q += c;
    }
    q = QLatin1Char('"') + q + QLatin1Char('"');
    // Must follow the escaping above, so that those backslashes are doubled too: a$b becomes a\$b,
    // then a\\$b, and a single backslash ends up as four.
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // A field code character must not be read as one.
    q.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return q;
}

// The value of `key` in the entry's [Desktop Entry] group, or "".
QString value(const QByteArray &entry, const QByteArray &key)
{
    bool inMain = false;
    for (QByteArray line : entry.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            // Keys of other groups are skipped, since a group for an extra action may carry its
            // own Exec.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain)
            continue;
        const qsizetype eq = line.indexOf('=');
        // Splits at the first `=`, so the value may contain more of them. The first match wins,
        // and a commented line does not match because its key begins with `#`.
        if (eq > 0 && line.left(eq).trimmed() == key)
            return QString::fromUtf8(line.mid(eq + 1).trimmed());
    }
    return QString();
}

} // namespace

QString entryPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QStringLiteral("/autostart/") + desktopId + QStringLiteral(".desktop");
}

QString execCommand(const QString &program)
{
    const QString found = QStandardPaths::findExecutable(programName);
    const QString self = QFileInfo(program).canonicalFilePath();
    // Canonical paths make a symbolic link on the search path match its target. If the search
    // finds a different copy, the bare name would start that one, so the full path is used.
    if (!found.isEmpty() && !self.isEmpty() && QFileInfo(found).canonicalFilePath() == self)
        return programName;
    // canonicalFilePath() is empty when the file does not exist; the path is then used as given.
    return quoted(self.isEmpty() ? program : self);
}

QByteArray entryText(const QString &program, bool hidden)
{
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Tolva Miner ARM\n"
                             "Comment=Start mining Monero when you log in\n")
        + "Exec=" + execCommand(program).toUtf8() + ' ' + startArgument.toUtf8()
        + (hidden ? ' ' + hiddenArgument.toUtf8() : QByteArray()) + '\n'
        + "Icon=" + desktopId.toUtf8() + '\n'
        + QByteArrayLiteral("Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n");
}

bool isOn()
{
    QFile f(entryPath());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // An entry is a few hundred bytes; a bigger file is read no further.
    const QByteArray entry = f.read(64 * 1024);
    // A missing key reads as "" and so leaves the entry on.
    return value(entry, "Hidden") != QLatin1String("true")
        && value(entry, "X-GNOME-Autostart-enabled") != QLatin1String("false");
}

bool startsHidden()
{
    QFile f(entryPath());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Looks for a whole word: `tolva-miner-arm --start-mining --hidden` splits into three, and the
    // last one matches.
    return value(f.read(64 * 1024), "Exec").split(QLatin1Char(' ')).contains(hiddenArgument);
}

QString set(bool on, const QString &program, bool hidden)
{
    const QString path = entryPath();
    if (!on) {
        // Removing an entry that is not there counts as success.
        if (QFile::exists(path) && !QFile::remove(path))
            return QCoreApplication::translate("Autostart", "Could not remove %1.").arg(QDir::toNativeSeparators(path));
        return QString();
    }
    // QSaveFile replaces the target only at commit(), so a failure in any step leaves the previous
    // entry as it was. The folder must exist before open().
    QSaveFile f(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !f.open(QIODevice::WriteOnly)
        || f.write(entryText(program, hidden)) < 0 || !f.commit())
        return QCoreApplication::translate("Autostart", "Could not write %1.").arg(QDir::toNativeSeparators(path));
    return QString();
}

void startMiningOnLaunch(AppModel *m)
{
    QMetaObject::invokeMethod(
        m,
        [m] {
            // Tested when the call runs, not when it is queued, so a start made in between is not
            // toggled again.
            if (!m->want())
                m->toggle();
        },
        Qt::QueuedConnection);
}

} // namespace autostart

Autostart::Autostart(QObject *parent) : QObject(parent)
{
    refresh();
}

void Autostart::refresh()
{
    const bool now = autostart::isOn();
    // Always false while the entry is off, so turning it off also forgets the hidden choice.
    const bool hidden = now && autostart::startsHidden();
    if (now != m_on || hidden != m_hidden) {
        m_on = now;
        m_hidden = hidden;
        emit onChanged();
    }
}

QString Autostart::setOn(bool on)
{
    // Switching on an entry that is already on keeps its hidden argument; from off, m_hidden is
    // false and the entry starts with the window.
    const QString failure = autostart::set(on, QCoreApplication::applicationFilePath(), on && m_hidden);
    refresh();
    return failure;
}

QString Autostart::setHidden(bool hidden)
{
    // Without this, set(true, ...) would create an entry and switch the log-in start on.
    if (!m_on)
        return QString();
    const QString failure = autostart::set(true, QCoreApplication::applicationFilePath(), hidden);
    refresh();
    return failure;
}
