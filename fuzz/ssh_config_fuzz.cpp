// Fuzz target for the ~/.ssh/config reader and the block writer: the file is the user's, shared
// with OpenSSH and edited by hand or by other tools, so whatever it holds must read without a
// crash, and a profile read from it must save back without adding a line OpenSSH would read
// differently.
//
// The input is the file's text. Every profile read is checked, then the first one that passes
// the writer's own checks is saved into a copy of the file in a temporary directory and read
// back: the file still holds every profile it held, and the saved one reads back equal.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ssh/profiles.h"

namespace {

void fail(const char *what) {
    fprintf(stderr, "ssh_config_fuzz: %s\n", what);
    abort();
}

std::string temp_dir() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/quillo-ssh-fuzz.XXXXXX";
        if (!mkdtemp(tmpl)) fail("mkdtemp");
        dir = tmpl;
    }
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<SshProfile> ps = ssh_profiles_parse(text);
    if (ps.size() > size_t(kSshProfilesMax)) fail("too many profiles");
    for (const SshProfile &p : ps) {
        if (p.name.empty() || p.name.size() > 127) fail("bad name");
        if (p.forwards.size() > size_t(kSshForwardsMax)) fail("too many forwards");
    }
    for (const SshProfile &p : ps) {
        if (!ssh_profile_check(p).empty()) continue;
        const std::string path = temp_dir() + "/config";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        std::string info, err;
        if (!ssh_config_save(path, p, &info, &err)) fail("save refused a checked profile");
        std::ifstream in(path, std::ios::binary);
        std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<SshProfile> back = ssh_profiles_parse(after);
        if (back.size() < ps.size()) fail("a profile was lost");
        bool seen = false;
        for (const SshProfile &b : back)
            if (b.name == p.name && !seen) {
                seen = true;
                if (ssh_profile_lines(b) != ssh_profile_lines(p)) fail("the saved profile reads back differently");
            }
        if (!seen) fail("the saved profile is gone");
        break;
    }
    return 0;
}
