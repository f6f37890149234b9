#include "app/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *home_dir() {
    const char *h = getenv("HOME");
    return h && *h ? h : nullptr;
}

// "~", "~/..." and "~\..." name the home directory; "~user" and "~~" do not.
static bool starts_with_home_tilde(const char *p) {
    return p[0] == '~' && (p[1] == '\0' || p[1] == '/' || p[1] == '\\');
}

void expand_tilde(const char *in, char *out, size_t out_size) {
    if (out_size == 0) return;
    const char *home = home_dir();
    std::string result;
    if (home && starts_with_home_tilde(in)) {
        result = home;
        result += in + 1;
    } else {
        result = in;
    }
    // Copying from a std::string makes in == out safe.
    size_t n = result.size() < out_size - 1 ? result.size() : out_size - 1;
    memcpy(out, result.data(), n);
    out[n] = '\0';
}

void expand_home_path(const char *in, char out[kPathBufBytes]) { expand_tilde(in, out, kPathBufBytes); }

std::string expand_home(const std::string &in) {
    char buf[kPathBufBytes];
    expand_home_path(in.c_str(), buf);
    return buf;
}

bool make_private_dirs(const std::string &dir, char err[256]) {
    if (dir.empty()) {
        snprintf(err, 256, "empty directory name");
        return false;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        snprintf(err, 256, "%s is not a directory", dir.c_str());
        return false;
    }
    size_t slash = dir.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : dir.rfind('/', slash);
    if (slash != std::string::npos && slash > 0 && !make_private_dirs(dir.substr(0, slash), err)) return false;
    if (mkdir(dir.c_str(), 0700) == 0) {
        // A umask stricter than 0077 would have taken the owner's own bits away; the
        // directory is ours and still empty, so this opens it to no one else.
        chmod(dir.c_str(), 0700);
        return true;
    }
    // Another process may have made it between the stat and the mkdir; that is fine.
    if (errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    snprintf(err, 256, "cannot create %s: %s", dir.c_str(), strerror(errno));
    return false;
}
