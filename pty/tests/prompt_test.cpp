// The stand-in child of a connecting pane: questions asked from a worker thread, answered by
// keys written from the main thread, as the pane would deliver them.
#include "pty/prompt.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "pty/pty.h"
#include "pty/tests/test_env.h"

namespace {

struct Asked {
    bool ok = false;
    std::string line;
};

// Asks on a worker, types `keys` once the question is out, and returns the answer and what the
// pane showed.
Asked ask(Pty *p, const std::string &keys, bool echo, std::string *shown) {
    auto *pp = static_cast<PromptPty *>(p->impl);
    prompt_retain(pp);
    auto answer = std::async(std::launch::async, [pp, echo] {
        Asked a;
        prompt_show(pp, "Question? ");
        a.ok = prompt_read_line(pp, &a.line, echo);
        prompt_release(pp);
        return a;
    });
    drain_for(p, *shown, "Question? ");
    wait_for([pp] { return prompt_is_asking(pp); });
    pty_write(p, keys.data(), keys.size());
    Asked a = answer.get();
    char buf[256];
    size_t n;
    while ((n = pty_take(p, buf, sizeof buf)) > 0) shown->append(buf, n);
    return a;
}

TEST(Prompt, LinesAreEditedEchoedOrHidden) {
    struct Case {
        const char *name;
        std::string keys;
        bool echo;
        bool ok;
        std::string line, shown;
    } cases[] = {
        {"plain", "yes\r", true, true, "yes", "Question? yes\r\n"},
        {"backspace and kill", "nox\x7f\x15y\x08yes\r", true, true, "yes", "Question? nox\b \b\b \b\b \by\b \byes\r\n"},
        {"an arrow key is no part of it", "ye\x1b[Ds\n", true, true, "yes", "Question? yes\r\n"},
        {"a password is not shown", "s3cret\r", false, true, "s3cret", "Question? \r\n"},
        {"Ctrl+C gives up", "ab\x03", true, false, "", "Question? ab^C\r\n"},
    };
    for (const Case &c : cases) {
        Pty *p = pty_wrap(PTY_PROMPT, prompt_new(), 80, 24);
        std::string shown;
        Asked a = ask(p, c.keys, c.echo, &shown);
        EXPECT_EQ(a.ok, c.ok) << c.name;
        EXPECT_EQ(a.line, c.line) << c.name;
        EXPECT_EQ(shown, c.shown) << c.name;
        pty_close(p);
    }
}

TEST(Prompt, KeysWithoutAQuestionAreDroppedAndClosingEndsAWait) {
    Pty *p = pty_wrap(PTY_PROMPT, prompt_new(), 80, 24);
    pty_write(p, "typed early\r", 12);
    char buf[64];
    EXPECT_EQ(pty_take(p, buf, sizeof buf), 0u);

    auto *pp = static_cast<PromptPty *>(p->impl);
    prompt_retain(pp);
    auto answer = std::async(std::launch::async, [pp] {
        std::string line;
        bool ok = prompt_read_line(pp, &line, true);
        prompt_release(pp);
        return ok;
    });
    wait_for([pp] { return prompt_is_asking(pp); });
    pty_close(p);  // the tab was closed while the question was open
    EXPECT_FALSE(answer.get());
}

}  // namespace
