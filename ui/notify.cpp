/*
 * Sends desktop notifications by starting the configured program detached, with the text passed as
 * one argument.
 */
#include "ui/notify.h"

#include "base/spawn.h"

const char *g_notify_program = "notify-send";

bool desktop_notify(const char *text) {
    const char *argv[] = {g_notify_program, "quillo", "--", text, nullptr};
    return spawn_detached(g_notify_program, argv, nullptr);
}
