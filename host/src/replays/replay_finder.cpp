/*
 * Searches the machine for the replay of one match and returns its bytes. steam_roots gathers
 * Steam installs (registry values, fixed Program Files paths, folders under each present drive,
 * home-folder locations), then the libraries their libraryfolders.vdf files list. replay_folders
 * maps those roots onto the game's replay subfolders plus Downloads. find_replay lists each
 * folder, keeps regular replay-like files whose names match the query and whose size is in bounds,
 * ranks them and reads the winner whole into a base64 JSON answer. Filesystem, process and
 * environment access all go through ReplayDeps.
 */
#include "replays/replay_finder.h"

#include <algorithm>
#include <array>

#include "tide/base64.h"
#include "tide/text.h"

namespace tide::replays {
namespace {

namespace fs = std::filesystem;
using Parts = std::vector<std::string_view>;

fs::path join(fs::path base, const Parts& parts) {
  for (const auto part : parts) base /= fs::path(part);
  return base;
}

// A linear search keeps first-insertion order, which is the search order callers rely on.
void add_unique(std::vector<fs::path>& list, fs::path p) {
  if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(std::move(p));
}

std::optional<std::string> non_empty_env(const ReplayDeps& deps, std::string_view name) {
  auto v = deps.env(name);
  if (v && !v->empty()) return v;
  return std::nullopt;
}

// Rebuilds the text one code point at a time through the text helpers, so tool output is turned
// into UTF-8 before parsing.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) text::append_utf8(out, text::next_code_point(in, i));
  return out;
}

// Steam's install folder as the registry names it, through `reg query`.
void add_registry_roots(const ReplayDeps& deps, std::vector<fs::path>& roots) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kValues = {{
      {"HKCU\\Software\\Valve\\Steam", "SteamPath"},
      {"HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"},
      {"HKLM\\SOFTWARE\\Valve\\Steam", "InstallPath"},
  }};
  for (const auto& [key, value] : kValues) {
    const std::vector<std::string> args = {"query", std::string(key), "/v", std::string(value)};
    const auto out = deps.runner.run("reg", args);
    // A missing key makes reg fail with a non-zero exit; that value is skipped and the next key is
    // tried.
    if (!out || out->exit_code != 0) continue;
    const std::string text = lossy_utf8(out->stdout_bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      const auto at = line.find("REG_SZ");
      if (at == std::string_view::npos) continue;
      // Skips the six letters of "REG_SZ" and trims, e.g. "    SteamPath    REG_SZ    c:/program
      // files (x86)/steam" gives "c:/program files (x86)/steam", which the next line turns into
      // backslashes.
      std::string v(text::trim(line.substr(at + 6)));
      std::replace(v.begin(), v.end(), '/', '\\');
      if (!v.empty()) add_unique(roots, platform::utf8_path(v));
    }
  }
}

void add_drive_roots(const ReplayDeps& deps, std::vector<fs::path>& roots) {
  static const std::array<Parts, 6> kUnder = {
      Parts{"Steam"},
      Parts{"SteamLibrary"},
      Parts{"Games", "Steam"},
      Parts{"Games", "SteamLibrary"},
      Parts{"Program Files (x86)", "Steam"},
      Parts{"Program Files", "Steam"},
  };
  // Only drives whose root exists are used; the six subfolders are added without checking, since
  // replay_folders tests every path it builds.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const fs::path root(std::string{letter, ':', '\\'});
    if (!deps.files.is_directory(root)) continue;
    for (const auto& under : kUnder) add_unique(roots, join(root, under));
  }
}

struct Candidate {
  fs::path path;
  std::string name;
  std::uint64_t size;
  std::int64_t modified;
  // True for an uncompressed .dem; such files rank ahead of .bz2 and .zst ones.
  bool plain;
};

bool replay_like(const std::string& lower_name) {
  return lower_name.ends_with(".dem") || lower_name.ends_with(".dem.bz2") ||
         lower_name.ends_with(".dem.zst");
}

// "00123" gives "123"; an id of only zeros gives an empty string, which contains() treats as no
// match.
std::string without_leading_zeros(std::string_view id) {
  const auto first = id.find_first_not_of('0');
  return first == std::string_view::npos ? std::string() : std::string(id.substr(first));
}

}  // namespace

std::vector<std::string> library_paths(std::string_view vdf) {
  std::vector<std::string> out;
  while (!vdf.empty()) {
    const auto nl = vdf.find('\n');
    const std::string_view line = text::trim(vdf.substr(0, nl));
    vdf = nl == std::string_view::npos ? std::string_view() : vdf.substr(nl + 1);
    // Only lines whose key is "path" count; 6 is the length of that quoted key.
    if (!line.starts_with("\"path\"")) continue;
    const std::string_view value = text::trim(line.substr(6));
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    const std::string_view inner = value.substr(1, value.size() - 2);
    std::string path;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      path += inner[i];
      // Collapses each doubled backslash, so the file's "D:\\SteamLibrary" becomes
      // D:\SteamLibrary; other characters are copied as they are.
      if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '\\') ++i;
    }
    if (!path.empty()) out.push_back(std::move(path));
  }
  return out;
}

std::vector<fs::path> steam_roots(const ReplayDeps& deps) {
  std::vector<fs::path> roots;
  if (deps.windows) {
    add_registry_roots(deps, roots);
    add_unique(roots, fs::path("C:\\Program Files (x86)\\Steam"));
    add_unique(roots, fs::path("C:\\Program Files\\Steam"));
    add_drive_roots(deps, roots);
  }
  auto home = non_empty_env(deps, "HOME");
  if (!home) home = non_empty_env(deps, "USERPROFILE");
  if (home) {
    const fs::path h = platform::utf8_path(*home);
    add_unique(roots, join(h, {".steam", "steam"}));
    add_unique(roots, join(h, {".local", "share", "Steam"}));
    add_unique(roots, join(h, {"Library", "Application Support", "Steam"}));
  }
  // Only the installs found so far are scanned for library lists; libraries appended in this loop
  // are not read in turn.
  const std::size_t installs = roots.size();
  for (std::size_t i = 0; i < installs; ++i) {
    for (const Parts& file :
         {Parts{"steamapps", "libraryfolders.vdf"}, Parts{"config", "libraryfolders.vdf"}}) {
      std::string vdf;
      // read returns an error on failure, so a missing or unreadable file is skipped.
      if (deps.files.read(join(roots[i], file), vdf)) continue;
      for (const auto& library : library_paths(vdf))
        add_unique(roots, platform::utf8_path(library));
    }
  }
  return roots;
}

std::vector<fs::path> replay_folders(const ReplayDeps& deps) {
  // A non-blank override is the only folder searched; blank or whitespace-only values fall through
  // to discovery.
  if (auto dir = deps.env("CT_CS2_REPLAYS_DIR")) {
    const std::string_view trimmed = text::trim(*dir);
    if (!trimmed.empty()) return {platform::utf8_path(trimmed)};
  }
  static const std::array<Parts, 4> kReplays = {
      Parts{"steamapps", "common", "Counter-Strike Global Offensive", "game", "csgo", "replays"},
      Parts{"steamapps", "common", "Counter-Strike Global Offensive", "csgo", "replays"},
      Parts{"common", "Counter-Strike Global Offensive", "game", "csgo", "replays"},
      Parts{"Counter-Strike Global Offensive", "game", "csgo", "replays"},
  };
  std::vector<fs::path> folders;
  for (const auto& root : steam_roots(deps)) {
    for (const auto& under : kReplays) {
      auto p = join(root, under);
      if (deps.files.is_directory(p)) add_unique(folders, std::move(p));
    }
  }
  // Unlike steam_roots, USERPROFILE is tried before HOME here.
  auto profile = non_empty_env(deps, "USERPROFILE");
  if (!profile) profile = non_empty_env(deps, "HOME");
  if (profile) {
    auto downloads = platform::utf8_path(*profile) / "Downloads";
    if (deps.files.is_directory(downloads)) add_unique(folders, std::move(downloads));
  }
  return folders;
}

bool name_matches(std::string_view file_name, const ReplayQuery& query) {
  const std::string name = text::to_lower_ascii(file_name);
  const std::string m(text::trim(query.match_id));
  const std::string o(text::trim(query.outcome_id));
  auto contains = [&](const std::string& id) {
    return !id.empty() && name.find(id) != std::string::npos;
  };
  // An id found as written wins; with both ids empty every name matches; otherwise the ids are
  // retried without leading zeros.
  if (contains(m) || contains(o)) return true;
  if (m.empty() && o.empty()) return true;
  return contains(without_leading_zeros(m)) || contains(without_leading_zeros(o));
}

ReplayAnswer find_replay(const ReplayDeps& deps, const ReplayQuery& query) {
  std::vector<Candidate> candidates;
  for (const auto& folder : replay_folders(deps)) {
    const auto entries = deps.files.list(folder);
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (!e.regular) continue;
      const std::string lower = text::to_lower_ascii(e.name);
      if (!replay_like(lower) || !name_matches(e.name, query)) continue;
      // Files under 1024 bytes or over kMaxReplayBytes are dropped before ranking.
      if (e.size < kMinReplayBytes || e.size > kMaxReplayBytes) continue;
      candidates.push_back({folder / platform::utf8_path(e.name), e.name, e.size, e.modified,
                            lower.ends_with(".dem")});
    }
  }
  // Plain .dem files first, then newest first by modification time; the stable sort keeps folder
  // search order among equal times.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.plain != b.plain) return a.plain;
                     return a.modified > b.modified;
                   });
  // No match is not an error: ok with a null value.
  if (candidates.empty()) return {true, nullptr, {}};
  const Candidate& best = candidates.front();
  std::string bytes;
  // read yields an error text on failure; it is appended to kReadFailed as the failure message.
  if (auto error = deps.files.read(best.path, bytes))
    return {false, nullptr, std::string(kReadFailed) + *error};
  boost::json::object out;
  out["filename"] = best.name;
  out["path"] = platform::path_utf8(best.path);
  // Reports the size of the bytes actually read, which may differ from the listed size if the file
  // changed.
  out["size"] = static_cast<std::uint64_t>(bytes.size());
  out["bytes_base64"] = base64::encode(std::string_view(bytes));
  return {true, std::move(out), {}};
}

}  // namespace tide::replays
