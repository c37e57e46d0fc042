// Monitors, windows and their pictures from the X server: monitors from RandR, windows from the
// window manager's client list with their extended window manager hints (titles, icons, process
// ids, states and types). One connection serves every call, opened on first use and again after
// the server was lost; a mutex keeps one call at a time on it, and each call runs inside an error
// trap, since any window may vanish between two requests.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/posix/backends_posix.h"
#include "platform/posix/x11_display.h"
#include "platform/posix/x11_grab.h"
#include "platform/posix/x11_icon.h"
#include "tide/text.h"

namespace tide::platform::posix {
namespace {

// X resource ids and atoms use 29 bits; anything else cannot name one.
constexpr NativeHandle kMaxXid = 0x1FFFFFFF;
// Reads of a property stop here: a title longer than 64 KB or an icon set larger than 8 MB is not
// worth the bridge's time.
constexpr long kMaxTextWords = 16384;
constexpr long kMaxIconWords = 1 << 21;
constexpr long kMaxListWords = 1 << 16;
// Icon handles carry the window with a tag for where its picture comes from.
constexpr std::uint64_t kNetWmIconTag = std::uint64_t{1} << 32;
constexpr int kIconicState = 3;  // ICCCM WM_STATE
constexpr unsigned long kMotifDecorationsFlag = 2;
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

enum AtomId : std::size_t {
  kClientList,
  kClientListStacking,
  kWmName,
  kUtf8String,
  kCompoundText,
  kWmIcon,
  kWmPid,
  kWmState,
  kStateHidden,
  kStateFullscreen,
  kStateSkipTaskbar,
  kWmWindowType,
  kTypeNormal,
  kTypeDialog,
  kWmDesktop,
  kCurrentDesktop,
  kIcccmWmState,
  kMotifWmHints,
  kAtomCount
};
constexpr std::array<const char*, kAtomCount> kAtomNames = {"_NET_CLIENT_LIST",
                                                            "_NET_CLIENT_LIST_STACKING",
                                                            "_NET_WM_NAME",
                                                            "UTF8_STRING",
                                                            "COMPOUND_TEXT",
                                                            "_NET_WM_ICON",
                                                            "_NET_WM_PID",
                                                            "_NET_WM_STATE",
                                                            "_NET_WM_STATE_HIDDEN",
                                                            "_NET_WM_STATE_FULLSCREEN",
                                                            "_NET_WM_STATE_SKIP_TASKBAR",
                                                            "_NET_WM_WINDOW_TYPE",
                                                            "_NET_WM_WINDOW_TYPE_NORMAL",
                                                            "_NET_WM_WINDOW_TYPE_DIALOG",
                                                            "_NET_WM_DESKTOP",
                                                            "_NET_CURRENT_DESKTOP",
                                                            "WM_STATE",
                                                            "_MOTIF_WM_HINTS"};

// Window types that the taskbar does not show either: docks, panels, menus, tool palettes,
// splash screens, notifications and the desktop itself.
constexpr std::array<const char*, 12> kAccessoryTypes = {
    "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",       "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",       "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",         "_NET_WM_WINDOW_TYPE_DND"};

struct Connection {
  DisplayPtr display;
  Window root = 0;
  std::array<Atom, kAtomCount> atoms{};
  std::array<Atom, kAccessoryTypes.size()> accessory_types{};
  bool randr_monitors = false;  // RandR 1.5: monitors of their own, with names and a primary flag

  Display* d() const { return display.get(); }
  Atom atom(AtomId id) const { return atoms[id]; }
};

struct Monitor {
  NativeHandle id;
  MonitorInfo info;
};

std::optional<Window> as_window(NativeHandle h) {
  if (h <= 0 || h > kMaxXid) return std::nullopt;
  return static_cast<Window>(h);
}

struct XFreeDeleter {
  void operator()(unsigned char* p) const {
    if (p) XFree(p);
  }
};

struct RawProperty {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  std::unique_ptr<unsigned char, XFreeDeleter> data;
};

std::optional<RawProperty> read_property(const Connection& c, Window w, Atom property, Atom type,
                                         long max_words) {
  RawProperty p;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(c.d(), w, property, 0, max_words, False, type, &p.type, &p.format,
                         &p.items, &after, &data) != Success)
    return std::nullopt;
  p.data.reset(data);
  if (p.type == 0 || !p.data) return std::nullopt;  // absent, or of another type than asked
  return p;
}

// A property of 32-bit values; Xlib hands them over in longs.
std::optional<std::vector<std::uint32_t>> read_words(const Connection& c, Window w, Atom property,
                                                     Atom type, long max_words) {
  auto p = read_property(c, w, property, type, max_words);
  if (!p || p->format != 32) return std::nullopt;
  const auto* longs = reinterpret_cast<const unsigned long*>(p->data.get());
  std::vector<std::uint32_t> out(p->items);
  for (unsigned long i = 0; i < p->items; ++i) out[i] = static_cast<std::uint32_t>(longs[i]);
  return out;
}

bool contains(const std::vector<std::uint32_t>& words, Atom atom) {
  return std::find(words.begin(), words.end(), static_cast<std::uint32_t>(atom)) != words.end();
}

std::u16string latin1_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (unsigned char ch : s) out.push_back(static_cast<char16_t>(ch));
  return out;
}

// A text property in whatever encoding its type names; nullopt when absent or not text.
std::optional<std::u16string> read_text(const Connection& c, Window w, Atom property) {
  auto p = read_property(c, w, property, AnyPropertyType, kMaxTextWords);
  if (!p || p->format != 8) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(p->data.get()), p->items);
  if (p->type == c.atom(kUtf8String)) return text::utf8_to_utf16(bytes);
  if (p->type == XA_STRING) return latin1_to_utf16(bytes);
  if (p->type == c.atom(kCompoundText)) {
    XTextProperty tp{p->data.get(), p->type, p->format, p->items};
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(c.d(), &tp, &list, &count) < Success || !list)
      return std::nullopt;
    std::string joined;
    for (int i = 0; i < count; ++i) joined += list[i];
    XFreeStringList(list);
    return text::utf8_to_utf16(joined);
  }
  return std::nullopt;
}

std::vector<Monitor> read_monitors(const Connection& c) {
  std::vector<Monitor> out;
  if (c.randr_monitors) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(c.d(), c.root, True, &count);
    for (int i = 0; list && i < count; ++i) {
      const XRRMonitorInfo& m = list[i];
      const Rect r{m.x, m.y, m.x + m.width, m.y + m.height};
      out.push_back({static_cast<NativeHandle>(m.name), {r, r, m.primary != 0}});
    }
    if (list) XRRFreeMonitors(list);
    // Servers need not name a primary output, though there always is one to the user (and to
    // the share picker): the first monitor is taken, as the server would put a primary first.
    if (!out.empty() &&
        std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.info.primary; }))
      out.front().info.primary = true;
  }
  if (out.empty()) {
    // Without RandR the whole screen is the one monitor, named by its root window.
    XWindowAttributes ra;
    if (XGetWindowAttributes(c.d(), c.root, &ra)) {
      const Rect r{0, 0, ra.width, ra.height};
      out.push_back({static_cast<NativeHandle>(c.root), {r, r, true}});
    }
  }
  return out;
}

// The window's own area in root coordinates: what a share of it shows.
std::optional<Rect> client_rect(const Connection& c, Window w) {
  XWindowAttributes wa;
  if (!XGetWindowAttributes(c.d(), w, &wa)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(c.d(), w, c.root, 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, x + wa.width, y + wa.height};
}

bool has_state(const Connection& c, Window w, AtomId state) {
  const auto states = read_words(c, w, c.atom(kWmState), XA_ATOM, kMaxListWords);
  return states && contains(*states, c.atom(state));
}

bool iconic(const Connection& c, Window w) {
  if (has_state(c, w, kStateHidden)) return true;
  const auto icccm = read_words(c, w, c.atom(kIcccmWmState), c.atom(kIcccmWmState), 2);
  return icccm && !icccm->empty() && (*icccm)[0] == kIconicState;
}

std::string host_name() {
  std::array<char, HOST_NAME_MAX + 1> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  return buf.data();
}

// /proc/<pid>/stat names the parent after the command name, which may itself hold ") ".
std::optional<std::uint32_t> parent_process(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long long parent = -1;
  if (!(rest >> state >> parent) || parent < 0 || parent > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(parent);
}

// Same naming as the process table: the program's first argument (which also names Windows
// programs run through a compatibility layer, "C:\Games\cs2.exe"), else the executable link.
std::optional<std::string> process_image(std::uint32_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream in(dir + "/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(in, argv0, '\0');
  if (!argv0.empty()) return argv0;
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink((dir + "/exe").c_str(), buf.data(), buf.size());
  if (n > 0) return std::string(buf.data(), static_cast<std::size_t>(n));
  return std::nullopt;
}

class X11Desktop final : public Desktop {
 public:
  X11Desktop() = default;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;
  ~X11Desktop() override {
    if (conn_ && lost_.load()) abandon_lost(conn_->display);
  }

  std::vector<NativeHandle> monitors() override {
    return with_display(std::vector<NativeHandle>{}, [](Connection& c) {
      std::vector<NativeHandle> ids;
      for (const Monitor& m : read_monitors(c)) ids.push_back(m.id);
      return ids;
    });
  }

  std::optional<MonitorInfo> monitor_info(NativeHandle monitor) override {
    return with_display(std::optional<MonitorInfo>{},
                        [monitor](Connection& c) -> std::optional<MonitorInfo> {
                          for (const Monitor& m : read_monitors(c))
                            if (m.id == monitor) return m.info;
                          return std::nullopt;
                        });
  }

  NativeHandle monitor_from_window(NativeHandle window) override {
    const auto w = as_window(window);
    if (!w) return 0;
    return with_display(NativeHandle{0}, [w](Connection& c) -> NativeHandle {
      const auto rect = client_rect(c, *w);
      if (!rect) return 0;
      // The monitor sharing the most area with the window, else the one nearest to its centre.
      NativeHandle best = 0;
      long long best_overlap = 0;
      long long best_distance = LLONG_MAX;
      const long long cx = (rect->left + rect->right) / 2;
      const long long cy = (rect->top + rect->bottom) / 2;
      for (const Monitor& m : read_monitors(c)) {
        const Rect& r = m.info.monitor;
        const long long ow = std::min(rect->right, r.right) - std::max(rect->left, r.left);
        const long long oh = std::min(rect->bottom, r.bottom) - std::max(rect->top, r.top);
        const long long overlap = ow > 0 && oh > 0 ? ow * oh : 0;
        const long long dx = std::max({r.left - cx, 0LL, cx - r.right});
        const long long dy = std::max({r.top - cy, 0LL, cy - r.bottom});
        const long long distance = dx * dx + dy * dy;
        if (overlap > best_overlap ||
            (best_overlap == 0 && overlap == 0 && distance < best_distance)) {
          best = m.id;
          best_overlap = overlap;
          best_distance = distance;
        }
      }
      return best;
    });
  }

  std::vector<NativeHandle> top_level_windows() override {
    return with_display(std::vector<NativeHandle>{}, [](Connection& c) {
      std::vector<NativeHandle> out;
      // The stacking list runs bottom to top; the plain list, oldest first, stands in for it.
      auto list = read_words(c, c.root, c.atom(kClientListStacking), XA_WINDOW, kMaxListWords);
      if (!list || list->empty())
        list = read_words(c, c.root, c.atom(kClientList), XA_WINDOW, kMaxListWords);
      if (list && !list->empty()) {
        for (auto it = list->rbegin(); it != list->rend(); ++it)
          out.push_back(static_cast<NativeHandle>(*it));
        return out;
      }
      // No window manager: the root's children, also bottom to top.
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(c.d(), c.root, &root, &parent, &children, &count) && children) {
        for (unsigned i = count; i-- > 0;) out.push_back(static_cast<NativeHandle>(children[i]));
        XFree(children);
      }
      return out;
    });
  }

  bool is_visible(NativeHandle window) override {
    return on_window(window, false, [](Connection& c, Window w) {
      XWindowAttributes wa;
      if (!XGetWindowAttributes(c.d(), w, &wa)) return false;
      // Menus and tooltips bypass the window manager and are never offered.
      if (wa.override_redirect || wa.c_class == InputOnly) return false;
      // A minimised window counts as visible, as it does for the taskbar.
      return wa.map_state == IsViewable || iconic(c, w);
    });
  }

  bool has_owner(NativeHandle window) override {
    return on_window(window, false, [](Connection& c, Window w) {
      Window owner = 0;
      return XGetTransientForHint(c.d(), w, &owner) != 0 && owner != 0;
    });
  }

  std::uint32_t style(NativeHandle window) override {
    return on_window(window, std::uint32_t{0}, [](Connection& c, Window w) -> std::uint32_t {
      if (has_state(c, w, kStateFullscreen)) return 0;
      // Motif hints: flags, functions, decorations, ...; decorations 0 asks for no frame at all.
      const auto hints = read_words(c, w, c.atom(kMotifWmHints), AnyPropertyType, 5);
      if (hints && hints->size() >= 3 && ((*hints)[0] & kMotifDecorationsFlag) && (*hints)[2] == 0)
        return 0;
      return kStyleCaption;
    });
  }

  std::uint32_t ex_style(NativeHandle window) override {
    return on_window(window, std::uint32_t{0}, [](Connection& c, Window w) -> std::uint32_t {
      if (has_state(c, w, kStateSkipTaskbar)) return kExStyleToolWindow;
      const auto types = read_words(c, w, c.atom(kWmWindowType), XA_ATOM, kMaxListWords);
      if (!types) return 0;
      // Listed in order of preference: the first type we know decides.
      for (std::uint32_t t : *types) {
        if (t == c.atom(kTypeNormal) || t == c.atom(kTypeDialog)) return 0;
        if (std::find(c.accessory_types.begin(), c.accessory_types.end(), t) !=
            c.accessory_types.end())
          return kExStyleToolWindow;
      }
      return 0;
    });
  }

  std::optional<bool> is_cloaked(NativeHandle window) override {
    // Windows on another virtual desktop are the ones the user cannot see.
    return on_window(
        window, std::optional<bool>{}, [](Connection& c, Window w) -> std::optional<bool> {
          const auto own = read_words(c, w, c.atom(kWmDesktop), XA_CARDINAL, 1);
          const auto current = read_words(c, c.root, c.atom(kCurrentDesktop), XA_CARDINAL, 1);
          if (!own || own->empty() || !current || current->empty()) return std::nullopt;
          return (*own)[0] != kAllDesktops && (*own)[0] != (*current)[0];
        });
  }

  std::u16string window_text(NativeHandle window) override {
    return on_window(window, std::u16string{}, [](Connection& c, Window w) {
      auto title = read_text(c, w, c.atom(kWmName));
      if (!title || title->empty()) title = read_text(c, w, XA_WM_NAME);
      return title.value_or(std::u16string{});
    });
  }

  std::uint32_t window_process_id(NativeHandle window) override {
    return on_window(window, std::uint32_t{0}, [this](Connection& c, Window w) -> std::uint32_t {
      const auto pid = read_words(c, w, c.atom(kWmPid), XA_CARDINAL, 1);
      if (!pid || pid->empty()) return 0;
      // A process id from a program on another machine names nothing here.
      if (const auto machine = read_text(c, w, XA_WM_CLIENT_MACHINE);
          machine && *machine != text::utf8_to_utf16(host_name_))
        return 0;
      return (*pid)[0];
    });
  }

  std::uint32_t own_process_id() override { return static_cast<std::uint32_t>(::getpid()); }

  bool is_own_process(std::uint32_t pid) override {
    // Our windows are pages of a browser we started: its processes descend from ours.
    const std::uint32_t own = own_process_id();
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
      if (pid == own) return true;
      const auto parent = parent_process(pid);
      if (!parent) return false;
      pid = *parent;
    }
    return false;
  }

  std::optional<std::u16string> process_image_path(std::uint32_t pid) override {
    if (pid == 0) return std::nullopt;
    const auto image = process_image(pid);
    if (!image) return std::nullopt;
    return text::utf8_to_utf16(*image);
  }

  std::optional<Rect> window_rect(NativeHandle window) override {
    return on_window(window, std::optional<Rect>{},
                     [](Connection& c, Window w) { return client_rect(c, w); });
  }

  bool is_iconic(NativeHandle window) override {
    return on_window(window, false, [](Connection& c, Window w) { return iconic(c, w); });
  }

  bool is_window(NativeHandle window) override {
    return on_window(window, false, [](Connection& c, Window w) {
      XWindowAttributes wa;
      return XGetWindowAttributes(c.d(), w, &wa) != 0;
    });
  }

  // A share shows the window's own area without the window manager's frame, and window_rect
  // already gives that area.
  std::optional<Rect> frame_bounds(NativeHandle) override { return std::nullopt; }

  bool capture_screen_area(const Rect& source, int tw, int th,
                           std::span<std::uint8_t> out) override {
    return with_display(
        false, [&](Connection& c) { return grab_screen_area(c.d(), source, tw, th, out); });
  }

  bool capture_window(NativeHandle window, int, int, int tw, int th,
                      std::span<std::uint8_t> out) override {
    // The window's current size is read with the picture: it may have changed since the listing
    // read its rectangle.
    return on_window(window, false,
                     [&](Connection& c, Window w) { return grab_window(c.d(), w, tw, th, out); });
  }

  std::uint64_t window_icon(NativeHandle window, IconQuery query) override {
    // Only the hinted icon exists here; the class and small-icon fall-backs are Windows notions.
    if (query != IconQuery::big_message) return 0;
    return on_window(window, std::uint64_t{0}, [](Connection& c, Window w) -> std::uint64_t {
      const auto head = read_words(c, w, c.atom(kWmIcon), XA_CARDINAL, 2);
      if (!head || head->size() < 2 || (*head)[0] == 0 || (*head)[1] == 0) return 0;
      return kNetWmIconTag | w;
    });
  }

  bool render_icon(std::uint64_t icon, std::span<std::uint8_t> out) override {
    if ((icon & ~std::uint64_t{0xFFFFFFFF}) != kNetWmIconTag) return false;
    return on_window(
        static_cast<NativeHandle>(icon & 0xFFFFFFFF), false, [out](Connection& c, Window w) {
          const auto words = read_words(c, w, c.atom(kWmIcon), XA_CARDINAL, kMaxIconWords);
          return words && render_net_wm_icon(*words, out);
        });
  }

 private:
  template <typename R, typename F>
  R with_display(R fallback, F&& body) {
    std::lock_guard lock(mutex_);
    Connection* c = connection();
    if (!c) return fallback;
    XErrorTrap trap;
    R result = body(*c);
    // Errors of requests that have no reply arrive by now, while the trap still holds them.
    XSync(c->d(), False);
    if (lost_.load()) return fallback;
    return result;
  }

  template <typename R, typename F>
  R on_window(NativeHandle handle, R fallback, F&& body) {
    const auto w = as_window(handle);
    if (!w) return fallback;
    return with_display(std::move(fallback), [&](Connection& c) { return body(c, *w); });
  }

  Connection* connection() {
    if (conn_ && lost_.load()) {
      abandon_lost(conn_->display);
      conn_.reset();
    }
    if (conn_) return &*conn_;
    auto opened = open_display("the share picker", &lost_);
    auto* display = std::get_if<DisplayPtr>(&opened);
    if (!display) return nullptr;
    Connection c;
    c.display = std::move(*display);
    c.root = DefaultRootWindow(c.d());
    XInternAtoms(c.d(), const_cast<char**>(kAtomNames.data()), static_cast<int>(kAtomNames.size()),
                 False, c.atoms.data());
    XInternAtoms(c.d(), const_cast<char**>(kAccessoryTypes.data()),
                 static_cast<int>(kAccessoryTypes.size()), False, c.accessory_types.data());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    c.randr_monitors = XRRQueryExtension(c.d(), &event_base, &error_base) &&
                       XRRQueryVersion(c.d(), &major, &minor) &&
                       (major > 1 || (major == 1 && minor >= 5));
    conn_ = std::move(c);
    return &*conn_;
  }

  std::mutex mutex_;
  std::atomic<bool> lost_{false};
  std::optional<Connection> conn_;
  const std::string host_name_ = host_name();
};

}  // namespace

std::unique_ptr<Desktop> make_desktop() {
  return std::make_unique<X11Desktop>();
}

}  // namespace tide::platform::posix
