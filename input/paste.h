// Pasting text into a pane.
//
// What is pasted is shown to the user as text and must arrive as text. The clipboard may
// hold anything, including text a program put there itself (OSC 52), so before it is written
// every control character that a terminal would act on instead of displaying is taken out:
// ESC and the other C0 controls except TAB, CR and LF, DEL, and the C1 controls
// U+0080-U+009F. Without that, a paste holding "\e[201~" would end bracketed paste early
// and the rest of it would run as if typed, and any ESC would reach the program as a key.
//
// The same cleaning applies when bracketed paste is off. There the child cannot tell a paste
// from typing at all, so an ESC, Ctrl+C, Ctrl+U or Ctrl+Z in the clipboard would act as those
// keys (readline and vi chords, job control, line erase) although the user saw none of
// them. TAB, CR and LF stay because they are part of the text's visible layout: a pasted
// line break runs a command in a shell exactly as the user saw it would.
//
// Bytes that are not UTF-8 become U+FFFD, so a stray 0x9B (an 8-bit CSI to some programs)
// or an overlong encoding of ESC cannot slip through either. Line ends are not converted.
#pragma once

#include <string>
#include <string_view>

struct Screen;

// The text with the controls removed and malformed UTF-8 replaced, as described above.
std::string paste_clean(std::string_view text);

// The bytes a paste of `text` sends to a pane with screen `s`: the cleaned text, enclosed in
// "\e[200~" and "\e[201~" when the screen has bracketed paste on. Empty when nothing is
// left to paste.
std::string paste_encode(const Screen &s, std::string_view text);
