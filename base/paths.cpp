#include "base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// Entries are small; a buffer too small for one is grown up to this.
static constexpr size_t kPasswdBufMax = 1u << 20;

// The home the password database gives `uid`, or "" when it lists none.
static std::string passwd_home(uid_t uid) {
    std::vector<char> buf(4096);
    for (;;) {
        struct passwd pw, *res = nullptr;
        int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &res);
        if (rc == ERANGE && buf.size() < kPasswdBufMax) {
            buf.resize(buf.size() * 2);
            continue;
        }
        return rc == 0 && res && res->pw_dir ? res->pw_dir : "";
    }
}

// The database's answer is a fact of the process: it does not change while we run, and asking
// may read files or a directory service, too slow for the tab labels drawn every frame. It is
// kept with the user id it answers for, since a child may take another id.
static std::mutex g_passwd_mutex;
static bool g_passwd_known = false;
static uid_t g_passwd_uid = 0;
static std::string g_passwd_home;

std::string home_dir() {
    const char *h = getenv("HOME");
    if (h && *h) return h;
    uid_t uid = getuid();
    std::lock_guard<std::mutex> lock(g_passwd_mutex);
    if (!g_passwd_known || g_passwd_uid != uid) {
        g_passwd_home = passwd_home(uid);
        g_passwd_uid = uid;
        g_passwd_known = true;
    }
    return g_passwd_home;
}

// "~", "~/..." and "~\..." name the home directory; "~user" and "~~" do not.
static bool starts_with_home_tilde(const char *p) {
    return p[0] == '~' && (p[1] == '\0' || p[1] == '/' || p[1] == '\\');
}

void expand_tilde(const char *in, char *out, size_t out_size) {
    if (out_size == 0) return;
    std::string home = home_dir();
    std::string result;
    if (!home.empty() && starts_with_home_tilde(in)) {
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
