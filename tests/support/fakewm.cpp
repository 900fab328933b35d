/*
 * Writes the properties and events an EWMH window manager would, over one X connection opened in
 * the constructor and closed in the destructor. Each change ends with XSync, which returns only
 * once the server has processed it, so another client that looks afterwards finds it in place. The
 * methods use the connection without a check, so connected() must be true before they are called.
 */
#include "fakewm.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
Display *dpy(void *d)
{
    return static_cast<Display *>(d);
}
} // namespace

FakeWindowManager::FakeWindowManager(const QByteArray &display) : m_display(XOpenDisplay(display.constData()))
{
    // Another client's window may go between a look at the tree and a look
    // at the window: the request then fails, which is an answer here, not a
    // reason for Xlib to end the test.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
}

FakeWindowManager::~FakeWindowManager()
{
    if (m_display)
        XCloseDisplay(dpy(m_display));
}

unsigned long FakeWindowManager::window(bool fullScreen)
{
    Display *d = dpy(m_display);
    // Created but never mapped here, so viewable() is false for it.
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 640, 480, 0, 0, 0);
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    const Atom state[] = {above, XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False)};
    // ABOVE is set either way; the count, 2 or 1, decides whether FULLSCREEN goes with it.
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(state), fullScreen ? 2 : 1);
    XSync(d, False);
    return w;
}

void FakeWindowManager::destroy(unsigned long window)
{
    XDestroyWindow(dpy(m_display), Window(window));
    XSync(dpy(m_display), False);
}

void FakeWindowManager::activate(unsigned long window)
{
    Display *d = dpy(m_display);
    const Window w = Window(window);
    // An id of 0 is still written, so the property exists and names none; forgetActive() removes
    // the property itself.
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&w), 1);
    XSync(d, False);
}

void FakeWindowManager::forgetActive()
{
    Display *d = dpy(m_display);
    XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
    XSync(d, False);
}

unsigned long FakeWindowManager::windowNamed(const QByteArray &title)
{
    Display *d = dpy(m_display);
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return 0;
    // A toolkit may keep more than one window of that name: the one on
    // screen wins.
    for (unsigned int i = 0; i < count; ++i) {
        char *name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            // The first match is kept even if hidden, and a later one replaces it only when
            // viewable: hidden A, visible B, hidden C gives B.
            if (title == name && (!found || viewable(children[i])))
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

bool FakeWindowManager::viewable(unsigned long window)
{
    XWindowAttributes a;
    // For a window already gone the call returns 0, since the error handler lets the failure pass.
    return window && XGetWindowAttributes(dpy(m_display), Window(window), &a) && a.map_state == IsViewable;
}

void FakeWindowManager::askToClose(unsigned long window)
{
    Display *d = dpy(m_display);
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers to the client that created the window.
    XSendEvent(d, Window(window), False, NoEventMask, &e);
    XSync(d, False);
}
