// Everything the terminal writes back to the child lands in the shell's input, where a CR runs
// a command. Every reply must be built from parsed numbers and fixed strings only: these tables
// feed each query with hostile text in its parameters and check that none of it comes back.
#include <regex>
#include <string>

#include "term/tests/harness.h"

namespace {

// The shapes of every reply the terminal may write, one after another.
const std::regex kReplyShapes(
    "(\x1b\\[\\?65;1;4;9c"                                            // DA1
    "|\x1b\\[>0;95;0c"                                                // DA2
    "|\x1bP>\\|quillo\\([0-9.]+\\)\x1b\\\\"                           // XTVERSION
    "|\x1b\\[[0-9]{1,5};[0-9]{1,5}R"                                  // cursor position report
    "|\x1b\\]1[012];rgb:[0-9a-f]{4}/[0-9a-f]{4}/[0-9a-f]{4}\x1b\\\\"  // OSC 10/11/12 query
    "|\x1b_Gi=[0-9]{1,10};OK\x1b\\\\"                                 // kitty graphics query
    "|\x1b\\[\\?[0-9]{1,2}u"                                          // keyboard flags
    "|\x1b\\[>4;[0-2]m"                                               // XTQMODKEYS
    "|\x1b\\[0n"                                                      // DSR 5
    "|\x1b\\[\\?[0-9]{1,5};[0-9]{1,5};1R"                             // DECXCPR
    "|\x1b\\[\\?(13|20|27;1;0;0|50|57;0|70|83)n|\x1b\\[0\\*\\{"       // DECDSR's fixed answers
    "|\x1bP[0-9]{1,5}!~[0-9A-F]{4}\x1b\\\\"                           // DECRQCRA, DECCKSR
    "|\x1b\\[[1-9](;[0-9]{1,6}){0,2}t|\x1b\\][lL]\x1b\\\\"            // window reports, empty titles
    "|\x1b\\[\\??[0-9]{1,5};[0-4]\\$y"                                // DECRQM
    "|\x1bP[01]\\$r[0-9;: \"qmrstp*|]*\x1b\\\\"                       // DECRQSS
    ")*");

// Text an attacker would hide in a query: a command between carriage returns, line feeds,
// separators, terminators and bytes that look like a reply of their own.
const char *const kHostile[] = {
    "\rtouch PWN1\r", "1\rtouch PWN1\r", "\ntouch PWN1\n", ";PWN", "PWN\a", "1;PWN",
    "0PWN",           "\x9bPWN",         "PWN\x18",        "?PWN", "=PWN",  "99999999999999999999PWN",
};

// Queries with a hole for the hostile text, written where a request may carry free text.
const char *const kQueries[] = {
    "\x1b[%sc",                     // DA1 with junk parameters
    "\x1b[>%sc",                    // DA2
    "\x1b[>%sq",                    // XTVERSION
    "\x1b[6%sn",                    // DSR
    "\x1b[%s6n",                    //
    "\x1b]10;?%s\x1b\\",            // colour queries, and text after the '?'
    "\x1b]11;%s?\x1b\\",            //
    "\x1b]12;?;%s\a",               //
    "\x1b_Ga=q,i=%s;AAAA\x1b\\",    // kitty query id
    "\x1b_Ga=q,i=7,%s;AAAA\x1b\\",  // kitty query with extra keys
    "\x1b_Ga=q,i=7;%s\x1b\\",       // kitty query payload
    "\x1b[>%su\x1b[?u",             // keyboard flags pushed, then queried
    "\x1b[=%su\x1b[?%su",           //
    "\x1b[>4;%sm\x1b[?4m",          // modifyOtherKeys set, then queried
    "\x1b[?4%sm",                   //
    "\x1bP$q%s\x1b\\",              // DECRQSS of a setting named by the request
    "\x1bP$qm%s\x1b\\",             //
    "\x1bP$%sq\"p\x1b\\",           //
    "\x1b[?%s$p",                   // DECRQM
    "\x1b[%s$p",                    //
    "\x1b[%s;1;1;1;2;2*y",          // DECRQCRA id and rectangle
    "\x1b[7;%s*y",                  //
    "\x1b[%st",                     // window reports
    "\x1b[18;%st",                  //
    "\x1b]2;%s\a\x1b[21t",          // a title, then its report
    "\x1b]1;%s\a\x1b[20t",          //
    "\x1b[?%sn",                    // DECDSR
    "\x1b[?63;%sn",                 //
};

std::string fill(const char *format, const char *text) {
    std::string out(format);
    size_t at = out.find("%s");
    return out.replace(at, 2, text);
}

}  // namespace

TEST(Replies, NoByteOfAHostileRequestComesBack) {
    for (const char *query : kQueries) {
        for (const char *text : kHostile) {
            const std::string input = fill(query, text);
            SCOPED_TRACE(testing::PrintToString(input));
            TestScreen t(80, 24);
            t.feed(input);
            const std::string &r = t.log.replies;
            EXPECT_TRUE(std::regex_match(r, kReplyShapes)) << testing::PrintToString(r);
            EXPECT_EQ(r.find("PWN"), std::string::npos);
            EXPECT_EQ(r.find_first_of("\r\n\a"), std::string::npos);
        }
    }
}

TEST(Replies, EveryQueryStillAnswers) {
    // The safe forms keep the answers programs wait for.
    std::string pushes_of_8;
    for (int i = 0; i < 16; i++) pushes_of_8 += "\x1b[>8u";
    const FeedCase cases[] = {
        {"DA1", 10, 3, "\x1b[c", "@0,0", "\x1b[?65;1;4;9c"},
        {"DA2", 10, 3, "\x1b[>c", "@0,0", "\x1b[>0;95;0c"},
        {"cursor position", 10, 3, "\x1b[2;5H\x1b[6n", "@1,4", "\x1b[2;5R"},
        {"background colour", 10, 3, "\x1b]11;rgb:12/34/56\a\x1b]11;?\a", "@0,0", "\x1b]11;rgb:1212/3434/5656\x1b\\"},
        {"kitty query", 10, 3, "\x1b_Ga=q,i=9;AAAA\x1b\\", "@0,0", "\x1b_Gi=9;OK\x1b\\"},
        {"keyboard flags, none", 10, 3, "\x1b[?u", "@0,0", "\x1b[?0u"},
        {"keyboard flags pushed and set", 10, 3, "\x1b[>1u\x1b[>31u\x1b[=2;3u\x1b[?u", "@0,0", "\x1b[?29u"},
        {"keyboard flags popped", 10, 3, "\x1b[>1u\x1b[>31u\x1b[<u\x1b[?u", "@0,0", "\x1b[?1u"},
        {"keyboard flags beyond the known bits", 10, 3, "\x1b[>255u\x1b[?u", "@0,0", "\x1b[?31u"},
        {"keyboard flags per screen", 10, 3, "\x1b[>1u\x1b[?1049h\x1b[?u\x1b[>8u\x1b[?1049l\x1b[?u", "@0,0",
         "\x1b[?0u\x1b[?1u"},
        {"keyboard flags after RIS", 10, 3,
         "\x1b[>1u\x1b"
         "c\x1b[?u",
         "@0,0", "\x1b[?0u"},
        {"a full stack drops the oldest", 10, 3, "\x1b[>1u" + pushes_of_8 + "\x1b[<16u\x1b[?u", "@0,0", "\x1b[?0u"},
        {"modifyOtherKeys", 10, 3, "\x1b[>4;2m\x1b[?4m\x1b[>4;7m\x1b[?4m\x1b[>4m\x1b[?4m", "@0,0",
         "\x1b[>4;2m\x1b[>4;2m\x1b[>4;0m"},
        {"text area size", 10, 3, "\x1b[18t", "@0,0", "\x1b[8;3;10t"},
        {"window title, empty", 10, 3, "\x1b]2;PWN\a\x1b[21t", "@0,0", "\x1b]l\x1b\\"},
        {"mode state", 10, 3, "\x1b[?25$p", "@0,0", "\x1b[?25;1$y"},
        {"setting", 10, 3, "\x1b[2;3r\x1bP$qr\x1b\\", "@0,0", "\x1bP1$r2;3r\x1b\\"},
        {"unknown setting", 10, 3, "\x1bP$qPWN\x1b\\", "@0,0", "\x1bP0$r\x1b\\"},
        {"rectangle checksum", 10, 3, "\x1b[3;1;1;1;1;1*y", "@0,0", "\x1bP3!~FFE0\x1b\\"},
    };
    for (const FeedCase &c : cases) check_feed_case(c);
    TestScreen t(10, 3);
    t.feed("\x1b[>q");
    EXPECT_TRUE(std::regex_match(t.log.replies, kReplyShapes)) << testing::PrintToString(t.log.replies);
    EXPECT_NE(t.log.replies, "");
}
