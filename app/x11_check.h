// A connection to the X display that DISPLAY names, held while the program creates its first
// window: the GUI library aborts the process on a display it cannot reach, so the program
// connects first itself and reports the failure. It also tells the windows where they fit.
#pragma once

class X11Connection {
public:
    // Connects to the display DISPLAY names; reachable() tells whether that worked.
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool reachable() const { return display_ != nullptr; }

    // The part of the screen that windows may take: the window manager's work area of the
    // current desktop (the screen less its panels), or the whole screen where no window manager
    // says one. managed tells whether a window manager said one, and so frames the windows.
    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
        bool managed = false;
    };
    // False when unreachable.
    bool workArea(Area& area) const;

private:
    void* display_ = nullptr; // Xlib's Display, kept out of this header (its names clash)
};
