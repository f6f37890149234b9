// A detached program: its arguments as given, its own session, /dev/null for its standard
// streams, and no zombie left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/spawn.h"
#include "base/tests/children.h"
#include "base/tests/temp_dir.h"

namespace {

// Waits for a file the detached program writes last; the program runs on its own, so there is
// nothing else to wait on. Not a timing assertion: the bound only keeps a broken run finite.
std::string wait_for_file(const std::string &path) {
    for (int i = 0; i < 500; i++) {
        if (access(path.c_str(), F_OK) == 0) return read_file(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

using Spawn = TempDir;

TEST_F(Spawn, RunsTheProgramDetachedWithItsArgumentsAsGiven) {
    // The script reports its arguments one a line, its parent, its session, and where its
    // standard streams lead, then renames the report into place.
    std::string script = root + "/report";
    std::string out = root + "/out";
    std::ofstream(script) << "#!/bin/sh\n"
                             "fds=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n"
                             "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                             "  set -- $(sed 's/.*) //' /proc/$$/stat)\n"
                             "  echo ppid=$2\n"
                             "  echo session=$4\n"
                             "  echo $fds\n"
                             "} > '" +
                                 out +
                                 ".tmp'\n"
                                 "mv '" +
                                 out + ".tmp' '" + out + "'\n";
    chmod(script.c_str(), 0755);

    const char *argv[] = {"report",
                          "$(touch "
                          "pwned)",
                          "--help",
                          "two words",
                          "",
                          nullptr};
    char err[256] = "";
    ASSERT_TRUE(spawn_detached(script.c_str(), argv, err)) << err;
    std::string report = wait_for_file(out);
    ASSERT_FALSE(report.empty());
    std::istringstream lines(report);
    std::string line;
    for (const char *want : {"$(touch pwned)", "--help", "two words", ""}) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, want);
    }
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NE(line, "ppid=" + std::to_string(getpid())) << "the program is not our child";
    // The middle child leads the new session; the program, not a leader, can never take a
    // controlling terminal.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NE(line, "session=" + std::to_string(getsid(0)));
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "/dev/null /dev/null /dev/null");
    EXPECT_NE(access((root + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(access("pwned", F_OK), 0);
    EXPECT_EQ(zombie_children(), 0);
}

TEST_F(Spawn, LooksTheProgramUpInPathAndLeavesNoZombies) {
    std::string bin = root + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    std::string out = root + "/touched";
    std::ofstream(bin + "/quillo-test-touch") << "#!/bin/sh\nexec touch \"$1\"\n";
    chmod((bin + "/quillo-test-touch").c_str(), 0755);
    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + saved_path).c_str(), 1);
    for (int i = 0; i < 5; i++) {
        std::string file = out + std::to_string(i);
        const char *argv[] = {"quillo-test-touch", file.c_str(), nullptr};
        ASSERT_TRUE(spawn_detached("quillo-test-touch", argv, nullptr));
        wait_for_file(file);
        EXPECT_EQ(access(file.c_str(), F_OK), 0) << i;
    }
    // A program that is not there still forks (the failed exec is the grandchild's), and
    // leaves nothing behind either.
    const char *missing[] = {"quillo-no-such-program", nullptr};
    EXPECT_TRUE(spawn_detached("quillo-no-such-program", missing, nullptr));
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(zombie_children(), 0);
}

TEST(SpawnArguments, NothingToRunIsRefused) {
    char err[256] = "";
    const char *empty[] = {nullptr};
    const char *one[] = {"true", nullptr};
    EXPECT_FALSE(spawn_detached("true", empty, err));
    EXPECT_NE(err[0], '\0');
    EXPECT_FALSE(spawn_detached("", one, err));
    EXPECT_FALSE(spawn_detached(nullptr, one, nullptr));
    EXPECT_FALSE(spawn_detached("true", nullptr, nullptr));
}

}  // namespace
