// Deterministic input for the benchmark programs: the same bytes on every run and machine.
//
// Each generator returns about `bytes` bytes (a little more, to end on a whole line) of what a
// child writes through a pty: lines end in CR LF, as the tty's output processing delivers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Mixed UTF-8 text: Latin words, accented words, CJK, box drawing and some emoji, with SGR
// colours on every line (palette 8/16, 256-colour and direct), bold and underline runs, lines
// of 10 to 140 columns so that some wrap on an 80-column screen.
std::string corpus_mixed(size_t bytes);

// Printable ASCII lines of 0 to 100 characters, no escape sequences.
std::string corpus_ascii(size_t bytes);

// Full-screen TUI output: cursor positioning, coloured fields, erase in line and display,
// scroll regions with insert/delete line, and a reverse-video status line, as an editor or a
// process monitor redraws an 80x24 screen.
std::string corpus_motion(size_t bytes);

// One line like the output of a colourising ls or git: a few SGR runs in 60-80 columns, CR LF
// included. `n` picks the variant; the same n gives the same line.
std::string corpus_colour_line(uint64_t n);

// A small deterministic random generator (splitmix64), for benchmarks that build their own
// input.
struct CorpusRng {
    uint64_t state;
    explicit CorpusRng(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    uint32_t below(uint32_t n) { return n ? uint32_t(next() % n) : 0; }
};
