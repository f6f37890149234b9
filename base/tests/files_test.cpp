// Files replaced whole through a private temporary file, in a real temporary directory, with
// links planted where a careless writer would follow them.
#include <dirent.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/tests/temp_dir.h"

namespace {

using FileReplace = TempDir;

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The new file has the text and mode 0600 whatever the umask and the old file's mode were,
// and nothing else is left in the directory.
TEST_F(FileReplace, WritesTheWholeTextPrivately) {
    const std::string path = home + "/a.conf";
    char err[256] = "";
    umask(0);
    ASSERT_TRUE(file_replace(path, "first\n", 0600, err)) << err;
    EXPECT_EQ(read_file(path), "first\n");
    EXPECT_EQ(file_mode(path), 0600u);
    write_file(path, "old", 0644);
    umask(0777);  // stricter than the owner's own bits
    ASSERT_TRUE(file_replace(path, std::string(100000, 'x'), 0600, err)) << err;
    EXPECT_EQ(read_file(path), std::string(100000, 'x'));
    EXPECT_EQ(file_mode(path), 0600u);
    ASSERT_TRUE(file_replace(path, "", 0600, err)) << err;
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(names_in(home), std::vector<std::string>{"a.conf"});
}

// Links planted at the temporary names this process would pick (and at the plain ".tmp"
// name) are neither followed nor removed: the victim keeps its text and mode.
TEST_F(FileReplace, NeverFollowsAPlantedLink) {
    const std::string path = home + "/keys.conf", victim = root + "/victim";
    write_file(victim, "precious", 0644);
    std::vector<std::string> planted = {path + ".tmp"};
    for (int k = 0; k < 50; k++) planted.push_back(path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(k));
    for (const std::string &p : planted) ASSERT_EQ(symlink(victim.c_str(), p.c_str()), 0) << p;
    char err[256] = "";
    ASSERT_TRUE(file_replace(path, "mine\n", 0600, err)) << err;
    EXPECT_EQ(read_file(path), "mine\n");
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(file_mode(victim), 0644u);
    for (const std::string &p : planted) {
        struct stat st;
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << p;
    }
    EXPECT_EQ(names_in(home).size(), planted.size() + 1);
}

// Failures say why, leave the target as it was and no temporary file behind.
TEST_F(FileReplace, FailuresLeaveNothingBehind) {
    char err[256] = "";
    // A missing directory is made (privately); a file where it should be is not replaced.
    write_file(home + "/plain", "keep");
    EXPECT_FALSE(file_replace(home + "/plain/a.conf", "x", 0600, err));
    EXPECT_EQ(std::string(err), home + "/plain is not a directory");
    EXPECT_EQ(read_file(home + "/plain"), "keep");

    const std::string dir_in_the_way = home + "/taken";
    ASSERT_EQ(mkdir(dir_in_the_way.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_in_the_way + "/inside").c_str(), 0700), 0);
    EXPECT_FALSE(file_replace(dir_in_the_way, "x", 0600, err));
    EXPECT_EQ(std::string(err).rfind("cannot replace " + dir_in_the_way + ": ", 0), 0u) << err;
    EXPECT_EQ(names_in(home), (std::vector<std::string>{"plain", "taken"}));
}

}  // namespace
