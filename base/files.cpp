#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"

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

static std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool file_replace(const std::string &path, std::string_view text, mode_t mode, char err[256]) {
    std::string target = path;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = realpath(path.c_str(), nullptr)) {
            target = real;
            free(real);
        }
    }
    std::string dir = dir_of(target);
    if (!make_private_dirs(dir, err)) return false;

    // The temporary file has its final mode from the start, so it is never readable by anyone
    // else, not even between its creation and the rename.
    static std::atomic<unsigned> s_counter{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        tmp = target + ".tmp." + std::to_string(getpid()) + "." + std::to_string(s_counter++);
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        snprintf(err, 256, "cannot create a file in %s: %s", dir.c_str(), strerror(errno));
        return false;
    }
    // A umask stricter than `mode` would have taken the owner's own bits away.
    bool ok = fchmod(fd, mode) == 0;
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
    if (rename(tmp.c_str(), target.c_str()) != 0) {
        saved_errno = errno;
        unlink(tmp.c_str());
        snprintf(err, 256, "cannot replace %s: %s", target.c_str(), strerror(saved_errno));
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
