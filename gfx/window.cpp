// Windows and input on GLFW 3.3. GLFW calls back into this file from inside glfwPollEvents /
// glfwWaitEventsTimeout, always on the main thread.
#include "gfx/window.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "gfx/draw.h"
#include "gfx/gl.h"
#include "gfx/internal.h"

// The X11 primary selection, as GLFW 3.3's glfw3native.h declares it with
// GLFW_EXPOSE_NATIVE_X11; that header would also pull in Xlib's and XRandR's headers (and
// their macros) for these two functions.
extern "C" {
GLFWAPI void glfwSetX11SelectionString(const char *string);
GLFWAPI const char *glfwGetX11SelectionString(void);
}

// Our key constants are GLFW's numbers; check a few at each end of the ranges.
static_assert(KEY_SPACE == GLFW_KEY_SPACE && KEY_Z == GLFW_KEY_Z && KEY_ESCAPE == GLFW_KEY_ESCAPE);
static_assert(KEY_F25 == GLFW_KEY_F25 && KEY_KP_EQUAL == GLFW_KEY_KP_EQUAL && KEY_MENU == GLFW_KEY_MENU);
static_assert(kGfxKeyCount == GLFW_KEY_LAST + 1);
static_assert(MOD_SHIFT == GLFW_MOD_SHIFT && MOD_SUPER == GLFW_MOD_SUPER);

namespace {

constexpr int kMaxTypedPerFrame = 256;    // typed characters kept per input frame
constexpr int kMaxStrokesPerFrame = 512;  // key strokes and characters kept per input frame

struct InputState {
    uint8_t down[kGfxKeyCount] = {};
    uint8_t pressed[kGfxKeyCount] = {};
    uint8_t released[kGfxKeyCount] = {};
    uint8_t repeated[kGfxKeyCount] = {};
    uint32_t typed[kMaxTypedPerFrame] = {};
    int typed_count = 0, typed_read = 0;
    uint8_t mouse_down[kGfxMouseButtons] = {};
    uint8_t mouse_pressed[kGfxMouseButtons] = {};
    uint8_t mouse_released[kGfxMouseButtons] = {};
    double mouse_x = 0, mouse_y = 0;
    double wheel_x = 0, wheel_y = 0;
    int mods = 0;
    GfxStroke strokes[kMaxStrokesPerFrame] = {};  // key presses, repeats and characters, in order
    int stroke_count = 0;
};

}  // namespace

struct GfxWindow {
    GLFWwindow *glfw = nullptr;
    unsigned flags = 0;
    void *user = nullptr;
    GfxEventHook hook = nullptr;
    void *hook_user = nullptr;
    bool resized = false;
    InputState in;  // what the window system reported for this window in this input frame
    // Frame pacing: the target rate (0 = none), when the last frame ended, and how long it took.
    int target_fps = 0;
    double frame_start = 0;
    double last_frame_time = 0;
    GfxWindow *next = nullptr;  // in the list of live windows
};

namespace {

// Process-wide facts of GLFW and GL, which is why they are not a window's: GLFW is started once
// per process; its event poll serves every window at once, so a new input frame begins for all
// the live windows together; and a thread has one current GL context, which is also the window
// whose input the parameterless accessors below read (the frame loop makes a window current
// before it serves it).
bool g_glfw_up = false;
GfxWindow *g_windows = nullptr;  // live windows, newest first
GfxWindow *g_current = nullptr;

GfxWindow *from(GLFWwindow *gw) { return static_cast<GfxWindow *>(glfwGetWindowUserPointer(gw)); }

// The input that the accessors read: the current window's. Before any window exists a
// stand-in keeps them safe to call.
InputState &current_input() {
    static InputState none;
    return g_current ? g_current->in : none;
}

void emit(GfxWindow *w, const GfxEvent &e) {
    if (w && w->hook) w->hook(w->hook_user, e);
}

void begin_input_frame(InputState &in) {
    std::memset(in.pressed, 0, sizeof in.pressed);
    std::memset(in.released, 0, sizeof in.released);
    std::memset(in.repeated, 0, sizeof in.repeated);
    std::memset(in.mouse_pressed, 0, sizeof in.mouse_pressed);
    std::memset(in.mouse_released, 0, sizeof in.mouse_released);
    in.typed_count = in.typed_read = 0;
    in.wheel_x = in.wheel_y = 0;
    in.stroke_count = 0;
}

void begin_input_frames() {
    for (GfxWindow *w = g_windows; w; w = w->next) begin_input_frame(w->in);
}

void record_stroke(InputState &in, int key, uint32_t cp, bool repeat, bool release = false) {
    if (in.stroke_count < kMaxStrokesPerFrame)
        in.strokes[in.stroke_count++] =
            GfxStroke{key, in.mods & (MOD_SHIFT | MOD_CONTROL | MOD_ALT | MOD_SUPER), cp, repeat, release};
}

void record_key(InputState &in, int key, int action, int mods) {
    in.mods = mods;
    if (key < 0 || key >= kGfxKeyCount) return;
    record_stroke(in, key, 0, action == GLFW_REPEAT, action == GLFW_RELEASE);
    if (action == GLFW_PRESS) {
        in.down[key] = 1;
        in.pressed[key] = 1;
    } else if (action == GLFW_RELEASE) {
        in.down[key] = 0;
        in.released[key] = 1;
    } else if (action == GLFW_REPEAT) {
        in.repeated[key] = 1;
    }
}

void record_char(InputState &in, uint32_t cp) {
    if (in.typed_count < kMaxTypedPerFrame) in.typed[in.typed_count++] = cp;
    record_stroke(in, -1, cp, false);
}

// Every callback records into the window the event is for; one GLFW has not attached to a
// GfxWindow yet (or any more) is dropped.
void on_key(GLFWwindow *gw, int key, int scancode, int action, int mods) {
    GfxWindow *w = from(gw);
    if (!w) return;
    record_key(w->in, key, action, mods);
    GfxEvent e{EVENT_KEY, w};
    e.key = key, e.scancode = scancode, e.action = action, e.mods = mods;
    emit(e.window, e);
}

void on_char(GLFWwindow *gw, unsigned cp) {
    GfxWindow *w = from(gw);
    if (!w) return;
    record_char(w->in, cp);
    GfxEvent e{EVENT_CHAR, w};
    e.codepoint = cp;
    emit(e.window, e);
}

void on_mouse_button(GLFWwindow *gw, int button, int action, int mods) {
    GfxWindow *w = from(gw);
    if (!w) return;
    InputState &in = w->in;
    in.mods = mods;
    if (button >= 0 && button < kGfxMouseButtons) {
        if (action == GLFW_PRESS) {
            in.mouse_down[button] = 1;
            in.mouse_pressed[button] = 1;
        } else {
            in.mouse_down[button] = 0;
            in.mouse_released[button] = 1;
        }
    }
    GfxEvent e{EVENT_MOUSE_BUTTON, w};
    e.key = button, e.action = action, e.mods = mods;
    emit(e.window, e);
}

void on_cursor(GLFWwindow *gw, double x, double y) {
    GfxWindow *w = from(gw);
    if (!w) return;
    w->in.mouse_x = x;
    w->in.mouse_y = y;
    GfxEvent e{EVENT_CURSOR, w};
    e.x = x, e.y = y;
    emit(e.window, e);
}

void on_scroll(GLFWwindow *gw, double dx, double dy) {
    GfxWindow *w = from(gw);
    if (!w) return;
    w->in.wheel_x += dx;
    w->in.wheel_y += dy;
    GfxEvent e{EVENT_SCROLL, w};
    e.x = dx, e.y = dy;
    emit(e.window, e);
}

void on_enter(GLFWwindow *gw, int entered) {
    GfxEvent e{EVENT_ENTER, from(gw)};
    e.on = entered != 0;
    emit(e.window, e);
}

void on_focus(GLFWwindow *gw, int focused) {
    GfxWindow *w = from(gw);
    if (!w) return;
    // Keys held while focus leaves never report their release; forget them.
    if (!focused) std::memset(w->in.down, 0, sizeof w->in.down);
    GfxEvent e{EVENT_FOCUS, w};
    e.on = focused != 0;
    emit(e.window, e);
}

void on_fbsize(GLFWwindow *gw, int width, int height) {
    GfxWindow *w = from(gw);
    if (w) w->resized = true;
    GfxEvent e{EVENT_FRAMEBUFFER_SIZE, w};
    e.width = width, e.height = height;
    emit(w, e);
}

void on_close(GLFWwindow *gw) {
    GfxEvent e{EVENT_CLOSE, from(gw)};
    emit(e.window, e);
}

void on_glfw_error(int code, const char *text) {
    // Clipboard requests with no owner are routine under X11; everything else is worth a line.
    if (code == GLFW_FORMAT_UNAVAILABLE) return;
    std::fprintf(stderr, "quillo: window system: %s\n", text);
}

void sleep_seconds(double s) {
    if (s <= 0) return;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(s);
    ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace

bool gfx_init(char err[256]) {
    if (g_glfw_up) return true;
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) {
        if (err) std::snprintf(err, 256, "cannot start the window system (is DISPLAY set?)");
        return false;
    }
    g_glfw_up = true;
    glfwSetTime(0);
    return true;
}

void gfx_terminate() {
    if (!g_glfw_up) return;
    glfwTerminate();
    g_glfw_up = false;
    g_current = nullptr;
}

GfxWindow *window_create(int width, int height, const char *title, unsigned flags, GfxWindow *share, char err[256]) {
    if (!gfx_init(err)) return nullptr;
    if (width < 1 || height < 1) {
        if (err) std::snprintf(err, 256, "bad window size %dx%d", width, height);
        return nullptr;
    }
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, (flags & WINDOW_HIGH_DPI) ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, (flags & WINDOW_RESIZABLE) ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, (flags & WINDOW_TRANSPARENT) ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, (flags & WINDOW_UNDECORATED) ? GLFW_FALSE : GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, (flags & WINDOW_HIDDEN) ? GLFW_FALSE : GLFW_TRUE);
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
    GLFWwindow *gw = glfwCreateWindow(width, height, title ? title : "", nullptr, share ? share->glfw : nullptr);
    if (!gw) {
        if (err) std::snprintf(err, 256, "cannot create an OpenGL 3.3 core window");
        return nullptr;
    }
    auto *w = new GfxWindow;
    w->glfw = gw;
    w->flags = flags;
    w->frame_start = glfwGetTime();
    w->next = g_windows;
    g_windows = w;
    glfwSetWindowUserPointer(gw, w);
    glfwSetKeyCallback(gw, on_key);
    glfwSetCharCallback(gw, on_char);
    glfwSetMouseButtonCallback(gw, on_mouse_button);
    glfwSetCursorPosCallback(gw, on_cursor);
    glfwSetScrollCallback(gw, on_scroll);
    glfwSetCursorEnterCallback(gw, on_enter);
    glfwSetWindowFocusCallback(gw, on_focus);
    glfwSetFramebufferSizeCallback(gw, on_fbsize);
    glfwSetWindowCloseCallback(gw, on_close);
    window_make_current(w);
    glfwSwapInterval((flags & WINDOW_VSYNC) ? 1 : 0);
    if (!gl_load(err)) {
        window_destroy(w);
        return nullptr;
    }
    return w;
}

void window_destroy(GfxWindow *w) {
    if (!w) return;
    GfxWindow *prev = g_current == w ? nullptr : g_current;
    window_make_current(w);
    if (gl_loaded()) {
        draw_release_context();
        cell_grid_release_context();
    }
    glfwMakeContextCurrent(nullptr);
    g_current = nullptr;
    glfwDestroyWindow(w->glfw);
    for (GfxWindow **p = &g_windows; *p; p = &(*p)->next)
        if (*p == w) {
            *p = w->next;
            break;
        }
    delete w;
    if (prev) window_make_current(prev);
}

void window_make_current(GfxWindow *w) {
    if (g_current == w) return;
    glfwMakeContextCurrent(w ? w->glfw : nullptr);
    g_current = w;
}

GfxWindow *window_current() { return g_current; }

bool window_should_close(const GfxWindow *w) { return glfwWindowShouldClose(w->glfw) != 0; }
void window_set_should_close(GfxWindow *w, bool close) { glfwSetWindowShouldClose(w->glfw, close); }
void window_size(const GfxWindow *w, int *width, int *height) { glfwGetWindowSize(w->glfw, width, height); }
void window_framebuffer_size(const GfxWindow *w, int *width, int *height) {
    glfwGetFramebufferSize(w->glfw, width, height);
}
void window_content_scale(const GfxWindow *w, float *sx, float *sy) { glfwGetWindowContentScale(w->glfw, sx, sy); }
void window_set_size(GfxWindow *w, int width, int height) {
    glfwSetWindowSize(w->glfw, width, height);
    // Mesa learns a window's new size at its next swap; until then a frame drawn at the new size
    // goes through a slow path (a software GL even compiles code for it). One frame cleared to
    // black, as every frame starts, is shown now instead.
    if (!gl_loaded()) return;
    draw_flush();  // what is queued belongs to the current context
    GfxWindow *prev = g_current;
    window_make_current(w);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.ClearColor(0, 0, 0, 1);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(w->glfw);
    if (prev) window_make_current(prev);
}
void window_set_min_size(GfxWindow *w, int width, int height) {
    glfwSetWindowSizeLimits(w->glfw, width, height, GLFW_DONT_CARE, GLFW_DONT_CARE);
}
void window_position(const GfxWindow *w, int *x, int *y) { glfwGetWindowPos(w->glfw, x, y); }
void window_set_position(GfxWindow *w, int x, int y) { glfwSetWindowPos(w->glfw, x, y); }
void window_set_title(GfxWindow *w, const char *title) { glfwSetWindowTitle(w->glfw, title ? title : ""); }
void window_set_decorated(GfxWindow *w, bool decorated) {
    glfwSetWindowAttrib(w->glfw, GLFW_DECORATED, decorated ? GLFW_TRUE : GLFW_FALSE);
}
void window_maximize(GfxWindow *w) { glfwMaximizeWindow(w->glfw); }
void window_focus(GfxWindow *w) { glfwFocusWindow(w->glfw); }
bool window_is_focused(const GfxWindow *w) { return glfwGetWindowAttrib(w->glfw, GLFW_FOCUSED) != 0; }
bool window_is_hidden(const GfxWindow *w) { return glfwGetWindowAttrib(w->glfw, GLFW_VISIBLE) == 0; }
bool window_was_resized(GfxWindow *w) {
    bool r = w->resized;
    w->resized = false;
    return r;
}
void *window_user(const GfxWindow *w) { return w->user; }
void window_set_user(GfxWindow *w, void *user) { w->user = user; }
void window_set_event_hook(GfxWindow *w, GfxEventHook hook, void *user) {
    w->hook = hook;
    w->hook_user = user;
}

bool monitor_size(const GfxWindow *w, int *width, int *height) {
    // The monitor whose area holds the window's centre; the primary one otherwise.
    GLFWmonitor *best = glfwGetPrimaryMonitor();
    if (w) {
        int wx, wy, ww, wh, count = 0;
        glfwGetWindowPos(w->glfw, &wx, &wy);
        glfwGetWindowSize(w->glfw, &ww, &wh);
        int cx = wx + ww / 2, cy = wy + wh / 2;
        GLFWmonitor **mons = glfwGetMonitors(&count);
        for (int i = 0; i < count; i++) {
            int mx, my;
            glfwGetMonitorPos(mons[i], &mx, &my);
            const GLFWvidmode *m = glfwGetVideoMode(mons[i]);
            if (m && cx >= mx && cx < mx + m->width && cy >= my && cy < my + m->height) best = mons[i];
        }
    }
    const GLFWvidmode *mode = best ? glfwGetVideoMode(best) : nullptr;
    if (!mode) return false;
    *width = mode->width;
    *height = mode->height;
    return true;
}

void gfx_poll_events() {
    begin_input_frames();
    glfwPollEvents();
}

void gfx_wait_events(double timeout_s) {
    begin_input_frames();
    if (std::isinf(timeout_s) && timeout_s > 0)
        glfwWaitEvents();
    else if (timeout_s > 0)
        glfwWaitEventsTimeout(timeout_s);
    else
        glfwPollEvents();
}

void gfx_post_empty_event() { glfwPostEmptyEvent(); }

double gfx_time() { return g_glfw_up ? glfwGetTime() : 0.0; }

void window_set_target_fps(GfxWindow *w, int fps) { w->target_fps = fps > 0 ? fps : 0; }

void window_begin_frame(GfxWindow *w) {
    window_make_current(w);
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(w->glfw, &fw, &fh);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    draw_begin(fw, fh);
}

void window_end_frame(GfxWindow *w) {
    draw_flush();
    glfwSwapBuffers(w->glfw);
    double now = glfwGetTime();
    if (w->target_fps > 0) {
        double budget = 1.0 / w->target_fps;
        if (now - w->frame_start < budget) {
            sleep_seconds(budget - (now - w->frame_start));
            now = glfwGetTime();
        }
    }
    w->last_frame_time = now - w->frame_start;
    w->frame_start = now;
}

double window_frame_time(const GfxWindow *w) { return w->last_frame_time; }

namespace {

// Presenting part of a frame: GLX_MESA_copy_sub_buffer copies a rectangle of the back buffer
// to the window (Mesa offers it, software GL included). Looked up through the current context
// the first time; the GLX calls are named here by their C signatures so that no GLX header
// (and its second set of GL declarations) comes into this file.
using CopySubBufferFn = void (*)(void *display, unsigned long drawable, int x, int y, int width, int height);
using CurrentDisplayFn = void *(*)();
using CurrentDrawableFn = unsigned long (*)();

struct SubBuffer {
    bool looked = false;
    CopySubBufferFn copy = nullptr;
    CurrentDisplayFn display = nullptr;
    CurrentDrawableFn drawable = nullptr;
};

// Process-wide: the GLX functions are the same for every context of the process.
SubBuffer &sub_buffer() {
    static SubBuffer sb;
    if (!sb.looked && glfwGetCurrentContext()) {
        sb.looked = true;
        if (glfwExtensionSupported("GLX_MESA_copy_sub_buffer")) {
            sb.copy = reinterpret_cast<CopySubBufferFn>(glfwGetProcAddress("glXCopySubBufferMESA"));
            sb.display = reinterpret_cast<CurrentDisplayFn>(glfwGetProcAddress("glXGetCurrentDisplay"));
            sb.drawable = reinterpret_cast<CurrentDrawableFn>(glfwGetProcAddress("glXGetCurrentDrawable"));
        }
        if (!sb.display || !sb.drawable) sb.copy = nullptr;
    }
    return sb;
}

}  // namespace

bool window_can_present_region(GfxWindow *w) {
    window_make_current(w);
    return sub_buffer().copy != nullptr;
}

void window_begin_frame_region(GfxWindow *w, int x, int y, int width, int height) {
    window_begin_frame(w);
    draw_clip(x, y, width, height);
}

void window_end_frame_region(GfxWindow *w, int x, int y, int width, int height) {
    draw_flush();
    const SubBuffer &sb = sub_buffer();
    if (!sb.copy) {
        window_end_frame(w);
        return;
    }
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(w->glfw, &fw, &fh);
    // GLX counts rows from the bottom.
    sb.copy(sb.display(), sb.drawable(), x, fh - (y + height), width, height);
    double now = glfwGetTime();
    w->last_frame_time = now - w->frame_start;
    w->frame_start = now;
}

double window_refresh_rate(const GfxWindow *w) {
    // The monitor a window is on is the one that paces what it shows; a hidden window (or a
    // display that does not say) gets the common 60 Hz.
    constexpr double kDefaultHz = 60;
    GLFWmonitor *m = glfwGetWindowMonitor(w->glfw);
    if (!m) m = glfwGetPrimaryMonitor();
    const GLFWvidmode *mode = m ? glfwGetVideoMode(m) : nullptr;
    return mode && mode->refreshRate > 0 ? mode->refreshRate : kDefaultHz;
}

bool key_pressed(int key) { return key >= 0 && key < kGfxKeyCount && current_input().pressed[key]; }
bool key_down(int key) { return key >= 0 && key < kGfxKeyCount && current_input().down[key]; }
bool key_released(int key) { return key >= 0 && key < kGfxKeyCount && current_input().released[key]; }
bool key_repeated(int key) { return key >= 0 && key < kGfxKeyCount && current_input().repeated[key]; }
int key_mods() { return current_input().mods; }
const GfxStroke *key_strokes(int *count) {
    const InputState &in = current_input();
    *count = in.stroke_count;
    return in.strokes;
}
uint32_t char_next() {
    InputState &in = current_input();
    return in.typed_read < in.typed_count ? in.typed[in.typed_read++] : 0;
}
bool mouse_pressed(int b) { return b >= 0 && b < kGfxMouseButtons && current_input().mouse_pressed[b]; }
bool mouse_down(int b) { return b >= 0 && b < kGfxMouseButtons && current_input().mouse_down[b]; }
bool mouse_released(int b) { return b >= 0 && b < kGfxMouseButtons && current_input().mouse_released[b]; }
void mouse_position(double *x, double *y) {
    const InputState &in = current_input();
    *x = in.mouse_x;
    *y = in.mouse_y;
}
void mouse_wheel(double *dx, double *dy) {
    const InputState &in = current_input();
    *dx = in.wheel_x;
    *dy = in.wheel_y;
}

void input_inject_key(GfxWindow *w, int key, int action, int mods) {
    if (w)
        on_key(w->glfw, key, 0, action, mods);
    else
        record_key(current_input(), key, action, mods);
}

void input_inject_char(GfxWindow *w, uint32_t cp) {
    if (w)
        on_char(w->glfw, cp);
    else
        record_char(current_input(), cp);
}

std::string clipboard_get() {
    if (!g_glfw_up) return {};
    const char *s = glfwGetClipboardString(nullptr);
    return s ? std::string(s) : std::string();
}

void clipboard_set(const char *utf8) {
    if (g_glfw_up) glfwSetClipboardString(nullptr, utf8 ? utf8 : "");
}

std::string primary_get() {
    if (!g_glfw_up) return {};
    const char *s = glfwGetX11SelectionString();
    return s ? std::string(s) : std::string();
}

void primary_set(const char *utf8) {
    if (g_glfw_up) glfwSetX11SelectionString(utf8 ? utf8 : "");
}
