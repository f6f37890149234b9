// A pane's selection: its record in view rows, the text it covers, the word, line and link
// pickers, select-all and the last command's output, prompt jumps, and keeping the selection
// on its text while the view and the scrollback move.
//
// View rows: 0 is the top row shown, negative rows lie above the view in the scrollback (down
// to view_offset - sb_count, the oldest line), rows + view_offset - 1 is the bottom grid row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Screen;

struct Selection {
    uint8_t active = 0;
    uint8_t dragging = 0;                  // the mouse button is still held
    int32_t start_col = 0, start_row = 0;  // anchor cell
    int32_t end_col = 0, end_row = 0;      // other end, inclusive; either end may come first
    uint8_t join_rows = 0;                 // copy joining rows with single spaces (a multi-row coloured span)
};

// Multi-click state: a press on the same cell within kMultiClickS raises the count.
constexpr double kMultiClickS = 0.45;
struct ClickState {
    int count = 0;
    double time = -1e9;
    int col = -1, row = -1;
};

// Blank cells for word picking: empty, tab or space.
inline bool cp_is_word_blank(uint32_t cp) { return cp == 0 || cp == '\t' || cp == ' '; }

// View row <-> line (0 = oldest scrollback line, sb_count = top grid row).
int view_row_to_line(const Screen *s, int view_row);
int line_to_view_row(const Screen *s, int line);

// The selected text as UTF-8: rows joined by '\n' except after a soft-wrapped row (every row
// on the alternate screen), trailing blanks of each row and trailing newlines dropped. Empty
// when nothing is selected.
std::string selection_text(Screen *s, const Selection &sel);

// True when the cell (col, view_row) lies inside the selection.
bool selection_contains(const Selection &sel, int col, int view_row);

// Picks at a double click: the coloured span, the URL or the word under (col, view_row).
// A blank cell selects nothing (sel->active cleared).
void select_word(Screen *s, Selection *sel, int col, int view_row);
// Picks at a triple click: the whole logical line, following soft wraps within the view.
void select_line(Screen *s, Selection *sel, int view_row);
// The oldest line (the alternate screen's first row) to the bottom row.
void select_all(Screen *s, Selection *sel);
// The output of the last command (prompt marks 'C' to the next 'A' or 'D'), scrolling its
// first row to the top of the view. False when there is no marked output.
bool select_last_output(Screen *s, Selection *sel);

// The URL under (col, view_row) in the row's first 512 cells: its first and last column.
bool url_at_view_pos(Screen *s, int col, int view_row, int *first, int *last);
constexpr int kUrlScanCols = 512;

// What opening a link would run, after the scheme check every link goes through (plain URLs
// in the grid and hyperlink targets alike): "www." gets "https://" in front; only http, https
// and mailto links longer than their prefix pass. False (and out empty) for anything else.
bool link_open_target(const char *text, std::string *out);

// Scrolls the view by delta lines (clamped) and moves the selection with its text.
void selection_scroll_view(Screen *s, Selection *sel, int delta);
// Sets the view offset (clamped), moving the selection with its text.
void selection_set_view(Screen *s, Selection *sel, int view_offset);
// After child output: the view offset was old_view before and old_pushed lines had been
// pushed to the scrollback. Moves the selection with its text and drops it when both ends
// have left the scrollback (unless a drag is in progress).
void selection_follow_output(const Screen *s, Selection *sel, int old_view, uint64_t old_pushed);

// The view and the scrollback as the selection last saw them.
struct SelectionSeen {
    int32_t view = 0;
    uint64_t pushed = 0;
};
// Brings the selection up to date with every move of the view and every line pushed to the
// scrollback since the last call (by output, scrolling, or returning to the live screen).
// Called whenever the view may have moved, before view rows are read or written.
void selection_sync(const Screen *s, Selection *sel, SelectionSeen *seen);

// Jumps to the previous (or next) prompt mark 'A', bringing it to the top of the view. False
// when there is none (the view is unchanged).
bool jump_prompt(Screen *s, Selection *sel, bool previous);

// A mouse press on (col, view_row) at time `now`: raises the click count for a press on the
// same cell within kMultiClickS. Count 2 picks the word, 3 the line (the count stays 3); any
// other press starts a drag there. Returns the click count.
int selection_press(Screen *s, Selection *sel, ClickState *clicks, int col, int view_row, double now);
// The mouse moved to (col, view_row) with the button held: the drag's end follows.
void selection_drag(Selection *sel, int col, int view_row);
// The button went up; a drag that never left its cell selects nothing.
void selection_release(Selection *sel);
