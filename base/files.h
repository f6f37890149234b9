// Whole files replaced safely: private files written where a reader never sees half of one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Writes all of `text` to `fd`, across short writes and interrupted calls.
bool write_all(int fd, std::string_view text);

// Replaces the file at `path` with `text`: a temporary file beside it, created with O_EXCL
// and `mode` (never an existing file or a link someone placed under its name), written,
// synced and renamed over the old one. Missing directories are made private (0700). Through
// a symbolic link the file it names is replaced, so the link survives. False with the reason
// in `err`, and the old file left as it was.
bool file_replace(const std::string &path, std::string_view text, mode_t mode, char err[256]);
