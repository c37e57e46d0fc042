/*
 * Drives `find_replay` through simulated files, a scripted process runner standing in for registry
 * queries, and an environment map, then once more on the real file system. Each table case fills a
 * fresh `World`, runs the search and expects an ok answer. The answer is either null or an object
 * whose path and filename name the chosen file. The cases cover where the search looks: drive
 * scans, `libraryfolders.vdf`, registry values, the profile's Downloads folder, the override
 * variable and Linux home folders. They also cover how it picks: id forms, letter case, plain
 * before compressed, newest, first on ties, size bounds, links and unreadable folders.
 */
#include "replays/replay_finder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "platform/file_tree.h"
#include "platform/sim/file_tree_sim.h"
#include "platform/sim/process_runner_sim.h"
#include "tide/base64.h"

namespace tide::replays {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimFileTree;

// Each case places its files at "<root>/" + kGame, so only the root differs from one case to the
// next.
constexpr std::string_view kGame =
    "steamapps/common/Counter-Strike Global Offensive/game/csgo/replays";
// A match replay as the game names it: both ids padded to 21 digits.
constexpr std::string_view kMatch = "match730_003612345678901234567_000000000000000987654_1.dem";

// The default 2048 bytes keeps a replay above the lower size bound that the 500-byte case trips.
// The other tests flip the `link` and `unreadable` flags or the `size` field on the result.
SimFileTree::File replay(std::int64_t modified, std::size_t size = 2048) {
  return {std::string(size, 'r'), modified, std::nullopt, false, false};
}

// `deps()` hands out references to `files` and `runner` and a lambda capturing `this`, so the
// World must outlive every search run with them.
struct World {
  SimFileTree files;
  platform::sim::SimProcessRunner runner;
  std::map<std::string, std::string> env;
  bool windows = true;

  ReplayDeps deps() {
    return {files, runner,
            [this](std::string_view n) -> std::optional<std::string> {
              const auto it = env.find(std::string(n));
              if (it == env.end()) return std::nullopt;
              return it->second;
            },
            windows};
  }
};

struct Case {
  std::string name;
  std::function<void(World&)> setup;
  ReplayQuery query;
  std::optional<std::string> expected_path;  // nullopt: the answer is null
};

TEST(ReplayFinder, PicksTheRightFileAcrossDrivesLibrariesAndRules) {
  // The first id has 19 digits; `kMatch` pads both ids to 21 with leading zeros. Several file
  // names carry only "_987654", and these still match.
  const ReplayQuery ids{"3612345678901234567", "987654"};
  const std::vector<Case> cases = {
      {"Steam on D:\\Games\\Steam without registry entries is found through the drive scan",
       [](World& w) {
         w.files.add_file(
             std::string("D:/Games/Steam/") + std::string(kGame) + "/" + std::string(kMatch),
             replay(1));
       },
       ids, std::string("D:/Games/Steam/") + std::string(kGame) + "/" + std::string(kMatch)},
      {"a library written with doubled backslashes in libraryfolders.vdf is searched",
       [](World& w) {
         // In the file text the path reads E:\\SteamLibrary, so the reader must undo the doubled
         // backslash before it can search E:.
         w.files.add_file(
             "C:/Program Files (x86)/Steam/steamapps/libraryfolders.vdf",
             {"\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"E:\\\\SteamLibrary\"\n"
              "\t}\n}\n",
              0, std::nullopt, false, false});
         // E: has no folder the drive scan would try, only the library.
         w.files.add_file("E:/SteamLibrary/" + std::string(kGame) + "/" + std::string(kMatch),
                          replay(1));
       },
       ids, "E:/SteamLibrary/" + std::string(kGame) + "/" + std::string(kMatch)},
      {"the registry's install path (forward slashes) is searched",
       [](World& w) {
         // Scripts the output of `reg` in its CRLF layout: the key line, then name, REG_SZ and the
         // value, which the finder must take from after the type.
         w.runner.define("reg",
                         "\r\nHKEY_CURRENT_USER\\Software\\Valve\\Steam\r\n    SteamPath    REG_SZ "
                         "   f:/apps/steam\r\n\r\n");
         w.files.add_file(
             "f:/apps/steam/common/Counter-Strike Global Offensive/game/csgo/replays/" +
                 std::string(kMatch),
             replay(1));
       },
       ids,
       "f:/apps/steam/common/Counter-Strike Global Offensive/game/csgo/replays/" +
           std::string(kMatch)},
      {"an older plain .dem wins over a newer .dem.bz2",
       [](World& w) {
         // The .bz2 is newer (50 against 10), yet the plain .dem wins, so the file kind ranks
         // above the time.
         w.files.add_file("C:/Program Files/Steam/" + std::string(kGame) + "/new_987654.dem.bz2",
                          replay(50));
         w.files.add_file("C:/Program Files/Steam/" + std::string(kGame) + "/old_987654.dem",
                          replay(10));
       },
       ids, "C:/Program Files/Steam/" + std::string(kGame) + "/old_987654.dem"},
      {"of two plain replays the newer wins, wherever it lies",
       [](World& w) {
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/a_987654.dem", replay(10));
         w.files.add_file("D:/SteamLibrary/" + std::string(kGame) + "/b_987654.dem", replay(20));
       },
       ids, "D:/SteamLibrary/" + std::string(kGame) + "/b_987654.dem"},
      {"on equal times the file found first stays first",
       [](World& w) {
         // Both files have time 10; C: is searched before D:, so the sort must keep the found
         // order on ties.
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/first_987654.dem", replay(10));
         w.files.add_file("D:/Steam/" + std::string(kGame) + "/second_987654.dem", replay(10));
       },
       ids, "C:/Steam/" + std::string(kGame) + "/first_987654.dem"},
      {"ids padded to 21 digits match a file named with the bare ids",
       [](World& w) {
         // Only the first id is in the name, and the query pads it, so matching must strip leading
         // zeros from the query.
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/match_3612345678901234567.dem",
                          replay(1));
       },
       {"003612345678901234567", "000000000000000987654"},
       "C:/Steam/" + std::string(kGame) + "/match_3612345678901234567.dem"},
      {"bare ids match a padded file name",
       [](World& w) {
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/" + std::string(kMatch), replay(1));
       },
       ids, "C:/Steam/" + std::string(kGame) + "/" + std::string(kMatch)},
      {"both ids empty: the newest plain replay anywhere",
       [](World& w) {
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/x.dem", replay(5));
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/y.dem", replay(9));
         // z.dem.zst (99) and notes.txt (100) are newer than y.dem (9) but are not chosen; among
         // the plain replays, 9 beats 5. The query's whitespace-only id counts as empty.
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/z.dem.zst", replay(99));
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/notes.txt", replay(100));
       },
       {"  ", ""},
       "C:/Steam/" + std::string(kGame) + "/y.dem"},
      {"ids of only zeros match nothing by their empty bare form",
       [](World& w) {
         // "000" and "0000" strip to empty yet do not fall back to "any replay", so other_1.dem is
         // not returned.
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/other_1.dem", replay(1));
       },
       {"000", "0000"},
       std::nullopt},
      {"a name in upper case matches",
       [](World& w) {
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/MATCH730_987654.DEM", replay(1));
       },
       ids, "C:/Steam/" + std::string(kGame) + "/MATCH730_987654.DEM"},
      {"a 500-byte file named like the replay is ignored",
       [](World& w) {
         // Same name as a real match, but 500 bytes is below the lower bound, so nothing is found.
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/" + std::string(kMatch),
                          replay(1, 500));
       },
       ids, std::nullopt},
      {"a file over 650 MiB is no candidate, so the answer is null",
       [](World& w) {
         auto f = replay(1);
         // Only the reported size goes past the limit, while the content stays 2048 bytes, so the
         // file is rejected by its listed size.
         f.size = kMaxReplayBytes + 1;
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/" + std::string(kMatch), f);
       },
       ids, std::nullopt},
      {"a link named like the replay is no candidate",
       [](World& w) {
         // The link is newer (50) than the real file (1), so picking real_987654.dem shows that
         // links are dropped before the times are compared.
         auto f = replay(50);
         f.link = true;
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/link_987654.dem", f);
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/real_987654.dem", replay(1));
       },
       ids, "C:/Steam/" + std::string(kGame) + "/real_987654.dem"},
      {"a folder that cannot be listed is skipped",
       [](World& w) {
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/a_987654.dem", replay(99));
         // a_987654.dem is the newest (99), but its folder cannot be listed, so the older file on
         // D: is found.
         w.files.make_unlistable("C:/Steam/" + std::string(kGame));
         w.files.add_file("D:/Steam/" + std::string(kGame) + "/b_987654.dem", replay(1));
       },
       ids, "D:/Steam/" + std::string(kGame) + "/b_987654.dem"},
      {"an unreadable library file and missing folders are skipped",
       [](World& w) {
         // The unreadable library file must not end the search; the default folder under C:/Steam
         // is still scanned.
         auto vdf = replay(0);
         vdf.unreadable = true;
         w.files.add_file("C:/Steam/steamapps/libraryfolders.vdf", vdf);
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/a_987654.dem", replay(1));
       },
       ids, "C:/Steam/" + std::string(kGame) + "/a_987654.dem"},
      {"the Downloads folder of the user's profile is searched",
       [](World& w) {
         w.env["USERPROFILE"] = "C:/Users/ann";
         w.files.add_file("C:/Users/ann/Downloads/match_987654.dem.bz2", replay(1));
       },
       ids, "C:/Users/ann/Downloads/match_987654.dem.bz2"},
      {"CT_CS2_REPLAYS_DIR is the only folder searched",
       [](World& w) {
         // The surrounding whitespace is trimmed. The newer file under C: (99) loses because the
         // override replaces every other root.
         w.env["CT_CS2_REPLAYS_DIR"] = "  G:/demos \t";
         w.files.add_file("G:/demos/old_987654.dem", replay(1));
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/newer_987654.dem", replay(99));
       },
       ids, "G:/demos/old_987654.dem"},
      {"CT_CS2_REPLAYS_DIR naming a missing folder gives null",
       [](World& w) {
         // A missing override folder gives null rather than falling back to the default roots,
         // where a match exists.
         w.env["CT_CS2_REPLAYS_DIR"] = "G:/nowhere";
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/" + std::string(kMatch), replay(1));
       },
       ids, std::nullopt},
      {"on Linux: a library listed by ~/.local/share/Steam",
       [](World& w) {
         w.windows = false;
         w.env["HOME"] = "/home/ann";
         // On Linux the library list is read from config/ under ~/.local/share/Steam. The C: file,
         // though newer, must stay out of reach.
         w.files.add_file("/home/ann/.local/share/Steam/config/libraryfolders.vdf",
                          {"\"1\"\n{\n  \"path\"  \"/mnt/games/SteamLibrary\"\n}\n", 0,
                           std::nullopt, false, false});
         w.files.add_file(
             "/mnt/games/SteamLibrary/" + std::string(kGame) + "/" + std::string(kMatch),
             replay(1));
         // Drive letters mean nothing here.
         w.files.add_file("C:/Steam/" + std::string(kGame) + "/newer_987654.dem", replay(99));
       },
       ids, "/mnt/games/SteamLibrary/" + std::string(kGame) + "/" + std::string(kMatch)},
      {"on Linux: ~/.steam/steam",
       [](World& w) {
         w.windows = false;
         w.env["HOME"] = "/home/ann";
         w.files.add_file(
             "/home/ann/.steam/steam/" + std::string(kGame) + "/" + std::string(kMatch), replay(1));
       },
       ids, "/home/ann/.steam/steam/" + std::string(kGame) + "/" + std::string(kMatch)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // A fresh World per case keeps files, scripted output and recorded calls from leaking between
    // cases.
    c.setup(w);
    const auto answer = find_replay(w.deps(), c.query);
    // Even a null answer is ok; `ok` is false only for a failure such as a read error.
    ASSERT_TRUE(answer.ok) << answer.error;
    if (!c.expected_path) {
      EXPECT_TRUE(answer.value.is_null()) << answer.value;
      continue;
    }
    ASSERT_TRUE(answer.value.is_object()) << answer.value;
    const auto& o = answer.value.get_object();
    // The reported path is compared in the tree's key form, the form the expected paths are
    // written in.
    EXPECT_EQ(SimFileTree::key(std::string(o.at("path").get_string())), *c.expected_path);
    EXPECT_EQ(o.at("filename").get_string(), fs::path(*c.expected_path).filename().string());
    if (!w.windows) {
      EXPECT_TRUE(w.runner.calls.empty()) << "no registry outside Windows";
    }
  }
}

TEST(ReplayFinder, AnswersTheWholeFileInKeyOrder) {
  World w;
  std::string bytes;
  // 7 is odd, so i * 7 takes all 256 byte values within the first 256 steps, and the base64 check
  // covers every byte value.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7);
  w.files.add_file("C:/Steam/" + std::string(kGame) + "/" + std::string(kMatch),
                   {bytes, 1, std::nullopt, false, false});
  const auto answer = find_replay(w.deps(), {"3612345678901234567", "987654"});
  ASSERT_TRUE(answer.ok);
  const auto& o = answer.value.get_object();
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"filename", "path", "size", "bytes_base64"}));
  EXPECT_EQ(o.at("size").to_number<std::uint64_t>(), bytes.size());
  EXPECT_EQ(o.at("bytes_base64").get_string(), base64::encode(std::string_view(bytes)));
  // The registry was asked for all three values, by `reg query KEY /v NAME`.
  ASSERT_EQ(w.runner.calls.size(), 3u);
  EXPECT_EQ(w.runner.calls[1].program, "reg");
  EXPECT_EQ(w.runner.calls[1].args,
            (std::vector<std::string>{"query", "HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam", "/v",
                                      "InstallPath"}));
}

TEST(ReplayFinder, AnUnreadableChosenFileIsReportedAndNoOtherIsTried) {
  World w;
  auto broken = replay(99);
  broken.unreadable = true;
  w.files.add_file("C:/Steam/" + std::string(kGame) + "/new_987654.dem", broken);
  w.files.add_file("C:/Steam/" + std::string(kGame) + "/old_987654.dem", replay(1));
  // Clears earlier reads so that the count below covers only what `find_replay` read.
  w.files.reads.clear();
  const auto answer = find_replay(w.deps(), {"", "987654"});
  EXPECT_FALSE(answer.ok);
  // The newest match fails to read, and the error is returned instead of falling back to
  // old_987654.dem.
  EXPECT_EQ(answer.error, "Не удалось прочитать файл демки: Permission denied");
  EXPECT_EQ(std::count_if(w.files.reads.begin(), w.files.reads.end(),
                          [](const std::string& r) { return r.ends_with(".dem"); }),
            1);
}

TEST(ReplayFinder, LibraryFileLines) {
  // Of five lines, only two survive. The escaped one becomes D:\Games\Lib and the CRLF one keeps
  // /srv/lib. The empty value, the unclosed quote and the "paths" key are dropped.
  EXPECT_EQ(library_paths("\"path\" \"D:\\\\Games\\\\Lib\"\n  \"path\"\t\"\"\n\"path\" \"x\n"
                          "\"paths\" \"no\"\n\"path\" \"/srv/lib\"\r\n"),
            (std::vector<std::string>{"D:\\Games\\Lib", "/srv/lib"}));
}

// The real file system: a Linux home with Steam's library list, a link and a short file beside
// the replay.
TEST(ReplayFinder, FindsReplaysOnThisMachinesFileSystem) {
  std::random_device rd;
  const fs::path base = fs::temp_directory_path() / ("ct-replays-" + std::to_string(rd()));
  // The destructor removes the tree even when an ASSERT returns early. The error_code overload
  // keeps a cleanup failure from throwing.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{base};
  const fs::path home = base / "home";
  const fs::path library = base / "disk two" / "SteamLibrary";
  fs::create_directories(home / ".steam/steam/steamapps");
  // The library path contains a space ("disk two"), so the quoted value must be read whole.
  std::ofstream(home / ".steam/steam/steamapps/libraryfolders.vdf")
      << "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" << library.string()
      << "\"\n\t}\n}\n";
  const fs::path replays = library / kGame;
  fs::create_directories(replays);
  const std::string bytes(4096, 'd');
  std::ofstream(replays / std::string(kMatch), std::ios::binary) << bytes;
  // "tiny" is 4 bytes, too small to count as a replay.
  std::ofstream(replays / "short_987654.dem") << "tiny";
  // The link points at the real replay and would sort last by name, but links are never
  // candidates, so the answer must still be the file itself.
  fs::create_symlink(replays / std::string(kMatch), replays / "zlink_987654.dem");

  auto files = platform::make_file_tree();
  platform::sim::SimProcessRunner runner;
  std::map<std::string, std::string> env = {{"HOME", home.string()}};
  // `get` reads `env` by reference, so later edits to `env` reach `deps` without rebuilding it.
  auto get = [&env](std::string_view n) -> std::optional<std::string> {
    const auto it = env.find(std::string(n));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  const ReplayDeps deps{*files, runner, get, false};
  auto answer = find_replay(deps, {"3612345678901234567", "987654"});
  ASSERT_TRUE(answer.ok) << answer.error;
  ASSERT_TRUE(answer.value.is_object()) << answer.value;
  EXPECT_EQ(answer.value.at("path").get_string(), (replays / std::string(kMatch)).string());
  EXPECT_EQ(answer.value.at("bytes_base64").get_string(), base64::encode(std::string_view(bytes)));

  env["CT_CS2_REPLAYS_DIR"] = (base / "missing").string();
  EXPECT_TRUE(find_replay(deps, {"", ""}).value.is_null());
  env["CT_CS2_REPLAYS_DIR"] = replays.string();
  // With empty ids the newest plain replay wins; here the short file and the link are excluded, so
  // only `kMatch` remains.
  EXPECT_EQ(find_replay(deps, {"", ""}).value.at("filename").get_string(), kMatch);
}

}  // namespace
}  // namespace tide::replays
