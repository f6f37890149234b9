// A pane's stand-in child while its real connection is being made (an SSH handshake): what the
// connecting side has to say is written into its output as if a child had printed it, and what
// the user types is collected into lines for a question ("continue connecting?", a password),
// echoed unless it is secret. The record behind a Pty of kind PTY_PROMPT.
//
// The pane (through its Pty) and the connecting worker each hold a reference; the last one to
// let go frees it. Everything here is safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct PromptPty;

// A new prompt holding one reference (the Pty's).
PromptPty *prompt_new();
void prompt_retain(PromptPty *p);
void prompt_release(PromptPty *p);

// Shows text in the pane.
void prompt_show(PromptPty *p, std::string_view text);
// Waits for the user to type a line and press Enter. `echo` false hides what is typed (a
// password). False when the pane went away, or the user pressed Ctrl+C or Ctrl+D. The line's
// own copy inside the prompt is wiped.
bool prompt_read_line(PromptPty *p, std::string *line, bool echo);

// True while a question waits for its line.
bool prompt_is_asking(PromptPty *p);

// The pane's side (main thread).
// Keys: Enter ends the line, Backspace and Ctrl+U edit it, Ctrl+C and Ctrl+D cancel; ignored
// while nobody is asking.
void prompt_write(PromptPty *p, const char *bytes, size_t len);
size_t prompt_take(PromptPty *p, char *dst, size_t max);
bool prompt_wait(PromptPty *p, int timeout_ms);
// The pane is gone: a waiting question gets no answer. Drops the pane's reference.
void prompt_close(PromptPty *p);
