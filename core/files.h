// Writing the application's small state files.
#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's bytes atomically (a crash leaves the old or the new file,
// never a torn one). Returns false on any failure.
bool writeFileAtomically(const QString &path, const QByteArray &bytes);
