// Escape-sequence parser: turns child output into operations on a Screen.
#pragma once

#include <cstddef>
#include <cstdint>

struct Screen;

// Parser states (Screen::parser.state).
enum ParserStateNo : int32_t {
    PS_GROUND = 0,
    PS_ESCAPE = 1,
    PS_CSI = 2,
    PS_OSC = 3,
    PS_OSC_ESC = 4,
    PS_UTF8 = 5,
    PS_SKIP_ONE = 6,
    PS_ESC_HASH = 7,
    PS_G0 = 8,
    PS_G1 = 9,
    PS_DCS = 10,
    PS_DCS_ESC = 11,
    PS_APC = 12,
    PS_APC_ESC = 13,
    PS_ESC_INTER = 14,  // ESC and intermediates: read up to the final byte, then ignored
};

// Output held back by a synchronized update (mode 2026) is released after this long or
// this much, whichever comes first, so a child that never ends the update cannot freeze
// the pane.
constexpr double kSyncHoldMaxMs = 150.0;
constexpr uint64_t kSyncHoldMaxBytes = 4u << 20;

// Processes every byte; never blocks, never fails.
void screen_feed(Screen *s, const char *bytes, size_t len);

// Called by the frame loop each turn: releases output held by a synchronized update once
// kSyncHoldMaxMs have passed since the update began, even when no further input arrives.
// Returns true when held output was released (the pane should be repainted).
bool screen_sync_tick(Screen *s, double now_ms);

// Ends a synchronized update at once, showing what it held (used by resize).
void screen_sync_release(Screen *s);

void handle_csi(Screen *s, uint8_t c);
void set_mode(Screen *s, int mode, bool on);

// Monotonic milliseconds of the system's steady clock.
double term_now_ms();
// The Screen's clocks: its host's (ScreenHost::now_ms, ::wall_seconds), or the system's when
// the host has none.
double screen_now_ms(const Screen *s);
int64_t screen_wall_seconds(const Screen *s);
