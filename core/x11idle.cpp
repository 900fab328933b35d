#include "x11idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace x11idle {

void *open(const QByteArray &display)
{
    if (display.isEmpty())
        return nullptr;
    Display *d = XOpenDisplay(display.constData());
    if (!d)
        return nullptr;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(d, &event, &error)) {
        XCloseDisplay(d);
        return nullptr;
    }
    return d;
}

std::optional<double> idleMs(void *connection)
{
    if (!connection)
        return std::nullopt;
    Display *d = static_cast<Display *>(connection);
    XScreenSaverInfo *info = XScreenSaverAllocInfo();
    if (!info)
        return std::nullopt;
    std::optional<double> out;
    if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info))
        out = double(info->idle);
    XFree(info);
    return out;
}

void close(void *connection)
{
    if (connection)
        XCloseDisplay(static_cast<Display *>(connection));
}

} // namespace x11idle
