// The real web client in the loopback front end's browser windows on a private X server: what one
// page sends through the bridge reaches the program's other windows, and what a page asks of its
// window happens to the window the X server holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/loopback/front_end.h"
#include "tide/embedded.h"
#include "tide/json.h"
// Last: Xlib's macros must not reach the headers above.
#include "../support/browser_front_end.h"

namespace tide::shell::loopback {
namespace {

using testing::wait_until;

// Installed in the main window's page: its own connection to the bridge, as the page's script
// makes one, with the calls the tests make from there. It answers an overlay's hello with the
// latest state, as the main window's publisher does.
constexpr std::string_view kDriver = R"js((() => {
  if (window.__ctDriver) return true;
  const m = window.__CT_DESKTOP__;
  const ws = new WebSocket(`ws://${location.host}${m.bridge}?label=${m.label}`);
  const pending = new Map();
  let next = 1;
  const d = { state: null, hellos: 0 };
  const opened = new Promise((ok, fail) => {
    ws.onopen = ok;
    ws.onerror = () => fail(new Error('the bridge refused the page'));
  });
  const send = (msg) => opened.then(() => ws.send(JSON.stringify(msg)));
  ws.onmessage = (e) => {
    const msg = JSON.parse(e.data);
    if (msg.t === 'result') {
      const p = pending.get(msg.id);
      pending.delete(msg.id);
      if (p) msg.ok ? p[0](msg.value) : p[1](new Error(msg.error));
    } else if (msg.t === 'event' && msg.event === 'ct-overlay-hello') {
      d.hellos++;
      if (d.state) send({ t: 'emit', event: 'ct-overlay-state', payload: d.state });
    }
  };
  d.shell = (op, args = {}) => opened.then(() => new Promise((ok, fail) => {
    const id = next++;
    pending.set(id, [ok, fail]);
    ws.send(JSON.stringify({ t: 'shell', id, op, args }));
  }));
  d.emit = (event, payload) => send({ t: 'emit', event, payload });
  d.publish = (state) => { d.state = state; return d.emit('ct-overlay-state', state); };
  window.__ctDriver = d;
  return opened.then(() => true);
})())js";

class BrowserWindowPagesTest : public testing::BrowserFrontEndTest {
 protected:
  std::span<const EmbeddedFile> pages() const override { return web_assets::files(); }

  void SetUp() override {
    BrowserFrontEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(wait_until([&] { return page_says("main", "!!window.__CT_DESKTOP__"); }, kStartUp))
        << "the main window's page did not load";
    const auto installed = evaluate("main", std::string(kDriver));
    ASSERT_TRUE(installed.value && installed.value->is_bool()) << installed.error;
  }

  // A call of the shell's operations from the main window's page: its value, or the error text
  // prefixed with "error: ".
  std::optional<testing::XRect> read_bounds(const std::string& label) {
    auto done = std::make_shared<std::promise<std::optional<WindowBounds>>>();
    auto answer = done->get_future();
    runtime_.post_main([this, done, label] {
      fe_->windows().read_bounds(label,
                                 [done](std::optional<WindowBounds> b) { done->set_value(b); });
    });
    const auto b = answer.get();
    if (!b) return std::nullopt;
    return testing::XRect{static_cast<int>(b->x), static_cast<int>(b->y),
                          static_cast<int>(b->width), static_cast<int>(b->height)};
  }

  std::string shell_op(const std::string& op, const std::string& args_json = "{}") {
    const auto r = evaluate("main", "__ctDriver.shell(" + json::to_string(boost::json::value(op)) +
                                        ", " + args_json +
                                        ").then(v => JSON.stringify(v ?? null), e => 'error: ' + "
                                        "e.message)");
    if (!r.value || !r.value->is_string()) return "no answer: " + r.error;
    return std::string(r.value->get_string());
  }
};

// The overlay's members as its window shows them: name, speaking, and "muted"/"deafened"/"".
constexpr std::string_view kShownMembers = R"js((() => {
  const o = document.querySelector('[data-testid=ct-overlay]');
  if (!o) return null;
  const flag = (li) => {
    const f = li.querySelector('.ct-overlay-flag')?.textContent ?? '';
    return f === '🔇' ? 'deafened' : f ? 'muted' : '';
  };
  return JSON.stringify({
    channel: o.querySelector('.ct-overlay-channel')?.textContent ?? '',
    members: [...o.querySelectorAll('.ct-overlay-member')].map((li) => [
      li.querySelector('.ct-overlay-name')?.textContent ?? '', li.dataset.speaking === 'true', flag(li)]),
  });
})())js";

std::string member(std::string_view id, std::string_view name, bool speaking, bool muted,
                   bool self = false) {
  return json::to_string(boost::json::object{{"id", id},
                                             {"name", name},
                                             {"speaking", speaking},
                                             {"muted", muted},
                                             {"deafened", false},
                                             {"self", self},
                                             {"avatar", nullptr}});
}

std::string overlay_state(const std::vector<std::string>& members, int ts) {
  std::string list;
  for (const auto& m : members) list += (list.empty() ? "" : ",") + m;
  return R"({"channelName":"Общий","corner":"top-left","ts":)" + std::to_string(ts) +
         R"(,"members":[)" + list + "]}";
}

TEST_F(BrowserWindowPagesTest, VoiceOverlayShowsTheRoomAndFollowsIt) {
  const auto me = member("u-me", "Я", false, false, true);
  // The state the main window holds before the overlay exists: the overlay gets it by asking.
  ASSERT_TRUE(page_says("main", "__ctDriver.publish(" +
                                    overlay_state({me, member("u-boris", "Борис", true, false),
                                                   member("u-anna", "Анна", false, true)},
                                                  1) +
                                    ").then(() => true)"));
  ASSERT_EQ(shell_op("webview:create", R"({label: 'overlay', url: 'index.html#overlay',
      title: 'Corvin Tide overlay', width: 216, height: 340, x: 16, y: 16, focus: false,
      transparent: true, decorations: false, alwaysOnTop: true, skipTaskbar: true,
      focusable: false, shadow: false, resizable: false})"),
            "null");

  const auto shows = [&](const std::string& expected) {
    std::string last;
    const bool ok = wait_until(
        [&] {
          const auto r = evaluate("overlay", std::string(kShownMembers));
          last = r.value && r.value->is_string() ? std::string(r.value->get_string()) : r.error;
          return last == expected;
        },
        kStartUp);
    return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "shows " << last;
  };
  EXPECT_TRUE(shows(
      R"({"channel":"Общий","members":[["Я",false,""],["Борис",true,""],["Анна",false,"muted"]]})"));
  EXPECT_TRUE(page_says("main", "__ctDriver.hellos > 0"))
      << "the overlay's hello did not reach the main window";
  // The browser makes no window narrower than its minimum: the overlay is that wide where it was
  // asked to be, and that is the size the program reads back.
  const testing::XRect overlay_rect{16, 16, kMinWindowWidth, 340};
  EXPECT_TRUE(wait_until([&] { return x_shows(overlay_rect); }, kStartUp)) << describe_top_levels();
  EXPECT_EQ(read_bounds("overlay"), overlay_rect);

  // The user mutes, Борис stops speaking and Вера joins speaking.
  ASSERT_TRUE(page_says("main", "__ctDriver.publish(" +
                                    overlay_state({member("u-me", "Я", false, true, true),
                                                   member("u-vera", "Вера", true, false),
                                                   member("u-anna", "Анна", false, true),
                                                   member("u-boris", "Борис", false, false)},
                                                  2) +
                                    ").then(() => true)"));
  EXPECT_TRUE(shows(
      R"({"channel":"Общий","members":[["Я",false,"muted"],["Вера",true,""],["Анна",false,"muted"],["Борис",false,""]]})"));

  // Анна leaves.
  ASSERT_TRUE(page_says("main", "__ctDriver.publish(" +
                                    overlay_state({member("u-me", "Я", false, true, true),
                                                   member("u-vera", "Вера", true, false),
                                                   member("u-boris", "Борис", false, false)},
                                                  3) +
                                    ").then(() => true)"));
  EXPECT_TRUE(shows(
      R"({"channel":"Общий","members":[["Я",false,"muted"],["Вера",true,""],["Борис",false,""]]})"));
}

// Records every ping the pointer overlay draws, however briefly it stays.
constexpr std::string_view kWatchPings = R"js((() => {
  const root = document.querySelector('[data-testid=ct-pointers]');
  if (!root) return false;
  window.__ctDrawn = [];
  const seen = (el) => window.__ctDrawn.push([
    el.querySelector('.ct-pointer-name')?.textContent ?? '', el.style.left, el.style.top]);
  new MutationObserver((changes) => {
    for (const c of changes)
      for (const n of c.addedNodes)
        if (n instanceof HTMLElement && n.classList.contains('ct-pointer-ping')) seen(n);
  }).observe(root, { childList: true });
  root.querySelectorAll('.ct-pointer-ping').forEach(seen);
  return true;
})())js";

TEST_F(BrowserWindowPagesTest, PointerOverlayDrawsThePingsThePageSends) {
  ASSERT_EQ(shell_op("webview:create", R"({label: 'pointers', url: 'index.html#pointers',
      title: 'Corvin Tide pointers', width: 800, height: 600, focus: false, transparent: true,
      decorations: false, alwaysOnTop: true, skipTaskbar: true, focusable: false,
      resizable: false})"),
            "null");
  ASSERT_TRUE(wait_until([&] { return page_says("pointers", std::string(kWatchPings)); }, kStartUp))
      << "the pointer overlay's page did not start";
  // The overlay listens once its page has the bridge; what is sent after that reaches it.
  ASSERT_TRUE(wait_until(
      [&] {
        const auto labels = fe_->server().connected_labels();
        return std::find(labels.begin(), labels.end(), "pointers") != labels.end();
      },
      kStartUp));

  // A ping without a usable position is dropped; the next one is drawn where it points.
  ASSERT_TRUE(page_says("main",
                        R"(__ctDriver.emit('ct-pointer-ping', {name: 'Борис', id: 'u-boris',
                           x: 'left', y: 0.5}).then(() => __ctDriver.emit('ct-pointer-ping',
                           {name: 'Анна', id: 'u-anna', x: 0.25, y: 0.75})).then(() => true))"));
  std::string drawn;
  EXPECT_TRUE(wait_until(
      [&] {
        const auto r = evaluate("pointers", "JSON.stringify(window.__ctDrawn)");
        drawn = r.value && r.value->is_string() ? std::string(r.value->get_string()) : r.error;
        return drawn != "[]";
      },
      kStartUp));
  EXPECT_EQ(drawn, R"([["Анна","25%","75%"]])");

  // The main window lays the overlay over the shared source's rectangle.
  EXPECT_EQ(shell_op("webview:set-size", "{label: 'pointers', width: 900, height: 500}"), "null");
  EXPECT_EQ(shell_op("webview:set-position", "{label: 'pointers', x: 100, y: 120}"), "null");
  EXPECT_TRUE(wait_until(
      [&] {
        return x_shows({100, 120, 900, 500});
      },
      kStartUp))
      << describe_top_levels();
  EXPECT_EQ(shell_op("webview:bounds", "{label: 'pointers'}"),
            R"({"left":100,"top":120,"width":900,"height":500,"windowState":"normal"})");
}

// The main window as the page and the X server see it.
class BrowserWindowOpsTest : public BrowserWindowPagesTest {
 protected:
  // The X server's word on the main window, while it is the only top-level window.
  // The main window's X window, while it is the only top-level window.
  std::optional<Window> x_main_window() {
    const auto tops = top_level_windows();
    if (tops.size() != 1) return std::nullopt;
    return tops.front().first;
  }
  std::optional<testing::XRect> x_main() {
    const auto tops = top_levels();
    if (tops.size() != 1) return std::nullopt;
    return tops.front();
  }
  // Waits until the main window is the only top-level window and has `rect`.
  ::testing::AssertionResult x_main_becomes(testing::XRect rect) {
    if (wait_until([&] { return x_main() == rect; }, kStartUp))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the X server shows " << describe_top_levels();
  }
  ::testing::AssertionResult x_shows_nothing() {
    if (wait_until([&] { return top_levels().empty(); }, kStartUp))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the X server shows " << describe_top_levels();
  }
  // The bounds the page is told, as {left, top, width, height, windowState}.
  std::string bounds_text(const testing::XRect& r, std::string_view state = "normal") {
    return json::to_string(boost::json::object{{"left", r.x},
                                               {"top", r.y},
                                               {"width", r.width},
                                               {"height", r.height},
                                               {"windowState", state}});
  }

  // Resizing and moving from the page, which works with or without a window manager.
  void check_size_and_position() {
    ASSERT_TRUE(wait_until([&] { return x_main().has_value(); }, kStartUp))
        << describe_top_levels();
    const auto first = *x_main();
    EXPECT_EQ(shell_op("window:bounds"), bounds_text(first));

    EXPECT_EQ(shell_op("window:set-size", "{width: 1000, height: 720}"), "null");
    EXPECT_TRUE(x_main_becomes({first.x, first.y, 1000, 720}));
    EXPECT_EQ(shell_op("window:inner-size"), R"({"width":1000,"height":720})");

    // The main window is never made smaller than its minimum of 960 x 600.
    EXPECT_EQ(shell_op("window:set-size", "{width: 400, height: 300}"), "null");
    EXPECT_TRUE(x_main_becomes({first.x, first.y, 960, 600}));

    EXPECT_EQ(shell_op("window:set-position", "{x: 40, y: 30}"), "null");
    EXPECT_TRUE(x_main_becomes({40, 30, 960, 600}));
    EXPECT_EQ(shell_op("window:outer-position"), R"({"x":40,"y":30})");
    EXPECT_EQ(shell_op("window:bounds"), bounds_text({40, 30, 960, 600}));
  }
};

// The bare X server: no window manager stands between the browser and its windows.
class BrowserWindowOpsBareTest : public BrowserWindowOpsTest {};

class BrowserWindowOpsManagedTest : public BrowserWindowOpsTest {
 protected:
  bool with_window_manager() const override { return true; }
};

TEST_F(BrowserWindowOpsBareTest, SizeAndPositionFromThePageReachTheXServer) {
  check_size_and_position();
}

TEST_F(BrowserWindowOpsManagedTest, SizeAndPositionFromThePageReachTheXServer) {
  check_size_and_position();
}

TEST_F(BrowserWindowOpsManagedTest, StateFocusAndVisibilityFromThePageReachTheXServer) {
  ASSERT_TRUE(wait_until([&] { return x_main().has_value(); }, kStartUp)) << describe_top_levels();
  ASSERT_EQ(shell_op("window:set-position", "{x: 40, y: 30}"), "null");
  const testing::XRect normal{40, 30, 900, 700};
  ASSERT_TRUE(x_main_becomes(normal));

  EXPECT_EQ(shell_op("window:minimize"), "null");
  EXPECT_TRUE(x_shows_nothing());
  EXPECT_EQ(shell_op("window:is-minimized"), "true");
  EXPECT_EQ(shell_op("window:unminimize"), "null");
  EXPECT_TRUE(x_main_becomes(normal));
  EXPECT_EQ(shell_op("window:is-minimized"), "false");

  EXPECT_EQ(shell_op("window:maximize"), "null");
  EXPECT_TRUE(x_main_becomes({0, 0, 1280, 1024}));
  EXPECT_EQ(shell_op("window:is-maximized"), "true");
  // A new size leaves the maximised state for the normal one with that size.
  EXPECT_EQ(shell_op("window:set-size", "{width: 1100, height: 750}"), "null");
  EXPECT_TRUE(x_main_becomes({40, 30, 1100, 750}));
  EXPECT_EQ(shell_op("window:is-maximized"), "false");
  EXPECT_EQ(shell_op("window:toggle-maximize"), "null");
  EXPECT_TRUE(x_main_becomes({0, 0, 1280, 1024}));
  EXPECT_EQ(shell_op("window:toggle-maximize"), "null");
  EXPECT_TRUE(x_main_becomes({40, 30, 1100, 750}));

  // A browser window cannot be hidden and keep its page: hiding is minimising.
  EXPECT_EQ(shell_op("window:hide"), "null");
  EXPECT_TRUE(x_shows_nothing());
  EXPECT_EQ(shell_op("window:show"), "null");
  EXPECT_TRUE(x_main_becomes({40, 30, 1100, 750}));

  // A new window takes the focus; the page takes it back.
  const auto main_window = x_main_window();
  ASSERT_TRUE(main_window);
  EXPECT_EQ(shell_op("webview:create",
                     "{label: 'stream-a', url: 'index.html', width: 600, "
                     "height: 400, x: 300, y: 300}"),
            "null");
  EXPECT_TRUE(wait_until(
      [&] {
        return x_shows({300, 300, 600, 400});
      },
      kStartUp))
      << describe_top_levels();
  EXPECT_TRUE(wait_until([&] { return x_focus() != main_window; }, kStartUp));
  EXPECT_EQ(shell_op("window:set-focus"), "null");
  EXPECT_TRUE(wait_until([&] { return x_focus() == main_window; }, kStartUp));

  // What this front end cannot do is refused, not pretended.
  EXPECT_EQ(shell_op("window:set-always-on-top", "{enabled: true}"),
            "error: window:set-always-on-top is not available on this front end");
  EXPECT_EQ(shell_op("window:set-min-size", "{width: 320, height: 420}"),
            "error: window:set-min-size is not available on this front end");
}

}  // namespace
}  // namespace tide::shell::loopback
