/*
 * Decides whether one pane fits a pane-match expression. rc_match_tokens splits the text into
 * words and lone parentheses once, and rc_match_eval runs a fresh Eval over that list for each
 * pane. Eval descends from or_list through and_list and operand to primary, all advancing the
 * shared index i, while primary tests one word against the pane's facts. A result counts only when
 * every token was consumed and no operand was missing.
 */
#include "rc/match.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A recursive-descent walk over the tokens for one pane:
//   or-list  := and-list { "or" and-list }
//   and-list := operand { ["and"] operand }
//   operand  := "not" operand | "(" or-list ")" | primary
struct Eval {
    const std::vector<std::string> &t;
    const RcPaneFacts &p;
    // The next token to read; every rule moves it forward, and rc_match_eval requires it to reach
    // the end.
    size_t i = 0;
    bool missing = false;  // an operand was wanted after the last token

    bool at(const char *word) const { return i < t.size() && t[i] == word; }
    // An and-list stops at "or" or ")", so "a b" reads as an implicit "and" while "a or b" returns
    // to or_list.
    bool at_end_of_and() const { return i >= t.size() || at("or") || at(")"); }

    bool or_list() {
        bool v = and_list();
        while (at("or")) {
            i++;
            bool w = and_list();  // always parsed, so the position stays right
            v = v || w;
        }
        return v;
    }

    bool and_list() {
        bool v = operand();
        while (!at_end_of_and()) {
            if (at("and")) {
                i++;
                // A dangling "and", as in "id:3 and" or "id:3 and )", marks the expression
                // incomplete, which rc_match_eval turns into no match.
                if (at_end_of_and()) {
                    missing = true;
                    break;
                }
            }
            bool w = operand();
            // operand runs before the &&, so a false left side still consumes the right operand's
            // tokens.
            v = v && w;
        }
        return v;
    }

    bool operand() {
        if (i >= t.size()) {
            missing = true;
            return false;
        }
        if (at("not")) {
            i++;
            // "not" takes a single operand: "not id:3 or id:4" is (not id:3) or id:4.
            return !operand();
        }
        if (at("(")) {
            i++;
            bool v = or_list();
            // An unclosed "(" is accepted up to the end; an unopened ")" is left unread and fails
            // rc_match_eval's end check.
            if (at(")")) i++;
            return v;
        }
        return primary(t[i++]);
    }

    bool primary(const std::string &tok) const;
};

// A whole decimal number (optional sign); false for anything else.
bool parse_long(const char *s, long *out) {
    // An empty value such as "id:" matches nothing rather than being read as 0.
    if (!*s) return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(s, &end, 10);
    // A trailing byte ("3x") rejects the number, and errno rejects values beyond long.
    if (errno != 0 || *end) return false;
    *out = v;
    return true;
}

bool contains(const char *hay, const std::string &needle) { return hay && strstr(hay, needle.c_str()) != nullptr; }

// Maps a state word to the status numbers in RcPaneFacts::status; -1 means an unknown word, which
// matches no pane.
int state_class(const std::string &s) {
    if (s == "running") return 3;
    if (s == "attention" || s == "attn" || s == "waiting" || s == "blocked") return 5;
    if (s == "done") return 2;
    if (s == "failed") return 4;
    if (s == "idle") return 0;
    return -1;
}

bool Eval::primary(const std::string &tok) const {
    if (tok == "all") return true;
    if (tok == "active" || tok == "self" || tok == "focused") return p.focused;
    size_t colon = tok.find(':');
    if (colon == std::string::npos) return false;
    std::string key = tok.substr(0, colon), val = tok.substr(colon + 1);
    long n = 0;
    if (key == "id") return parse_long(val.c_str(), &n) && n == p.id;
    if (key == "num") return parse_long(val.c_str(), &n) && n == p.tab_index;
    if (key == "pid") return parse_long(val.c_str(), &n) && n == p.pid;
    // Only "recent:0" can match, and only on the focused pane.
    if (key == "recent") return parse_long(val.c_str(), &n) && n == 0 && p.focused;
    if (key == "cwd") return contains(p.cwd, val);
    if (key == "title") return contains(p.title, val) || contains(p.tab_title, val);
    if (key == "cmdline") return contains(p.title, val);
    if (key == "state") {
        if (val == "active" || val == "focused" || val == "self" || val == "parent_active") return p.focused;
        int c = state_class(val);
        // Status 1 is a second spelling of idle.
        int have = p.status == 1 ? 0 : p.status;
        // Example: "state:idle" gives c 0, and panes with status 0 or 1 both have `have` 0, so
        // both match.
        return c >= 0 && c == have;
    }
    if (key == "var") {
        if (!p.user_vars) return false;
        size_t eq = val.find('=');
        for (const std::string &e : *p.user_vars) {
            if (eq == std::string::npos) {
                // Without "=", "var:k" matches an entry whose key is exactly k: "k=v" and "k="
                // match, "kk=v" does not.
                if (e.size() > val.size() && e.compare(0, val.size(), val) == 0 && e[val.size()] == '=') return true;
            } else if (e == val) {
                return true;
            }
        }
        return false;
    }
    return false;
}

}  // namespace

std::vector<std::string> rc_match_tokens(const char *expr) {
    std::vector<std::string> out;
    if (!expr || !*expr) expr = "active";
    std::string cur;
    auto flush = [&] {
        // Surplus words are dropped and each word is cut to kRcMatchTokenMax bytes.
        if (!cur.empty() && out.size() < kRcMatchMaxTokens) out.push_back(cur.substr(0, kRcMatchTokenMax));
        cur.clear();
    };
    for (const char *c = expr; *c; c++) {
        if (*c == ' ' || *c == '\t') {
            flush();
        } else if (*c == '(' || *c == ')') {
            flush();
            // Parentheses split words: "title:a(b" yields "title:a", "(", "b".
            if (out.size() < kRcMatchMaxTokens) out.emplace_back(1, *c);
        } else {
            cur.push_back(*c);
        }
    }
    flush();
    // Input of blanks only also falls back to "active".
    if (out.empty()) out.emplace_back("active");
    return out;
}

bool rc_match_eval(const std::vector<std::string> &tokens, const RcPaneFacts &pane) {
    Eval e{tokens, pane};
    bool v = e.or_list();
    // "id:3 )" evaluates true but leaves i before ")", and "id:3 and" sets missing; both must
    // select nothing.
    return v && !e.missing && e.i >= tokens.size();
}
