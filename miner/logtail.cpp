/*
 * Opens the file afresh on each call, takes at most its last 6000 bytes and returns the last 14
 * non-empty lines found in them.
 */
#include "logtail.h"

#include <QFile>

#include <algorithm>

namespace {

constexpr qint64 tailBytes = 6000;
constexpr qsizetype tailLines = 14;

} // namespace

std::optional<QStringList> readLogTail(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = f.size();
    if (size <= 0)
        return std::nullopt;
    if (!f.seek(std::max<qint64>(0, size - tailBytes)))
        return std::nullopt;
    const QByteArray bytes = f.read(tailBytes);
    if (bytes.isEmpty())
        return std::nullopt;

    // The cut may fall inside a character: invalid sequences become U+FFFD.
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first line read may have lost its beginning to the cut; it is dropped only when more
    // than 14 lines came back.
    if (lines.size() > tailLines)
        lines = lines.mid(lines.size() - tailLines);
    return lines;
}
