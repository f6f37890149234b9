// Scrollback search: the search bar's query and its matches over the scrollback and the grid,
// stepping between matches and bringing them into view.
#pragma once

#include <cstdint>
#include <vector>

struct Screen;
struct Selection;

constexpr int kSearchQueryMax = 127;    // bytes of printable ASCII
constexpr int kSearchScanCols = 512;    // columns read per row
constexpr double kSearchDelayS = 0.35;  // typing pause before a changed query is searched
constexpr int kSearchFirstCap = 32;     // match capacity at first, doubling

struct SearchState {
    uint8_t search_open = 0;
    char query[kSearchQueryMax + 1] = {};
    int32_t caret = 0;
    int32_t anchor = -1;  // other end of a selected range in the query, -1 none
    uint8_t field_drag = 0;
    // Matches in the order found: line (0 = oldest scrollback line), first column, column
    // after the last.
    std::vector<int32_t> match_row, match_start, match_end;
    int32_t match_count = 0;
    int32_t current = -1;
    double recompute_at = 0;  // when a changed query is searched; 0 = nothing pending
};

// --- Query editing (each change schedules a search at now + kSearchDelayS) ---------------------

// Removes the selected range of the query; false when there was none.
bool search_delete_sel(SearchState *st);
// Inserts a printable ASCII character at the caret, replacing a selected range, while the
// query has room.
bool search_insert_char(SearchState *st, char c);
// Inserts the printable ASCII characters of text (others skipped) until the query is full.
void search_insert_text(SearchState *st, const char *text);
void search_changed(SearchState *st, double now);

// --- Searching -----------------------------------------------------------------------------------

// Finds every match of the query (A-Z folded, overlapping, never across rows) in the
// scrollback and the grid (the grid only on the alternate screen). The current match becomes
// the last one not below the view, or the first. Nothing when the bar is closed or the query
// empty.
void search_recompute(SearchState *st, Screen *s);
// Brings match `index` into view, centring it, when it is not visible.
void search_scroll_to_match(SearchState *st, Screen *s, Selection *sel, int index);
// Steps the current match: +1 newer, -1 older, wrapping; then shows it.
void search_next(SearchState *st, Screen *s, Selection *sel, int step);
// Runs a pending search once its time has come; true when it ran.
bool search_tick(SearchState *st, Screen *s, Selection *sel, double now);

// Opens the bar with an empty query; closes it (the query stays) clearing the matches and
// returning the view to the bottom.
void search_open(SearchState *st);
void search_close(SearchState *st, Screen *s, Selection *sel);
