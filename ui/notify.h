// Desktop notifications through "notify-send".
#pragma once

// Shows `text` as a desktop notification from "quillo". The helper runs detached and is
// reaped at once (no zombies); the text is one argument after "--", never a command line.
// False when no process could be started.
bool desktop_notify(const char *text);

// The program run; tests point it at a stub.
extern const char *g_notify_program;
