// The environment handed to every new shell beyond the terminal's own variables: the pane
// environment list (sent with daemon-started shells and applied to local ones) and the
// variables set through remote control.
#pragma once

#include <string>
#include <vector>

constexpr int kPaneEnvPairsMax = 32;
constexpr int kRcEnvPairsMax = 32;

// Inputs of the list that other parts of the program own: the claude_no_altscreen setting
// and the remote-control listener's address, executable and public key ("" = none).
struct PaneEnvConfig {
    bool claude_no_altscreen = false;
    std::string listen_on, exe, public_key;
};

struct PaneEnv {
    PaneEnvConfig config;
    // Variables set through remote control, NAME=value.
    std::vector<std::string> rc_pairs;
    // NAME=value strings, in the order pane_env_rebuild makes them (without a pane id).
    std::vector<std::string> pairs;
};

// Rebuilds env.pairs: the claude setting, the remote-control variables of the listener, then
// the remote-control set variables, at most 32 in all.
void pane_env_rebuild(PaneEnv &env);
// Sets (value non-null) or removes (null) a remote-control variable, then rebuilds. A 33rd
// variable is ignored.
void pane_env_rc_set(PaneEnv &env, const char *name, const char *value);
// The list for the shell of a pane: QUILLO_PANE_ID=<id> second in line when id > 0.
std::vector<std::string> pane_env_for(const PaneEnv &env, int pane_id);
// Names a local shell must not inherit from this process (the claude variable when the
// setting is off). The process environment itself is never changed: other threads run.
std::vector<std::string> pane_env_unset(const PaneEnv &env);
