#include "fakewm.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
Display *dpy(void *d)
{
    return static_cast<Display *>(d);
}
} // namespace

FakeWindowManager::FakeWindowManager(const QByteArray &display) : m_display(XOpenDisplay(display.constData())) {}

FakeWindowManager::~FakeWindowManager()
{
    if (m_display)
        XCloseDisplay(dpy(m_display));
}

unsigned long FakeWindowManager::window(bool fullScreen)
{
    Display *d = dpy(m_display);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 640, 480, 0, 0, 0);
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    const Atom state[] = {above, XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False)};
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
