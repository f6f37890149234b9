/*
 * Forwards user input to a pane's child, first returning the view to the live screen.
 */
#include "input/send.h"

#include "pty/pty.h"
#include "term/screen.h"

void input_send(Pty *pty, Screen *s, const char *bytes, size_t len) {
    if (len == 0) return;
    if (s) s->view_offset = 0;
    if (pty) pty_write(pty, bytes, len);
}
