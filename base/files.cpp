#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Names already tried by this process are not tried again; the pid keeps processes apart.
std::atomic<unsigned> g_temp_counter{0};  // process-wide: the names are unique per process
constexpr int kTempAttempts = 100;

bool write_all(int fd, std::string_view text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool file_replace(const std::string &path, std::string_view text, char err[256]) {
    std::string dir = dir_of(path);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < kTempAttempts && fd < 0; attempt++) {
        tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(g_temp_counter++);
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        snprintf(err, 256, "cannot create a file in %s: %s", dir.c_str(), strerror(errno));
        return false;
    }
    // A umask stricter than 0077 would have taken the owner's own bits away.
    bool ok = fchmod(fd, 0600) == 0;
    if (ok && !write_all(fd, text)) ok = false;
    if (ok && fsync(fd) != 0) ok = false;
    int saved_errno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        snprintf(err, 256, "cannot write %s: %s", tmp.c_str(), strerror(saved_errno));
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        saved_errno = errno;
        unlink(tmp.c_str());
        snprintf(err, 256, "cannot replace %s: %s", path.c_str(), strerror(saved_errno));
        return false;
    }
    // The rename is only lasting once the directory is on disk too.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}
