#include "term/recolour.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "term/screen.h"

namespace {

// Changes recorded before history is rewritten in one pass. Each costs some 40 bytes, and a
// pass over a million lines takes tens of milliseconds, so a flood of colour changes pays
// for one pass with this many changes.
constexpr size_t kMaxSteps = size_t(1) << 16;

// One change of one colour in one channel: the lines pushed before `before` take it.
struct Step {
    uint64_t before;
    uint32_t index;
    bool to_index;
};

}  // namespace

struct RecolourLog {
    // Per channel (foreground, background): for each old colour, its changes in the order
    // they were made, so `before` never decreases along a list.
    std::unordered_map<uint32_t, std::vector<Step>> steps[2];
    uint64_t newest_before = 0;  // lines pushed from here on take no change
    size_t count = 0;
};

namespace {

// The change a direct colour of a line takes: the first one made after the line was pushed.
// Once a colour has become an entry or a default, later changes of direct colours pass it by.
const Step *first_step(const RecolourLog &log, int channel, uint32_t colour, uint64_t line_no) {
    auto it = log.steps[channel].find(colour);
    if (it == log.steps[channel].end()) return nullptr;
    const std::vector<Step> &v = it->second;
    auto s = std::upper_bound(v.begin(), v.end(), line_no, [](uint64_t n, const Step &st) { return n < st.before; });
    return s == v.end() ? nullptr : &*s;
}

void apply(const RecolourLog &log, uint64_t line_no, uint32_t *fg, uint32_t *bg, uint16_t *attrs) {
    if (!(*attrs & (ATTR_FG_DEFAULT | ATTR_FG_INDEXED))) {
        if (const Step *st = first_step(log, 0, *fg, line_no)) {
            if (st->to_index) {
                *fg = st->index;
                *attrs |= ATTR_FG_INDEXED;
            } else {
                *attrs |= ATTR_FG_DEFAULT;
            }
        }
    }
    if (!(*attrs & (ATTR_BG_DEFAULT | ATTR_BG_INDEXED))) {
        if (const Step *st = first_step(log, 1, *bg, line_no)) {
            if (st->to_index) {
                *bg = st->index;
                *attrs |= ATTR_BG_INDEXED;
            } else {
                *attrs |= ATTR_BG_DEFAULT;
            }
        }
    }
}

// A scrollback block's runs (SbBlockHeader, term/screen.h) are patched in place.
constexpr size_t kRunFgAt = 4, kRunBgAt = 8, kRunAttrsAt = 16;

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
void put_le16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void recolour_note(Screen *s, uint32_t old_colour, int which, bool to_index, uint32_t index) {
    // Only lines already in history take the change; with none there is nothing to record.
    if (s->sb_count == 0) return;
    // Changes that only lines since dropped from history would take are forgotten.
    if (s->recolour && s->recolour->newest_before <= s->sb_pushed - uint64_t(s->sb_count)) recolour_free(s);
    if (!s->recolour) s->recolour = new RecolourLog();
    RecolourLog &log = *s->recolour;
    const uint64_t before = s->sb_pushed;
    for (int channel = 0; channel < 2; channel++) {
        if (which != 2 && which != channel) continue;
        std::vector<Step> &v = log.steps[channel][old_colour];
        // A change made with no line pushed since an earlier change of the same colour
        // finds that colour gone from those lines already.
        if (!v.empty() && v.back().before == before) continue;
        v.push_back(Step{before, index, to_index});
        log.count++;
    }
    log.newest_before = before;
    s->sb_cache_row = -1;
    if (log.count >= kMaxSteps) recolour_flush(s);
}

bool recolour_pending(const Screen *s, uint64_t line_no) { return s->recolour && line_no < s->recolour->newest_before; }

void recolour_run(const Screen *s, uint64_t line_no, uint32_t *fg, uint32_t *bg, uint16_t *attrs) {
    if (recolour_pending(s, line_no)) apply(*s->recolour, line_no, fg, bg, attrs);
}

void recolour_flush(Screen *s) {
    if (!s->recolour) return;
    const RecolourLog &log = *s->recolour;
    const uint64_t first = s->sb_pushed - uint64_t(s->sb_count);
    for (int32_t i = 0; i < s->sb_count; i++) {
        const uint64_t line_no = first + uint64_t(i);
        if (line_no >= log.newest_before) break;  // newer lines take no change
        uint8_t *line = s->sb_lines[sb_slot(s, i)];
        if (!line) continue;
        const SbBlockHeader h = sb_block_header(line);
        uint8_t *run = line + sizeof h + size_t(h.ncells) * (h.cp_bytes == 4 ? 4 : 1);
        for (uint16_t r = 0; r < h.nruns; r++, run += kSbRunBytes) {
            uint32_t fg = le32(run + kRunFgAt), bg = le32(run + kRunBgAt);
            uint16_t attrs = le16(run + kRunAttrsAt);
            apply(log, line_no, &fg, &bg, &attrs);
            put_le32(run + kRunFgAt, fg);
            put_le32(run + kRunBgAt, bg);
            put_le16(run + kRunAttrsAt, attrs);
        }
    }
    recolour_free(s);
}

void recolour_free(Screen *s) {
    delete s->recolour;
    s->recolour = nullptr;
    s->sb_cache_row = -1;
}
