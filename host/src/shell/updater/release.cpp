/*
 * Reads the update manifest, then decides whether its version is newer and how to install it.
 * parse_version turns text like "v1.2.3-rc.1+b7" into three numbers and a pre-release tag. compare
 * orders versions by those numbers and then by compare_pre, and is_newer treats unparseable text
 * as not newer. parse_manifest takes the version, notes, date, and this target's installer URL and
 * signature from the JSON, keyed by this_target. install_plan turns the downloaded file into a
 * command line for the system.
 */
#include "shell/updater/release.h"

#include <charconv>

#include "tide/json.h"

namespace tide::shell::updater {
namespace {

// Leading zeros are refused, so "01" fails while "0" passes. from_chars must consume all the text
// and fails on values beyond unsigned long long.
std::optional<unsigned long long> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Pre-release parts compare field by field: numbers numerically and below words.
int compare_pre(std::string_view a, std::string_view b) {
  // A version without a pre-release ranks above one with it, e.g. an empty a against "rc" gives 1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (true) {
    const auto da = a.find('.'), db = b.find('.');
    const auto fa = a.substr(0, da), fb = b.substr(0, db);
    const bool na = all_digits(fa), nb = all_digits(fb);
    if (na && nb) {
      // Digit fields are compared by length first and then as text, which orders them numerically
      // without converting, e.g. "9" < "10".
      if (fa.size() != fb.size()) return fa.size() < fb.size() ? -1 : 1;
      if (fa != fb) return fa < fb ? -1 : 1;
    } else if (na != nb) {
      // A number ranks below a word, e.g. "1" < "alpha".
      return na ? -1 : 1;
    } else if (fa != fb) {
      // Words compare in ASCII order, so uppercase letters sort before lowercase.
      return fa < fb ? -1 : 1;
    }
    // When one side runs out of fields and all earlier fields are equal, the shorter side ranks
    // lower, e.g. "alpha" < "alpha.1".
    if (da == std::string_view::npos || db == std::string_view::npos)
      return da == db ? 0 : (da == std::string_view::npos ? -1 : 1);
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // One leading 'v' is allowed, e.g. "v1.2.3".
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata does not take part in ordering.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  // The first '-' starts the pre-release, and later hyphens stay inside it, e.g. "1.0.0-rc-1" has
  // pre "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
    // Empty fields (leading, trailing or doubled dots) and characters other than ASCII letters,
    // digits, '-' and '.' are refused.
    if (v.pre.empty() || v.pre.find("..") != std::string::npos || v.pre.front() == '.' ||
        v.pre.back() == '.' ||
        v.pre.find_first_not_of(
            "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-.") !=
            std::string::npos)
      return std::nullopt;
  }
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

// Returns -1, 0 or 1. Build metadata was cut during parsing, so versions that differ only there
// compare equal.
int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return compare_pre(a.pre, b.pre);
}

bool is_newer(std::string_view offered, std::string_view current) {
  auto o = parse_version(offered);
  auto c = parse_version(current);
  // If either side fails to parse, the result is not newer, so no update is offered.
  return o && c && compare(*o, *c) > 0;
}

std::variant<Release, std::string> parse_manifest(std::string_view json_text,
                                                  std::string_view target) {
  auto doc = json::parse(json_text);
  if (!doc || !doc->is_object()) return std::string("the update manifest is not a JSON object");
  const auto& o = doc->as_object();
  Release r;
  auto version = json::get_string(o, "version");
  // The version is validated but stored as written, including any 'v' or build part.
  if (!version || !parse_version(*version))
    return std::string("the update manifest has no valid version");
  r.version = std::string(*version);
  if (auto notes = json::get_string(o, "notes")) r.notes = std::string(*notes);
  if (auto date = json::get_string(o, "pub_date")) r.date = std::string(*date);
  const auto* platforms = json::find(o, "platforms");
  if (!platforms || !platforms->is_object())
    return std::string("the update manifest lists no platforms");
  // The target key is looked up inside platforms, using the name this_target gives for the build.
  const auto* entry = json::find(platforms->as_object(), target);
  if (!entry || !entry->is_object())
    return "the update manifest offers nothing for " + std::string(target);
  auto url = json::get_string(entry->as_object(), "url");
  auto sig = json::get_string(entry->as_object(), "signature");
  // A url that is present but empty counts as missing.
  if (!url || url->empty()) return std::string("the update manifest names no installer");
  r.url = std::string(*url);
  // A missing signature is kept as empty: the download is refused after the check, with the
  // reason, rather than the offer being hidden.
  if (sig) r.signature = std::string(*sig);
  return r;
}

std::string_view this_target() {
#ifdef _WIN32
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

// Windows modes map to installer flags: passive gives /P, quiet gives /S and basicUi gives none.
// Any other text is an error that names it.
std::variant<InstallPlan, std::string> install_plan(System system, std::string_view windows_mode,
                                                    const std::string& file, bool root) {
  if (system == System::windows) {
    if (windows_mode == "passive") return InstallPlan{file, {"/P"}};
    if (windows_mode == "quiet") return InstallPlan{file, {"/S"}};
    if (windows_mode == "basicUi") return InstallPlan{file, {}};
    return "unknown install mode " + std::string(windows_mode);
  }
  // On Linux only a .deb file is accepted, judged by the name's suffix alone.
  if (!file.ends_with(".deb")) return std::string("the Linux update is not a .deb package");
  // When already root, dpkg runs directly; otherwise pkexec asks for rights and runs dpkg with the
  // same arguments.
  if (root) return InstallPlan{"dpkg", {"-i", file}};
  return InstallPlan{"pkexec", {"dpkg", "-i", file}};
}

}  // namespace tide::shell::updater
