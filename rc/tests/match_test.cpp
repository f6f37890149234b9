// Pane matching: the expression language over a handful of described panes.
#include "rc/match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kVarsA = {"role=editor", "team=x"};
const std::vector<std::string> kVarsB = {"role=shell"};

// Four panes in two tabs; pane 2 is the focused one.
std::vector<RcPaneFacts> panes() {
    std::vector<RcPaneFacts> p(4);
    p[0] = {1, 0, 100, "/home/u/src", "vim main.c", "code", &kVarsA, 3, false};
    p[1] = {2, 0, 101, "/home/u", "bash", "code", nullptr, 0, true};
    p[2] = {3, 1, -1, "/srv/logs", "ssh box", "", &kVarsB, 2, false};
    p[3] = {4, 1, 103, "/tmp", "make", "", nullptr, 5, false};
    p[3].status = 4;  // failed
    return p;
}

std::vector<int> matched(const char *expr) {
    std::vector<int> ids;
    auto tokens = rc_match_tokens(expr);
    for (const RcPaneFacts &f : panes())
        if (rc_match_eval(tokens, f)) ids.push_back(f.id);
    return ids;
}

TEST(RcMatch, Tokens) {
    EXPECT_EQ(rc_match_tokens(nullptr), std::vector<std::string>{"active"});
    EXPECT_EQ(rc_match_tokens("  \t "), std::vector<std::string>{"active"});
    EXPECT_EQ(rc_match_tokens("not(id:1\tor id:2)"), (std::vector<std::string>{"not", "(", "id:1", "or", "id:2", ")"}));
    std::string many;
    for (int i = 0; i < 100; i++) many += "all ";
    EXPECT_EQ(rc_match_tokens(many.c_str()).size(), kRcMatchMaxTokens);
    EXPECT_EQ(rc_match_tokens(std::string(500, 'x').c_str())[0].size(), kRcMatchTokenMax);
}

TEST(RcMatch, Expressions) {
    struct Case {
        const char *expr;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {"", {2}},
        {"active", {2}},
        {"self", {2}},
        {"focused", {2}},
        {"recent:0", {2}},
        {"recent:1", {}},
        {"all", {1, 2, 3, 4}},
        {"id:3", {3}},
        {"id:03", {3}},
        {"id:x", {}},
        {"id:1 id:2", {}},  // both must hold
        {"id:1 and id:1", {1}},
        {"id:1 or id:2", {1, 2}},
        {"num:1", {3, 4}},
        {"pid:101", {2}},
        {"pid:-1", {3}},  // not a local shell
        {"cwd:/home/u", {1, 2}},
        {"title:vim", {1}},
        {"title:code", {1, 2}},  // the tab's own title
        {"cmdline:code", {}},
        {"title:vim or cwd:/srv", {1, 3}},
        {"var:role", {1, 3}},
        {"var:role=shell", {3}},
        {"var:rol", {}},
        {"var:role=", {}},
        {"state:running", {1}},
        {"not state:running", {2, 3, 4}},
        {"state:done", {3}},
        {"state:failed", {4}},
        {"state:idle", {2}},
        {"state:attention", {}},
        {"state:parent_active", {2}},
        {"not not id:4", {4}},
        {"num:0 and (id:1 or id:3)", {1}},
        {"(num:0 or num:1) and not (title:bash or title:make)", {1, 3}},
        {"(id:1 or id:2", {1, 2}},  // an unclosed group ends with the expression
        {"id:1 )", {}},             // a stray closing bracket selects nothing
        {"bogus", {}},
        {"and", {}},
        {"or or", {}},
        {"not", {}},  // a malformed expression selects nothing, never everything
        {"id:1 and", {}},
        {"not (", {}},
    };
    for (const Case &c : cases) {
        std::vector<int> want = c.ids;
        std::vector<int> got = matched(c.expr);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << c.expr;
    }
}

// Ten thousand opening brackets or "not"s recurse no deeper than the 64 tokens kept.
TEST(RcMatch, DeepExpressionsStayBounded) {
    std::string open(10000, '('), nots;
    for (int i = 0; i < 10000; i++) nots += "not ";
    EXPECT_EQ(matched((open + "all").c_str()), std::vector<int>{});  // cut before "all"
    EXPECT_EQ(matched(nots.c_str()).size(), 0u);
}

}  // namespace
