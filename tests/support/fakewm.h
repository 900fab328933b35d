// Plays the window manager on an X server for a test: makes windows, marks
// them full screen or not, and names the active one on the root window, as
// an EWMH window manager does. Xlib stays inside fakewm.cpp.
#pragma once

#include <QByteArray>

class FakeWindowManager {
public:
    explicit FakeWindowManager(const QByteArray &display);
    ~FakeWindowManager();
    bool connected() const { return m_display != nullptr; }

    // A new top-level window, full screen or not; its id.
    unsigned long window(bool fullScreen);
    void destroy(unsigned long window);
    // Names `window` (0 for none) the active window.
    void activate(unsigned long window);
    // Names no active window at all: a desktop without such a manager.
    void forgetActive();

    // A top-level window whose WM_NAME is `title`, the one on screen if any
    // (0 for none).
    unsigned long windowNamed(const QByteArray &title);
    // Whether `window` is on screen.
    bool viewable(unsigned long window);
    // Asks `window` to close, as a window manager's close button does
    // (WM_DELETE_WINDOW).
    void askToClose(unsigned long window);

private:
    void *m_display = nullptr;
};
