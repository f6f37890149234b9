// Files replaced whole: the new text goes into a private temporary file beside the old one,
// which is then renamed over it, so a reader sees the old file or the new one and never half
// of either.
#pragma once

#include <string>
#include <string_view>

// Writes `text` to `path` through a new temporary file in the same directory: created with
// O_CREAT | O_EXCL | O_NOFOLLOW and mode 0600 under a name nobody else chose (never an
// existing file, nor a link planted under that name), written, flushed to disk, then renamed
// over `path`, which ends up with mode 0600. The directory must exist. False with the reason
// in `err`; `path` is then left as it was and no temporary file remains.
bool file_replace(const std::string &path, std::string_view text, char err[256]);
