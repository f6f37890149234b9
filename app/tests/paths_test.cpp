// "~" expansion and the private directories.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/paths.h"
#include "app/tests/temp_home.h"

// Each row sets or unsets HOME, then checks that the buffer form and the string form agree: only a
// leading "~" that stands alone or is followed by "/" or "\" is replaced, and an empty or unset
// HOME leaves the input unchanged.
TEST(ExpandTilde, ReplacesOnlyAHomeTilde) {
    struct Row {
        const char *home;  // null: HOME unset
        const char *in, *want;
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
        {"", "~/x", "~/x"},
        {nullptr, "~/x", "~/x"},
    };
    for (const Row &r : rows) {
        if (r.home)
            setenv("HOME", r.home, 1);
        else
            unsetenv("HOME");
        char out[kPathBufBytes];
        expand_home_path(r.in, out);
        EXPECT_STREQ(out, r.want) << "HOME=" << (r.home ? r.home : "(unset)") << " in=" << r.in;
        EXPECT_EQ(expand_home(r.in), r.want);
    }
}

// "/home/someone/abc" cut to 8 bytes keeps 7 characters, "/home/s", plus the terminator; a size of
// 1 leaves only the terminator, and a size of 0 writes nothing.
TEST(ExpandTilde, CutsToTheBufferAndMayWorkInPlace) {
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

    // Source and destination are the same buffer, so the expansion must still produce the whole
    // tail after the home.
    char buf[kPathBufBytes] = "~/same/buffer";
    expand_home_path(buf, buf);
    EXPECT_STREQ(buf, "/home/someone/same/buffer");

    // A home longer than the buffer still gives a terminated, cut path.
    std::string long_home = "/" + std::string(5000, 'h');
    setenv("HOME", long_home.c_str(), 1);
    expand_home_path("~/x", buf);
    // The cut result fills the buffer to one byte short of its size, which leaves room for the
    // terminator.
    EXPECT_EQ(strlen(buf), kPathBufBytes - 1);
    EXPECT_EQ(expand_home("~/x").size(), kPathBufBytes - 1);
}

using PrivateDirs = TempHome;

// A umask of 0277 would turn a plain 0700 mkdir into 0500, so 0700 on every level shows the mode
// is set whatever the umask.
TEST_F(PrivateDirs, MakesEveryMissingParentWithMode0700WhateverTheUmask) {
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        umask(mask);
        // to_string prints the mask in decimal (022 gives "18"), and each mask gets its own base
        // so earlier runs never pre-create the dirs.
        std::string base = root + "/u" + std::to_string(mask);
        std::string dir = base + "/a/b/c";
        char err[256] = "";
        ASSERT_TRUE(make_private_dirs(dir, err)) << err;
        for (const std::string &d : {base, base + "/a", base + "/a/b", dir})
            EXPECT_EQ(file_mode(d), 0700u) << d << " umask " << std::oct << mask;
        EXPECT_TRUE(make_private_dirs(dir + "/", err)) << "a trailing slash names the same directory";
    }
}

TEST_F(PrivateDirs, LeavesExistingDirectoriesAloneAndRefusesFiles) {
    std::string shared = root + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    char err[256] = "";
    ASSERT_TRUE(make_private_dirs(shared + "/mine", err)) << err;
    EXPECT_EQ(file_mode(shared), 0755u);
    EXPECT_EQ(file_mode(shared + "/mine"), 0700u);

    // A regular file fails both as the target and as a parent, and so does an empty path.
    write_file(root + "/plain", "x");
    EXPECT_FALSE(make_private_dirs(root + "/plain", err));
    EXPECT_NE(strstr(err, "not a directory"), nullptr) << err;
    EXPECT_FALSE(make_private_dirs(root + "/plain/below", err));
    EXPECT_FALSE(make_private_dirs("", err));
}
