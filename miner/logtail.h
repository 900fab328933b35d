// XMRig's log tail: the last lines of its log file for the Log tab.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The last lines of the file at `path`, reading only its end however long
// XMRig has been writing; none when there is nothing to read.
std::optional<QStringList> readLogTail(const QString &path);
