// OSC and DCS commands: titles, working directory, hyperlinks, notifications, colours,
// clipboard, shell-integration marks, multipart inline files, and the DCS framing of
// remote-control requests and sixel images.
//
// Everything here reads bytes a child wrote, so every argument is treated as hostile:
// malformed commands are ignored without a reply and nothing is trusted to be short.
#include "term/osc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "base/text.h"
#include "term/graphics.h"
#include "term/parser.h"
#include "term/recolour.h"
#include "term/screen.h"

namespace {

constexpr uint32_t kMaxLinks = 65535;       // Cell::link is a u16 and 0 means "no link"
constexpr uint32_t kFirstLinkCap = 16;      // entries allocated for the first link
constexpr size_t kMaxColorSpecChars = 127;  // OSC 4 colour text kept per pair
constexpr size_t kMaxCwdBytes = 1023;       // OSC 7 path bytes passed on
constexpr size_t kMaxNoteBytes = 511;       // OSC 777 notification text
// Grid cells colour changes may pass over at once (some 26,000 changes of an 80 x 24 screen,
// about 60 ms), and how many more each millisecond allows (some 25 changes of such a screen).
constexpr uint64_t kRecolourCreditCells = uint64_t(96) << 20;
constexpr uint64_t kRecolourCellsPerMs = uint64_t(96) << 10;
constexpr char kRcDcsPrefix[] = "@quillo-cmd";
constexpr size_t kRcDcsPrefixLen = sizeof(kRcDcsPrefix) - 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of decimal digits at *p, advancing past it. The value saturates instead of
// wrapping so that a hostile "4;99999999999;#fff" cannot alias a valid palette index.
uint32_t read_decimal(const char **p) {
    uint64_t v = 0;
    while (is_digit(**p)) {
        v = v * 10 + uint64_t(**p - '0');
        if (v > 0xffffffffu) v = 0xffffffffu;
        (*p)++;
    }
    return uint32_t(v);
}

void host_write(Screen *s, const char *bytes, size_t len) {
    if (s->host.write) s->host.write(s->host.user, bytes, len);
}

// --- Direct-colour rewriting in grids and scrollback ---------------------------------------

// What a recolouring does to one cell's or run's colour fields. Both callers share the
// walk over the grids and the scrollback; only this step differs.
struct Recolour {
    uint32_t old_colour;
    int which;      // 0 foreground, 1 background, 2 both
    bool to_index;  // true: becomes palette index `index`; false: becomes the default
    uint32_t index;
};

void recolour_fields(const Recolour &r, uint32_t *fg, uint32_t *bg, uint16_t *attrs) {
    const bool fg_direct = !(*attrs & (ATTR_FG_DEFAULT | ATTR_FG_INDEXED));
    const bool bg_direct = !(*attrs & (ATTR_BG_DEFAULT | ATTR_BG_INDEXED));
    if (r.which != 1 && fg_direct && *fg == r.old_colour) {
        if (r.to_index) {
            *fg = r.index;
            *attrs |= ATTR_FG_INDEXED;
        } else {
            *attrs |= ATTR_FG_DEFAULT;
        }
    }
    if (r.which != 0 && bg_direct && *bg == r.old_colour) {
        if (r.to_index) {
            *bg = r.index;
            *attrs |= ATTR_BG_INDEXED;
        } else {
            *attrs |= ATTR_BG_DEFAULT;
        }
    }
}

// Whether any 32-bit word of a grid equals v. A change of a colour that no cell holds, as
// most of a flood of changes are, skips the cell-by-cell pass: this test reads the grid as
// plain words, which the compiler turns into a few vector compares per cell.
bool grid_holds_word(const Cell *grid, size_t ncells, uint32_t v) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(grid);
    const size_t words = ncells * sizeof(Cell) / 4;
    uint32_t hit = 0;
    for (size_t i = 0; i < words; i++) {
        uint32_t w;
        memcpy(&w, bytes + 4 * i, 4);
        hit |= uint32_t(w == v);
    }
    return hit != 0;
}

// Takes `cells` from the credit of grid cells colour changes may pass over, topped up with
// time; false when it has run out.
bool recolour_credit_take(Screen *s, uint64_t cells) {
    const double now = screen_now_ms(s);
    if (s->recolour_credit_ms < 0 || now < s->recolour_credit_ms) {
        s->recolour_credit_cells = kRecolourCreditCells;
    } else {
        const double refill = (now - s->recolour_credit_ms) * double(kRecolourCellsPerMs);
        s->recolour_credit_cells =
            uint64_t(std::min(double(s->recolour_credit_cells) + refill, double(kRecolourCreditCells)));
    }
    s->recolour_credit_ms = now;
    if (s->recolour_credit_cells < cells) return false;
    s->recolour_credit_cells -= cells;
    return true;
}

// The grids are rewritten at once; history takes the change as its lines are read
// (term/recolour.h), so a change costs the same however long history is. What it costs is
// a pass over the grids, so a flood of changes from a child is held to a credit of cells
// (kRecolourCreditCells): past it a change still sets its colour, but cells that showed the
// old one directly keep it, as they would in xterm.
void recolour_screen(Screen *s, const Recolour &r) {
    screen_settle(s);
    const size_t ncells = size_t(s->rows) * size_t(s->cols);
    if (!recolour_credit_take(s, 2 * uint64_t(ncells))) return;
    for (Cell *grid : {s->main_cells, s->alt_cells}) {
        if (!grid || !grid_holds_word(grid, ncells, r.old_colour)) continue;
        for (size_t i = 0; i < ncells; i++) recolour_fields(r, &grid[i].fg, &grid[i].bg, &grid[i].attrs);
    }
    recolour_note(s, r.old_colour, r.which, r.to_index, r.index);
    s->sb_cache_row = -1;
}

// --- Individual OSC commands ---------------------------------------------------------------

void osc_set_title(Screen *s, const char *title) {
    s->title = title;
    if (s->host.set_title) s->host.set_title(s->host.user, title);
}

// OSC 4 ; index ; colour [; index ; colour ...]
void osc_set_palette(Screen *s, const char *arg) {
    const char *p = arg;
    while (is_digit(*p)) {
        uint32_t index = read_decimal(&p);
        if (*p != ';') break;
        p++;
        const char *end = strchr(p, ';');
        size_t n = end ? size_t(end - p) : strlen(p);
        char colour_text[kMaxColorSpecChars + 1];
        size_t keep = n < kMaxColorSpecChars ? n : kMaxColorSpecChars;
        memcpy(colour_text, p, keep);
        colour_text[keep] = 0;
        uint32_t colour;
        // Queries ("?") are deliberately left unanswered: they fail the parse like any
        // other text that is not a colour.
        if (index <= 255 && parse_color_spec(colour_text, &colour)) {
            uint32_t old = s->palette[index];
            s->palette[index] = colour;
            palette_relink(s, int(index), old);
        }
        if (!end) break;
        p = end + 1;
    }
}

// OSC 7 ; file://host/path. Percent escapes are undone so that a directory with a space
// arrives as the shell knows it; a '%' not followed by two hex digits stays literal.
void osc_set_cwd(Screen *s, const char *arg) {
    static constexpr char kScheme[] = "file://";
    if (strncmp(arg, kScheme, sizeof(kScheme) - 1) != 0) return;
    const char *path = strchr(arg + sizeof(kScheme) - 1, '/');
    if (!path) return;
    char out[kMaxCwdBytes + 1];
    size_t n = 0;
    for (const char *p = path; *p && n < kMaxCwdBytes; p++) {
        int hi, lo;
        if (*p == '%' && (hi = hex_value(p[1])) >= 0 && (lo = hex_value(p[2])) >= 0) {
            out[n++] = char(hi * 16 + lo);
            p += 2;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = 0;
    if (s->host.set_cwd) s->host.set_cwd(s->host.user, out);
}

// The link table is searched through an open-addressed hash of its entries (Screen::link_slots,
// linear probing), so finding a link costs the same with one entry or 65,535.
uint32_t link_hash(const char *uri) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (const char *p = uri; *p; p++) h = (h ^ uint8_t(*p)) * 16777619u;
    return h;
}

// The slot that holds `uri`, or the empty slot where it would go.
uint32_t link_probe(const Screen *s, const char *uri, uint32_t hash) {
    const uint32_t mask = s->link_slot_count - 1;
    for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
        const uint16_t id = s->link_slots[i];
        if (id == 0 || strcmp(s->links[id - 1], uri) == 0) return i;
    }
}

// Keeps the hash at most half full; false when it cannot grow.
bool link_slots_reserve(Screen *s, uint32_t entries) {
    if (s->link_slot_count >= 2 * entries) return true;
    uint32_t count = s->link_slot_count ? s->link_slot_count : 2 * kFirstLinkCap;
    while (count < 2 * entries) count *= 2;
    auto *slots = static_cast<uint16_t *>(calloc(count, sizeof(uint16_t)));
    if (!slots) return false;
    free(s->link_slots);
    s->link_slots = slots;
    s->link_slot_count = count;
    for (uint32_t i = 0; i < s->link_count; i++)
        s->link_slots[link_probe(s, s->links[i], link_hash(s->links[i]))] = uint16_t(i + 1);
    return true;
}

// Index + 1 of `uri` in the link table, added when new; 0 when it cannot be given.
uint16_t link_intern(Screen *s, const char *uri) {
    const uint32_t hash = link_hash(uri);
    if (s->link_slot_count > 0) {
        const uint16_t id = s->link_slots[link_probe(s, uri, hash)];
        if (id) return id;
    }
    // A full table gives no link at all. Recycling entry 0 for the new URI would silently
    // retarget every cell on screen and in scrollback that still points at link 1.
    if (s->link_count >= kMaxLinks) return 0;
    if (s->link_count >= s->link_cap) {
        uint32_t cap = s->link_cap ? s->link_cap * 2 : kFirstLinkCap;
        if (cap > kMaxLinks) cap = kMaxLinks;
        char **grown = static_cast<char **>(realloc(s->links, sizeof(char *) * cap));
        if (!grown) return 0;
        s->links = grown;
        s->link_cap = cap;
    }
    if (!link_slots_reserve(s, uint32_t(s->link_count) + 1)) return 0;
    char *copy = strdup(uri);
    if (!copy) return 0;
    s->links[s->link_count++] = copy;
    s->link_slots[link_probe(s, copy, hash)] = s->link_count;
    return s->link_count;
}

// OSC 8 ; params ; URI. The params (id=...) are ignored: equal URIs share one entry.
void osc_hyperlink(Screen *s, const char *arg) {
    const char *semi = strchr(arg, ';');
    if (!semi || !semi[1]) {
        s->pen.link = 0;
        return;
    }
    s->pen.link = link_intern(s, semi + 1);
}

// OSC 10/11/12: a colour query, or a new default foreground, background or cursor colour.
// Unlike xterm, one sequence sets one colour; anything after a ';' is ignored.
void osc_dynamic_colour(Screen *s, int number, const char *arg) {
    char colour_text[kMaxColorSpecChars + 1];
    size_t n = strcspn(arg, ";");
    if (n > kMaxColorSpecChars) n = kMaxColorSpecChars;
    memcpy(colour_text, arg, n);
    colour_text[n] = 0;
    uint32_t *target = number == 10 ? &s->default_fg : number == 11 ? &s->default_bg : &s->cursor_color;
    if (strcmp(colour_text, "?") == 0) {
        uint32_t c = *target;
        unsigned r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
        char reply[64];
        int len =
            snprintf(reply, sizeof reply, "\033]%d;rgb:%02x%02x/%02x%02x/%02x%02x\033\\", number, r, r, g, g, b, b);
        host_write(s, reply, size_t(len));
        return;
    }
    uint32_t colour;
    if (!parse_color_spec(colour_text, &colour)) return;
    uint32_t old = *target;
    *target = colour;
    if (number != 12 && old != colour) remap_default_recolour(s, old, number == 10 ? 0 : 1);
}

// OSC 52 ; selections ; base64. Reading the clipboard back ("?") is never allowed.
void osc_clipboard(Screen *s, const char *arg) {
    const char *semi = strchr(arg, ';');
    if (!semi) return;
    const char *data = semi + 1;
    if (!*data || *data == '?') return;
    // Only the standard alphabet is meant here, so the URL-safe letters that b64_decode
    // also accepts are dropped before decoding.
    char std_only[kOscMax + 1];
    size_t n = 0;
    for (const char *p = data; *p; p++)
        if (*p != '-' && *p != '_') std_only[n++] = *p;
    size_t len = 0;
    uint8_t *bytes = b64_decode(std_only, n, &len);
    if (!bytes) return;
    bytes[len] = 0;  // b64_decode leaves at least 4 spare bytes
    if (s->host.set_clipboard) s->host.set_clipboard(s->host.user, reinterpret_cast<const char *>(bytes));
    free(bytes);
}

// OSC 104 [; index ...]: back to the default palette, wholly or per entry.
void osc_reset_palette(Screen *s, const char *arg) {
    uint32_t defaults[256];
    palette_fill_defaults(defaults);
    if (!arg || !*arg) {
        memcpy(s->palette, defaults, sizeof defaults);
        return;
    }
    for (const char *p = arg; *p;) {
        if (is_digit(*p)) {
            uint32_t i = read_decimal(&p);
            if (i < 256) s->palette[i] = defaults[i];
        } else if (*p == ';') {
            p++;
        } else {
            break;
        }
    }
}

// OSC 133 ; A|B|C|D[;exit] (FinalTerm shell integration) on the cursor's row.
void osc_shell_mark(Screen *s, const char *arg) {
    if (s->alt_active || !s->row_prompt || !s->row_status) return;
    const char mark = arg[0];
    if (mark < 'A' || mark > 'D') return;
    const int32_t r = main_storage_row(s, s->cur_y);
    switch (mark) {
        case 'A':  // prompt start: the last command's status goes beside this prompt
            s->row_prompt[r] = 'A';
            s->command_started_at = 0;
            if (s->pending_status) {
                s->row_status[r] = s->pending_status;
                s->pending_status = 0;
            }
            break;
        case 'B':  // command line start
            s->row_prompt[r] = 'B';
            s->command_started_at = 0;
            break;
        case 'C':  // command output start
            s->row_prompt[r] = 'C';
            s->command_started_at = screen_wall_seconds(s);
            break;
        case 'D': {  // command finished, with its exit code
            const char *p = arg + 1;
            if (*p == ';') p++;
            uint32_t code = read_decimal(&p);
            uint8_t status = code >= 254 ? 255 : uint8_t(code + 1);
            s->row_prompt[r] = 'D';
            s->row_status[r] = status;
            s->pending_status = status;
            s->last_status = status;
            s->commands_finished++;
            s->command_started_at = 0;
            break;
        }
    }
}

// OSC 777 ; notify ; title ; body (the rxvt-unicode notification extension).
void osc_notify_777(Screen *s, const char *arg) {
    static constexpr char kPrefix[] = "notify;";
    if (strncmp(arg, kPrefix, sizeof(kPrefix) - 1) != 0) return;
    const char *rest = arg + sizeof(kPrefix) - 1;
    char text[kMaxNoteBytes + 1];
    const char *semi = strchr(rest, ';');
    if (semi)
        snprintf(text, sizeof text, "%.*s: %s", int(semi - rest), rest, semi + 1);
    else
        snprintf(text, sizeof text, "%s", rest);
    if (s->host.notify) s->host.notify(s->host.user, text);
}

// OSC 1337 ; MultipartFile=args and OSC 1337 ; FileEnd. The FilePart= strings in between
// are collected by the parser straight into file_data.
void osc_1337(Screen *s, const char *arg) {
    static constexpr char kMultipart[] = "MultipartFile=";
    if (strncmp(arg, kMultipart, sizeof(kMultipart) - 1) == 0) {
        snprintf(s->file_args, sizeof s->file_args, "%s", arg + sizeof(kMultipart) - 1);
        inline_file_reset(s);
        s->multipart_active = 1;
    } else if (strcmp(arg, "FileEnd") == 0) {
        if (!s->multipart_active) return;
        s->multipart_active = 0;
        if (s->host.file)
            dispatch_file(s);
        else
            inline_file_reset(s);
    }
}

}  // namespace

// --- Public entry points -------------------------------------------------------------------

void finish_osc(Screen *s) {
    s->osc_buf[s->osc_len < 0 ? 0 : s->osc_len > kOscMax ? kOscMax : s->osc_len] = 0;
    const char *payload = s->osc_buf;
    // xterm takes "ESC ] ; text" as a title with the number left out.
    if (payload[0] == 0 || payload[0] == ';') {
        osc_set_title(s, payload[0] ? payload + 1 : payload);
        return;
    }
    uint64_t number = 0;
    const char *p = payload;
    for (; *p && *p != ';'; p++) {
        if (!is_digit(*p)) continue;
        number = number * 10 + uint64_t(*p - '0');
        if (number > 0xffffffffu) number = 0xffffffffu;
    }
    const bool has_arg = *p == ';';
    const char *arg = has_arg ? p + 1 : p;  // "" when there is no ';'
    switch (number) {
        case 0:  // icon name and window title
        case 2:  // window title
            osc_set_title(s, arg);
            break;
        case 4: osc_set_palette(s, arg); break;
        case 7: osc_set_cwd(s, arg); break;
        case 8: osc_hyperlink(s, arg); break;
        case 9:  // iTerm2/ConEmu desktop notification
            if (*arg && s->host.notify) s->host.notify(s->host.user, arg);
            break;
        case 10:
        case 11:
        case 12:
            if (has_arg) osc_dynamic_colour(s, int(number), arg);
            break;
        case 52: osc_clipboard(s, arg); break;
        case 104: osc_reset_palette(s, arg); break;
        case 133: osc_shell_mark(s, arg); break;
        case 777: osc_notify_777(s, arg); break;
        case 1337:
            // Only the exact spellings "1337;MultipartFile=" and "1337;FileEnd".
            if (strncmp(payload, "1337;", 5) == 0) osc_1337(s, payload + 5);
            break;
        default:  // OSC 1 (icon name) and everything unknown
            break;
    }
}

namespace {

// The pen as xterm reports it to DECRQSS: "0", the attributes in xterm's order, then the
// colours (a palette index below 16 in its short form, others in colon forms).
void append_sgr(const Screen *s, char *out, size_t cap) {
    const Cell &p = s->pen;
    size_t n = 0;
    auto add = [&](const char *fmt, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
        if (n < cap) n += size_t(std::max(0, snprintf(out + n, cap - n, fmt, a, b, c, d)));
    };
    add("%u", 0);
    const struct {
        uint16_t bit;
        unsigned code;
    } order[] = {{ATTR_BOLD, 1},  {ATTR_UNDERLINE, 4}, {ATTR_INVERSE, 7}, {ATTR_HIDDEN, 8},
                 {ATTR_FAINT, 2}, {ATTR_ITALIC, 3},    {ATTR_STRIKE, 9}};
    for (const auto &o : order)
        if (p.attrs & o.bit) add(";%u", o.code);
    auto colour = [&](unsigned base, unsigned bright, unsigned ext, uint16_t def_bit, uint16_t idx_bit, uint32_t v) {
        if (p.attrs & def_bit) return;
        if (!(p.attrs & idx_bit)) {
            add(";%u:2::%u:%u:%u", ext, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
        } else if (v < 8) {
            add(";%u", base + v);
        } else if (v < 16) {
            add(";%u", bright + v - 8);
        } else {
            add(";%u:5:%u", ext, v & 0xff);
        }
    };
    colour(30, 90, 38, ATTR_FG_DEFAULT, ATTR_FG_INDEXED, p.fg);
    colour(40, 100, 48, ATTR_BG_DEFAULT, ATTR_BG_INDEXED, p.bg);
    out[std::min(n, cap - 1)] = 0;
}

// DECRQSS ("$q" and the setting's intermediates and final byte): the settings this terminal
// has, answered from numbers and fixed text; anything else is answered as not valid, and the
// request's own bytes are never sent back.
void request_setting(Screen *s, const uint8_t *p, size_t n) {
    const std::string what(reinterpret_cast<const char *>(p), n);
    char value[128] = "";
    if (what == "m") {
        append_sgr(s, value, sizeof value);
        strcat(value, "m");
    } else if (what == "r") {
        snprintf(value, sizeof value, "%d;%dr", s->scroll_top + 1, s->scroll_bottom + 1);
    } else if (what == "s") {
        snprintf(value, sizeof value, "%d;%ds", s->lr_margins ? s->margin_left + 1 : 1,
                 s->lr_margins ? s->margin_right + 1 : s->cols);
    } else if (what == " q") {
        static const int kStyle[] = {1, 2, 4, 6, 1};  // cursor_style back to DECSCUSR
        snprintf(value, sizeof value, "%d q", s->cursor_style <= 4 ? kStyle[s->cursor_style] : 1);
    } else if (what == "\"q") {
        snprintf(value, sizeof value, "%d\"q", s->protect ? 1 : 0);
    } else if (what == "\"p") {
        snprintf(value, sizeof value, "65;1\"p");
    } else if (what == "t" || what == "*|") {
        snprintf(value, sizeof value, "%d%s", s->rows, what.c_str());
    }
    char reply[160];
    const int len = value[0] ? snprintf(reply, sizeof reply, "\033P1$r%s\033\\", value)
                             : snprintf(reply, sizeof reply, "\033P0$r\033\\");
    host_write(s, reply, size_t(std::min<int>(len, sizeof reply - 1)));
}

}  // namespace

void dispatch_dcs(Screen *s, const uint8_t *payload, size_t len) {
    if (!s || !payload || len == 0) return;
    if (len > kRcDcsPrefixLen && s->host.rc_request && memcmp(payload, kRcDcsPrefix, kRcDcsPrefixLen) == 0) {
        s->host.rc_request(s, payload + kRcDcsPrefixLen, len - kRcDcsPrefixLen);
        return;
    }
    if (len >= 2 && payload[0] == '$' && payload[1] == 'q') {
        if (len <= 8) request_setting(s, payload + 2, len - 2);  // no setting's name is longer
        return;
    }
    // Sixel: P1;P2;P3 q data (DEC STD 070). XTGETTCAP and the rest go unanswered.
    size_t i = 0;
    while (i < len && (is_digit(char(payload[i])) || payload[i] == ';')) i++;
    if (i < len && payload[i] == 'q') dispatch_sixel(s, payload, len);
}

bool parse_color_spec(const char *text, uint32_t *out) {
    if (!text || !out) return false;
    uint32_t ch[3];
    if (text[0] == '#') {
        // "#rgb", "#rrggbb", "#rrrgggbbb", "#rrrrggggbbbb": equal thirds.
        const char *h = text + 1;
        size_t n = strlen(h);
        if (n != 3 && n != 6 && n != 9 && n != 12) return false;
        const size_t digits = n / 3;
        for (int c = 0; c < 3; c++) {
            uint32_t v = 0;
            for (size_t k = 0; k < digits; k++) {
                int d = hex_value(h[size_t(c) * digits + k]);
                if (d < 0) return false;
                v = v * 16 + uint32_t(d);
            }
            // One digit is scaled to 8 bits; longer forms keep their top 8 bits.
            ch[c] = digits == 1 ? v * 17 : digits == 2 ? v : digits == 3 ? v >> 4 : v >> 8;
        }
    } else if (strncmp(text, "rgb:", 4) == 0) {
        // "rgb:r/g/b" with 1 to 4 hex digits each, scaled from their own range to 8 bits.
        // X11 accepts no more than four digits, nor do we.
        const char *p = text + 4;
        for (int c = 0; c < 3; c++) {
            uint32_t v = 0, max = 0;
            int digits = 0;
            for (; *p && *p != '/'; p++) {
                int d = hex_value(*p);
                if (d < 0 || ++digits > 4) return false;
                v = v * 16 + uint32_t(d);
                max = max * 16 + 15;
            }
            if (digits == 0) return false;
            ch[c] = v * 255 / max;
            if (c < 2) {
                if (*p != '/') return false;
                p++;
            }
        }
    } else {
        return false;
    }
    *out = (ch[0] << 16) | (ch[1] << 8) | ch[2];
    return true;
}

void remap_default_recolour(Screen *s, uint32_t old_colour, int which) {
    if (!s || (which != 0 && which != 1)) return;
    recolour_screen(s, Recolour{old_colour, which, false, 0});
}

void palette_relink(Screen *s, int index, uint32_t old_colour) {
    if (!s || index < 0 || index > 255) return;
    recolour_screen(s, Recolour{old_colour, 2, true, uint32_t(index)});
}
