// Runs the python3 implementation of the envelope (envelope_peer.py) and returns what it
// printed; "" when it failed.
#pragma once

#include <cstdio>
#include <string>

#ifndef RC_TEST_DIR
#error "RC_TEST_DIR names the folder of envelope_peer.py"
#endif

// Single quotes around every word: the test's own words hold no single quote.
inline std::string peer_run(const std::string &args, const std::string &stdin_file = "") {
    std::string cmd = "python3 '" RC_TEST_DIR "/envelope_peer.py' " + args;
    if (!stdin_file.empty()) cmd += " < '" + stdin_file + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) return "";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
