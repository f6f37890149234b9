// The command line: every option's value, clamps, missing values, unknown arguments and the
// usage text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/settings.h"

namespace {

// argv as main gets it: modifiable strings after a program name.
struct Args {
    // store owns the strings and ptrs points into them. ptrs is built only after the program name
    // is inserted, because inserting would move the strings and leave earlier pointers dangling.
    std::vector<std::string> store;
    std::vector<char *> ptrs;
    explicit Args(const std::vector<std::string> &words) : store(words) {
        // "quillo" becomes argv[0], so argc counts it: an empty word list gives argc 1.
        store.insert(store.begin(), "quillo");
        for (std::string &s : store) ptrs.push_back(s.data());
        // The trailing null matches main's argv[argc].
        ptrs.push_back(nullptr);
    }
    int argc() const { return int(store.size()); }
    char **argv() { return ptrs.data(); }
};

struct Parsed {
    CmdLineOutcome outcome;
    CmdLine cl;
    std::string out, err;
};

// Runs cmdline_parse with its output and error streams replaced by in-memory streams, and returns
// both texts next to the outcome.
Parsed parse(const std::vector<std::string> &words) {
    Args a(words);
    Parsed r;
    char *out_buf = nullptr, *err_buf = nullptr;
    size_t out_len = 0, err_len = 0;
    // open_memstream (POSIX) allocates its own buffer. out_buf and out_len are only brought up to
    // date by fflush or fclose, so both streams are closed before the texts are copied, and the
    // buffers are released with free.
    FILE *out = open_memstream(&out_buf, &out_len);
    FILE *err = open_memstream(&err_buf, &err_len);
    r.outcome = cmdline_parse(a.argc(), a.argv(), &r.cl, out, err);
    fclose(out);
    fclose(err);
    r.out.assign(out_buf, out_len);
    r.err.assign(err_buf, err_len);
    free(out_buf);
    free(err_buf);
    return r;
}

// The usage is printed with one newline after kUsageText.
const std::string kUsagePrinted = std::string(kUsageText) + "\n";

}  // namespace

TEST(CmdLine, DefaultsWithoutArguments) {
    Parsed r = parse({});
    EXPECT_EQ(r.outcome, CMDLINE_RUN);
    EXPECT_EQ(r.cl.font, "");
    EXPECT_FALSE(r.cl.font_given);
    EXPECT_EQ(r.cl.size, 20);
    EXPECT_EQ(r.cl.cols, 100);
    EXPECT_EQ(r.cl.rows, 30);
    EXPECT_EQ(r.cl.padding, 6);
    EXPECT_EQ(r.cl.opacity, 1.0f);
    EXPECT_FALSE(r.cl.undecorated);
    EXPECT_FALSE(r.cl.headless);
    EXPECT_EQ(r.cl.listen_on, "");
    EXPECT_EQ(r.cl.rc_password, "");
    // A plain run prints nothing at all.
    EXPECT_EQ(r.out + r.err, "");
}

TEST(CmdLine, OptionValuesAndClamps) {
    struct Row {
        std::vector<std::string> args;
        std::function<void(const CmdLine &)> check;
    };
    // long_path is 605 characters long, more than the 511 kept from a socket path.
    const std::string long_path = "/run/" + std::string(600, 's');
    const Row rows[] = {
        {{"--cols", "5", "--rows", "1"},
         [](const CmdLine &c) {
             // Values below the floor are raised to it: cols 5 becomes 20, rows 1 becomes 5.
             EXPECT_EQ(c.cols, 20);
             EXPECT_EQ(c.rows, 5);
         }},
        {{"--cols", "20", "--rows", "5"},
         [](const CmdLine &c) {
             EXPECT_EQ(c.cols, 20);
             EXPECT_EQ(c.rows, 5);
         }},
        {{"--cols", "abc", "--rows", "-9"},
         [](const CmdLine &c) {
             // A non-number ("abc") and a negative number also land on the floors.
             EXPECT_EQ(c.cols, 20);
             EXPECT_EQ(c.rows, 5);
         }},
        {{"--cols", "132x", "--rows", "43"},
         [](const CmdLine &c) {
             // Only the leading digits are read, so "132x" gives 132.
             EXPECT_EQ(c.cols, 132);
             EXPECT_EQ(c.rows, 43);
         }},
        {{"--cols", "99999999999", "--rows", "2147483647"},
         [](const CmdLine &c) {
             // Numbers beyond int, and numbers just at INT_MAX, both stop at the maxima.
             EXPECT_EQ(c.cols, kMaxCols);
             EXPECT_EQ(c.rows, kMaxRows);
         }},
        {{"--padding", "500"}, [](const CmdLine &c) { EXPECT_EQ(c.padding, 64); }},
        {{"--padding", "-3"}, [](const CmdLine &c) { EXPECT_EQ(c.padding, 0); }},
        {{"--padding", "17"}, [](const CmdLine &c) { EXPECT_EQ(c.padding, 17); }},
        {{"--opacity", "0"}, [](const CmdLine &c) { EXPECT_EQ(c.opacity, 0.2f); }},
        {{"--opacity", "1"}, [](const CmdLine &c) { EXPECT_EQ(c.opacity, 1.0f); }},
        {{"--opacity", "0.55"}, [](const CmdLine &c) { EXPECT_FLOAT_EQ(c.opacity, 0.55f); }},
        {{"--opacity", "7"}, [](const CmdLine &c) { EXPECT_EQ(c.opacity, 1.0f); }},
        {{"--opacity", "nan"}, [](const CmdLine &c) { EXPECT_EQ(c.opacity, 0.2f); }},
        {{"--opacity", "-inf"}, [](const CmdLine &c) { EXPECT_EQ(c.opacity, 0.2f); }},
        {{"--opacity", "half"}, [](const CmdLine &c) { EXPECT_EQ(c.opacity, 0.2f); }},
        {{"--size", "30"}, [](const CmdLine &c) { EXPECT_EQ(c.size, 30); }},
        {{"--size", "big"}, [](const CmdLine &c) { EXPECT_EQ(c.size, 0); }},
        {{"--font", "embedded:0xProto"},
         [](const CmdLine &c) {
             EXPECT_EQ(c.font, "embedded:0xProto");
             EXPECT_TRUE(c.font_given);
         }},
        {{"--font", "--size"},
         [](const CmdLine &c) {
             // The word after --font is taken as its value even when it looks like an option, so
             // --size is never read and size stays 20.
             EXPECT_EQ(c.font, "--size");
             EXPECT_EQ(c.size, 20);
         }},
        {{"--listen-on", "unix:/run/q.sock"}, [](const CmdLine &c) { EXPECT_EQ(c.listen_on, "/run/q.sock"); }},
        {{"--listen-on", "/run/plain"}, [](const CmdLine &c) { EXPECT_EQ(c.listen_on, "/run/plain"); }},
        {{"--listen-on", "unix:unix:/x"}, [](const CmdLine &c) { EXPECT_EQ(c.listen_on, "unix:/x"); }},
        {{"--listen-on", "unix:" + long_path},
         [&](const CmdLine &c) { EXPECT_EQ(c.listen_on, long_path.substr(0, 511)); }},
        {{"--rc-password", std::string(200, 'p')},
         [](const CmdLine &c) { EXPECT_EQ(c.rc_password, std::string(127, 'p')); }},
        {{"--undecorated", "--headless"},
         [](const CmdLine &c) {
             EXPECT_TRUE(c.undecorated);
             EXPECT_TRUE(c.headless);
         }},
        // Left to right: a later value wins.
        {{"--cols", "30", "--cols", "40"}, [](const CmdLine &c) { EXPECT_EQ(c.cols, 40); }},
    };
    // The opacity rows show a floor of 0.2 and a ceiling of 1, with "nan", "-inf" and "half" all
    // going to the floor. A non-number --size reads as 0 rather than keeping 20.
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        Parsed r = parse(row.args);
        // A failure here ends the whole test and prints whatever the parser wrote to err.
        ASSERT_EQ(r.outcome, CMDLINE_RUN) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        row.check(r.cl);
    }
}

// Help ends the reading at once, so the "--bogus" after "-h" is never reported. The outcome's
// value is 0 and the usage goes to out.
TEST(CmdLine, HelpPrintsTheUsageAndStopsReading) {
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--cols", "40", "-h", "--bogus"}}) {
        Parsed r = parse(args);
        EXPECT_EQ(r.outcome, CMDLINE_HELP);
        EXPECT_EQ(int(r.outcome), 0);
        EXPECT_EQ(r.out, kUsagePrinted);
        EXPECT_EQ(r.err, "");
    }
}

// Each bad argument is named on err after "unknown arg: ", with the usage on out and an outcome
// whose value is 2. The "--size=30" form is not accepted. In "--bogus --help" the first bad word
// is reported, because the words are read left to right.
TEST(CmdLine, UnknownOrIncompleteArgumentsExitWithStatusTwo) {
    struct Row {
        std::vector<std::string> args;
        const char *named;
    };
    const Row rows[] = {
        {{"--bogus"}, "--bogus"},
        {{"--size"}, "--size"},  // value missing at the end
        {{"--cols", "50", "--rows"}, "--rows"},
        {{"--rc-password"}, "--rc-password"},
        {{"--size=30"}, "--size=30"},
        {{"-H"}, "-H"},
        {{""}, ""},
        {{"@"}, "@"},  // the client is picked out before the options are read
        {{"--bogus", "--help"}, "--bogus"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        Parsed r = parse(row.args);
        EXPECT_EQ(r.outcome, CMDLINE_BAD_ARG);
        EXPECT_EQ(int(r.outcome), 2);
        EXPECT_EQ(r.err, std::string("unknown arg: ") + row.named + "\n");
        EXPECT_EQ(r.out, kUsagePrinted);
    }
}

TEST(CmdLine, UsageTextLines) {
    std::vector<std::string> lines;
    std::string text = kUsageText;
    // Splits at each '\n'. When find returns npos, substr takes the rest, and the loop ends after
    // keeping that last piece.
    for (size_t at = 0;;) {
        size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(lines[0], "quillo \xe2\x80\x94 terminal emulator");
    EXPECT_EQ(lines[1], "Usage: quillo [--font PATH] [--size N] [--cols N] [--rows N]");
    EXPECT_EQ(lines[13], "");
    EXPECT_TRUE(lines[14].ends_with("needs remote control enabled):")) << lines[14];
    // One backslash and an "n", as a user types it.
    EXPECT_EQ(lines[16], "  quillo @ send-text 'cmd\\n'         type into the active pane");
    EXPECT_EQ(lines[22], "");
    EXPECT_EQ(lines[23], "Keys (Cmd on macOS, Ctrl on Linux/Windows):");
    EXPECT_EQ(lines[32], "  Cmd + C / V       copy selection / paste");
    // Every option the parser knows is in the text.
    for (const char *opt : {"--font PATH", "--size N", "--cols N", "--rows N", "--padding N", "--opacity F",
                            "--undecorated", "--listen-on P", "--rc-password W", "--headless"})
        EXPECT_NE(text.find(std::string("  ") + opt), std::string::npos) << opt;
}

// argv[2] is the password (argv[0] "quillo", argv[1] "--rc-password"). All 6 of its bytes are zero
// after parsing, while CmdLine keeps a copy and the other arguments, such as argv[4] "40", are
// left alone.
TEST(CmdLine, PasswordIsCopiedThenWipedFromArgv) {
    Args a({"--rc-password", "s3cret", "--cols", "40"});
    CmdLine cl;
    // The parser's output and error streams are discarded here.
    FILE *devnull = fopen("/dev/null", "w");
    ASSERT_EQ(cmdline_parse(a.argc(), a.argv(), &cl, devnull, devnull), CMDLINE_RUN);
    fclose(devnull);
    EXPECT_EQ(cl.rc_password, "s3cret");
    EXPECT_EQ(cl.cols, 40);
    EXPECT_EQ(std::string(a.argv()[2], 6), std::string(6, '\0'));
    EXPECT_STREQ(a.argv()[4], "40");
}

// Only an argv[1] that is exactly "@" selects the client. "@ls", and "@" in any later position, do
// not count.
TEST(CmdLine, ClientSubCommandIsExactlyAnAtFirst) {
    struct Row {
        std::vector<std::string> args;
        bool client;
    };
    const Row rows[] = {{{"@", "ls"}, true}, {{"@"}, true}, {{}, false}, {{"@ls"}, false}, {{"--cols", "@"}, false}};
    for (const Row &r : rows) {
        Args a(r.args);
        EXPECT_EQ(cmdline_is_client(a.argc(), a.argv()), r.client) << ::testing::PrintToString(r.args);
    }
}

// A persisted font size and padding override the command line: 14 wins over 30, and 0 wins over
// 20. A given --font wins over the configured font_path. Without --font, the configured path is
// used.
TEST(CmdLine, ConfiguredStartUpValuesAgainstTheCommandLine) {
    PersistedStartup p;
    p.font_size_given = true;
    p.font_size = 14;
    p.font_path_given = true;
    p.font_path = "/fonts/configured.ttf";
    p.padding_given = true;
    p.padding = 0;

    Parsed r = parse({"--size", "30", "--font", "/fonts/given.ttf", "--padding", "20"});
    cmdline_merge_persisted(&r.cl, p);
    EXPECT_EQ(r.cl.size, 14);
    EXPECT_EQ(r.cl.font, "/fonts/given.ttf");
    EXPECT_EQ(r.cl.padding, 0);

    r = parse({"--cols", "80"});
    cmdline_merge_persisted(&r.cl, p);
    EXPECT_EQ(r.cl.font, "/fonts/configured.ttf");

    r = parse({"--size", "30", "--padding", "20"});
    // An empty PersistedStartup changes nothing, and the font stays empty.
    cmdline_merge_persisted(&r.cl, PersistedStartup());
    EXPECT_EQ(r.cl.size, 30);
    EXPECT_EQ(r.cl.padding, 20);
    EXPECT_EQ(r.cl.font, "");
}
