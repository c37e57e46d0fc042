/*
 * Tests the lists of screens and windows offered for a share, on a simulated desktop: the BMP
 * writer, the black-frame rule and thumbnail sizes, then list_screens and list_windows with their
 * titles, filters, pictures, full-screen flag, order and cap, and last the bridge commands
 * registered over them. Each test fills a SimDesktop, calls the code under test and reads back
 * JSON entries, decoding thumbnails and icons with decode_bmp to check pixels. The sim's records
 * of captured areas, captured windows and icon queries show which platform calls a listing made,
 * so a test can prove that a picture was or was not taken.
 */
#include "capture/sources/capture_lists.h"

#include <gtest/gtest.h>

#include "../common/bmp_reader.h"
#include "../support/app_handles.h"
#include "capture/sources/bmp_data_url.h"
#include "capture/sources/commands.h"
#include "platform/sim/desktop_sim.h"
#include "shell/bridge/dispatcher.h"
#include "tide/json.h"

namespace tide::capture {
namespace {

using tide::testing::NullApp;

using platform::Rect;
using platform::sim::SimDesktop;

using tide::testing::Bmp;
using tide::testing::decode_bmp;

// The input has 4 bytes per pixel, the fourth unused; the file keeps 3 per pixel and pads each row
// to a multiple of 4, so 3 pixels give 9 bytes plus 3 of padding.
TEST(Bitmap, BottomUpRowsWithPadding) {
  // 3 x 2 picture: stride 12 (9 bytes + 3 padding). Top row red-ish, bottom row blue-ish.
  std::vector<std::uint8_t> px = {
      1,   2, 200, 0, 3,   4, 201, 0, 5,   6,  202, 0,  // top
      100, 7, 8,   0, 101, 9, 10,  0, 102, 11, 12,  0,  // bottom
  };
  const std::string file = bmp_file(3, 2, px);
  // A 54-byte header, then 2 rows of 12 bytes.
  ASSERT_EQ(file.size(), 54u + 12u * 2u);
  const auto* b = reinterpret_cast<const std::uint8_t*>(file.data());
  // The pixel data starts at offset 54 with the bottom row; each pixel's fourth byte is dropped
  // and the padding is zero.
  const std::uint8_t bottom_row[12] = {100, 7, 8, 101, 9, 10, 102, 11, 12, 0, 0, 0};
  const std::uint8_t top_row[12] = {1, 2, 200, 3, 4, 201, 5, 6, 202, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b + 54, bottom_row, 12), 0);
  // The top row follows the bottom one, at 54 + 12 = 66.
  EXPECT_EQ(std::memcmp(b + 66, top_row, 12), 0);
  // A zero width gives an empty string rather than a file.
  EXPECT_TRUE(bmp_file(0, 2, px).empty());
  // 4 x 2 pixels need 32 bytes, and px holds only 24.
  EXPECT_TRUE(bmp_file(4, 2, px).empty());  // too few pixels for the size
}

// Every byte at 7 still counts as black, while one colour byte at 8 is enough to make the frame
// not black.
TEST(Bitmap, BlackFrameRule) {
  std::vector<std::uint8_t> px(16 * 4, 7);
  EXPECT_TRUE(is_black_frame(px));
  // 60 / 4 = 15, so this is the first byte of pixel 15, the last of the 16.
  px[60] = 8;  // the last pixel's blue
  EXPECT_FALSE(is_black_frame(px));
  px[60] = 7;
  // Byte 63 is pixel 15's fourth byte, which the rule ignores.
  px[63] = 255;  // the unused fourth byte does not count
  EXPECT_TRUE(is_black_frame(px));
}

// The width is capped at 240 and the height follows the aspect: 2160 * 240 / 3840 = 135, 1024 *
// 240 / 1280 = 192, and 16 * 240 / 5000 = 0.77 gives 1, never 0. Pictures already within the cap,
// such as 100 x 50 or 16 x 16, keep their size.
TEST(Bitmap, ThumbSizes) {
  const struct {
    int w, h, tw, th;
  } cases[] = {{3840, 2160, 240, 135}, {1280, 1024, 240, 192}, {5000, 16, 240, 1},
               {1920, 1080, 240, 135}, {100, 50, 100, 50},     {16, 16, 16, 16}};
  for (const auto& c : cases) {
    const ThumbSize t = thumb_size(c.w, c.h);
    EXPECT_EQ(t.width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(t.height, c.th) << c.w << "x" << c.h;
  }
}

// Four monitors; the second one added is the primary and comes first, and the others follow in the
// order they were added.
TEST(Screens, TitlesOrderAndThumbnails) {
  SimDesktop d;
  d.add_monitor({0, 0, 3840, 2160}, false);
  // The primary is 5120 - 3840 = 1280 by 1024, painted red on its top row, green in its left
  // column and blue elsewhere.
  d.add_monitor({3840, 0, 5120, 1024}, true).pixels = [](int x, int y) {
    return y == 0 ? 0xFF0000u : (x == 0 ? 0x00FF00u : 0x0000FFu);
  };
  // This monitor is 15 px wide, and the one below it 16 px wide and tall: one under and one at the
  // smallest width that gets a thumbnail.
  d.add_monitor({-15, 0, 0, 600}, false);
  d.add_monitor({-16, 600, 0, 616}, false);
  auto list = list_screens(d, true);
  ASSERT_EQ(list.size(), 4u);
  const auto& primary = list[0].as_object();
  // The title carries the monitor's number in the order it was added, not its place in the list, a
  // mark for the primary, and its size.
  EXPECT_EQ(primary.at("title"), "Экран 2 (основной) · 1280×1024");
  EXPECT_EQ(primary.at("primary"), true);
  // The id is the monitor handle written as a decimal string.
  EXPECT_EQ(primary.at("id").as_string(), std::to_string(d.monitor_list[1].handle));
  const Bmp t = decode_bmp(primary.at("thumb"));
  EXPECT_EQ(t.width, 240);
  EXPECT_EQ(t.height, 192);
  // Top row red, left column (below it) green, the rest blue: rows really are stored bottom-up.
  EXPECT_EQ(t.at(5, 0, 2), 0xFF);
  EXPECT_EQ(t.at(0, 5, 1), 0xFF);
  EXPECT_EQ(t.at(5, 5, 0), 0xFF);

  // 3840 x 2160 scales to 240 x 135.
  EXPECT_EQ(list[1].as_object().at("title"), "Экран 1 · 3840×2160");
  EXPECT_EQ(decode_bmp(list[1].as_object().at("thumb")).height, 135);
  EXPECT_EQ(list[2].as_object().at("width"), 15);
  EXPECT_TRUE(list[2].as_object().at("thumb").is_null());  // 15 wide: no thumbnail
  // A 16 x 16 monitor keeps its 16 px width.
  EXPECT_EQ(decode_bmp(list[3].as_object().at("thumb")).width, 16);

  // Key order is part of the format.
  std::vector<std::string> keys;
  // Iterating the JSON object yields its keys in the order they were inserted.
  for (const auto& kv : primary) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "width", "height", "primary", "thumb"}));
}

// Monitor 1 cannot be read and is left out, yet the next one is still titled number 2; with
// thumbnails off no screen area is captured at all.
TEST(Screens, UnreadableMonitorKeepsItsNumberAndNoThumbsMeansNoCapture) {
  SimDesktop d;
  d.add_monitor({0, 0, 1920, 1080}, false).info_readable = false;
  d.add_monitor({1920, 0, 3840, 1080}, false);
  auto list = list_screens(d, false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].as_object().at("title"), "Экран 2 · 1920×1080");
  EXPECT_TRUE(list[0].as_object().at("thumb").is_null());
  EXPECT_TRUE(d.captured_areas.empty());
}

// Fixture: one primary 1920 x 1080 monitor, and a helper that gives each window a fresh pid, an
// image path and a big icon.
class WindowsTest : public ::testing::Test {
 protected:
  SimDesktop d;
  std::uint32_t next_pid = 1000;

  void SetUp() override { d.add_monitor({0, 0, 1920, 1080}, true); }

  // The default rectangle gives an 800 x 600 window.
  platform::sim::SimWindow& window(std::u16string title, std::u16string exe,
                                   Rect r = {10, 10, 810, 610}) {
    const std::uint32_t pid = next_pid++;
    // The list reports the last part of this path as the window's exe.
    d.set_process(pid, u"C:\\Program Files\\App\\" + exe);
    auto& w = d.add_window(std::move(title), pid, r);
    // A nonzero big icon ends the icon lookup at its first query.
    w.big_icon = 0x2040F0;
    return w;
  }
  std::vector<std::string> titles(const boost::json::array& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.emplace_back(e.as_object().at("title").as_string());
    return out;
  }
};

// Of the 20 windows only six remain: hidden, owned, tool, cloaked, untitled, blank-titled and our
// own windows are dropped, as are the listed shell hosts and Explorer's "Program Manager".
TEST_F(WindowsTest, Filters) {
  window(u"Visible", u"app.exe");
  window(u"Hidden", u"app.exe").visible = false;
  window(u"Owned dialog", u"app.exe").owned = true;
  // The tool-window bit excludes the window whatever other extended style bits are set.
  window(u"Tool", u"app.exe").ex_style = platform::kExStyleToolWindow | 0x8;
  window(u"Cloaked", u"app.exe").cloaked = true;
  // A window whose cloak state cannot be read is kept.
  window(u"Cloak query fails", u"app.exe").cloaked = std::nullopt;
  window(u"", u"app.exe");
  auto& own = window(u"Corvin Tide", u"corvin-tide.exe");
  // A window of our own process is never offered.
  own.pid = d.own_pid;
  window(u"Program Manager", u"Explorer.EXE");
  // Explorer's ordinary window stays in the list.
  window(u"Documents", u"explorer.exe");
  window(u"Start", u"StartMenuExperienceHost.exe");
  window(u"Search", u"SearchHost.exe");
  window(u"Lock", u"LockApp.exe");
  window(u"Input", u"TextInputHost.exe");
  window(u"Shell", u"ShellExperienceHost.exe");
  window(u"Settings", u"SystemSettings.exe");
  window(u"   ", u"app.exe");
  // Ideographic and no-break spaces count as blank as well.
  window(u"\u3000\u00A0", u"app.exe");
  window(u"  Leading spaces", u"app.exe");
  auto& lost = window(u"No process", u"x.exe");
  // Without an image path the window is still listed, with an empty exe.
  d.image_paths.erase(lost.pid);

  const auto list = list_windows(d, false);
  // With no games and nothing minimised, the entries keep the order in which the windows were
  // added, and titles are not trimmed.
  EXPECT_EQ(titles(list), (std::vector<std::string>{"Visible", "Cloak query fails", "Documents",
                                                    "Settings", "  Leading spaces", "No process"}));
  EXPECT_EQ(list[2].as_object().at("exe"), "explorer.exe");
  EXPECT_EQ(list[5].as_object().at("exe"), "");
}

// The title mixes a valid surrogate pair with a lone high surrogate, and the exe path mixes both
// kinds of separator.
TEST_F(WindowsTest, EntryFieldsTitlesAndKeyOrder) {
  auto& w = window(u"Caf\u00E9 \xD83D\xDE00 \xD800 end", u"Game\\Bin/JAVAW.exe");
  const auto list = list_windows(d, true);
  ASSERT_EQ(list.size(), 1u);
  const auto& e = list[0].as_object();
  std::vector<std::string> keys;
  for (const auto& kv : e) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "exe", "game", "thumb", "icon", "width",
                                            "height", "fullscreen", "minimized"}));
  EXPECT_EQ(e.at("id").as_string(), std::to_string(w.handle));
  // The lone surrogate becomes the replacement character in the UTF-8 title, and the valid pair
  // becomes one four-byte character.
  EXPECT_EQ(e.at("title"), "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD end");
  // The name after the last slash or backslash, with its case kept.
  EXPECT_EQ(e.at("exe"), "JAVAW.exe");
  EXPECT_TRUE(e.at("game").is_null());  // javaw.exe is in the table without a name
  EXPECT_EQ(e.at("width"), 800);
  EXPECT_EQ(e.at("height"), 600);
  const Bmp thumb = decode_bmp(e.at("thumb"));
  EXPECT_EQ(thumb.width, 240);
  // 800 x 600 scales to 240 x 180.
  EXPECT_EQ(thumb.height, 180);
  const Bmp icon = decode_bmp(e.at("icon"));
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
}

// Each window breaks a different picture rule; the results are looked up by title.
TEST_F(WindowsTest, PicturesRules) {
  window(u"Black", u"a.exe").colour = 0x070707;
  // A single pixel with green at 8 is enough to give the window a thumbnail.
  window(u"Near black but one pixel", u"a.exe").pixels = [](int x, int y) {
    return x == 3 && y == 2 ? 0x000800u : 0x000000u;
  };
  window(u"Refuses to paint", u"a.exe").paints = false;
  window(u"Thin", u"a.exe", {0, 0, 5000, 16});
  window(u"Narrow", u"a.exe", {0, 0, 15, 400});
  auto& mini = window(u"Minimised", u"a.exe");
  mini.iconic = true;
  auto& class_icon = window(u"Class icon", u"a.exe");
  class_icon.big_icon = 0;
  class_icon.class_icon = 0x111111;
  auto& small = window(u"Small icon", u"a.exe");
  small.big_icon = 0;
  small.small_icon = 0x222222;
  window(u"No icon", u"a.exe").big_icon = 0;

  auto list = list_windows(d, true);
  std::map<std::string, boost::json::object> by_title;
  for (auto& e : list) by_title[std::string(e.as_object().at("title").as_string())] = e.as_object();
  EXPECT_TRUE(by_title["Black"].at("thumb").is_null());
  EXPECT_FALSE(by_title["Near black but one pixel"].at("thumb").is_null());
  EXPECT_TRUE(by_title["Refuses to paint"].at("thumb").is_null());
  const Bmp thin = decode_bmp(by_title["Thin"].at("thumb"));
  EXPECT_EQ(thin.width, 240);
  EXPECT_EQ(thin.height, 1);
  EXPECT_TRUE(by_title["Narrow"].at("thumb").is_null());
  EXPECT_TRUE(by_title["Minimised"].at("thumb").is_null());
  EXPECT_EQ(by_title["Minimised"].at("minimized"), true);
  EXPECT_FALSE(by_title["Minimised"].at("icon").is_null());
  EXPECT_EQ(decode_bmp(by_title["Class icon"].at("icon")).at(16, 16, 0), 0x11);
  EXPECT_EQ(decode_bmp(by_title["Small icon"].at("icon")).at(16, 16, 0), 0x22);
  EXPECT_TRUE(by_title["No icon"].at("icon").is_null());
  // The icon is asked in order: big, class, small.
  std::vector<platform::IconQuery> asked;
  // icon_queries logs each handle with the kind of query made for it.
  for (auto [h, q] : d.icon_queries)
    if (h == small.handle) asked.push_back(q);
  EXPECT_EQ(asked, (std::vector<platform::IconQuery>{platform::IconQuery::big_message,
                                                     platform::IconQuery::class_icon,
                                                     platform::IconQuery::small2_message}));

  // Without thumbnails no window is captured, but the icons are still there.
  d.captured_windows.clear();
  list = list_windows(d, false);
  EXPECT_TRUE(d.captured_windows.empty());
  for (const auto& e : list) EXPECT_TRUE(e.as_object().at("thumb").is_null());
  int icons = 0;
  for (const auto& e : list) icons += !e.as_object().at("icon").is_null();
  // Nine windows, of which only "No icon" has none.
  EXPECT_EQ(icons, 8);
}

// Each window is a variant on covering the primary monitor with a borderless style: exact size, a
// captioned maximised frame, dialog frame only, 1 px short, or an unreadable rectangle.
TEST_F(WindowsTest, FullScreenRule) {
  auto& borderless = window(u"Borderless", u"a.exe", {0, 0, 1920, 1080});
  borderless.style = 0x90000000;  // WS_POPUP | WS_VISIBLE
  auto& maximised = window(u"Maximised", u"a.exe", {-8, -8, 1928, 1088});
  maximised.style = 0x01CF0000;  // with a caption
  auto& dialog_frame_only = window(u"Frame only", u"a.exe", {0, 0, 1920, 1080});
  dialog_frame_only.style = platform::kStyleDlgFrame;
  auto& short_one = window(u"Short", u"a.exe", {0, 0, 1919, 1080});
  short_one.style = 0x90000000;
  auto& unreadable = window(u"Rect unreadable", u"a.exe", {0, 0, 1920, 1080});
  unreadable.style = 0x90000000;
  unreadable.rect_readable = false;
  // The full-screen flag is computed even without thumbnails.
  auto list = list_windows(d, false);
  std::map<std::string, bool> fs;
  for (const auto& e : list)
    fs[std::string(e.as_object().at("title").as_string())] =
        e.as_object().at("fullscreen").as_bool();
  EXPECT_TRUE(fs["Borderless"]);
  EXPECT_FALSE(fs["Maximised"]);
  EXPECT_TRUE(fs["Frame only"]);
  EXPECT_FALSE(fs["Short"]);
  EXPECT_FALSE(fs["Rect unreadable"]);
}

// Expected order: normal games, minimised games, normal windows, then minimised windows, capped at
// 40, so 2 + 3 + 25 = 30 leaves room for 10 of the 20 minimised ones.
TEST_F(WindowsTest, SortAndCap) {
  // 50 qualifying windows in Z-order: 20 minimised, then 25 normal, then 3 minimised games and 2
  // normal games at the bottom.
  for (int i = 0; i < 20; ++i)
    window(u"min " + std::u16string(1, u'a' + i), u"a.exe").iconic = true;
  for (int i = 0; i < 25; ++i) window(u"win " + std::u16string(1, u'a' + i), u"a.exe");
  for (int i = 0; i < 3; ++i)
    window(u"mingame " + std::u16string(1, u'a' + i), u"cs2.exe").iconic = true;
  for (int i = 0; i < 2; ++i) window(u"game " + std::u16string(1, u'a' + i), u"Dota2.exe");
  const auto list = list_windows(d, true);
  ASSERT_EQ(list.size(), 40u);
  const auto t = titles(list);
  EXPECT_EQ(t[0], "game a");
  EXPECT_EQ(t[1], "game b");
  EXPECT_EQ(t[2], "mingame a");
  EXPECT_EQ(t[4], "mingame c");
  EXPECT_EQ(t[5], "win a");
  EXPECT_EQ(t[29], "win y");
  EXPECT_EQ(t[30], "min a");
  // "min j" is the tenth minimised window, the last that fits.
  EXPECT_EQ(t[39], "min j");
  EXPECT_EQ(list[0].as_object().at("game"), "Dota 2");
  EXPECT_EQ(list[2].as_object().at("game"), "Counter-Strike 2");
  // Pictures were taken only for the entries returned.
  EXPECT_EQ(d.captured_windows.size(), 2u + 25u);
}

// withThumbs defaults to true when it is absent or null, and any value that is not a boolean fails
// the call.
TEST(SourceCommands, WithThumbsArgument) {
  SimDesktop d;
  d.add_monitor({0, 0, 64, 64}, true);
  shell::CommandTable table;
  register_commands(table, d);
  NullApp app;
  const struct {
    const char* args;
    bool ok;
    bool thumb;
  } cases[] = {{"{}", true, true},
               {R"({"withThumbs":null})", true, true},
               {R"({"withThumbs":true})", true, true},
               {R"({"withThumbs":false})", true, false},
               {R"({"withThumbs":"no"})", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    shell::BridgeCall call{
        "list_capture_screens", json::parse(c.args)->as_object(), std::nullopt, {}};
    auto r = shell::run_decoded(*table.find("list_capture_screens"), call, app);
    ASSERT_EQ(r.is_ok(), c.ok) << r.error();
    if (!c.ok) {
      EXPECT_NE(r.error().find("invalid args `withThumbs` for command `list_capture_screens`"),
                std::string::npos);
      continue;
    }
    // The thumb is a string when a picture was taken.
    EXPECT_EQ(r.value().as_array()[0].as_object().at("thumb").is_string(), c.thumb);
  }
  // The windows list is registered to run on the blocking executor.
  EXPECT_EQ(table.find("list_capture_windows")->run_on, shell::RunOn::blocking);
}

// capture_source_rect runs on the main thread; its id must be a JSON string, so a bare number
// fails as invalid args.
TEST(SourceCommands, SourceRectArguments) {
  SimDesktop d;
  auto& w = d.add_window(u"Editor", 7, {10, 20, 110, 70});
  shell::CommandTable table;
  register_commands(table, d);
  NullApp app;
  const auto* spec = table.find("capture_source_rect");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->run_on, shell::RunOn::main);
  const std::string id = std::to_string(w.handle);
  const struct {
    std::string args;
    std::string answer;  // the error text's start when the call fails
    bool ok;
  } cases[] = {
      {R"({"kind":"window","id":")" + id + "\"}",
       R"({"x":10,"y":20,"width":100,"height":50,"hidden":false})", true},
      {R"({"kind":"window"})", "command capture_source_rect missing required key id", false},
      {R"({"kind":"window","id":)" + id + "}",
       "invalid args `id` for command `capture_source_rect`", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    shell::BridgeCall call{
        "capture_source_rect", json::parse(c.args)->as_object(), std::nullopt, {}};
    auto r = shell::run_decoded(*spec, call, app);
    ASSERT_EQ(r.is_ok(), c.ok) << r.error();
    if (c.ok)
      EXPECT_EQ(json::to_string(r.value()), c.answer);
    else
      EXPECT_NE(r.error().find(c.answer), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace tide::capture
