// The X side of the window tests, through Xlib and XTest.
#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>

struct XTestDisplay {
    Display *d = nullptr;
};

XTestDisplay *xtest_open() {
    Display *d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    int ev, err, major, minor;
    // Without XTest no keys can be faked, so the display is closed and null returned.
    if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
        XCloseDisplay(d);
        return nullptr;
    }
    return new XTestDisplay{d};
}

void xtest_close(XTestDisplay *x) {
    if (!x) return;
    XCloseDisplay(x->d);
    delete x;
}

unsigned long xtest_find_window(XTestDisplay *x, const char *title) {
    Window root_ret, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    // Only direct children of the root are searched; the first viewable one whose name equals
    // `title` wins.
    if (XQueryTree(x->d, DefaultRootWindow(x->d), &root_ret, &parent, &kids, &n))
        for (unsigned i = 0; i < n && !found; i++) {
            char *name = nullptr;
            XWindowAttributes a;
            if (XFetchName(x->d, kids[i], &name) && name && std::strcmp(name, title) == 0 &&
                XGetWindowAttributes(x->d, kids[i], &a) && a.map_state == IsViewable)
                found = kids[i];
            if (name) XFree(name);
        }
    if (kids) XFree(kids);
    return found;
}

void xtest_focus(XTestDisplay *x, unsigned long window) {
    XSetInputFocus(x->d, window, RevertToParent, CurrentTime);
    XSync(x->d, False);
}

std::vector<uint8_t> xtest_grab(XTestDisplay *x, unsigned long window, int left, int top, int width, int height) {
    // The sync makes the server finish earlier requests before the pixels are read.
    XSync(x->d, False);
    std::vector<uint8_t> px;
    XImage *img = XGetImage(x->d, window, left, top, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img) return px;
    for (int y = 0; y < height; y++) {
        const char *row = img->data + size_t(y) * img->bytes_per_line;
        // Each row is copied without the padding bytes_per_line may add: a width of 10 at 32 bits
        // per pixel copies 40 bytes, so the result's rows are packed.
        px.insert(px.end(), row, row + width * img->bits_per_pixel / 8);
    }
    XDestroyImage(img);
    return px;
}

void xtest_type(XTestDisplay *x, char letter) {
    char name[2] = {letter, 0};
    KeyCode code = XKeysymToKeycode(x->d, XStringToKeysym(name));
    XTestFakeKeyEvent(x->d, code, True, CurrentTime);
    XTestFakeKeyEvent(x->d, code, False, CurrentTime);
    // The flush sends both events without waiting for the server to handle them.
    XFlush(x->d);
}
