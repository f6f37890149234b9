// Windows, events, frame pacing, per-frame input state and the clipboard.
//
// A thin layer over GLFW 3.3 with an OpenGL 3.3 core context per window; everything runs on
// the main thread. Key codes are our own constants (numerically those of GLFW, so the layer
// translates nothing); nothing above gfx/ includes a GL or GLFW header.
#pragma once

#include <cstdint>
#include <string>

struct GfxWindow;  // one native window with its GL context

// --- Keys, mouse buttons, modifiers -----------------------------------------------------------

enum GfxKey : int {
    KEY_UNKNOWN = -1,
    KEY_SPACE = 32,
    KEY_APOSTROPHE = 39,
    KEY_COMMA = 44,
    KEY_MINUS = 45,
    KEY_PERIOD = 46,
    KEY_SLASH = 47,
    KEY_0 = 48,
    KEY_1,
    KEY_2,
    KEY_3,
    KEY_4,
    KEY_5,
    KEY_6,
    KEY_7,
    KEY_8,
    KEY_9,
    KEY_SEMICOLON = 59,
    KEY_EQUAL = 61,
    KEY_A = 65,
    KEY_B,
    KEY_C,
    KEY_D,
    KEY_E,
    KEY_F,
    KEY_G,
    KEY_H,
    KEY_I,
    KEY_J,
    KEY_K,
    KEY_L,
    KEY_M,
    KEY_N,
    KEY_O,
    KEY_P,
    KEY_Q,
    KEY_R,
    KEY_S,
    KEY_T,
    KEY_U,
    KEY_V,
    KEY_W,
    KEY_X,
    KEY_Y,
    KEY_Z,
    KEY_LEFT_BRACKET = 91,
    KEY_BACKSLASH = 92,
    KEY_RIGHT_BRACKET = 93,
    KEY_GRAVE_ACCENT = 96,
    KEY_ESCAPE = 256,
    KEY_ENTER,
    KEY_TAB,
    KEY_BACKSPACE,
    KEY_INSERT,
    KEY_DELETE,
    KEY_RIGHT,
    KEY_LEFT,
    KEY_DOWN,
    KEY_UP,
    KEY_PAGE_UP,
    KEY_PAGE_DOWN,
    KEY_HOME,
    KEY_END,
    KEY_CAPS_LOCK = 280,
    KEY_SCROLL_LOCK,
    KEY_NUM_LOCK,
    KEY_PRINT_SCREEN,
    KEY_PAUSE,
    KEY_F1 = 290,
    KEY_F2,
    KEY_F3,
    KEY_F4,
    KEY_F5,
    KEY_F6,
    KEY_F7,
    KEY_F8,
    KEY_F9,
    KEY_F10,
    KEY_F11,
    KEY_F12,
    KEY_F13,
    KEY_F14,
    KEY_F15,
    KEY_F16,
    KEY_F17,
    KEY_F18,
    KEY_F19,
    KEY_F20,
    KEY_F21,
    KEY_F22,
    KEY_F23,
    KEY_F24,
    KEY_F25,
    KEY_KP_0 = 320,
    KEY_KP_1,
    KEY_KP_2,
    KEY_KP_3,
    KEY_KP_4,
    KEY_KP_5,
    KEY_KP_6,
    KEY_KP_7,
    KEY_KP_8,
    KEY_KP_9,
    KEY_KP_DECIMAL,
    KEY_KP_DIVIDE,
    KEY_KP_MULTIPLY,
    KEY_KP_SUBTRACT,
    KEY_KP_ADD,
    KEY_KP_ENTER,
    KEY_KP_EQUAL,
    KEY_LEFT_SHIFT = 340,
    KEY_LEFT_CONTROL,
    KEY_LEFT_ALT,
    KEY_LEFT_SUPER,
    KEY_RIGHT_SHIFT,
    KEY_RIGHT_CONTROL,
    KEY_RIGHT_ALT,
    KEY_RIGHT_SUPER,
    KEY_MENU,
};
constexpr int kGfxKeyCount = 349;

enum GfxMouseButton : int { MOUSE_LEFT = 0, MOUSE_RIGHT = 1, MOUSE_MIDDLE = 2 };
constexpr int kGfxMouseButtons = 8;

enum GfxMods : int { MOD_SHIFT = 1, MOD_CONTROL = 2, MOD_ALT = 4, MOD_SUPER = 8 };

// --- Window creation ----------------------------------------------------------------------------

enum GfxWindowFlags : unsigned {
    WINDOW_HIGH_DPI = 1u << 0,  // scale the window with the monitor's content scale
    WINDOW_RESIZABLE = 1u << 1,
    WINDOW_TRANSPARENT = 1u << 2,  // transparent framebuffer: the frame's alpha shows the desktop
    WINDOW_UNDECORATED = 1u << 3,
    WINDOW_HIDDEN = 1u << 4,  // never shown; drawing still works (headless runs, tests)
    WINDOW_VSYNC = 1u << 5,
};

// Starts the window system. Safe to call again; false with a reason when there is no display.
bool gfx_init(char err[256]);
void gfx_terminate();

// Creates a window with a GL 3.3 core context and makes it current. `share` (or null) is a
// window whose GL objects (textures, buffers, shaders) the new context shares.
GfxWindow *window_create(int width, int height, const char *title, unsigned flags, GfxWindow *share, char err[256]);
void window_destroy(GfxWindow *w);
void window_make_current(GfxWindow *w);
GfxWindow *window_current();

bool window_should_close(const GfxWindow *w);
void window_set_should_close(GfxWindow *w, bool close);
void window_size(const GfxWindow *w, int *width, int *height);              // screen units
void window_framebuffer_size(const GfxWindow *w, int *width, int *height);  // pixels
void window_content_scale(const GfxWindow *w, float *sx, float *sy);
void window_set_size(GfxWindow *w, int width, int height);
void window_set_min_size(GfxWindow *w, int width, int height);
void window_position(const GfxWindow *w, int *x, int *y);
void window_set_position(GfxWindow *w, int x, int y);
void window_set_title(GfxWindow *w, const char *title);
void window_set_decorated(GfxWindow *w, bool decorated);
void window_maximize(GfxWindow *w);
void window_focus(GfxWindow *w);
bool window_is_focused(const GfxWindow *w);
bool window_is_hidden(const GfxWindow *w);
bool window_was_resized(GfxWindow *w);  // since the last call
void *window_user(const GfxWindow *w);
void window_set_user(GfxWindow *w, void *user);

// Size of the monitor the window is on (the primary monitor for a hidden window), in screen
// units. False when no monitor is known.
bool monitor_size(const GfxWindow *w, int *width, int *height);

// --- Events and frames ------------------------------------------------------------------------

// Events are also reported one by one to a window's hook, so a program with several windows can
// tell which one a key or a click came from. The window's own input state below is updated
// either way.
enum GfxEventType : int {
    EVENT_KEY,
    EVENT_CHAR,
    EVENT_MOUSE_BUTTON,
    EVENT_CURSOR,
    EVENT_SCROLL,
    EVENT_ENTER,
    EVENT_FOCUS,
    EVENT_FRAMEBUFFER_SIZE,
    EVENT_CLOSE,
};
enum GfxAction : int { ACTION_RELEASE = 0, ACTION_PRESS = 1, ACTION_REPEAT = 2 };
struct GfxEvent {
    GfxEventType type;
    GfxWindow *window;
    int key = 0, scancode = 0, action = 0, mods = 0;  // EVENT_KEY, EVENT_MOUSE_BUTTON (key = button)
    uint32_t codepoint = 0;                           // EVENT_CHAR
    double x = 0, y = 0;                              // EVENT_CURSOR, EVENT_SCROLL
    int width = 0, height = 0;                        // EVENT_FRAMEBUFFER_SIZE
    bool on = false;                                  // EVENT_ENTER, EVENT_FOCUS
};
using GfxEventHook = void (*)(void *user, const GfxEvent &event);
void window_set_event_hook(GfxWindow *w, GfxEventHook hook, void *user);

// Starts a new input frame for every window (clears the pressed/released/repeated flags, typed
// characters and the wheel) and processes pending events without waiting.
void gfx_poll_events();
// The same, but sleeps until an event arrives or `timeout_s` seconds have passed (an infinite
// time-out waits for an event).
void gfx_wait_events(double timeout_s);
// Wakes a gfx_wait_events from another thread (safe from any thread while the window system
// is up).
void gfx_post_empty_event();

double gfx_time();  // monotonic seconds since gfx_init

// Binds the window's framebuffer and starts drawing into it (gfx/draw.h), viewport = its
// framebuffer size.
void window_begin_frame(GfxWindow *w);
// Flushes the drawing and presents the frame; with a target rate it then waits out the rest of
// that frame's time. Events are not polled here: the caller's loop polls or waits for them.
void window_end_frame(GfxWindow *w);
// A frame that repaints only a rectangle of the window (pixels, from the top left): drawing is
// clipped to it (draw_clip) and only it is presented, the rest of the window keeps what it
// showed. Only where window_can_present_region says so; the frame must draw everything that
// shows in the rectangle, as a whole frame would.
bool window_can_present_region(GfxWindow *w);
void window_begin_frame_region(GfxWindow *w, int x, int y, int width, int height);
void window_end_frame_region(GfxWindow *w, int x, int y, int width, int height);
void window_set_target_fps(GfxWindow *w, int fps);  // 0 = no pacing (the default)
double window_frame_time(const GfxWindow *w);       // seconds the last frame took, pacing included
// The refresh rate of the monitor that shows the window, in frames a second (60 when unknown).
double window_refresh_rate(const GfxWindow *w);

// --- Input state (each window's own, one input frame's worth) ---------------------------------
// The accessors read the input of the current window (window_make_current): a loop serving
// several windows makes each current in turn.

bool key_pressed(int key);
bool key_down(int key);
bool key_released(int key);
bool key_repeated(int key);
int key_mods();  // modifiers held, from the last key or button event
// One key press, repeat or release, or one typed character of an input frame, with the
// modifiers held then: a frame can hold several chords, and a chord pressed and let go within
// one frame keeps its modifiers. Modifier keys come as strokes too.
struct GfxStroke {
    int key;               // KEY_*, or -1 for the typed character cp
    int mods;              // MOD_*
    uint32_t cp;           // the character, when key is -1
    bool repeat;           // auto-repeated by the window system
    bool release = false;  // the key went up
};
// This frame's strokes in the order the window system reported them; *count gets how many.
const GfxStroke *key_strokes(int *count);
// Next typed character of this frame (a Unicode code point), or 0 when none is left.
uint32_t char_next();
bool mouse_pressed(int button);
bool mouse_down(int button);
bool mouse_released(int button);
void mouse_position(double *x, double *y);
void mouse_wheel(double *dx, double *dy);  // this frame's scrolling

// Injects events as if the window system had reported them to `w` (null: the current window)
// (tests, remote control).
void input_inject_key(GfxWindow *w, int key, int action, int mods);
void input_inject_char(GfxWindow *w, uint32_t cp);

// --- Clipboard ----------------------------------------------------------------------------------

std::string clipboard_get();
void clipboard_set(const char *utf8);
// The X11 primary selection: what was last selected with the mouse in any program, pasted
// with the middle button.
std::string primary_get();
void primary_set(const char *utf8);
