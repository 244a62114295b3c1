// A connection to the X display that DISPLAY names, held while the program creates its first
// window: the GUI library aborts the process on a display it cannot reach, so the program
// connects first itself and reports the failure.
#pragma once

class X11Connection {
public:
    // Connects to the display DISPLAY names; reachable() tells whether that worked.
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool reachable() const { return display_ != nullptr; }

private:
    void* display_ = nullptr; // Xlib's Display, kept out of this header (its names clash)
};
