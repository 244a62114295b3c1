#include "app/x11_check.h"

#include <X11/Xlib.h>

X11Connection::X11Connection() : display_(XOpenDisplay(nullptr)) {}

X11Connection::~X11Connection() {
    if (display_ != nullptr)
        XCloseDisplay(static_cast<Display*>(display_));
}
