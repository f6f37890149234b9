// esctest2, the suite of xterm's control functions, run inside a headless pane: a real pty whose
// child is esctest with --expected-terminal=xterm --max-vt-level=5, its output fed to the pane's
// Screen and the Screen's answers written back to it. The suite lives outside this tree (it is
// GPL test material, run from where it is kept, never copied in). Prints the failing tests and
// then passed= failed= known_bugs= (known bugs include the tests skipped for the VT level).
//
// Usage: bench_esctest [--esctest DIR] [--include REGEX] [--check LIST]
//   DIR      esctest2's directory (default ../shared/conformance/esctest2, from the repo root)
//   LIST     the tests known to fail, one "Class.test_name | reason" a line; with it the program
//            exits 1 when a test fails that is not listed, or a listed test passes
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pty/headless.h"

namespace {

constexpr int kCols = 80, kRows = 25;       // the size every esctest test expects
constexpr int kTimeoutMs = 40 * 60 * 1000;  // failed reads time out after a second each

std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Single quotes for sh: the text as one word.
std::string shell_quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Outcome {
    std::vector<std::string> passed, failed, known;
};

// Reads esctest's log: "Run test: NAME" then "Passed.", "*** TEST NAME FAILED:" or one of the
// lines for known bugs and skipped tests.
Outcome read_log(const std::string &path) {
    Outcome o;
    std::ifstream in(path);
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.rfind("Run test: ", 0) == 0) {
            current = trim(line.substr(10));
        } else if (current.empty()) {
            continue;
        } else if (line == "Passed.") {
            o.passed.push_back(current);
            current.clear();
        } else if (line.rfind("*** TEST ", 0) == 0) {
            o.failed.push_back(current);
            current.clear();
        } else if (line.rfind("Fails as expected", 0) == 0 || line.rfind("Skipped because", 0) == 0) {
            o.known.push_back(current);
            current.clear();
        }
    }
    return o;
}

// The list of known failures: name -> reason.
std::map<std::string, std::string> read_list(const std::string &path, bool *ok) {
    std::map<std::string, std::string> list;
    std::ifstream in(path);
    *ok = bool(in);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        size_t bar = line.find('|');
        list[trim(line.substr(0, bar))] = bar == std::string::npos ? "" : trim(line.substr(bar + 1));
    }
    return list;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = "../shared/conformance/esctest2", include = ".*", check;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--esctest")) {
            dir = argv[i + 1];
        } else if (!strcmp(argv[i], "--include")) {
            include = argv[i + 1];
        } else if (!strcmp(argv[i], "--check")) {
            check = argv[i + 1];
        } else {
            fprintf(stderr, "usage: bench_esctest [--esctest DIR] [--include REGEX] [--check LIST]\n");
            return 2;
        }
    }
    char real[PATH_MAX];
    const std::string script = dir + "/esctest/esctest.py";
    if (access(script.c_str(), R_OK) != 0 || !realpath(script.c_str(), real)) {
        fprintf(stderr, "bench_esctest: no esctest at %s\n", script.c_str());
        return 2;
    }

    // A private home whose "shell" is esctest itself, on a local pty.
    char tmpl[] = "/tmp/quillo-bench-esctest.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl, log = root + "/esctest.log", shell = root + "/esctest.sh";
    std::ofstream(shell) << "#!/bin/sh\nexec python3 " << shell_quote(real)
                         << " --expected-terminal=xterm --max-vt-level=5 --no-print-logs --timeout=1"
                         << " --logfile=" << shell_quote(log) << " --include=" << shell_quote(include) << "\n";
    chmod(shell.c_str(), 0755);
    setenv("HOME", root.c_str(), 1);
    setenv("SHELL", shell.c_str(), 1);
    setenv("QUILLO_NO_DAEMON", "1", 1);

    PaneSpawnConfig spawn;
    char err[256] = "";
    HeadlessPane *h = headless_open(kCols, kRows, root, 0, spawn, err);
    if (!h) {
        fprintf(stderr, "bench_esctest: %s\n", err);
        return 1;
    }
    bool ended = headless_run_until(
        h, [&] { return pane_is_dead(&h->pane); }, kTimeoutMs);
    headless_close(h);
    if (!ended) fprintf(stderr, "bench_esctest: esctest did not finish in time\n");

    const Outcome o = read_log(log);
    for (const std::string &name : o.failed) printf("failed: %s\n", name.c_str());
    int status = ended && !o.passed.empty() ? 0 : 1;
    if (!check.empty()) {
        bool ok = false;
        const auto list = read_list(check, &ok);
        if (!ok) {
            fprintf(stderr, "bench_esctest: cannot read %s\n", check.c_str());
            status = 1;
        }
        for (const std::string &name : o.failed) {
            if (!list.count(name)) {
                printf("new failure (not in %s): %s\n", check.c_str(), name.c_str());
                status = 1;
            }
        }
        for (const std::string &name : o.passed) {
            if (list.count(name)) {
                printf("passes now, remove it from %s: %s\n", check.c_str(), name.c_str());
                status = 1;
            }
        }
    }
    if (status == 0 && o.failed.empty()) {
        unlink(log.c_str());
        unlink(shell.c_str());
        rmdir(root.c_str());
    } else {
        fprintf(stderr, "bench_esctest: esctest's log is %s\n", log.c_str());
    }
    printf("passed=%zu failed=%zu known_bugs=%zu\n", o.passed.size(), o.failed.size(), o.known.size());
    return status;
}
