// The home directory, "~" expansion and the private directories.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/paths.h"
#include "base/tests/temp_dir.h"

namespace {

using HomeDir = TempDir;

// Each row sets or unsets HOME before calling home_dir. HOME is taken exactly as set, even "/" or
// a relative path, and an empty or unset HOME falls back to the password database. That entry is
// read here apart from the code under test.
TEST_F(HomeDir, HomeWhenSetElseThePasswordDatabase) {
    const std::string listed = passwd_home_of_this_user();
    // The empty and unset rows compare against this entry, so without one they would prove
    // nothing.
    ASSERT_FALSE(listed.empty()) << "this user has no home in the password database";
    struct Row {
        const char *home;  // null: HOME unset
        std::string want;
    };
    const Row rows[] = {
        {"/h/u", "/h/u"}, {"/", "/"},        {"relative", "relative"},  // taken as it is
        {"", listed},     {nullptr, listed},
    };
    for (const Row &r : rows) {
        if (r.home)
            setenv("HOME", r.home, 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(home_dir(), r.want) << "HOME=" << (r.home ? r.home : "(unset)");
    }
}

// A user with neither HOME nor an entry in the password database has no home: the look-up
// says so, and "~" stays as it is.
TEST_F(HomeDir, NoHomeAtAllIsEmpty) {
    // The body runs in a child with no HOME and an unlisted user id. Each failed check exits with
    // its own code from 11 to 14, 100 means setuid failed, and -1 means the child did not exit.
    int status = run_without_home([] {
        if (!home_dir().empty()) return 11;
        if (expand_home("~/x") != "~/x") return 12;
        setenv("HOME", "", 1);
        if (!home_dir().empty()) return 13;
        setenv("HOME", "/h", 1);
        if (home_dir() != "/h" || expand_home("~/x") != "/h/x") return 14;
        return 0;
    });
    // -2 comes only when this process is not root or when every id from 54321 to 54420 is listed.
    if (status == -2) GTEST_SKIP() << "needs root for a user without a home";
    EXPECT_EQ(status, 0);
}

using ExpandTilde = TempDir;

// Only a leading "~" that stands alone or is followed by '/' or '\\' is replaced. "~other", "~~"
// and a tilde further in stay as they are.
TEST_F(ExpandTilde, ReplacesOnlyAHomeTilde) {
    const std::string listed = passwd_home_of_this_user();
    struct Row {
        const char *home;  // null: HOME unset
        const char *in;
        std::string want;
    };
    const Row rows[] = {
        {"/h/u", "~", "/h/u"},
        {"/h/u", "~/fonts/a.ttf", "/h/u/fonts/a.ttf"},
        {"/h/u", "~\\fonts", "/h/u\\fonts"},
        {"/h/u", "~/", "/h/u/"},
        {"/h/u", "~other/x", "~other/x"},
        {"/h/u", "~~", "~~"},
        {"/h/u", "/abs/~/x", "/abs/~/x"},
        {"/h/u", "rel/path", "rel/path"},
        {"/h/u", "", ""},
        {"", "~/x", listed + "/x"},
        {nullptr, "~", listed},
        {nullptr, "~other", "~other"},
    };
    for (const Row &r : rows) {
        if (r.home)
            setenv("HOME", r.home, 1);
        else
            unsetenv("HOME");
        char out[kPathBufBytes];
        expand_home_path(r.in, out);
        EXPECT_EQ(out, r.want) << "HOME=" << (r.home ? r.home : "(unset)") << " in=" << r.in;
        // The string form must agree with the buffer form on every row.
        EXPECT_EQ(expand_home(r.in), r.want);
    }
}

// expand_tilde keeps at most size - 1 bytes and terminates them, so "/home/someone/abc" in 8 bytes
// becomes "/home/s". Size 1 leaves only the zero, and size 0 writes nothing.
TEST_F(ExpandTilde, CutsToTheBufferAndMayWorkInPlace) {
    setenv("HOME", "/home/someone", 1);
    char small[8];
    expand_tilde("~/abc", small, sizeof small);
    EXPECT_STREQ(small, "/home/s");
    char one[1] = {'x'};
    expand_tilde("~", one, 1);
    EXPECT_STREQ(one, "");
    char untouched[2] = {'x', 'y'};
    expand_tilde("~", untouched, 0);
    EXPECT_EQ(untouched[0], 'x');

    char buf[kPathBufBytes] = "~/same/buffer";
    // Input and output are the same buffer, so the expansion must not overwrite input it has yet
    // to read.
    expand_home_path(buf, buf);
    EXPECT_STREQ(buf, "/home/someone/same/buffer");

    // A home longer than the buffer still gives a terminated, cut path.
    std::string long_home = "/" + std::string(5000, 'h');
    setenv("HOME", long_home.c_str(), 1);
    expand_home_path("~/x", buf);
    // The 5001-byte home overflows the buffer, so both forms stop at kPathBufBytes - 1 characters.
    EXPECT_EQ(strlen(buf), kPathBufBytes - 1);
    EXPECT_EQ(expand_home("~/x").size(), kPathBufBytes - 1);
}

using PrivateDirs = TempDir;

TEST_F(PrivateDirs, MakesEveryMissingParentWithMode0700WhateverTheUmask) {
    // A umask of 0277 would strip the owner's write and search bits from a plain mkdir, yet every
    // level must end at 0700. Each base is named by the mask in decimal: "u0", "u18" and "u191".
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        umask(mask);
        std::string base = root + "/u" + std::to_string(mask);
        std::string dir = base + "/a/b/c";
        char err[256] = "";
        ASSERT_TRUE(make_private_dirs(dir, err)) << err;
        for (const std::string &d : {base, base + "/a", base + "/a/b", dir})
            EXPECT_EQ(file_mode(d), 0700u) << d << " umask " << std::oct << mask;
        EXPECT_TRUE(make_private_dirs(dir + "/", err)) << "a trailing slash names the same directory";
    }
}

// An existing parent keeps its 0755 while the new leaf gets 0700. A plain file, a path below one
// and an empty path are all refused.
TEST_F(PrivateDirs, LeavesExistingDirectoriesAloneAndRefusesFiles) {
    std::string shared = root + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    char err[256] = "";
    ASSERT_TRUE(make_private_dirs(shared + "/mine", err)) << err;
    EXPECT_EQ(file_mode(shared), 0755u);
    EXPECT_EQ(file_mode(shared + "/mine"), 0700u);

    write_file(root + "/plain", "x");
    EXPECT_FALSE(make_private_dirs(root + "/plain", err));
    EXPECT_NE(strstr(err, "not a directory"), nullptr) << err;
    EXPECT_FALSE(make_private_dirs(root + "/plain/below", err));
    EXPECT_FALSE(make_private_dirs("", err));
}

}  // namespace
