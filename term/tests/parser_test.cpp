// The parser, table-driven: bytes in, text dump and replies out. Every case is fed whole,
// byte by byte and split at every point.
#include <cstring>
#include <vector>

#include "term/tests/harness.h"

namespace {

// Checks the terminal parser end to end by feeding byte strings into a screen and comparing what
// it shows and what it sends back. The kCases table holds scripted streams that check_feed_case
// verifies. The TEST bodies after it read screen fields, single cells and the host log that
// TestScreen keeps. The last part builds random and known token streams and feeds each one twice,
// whole into one screen and one byte at a time into another, and requires both to end in the same
// state. E holds the escape byte, and every sequence here is built from it by string
// concatenation.
const std::string E = "\033";

// Each entry gives a name, the grid's columns and rows, the input, the expected dump and the
// expected reply bytes. The dump has one line per row with trailing blanks dropped, leaves off
// empty rows at the bottom, and ends with @row,col of the cursor. For example, "ab\ncd" on 10
// columns gives "ab\n  cd\n@1,4" because LF keeps the column. In the exact-width cases the cursor
// stays at col 4 of 5 with a wrap pending, and backspace from there moves to col 3, so X replaces
// d.
const FeedCase kCases[] = {
    // Text, wrapping and the C0 controls.
    {"plain text", 10, 3, "hello", "hello\n@0,5", ""},
    {"crlf", 10, 3, "ab\r\ncd", "ab\ncd\n@1,2", ""},
    {"lf keeps column", 10, 3, "ab\ncd", "ab\n  cd\n@1,4", ""},
    {"exact width leaves wrap pending", 5, 3, "abcde", "abcde\n@0,4", ""},
    {"wrap on next char", 5, 3, "abcdef", "abcde\nf\n@1,1", ""},
    {"cr cancels pending wrap", 5, 3, "abcde\rX", "Xbcde\n@0,1", ""},
    {"bs with a wrap pending moves left", 5, 3, "abcde\bX", "abcXe\n@0,4", ""},
    {"bs with a wrap pending, ten columns", 10, 2, "0123456789\bX", "01234567X9\n@0,9", ""},
    {"bs at column 0", 5, 3, "\bX", "X\n@0,1", ""},
    {"autowrap off overwrites last column", 5, 3, E + "[?7labcdefg", "abcdg\n@0,4", ""},
    {"scroll at bottom", 5, 2, "a\r\nb\r\nc", "b\nc\n@1,1", ""},
    {"tab stops", 20, 2, "a\tb\tc", "a       b       c\n@0,17", ""},
    {"tab at end goes to last column", 10, 2, "\t\t\tX", "         X\n@0,9", ""},
    {"vt and ff are line feeds", 5, 3, "a\013b\014c", "a\n b\n  c\n@2,3", ""},
    {"so/si with dec graphics", 5, 2, E + ")0\016qx\017q", "─│q\n@0,3", ""},
    {"g0 dec graphics", 5, 2, E + "(0lqk" + E + "(B", "┌─┐\n@0,3", ""},

    // UTF-8 decoding.
    {"two-byte utf8", 5, 2, "\xc3\xa9", "\xc3\xa9\n@0,1", ""},
    {"wide char", 5, 2,
     "\xe4\xb8\xad"
     "a",
     "\xe4\xb8\xad"
     "a\n@0,3",
     ""},
    {"truncated sequence then ascii", 5, 2,
     "\xe2\x82"
     "A",
     "\xef\xbf\xbd"
     "A\n@0,2",
     ""},
    {"overlong", 5, 2, "\xc0\x80", "\xef\xbf\xbd\n@0,1", ""},
    {"surrogate", 5, 2, "\xed\xa0\x80", "\xef\xbf\xbd\n@0,1", ""},
    {"stray continuation", 5, 2,
     "\x80"
     "a",
     "\xef\xbf\xbd"
     "a\n@0,2",
     ""},
    {"esc abandons utf8", 5, 2, "\xe2\x82" + E + "[Cx", " x\n@0,2", ""},
    {"wide at last column wraps", 5, 2, "abcd\xe4\xb8\xad", "abcd\n\xe4\xb8\xad\n@1,2", ""},
    {"wide at last column, autowrap off", 5, 2, E + "[?7labcd\xe4\xb8\xad", "abcd\n@0,4", ""},
    {"wide in a one-column grid is dropped", 1, 2, "\xe4\xb8\xad", "@0,0", ""},

    // Cursor movement.
    {"cup", 10, 5, E + "[3;4HX", "\n\n   X\n@2,4", ""},
    {"cup zero counts as one", 10, 5, E + "[0;0HX", "X\n@0,1", ""},
    {"cup clamps", 10, 5, E + "[99;99HX", "\n\n\n\n         X\n@4,9", ""},
    // Fed whole these take the one-loop path, split they take the state machine: both agree.
    {"cup with an empty first parameter", 10, 5, E + "[;4HX", "   X\n@0,4", ""},
    {"cup with an empty second parameter", 10, 5, E + "[3;HX", "\n\nX\n@2,1", ""},
    {"more than sixteen parameters", 10, 5, E + "[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;2;3H" + "X", "X\n@0,1", ""},
    {"a marker after a parameter", 10, 5, "ab" + E + "[1?25lX", "abX\n@0,3", ""},
    {"an intermediate ends the one-loop path", 10, 5, "ab" + E + "[2 qX", "abX\n@0,3", ""},
    {"a control inside a sequence acts, and the sequence goes on", 10, 5, E + "[2\r;3HX", "\n  X\n@1,3", ""},
    {"cuu cud cuf cub", 10, 5, E + "[3;3H" + E + "[A" + E + "[2C" + E + "[B" + E + "[DX", "\n\n   X\n@2,4", ""},
    {"huge counts clamp", 10, 5, E + "[4294967295C" + E + "[4294967295BX", "\n\n\n\n         X\n@4,9", ""},
    {"cha and vpa", 10, 5, E + "[5G" + E + "[3dX", "\n\n    X\n@2,5", ""},
    {"cnl cpl", 10, 5, "ab" + E + "[2EX" + E + "[FY", "ab\nY\nX\n@1,1", ""},
    {"cht and cbt", 30, 2, E + "[2IX" + E + "[2ZY", "        Y       X\n@0,9", ""},
    {"cht with a huge count stops at the last column", 30, 2, E + "[999999999IX",
     "                             X\n@0,29", ""},
    {"save and restore", 10, 3, "ab" + E + "7" + E + "[3;5H" + E + "8X", "abX\n@0,3", ""},
    {"scosc and scorc", 10, 3, "ab" + E + "[s" + E + "[3;5H" + E + "[uX", "abX\n@0,3", ""},

    // Erasing and editing.
    {"el 0", 10, 2, "abcdef" + E + "[3G" + E + "[K", "ab\n@0,2", ""},
    {"el 1", 10, 2, "abcdef" + E + "[3G" + E + "[1K", "   def\n@0,2", ""},
    {"el 2", 10, 2, "abcdef" + E + "[2K", "@0,6", ""},
    {"ed 0", 5, 3, "aaa\r\nbbb\r\nccc" + E + "[2;2H" + E + "[J", "aaa\nb\n@1,1", ""},
    {"ed 1", 5, 3, "aaa\r\nbbb\r\nccc" + E + "[2;2H" + E + "[1J", "\n  b\nccc\n@1,1", ""},
    {"ed 2", 5, 3, "aaa\r\nbbb" + E + "[2J", "@1,3", ""},
    {"ich", 10, 2, "abcdef" + E + "[3G" + E + "[2@", "ab  cdef\n@0,2", ""},
    {"ich huge", 10, 2, "abcdef" + E + "[3G" + E + "[99999@", "ab\n@0,2", ""},
    {"dch", 10, 2, "abcdef" + E + "[3G" + E + "[2P", "abef\n@0,2", ""},
    {"ech", 10, 2, "abcdef" + E + "[3G" + E + "[2X", "ab  ef\n@0,2", ""},
    {"insert mode", 10, 2, "abc\r" + E + "[4hX" + E + "[4lY", "XYbc\n@0,2", ""},
    {"insert mode pushes cells off the edge", 4, 2, "abcd\r" + E + "[4hXY", "XYab\n@0,2", ""},
    {"il", 5, 4, "a\r\nb\r\nc" + E + "[2;1H" + E + "[L", "a\n\nb\nc\n@1,0", ""},
    {"dl", 5, 4, "a\r\nb\r\nc" + E + "[2;1H" + E + "[M", "a\nc\n@1,0", ""},
    {"il with huge count", 5, 4, "a\r\nb\r\nc" + E + "[2;1H" + E + "[4294967295L", "a\n@1,0", ""},
    {"decaln", 3, 2, E + "#8", "EEE\nEEE\n@0,0", ""},

    // Scroll regions.
    {"decstbm homes the cursor", 10, 5, "x" + E + "[2;4r", "x\n@0,0", ""},
    {"decstbm with top >= bottom resets", 10, 5, E + "[3;3r" + E + "[5;1H\nX", "\n\n\n\nX\n@4,1", ""},
    {"scroll inside region", 5, 5, E + "[2;3r" + E + "[2;1Ha\r\nb\r\nc", "\nb\nc\n@2,1", ""},
    {"su and sd", 5, 3, "a\r\nb\r\nc" + E + "[S", "b\nc\n@2,1", ""},
    {"sd", 5, 3, "a\r\nb\r\nc" + E + "[T", "\na\nb\n@2,1", ""},
    {"ri at top scrolls down", 5, 3, "a\r\nb" + E + "[H" + E + "M", "\na\nb\n@0,0", ""},
    {"origin mode", 10, 5, E + "[2;4r" + E + "[?6h" + E + "[1;1HX" + E + "[9;1HY", "\nX\n\nY\n@3,1", ""},

    // Replies.
    {"da1", 5, 2, E + "[c", "@0,0", E + "[?65;1;4;9c"},
    {"da2", 5, 2, E + "[>c", "@0,0", E + "[>0;95;0c"},
    {"da with =", 5, 2, E + "[=c", "@0,0", ""},
    {"dsr 6", 10, 5, E + "[3;5H" + E + "[6n", "@2,4", E + "[3;5R"},
    {"dsr 5 answers ok", 10, 5, E + "[5n", "@0,0", E + "[0n"},
    {"xtversion", 5, 2, E + "[>q", "@0,0", E + "P>|quillo(0.3.100)" + E + "\\"},
    {"xtversion with a parameter", 5, 2, E + "[>1q", "@0,0", ""},

    // Private markers: their own functions, or none; a '?' function not known is the unmarked one.
    {"da with < answers as da", 5, 2, E + "[<c", "@0,0", E + "[?65;1;4;9c"},
    {"> before = is da2", 5, 2, E + "[>=c", "@0,0", E + "[>0;95;0c"},
    {"> function not known is swallowed", 10, 2, "a" + E + "[>4;1mb" + E + "[>0sc", "abc\n@0,3", ""},
    {"?6n is decxcpr, with the page", 10, 5, E + "[3;5H" + E + "[?6n", "@2,4", E + "[?3;5;1R"},
    {"?J erases as ed", 10, 2, "abc" + E + "[?2J", "@0,3", ""},
    {"?s and ?u neither save nor restore (?u asks for the keyboard flags)", 10, 5,
     E + "[3;5H" + E + "[?s" + E + "[H" + E + "[?u", "@0,0", E + "[?0u"},

    // Mixed: strings do not print, unknown sequences are swallowed.
    {"osc title swallowed", 10, 2, "a" + E + "]0;title\007b", "ab\n@0,2", ""},
    {"osc st terminator", 10, 2, "a" + E + "]0;title" + E + "\\b", "ab\n@0,2", ""},
    {"dcs swallowed", 10, 2, "a" + E + "Pxyz" + E + "\\b", "ab\n@0,2", ""},
    {"apc swallowed", 10, 2, "a" + E + "_Gxyz" + E + "\\b", "ab\n@0,2", ""},
    {"unknown csi swallowed", 10, 2, "a" + E + "[1;2;3zb", "ab\n@0,2", ""},
    {"can aborts csi", 10, 2, "a" + E + "[1\030b", "ab\n@0,2", ""},
    {"unknown intermediate ignores the whole sequence", 10, 2, "abc" + E + "[1#P", "abc\n@0,3", ""},
    {"esc skip-one", 10, 2, E + "*0a", "a\n@0,1", ""},
    {"ris clears", 10, 2, "abc" + E + "c", "@0,0", ""},

    // Pending wrap, as xterm keeps it.
    {"ind ends a pending wrap", 5, 3, "abcde" + E + "DX", "abcde\n    X\n@1,4", ""},
    {"nel ends a pending wrap", 5, 3, "abcde" + E + "EX", "abcde\nX\n@1,1", ""},
    {"ri ends a pending wrap", 5, 3, "\r\nabcde" + E + "MX", "    X\nabcde\n@0,4", ""},
    {"ich ends a pending wrap", 5, 3, "abcde" + E + "[@X", "abcdX\n@0,4", ""},

    // Scroll margins and origin mode.
    {"cuu stops at the top margin", 10, 5, E + "[2;4r" + E + "[4;1H" + E + "[9AX", "\nX\n@1,1", ""},
    {"cuu above the region stops at row 0", 10, 5, E + "[3;4r" + E + "[2;1H" + E + "[9AX", "X\n@0,1", ""},
    {"cud stops at the bottom margin", 10, 5, E + "[2;3r" + E + "[2;1H" + E + "[9BX", "\n\nX\n@2,1", ""},
    {"cnl and cpl stop at the margins", 10, 5, E + "[2;3r" + E + "[2;4H" + E + "[9EX" + E + "[9FY", "\nY\nX\n@1,1", ""},
    {"decstbm homes to the region in origin mode", 10, 5, E + "[?6h" + E + "[2;4rX", "\nX\n@1,1", ""},
    {"decstbm with top >= bottom is ignored", 10, 5, "a" + E + "[1;3r" + E + "[3;3r" + E + "[3;1H\nX", "\n\nX\n@2,1",
     ""},
    {"il and dl go to column 0", 10, 3, "a\r\nbc" + E + "[LX\r\nde" + E + "[MY", "a\nX\nY\n@2,1", ""},
    {"il outside the region does nothing", 5, 4, "a\r\nb\r\nc" + E + "[2;3r" + E + "[4;1H" + E + "[L", "a\nb\nc\n@3,0",
     ""},
    {"dsr counts from the margins in origin mode", 10, 5, E + "[2;4r" + E + "[?6h" + E + "[2;3H" + E + "[6n", "@2,2",
     E + "[2;3R"},

    // Left and right margins.
    {"text wraps at the right margin to the left margin", 8, 3, E + "[?69h" + E + "[2;5sabcdefg", "abcde\n fg\n@1,3",
     ""},
    {"lf at the bottom scrolls between the margins", 5, 2, "abcde\r\nfghij" + E + "[?69h" + E + "[2;4s" + E + "[2;3H\n",
     "aghie\nf   j\n@1,2", ""},
    {"csi s saves the cursor without mode 69", 10, 3, "ab" + E + "[s" + E + "[3;5H" + E + "[uX", "abX\n@0,3", ""},
    {"ich and dch stay within the margins", 8, 2,
     "abcdefgh" + E + "[?69h" + E + "[2;5s" + E + "[1;3H" + E + "[@" + E + "[1;2H" + E + "[2P", "acd  fgh\n@0,1", ""},

    // Editing functions.
    {"rep repeats the last character", 10, 2, "a" + E + "[3b", "aaaa\n@0,4", ""},
    {"rep from the last column wraps", 5, 2, "abcde" + E + "[2b", "abcde\nee\n@1,2", ""},
    {"rep with nothing before it", 5, 2, E + "[3b", "@0,0", ""},
    {"sl and sr move every row of the region", 10, 2, "abcdef" + E + "[2 @\r\nabc" + E + "[2 A", "  cdef\n  abc\n@1,3",
     ""},
    {"decic and decdc act on every row of the region", 10, 2,
     "abcdef" + E + "[3G" + E + "[2'}\r\nabcdef" + E + "[3G" + E + "[2'~", "abcdef\nabef\n@1,2", ""},
    {"decbi at the left edge scrolls right", 10, 2, "abc" + E + "[1;1H" + E + "6", " abc\n@0,0", ""},
    {"decfi at the right edge scrolls left", 5, 2, "abcde" + E + "9", "bcde\n@0,4", ""},
    {"decfra fills a rectangle", 5, 3, E + "[88;1;1;2;3$x", "XXX\nXXX\n@0,0", ""},
    {"decera erases a rectangle", 5, 3, "abc\r\ndef" + E + "[1;2;2;2$z", "a c\nd f\n@1,3", ""},
    {"deccra copies a rectangle", 8, 3, "ab" + E + "[1;1;1;2;1;2;4$v", "ab\n   ab\n@0,2", ""},
    {"decsca protects from selective erase only", 10, 2,
     E + "[1\"qab" + E + "[0\"qcd" + E + "[?2K\r\nab" + E + "[1\"q" + E + "[2K", "ab\n@1,2", ""},
    {"decsera keeps decsca's protection, not spa's", 10, 2,
     E + "[1\"qab" + E + "[0\"q" + E + "[1;1;1;5${\r\n" + E + "Vcd" + E + "W" + E + "[2;1;2;5${", "ab\n@1,2", ""},
    {"ed 3 clears only the scrollback", 10, 2, "abc" + E + "[3J", "abc\n@0,3", ""},
    {"dec graphics 0x5f is a blank", 5, 2, E + "(0_q", " \xe2\x94\x80\n@0,2", ""},

    // Alternate screens.
    {"47 keeps the cursor and the grids", 10, 2, "ab" + E + "[?47hX" + E + "[?47lY", "ab Y\n@0,4", ""},
    {"1047 clears the alternate grid as it leaves", 10, 2, E + "[?1047hX" + E + "[?1047l" + E + "[?47h" + E + "[H",
     "@0,0", ""},
    {"each screen has its own decsc", 10, 3,
     "ab" + E + "7" + E + "[?47h" + E + "[3;3H" + E + "7" + E + "[?47l" + E + "8X", "abX\n@0,3", ""},
    {"1049 restores the cursor", 10, 3, "ab" + E + "[?1049h" + E + "[3;3HX" + E + "[?1049lY", "abY\n@0,3", ""},

    // Reports.
    {"decrqm of dec modes", 10, 2, E + "[?6$p" + E + "[?7$p" + E + "[?9999$p", "@0,0",
     E + "[?6;2$y" + E + "[?7;1$y" + E + "[?9999;0$y"},
    {"decrqm of ansi modes", 10, 2, E + "[4h" + E + "[4$p" + E + "[20$p" + E + "[99$p", "@0,0",
     E + "[4;1$y" + E + "[20;2$y" + E + "[99;0$y"},
    {"decrqcra sums the written cells", 10, 2, "A" + E + "[7;1;1;1;1;2*y", "A\n@0,1", E + "P7!~FFBF" + E + "\\"},
    {"decrqcra adds bold, inverse and underline", 10, 2, E + "[1;4mA" + E + "[0;7mB" + E + "[2;1;1;1;1;2*y", "AB\n@0,2",
     E + "P2!~FECD" + E + "\\"},
    {"decrqcra of empty cells counts one space", 10, 2, E + "[3;1;1;1;2;10*y", "@0,0", E + "P3!~FFE0" + E + "\\"},
    {"size reports", 10, 3, E + "[18t" + E + "[14t" + E + "[16t", "@0,0",
     E + "[8;3;10t" + E + "[4;60;100t" + E + "[6;20;10t"},
    {"title reports are empty", 10, 3, E + "]2;secret\007" + E + "[21t" + E + "[20t", "@0,0",
     E + "]l" + E + "\\" + E + "]L" + E + "\\"},
    {"window moves and resizes do nothing", 10, 3, E + "[8;25;80t" + E + "[3;1;1t", "@0,0", ""},
    {"decrqss of the margins", 10, 5, E + "[2;4r" + E + "P$qr" + E + "\\", "@0,0", E + "P1$r2;4r" + E + "\\"},
    {"decrqss of the pen", 10, 5, E + "[1;4;31;48;5;100m" + E + "P$qm" + E + "\\", "@0,0",
     E + "P1$r0;1;4;31;48:5:100m" + E + "\\"},

    {"tabs stop at the right margin", 30, 2, E + "[?69h" + E + "[5;12s" + E + "[1;6H\t\t\tX", "           X\n@0,11",
     ""},
    {"lnm makes a line feed return the carriage", 10, 3, E + "[20hab\ncd" + E + "[20l\ne", "ab\ncd\n  e\n@2,3", ""},
    {"decid answers as da", 5, 2, E + "Z", "@0,0", E + "[?65;1;4;9c"},
    {"pm and sos strings are read and dropped", 10, 2, "a" + E + "^hidden" + E + "\\b" + E + "Xgone\007c", "abc\n@0,3",
     ""},
    {"reverse wraparound goes back to the row above", 10, 3, E + "[?45h" + E + "[3;1H\bX", "\n         X\n@1,9", ""},
    {"reverse wraparound from the top margin to the bottom one", 10, 4, E + "[?45h" + E + "[2;3r" + E + "[2;1H\bX",
     "\n\n         X\n@2,9", ""},
    {"reverse wraparound: bs from a pending wrap only ends it", 5, 2, E + "[?45habcde\bX", "abcdX\n@0,4", ""},
    {"reverse wraparound: cub goes back whole rows", 10, 3, E + "[?45h" + E + "[3;5H" + E + "[20DX", "    X\n@0,5", ""},
    {"reverse wraparound needs autowrap", 10, 3, E + "[?45h" + E + "[?7l" + E + "[3;1H\bX", "\n\nX\n@2,1", ""},
    {"decstr forgets the kind of protection", 10, 2, E + "Vab" + E + "W" + E + "[!p" + E + "[2K", "@0,2", ""},
    {"spa protection is kept from every erase", 10, 2,
     E + "Vab" + E + "Wcd" + E + "[2K" + E + "[1;1H" + E + "[4X\r\nxy" + E + "V" + E + "[2;2H" + E + "[?K",
     "ab\nx\n@1,1", ""},
    {"decsc keeps the protection", 10, 2, E + "[1\"q" + E + "7" + E + "[0\"q" + E + "8ab" + E + "[?2K", "ab\n@0,2", ""},

    {"xtsave and xtrestore of dec modes", 5, 3, E + "[?7l" + E + "[?7;9999s" + E + "[?7h" + E + "[?7;9999rabcdefg",
     "abcdg\n@0,4", ""},
    {"xtrestore of a mode never saved does nothing", 5, 3, E + "[?7l" + E + "[?7rabcdefg", "abcdg\n@0,4", ""},

    // Parser faults.
    {"esc with an intermediate is read whole", 10, 2, "a" + E + " Fb", "ab\n@0,2", ""},
    {"a control inside a sequence acts", 10, 2, "abc" + E + "[\b2DX", "Xbc\n@0,1", ""},
    {"a control between esc and its final byte acts", 10, 2, "ab" + E + "\r(0q",
     "\xe2\x94\x80"
     "b\n@0,1",
     ""},
    {"esc inside a designation starts another escape", 10, 2, E + "(" + E + ")0\016q\017", "\xe2\x94\x80\n@0,1", ""},
    {"del inside csi is ignored", 10, 3, E + "[2\x7f;3HX", "\n  X\n@1,3", ""},
    {"an unknown intermediate is not decstbm", 10, 5, "x" + E + "[2;3$r", "x\n@0,1", ""},
    {"two intermediates are no function", 10, 2, "abc" + E + "[1 !@", "abc\n@0,3", ""},
};

// Runs every kCases entry through check_feed_case, so checking a new behaviour needs only a new
// row in the table, not a new test body.
TEST(Parser, Table) {
    for (const FeedCase &c : kCases) check_feed_case(c);
}

// Reads one cell by column x then row y, the reverse of screen_row's row-first argument. There is
// no bounds check, so callers must stay inside the grid.
Cell cell_at(Screen *s, int x, int y) { return screen_row(s, y)[x]; }

// Sets the foreground with each SGR colour form, prints X and reads the cell back. Direct colour
// packs red, green and blue into one word, so 10, 20, 30 becomes 0x0a141e with no kind bit, and
// the colon form with an empty colour-space field gives the same value. Index 300 is kept as 300 &
// 0xff, which is 44. Codes 31 and 91 land in the palette as 1 and 9.
TEST(Parser, SgrColourForms) {
    struct Case {
        const char *seq;
        uint32_t fg;
        uint16_t kind;  // the foreground colour-kind bits expected
    } cases[] = {
        {"38:2:10:20:30", 0x0a141e, 0},     {"38:2::10:20:30", 0x0a141e, 0},           {"38;2;10;20;30", 0x0a141e, 0},
        {"38:5:200", 200, ATTR_FG_INDEXED}, {"38;5;300", 300 & 0xff, ATTR_FG_INDEXED}, {"31", 1, ATTR_FG_INDEXED},
        {"91", 9, ATTR_FG_INDEXED},         {"31;39", kDefaultFg, ATTR_FG_DEFAULT},
    };
    for (const Case &c : cases) {
        // SCOPED_TRACE tags any failure with the sequence; without it, every case would fail on
        // the same source lines.
        SCOPED_TRACE(c.seq);
        // Each case gets a fresh screen, so the pen left by one form cannot leak into the next.
        TestScreen t(10, 2);
        t.feed(E + "[" + c.seq + "mX");
        Cell x = cell_at(t.s, 0, 0);
        EXPECT_EQ(x.fg, c.fg);
        // Only the two kind bits are compared. Direct colour clears both, a palette colour sets
        // ATTR_FG_INDEXED, and 39 restores kDefaultFg with ATTR_FG_DEFAULT.
        EXPECT_EQ(x.attrs & (ATTR_FG_DEFAULT | ATTR_FG_INDEXED), c.kind);
    }
}

// Checks SGR attributes as a must-set mask and a must-clear mask rather than whole words, so
// colour-kind bits don't matter. Underline styles come from the colon subparameter: 4:3 gives
// UL_CURLY, 4:0 turns underline off, 4:9 falls back to UL_SINGLE, and a bare 21 gives UL_DOUBLE.
// Code 22 clears bold and faint together, and 27, 28 and 29 undo 7, 8 and 9.
TEST(Parser, SgrAttributes) {
    struct Case {
        const char *seq;
        uint16_t set;    // bits that must be set
        uint16_t clear;  // bits that must be clear
        int ul_style;
    } cases[] = {
        {"38;3;1", ATTR_ITALIC | ATTR_BOLD, 0, 0},  // bad selector: 3 and 1 read as codes
        {"4:3", ATTR_UNDERLINE, 0, UL_CURLY},
        {"4:3;4:0", 0, ATTR_UNDERLINE, 0},
        {"21", ATTR_UNDERLINE, 0, UL_DOUBLE},
        {"4:9", ATTR_UNDERLINE, 0, UL_SINGLE},
        {"1;2;22", 0, ATTR_BOLD | ATTR_FAINT, 0},
        {"7;8;9", ATTR_INVERSE | ATTR_HIDDEN | ATTR_STRIKE, 0, 0},
        {"7;8;9;27;28;29", 0, ATTR_INVERSE | ATTR_HIDDEN | ATTR_STRIKE, 0},
        {"1;0", 0, ATTR_BOLD, 0},
        {"1;", 0, ATTR_BOLD, 0},  // the empty parameter counts as 0
        // The 16th parameter absorbs everything after it: 1617 is no code, so 17 never acts.
        {"1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17", ATTR_BOLD, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seq);
        TestScreen t(10, 2);
        t.feed(E + "[" + c.seq + "mX");
        Cell x = cell_at(t.s, 0, 0);
        // Masking with set and comparing to set demands every listed bit. The next check demands
        // none of the clear bits, so a zero mask always passes.
        EXPECT_EQ(x.attrs & c.set, c.set);
        EXPECT_EQ(x.attrs & c.clear, 0);
        // A cell expected to have no underline carries no style worth checking, so ul_style is
        // compared only when the case expects underline on.
        if (c.set & ATTR_UNDERLINE) {
            EXPECT_EQ(cell_ul_style(x), c.ul_style);
        }
    }
}

// Writes four cells, each with its own underline colour: direct 1, 2, 3 with an empty colour-space
// field, palette index 1, direct black, and finally SGR 59. A palette choice is stored as the
// palette's RGB value, not as the index, which is why B is compared with t->palette[1]. Zero is
// the value that 59 leaves, so the black cell holds 0x010101 instead.
TEST(Parser, UnderlineColour) {
    TestScreen t(10, 2);
    t.feed(E + "[58:2::1:2:3mA" + E + "[58;5;1mB" + E + "[58;2;0;0;0mC" + E + "[59mD");
    EXPECT_EQ(cell_at(t.s, 0, 0).ul_color, 0x010203u);
    EXPECT_EQ(cell_at(t.s, 1, 0).ul_color, t->palette[1]);
    EXPECT_EQ(cell_at(t.s, 2, 0).ul_color, 0x010101u);  // black is kept distinct from "none"
    EXPECT_EQ(cell_at(t.s, 3, 0).ul_color, 0u);
}

TEST(Parser, EraseUsesPenBackground) {
    TestScreen t(10, 2);
    // After abc the cursor sits at column 3. Background 44 is then set, and EL 1 blanks columns 0
    // through 3.
    t.feed("abc" + E + "[44m" + E + "[1K");
    Cell c = cell_at(t.s, 0, 0);
    // The erased cell holds code point 0 and the pen's background index 4. Its attribute word is
    // exactly the indexed-background and default-foreground bits, so nothing of the old 'a'
    // survives.
    EXPECT_EQ(c.cp, 0u);
    EXPECT_EQ(c.bg, 4u);
    EXPECT_EQ(c.attrs, ATTR_BG_INDEXED | ATTR_FG_DEFAULT);
}

TEST(Parser, Modes) {
    TestScreen t(10, 5);
    // One DECSET with eight modes sets every flag at once. 1000 and 1003 are both tracking modes,
    // so the later 1003 replaces mouse_mode rather than adding to it.
    t.feed(E + "[?1;5;25;1000;1006;1007;2004;1004h");
    EXPECT_TRUE(t->app_cursor_keys && t->reverse_video && t->cursor_visible);
    EXPECT_EQ(t->mouse_mode, 1000);
    EXPECT_TRUE(t->mouse_sgr && t->alt_scroll && t->bracketed_paste && t->focus_reporting);
    t.feed(E + "[?1003h");
    EXPECT_EQ(t->mouse_mode, 1003);
    // Resetting 1000 zeroes mouse_mode even though 1003 was the mode in force. ESC = turns on the
    // application keypad and ESC > turns it off again.
    t.feed(E + "[?1000l" + E + "[?25l" + E + "=");
    EXPECT_EQ(t->mouse_mode, 0);
    EXPECT_FALSE(t->cursor_visible);
    EXPECT_TRUE(t->app_keypad);
    t.feed(E + ">");
    EXPECT_FALSE(t->app_keypad);

    // DECSCUSR folds the requested shapes onto stored styles: empty, 0 and 1 give 4; 2 gives 1; 3
    // and 4 give 2; 5 and 6 give 3; 7 gives 0. One screen is reused for all of them, so each step
    // must overwrite the value left by the one before.
    struct Style {
        const char *seq;
        uint32_t style;
    } styles[] = {{"[ q", 4},  {"[0 q", 4}, {"[1 q", 4}, {"[2 q", 1}, {"[3 q", 2},
                  {"[4 q", 2}, {"[5 q", 3}, {"[6 q", 3}, {"[7 q", 0}};
    for (const Style &st : styles) {
        t.feed(E + st.seq);
        EXPECT_EQ(t->cursor_style, st.style) << st.seq;
    }
}

TEST(Parser, AlternateScreen) {
    TestScreen t(10, 3);
    // Writes "main", moves the cursor to row 1, col 2, and enters 1049.
    t.feed("main" + E + "[2;3H" + E + "[?1049h");
    EXPECT_TRUE(t->alt_active);
    EXPECT_EQ(screen_dump(t.s), "@1,2");  // cleared; the cursor stays where it was
    t.feed("alt text");
    // Leaving 1049 brings back the main grid without "alt text". The cursor returns to 1,2 even
    // though writing on the alternate grid had moved it.
    t.feed(E + "[?1049l");
    EXPECT_FALSE(t->alt_active);
    EXPECT_EQ(screen_dump(t.s), "main\n@1,2");
}

TEST(Parser, AlternateScreen1049SavesTheWholeCursor) {
    TestScreen t(10, 3);
    // Before the switch the pen is red and bold and G0 is DEC graphics. Inside, SGR 0, ESC ( B and
    // CUP home change all three, and 1049l must undo each one.
    t.feed(E + "[31;1m" + E + "(0" + E + "[2;3H" + E + "[?1049h" + E + "[0m" + E + "(B" + E + "[H");
    EXPECT_EQ(t->pen.attrs & ATTR_BOLD, 0);
    // After leaving, q prints as the same DEC graphics glyph the table expects for q, at row 1,
    // col 2. Bold and foreground index 1 show that the pen came back with the position and the
    // charset.
    t.feed(E + "[?1049lq");
    EXPECT_EQ(screen_dump(t.s), "\n  \xe2\x94\x80\n@1,3");  // DEC graphics again, at the saved place
    EXPECT_TRUE(t->pen.attrs & ATTR_BOLD);
    EXPECT_EQ(t->pen.fg, 1u);
}

TEST(Parser, ProtectionFollowsDecscaNotSgr) {
    TestScreen t(10, 2);
    // 'a' is written under DECSCA 1, 'b' after SGR 0, and 'c' after DECSTR.
    t.feed(E + "[1\"qa" + E + "[0mb" + E + "[!pc");
    EXPECT_TRUE(cell_is_protected(cell_at(t.s, 0, 0)));
    EXPECT_TRUE(cell_is_protected(cell_at(t.s, 1, 0)));   // SGR 0 leaves protection on
    EXPECT_FALSE(cell_is_protected(cell_at(t.s, 2, 0)));  // DECSTR turns it off
    EXPECT_EQ(cell_ul_rgb(cell_at(t.s, 0, 0)), 0u);       // the underline colour is untouched
    t.feed(E + "[?2J");                                   // DECSTR forgot the kind of protection: nothing is kept
    EXPECT_EQ(screen_dump(t.s), "@0,3");
    // The cursor is at 0,3. DECSCA 1 protects a and b at columns 3 and 4, DECSCA 0 ends that, and
    // the selective erase ?2J clears everything else, leaving "   ab" with the cursor at 0,5.
    t.feed(E + "[1\"qab" + E + "[0\"q" + E + "[?2J");
    EXPECT_EQ(screen_dump(t.s), "   ab\n@0,5");
}

TEST(Parser, TitleStack) {
    TestScreen t(10, 2);
    // "one" is pushed with 22;0t. "two" is set and pushed with 22t. "three" is then set.
    t.feed(E + "]2;one\a" + E + "[22;0t" + E + "]2;two\a" + E + "[22t" + E + "]2;three\a");
    // 23;0t pops the top entry, "two", and reports it to the host as the title.
    t.feed(E + "[23;0t");
    ASSERT_FALSE(t.log.titles.empty());
    EXPECT_EQ(t.log.titles.back(), "two");
    // The second pop gives "one" and leaves the stack empty.
    t.feed(E + "[23t");
    EXPECT_EQ(t.log.titles.back(), "one");
    const size_t before = t.log.titles.size();
    t.feed(E + "[23t" + E + "[22;1t" + E + "[23;1t");  // nothing left; the icon title has no stack
    // Neither the pop on an empty stack nor the icon-only push and pop reports anything, so the
    // log does not grow.
    EXPECT_EQ(t.log.titles.size(), before);
    // Twenty pushes of distinct titles go past the cap, which checks that the stack is trimmed
    // rather than grown.
    for (int i = 0; i < 20; i++) t.feed(E + "]2;t" + std::to_string(i) + "\a" + E + "[22t");
    EXPECT_EQ(t->title_stack.size(), kTitleStackMax);  // the oldest go
    EXPECT_EQ(t.log.replies, "");                      // and nothing is ever sent back
}

TEST(Parser, AlternateScreenScrollsIntoScrollbackButNotTheLog) {
    TestScreen t(5, 2);
    int logged = 0;
    // The hook counts rows through its data pointer, and rows scrolled off the main grid reach it.
    t->row_hook = [](void *d, const Cell *, int, bool) { ++*static_cast<int *>(d); };
    t->row_hook_data = &logged;
    // Three lines in two rows scroll 'a' off the top once: one hooked row and one scrollback line.
    t.feed("a\r\nb\r\nc");
    EXPECT_EQ(logged, 1);
    // On the alternate grid, x, y and z scroll 'x' off as well. The scrollback count rises to 2,
    // but the hook is not called again.
    t.feed(E + "[?1049h" + E + "[Hx\r\ny\r\nz");
    EXPECT_EQ(t->sb_count, 2);
    EXPECT_EQ(logged, 1);
}

TEST(Parser, SoftResetKeepsScreen) {
    TestScreen t(10, 3);
    // A bold red pen, a region of rows 2 to 3, origin mode, insert mode and autowrap off are all
    // set before DECSTR. Origin mode homes the cursor to the region's top, so "ab" lands on row 1.
    t.feed(E + "[1;31m" + E + "[2;3r" + E + "[?6h" + E + "[4h" + E + "[?7l" + "ab" + E + "[!p");
    EXPECT_EQ(row_text(t.s, 0), "");
    EXPECT_EQ(row_text(t.s, 1), "ab");
    // The pen returns to kAttrDefaultColours and the margins to the full 0 to 2 while the written
    // text stays.
    EXPECT_EQ(t->pen.attrs, kAttrDefaultColours);
    EXPECT_EQ(t->scroll_top, 0);
    EXPECT_EQ(t->scroll_bottom, 2);
    EXPECT_FALSE(t->origin_mode || t->insert_mode);
    EXPECT_TRUE(t->autowrap);
}

TEST(Parser, SynchronizedUpdateHoldsUntilTerminator) {
    TestScreen t(20, 5);
    // Once 2026 is set, output stays off the visible grid: 100 KiB of text still leaves row 0
    // empty.
    t.feed(E + "[?2026h");
    std::string big(100 * 1024, 'x');
    t.feed("held" + big);
    EXPECT_EQ(row_text(t.s, 0), "");
    // The terminator split across chunks is still recognised.
    t.feed(E + "[?20");
    EXPECT_EQ(row_text(t.s, 0), "");
    // The rest of the terminator releases the hold. The held text has scrolled through the 5 rows
    // by then, and the CRLF puts "after" on the bottom row.
    t.feed("26l\r\nafter");
    EXPECT_FALSE(t->sync_active);
    EXPECT_EQ(row_text(t.s, 4), "after");
}

TEST(Parser, SynchronizedUpdateReleasedByTheFrameLoopTick) {
    TestScreen t(20, 5);
    t.feed(E + "[?2026hstale");
    EXPECT_EQ(row_text(t.s, 0), "");
    // screen_sync_tick is the frame loop's timer. Ten ms after the start it keeps holding and
    // returns false.
    EXPECT_FALSE(screen_sync_tick(t.s, t->sync_started_ms + 10));
    EXPECT_EQ(row_text(t.s, 0), "");
    // Once the time is past kSyncHoldMaxMs, the tick flushes the held output and returns true.
    EXPECT_TRUE(screen_sync_tick(t.s, t->sync_started_ms + kSyncHoldMaxMs + 1));
    EXPECT_EQ(row_text(t.s, 0), "stale");
    EXPECT_FALSE(t->sync_active);
}

TEST(Parser, SynchronizedUpdateReleasedByLaterInput) {
    TestScreen t(20, 5);
    // sync_started_ms is taken from now_ms in the host log, so the test moves time by editing that
    // field.
    t.feed(E + "[?2026hfirst");
    EXPECT_EQ(t->sync_started_ms, t.log.now_ms) << "the update starts on the host's clock";
    // Input arriving exactly kSyncHoldMaxMs after the start is still held, because the limit is a
    // strict "past".
    t.log.now_ms += kSyncHoldMaxMs;
    t.feed(" held");
    EXPECT_EQ(row_text(t.s, 0), "") << "not yet past the hold";
    // One more millisecond, and the next feed releases everything held, in order, before applying
    // " more".
    t.log.now_ms += 1;
    t.feed(" more");
    EXPECT_EQ(row_text(t.s, 0), "first held more");
    EXPECT_FALSE(t->sync_active);
}

TEST(Parser, SynchronizedUpdateSizeLimit) {
    TestScreen t(20, 5);
    // Feeds seventy 64 KiB chunks, 4480 KiB in all, with no terminator. The hold gives up on size
    // before the end, and the y's become visible.
    t.feed(E + "[?2026h");
    std::string chunk(64 * 1024, 'y');
    for (int i = 0; i < 70; i++) t.feed(chunk);
    EXPECT_FALSE(t->sync_active);
    EXPECT_EQ(row_text(t.s, 0).substr(0, 3), "yyy");
}

TEST(Parser, ResizeReleasesHeldOutput) {
    TestScreen t(20, 5);
    // A resize in the middle of an update flushes it, so the held text is visible at the new size.
    t.feed(E + "[?2026hheld");
    screen_resize(t.s, 30, 6);
    EXPECT_EQ(row_text(t.s, 0), "held");
}

TEST(Parser, OscBufferCut) {
    TestScreen t(10, 2);
    // A 2000-byte title overflows the OSC buffer. The string is cut, not dropped, and still
    // reaches the host exactly once when BEL ends it.
    t.feed(E + "]0;" + std::string(2000, 'a') + "\007");
    ASSERT_EQ(t.log.titles.size(), 1u);
    EXPECT_EQ(t.log.titles[0].size(), size_t(kOscMax - 2));  // 511 bytes kept, less "0;"
}

TEST(Parser, BellAndNoCallbacks) {
    TestScreen t(10, 2);
    // Each BEL calls the host once, so two bells count 2.
    t.feed("\007\007");
    EXPECT_EQ(t.log.bells, 2);
    // Without a write callback queries are simply not answered.
    Screen *s = screen_new(10, 2, 100, ScreenHost{});
    std::string q = E + "[c" + E + "[6n" + E + "]11;?\007\007";
    screen_feed(s, q.data(), q.size());
    screen_free(s);
}

}  // namespace

namespace {

// Feeding whole chunks takes the fast paths (text runs, whole UTF-8 sequences, tight CSI
// loops, rows cleared lazily as they scroll in); feeding byte by byte into a screen that
// clears eagerly takes the state machine alone. Both must leave identical screens,
// scrollback and replies.
void expect_fast_paths_agree(const std::string &in, int cols, int rows) {
    // Both screens get the same size and the same third argument, so any difference comes only
    // from how the bytes arrive.
    TestScreen whole(cols, rows, 50), bytes(cols, rows, 50);
    // Only the byte-fed screen clears rows eagerly, so the whole-fed screen's lazy clearing is
    // checked against it as well.
    bytes->clear_eagerly = 1;
    whole.feed(in);
    // One feed per byte means no chunk ever holds a whole sequence or text run.
    for (char c : in) bytes.feed(std::string(1, c));
    // Replies, cursor, pending wrap and scrollback count are compared first. ASSERT stops at the
    // first mismatch, so later checks don't pile up failures.
    ASSERT_EQ(whole.log.replies, bytes.log.replies);
    ASSERT_EQ(whole->cur_x, bytes->cur_x);
    ASSERT_EQ(whole->cur_y, bytes->cur_y);
    ASSERT_EQ(whole->wrap_pending, bytes->wrap_pending);
    ASSERT_EQ(whole->sb_count, bytes->sb_count);
    // Rows are compared as raw memory, so every field of every Cell must match, including cells
    // that look blank in a dump.
    for (int r = 0; r < rows; r++)
        ASSERT_EQ(std::memcmp(screen_row(whole.s, r), screen_row(bytes.s, r), size_t(cols) * sizeof(Cell)), 0)
            << "row " << r;
    // Scrollback blocks byte for byte: header, code points and runs.
    for (int k = 0; k < whole->sb_count; k++) {
        // sb_slot turns line index k into the slot that holds it in each screen, and both blocks
        // must exist.
        const uint8_t *a = whole->sb_lines[sb_slot(whole.s, k)], *b = bytes->sb_lines[sb_slot(bytes.s, k)];
        ASSERT_TRUE(a && b);
        // Computes the block size from its header: 8 header bytes, plus the little-endian count in
        // bytes 0 and 1 times the per-code-point size in byte 7, plus 20 bytes per run counted in
        // bytes 2 and 3. For example, 5 one-byte code points in 1 run take 8 + 5 + 20 = 33 bytes.
        const size_t size = 8 + size_t(a[0] | a[1] << 8) * a[7] + 20 * size_t(a[2] | a[3] << 8);
        ASSERT_EQ(std::memcmp(a, b, size), 0) << "scrollback line " << k;
    }
}

// Random streams built from escape-sequence tokens.
TEST(Parser, FastPathsAgreeWithTheStateMachine) {
    // The tokens mix plain and wide text with broken UTF-8: a cut three-byte lead, a stray
    // continuation, 0xff, an overlong form and a surrogate. Whole sequences sit beside a bare ESC,
    // ESC [ and CAN, which make the next token start inside an unfinished sequence or just after
    // an aborted one.
    const std::vector<std::string> tokens = {
        "a",
        "Hello ",
        "\r\n",
        "\n",
        "\r",
        "\t",
        "\b",
        "\xc3\xa9",
        "\xe4\xb8\xad",
        "\xf0\x9f\x98\x80",
        "\xe2\x94\x80",
        "\xe2\x82",
        "\x80",
        "\xff",
        "\xc0\x80",
        "\xed\xa0\x80",
        E + "[31m",
        E + "[38;2;1;2;3m",
        E + "[4:3m",
        E + "[0m",
        E + "[2;5H",
        E + "[K",
        E + "[2J",
        E + "[3@",
        E + "[2P",
        E + "[L",
        E + "[M",
        E + "[4h",
        E + "[4l",
        E + "[?7l",
        E + "[?7h",
        E + "[2;4r",
        E + "[r",
        E + "M",
        E + "D",
        E + "7",
        E + "8",
        E + "(0",
        E + "(B",
        "\016",
        "\017",
        E + "[6n",
        E + "[c",
        E + "]0;t\007",
        E + "P1$q" + E + "\\",
        E + "[?1049h",
        E + "[?1049l",
        E + "#8",
        E + "c",
        E + "[5X",
        E + "[3S",
        E + "[2T",
        E + "[?6h",
        E + "[?6l",
        std::string(90, 'x'),
        [] {
            // Forty three-byte characters fill 80 columns of wide cells. At odd widths one starts
            // on the last column, where it cannot fit.
            std::string wide;
            for (int i = 0; i < 40; i++) wide += "\xe4\xb8\xad";
            return wide;
        }(),
        "\030",
        E,
        E + "[",
        E + "[44m\n",
        E + "[42m\r\n" + E + "[0m",
        E + "[9C",
        "the quick brown fox ",
        "caf\xc3\xa9 na\xc3\xafve ",
        "\xe6\x97\xa5\xe6\x9c\xac ",
        E + "[38;5;196m",
        E + "[12345;2H",
        E + "[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17m",
    };
    // A fixed seed makes every run build the same 1000 streams, so a failing round number can be
    // reproduced.
    uint64_t seed = 0x9e3779b97f4a7c15ull;
    // One 64-bit xorshift step with shifts 13, 7 and 17. A non-zero state never becomes zero, so
    // the sequence never sticks.
    auto next = [&]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int round = 0; round < 1000; round++) {
        std::string in;
        // Each stream has 5 to 64 tokens.
        int n = 5 + int(next() % 60);
        for (int i = 0; i < n; i++) in += tokens[next() % tokens.size()];
        // Now and then a row as wide as the attribute changes noted while writing can cover,
        // or wider.
        int cols = round % 8 == 0 ? 250 + int(next() % 10) : 1 + int(next() % 30), rows = 1 + int(next() % 8);
        SCOPED_TRACE("round " + std::to_string(round));
        expect_fast_paths_agree(in, cols, rows);
        // A failed ASSERT inside the helper only returns from the helper, so the loop checks for a
        // fatal failure and stops at the first bad round.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Streams that once made the two disagree.
TEST(Parser, FastPathsAgreeOnKnownCases) {
    const struct {
        const char *name;
        std::string in;
        int cols, rows;
    } cases[] = {
        // Without autowrap, a wide character that does not fit at the last column is dropped;
        // text in another pen then written at that column must not keep the first one's change.
        {"dropped wide character at the margin",
         E + "[?7l\n\n" + E + "[32m" + std::string(7, 'a') + E + "[31m\xe4\xb8\xad" + E + "[32mb\r\n\n\n", 8, 2},
        // The colour changes applied straight to the pen, and their near misses, each far
        // enough from the end of the chunk to take the short way when it can.
        {"colour changes",
         [] {
             // These are forms the pen takes directly, plus near misses: values out of range (256,
             // 1000), missing or extra components, empty fields, a colon form, selector 3, a
             // leading zero in 038, and the underline colour 58.
             const char *forms[] = {"m",
                                    "0m",
                                    "31m",
                                    "47m",
                                    "97m",
                                    "39m",
                                    "49m",
                                    "48m",
                                    "4m",
                                    "1m",
                                    "038m",
                                    "107m",
                                    "38;5;0m",
                                    "48;5;255m",
                                    "38;5;1000m",
                                    "38;5;m",
                                    "38;5;12;1m",
                                    "38:5:12m",
                                    "38;2;1;2;3m",
                                    "48;2;255;255;255m",
                                    "38;2;256;0;7m",
                                    "38;2;1;2m",
                                    "38;2;1;2;3;4m",
                                    "38;2;;;m",
                                    "38;3;1m",
                                    "58;5;9m",
                                    "31;1m",
                                    "0;31m"};
             std::string in;
             // Each form is applied, x is printed in the resulting pen, then background 44 is set
             // and ab printed. Twenty-eight forms give 84 cells, more than 20 columns by 4 rows
             // can hold, so rows scroll and their scrollback blocks are compared too.
             for (const char *f : forms) in += E + "[" + f + "x" + E + "[44mab";
             // CRLF and 40 spaces in the last pen fill two more full rows, leaving a wrap pending
             // at the end.
             return in + "\r\n" + std::string(40, ' ');
         }(),
         20, 4},
    };
    // Each case goes through the same helper as the random rounds, and SCOPED_TRACE names it on
    // failure.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_fast_paths_agree(c.in, c.cols, c.rows);
    }
}

}  // namespace
