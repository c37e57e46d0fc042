// The share picker's lists and the source rectangles on Linux, against a real X server: a private
// Xvfb without a window manager, where the test publishes the client list and the hints that a
// window manager and its clients would.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../common/bmp_reader.h"
#include "capture/sources/capture_lists.h"
#include "capture/sources/source_rect.h"
#include "platform/posix/backends_posix.h"
#include "tide/json.h"

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include "../support/xvfb_test.h"

namespace tide::platform {
namespace {

using tide::testing::decode_bmp;
using xtest::wait_until;
using xtest::XvfbTest;

constexpr unsigned long kRed = 0xFF0000;
constexpr unsigned long kGreen = 0x00FF00;
constexpr unsigned long kBlue = 0x0000FF;

// Reads the whole /proc cmdline file, whose arguments are separated by NUL bytes; a process that
// is gone or unreadable gives an empty string.
std::string cmdline_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Strings come out without JSON quotes and anything else is serialized, so an id stored as the
// number 123 or the string "123" both read "123" and compare equal to std::to_string.
std::string text(const boost::json::value& v) {
  return v.is_string() ? std::string(v.as_string()) : json::to_string(v);
}

class X11Sources : public XvfbTest {
 protected:
  // Width, height and depth of the Xvfb screen; the 640×480 size is what the screen rectangles and
  // the 240×180 screen thumbnail below are measured against.
  X11Sources() { screen_ = "640x480x24"; }

  // When the base fixture skipped or failed there is no server, so input_ is not touched; the
  // desktop is made only once the server runs.
  void SetUp() override {
    XvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = DefaultRootWindow(input_);
    desktop_ = posix::make_desktop();
  }

  void TearDown() override {
    desktop_.reset();  // its connection goes before the server
    // Foreign processes were handed off by their exited parent, so they are not children of this
    // process and cannot be reaped here, only killed.
    for (pid_t p : foreign_) ::kill(p, SIGKILL);
    // Direct children are killed and then reaped, so none is left as a zombie.
    for (pid_t p : children_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    XvfbTest::TearDown();
  }

  // With only_if_exists False the atom is created if needed, so the same name yields the same id
  // that the code under test looks up.
  Atom atom(const char* name) { return XInternAtom(input_, name, False); }

  // Xlib takes format-32 property data as an array of C long whatever the platform's long width,
  // hence unsigned long; the vector is taken by value so its data() is writable.
  void set_words(Window w, const char* property, Atom type, std::vector<unsigned long> values) {
    XChangeProperty(input_, w, atom(property), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
  }
  // Format 8 stores exactly the given bytes, with no terminating NUL.
  void set_bytes(Window w, const char* property, Atom type, std::string_view bytes) {
    XChangeProperty(input_, w, atom(property), type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
  }
  // Replaces the whole state list, so only the states named here remain on the window.
  void set_states(Window w, std::vector<const char*> states) {
    std::vector<unsigned long> atoms;
    for (const char* s : states) atoms.push_back(atom(s));
    set_words(w, "_NET_WM_STATE", XA_ATOM, atoms);
  }

  // A top-level client window filled with `rgb`, titled through _NET_WM_NAME when `title` is set,
  // added to the client list.
  Window client(int x, int y, int w, int h, unsigned long rgb, const char* title,
                std::uint32_t pid = 0, bool map = true) {
    // A child of the root, so a top-level window, with no border and `rgb` as its background pixel
    // on the 24-bit screen.
    const Window win = XCreateSimpleWindow(input_, root_, x, y, static_cast<unsigned>(w),
                                           static_cast<unsigned>(h), 0, 0, rgb);
    if (title) set_bytes(win, "_NET_WM_NAME", atom("UTF8_STRING"), title);
    // A pid of 0 leaves _NET_WM_PID unset, so the window names no process.
    if (pid) set_words(win, "_NET_WM_PID", XA_CARDINAL, {pid});
    // Left unmapped when `map` is false, as a minimised window is.
    if (map) XMapWindow(input_, win);
    // Kept in creation order; publish() writes this order as the client list.
    clients_.push_back(win);
    return win;
  }

  // Publishes the client list as a window manager keeps it: oldest window first.
  void publish() {
    std::vector<unsigned long> list(clients_.begin(), clients_.end());
    set_words(root_, "_NET_CLIENT_LIST", XA_WINDOW, list);
    // The code under test reads through its own connection, so the properties must have reached
    // the server before it looks.
    XSync(input_, False);
  }

  // A process that is not ours (its parent ends at once), run under the first argument `argv0`.
  pid_t foreign_process(const char* argv0) {
    // The pipe carries the grandchild's pid back, since only the middle process learns it from
    // fork.
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    // The middle process exits right after forking, so the grandchild is re-parented away from
    // this process.
    const pid_t middle = ::fork();
    if (middle == 0) {
      const pid_t grandchild = ::fork();
      if (grandchild == 0) {
        ::close_range(3, ~0U, 0);
        // `argv0` becomes argv[0], which is what /proc shows; sleeping 120 seconds outlasts the
        // test, and TearDown kills it.
        char* argv[] = {const_cast<char*>(argv0), const_cast<char*>("120"), nullptr};
        ::execv("/bin/sleep", argv);
        ::_exit(127);
      }
      // _exit rather than exit, so the forked copy runs none of the test process's exit handlers.
      [[maybe_unused]] auto n = ::write(fds[1], &grandchild, sizeof grandchild);
      ::_exit(0);
    }
    ::close(fds[1]);
    // Stays -1 when the middle process wrote nothing, which the check below turns into a failure
    // value.
    pid_t grandchild = -1;
    [[maybe_unused]] auto n = ::read(fds[0], &grandchild, sizeof grandchild);
    ::close(fds[0]);
    ::waitpid(middle, nullptr, 0);
    if (grandchild <= 0) return -1;
    foreign_.push_back(grandchild);
    // The trailing NUL makes the match end at argv[0]; until execv has run, the cmdline is still
    // the test binary's and does not match.
    const std::string want = std::string(argv0) + '\0';
    EXPECT_TRUE(wait_until([&] { return cmdline_of(grandchild).starts_with(want); }));
    return grandchild;
  }

  // A process of ours, as the browser that shows our windows is.
  pid_t child_process() {
    // A direct child running sleep, recorded so TearDown kills and reaps it.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close_range(3, ~0U, 0);
      char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("120"), nullptr};
      ::execv("/bin/sleep", argv);
      ::_exit(127);
    }
    children_.push_back(pid);
    return pid;
  }

  // Finds the entry whose title, read through text(), equals `title`.
  static const boost::json::object& entry(const boost::json::array& list, std::string_view title) {
    for (const auto& e : list)
      if (text(e.as_object().at("title")) == title) return e.as_object();
    // When nothing matches, the failure is recorded and this static empty object gives the caller
    // a valid reference.
    static const boost::json::object none;
    ADD_FAILURE() << "no entry titled " << title << " in " << json::to_string(list);
    return none;
  }

  // Titles in list order; each entry's title must be a JSON string.
  static std::vector<std::string> titles(const boost::json::array& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.emplace_back(e.as_object().at("title").as_string());
    return out;
  }

  // The id goes to source_rect as decimal text and the answer comes back as compact JSON, compared
  // as a whole string.
  std::string rect(std::string_view kind, unsigned long id) {
    return json::to_string(capture::source_rect(*desktop_, kind, std::to_string(id)));
  }

  Window root_ = 0;
  std::vector<Window> clients_;
  std::unique_ptr<Desktop> desktop_;
  std::vector<pid_t> foreign_;
  std::vector<pid_t> children_;
};

// Every pixel of the picture has the colour (0xRRGGBB).
void expect_filled(const boost::json::value& picture, unsigned long rgb, int width, int height) {
  const auto bmp = decode_bmp(picture);
  ASSERT_EQ(bmp.width, width);
  ASSERT_EQ(bmp.height, height);
  int wrong = 0;
  for (int y = 0; y < bmp.height; ++y)
    for (int x = 0; x < bmp.width; ++x)
      if (bmp.at(x, y, 0) != (rgb & 0xFF) || bmp.at(x, y, 1) != ((rgb >> 8) & 0xFF) ||
          bmp.at(x, y, 2) != ((rgb >> 16) & 0xFF))
        ++wrong;
  EXPECT_EQ(wrong, 0) << "pixels not of colour " << std::hex << rgb;
}

TEST_F(X11Sources, WindowListFiltersLikeTheTaskbarAndFindsProcessesAndGames) {
  const pid_t game = foreign_process("C:\\Games\\cs2.exe");
  const pid_t editor = foreign_process("/opt/editor/editor-bin");
  const pid_t browser = child_process();
  // The browser process is a plain fork and is not checked.
  ASSERT_GT(game, 0);
  ASSERT_GT(editor, 0);
  // Desktop 0 is current, so the window on desktop 1 is left out below.
  set_words(root_, "_NET_CURRENT_DESKTOP", XA_CARDINAL, {0});

  const Window notes = client(20, 20, 200, 120, kRed, "Редактор — заметки", editor);
  // No _NET_WM_NAME; only the Latin-1 WM_NAME set next gives its title, which the list shows as
  // "Café" in UTF-8.
  const Window latin1 = client(30, 30, 100, 50, kRed, nullptr, editor);
  set_bytes(latin1, "WM_NAME", XA_STRING, "Caf\xE9");
  client(40, 40, 300, 200, kGreen, "cs2", game);
  // Unmapped and marked hidden; it is still listed, last, with minimized true.
  const Window minimised = client(50, 50, 120, 90, kRed, "Minimised", editor, false);
  set_states(minimised, {"_NET_WM_STATE_HIDDEN"});
  const Window palette = client(60, 60, 50, 50, kRed, "Palette", editor);
  // The utility and dock windows are absent from the expected list.
  set_words(palette, "_NET_WM_WINDOW_TYPE", XA_ATOM, {atom("_NET_WM_WINDOW_TYPE_UTILITY")});
  const Window panel = client(0, 0, 640, 20, kRed, "Panel", editor);
  set_words(panel, "_NET_WM_WINDOW_TYPE", XA_ATOM, {atom("_NET_WM_WINDOW_TYPE_DOCK")});
  // The first type this program knows decides, whatever comes before it.
  const Window typed = client(70, 70, 50, 50, kRed, "Typed normal", editor);
  // NORMAL is the first known type, so the trailing UTILITY does not drop this window.
  set_words(typed, "_NET_WM_WINDOW_TYPE", XA_ATOM,
            {atom("_VENDOR_WM_WINDOW_TYPE_SPECIAL"), atom("_NET_WM_WINDOW_TYPE_NORMAL"),
             atom("_NET_WM_WINDOW_TYPE_UTILITY")});
  // Every window from here on whose title is missing from the expected list is one the taskbar
  // would not show: skip-taskbar, transient, owned by this process or its child, on another
  // desktop, blank or untitled.
  set_states(client(80, 80, 50, 50, kRed, "Skips the taskbar", editor),
             {"_NET_WM_STATE_SKIP_TASKBAR"});
  XSetTransientForHint(input_, client(90, 90, 50, 50, kRed, "Dialog", editor), notes);
  client(100, 100, 50, 50, kRed, "Own window", static_cast<std::uint32_t>(::getpid()));
  client(110, 110, 50, 50, kRed, "Browser page of ours", static_cast<std::uint32_t>(browser));
  set_words(client(120, 120, 50, 50, kRed, "Other desktop", editor), "_NET_WM_DESKTOP", XA_CARDINAL,
            {1});
  // 0xFFFFFFFF marks a window on all desktops, so it is kept.
  set_words(client(130, 130, 50, 50, kRed, "All desktops", editor), "_NET_WM_DESKTOP", XA_CARDINAL,
            {0xFFFFFFFF});
  // A process id of another machine says nothing about the processes here.
  set_bytes(client(140, 140, 50, 50, kRed, "Remote", game), "WM_CLIENT_MACHINE", XA_STRING,
            "far-away-host");
  // Whitespace only, so left out; the untitled one after it is left out too, while leading spaces
  // are kept untrimmed.
  client(150, 150, 50, 50, kRed, " \t ", editor);
  client(160, 160, 50, 50, kRed, nullptr, editor);
  client(170, 170, 50, 50, kRed, "  Leading spaces", editor);
  const Window full = client(0, 0, 640, 480, kBlue, "Full screen", editor);
  set_states(full, {"_NET_WM_STATE_FULLSCREEN"});
  // Motif hints are flags, functions, decorations, input mode and status; flags 2 makes the
  // decorations field count, and 0 there means none, so this whole-screen window counts as full
  // screen.
  const Window borderless = client(0, 0, 640, 480, kBlue, "Borderless", editor);
  set_words(borderless, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"), {2, 0, 0, 0, 0});
  const Window framed = client(0, 0, 640, 480, kBlue, "Framed cover", editor);
  // The same hints with decorations 1 leave the window framed, so covering the screen alone does
  // not make it full screen.
  set_words(framed, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"), {2, 0, 1, 0, 0});
  publish();

  // false asks for no thumbnails, so every "thumb" is null.
  const auto list = capture::list_windows(*desktop_, false);
  // The game first, then the others topmost first (newest first without a stacking list), the
  // minimised one last.
  EXPECT_EQ(titles(list),
            (std::vector<std::string>{"cs2", "Framed cover", "Borderless", "Full screen",
                                      "  Leading spaces", "Remote", "All desktops", "Typed normal",
                                      "Café", "Редактор — заметки", "Minimised"}));

  const auto& n = entry(list, "Редактор — заметки");
  EXPECT_EQ(text(n.at("id")), std::to_string(notes));
  // The base name of the path that was argv[0].
  EXPECT_EQ(n.at("exe"), "editor-bin");
  EXPECT_TRUE(n.at("game").is_null());
  EXPECT_TRUE(n.at("thumb").is_null());
  EXPECT_EQ(n.at("width"), 200);
  EXPECT_EQ(n.at("height"), 120);
  EXPECT_EQ(n.at("fullscreen"), false);
  EXPECT_EQ(n.at("minimized"), false);

  const auto& g = entry(list, "cs2");
  // The base name is taken after the backslash of a Windows-style path, and that name gives the
  // game.
  EXPECT_EQ(g.at("exe"), "cs2.exe");
  EXPECT_EQ(g.at("game"), "Counter-Strike 2");

  const auto& remote = entry(list, "Remote");
  // Its machine is not this one, so the game's pid gives neither a process nor a game.
  EXPECT_EQ(remote.at("exe"), "");
  EXPECT_TRUE(remote.at("game").is_null());

  EXPECT_EQ(entry(list, "Minimised").at("minimized"), true);
  EXPECT_EQ(entry(list, "Full screen").at("fullscreen"), true);
  EXPECT_EQ(entry(list, "Borderless").at("fullscreen"), true);
  EXPECT_EQ(entry(list, "Framed cover").at("fullscreen"), false);
}

TEST_F(X11Sources, StackingListGivesTheZOrder) {
  // Created Bottom, Top, Middle, so newest first would give Middle, Top, Bottom; the stacking
  // list, bottom-most first, must win.
  const Window bottom = client(0, 0, 50, 50, kRed, "Bottom");
  const Window top = client(0, 0, 50, 50, kRed, "Top");
  client(0, 0, 50, 50, kRed, "Middle");
  const Window middle = clients_.back();
  publish();
  set_words(root_, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {bottom, middle, top});
  // set_words does not sync, unlike publish().
  XSync(input_, False);
  EXPECT_EQ(titles(capture::list_windows(*desktop_, false)),
            (std::vector<std::string>{"Top", "Middle", "Bottom"}));
}

TEST_F(X11Sources, ThumbnailsOfCoveredWindowsAndOfTheScreen) {
  // The root is cleared so its green background is painted and shows in the screen picture.
  XSetWindowBackground(input_, root_, kGreen);
  XClearWindow(input_, root_);
  client(40, 30, 200, 100, kRed, "Covered");
  // Mapped later, so it lies over the covered window's top-left part.
  client(0, 0, 320, 240, kBlue, "Cover");
  publish();

  const auto windows = capture::list_windows(*desktop_, true);
  ASSERT_EQ(windows.size(), 2u);
  // The covered window shows its own content, not the window in front of it.
  expect_filled(entry(windows, "Covered").at("thumb"), kRed, 200, 100);
  // 320×240 comes out as 240×180, a factor of 0.75, while the 200×100 window above keeps its size.
  expect_filled(entry(windows, "Cover").at("thumb"), kBlue, 240, 180);

  const auto screens = capture::list_screens(*desktop_, true);
  ASSERT_EQ(screens.size(), 1u);
  const auto& s = screens[0].as_object();
  // The title carries the screen's number and its 640×480 size.
  EXPECT_EQ(s.at("title"), "Экран 1 (основной) · 640×480");
  EXPECT_EQ(s.at("primary"), true);
  const auto shot = decode_bmp(s.at("thumb"));
  ASSERT_EQ(shot.width, 240);
  ASSERT_EQ(shot.height, 180);
  // Blue where the cover is (the left upper quarter), the root's green elsewhere.
  for (auto [x, y, rgb] : {std::tuple{10, 10, kBlue},
                           {110, 80, kBlue},
                           {200, 40, kGreen},
                           {30, 150, kGreen},
                           {230, 170, kGreen}}) {
    EXPECT_EQ(shot.at(x, y, 0), rgb & 0xFF) << x << "," << y;
    EXPECT_EQ(shot.at(x, y, 1), (rgb >> 8) & 0xFF) << x << "," << y;
    EXPECT_EQ(shot.at(x, y, 2), (rgb >> 16) & 0xFF) << x << "," << y;
  }
}

TEST_F(X11Sources, ReparentedClientIsPlacedAndPicturedWithinItsFrame) {
  // A window manager's frame with a 3-pixel border and a title strip, the client inside it.
  const Window frame = XCreateSimpleWindow(input_, root_, 100, 60, 220, 140, 3, 0xFFFFFF, kGreen);
  const Window inner = client(0, 0, 200, 100, kRed, "Framed");
  // The client's position is relative to the inside of the frame's border, so on the root it sits
  // at 100+3+10 = 113 and 60+3+30 = 93.
  XReparentWindow(input_, inner, frame, 10, 30);
  XMapWindow(input_, frame);
  // Another window over part of the frame and the client.
  client(150, 100, 200, 150, kBlue, "Over it");
  publish();

  EXPECT_EQ(rect("window", inner), R"({"x":113,"y":93,"width":200,"height":100,"hidden":false})");
  const auto list = capture::list_windows(*desktop_, true);
  expect_filled(entry(list, "Framed").at("thumb"), kRed, 200, 100);
}

TEST_F(X11Sources, SourceRectOfHiddenAndClosedWindowsAndOfScreens) {
  const Window w = client(30, 40, 120, 80, kRed, "Plain");
  publish();
  EXPECT_EQ(rect("window", w), R"({"x":30,"y":40,"width":120,"height":80,"hidden":false})");

  // Minimised: unmapped by the window manager and marked hidden; the rectangle stays.
  XUnmapWindow(input_, w);
  // Unmapped and in the hidden state, the rectangle keeps its last size with hidden true.
  set_states(w, {"_NET_WM_STATE_HIDDEN"});
  XSync(input_, False);
  EXPECT_EQ(rect("window", w), R"({"x":30,"y":40,"width":120,"height":80,"hidden":true})");

  XDestroyWindow(input_, w);
  XSync(input_, False);
  // A destroyed window gives an all-zero rectangle marked hidden.
  EXPECT_EQ(rect("window", w), R"({"x":0,"y":0,"width":0,"height":0,"hidden":true})");
  // Ids that cannot name an X window at all.
  EXPECT_EQ(json::to_string(capture::source_rect(*desktop_, "window", "-5")),
            R"({"x":0,"y":0,"width":0,"height":0,"hidden":true})");
  // Too large for a 32-bit X id.
  EXPECT_EQ(json::to_string(capture::source_rect(*desktop_, "window", "99999999999")),
            R"({"x":0,"y":0,"width":0,"height":0,"hidden":true})");

  const auto monitors = desktop_->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  // The monitor handle is passed as a decimal id, like a window's.
  EXPECT_EQ(rect("screen", static_cast<unsigned long>(monitors[0])),
            R"({"x":0,"y":0,"width":640,"height":480,"hidden":false})");
  // An unknown screen gives JSON null, not the zero rectangle an unknown window gives.
  EXPECT_EQ(rect("screen", 12345), "null");
}

TEST_F(X11Sources, ScreensFromRandrMonitors) {
  // Two monitors side by side: the left one takes over the server's output (so the server's own
  // whole-screen monitor goes), the right one is the primary.
  int count = 0;
  // With get_active False the server's own monitor is listed too; it must be the only one and have
  // exactly one output.
  XRRMonitorInfo* existing = XRRGetMonitors(input_, root_, False, &count);
  ASSERT_TRUE(existing && count == 1 && existing[0].noutput == 1);
  const RROutput output = existing[0].outputs[0];
  XRRFreeMonitors(existing);
  // Each monitor is 320×480 at y 0, named by an atom whose id the screen list uses as its id;
  // RIGHT has no output.
  const auto add = [&](const char* name, int x, bool primary, bool with_output) {
    XRRMonitorInfo* m = XRRAllocateMonitor(input_, with_output ? 1 : 0);
    if (with_output) m->outputs[0] = output;
    m->name = atom(name);
    m->primary = primary ? True : False;
    m->x = x;
    m->y = 0;
    m->width = 320;
    m->height = 480;
    m->mwidth = 90;
    m->mheight = 135;
    XRRSetMonitor(input_, root_, m);
    // Frees the structure XRRAllocateMonitor returned.
    XRRFreeMonitors(m);
  };
  add("LEFT", 0, false, true);
  add("RIGHT", 320, true, false);
  client(0, 0, 320, 480, kRed, "Left half");
  const Window right = client(320, 0, 320, 480, kBlue, "Right half");
  set_states(right, {"_NET_WM_STATE_FULLSCREEN"});
  publish();

  const auto screens = capture::list_screens(*desktop_, true);
  ASSERT_EQ(screens.size(), 2u) << json::to_string(screens);
  const auto& first = screens[0].as_object();
  const auto& second = screens[1].as_object();
  // The server lists the primary monitor first, so it is also number 1.
  EXPECT_EQ(first.at("title"), "Экран 1 (основной) · 320×480");
  EXPECT_EQ(text(first.at("id")), std::to_string(atom("RIGHT")));
  EXPECT_EQ(second.at("title"), "Экран 2 · 320×480");
  EXPECT_EQ(text(second.at("id")), std::to_string(atom("LEFT")));
  // Each 320×480 monitor comes out at 240×360, shrunk by 0.75.
  expect_filled(first.at("thumb"), kBlue, 240, 360);
  expect_filled(second.at("thumb"), kRed, 240, 360);

  EXPECT_EQ(rect("screen", atom("RIGHT")),
            R"({"x":320,"y":0,"width":320,"height":480,"hidden":false})");
  // Full screen is judged against the window's own monitor.
  const auto windows = capture::list_windows(*desktop_, false);
  // 320×480 is half the 640×480 screen but all of the right monitor.
  EXPECT_EQ(entry(windows, "Right half").at("fullscreen"), true);
}

TEST_F(X11Sources, IconsFromWindowHints) {
  // 16 x 16 green, then 32 x 32 with a transparent left half and an opaque red right half.
  std::vector<unsigned long> icon{16, 16};
  // 256 = 16×16 opaque green pixels.
  icon.insert(icon.end(), 256, 0xFF00FF00);
  icon.push_back(32);
  icon.push_back(32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) icon.push_back(x < 16 ? 0x00000000UL : 0xFFFF0000UL);
  set_words(client(10, 10, 100, 100, kRed, "With icon"), "_NET_WM_ICON", XA_CARDINAL, icon);
  client(20, 20, 100, 100, kRed, "Without icon");
  // It claims 100×100 pixels but carries three, so no icon is made.
  set_words(client(30, 30, 100, 100, kRed, "Broken icon"), "_NET_WM_ICON", XA_CARDINAL,
            {100, 100, 1, 2, 3});
  publish();

  const auto list = capture::list_windows(*desktop_, false);
  // The 32×32 entry is the one rendered.
  const auto bmp = decode_bmp(entry(list, "With icon").at("icon"));
  ASSERT_EQ(bmp.width, 32);
  ASSERT_EQ(bmp.height, 32);
  EXPECT_EQ(bmp.at(4, 4, 0), 43);  // the client's background behind the transparent half
  EXPECT_EQ(bmp.at(4, 4, 1), 26);
  EXPECT_EQ(bmp.at(4, 4, 2), 16);
  // Blue 0, green 0, red 255: the opaque red half as it is.
  EXPECT_EQ(bmp.at(24, 4, 0), 0);
  EXPECT_EQ(bmp.at(24, 4, 1), 0);
  EXPECT_EQ(bmp.at(24, 4, 2), 255);
  EXPECT_TRUE(entry(list, "Without icon").at("icon").is_null());
  EXPECT_TRUE(entry(list, "Broken icon").at("icon").is_null());
}

TEST_F(X11Sources, LosingTheServerEmptiesTheListsAndDoesNotEndTheProgram) {
  client(10, 10, 100, 100, kRed, "Soon gone");
  publish();
  ASSERT_EQ(capture::list_windows(*desktop_, true).size(), 1u);
  // After this, every call that would reach the server has to cope with it being gone.
  stop_server();
  EXPECT_TRUE(capture::list_windows(*desktop_, true).empty());
  EXPECT_TRUE(capture::list_screens(*desktop_, true).empty());
  // The window created before the loss is no longer reported as a window.
  EXPECT_FALSE(desktop_->is_window(static_cast<NativeHandle>(clients_[0])));
}

TEST(X11SourcesWithoutDisplay, ListsAreEmpty) {
  const char* old = std::getenv("DISPLAY");
  // A copy, because the pointer from getenv need not stay valid once DISPLAY is unset.
  const std::string saved = old ? old : "";
  ::unsetenv("DISPLAY");
  // Made after DISPLAY is unset, so it has no display to open.
  auto desktop = posix::make_desktop();
  EXPECT_TRUE(capture::list_screens(*desktop, true).empty());
  EXPECT_TRUE(capture::list_windows(*desktop, true).empty());
  EXPECT_EQ(json::to_string(capture::source_rect(*desktop, "screen", "1")), "null");
  // DISPLAY is put back only if it was set before; otherwise it stays unset.
  if (old) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace tide::platform
