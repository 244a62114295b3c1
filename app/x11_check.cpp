#include "app/x11_check.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The CARDINAL values of a property of the root window (32-bit items, read as longs).
int rootCardinals(Display* dpy, const char* name, long* values, int count) {
    const Atom property = XInternAtom(dpy, name, True);
    if (property == None)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), property, 0, 1024, False, XA_CARDINAL,
                           &type, &format, &items, &after, &data) != Success ||
        data == nullptr)
        return 0;
    int got = 0;
    if (type == XA_CARDINAL && format == 32) {
        const long* longs = reinterpret_cast<const long*>(data);
        for (; got < count && static_cast<unsigned long>(got) < items; ++got)
            values[got] = longs[got];
    }
    XFree(data);
    return got;
}

} // namespace

X11Connection::X11Connection() : display_(XOpenDisplay(nullptr)) {}

X11Connection::~X11Connection() {
    if (display_ != nullptr)
        XCloseDisplay(static_cast<Display*>(display_));
}

bool X11Connection::workArea(Area& area) const {
    Display* dpy = static_cast<Display*>(display_);
    if (dpy == nullptr)
        return false;
    area = Area{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy)),
                false};
    long desktop = 0;
    if (rootCardinals(dpy, "_NET_CURRENT_DESKTOP", &desktop, 1) != 1 || desktop < 0)
        desktop = 0;
    // Four values per desktop: x, y, width, height.
    long values[4 * 64];
    const int n = rootCardinals(dpy, "_NET_WORKAREA", values, 4 * 64);
    const int at = desktop < 64 && 4 * desktop + 3 < n ? int(4 * desktop) : 0;
    if (n >= at + 4 && values[at + 2] > 0 && values[at + 3] > 0)
        area = Area{int(values[at]), int(values[at + 1]), int(values[at + 2]), int(values[at + 3]),
                    true};
    return true;
}
