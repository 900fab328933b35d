/*
 * Answers questions about the person's activity over one Xlib connection, passed around as an
 * opaque pointer. open() comes first, since it installs the error handler that property32() relies
 * on to survive vanished windows. listenForInput() must succeed before inputSeen() can recognise
 * an event, because it stores the opcode that inputSeen() compares. A null connection is accepted
 * throughout and gives no value, false or -1.
 */
#include "x11idle.h"

#include <QList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>

#include <atomic>

namespace {

// A window may go away between two requests about it: the error that
// follows is noted here instead of ending the process (Xlib's default).
std::atomic<int> lastError{0};
int noteError(Display *, XErrorEvent *e)
{
    lastError = e->error_code;
    return 0;
}

// The property `name` of `window` as a list of 32-bit items of `type`;
// nothing where the window has none or has gone away.
std::optional<QList<unsigned long>> property32(Display *d, Window window, const char *name, Atom type)
{
    // True asks only for an existing atom: a name nobody has interned cannot be a property of a
    // window.
    const Atom atom = XInternAtom(d, name, True);
    if (atom == None)
        return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // Cleared first, so that an error left by an earlier request does not spoil this answer.
    lastError = 0;
    const int status = XGetWindowProperty(d, window, atom, 0, 64, False, type, &actual, &format, &count, &after, &data);
    XSync(d, False);
    std::optional<QList<unsigned long>> out;
    // A missing property also returns Success, but with type None and format 0, so the type and
    // format are checked too.
    if (status == Success && lastError == 0 && actual == type && format == 32) {
        QList<unsigned long> items;
        // Xlib hands out format 32 items as C longs, 8 bytes each on 64-bit Linux, so reading them
        // as 32-bit integers would split every value.
        const auto *values = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < count; ++i)
            items.append(values[i]);
        out = items;
    }
    if (data)
        XFree(data);
    return out;
}

} // namespace

namespace x11idle {

void *open(const QByteArray &display)
{
    if (display.isEmpty())
        return nullptr;
    Display *d = XOpenDisplay(display.constData());
    if (!d)
        return nullptr;
    // The handler serves the whole process, not just this connection.
    XSetErrorHandler(noteError);
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(d, &event, &error)) {
        // The caller gets only nullptr and could not close the connection itself.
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

std::optional<bool> activeFullScreen(void *connection)
{
    if (!connection)
        return std::nullopt;
    Display *d = static_cast<Display *>(connection);
    const std::optional<QList<unsigned long>> active =
        property32(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active)
        return std::nullopt;
    if (active->isEmpty() || active->constFirst() == None)
        return false;  // no window has the focus
    const Atom fullScreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", True);
    const std::optional<QList<unsigned long>> state =
        property32(d, Window(active->constFirst()), "_NET_WM_STATE", XA_ATOM);
    // A window without the state property, or one that closed since the first request, counts as
    // not full screen.
    return fullScreen != None && state && state->contains(fullScreen);
}

namespace {
// Extension opcodes are positive, so -1 matches no event until listenForInput() has succeeded.
int xiOpcode = -1;  // XInput's major opcode on the one display listened to
}

bool listenForInput(void *connection)
{
    if (!connection)
        return false;
    Display *d = static_cast<Display *>(connection);
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error))
        return false;
    // The client must announce its XInput2 version before selecting events; the call overwrites
    // both numbers with what the server supports.
    int major = 2, minor = 2;
    if (XIQueryVersion(d, &major, &minor) != Success)
        return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllDevices, int(sizeof(bits)), bits};
    if (XISelectEvents(d, DefaultRootWindow(d), &mask, 1) != Success)
        return false;
    // The selection would otherwise stay in Xlib's buffer while the caller waits on the socket for
    // events.
    XFlush(d);
    xiOpcode = opcode;
    return true;
}

int socket(void *connection)
{
    return connection ? ConnectionNumber(static_cast<Display *>(connection)) : -1;
}

bool inputSeen(void *connection)
{
    if (!connection)
        return false;
    Display *d = static_cast<Display *>(connection);
    bool seen = false;
    // Empties the queue rather than stopping at the first match: events Xlib has already read no
    // longer make the socket readable.
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.xcookie.type == GenericEvent && e.xcookie.extension == xiOpcode) {
            // Only raw keys, buttons and motion were selected, so the event's arrival is enough
            // and its data is released unread.
            seen = true;
            if (XGetEventData(d, &e.xcookie))
                XFreeEventData(d, &e.xcookie);
        }
    }
    return seen;
}

void close(void *connection)
{
    if (connection)
        XCloseDisplay(static_cast<Display *>(connection));
}

} // namespace x11idle
