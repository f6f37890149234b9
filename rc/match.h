// Pane matching: the small expression language that picks the panes a remote-control
// command acts on ("id:3", "title:vim or cwd:/src", "not state:running", "(num:0 and var:k=v)").
//
// The expression is split into tokens once; each pane is then tested against the token list
// with what the caller knows about it. Nothing here touches windows or panes, so the rules can
// be tested on their own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// An expression holds at most this many tokens of at most kRcMatchTokenMax bytes each; the
// rest is dropped, which bounds the recursion of the evaluator too.
constexpr size_t kRcMatchMaxTokens = 64;
constexpr size_t kRcMatchTokenMax = 127;
// Commands that act on every match collect this many panes; the others only the first few.
constexpr int kRcMatchAll = 64;
constexpr int kRcMatchFirst = 8;

// What a pane looks like to the matcher.
struct RcPaneFacts {
    int id = 0;         // the pane id
    int tab_index = 0;  // its tab's index in its window
    long pid = -1;      // a local shell's child process id, else -1
    const char *cwd = "";
    const char *title = "";
    const char *tab_title = "";                           // the tab's own title ("" = none)
    const std::vector<std::string> *user_vars = nullptr;  // KEY=VALUE entries
    int status = 0;                                       // 0 idle .. 5 attention, as the tab bar classes them
    bool focused = false;                                 // the current window's active tab's active pane
};

// The expression's tokens: blanks and tabs separate them, "(" and ")" stand alone. An absent or
// empty expression means "active".
std::vector<std::string> rc_match_tokens(const char *expr);
// Whether the pane satisfies the whole token list. An expression with a stray ")" left over
// after the last operand selects nothing.
bool rc_match_eval(const std::vector<std::string> &tokens, const RcPaneFacts &pane);
