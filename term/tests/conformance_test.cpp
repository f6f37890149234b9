// Runs libvterm's .test scripts against a Screen and compares what they state with what our
// screen shows.
//
// A script resets a 25x80 terminal, pushes bytes and then states what must follow: queries
// (?cursor, ?screen_row, ?screen_chars, ?screen_text, ?screen_cell, ?screen_eol,
// ?screen_attrs_extent, ?pen, ?lineinfo) and traces of libvterm's own callbacks. Queries are
// answered from our Screen. Traces describe libvterm's internals, so only what they imply for
// the grid, the cursor, the modes and the replies is checked:
//   putglyph / erase / moverect / scrollrect   the cells they leave behind
//   movecursor                                 the cursor after the push
//   output                                     every reply, exactly (libvterm reports all)
//   text / encout                              the characters printed (where all are reported)
//   settermprop                                cursor visibility and shape, alternate screen,
//                                              reverse video, mouse mode, focus reports, title
//   selection-set                              the clipboard text
//   sb_pushline / sb_clear                     lines pushed to scrollback, scrollback cleared
// Cases that drive the input encoder (INKEY, INCHAR, MOUSEBTN, MOUSEMOVE, PASTE, FOCUS,
// SELECTION) belong to another folder and are not run here.
//
// Cells are shown with libvterm's colours (default foreground 240,240,240 on black and its
// 16 ANSI colours): the runner gives the Screen that palette, as a theme would.
//
// A case is everything from one "!title" line to the next. Cases where this terminal means to
// differ are listed with their reason in conformance_deviations.txt; the test fails on any
// other failing case and on a listed case that has started to pass. Every script runs twice,
// pushing whole and one byte at a time, and both runs must agree.

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "term/tests/harness.h"

namespace {

// Scripts are read from the source tree when the test runs, not built in; if the folder is empty
// or cannot be opened, the test is skipped rather than failed.
const char *const kScriptDir = QUILLO_SOURCE_DIR "/term/tests/conformance/libvterm";
// A missing deviation file is recorded as a problem by load_deviations, so the test fails instead
// of treating every intended difference as a new failure.
const char *const kDeviationFile = QUILLO_SOURCE_DIR "/term/tests/conformance_deviations.txt";

// libvterm's colours: the default pen and the 16 ANSI entries of its palette. Entries
// 16-255 (the 6x6x6 cube and the grey ramp) are the same as ours.
constexpr uint32_t kPeerDefaultFg = 0xf0f0f0;
constexpr uint32_t kPeerDefaultBg = 0x000000;
// new_screen copies these into the Screen's first 16 palette slots. Indexed colours from 16 up are
// left to the Screen's own palette.
constexpr uint32_t kPeerAnsi[16] = {
    0x000000, 0xe00000, 0x00e000, 0xe0e000, 0x0000e0, 0xe000e0, 0x00e0e0, 0xe0e0e0,
    0x808080, 0xff4040, 0x40ff40, 0xffff40, 0x4040ff, 0xff40ff, 0x40ffff, 0xffffff,
};
// Scrollback capacity of each Screen made by new_screen. sb_pushline checks read back only the
// newest lines, up to sb_count.
constexpr int kScrollback = 1000;

// --- Small text helpers ----------------------------------------------------------------------

std::string trim(const std::string &s) {
    // Blanks here are space, tab, CR and LF. An empty or all-blank string gives the empty string,
    // which run uses to skip blank script lines.
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Collapses runs of blanks into one space.
std::string squeeze(const std::string &s) {
    std::string o;
    // Trims first, so outer blanks vanish. Inside, a space is added only after a non-blank, so "a
    // \t b" becomes "a b". ?screen_cell and ?lineinfo answers are compared this way, whatever
    // their spacing.
    for (char c : trim(s)) {
        if (c == ' ' || c == '\t') {
            if (!o.empty() && o.back() != ' ') o += ' ';
        } else {
            o += c;
        }
    }
    return o;
}

// A double-quoted literal with Perl's escapes, starting at s[i] == '"'; i ends past the quote.
std::string parse_literal(const std::string &s, size_t &i) {
    std::string o;
    // Steps over the opening quote. The loop then stops at the first unescaped quote, or at the
    // end of s for an unterminated literal.
    i++;
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        // A backslash that is the last character of s has nothing to escape and is kept as itself.
        if (c != '\\' || i >= s.size()) {
            o += c;
            continue;
        }
        char e = s[i++];
        switch (e) {
            case 'e': o += '\x1b'; break;
            case 'a': o += '\x07'; break;
            case 'b': o += '\x08'; break;
            case 't': o += '\t'; break;
            case 'n': o += '\n'; break;
            case 'r': o += '\r'; break;
            case 'f': o += '\f'; break;
            case '0': o += '\0'; break;
            case 'x': {
                uint32_t v = 0;
                // \x{...} reads hex digits up to the closing brace and skips other characters.
                // Plain \x reads at most two digits, so "\x41B" gives 'A' followed by 'B'.
                if (i < s.size() && s[i] == '{') {
                    i++;
                    while (i < s.size() && s[i] != '}') {
                        if (hex_value(s[i]) >= 0) v = v * 16 + uint32_t(hex_value(s[i]));
                        i++;
                    }
                    i++;
                } else {
                    for (int n = 0; n < 2 && i < s.size() && hex_value(s[i]) >= 0; n++)
                        v = v * 16 + uint32_t(hex_value(s[i++]));
                }
                // Values below 0x100 become one raw byte, so "\x{e9}" is the single byte 0xe9 and
                // not UTF-8. Larger values are written as UTF-8.
                if (v < 0x100)
                    o += char(v);
                else
                    utf8_append(o, v);
                break;
            }
            default: o += e; break;  // \\ \" \$ and the like stand for themselves
        }
    }
    // Consumes the closing quote, when there is one, so the caller's index sits just past the
    // literal.
    if (i < s.size()) i++;
    return o;
}

// A Perl string expression: literals joined by '.', each optionally repeated with "x N".
// Returns false when s does not start with a literal.
bool parse_string_expr(const std::string &s, size_t &i, std::string *out) {
    auto skip = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    };
    skip();
    // out is left untouched when no quote starts the text. Callers can then read the same text
    // another way, as ?screen_chars does with parse_numbers.
    if (i >= s.size() || s[i] != '"') return false;
    out->clear();
    for (;;) {
        std::string lit = parse_literal(s, i);
        skip();
        // "x" counts as repetition only when a space or digit follows it, so a stray x is not
        // consumed. "\"ab\" x 3" gives "ababab"; a missing count gives n = 0 and an empty piece.
        if (i < s.size() && s[i] == 'x' && i + 1 < s.size() && (s[i + 1] == ' ' || isdigit(uint8_t(s[i + 1])))) {
            i++;
            skip();
            int n = 0;
            while (i < s.size() && isdigit(uint8_t(s[i]))) n = n * 10 + (s[i++] - '0');
            std::string rep;
            for (int k = 0; k < n; k++) rep += lit;
            lit = rep;
            skip();
        }
        *out += lit;
        // A '.' joins the next literal only if a quote follows. Otherwise parsing ends there, with
        // the dot consumed and the text so far returned.
        if (i < s.size() && s[i] == '.') {
            i++;
            skip();
            if (i < s.size() && s[i] == '"') continue;
        }
        return true;
    }
}

// "0x41,0x42, 0x43" or "10 20" -> numbers (hex with 0x, else decimal).
std::vector<uint32_t> parse_numbers(const std::string &s, int base = 0) {
    std::vector<uint32_t> v;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ',' || s[i] == ' ' || s[i] == '\t')) i++;
        if (i >= s.size()) break;
        char *end = nullptr;
        // Base 0 lets strtoul read 0x-prefixed hex and plain decimal in one list. The sb_pushline
        // trace passes 16, so its digits are hex even without a prefix.
        unsigned long n = strtoul(s.c_str() + i, &end, base);
        // Stops at the first token that is not a number and returns what came before it, so
        // "1,2,x,3" gives {1,2}.
        if (end == s.c_str() + i) break;
        v.push_back(uint32_t(n));
        i = size_t(end - s.c_str());
    }
    return v;
}

// "a..b,c..d" -> [a,b) x [c,d)
struct Rect {
    // Row and column ranges are half-open, as in the trace notation: "0..2,5..7" covers rows 0 and
    // 1, columns 5 and 6.
    int r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    bool contains(int r, int c) const { return r >= r0 && r < r1 && c >= c0 && c < c1; }
};
bool parse_rect(const std::string &s, Rect *r) {
    // All four figures must be read. Callers skip a trace whose rectangle does not parse.
    return sscanf(s.c_str(), "%d..%d,%d..%d", &r->r0, &r->r1, &r->c0, &r->c1) == 4;
}

// Renders code points for failure messages. Printable ASCII stays as itself; quotes, backslashes
// and all other values become \x{hex}, so got and expected read alike.
std::string describe_cps(const std::vector<uint32_t> &v) {
    std::string o = "\"";
    for (uint32_t cp : v) {
        if (cp >= 0x20 && cp < 0x7f && cp != '"' && cp != '\\') {
            o += char(cp);
        } else {
            char b[16];
            snprintf(b, sizeof b, "\\x{%x}", cp);
            o += b;
        }
    }
    return o + "\"";
}

// Each byte is shown as its own value, so replies and clipboard text appear byte by byte even when
// they hold UTF-8.
std::string describe_bytes(const std::string &s) {
    std::vector<uint32_t> v;
    for (char c : s) v.push_back(uint8_t(c));
    return describe_cps(v);
}

std::vector<uint32_t> utf8_cps(const std::string &s) {
    std::vector<uint32_t> v;
    for (size_t i = 0; i < s.size();) {
        uint8_t b = uint8_t(s[i]);
        // The lead byte alone sets how many continuation bytes follow: none below 0x80, one below
        // 0xe0, two below 0xf0, else three. No validation is done, and a sequence cut off by the
        // end of s yields its partial value.
        int n = b < 0x80 ? 0 : b < 0xe0 ? 1 : b < 0xf0 ? 2 : 3;
        uint32_t cp = n == 0 ? b : n == 1 ? (b & 0x1f) : n == 2 ? (b & 0x0f) : (b & 0x07);
        i++;
        for (int k = 0; k < n && i < s.size(); k++) cp = (cp << 6) | (uint8_t(s[i++]) & 0x3f);
        v.push_back(cp);
    }
    return v;
}

// --- What our Screen shows, in libvterm's terms ----------------------------------------------

std::string rgb_text(uint32_t c) {
    char b[48];
    // Each channel comes from the 24-bit value, so 0xe0e000 prints as rgb(224,224,0).
    snprintf(b, sizeof b, "rgb(%u,%u,%u)", (c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff);
    return b;
}

// The default flag is checked before the indexed flag. Indexed colours read the palette that
// new_screen gave libvterm's first 16 entries; otherwise the low 24 bits hold a direct colour.
uint32_t resolve_fg(const Screen *s, const Cell &c) {
    if (c.attrs & ATTR_FG_DEFAULT) return s->default_fg;
    if (c.attrs & ATTR_FG_INDEXED) return s->palette[c.fg & 0xff];
    return c.fg & 0xffffff;
}
uint32_t resolve_bg(const Screen *s, const Cell &c) {
    if (c.attrs & ATTR_BG_DEFAULT) return s->default_bg;
    if (c.attrs & ATTR_BG_INDEXED) return s->palette[c.bg & 0xff];
    return c.bg & 0xffffff;
}

// libvterm shows reverse video (DECSCNM) by flipping every cell's reverse attribute.
std::string cell_attr_text(const Screen *s, const Cell &c) {
    // Letters come in a fixed order, B, U, I, R, so the result can be compared as text with the
    // script's attrs set. Underline carries its style plus one, so style 0 reads as U1.
    std::string o;
    if (c.attrs & ATTR_BOLD) o += "B";
    if (c.attrs & ATTR_UNDERLINE) o += "U" + std::to_string(cell_ul_style(c) + 1);
    if (c.attrs & ATTR_ITALIC) o += "I";
    // Flipped by the screen-wide reverse flag: an inverse cell under reverse video shows no R.
    if (bool(c.attrs & ATTR_INVERSE) != bool(s->reverse_video)) o += "R";
    return o;
}

std::string cell_text(const Screen *s, int row, int col) {
    // Out-of-range positions return a message instead of reading the grid, so a bad query fails
    // its comparison.
    if (row < 0 || row >= s->rows || col < 0 || col >= s->cols) return "(outside the grid)";
    const Cell &c = screen_row(s, row)[col];
    std::string o = "{";
    if (c.cp) {
        char b[16];
        snprintf(b, sizeof b, "0x%x", c.cp);
        o += b;
    }
    // Only the cell's first code point is shown. Width comes from the wide attribute, not from the
    // code point.
    o += "} width=" + std::string(c.attrs & ATTR_WIDE ? "2" : "1");
    o += " attrs={" + cell_attr_text(s, c) + "}";
    o += " fg=" + rgb_text(resolve_fg(s, c)) + " bg=" + rgb_text(resolve_bg(s, c));
    return o;
}

// libvterm's text of a rectangle: empty cells are padding, written as spaces only when
// something follows on the same row; rows are joined by '\n'.
std::vector<uint32_t> rect_chars(const Screen *s, int r0, int c0, int r1, int c1) {
    std::vector<uint32_t> out;
    // Clamps the rectangle to the grid, so a query may reach past its edges.
    r1 = std::min(r1, s->rows);
    for (int r = std::max(r0, 0); r < r1; r++) {
        int padding = 0;
        const Cell *row = screen_row(s, r);
        for (int c = std::max(c0, 0); c < std::min(c1, s->cols); c++) {
            // The second half of a wide character holds no text of its own, so it is neither a
            // character nor padding.
            if (row[c].attrs & ATTR_WIDE_SPACER) continue;
            if (row[c].cp == 0) {
                padding++;
                continue;
            }
            // Pending empty cells become spaces only when a later character appears on the row. So
            // A, empty, empty, B gives "A  B", while A, empty, empty gives just "A".
            for (; padding; padding--) out.push_back(' ');
            out.push_back(row[c].cp);
        }
        // Rows are separated by '\n' with none after the last row of the clamped range.
        if (r < r1 - 1) out.push_back('\n');
    }
    return out;
}

std::string colour_text(const Screen *s, const Cell &pen, bool fg) {
    // For a default colour, the closing parenthesis of rgb(...) is dropped and ",is_default_fg)"
    // or ",is_default_bg)" appended. An indexed colour reads idx(n) from its low byte.
    uint16_t def = fg ? ATTR_FG_DEFAULT : ATTR_BG_DEFAULT;
    uint16_t idx = fg ? ATTR_FG_INDEXED : ATTR_BG_INDEXED;
    uint32_t v = fg ? pen.fg : pen.bg;
    if (pen.attrs & def) {
        std::string t = rgb_text(fg ? s->default_fg : s->default_bg);
        t.pop_back();
        return t + (fg ? ",is_default_fg)" : ",is_default_bg)");
    }
    if (pen.attrs & idx) return "idx(" + std::to_string(v & 0xff) + ")";
    return rgb_text(v);
}

// The pen as libvterm's ?pen names it; attributes we do not have read as their default.
bool pen_text(const Screen *s, const std::string &name, std::string *out) {
    // Returns false for an unknown name, so the query reports it instead of comparing against an
    // empty answer. Blink, small, font and baseline always give fixed default answers.
    const Cell &p = s->pen;
    auto onoff = [](bool b) { return std::string(b ? "on" : "off"); };
    if (name == "bold")
        *out = onoff(p.attrs & ATTR_BOLD);
    else if (name == "italic")
        *out = onoff(p.attrs & ATTR_ITALIC);
    else if (name == "reverse")
        *out = onoff(p.attrs & ATTR_INVERSE);
    else if (name == "strike")
        *out = onoff(p.attrs & ATTR_STRIKE);
    else if (name == "conceal")
        *out = onoff(p.attrs & ATTR_HIDDEN);
    else if (name == "underline")
        *out = std::to_string(p.attrs & ATTR_UNDERLINE ? cell_ul_style(p) + 1 : 0);
    else if (name == "blink" || name == "small")
        *out = "off";
    else if (name == "font")
        *out = "0";
    else if (name == "baseline")
        *out = "normal";
    else if (name == "foreground")
        *out = colour_text(s, p, true);
    else if (name == "background")
        *out = colour_text(s, p, false);
    else
        return false;
    return true;
}

// Whether the line shown at row r continues the one above it.
bool row_continues(const Screen *s, int r) {
    // On the alternate screen, every row is reported as starting its own line.
    if (s->alt_active) return false;
    // Row r continues when row r-1 is soft-wrapped. main_storage_row maps the shown row to the
    // slot where its wrap flag is kept.
    if (r > 0) return s->row_wrapped[main_storage_row(s, r - 1)] != 0;
    if (s->sb_count == 0) return false;
    // For the top row, the answer comes from the newest scrollback line's stored data. An empty
    // scrollback or a null slot counts as not continued.
    const uint8_t *line = s->sb_lines[sb_slot(s, s->sb_count - 1)];
    return line && line[4];
}

bool same_look(const Cell &a, const Cell &b) {
    // Two plain cells always match. Otherwise attributes (wide markers ignored), underline colour
    // and link must agree, and colours are compared only where a's colour is not the default.
    if (cell_is_plain(a) && cell_is_plain(b)) return true;
    const uint16_t mask = uint16_t(~(ATTR_WIDE | ATTR_WIDE_SPACER));
    if ((a.attrs & mask) != (b.attrs & mask) || a.ul_color != b.ul_color || a.link != b.link) return false;
    bool fg_def = a.attrs & ATTR_FG_DEFAULT, bg_def = a.attrs & ATTR_BG_DEFAULT;
    return (fg_def || a.fg == b.fg) && (bg_def || a.bg == b.bg);
}

// --- Running a script ------------------------------------------------------------------------

struct CaseResult {
    std::string title;
    int checks = 0;
    // Set when the case drives the input encoder. Such cases count as unchecked, and listing one
    // as a deviation is itself a problem.
    bool not_applicable = false;
    std::vector<std::string> failures;
};

// What a cell is expected to hold after a step, from the traces: a glyph or an erased cell.
struct CellWant {
    std::vector<uint32_t> cps;  // empty = erased
    // Cell width taken from putglyph; compared with the Screen's wide attribute.
    int width = 1;
};

// One pass over one script, with its own Screen and host log. The test makes two per script, one
// pushing whole and one byte by byte, and compares their results case by case.
class ScriptRun {
   public:
    explicit ScriptRun(bool bytewise) : bytewise_(bytewise) {}
    ~ScriptRun() { screen_free(s_); }
    // Copying is deleted because the object owns s_ and frees it in its destructor.
    ScriptRun(const ScriptRun &) = delete;
    ScriptRun &operator=(const ScriptRun &) = delete;

    std::vector<CaseResult> run(const std::string &text) {
        // Commands before the first !title go into a "(setup)" case, which is dropped from the
        // results when it checked nothing and failed nothing.
        cases_.push_back(CaseResult{"(setup)", 0, false, {}});
        std::istringstream in(text);
        std::string line;
        int lineno = 0;
        while (std::getline(in, line)) {
            lineno++;
            lineno_ = lineno;
            // A trailing CR is removed, so scripts with CRLF line endings parse the same.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string t = trim(line);
            if (t.empty() || t[0] == '#') continue;
            if (t[0] == '!') {
                finish_step();
                start_case(trim(t.substr(1)));
                continue;
            }
            // Indentation decides what a line is. Indented '?' lines are queries answered at once,
            // other indented lines are traces kept until the step ends, and unindented lines are
            // commands.
            bool indented = line[0] == ' ' || line[0] == '\t';
            if (indented && t[0] == '?') {
                // Queries after an input-encoder command are ignored along with its traces.
                if (!step_skipped_) query(t);
            } else if (indented) {
                trace_.push_back(t);
            } else {
                // The previous step's traces describe the state its command left, so they are
                // checked before this command changes the Screen.
                finish_step();
                command(t);
            }
        }
        // The last step has no following command, so it is finished here.
        finish_step();
        std::vector<CaseResult> out;
        for (CaseResult &c : cases_)
            if (!(c.title == "(setup)" && c.checks == 0 && c.failures.empty())) out.push_back(c);
        return out;
    }

   private:
    bool bytewise_;
    Screen *s_ = nullptr;
    HostLog log_;
    // Size of the next Screen made by new_screen. INIT restores 25x80 and RESIZE overwrites it.
    int rows_ = 25, cols_ = 80;
    // Letters set by WANTSTATE and WANTSCREEN. finish_step reads them to decide which checks
    // apply: 's', 'e', 'g' and 'f' of the state set and 'b' of the screen set.
    std::string state_flags_, screen_flags_;
    bool parser_mode_ = false;  // every printed character is reported (parser, encoding traces)
    std::vector<CaseResult> cases_;
    // Counts repeated titles within one script so every case key is unique; a second "Foo" becomes
    // "Foo (2)".
    std::map<std::string, int> title_count_;
    int lineno_ = 0;

    // The step: one command and the traces that follow it.
    bool step_open_ = false, step_skipped_ = false, step_push_ = false;
    bool step_queried_ = false, step_text_ = false;  // the step has a query; its bytes print something
    std::vector<std::string> trace_;
    size_t replies_before_ = 0;
    uint64_t pushed_before_ = 0;
    // Grid cells copied row after row when the step began. Used to find the cells a step changed.
    std::vector<Cell> grid_before_;
    size_t titles_before_ = 0, clips_before_ = 0;  // host log sizes when the step began
    size_t title_mark_ = 0, clip_mark_ = 0;        // and when a fragmented string began
    // Pieces of a fragmented title or clipboard string. They persist across steps until the
    // closing ']' piece arrives.
    std::string title_acc_, clip_acc_;

    CaseResult &cur() { return cases_.back(); }

    // A failure is tagged with the script line being read. For trace checks, that is the line that
    // closed the step, such as the next command or !title.
    void fail(const std::string &what) { cur().failures.push_back("line " + std::to_string(lineno_) + ": " + what); }
    // Every comparison is counted, so a case whose checks stay 0 is reported as having nothing to
    // check.
    void check(bool ok, const std::string &what) {
        cur().checks++;
        if (!ok) fail(what);
    }

    void start_case(const std::string &title) {
        int n = ++title_count_[title];
        cases_.push_back(CaseResult{n > 1 ? title + " (" + std::to_string(n) + ")" : title, 0, false, {}});
    }

    void new_screen() {
        screen_free(s_);
        // Always replaces the Screen. It applies libvterm's palette and default colours to the
        // defaults, the pen and the saved cursor state alike, so INIT and RESET start from the
        // same colours.
        s_ = screen_new(cols_, rows_, kScrollback, host_for(&log_));
        for (int i = 0; i < 16; i++) s_->palette[i] = kPeerAnsi[i];
        s_->default_fg = s_->pen.fg = s_->saved.fg = kPeerDefaultFg;
        s_->default_bg = s_->pen.bg = s_->saved.bg = kPeerDefaultBg;
        s_->cursor_color = kPeerDefaultFg;
    }

    // An argument without a leading + or - replaces the whole set. Otherwise, letters after + are
    // added once and letters after - removed: "+g-e" applied to "es" gives "sg".
    static void apply_flags(std::string *flags, const std::string &arg) {
        if (arg.empty() || (arg[0] != '+' && arg[0] != '-')) {
            *flags = arg;
            return;
        }
        bool add = true;
        for (char c : arg) {
            if (c == '+' || c == '-') {
                add = c == '+';
            } else if (add) {
                if (flags->find(c) == std::string::npos) *flags += c;
            } else {
                flags->erase(std::remove(flags->begin(), flags->end(), c), flags->end());
            }
        }
    }

    void feed(const std::string &bytes) {
        // The bytewise run feeds one byte per call, so escape sequences and UTF-8 split across
        // calls are exercised.
        if (bytewise_) {
            for (char c : bytes) screen_feed(s_, &c, 1);
        } else {
            screen_feed(s_, bytes.data(), bytes.size());
        }
    }

    void begin_step() {
        step_open_ = true;
        step_skipped_ = false;
        step_push_ = false;
        step_queried_ = false;
        trace_.clear();
        // Records host log sizes, the push counter and a grid snapshot, so finish_step can tell
        // what this step added.
        replies_before_ = log_.replies.size();
        titles_before_ = log_.titles.size();
        clips_before_ = log_.clipboards.size();
        pushed_before_ = s_ ? s_->sb_pushed : 0;
        grid_before_.clear();
        if (s_)
            for (int r = 0; r < s_->rows; r++)
                grid_before_.insert(grid_before_.end(), screen_row(s_, r), screen_row(s_, r) + s_->cols);
    }

    void command(const std::string &t) {
        std::string word = t.substr(0, t.find(' '));
        std::string arg = word.size() < t.size() ? trim(t.substr(word.size())) : "";
        // Settings lines return before begin_step, so no step is opened and any traces that follow
        // them are never checked.
        if (word == "WANTSTATE") return apply_flags(&state_flags_, arg);
        if (word == "WANTSCREEN") return apply_flags(&screen_flags_, arg);
        if (word == "WANTPARSER" || word == "WANTENCODING") {
            parser_mode_ = true;
            return;
        }
        if (word == "UTF8" || word == "DAMAGEMERGE") return;  // always UTF-8; damage is not modelled
        begin_step();
        if (word == "INIT") {
            rows_ = 25, cols_ = 80;
            state_flags_.clear(), screen_flags_.clear();
            new_screen();
        } else if (word == "RESET") {
            new_screen();
            // RESET makes its Screen after begin_step took the snapshot, so the counter and
            // snapshot are cleared to match the fresh grid.
            pushed_before_ = 0;
            grid_before_.clear();
        } else if (word == "PUSH" || word == "ENCIN") {
            size_t i = 0;
            std::string bytes;
            // After a failed parse, bytes is still empty, so nothing is fed but the step goes on.
            if (!parse_string_expr(arg, i, &bytes)) fail("cannot read " + t);
            // A push may come before any INIT. A Screen is then made on demand, as for RESIZE,
            // queries and SETDEFAULTCOL's absence aside.
            if (!s_) new_screen();
            step_push_ = true;
            // Kept so the nothing-traced check in finish_step can allow printed text when printing
            // is not traced.
            step_text_ = prints_text(bytes);
            feed(bytes);
        } else if (word == "RESIZE") {
            // RESIZE reads rows then columns, while screen_resize takes columns then rows.
            if (sscanf(arg.c_str(), "%d,%d", &rows_, &cols_) != 2) fail("cannot read " + t);
            if (!s_) new_screen();
            screen_resize(s_, cols_, rows_);
        } else if (word == "SETDEFAULTCOL") {
            unsigned r, g, b;
            const char *p = arg.c_str();
            // Reads up to two rgb(...) figures, the first for the default foreground and the
            // second for the default background. p++ steps past each match so the next search
            // finds the following one.
            for (int k = 0; k < 2 && (p = strstr(p, "rgb(")) != nullptr; k++, p++) {
                if (sscanf(p, "rgb(%u,%u,%u)", &r, &g, &b) != 3) break;
                (k == 0 ? s_->default_fg : s_->default_bg) = (r << 16) | (g << 8) | b;
            }
        } else if (word == "DAMAGEFLUSH") {
            // traces after it describe damage only
        } else {
            // INKEY, INCHAR, MOUSEMOVE, MOUSEBTN, PASTE, FOCUS, SELECTION: the input encoder
            cur().not_applicable = true;
            // The whole step is skipped: its queries are ignored and finish_step checks none of
            // its traces.
            step_skipped_ = true;
        }
    }

    // Whether bytes hold anything outside control functions, which prints: ESC sequences (CSI
    // up to its final byte, other escapes with their final byte) and C0 controls do not.
    static bool prints_text(const std::string &bytes) {
        // After ESC [, parameters are skipped until a final byte in 0x40-0x7e. After another ESC,
        // only intermediates 0x20-0x2f are skipped. The loop's own increment then passes the final
        // byte. Any other byte from 0x20 up counts as text.
        for (size_t i = 0; i < bytes.size(); i++) {
            const uint8_t c = uint8_t(bytes[i]);
            if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                for (i += 2; i < bytes.size() && (uint8_t(bytes[i]) < 0x40 || uint8_t(bytes[i]) > 0x7e); i++) {
                }
            } else if (c == 0x1b) {
                for (i++; i < bytes.size() && uint8_t(bytes[i]) >= 0x20 && uint8_t(bytes[i]) <= 0x2f; i++) {
                }
            } else if (c >= 0x20) {
                return true;
            }
        }
        return false;
    }

    // --- Queries ---

    void query(const std::string &t) {
        size_t eq = t.find('=');
        // "?pen bold = on" and "?cursor = 1,2": the name is before the '=' sign.
        std::string lhs = trim(t.substr(0, eq == std::string::npos ? t.size() : eq));
        std::string rhs = eq == std::string::npos ? "" : trim(t.substr(eq + 1));
        // The name runs from after the '?' up to the first space, and args is the rest of the left
        // side. "?screen_cell 0,1 = ..." gives "screen_cell" and "0,1".
        std::string what = lhs.substr(1, lhs.find(' ') == std::string::npos ? std::string::npos : lhs.find(' ') - 1);
        std::string args = lhs.find(' ') == std::string::npos ? "" : trim(lhs.substr(lhs.find(' ')));
        if (!s_) new_screen();
        step_queried_ = true;
        if (what == "cursor") {
            char b[32];
            // Written as row,column, the form of the expected answer.
            snprintf(b, sizeof b, "%d,%d", s_->cur_y, s_->cur_x);
            check(rhs == b, "cursor at " + std::string(b) + ", expected " + rhs);
        } else if (what == "pen") {
            std::string got;
            if (!pen_text(s_, args, &got)) return fail("unknown pen attribute " + args);
            check(got == rhs, "pen " + args + " is " + got + ", expected " + rhs);
        } else if (what == "screen_row" || what == "screen_chars" || what == "screen_text") {
            int r0 = 0, c0 = 0, r1 = 0, c1 = 0;
            if (what == "screen_row") {
                // ?screen_row asks for a whole row, the same as the rectangle from r,0 to
                // r+1,cols.
                r0 = atoi(args.c_str()), c0 = 0, r1 = r0 + 1, c1 = s_->cols;
            } else if (sscanf(args.c_str(), "%d,%d,%d,%d", &r0, &c0, &r1, &c1) != 4) {
                return fail("cannot read " + t);
            }
            std::vector<uint32_t> got = rect_chars(s_, r0, c0, r1, c1), want;
            size_t i = 0;
            std::string lit;
            // ?screen_text expects byte values, which are decoded as UTF-8 before comparing. The
            // other two accept a string expression, or failing that a list of code points.
            if (what == "screen_text") {
                std::string bytes;
                for (uint32_t b : parse_numbers(rhs)) bytes += char(b);
                want = utf8_cps(bytes);
            } else if (parse_string_expr(rhs, i, &lit)) {
                want = utf8_cps(lit);
            } else {
                want = parse_numbers(rhs);
            }
            check(got == want, what + " " + args + " is " + describe_cps(got) + ", expected " + describe_cps(want));
        } else if (what == "screen_cell") {
            int r = 0, c = 0;
            sscanf(args.c_str(), "%d,%d", &r, &c);
            std::string got = cell_text(s_, r, c);
            std::string want = squeeze(rhs);
            // Code points inside the braces are compared as numbers.
            size_t close = want.find('}');
            // The expected brace list is rewritten in cell_text's 0x form, so "{65} width=1"
            // becomes "{0x41} width=1" and decimal and hex spellings compare equal.
            if (want[0] == '{' && close != std::string::npos) {
                std::string list;
                for (uint32_t cp : parse_numbers(want.substr(1, close - 1))) {
                    char b[16];
                    snprintf(b, sizeof b, "%s0x%x", list.empty() ? "" : ",", cp);
                    list += b;
                }
                want = "{" + list + want.substr(close);
            }
            check(got == want, "cell " + args + " is " + got + ", expected " + want);
        } else if (what == "screen_eol") {
            int r = 0, c = 0;
            sscanf(args.c_str(), "%d,%d", &r, &c);
            bool eol = true;
            // A row is at end of line from column c when no cell from c onward holds a character.
            // An out-of-range row reads as end of line.
            for (int x = c; x < s_->cols && r >= 0 && r < s_->rows; x++)
                if (screen_row(s_, r)[x].cp) eol = false;
            // std::to_string of a bool gives "1" or "0", the form the scripts use.
            check(std::to_string(eol) == rhs, "eol at " + args + " is " + std::to_string(eol) + ", expected " + rhs);
        } else if (what == "screen_attrs_extent") {
            int r = 0, c = 0;
            sscanf(args.c_str(), "%d,%d", &r, &c);
            const Cell *row = screen_row(s_, r);
            // Grows left and right from column c while same_look holds against the queried cell,
            // staying inside the row.
            int a = c, b = c;
            while (a > 0 && same_look(row[a - 1], row[c])) a--;
            while (b < s_->cols - 1 && same_look(row[b + 1], row[c])) b++;
            // libvterm reports the end row exclusive and the end column inclusive.
            char got[64];
            // A look spanning columns 3 to 7 of row 2 is reported as "2,3-3,7".
            snprintf(got, sizeof got, "%d,%d-%d,%d", r, a, r + 1, b);
            check(rhs == got, "attribute extent at " + args + " is " + got + ", expected " + rhs);
        } else if (what == "lineinfo") {
            int r = atoi(args.c_str());
            // An empty answer means a line that starts fresh. squeeze trims the expected text so
            // only "" or "cont" can match.
            std::string got = row_continues(s_, r) ? "cont" : "";
            check(squeeze(rhs) == got, "lineinfo " + args + " is \"" + got + "\", expected \"" + rhs + "\"");
        } else {
            fail("unknown query " + t);
        }
    }

    // --- Traces ---

    void finish_step() {
        // Runs at most once per step. A skipped step, or one with no Screen, leaves nothing to
        // check.
        if (!step_open_) return;
        step_open_ = false;
        if (step_skipped_ || !s_) return;

        // Expected contents only for positions some trace touched, replayed in trace order. Later
        // traces overwrite or move earlier expectations, and untouched cells go unchecked.
        std::map<std::pair<int, int>, CellWant> cells;
        std::string replies;
        bool have_cursor = false;
        int want_y = 0, want_x = 0;
        std::vector<uint32_t> printed;
        bool text_traced = false;
        std::map<int, std::string> props;
        int pushlines = 0;
        std::vector<std::vector<uint32_t>> pushed_text;
        bool sb_cleared = false;

        for (const std::string &t : trace_) {
            std::string word = t.substr(0, t.find(' '));
            std::string arg = word.size() < t.size() ? trim(t.substr(word.size())) : "";
            if (word == "putglyph") {
                // putglyph 0x65,0x301 1 0,0 [dwl ...]
                std::istringstream a(arg);
                std::string cps, width, pos;
                a >> cps >> width >> pos;
                int r = 0, c = 0;
                sscanf(pos.c_str(), "%d,%d", &r, &c);
                cells[{r, c}] = CellWant{parse_numbers(cps), atoi(width.c_str())};
            } else if (word == "erase") {
                Rect rc;
                if (!parse_rect(arg, &rc)) continue;
                for (int r = rc.r0; r < rc.r1; r++)
                    for (int c = rc.c0; c < rc.c1; c++) cells[{r, c}] = CellWant{};
            } else if (word == "moverect") {
                Rect src, dst;
                size_t arrow = arg.find("->");
                if (arrow == std::string::npos || !parse_rect(arg, &src) ||
                    !parse_rect(trim(arg.substr(arrow + 2)), &dst))
                    continue;
                // Expectations inside the destination are dropped first. Then each expectation
                // from the source is copied, shifted by dst minus src. Source cells outside the
                // destination keep their old expectation.
                std::map<std::pair<int, int>, CellWant> moved;
                for (auto &[pos, want] : cells)
                    if (!dst.contains(pos.first, pos.second)) moved[pos] = want;
                for (auto &[pos, want] : cells)
                    if (src.contains(pos.first, pos.second))
                        moved[{pos.first - src.r0 + dst.r0, pos.second - src.c0 + dst.c0}] = want;
                cells = moved;
            } else if (word == "scrollrect") {
                // scrollrect 0..25,0..80 => +1,+0: the contents move up by 1 (left by the second
                // figure) and the cells left behind are erased.
                Rect rc;
                int down = 0, right = 0;
                size_t arrow = arg.find("=>");
                if (arrow == std::string::npos || !parse_rect(arg, &rc) ||
                    sscanf(arg.c_str() + arrow + 2, "%d,%d", &down, &right) != 2)
                    continue;
                std::map<std::pair<int, int>, CellWant> moved;
                for (auto &[pos, want] : cells) {
                    if (!rc.contains(pos.first, pos.second)) {
                        moved[pos] = want;
                        continue;
                    }
                    // A cell moves to (row - down, col - right). With +1,+0, the expectation at
                    // 5,3 moves to 4,3, while one at the rectangle's first row leaves it and is
                    // dropped.
                    int r = pos.first - down, c = pos.second - right;
                    if (rc.contains(r, c)) moved[{r, c}] = want;
                }
                // Cells whose source lies outside the rectangle had nothing scrolled into them.
                // They are expected erased unless a moved expectation landed there; with +1 over
                // rows 0..25, that is row 24.
                for (int r = rc.r0; r < rc.r1; r++)
                    for (int c = rc.c0; c < rc.c1; c++)
                        if (!rc.contains(r + down, c + right) && !moved.count({r, c})) moved[{r, c}] = CellWant{};
                cells = moved;
            } else if (word == "movecursor") {
                have_cursor = sscanf(arg.c_str(), "%d,%d", &want_y, &want_x) == 2;
            } else if (word == "output") {
                size_t i = 0;
                std::string bytes;
                // Several output traces in one step join into one expected reply stream, compared
                // exactly.
                if (parse_string_expr(arg, i, &bytes)) replies += bytes;
            } else if (word == "text" || word == "encout") {
                text_traced = true;
                for (uint32_t cp : parse_numbers(arg)) printed.push_back(cp);
            } else if (word == "settermprop") {
                // The property number comes first and the value after the first space. Property 4
                // is the title, which may arrive in fragments; the others are kept for check_prop.
                int prop = atoi(arg.c_str());
                std::string value = trim(arg.substr(arg.find(' ') == std::string::npos ? arg.size() : arg.find(' ')));
                if (prop == 4)
                    fragment(value, &title_acc_, &title_mark_, titles_before_, log_.titles, "title");
                else
                    props[prop] = value;
            } else if (word == "selection-set") {
                std::string value = trim(arg.substr(arg.find(' ') == std::string::npos ? arg.size() : arg.find(' ')));
                fragment(value, &clip_acc_, &clip_mark_, clips_before_, log_.clipboards, "clipboard");
            } else if (word == "sb_pushline") {
                // Each pushline adds one expected line. Its code points follow '=' as hex digits,
                // and a line without '=' expects an empty line.
                pushlines++;
                size_t eq = arg.find('=');
                pushed_text.push_back(eq == std::string::npos ? std::vector<uint32_t>{}
                                                              : parse_numbers(arg.substr(eq + 1), 16));
            } else if (word == "sb_clear") {
                sb_cleared = true;
            }
            // damage, sb_popline, control, escape, csi, osc, dcs, apc, pm, sos and
            // selection-query describe libvterm's internals only.
        }

        for (auto &[pos, want] : cells) check_cell(pos.first, pos.second, want);
        // A push that libvterm's state layer traces nothing for ("nothing happens"), while it
        // traces erasing and scrolling, leaves every cell as it was (when it prints nothing, or
        // printing is traced too).
        const auto traced = [&](char k) { return state_flags_.find(k) != std::string::npos; };
        // Applies only to a push step with no traces, no queries and no parser mode, and only when
        // 's' and 'e' tracing is on. Otherwise the lack of traces says nothing about the grid.
        if (step_push_ && trace_.empty() && !step_queried_ && !parser_mode_ && traced('s') && traced('e')) {
            std::string changed;
            for (int r = 0; r < s_->rows && changed.empty(); r++)
                for (int c = 0; c < s_->cols && changed.empty(); c++) {
                    const Cell &now = screen_row(s_, r)[c];
                    const size_t i = size_t(r) * size_t(s_->cols) + size_t(c);
                    // The index bound keeps the comparison inside the snapshot, which is empty
                    // after RESET.
                    if (i < grid_before_.size() && grid_before_[i].cp != now.cp)
                        changed = std::to_string(r) + "," + std::to_string(c);
                }
            if (!step_text_ || traced('g'))
                check(changed.empty(), "cell " + changed + " changed, where nothing is traced");
        }
        if (have_cursor) {
            char got[32], want[32];
            snprintf(got, sizeof got, "%d,%d", s_->cur_y, s_->cur_x);
            snprintf(want, sizeof want, "%d,%d", want_y, want_x);
            check(std::string(got) == want,
                  "cursor at " + std::string(got) + " after the push, movecursor says " + want);
        }
        // libvterm's parser and encoding layers run without its state layer, which is what
        // answers queries; their scripts say nothing about replies.
        // A step that neither expects nor sends a reply is not counted as a check of its own.
        std::string got_replies = log_.replies.substr(replies_before_);
        if (!parser_mode_ && !(got_replies.empty() && replies.empty()))
            check(got_replies == replies,
                  "replies " + describe_bytes(got_replies) + ", expected " + describe_bytes(replies));
        // Printed characters are compared in parser mode, when text traces appeared, or with the
        // 'f' state flag on. Without any of these, no complete list of printed characters is
        // expected.
        if (parser_mode_ || text_traced || state_flags_.find('f') != std::string::npos) {
            std::vector<uint32_t> got = printed_this_step();
            check(got == printed, "printed " + describe_cps(got) + ", expected " + describe_cps(printed));
        }
        for (auto &[prop, value] : props) check_prop(prop, value);
        if (screen_flags_.find('b') != std::string::npos || pushlines) {
            // sb_pushed counts every push over the Screen's life, so the difference from the
            // step's start is this step's count.
            uint64_t got = s_->sb_pushed - pushed_before_;
            check(got == uint64_t(pushlines),
                  std::to_string(got) + " lines pushed to scrollback, expected " + std::to_string(pushlines));
            // Stored lines are compared only when the count matched. The newest pushlines lines
            // are read oldest first with trailing empty cells trimmed, so "AB" followed by blanks
            // gives {0x41,0x42}.
            for (int k = 0; k < pushlines && uint64_t(pushlines) == got && k < s_->sb_count; k++) {
                const Cell *line = sb_decode_at(s_, s_->sb_count - pushlines + k);
                std::vector<uint32_t> cps;
                for (int x = 0; x < s_->cols; x++) cps.push_back(line[x].cp);
                while (!cps.empty() && cps.back() == 0) cps.pop_back();
                check(cps == pushed_text[k],
                      "scrollback line holds " + describe_cps(cps) + ", expected " + describe_cps(pushed_text[k]));
            }
        }
        // sb_clear expects the scrollback to be empty after the step.
        if (sb_cleared) check(s_->sb_count == 0, "scrollback keeps " + std::to_string(s_->sb_count) + " lines");
    }

    void check_cell(int r, int c, const CellWant &want) {
        std::string where = std::to_string(r) + "," + std::to_string(c);
        // A position outside the grid counts as a failed check, not a skipped one.
        if (r < 0 || r >= s_->rows || c < 0 || c >= s_->cols)
            return check(false, "cell " + where + " is outside the grid");
        const Cell &cell = screen_row(s_, r)[c];
        // An erased cell passes when it is empty or holds a space.
        if (want.cps.empty())
            return check(cell.cp == 0 || cell.cp == ' ',
                         "cell " + where + " holds " + describe_cps({cell.cp}) + ", expected it erased");
        int width = cell.attrs & ATTR_WIDE ? 2 : 1;
        std::vector<uint32_t> got{cell.cp};
        check(got == want.cps && width == want.width,
              "cell " + where + " holds " + describe_cps(got) + " width " + std::to_string(width) + ", expected " +
                  describe_cps(want.cps) + " width " + std::to_string(want.width));
    }

    // Characters written by this step: cells whose contents changed, in reading order.
    std::vector<uint32_t> printed_this_step() {
        // A cell counts as printed when its code point, attributes or colours differ from the
        // snapshot. When the grid size changed, every non-empty cell counts. Wide spacers and
        // empty cells never count.
        std::vector<uint32_t> out;
        bool same_grid = grid_before_.size() == size_t(s_->rows) * size_t(s_->cols);
        for (int r = 0; r < s_->rows; r++) {
            const Cell *row = screen_row(s_, r);
            for (int c = 0; c < s_->cols; c++) {
                const Cell &now = row[c];
                if (now.cp == 0 || (now.attrs & ATTR_WIDE_SPACER)) continue;
                if (same_grid) {
                    const Cell &was = grid_before_[size_t(r) * size_t(s_->cols) + size_t(c)];
                    if (was.cp == now.cp && was.attrs == now.attrs && was.fg == now.fg && was.bg == now.bg) continue;
                }
                out.push_back(now.cp);
            }
        }
        return out;
    }

    // A string sent in fragments: ["first" ... "last"]; checked against the host log once whole.
    void fragment(const std::string &value, std::string *acc, size_t *mark, size_t step_start,
                  const std::vector<std::string> &log, const char *what) {
        // A '[' starts a new string, marked at the log size from when this step began. Pieces are
        // appended until one ends in ']'; then ["ab" followed by "cd"] must match a log entry
        // "abcd".
        std::string v = value;
        bool begins = !v.empty() && v[0] == '[';
        if (begins) {
            v = trim(v.substr(1));
            acc->clear();
            *mark = step_start;
        }
        bool ends = !v.empty() && v.back() == ']';
        if (ends) v = trim(v.substr(0, v.size() - 1));
        size_t i = 0;
        std::string piece;
        if (parse_string_expr(v, i, &piece)) *acc += piece;
        if (!ends) return;
        // The newest log entry is compared, and it must have been added after the mark; otherwise
        // the check fails as not set.
        bool got_one = log.size() > *mark;
        std::string got = got_one ? log.back() : "";
        check(got_one && got == *acc, std::string(what) +
                                          (got_one ? " is " + describe_bytes(got) : std::string(" was not set")) +
                                          ", expected " + describe_bytes(*acc));
    }

    void check_prop(int prop, const std::string &value) {
        std::string got;
        // Cursor styles 0 and 4 read as blinking for property 2. Property 7 reports styles 2 and 3
        // as themselves and any other style as 1.
        bool blinking = s_->cursor_style == 0 || s_->cursor_style == 4;
        switch (prop) {
            case 1: got = s_->cursor_visible ? "true" : "false"; break;
            case 2: got = blinking ? "true" : "false"; break;
            case 3: got = s_->alt_active ? "true" : "false"; break;
            case 6: got = s_->reverse_video ? "true" : "false"; break;
            case 7: got = s_->cursor_style == 2 ? "2" : s_->cursor_style == 3 ? "3" : "1"; break;
            case 8:
                got = s_->mouse_mode == 1000 ? "1" : s_->mouse_mode == 1002 ? "2" : s_->mouse_mode == 1003 ? "3" : "0";
                break;
            case 9: got = s_->focus_reporting ? "true" : "false"; break;
            default: return;  // icon name: not kept
        }
        check(got == value, "terminal property " + std::to_string(prop) + " is " + got + ", expected " + value);
    }
};

// --- Deviations ------------------------------------------------------------------------------

// "script | case title | reason" per line; '#' starts a comment line.
std::map<std::string, std::string> load_deviations(std::vector<std::string> *problems) {
    // Keys are "script | title" with both parts trimmed, and the reason after the second " | "
    // must not be empty. Malformed and repeated lines are recorded as problems; a repeat's reason
    // replaces the earlier one.
    std::map<std::string, std::string> out;
    std::ifstream in(kDeviationFile);
    if (!in) {
        problems->push_back(std::string("cannot read ") + kDeviationFile);
        return out;
    }
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        n++;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t a = t.find(" | "), b = a == std::string::npos ? a : t.find(" | ", a + 3);
        if (b == std::string::npos || trim(t.substr(b + 3)).empty()) {
            problems->push_back("deviations line " + std::to_string(n) + " is not \"script | case | reason\"");
            continue;
        }
        std::string key = trim(t.substr(0, a)) + " | " + trim(t.substr(a + 3, b - a - 3));
        if (out.count(key)) problems->push_back("deviations line " + std::to_string(n) + " repeats " + key);
        out[key] = trim(t.substr(b + 3));
    }
    return out;
}

std::vector<std::string> list_scripts(const std::string &dir) {
    // Returns the .test file names, not their paths, sorted so cases run and report in a fixed
    // order. A folder that cannot be opened yields none.
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // The length test leaves out a file named just ".test".
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".test") == 0) out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Conformance, LibvtermScripts) {
    std::vector<std::string> scripts = list_scripts(kScriptDir);
    if (scripts.empty()) GTEST_SKIP() << "no libvterm scripts in " << kScriptDir;

    std::vector<std::string> problems;
    std::map<std::string, std::string> deviations = load_deviations(&problems);
    std::set<std::string> seen;
    int total = 0, passed = 0, deviating = 0, unchecked = 0;
    // QUILLO_CONFORMANCE_LIST=1 prints every case with its outcome.
    const bool list = getenv("QUILLO_CONFORMANCE_LIST") != nullptr;

    for (const std::string &script : scripts) {
        std::ifstream in(std::string(kScriptDir) + "/" + script);
        std::stringstream text;
        text << in.rdbuf();
        // Two fresh ScriptRun objects per script, so no state carries between scripts or between
        // the two runs.
        ScriptRun whole_run(false), byte_run(true);
        std::vector<CaseResult> whole = whole_run.run(text.str());
        std::vector<CaseResult> bytes = byte_run.run(text.str());
        // Results pair up by index: both runs read the same lines and create cases in the same
        // order.
        for (size_t i = 0; i < whole.size(); i++) {
            const CaseResult &c = whole[i];
            std::string key = script + " | " + c.title;
            seen.insert(key);
            total++;
            bool listed = deviations.count(key) > 0;
            if (list)
                printf("%-70s %s\n", key.c_str(),
                       c.not_applicable     ? "input side"
                       : c.checks == 0      ? "nothing to check"
                       : c.failures.empty() ? "pass"
                                            : "FAIL");
            // Input-side cases and cases with no checks count as unchecked and never fail, but a
            // deviation entry for one is itself a problem.
            if (c.not_applicable || c.checks == 0) {
                unchecked++;
                if (listed) problems.push_back(key + ": listed as a deviation but has nothing this runner checks");
                continue;
            }
            bool ok = c.failures.empty();
            // Only pass or fail is compared between the runs, not the messages. The first bytewise
            // failure is shown to help find where splitting the input changes the outcome.
            if (i < bytes.size() && bytes[i].failures.empty() != ok)
                problems.push_back(key + ": differs when pushed one byte at a time" +
                                   (bytes[i].failures.empty() ? std::string() : ": " + bytes[i].failures[0]));
            if (ok && listed)
                problems.push_back(key + ": listed as a deviation but passes now; remove it from the list");
            if (!ok && !listed) {
                std::string msg = key + ": fails";
                // At most eight failures are listed per case, followed by a count of the rest.
                for (size_t k = 0; k < c.failures.size() && k < 8; k++) msg += "\n    " + c.failures[k];
                if (c.failures.size() > 8) msg += "\n    ... and " + std::to_string(c.failures.size() - 8) + " more";
                problems.push_back(msg);
            }
            if (ok) passed++;
            if (!ok && listed) deviating++;
        }
    }
    // Entries for cases no script produced are stale, and they also fail the test.
    for (const auto &[key, reason] : deviations)
        if (!seen.count(key)) problems.push_back(key + ": listed as a deviation but no such case exists");

    printf("conformance: %d cases in %zu scripts: %d pass, %d known deviations, %d not checked here\n", total,
           scripts.size(), passed, deviating, unchecked);
    // Problems are reported after the summary, each as its own non-fatal failure, so one run shows
    // every failing case.
    for (const std::string &p : problems) ADD_FAILURE() << p;
}

}  // namespace
