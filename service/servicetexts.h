// The companion service answers a failed request with a one-line text in
// English ({"error": "..."}). The window shows the ones it can meet in its own
// language; the service's other texts are shown as they come.
#pragma once

#include <QString>

namespace serviceTexts {

// `text` from the service in the window's language. A text with a value in
// it ("Too many tries; wait 5 minutes before the next.") is matched by its
// pattern, and the value is translated as well when it is a known one.
QString shown(const QString &text);

} // namespace serviceTexts
