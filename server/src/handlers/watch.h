// What the watcher for stopped and sick rigs sends that others need too: the
// body of a test push, in the push format every alert uses.
#pragma once

#include <QByteArray>
#include <QString>

namespace tolva {

// {"kind":"test","rig":"","rigs":[],"title","message","time","url","test":true}
QByteArray testPushBody(double t, const QString &rigsUrl);

} // namespace tolva
