// The pane environment list, the remote-control variables and the pane-id file.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>

#include "pty/pane_env.h"
#include "pty/pane_ids.h"
#include "test_env.h"

using Strings = std::vector<std::string>;

class PaneEnvList : public ::testing::Test {
   protected:
    PaneEnv env;
};

// The expected list puts the config pairs first, in a fixed order, and the remote-control pairs
// after them; `exe` is set to "" here, so it is absent. With the Claude variable on, the pane id
// is inserted at index 1, right behind it. Pane id 0 adds nothing, and nothing needs unsetting.
TEST_F(PaneEnvList, ListKeepsItsOrderAndPutsThePaneIdSecond) {
    env.config.claude_no_altscreen = true;
    env.config.listen_on = "unix:/run/q.sock";
    env.config.exe = "";  // empty values are left out
    env.config.public_key = "KEY";
    pane_env_rc_set(env, "A", "1");
    EXPECT_EQ(env.pairs, (Strings{"CLAUDE_CODE_DISABLE_ALTERNATE_SCREEN=1", "QUILLO_LISTEN_ON=unix:/run/q.sock",
                                  "QUILLO_PUBLIC_KEY=KEY", "A=1"}));
    EXPECT_EQ(pane_env_for(env, 9)[1], "QUILLO_PANE_ID=9");
    EXPECT_EQ(pane_env_for(env, 0), env.pairs);
    EXPECT_TRUE(pane_env_unset(env).empty());

    env.config.claude_no_altscreen = false;
    // The config change reaches `pairs` only through this rebuild call.
    pane_env_rebuild(env);
    EXPECT_EQ(pane_env_for(env, 9)[0], "QUILLO_PANE_ID=9");
    // With the Claude variable off, the pane id moves to index 0, and the variable is listed for
    // removal so that a child does not inherit it from this process.
    EXPECT_EQ(pane_env_unset(env), Strings{"CLAUDE_CODE_DISABLE_ALTERNATE_SCREEN"});
}

TEST_F(PaneEnvList, RemoteControlVariablesAreSetReplacedRemovedAndCapped) {
    pane_env_rc_set(env, "A", "1");
    pane_env_rc_set(env, "B", "2");
    pane_env_rc_set(env, "C", "3");
    pane_env_rc_set(env, "A", "one");  // replaced in place
    EXPECT_EQ(env.rc_pairs, (Strings{"A=one", "B=2", "C=3"}));
    // Removing "A" from A,B,C moves the last pair, C, into its slot, giving C,B rather than B,C.
    pane_env_rc_set(env, "A", nullptr);  // the last one moves into the gap
    EXPECT_EQ(env.rc_pairs, (Strings{"C=3", "B=2"}));
    // Names are matched whole: neither "AB" nor "B=" removes "B=2", so `pairs` is just C and B
    // again.
    pane_env_rc_set(env, "AB", nullptr);  // not set: only rebuilds
    pane_env_rc_set(env, "B=", nullptr);
    EXPECT_EQ(env.pairs, (Strings{"C=3", "B=2"}));

    // C and B are already set, so V0 through V29 fill the list to 32 and V30 through V39 are
    // dropped. That is why the last pair is V29.
    for (int i = 0; i < 40; i++) pane_env_rc_set(env, ("V" + std::to_string(i)).c_str(), "x");
    EXPECT_EQ(env.rc_pairs.size(), 32u) << "a 33rd variable is ignored";
    EXPECT_EQ(env.rc_pairs.back(), "V29=x");
    // Even with the Claude variable turned on, and with a pane id added, the combined list still
    // holds 32 entries.
    env.config.claude_no_altscreen = true;
    pane_env_rebuild(env);
    EXPECT_EQ(env.pairs.size(), 32u);
    EXPECT_EQ(pane_env_for(env, 3).size(), 32u);
}

// TempHome gives each test its own home, so the pane-id file and its directory start out absent.
class PaneIds : public TempHome {
   protected:
    PaneIdMap ids;
    // Files in the config directory other than pane_ids (a temporary left behind).
    int stray_files() {
        int n = 0;
        DIR *d = opendir((home + "/.config/quillo").c_str());
        if (!d) return 0;
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && name != "pane_ids") n++;
        }
        closedir(d);
        return n;
    }
};

// The file holds one "session pane" line per record, in the order first recorded; the second
// record for 100 rewrites its line in place. Session 0 and pane 0 are both rejected.
TEST_F(PaneIds, RecordsAreWrittenWholeAndReadBackByAFreshProcess) {
    pane_rc_id_record(ids, 100, 1);
    pane_rc_id_record(ids, 200, 2);
    pane_rc_id_record(ids, 100, 3);  // updates in place
    pane_rc_id_record(ids, 0, 4);    // ignored: no session
    pane_rc_id_record(ids, 300, 0);  // ignored: no pane id
    EXPECT_EQ(read_file(pane_ids_path()), "100 3\n200 2\n");
    struct stat st;
    ASSERT_EQ(stat((home + "/.config/quillo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No file other than pane_ids may remain in the config directory after the writes.
    EXPECT_EQ(stray_files(), 0);

    pane_rc_id_forget(ids, 100);
    EXPECT_EQ(read_file(pane_ids_path()), "200 2\n");
    // After the reset, lookups answer from what was written to disk: 200 still maps to 2, and the
    // forgotten 100 gives 0.
    pane_rc_ids_reset(ids);
    EXPECT_EQ(pane_rc_id_lookup(ids, 200), 2);
    EXPECT_EQ(pane_rc_id_lookup(ids, 100), 0);
}

// Of the seven lines, only "7 70" and "9 90 extra" survive, so text trailing a valid pair does not
// make it rejected. Zero sessions, negative panes, a session beyond 32 bits and the overlong run
// of nines are all skipped.
TEST_F(PaneIds, LoadingSkipsWhatDoesNotParse) {
    mkdir((home + "/.config").c_str(), 0700);
    mkdir((home + "/.config/quillo").c_str(), 0700);
    std::ofstream(pane_ids_path()) << "7 70\n"
                                   << "0 5\n"   // no session
                                   << "8 -1\n"  // no pane
                                   << "garbage\n"
                                   << "99999999999 4\n"                // beyond 32 bits
                                   << std::string(200, '9') << " 1\n"  // pieces of a long line
                                   << "9 90 extra\n";
    EXPECT_EQ(pane_rc_id_lookup(ids, 7), 70);
    EXPECT_EQ(pane_rc_id_lookup(ids, 9), 90);
    EXPECT_EQ(ids.pairs.size(), 2u);
}

// After 300 records the map holds sessions 45 through 300, 256 pairs, so the oldest are evicted
// first. Reloading after the reset gives back the same full set.
TEST_F(PaneIds, OldestPairGoesWhenTheMapIsFull) {
    for (uint32_t s = 1; s <= 300; s++) pane_rc_id_record(ids, s, int32_t(s));
    EXPECT_EQ(ids.pairs.size(), size_t(kPaneIdsMax));
    EXPECT_EQ(pane_rc_id_lookup(ids, 44), 0);
    EXPECT_EQ(pane_rc_id_lookup(ids, 45), 45);
    pane_rc_ids_reset(ids);
    EXPECT_EQ(pane_rc_id_lookup(ids, 300), 300);
    EXPECT_EQ(ids.pairs.size(), size_t(kPaneIdsMax));
}

// Because ".config" is a plain file, the directory cannot be made. The record still lands in
// memory, and flushing reports false.
TEST_F(PaneIds, UnwritableDirectoryIsIgnored) {
    std::ofstream(home + "/.config") << "a file where the directory should be";
    pane_rc_id_record(ids, 5, 6);  // no crash, kept in memory
    EXPECT_EQ(pane_rc_id_lookup(ids, 5), 6);
    EXPECT_FALSE(pane_rc_ids_flush(ids));
}
