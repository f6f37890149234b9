// Paths: the home directory, "~" expansion and private directories.
#pragma once

#include <cstddef>
#include <string>

// Room for one expanded path, terminating zero included.
constexpr size_t kPathBufBytes = 4096;

// The home directory: HOME when it is set and not empty, else this user's entry in the
// password database (a service started without HOME still finds its files). Empty when
// neither names one; every caller takes that as "no home".
std::string home_dir();

// Copies `in` to `out` (at most `out_size` bytes with the terminating zero), putting the home
// directory in place of the "~" when the path is "~" or starts with "~/" or "~\". Without a
// home the path is copied as it is; "~user" forms are never expanded. A result longer than
// the buffer is cut. `in` and `out` may be the same buffer.
void expand_tilde(const char *in, char *out, size_t out_size);

// expand_tilde into a buffer of kPathBufBytes.
void expand_home_path(const char *in, char out[kPathBufBytes]);

// The same rule for a std::string, with the same cut at kPathBufBytes - 1 bytes.
std::string expand_home(const std::string &in);

// Creates `dir` and every missing parent with mode 0700; directories that already exist are
// left as they are. False with the reason in `err` when a component cannot be made or is not
// a directory.
bool make_private_dirs(const std::string &dir, char err[256]);
