// XMRig's log tail: the last lines of "miner-log.txt" for the Log tab.
#include "core/miner.h"

#include <QFile>

#include <algorithm>

namespace {

constexpr qint64 tailBytes = 6000;
constexpr qsizetype tailLines = 14;

} // namespace

void Miner::readLog()
{
    QFile f(logURL());
    if (!f.open(QIODevice::ReadOnly))
        return;
    // Only the end of the file is read, however long XMRig has been writing.
    const qint64 size = f.size();
    if (size <= 0)
        return;
    if (!f.seek(std::max<qint64>(0, size - tailBytes)))
        return;
    const QByteArray bytes = f.read(tailBytes);
    if (bytes.isEmpty())
        return;

    // The cut may fall inside a character: invalid sequences become U+FFFD.
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() > tailLines)
        lines = lines.mid(lines.size() - tailLines);
    for (QString &line : lines)
        line = hideFee(line);
    setMinerTail(lines);  // notifies only on a real change
}
