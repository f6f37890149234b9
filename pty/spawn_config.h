// What the window process decides about every shell it starts: how a new pane's screen
// looks, the pane environment and the pane-id map. The process owns one record and passes
// it to pane_open_local and pty_open_shell; tests and benchmarks make their own.
#pragma once

#include <cstdint>
#include <string>

#include "pty/pane_env.h"
#include "pty/pane_ids.h"
#include "term/screen.h"

// Settings copied into each new pane's screen: the cursor_style setting (0 = default) and
// the cursor_color setting ("#rrggbb", "rrggbb" or "").
struct PaneLook {
    uint32_t cursor_style = 0;
    std::string cursor_color;
};

struct PaneSpawnConfig {
    PaneLook look;
    // Budgets of each new pane's screen (term/screen.h); their pool is `images` below, which
    // every pane started with this record shares.
    ScreenLimits limits;
    ImagePool images;
    PaneEnv env;
    PaneIdMap ids;  // pty_open_shell records daemon sessions here, pane_shell_free forgets them
};
