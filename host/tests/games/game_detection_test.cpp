/*
 * Checks game detection against simulated platform pieces: the fixed table of known games, parsing
 * of tasklist CSV output, picking a game from a list of process names, deciding whether a window
 * covers its monitor, and the quiet probe that joins them. The probe tests wire a simulated
 * process runner, process table, foreground tracker and desktop into one GameDeps. Each test
 * defines what tasklist prints and which window is in front, then compares the JSON the probe
 * returns. No real processes or windows are touched.
 */
#include <gtest/gtest.h>

#include "games/commands.h"
#include "games/game_search.h"
#include "games/known_games.h"
#include "games/process_list.h"
#include "platform/sim/desktop_sim.h"
#include "platform/sim/foreground_sim.h"
#include "platform/sim/process_runner_sim.h"
#include "platform/sim/process_table_sim.h"
#include "tide/json.h"

namespace tide::games {
namespace {

// Pins the table's size and its first and last entries. It also checks that every stored
// executable name is already normalized, so that normalized process names can match them directly.
// Exactly one entry has an empty display name, javaw.exe, and the search cases below show it is
// never reported as a game.
TEST(KnownGames, TableShape) {
  const auto table = known_games();
  ASSERT_EQ(table.size(), 64u);
  EXPECT_EQ(table.front().exe, "dota2.exe");
  EXPECT_EQ(table.back().exe, "osu!.exe");
  int unnamed = 0;
  for (const auto& g : table) {
    EXPECT_EQ(normalize_image_name(g.exe), g.exe) << "stored in lower case: " << g.exe;
    unnamed += g.name.empty();
  }
  EXPECT_EQ(unnamed, 1);
  EXPECT_EQ(find_known_game("javaw.exe")->name, "");
}

// Each line yields its first field without the quotes. A line with no quotes comes back whole, a
// bare \n ends a line just as \r\n does, and upper case is kept. A byte that is not valid UTF-8 is
// replaced rather than dropped.
TEST(Tasklist, ParsesFirstFieldOfEachLine) {
  const std::string out =
      "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
      "\"CS2.EXE\",\"1234\",\"Console\",\"1\",\"1,024 K\"\r\n"
      "\"dota2.exe\",\"99\"\n"
      "no quotes at all\r\n"
      "\"\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0.exe\",\"5\"\r\n"
      "\"bad\xFF.exe\",\"6\"\r\n";
  const auto names = parse_tasklist_csv(out);
  const std::vector<std::string> want = {"System Idle Process",
                                         "CS2.EXE",
                                         "dota2.exe",
                                         "no quotes at all",
                                         "\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0.exe",
                                         "bad\xEF\xBF\xBD.exe"};
  EXPECT_EQ(names, want);
}

// The simulated runner fails to start any program it has not been told about, so the first call
// returns empty yet is still recorded. After define, the output is parsed even though the exit
// code is 1.
TEST(Tasklist, RunsWithTheDocumentedArgumentsAndSurvivesFailure) {
  platform::sim::SimProcessRunner runner;
  EXPECT_TRUE(list_with_tasklist(runner).empty());  // cannot be started
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].program, "tasklist");
  EXPECT_EQ(runner.calls[0].args, (std::vector<std::string>{"/fo", "csv", "/nh"}));
  runner.define("tasklist", "\"a.exe\",\"1\"\r\n", 1);  // exit code is not looked at
  EXPECT_EQ(list_with_tasklist(runner), (std::vector<std::string>{"a.exe"}));
}

struct SearchCase {
  const char* name;
  std::vector<std::string> processes;
  std::optional<std::string> game;
};

// Matching is on whole normalized names: surrounding spaces, quotes and Unicode white space are
// trimmed and case is folded, but extra suffixes, prefixes or a missing .exe never match. When
// several processes are known games, the lister's order decides: explorer, cs2, dota2 gives
// Counter-Strike 2, even though the table starts with dota2.exe.
TEST(GameSearch, Table) {
  const SearchCase cases[] = {
      {"nothing known", {"System", "explorer.exe", "chrome.exe"}, std::nullopt},
      {"upper case", {"CS2.EXE"}, "Counter-Strike 2"},
      {"lister order wins over table order",
       {"explorer.exe", "cs2.exe", "dota2.exe"},
       "Counter-Strike 2"},
      {"lister order, other way", {"dota2.exe", "cs2.exe"}, "Dota 2"},
      {"javaw alone is no game", {"javaw.exe"}, std::nullopt},
      {"javaw passed over", {"javaw.exe", "minecraft.exe"}, "Minecraft"},
      {"shared display name 1", {"worldoftanks.exe"}, "Мир танков"},
      {"shared display name 2", {"tanki.exe"}, "Мир танков"},
      {"spaces and quotes around", {"  \"Dota2.exe\" \t"}, "Dota 2"},
      {"Unicode white space",
       {"\xE2\x80\x83"
        "cs2.exe\xC2\xA0"},
       "Counter-Strike 2"},
      {"name with spaces inside", {"League of Legends.exe"}, "League of Legends"},
      {"no prefix matching", {"cs2.exe.bak", "xcs2.exe", "cs2"}, std::nullopt},
      {"non-ASCII name does not match",
       {"\xEF\xBF\xBD"
        "cs2.exe"},
       std::nullopt},
      {"Kelvin sign folds to k",
       {"roc\xE2\x84\xAA"
        "etleague.exe"},
       "Rocket League"},
      {"punctuation in table", {"OSU!.EXE"}, "osu!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_game(c.processes), c.game);
  }
}

struct CoverCase {
  const char* name;
  platform::Rect window;
  platform::Rect monitor;
  bool fullscreen;
};

// Rects are left, top, right, bottom, so the second monitor spans 1920 to 3840. A window covers
// its monitor when each edge is within 8 px of the monitor's edge or beyond it: 8 short still
// counts, 9 short does not. A window maximised beside a 40 px taskbar is 40 short at the bottom,
// so it does not count. A size of 200 px on either side never counts, so 201 by 200 fails.
TEST(FullScreen, MarginsAndMinimumSize) {
  const platform::Rect fhd{0, 0, 1920, 1080};
  const platform::Rect right{1920, 0, 3840, 1080};
  const CoverCase cases[] = {
      {"exactly covers", {0, 0, 1920, 1080}, fhd, true},
      {"8 short at each edge", {8, 8, 1912, 1072}, fhd, true},
      {"9 short of the right edge", {0, 0, 1911, 1080}, fhd, false},
      {"9 short of the top", {0, 9, 1920, 1080}, fhd, false},
      {"overhangs", {-8, -8, 1928, 1088}, fhd, true},
      {"maximised beside a 40 px taskbar", {0, 0, 1920, 1040}, fhd, false},
      {"second monitor", {1920, 0, 3840, 1080}, right, true},
      {"200 wide never counts", {0, 0, 200, 200}, {0, 0, 200, 200}, false},
      {"201 can", {0, 0, 201, 201}, {0, 0, 201, 201}, true},
      {"201 by 200", {0, 0, 201, 200}, {0, 0, 201, 200}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(covers_monitor(c.window, c.monitor), c.fullscreen);
  }
}

class QuietProbeTest : public ::testing::Test {
 protected:
  platform::sim::SimProcessRunner runner;
  platform::sim::SimProcessTable table;
  platform::sim::SimForeground fg;
  platform::sim::SimDesktop desktop;
  // The final true makes tasklist the process source; ProcessTableWhereThereIsNoTasklist sets it
  // to false to read the simulated table instead.
  GameDeps deps{runner, table, fg, desktop, true};

  void SetUp() override {
    desktop.add_monitor({0, 0, 1920, 1080}, true);
    // Pid 100 is the program's own, and its full-screen window must never count.
    fg.own_pid = 100;
  }
  // Adds a window owned by pid and brings it to the front; the returned handle lets a test change
  // what the tracker reports for that window.
  platform::NativeHandle front(std::uint32_t pid, platform::Rect r) {
    auto& w = desktop.add_window(u"w", pid, r);
    fg.bring_to_front(w.handle, pid);
    return w.handle;
  }
  std::string probe() { return json::to_string(quiet_probe(deps)); }
};

TEST_F(QuietProbeTest, PlainDesktop) {
  runner.define("tasklist", "\"explorer.exe\",\"1\"\r\n");
  front(7, {100, 100, 900, 700});
  EXPECT_EQ(json::to_string(detect_game(deps)), "null");
  EXPECT_EQ(probe(), R"({"game":null,"fullscreen":false})");
}

// The full-screen window belongs to vlc rather than the game, so game and fullscreen are judged
// separately. Redefining tasklist without the game shows that each probe reads the process list
// again.
TEST_F(QuietProbeTest, GameAndFullScreenVideoPlayer) {
  runner.define("tasklist", "\"vlc.exe\",\"5\"\r\n\"CS2.EXE\",\"7\"\r\n");
  front(5, {0, 0, 1920, 1080});
  EXPECT_EQ(json::to_string(detect_game(deps)), "\"Counter-Strike 2\"");
  EXPECT_EQ(probe(), R"({"game":"Counter-Strike 2","fullscreen":true})");
  runner.define("tasklist", "\"vlc.exe\",\"5\"\r\n");
  EXPECT_EQ(probe(), R"({"game":null,"fullscreen":true})");
}

// The unreadable rect and unreadable monitor cases are each undone before the next step; the last
// two, a window pid of 0 and no foreground window, stay set. Every case gives the same all-false
// answer rather than an error.
TEST_F(QuietProbeTest, OwnWindowNeverCountsAndFailuresAreQuiet) {
  front(fg.own_pid, {0, 0, 1920, 1080});
  EXPECT_EQ(probe(), R"({"game":null,"fullscreen":false})");  // tasklist missing too
  auto h = front(9, {0, 0, 1920, 1080});
  desktop.window_list.back().rect_readable = false;
  EXPECT_EQ(probe(), R"({"game":null,"fullscreen":false})");
  desktop.window_list.back().rect_readable = true;
  desktop.monitor_list.back().info_readable = false;
  EXPECT_EQ(probe(), R"({"game":null,"fullscreen":false})");
  desktop.monitor_list.back().info_readable = true;
  fg.window_pids[h] = 0;
  EXPECT_EQ(probe(), R"({"game":null,"fullscreen":false})");
  fg.window = 0;
  EXPECT_EQ(probe(), R"({"game":null,"fullscreen":false})");
}

// With use_tasklist off the runner is never called, and javaw.exe is passed over in favour of
// Terraria.exe.
TEST_F(QuietProbeTest, ProcessTableWhereThereIsNoTasklist) {
  deps.use_tasklist = false;
  table.entries = {{1, "bash"}, {2, "javaw.exe"}, {3, "Terraria.exe"}};
  EXPECT_EQ(json::to_string(detect_game(deps)), "\"Terraria\"");
  EXPECT_TRUE(runner.calls.empty());
}

}  // namespace
}  // namespace tide::games
