/*
 * Turns one process snapshot into a plan for whose sound a share leaves out. Each planner builds
 * an Index, which maps pids to records and parents to children, and walks it. The web view planner
 * gathers our web view processes: descendants of our process, or ones whose command line names our
 * executable. It adds their web view ancestors, keeps those that can play sound, and looks for the
 * single root that holds them all as itself or its direct children. The process-set planner
 * instead joins our own tree with each browser's tree and never skips.
 */
#include "capture/audio/exclusion_planner.h"

#include <algorithm>
#include <map>
#include <set>

#include "tide/text.h"

namespace tide::capture::audio {
namespace {

using platform::ProcessRecord;

struct Index {
  std::map<std::uint32_t, const ProcessRecord*> by_pid;
  std::map<std::uint32_t, std::vector<std::uint32_t>> children;

  explicit Index(std::span<const ProcessRecord> processes) {
    for (const auto& p : processes) {
      if (!by_pid.emplace(p.pid, &p).second) continue;  // a pid listed twice counts once
      children[p.parent].push_back(p.pid);
    }
  }
  const ProcessRecord* find(std::uint32_t pid) const {
    const auto it = by_pid.find(pid);
    return it == by_pid.end() ? nullptr : it->second;
  }
  std::uint32_t parent_of(std::uint32_t pid) const {
    const auto* p = find(pid);
    // Returns 0 for an unknown pid; the ancestor walk below treats 0 as the end of the chain.
    return p ? p->parent : 0;
  }
  // Children, their children and so on; each process once, so stale parent ids that form a
  // cycle cannot loop.
  std::set<std::uint32_t> descendants(std::uint32_t root) const {
    std::set<std::uint32_t> seen{root};
    std::set<std::uint32_t> out;
    std::vector<std::uint32_t> todo{root};
    while (!todo.empty()) {
      const auto pid = todo.back();
      todo.pop_back();
      const auto it = children.find(pid);
      if (it == children.end()) continue;
      for (const auto child : it->second) {
        if (!seen.insert(child).second) continue;
        out.insert(child);
        todo.push_back(child);
      }
    }
    return out;
  }
};

// Whether a "webview-exe-name=" argument of this (lower-case) command line names the host.
bool names_host(std::string_view line, std::string_view host) {
  static constexpr std::string_view kKey = "webview-exe-name=";
  // Every occurrence of the key is tried, so a first argument that does not match cannot hide a
  // later one; at + 1 moves past the current match.
  for (auto at = line.find(kKey); at != std::string_view::npos; at = line.find(kKey, at + 1)) {
    auto rest = line.substr(at + kKey.size());
    std::string_view value;
    // A quoted value runs to the closing quote, or to the end of the line if there is none; an
    // unquoted one stops at the first whitespace.
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      value = rest.substr(0, rest.find('"'));
    } else {
      value = rest.substr(0, rest.find_first_of(" \t\r\n\v\f"));
    }
    if (value == host) return true;
    // Also accepts a full path that ends in the host name right after a separator, e.g. host
    // "app.exe" matches "c:/apps/app.exe" but not "myapp.exe".
    if (value.size() > host.size() && value.ends_with(host)) {
      const char sep = value[value.size() - host.size() - 1];
      if (sep == '\\' || sep == '/') return true;
    }
  }
  return false;
}

// Which of our web view processes may play sound, judged by its command line.
bool can_play_sound(std::string_view line, bool audio_service_exists) {
  // A command line that could not be read (empty), or one hosting the audio service, counts as
  // able to play sound.
  if (line.empty() || line.find("audio.mojom.audioservice") != std::string_view::npos) return true;
  if (line.find("--type=") == std::string_view::npos) return true;  // the browser process
  // A renderer counts as playing sound only when none of our web view processes runs the audio
  // service.
  if (line.find("--type=renderer") != std::string_view::npos) return !audio_service_exists;
  if (line.find("--type=gpu-process") != std::string_view::npos) return false;
  if (line.find("crashpad") != std::string_view::npos) return false;
  if (line.find("--type=utility") != std::string_view::npos) return false;
  // Any other process type counts as able to play sound.
  return true;
}

std::vector<std::uint32_t> sorted(const std::set<std::uint32_t>& s) {
  return {s.begin(), s.end()};
}

}  // namespace

bool is_webview_exe(std::string_view exe) {
  return text::to_lower_ascii(exe) == kWebViewExe;
}

ExclusionPlan plan_webview_exclusion(std::uint32_t own_pid, std::string_view own_exe,
                                     std::span<const ProcessRecord> processes) {
  const Index index(processes);
  // Holds only the descendants of own_pid, not own_pid itself.
  const auto ours = index.descendants(own_pid);
  // An empty or blank own_exe turns off the command-line match, so only descendants of our process
  // join W.
  const std::string host = text::to_lower_ascii(text::trim(own_exe));

  std::map<std::uint32_t, std::string> lines;  // lower-case command lines of W's members
  std::set<std::uint32_t> w;
  for (const auto& [pid, p] : index.by_pid) {
    if (!is_webview_exe(p->exe)) continue;
    const auto line = text::to_lower_ascii(p->command_line);
    if (ours.contains(pid) || (!host.empty() && names_host(line, host))) w.insert(pid);
  }

  // A web view's browser process may have been started through another web view process of ours.
  std::set<std::uint32_t> walked;
  for (const auto member : std::set<std::uint32_t>(w)) {
    // walked is shared by all members, so a chain already climbed is not climbed again and a
    // parent cycle ends; the climb stops at the first unknown or non-web-view process.
    for (auto pid = index.parent_of(member); pid != 0 && walked.insert(pid).second;) {
      const auto* p = index.find(pid);
      if (!p || !is_webview_exe(p->exe)) break;
      w.insert(pid);
      pid = p->parent;
    }
  }

  ExclusionPlan plan;
  if (w.empty()) {
    plan.skip_reason = "skip-no-webview";
    return plan;
  }
  plan.webview = sorted(w);
  // index.find cannot return null here: every member of w came from by_pid or from a successful
  // find.
  for (const auto pid : w) lines[pid] = text::to_lower_ascii(index.find(pid)->command_line);

  const bool audio_service = std::any_of(lines.begin(), lines.end(), [](const auto& l) {
    return l.second.find("audio.mojom.audioservice") != std::string::npos;
  });
  std::vector<std::uint32_t> sound;
  for (const auto pid : w)
    if (can_play_sound(lines[pid], audio_service)) sound.push_back(pid);

  std::vector<std::uint32_t> roots;
  for (const auto pid : w)
    if (!w.contains(index.parent_of(pid))) roots.push_back(pid);

  std::vector<std::uint32_t> covering;
  for (const auto root : roots) {
    // A grandchild of the root fails this test, and with no sound-capable member every root
    // covers.
    const bool covers = std::all_of(sound.begin(), sound.end(), [&](std::uint32_t pid) {
      return pid == root || index.parent_of(pid) == root;
    });
    if (covers) covering.push_back(root);
  }
  if (covering.size() != 1) {
    // When not exactly one root covers, two or more roots report skip-multiple-roots, and fewer
    // report skip-deeper-than-child.
    plan.skip_reason = roots.size() >= 2 ? "skip-multiple-roots" : "skip-deeper-than-child";
    return plan;
  }
  plan.target = covering.front();
  // covered is the target plus its direct children within W, ascending because w is an ordered
  // set.
  for (const auto pid : w)
    if (pid == plan.target || index.parent_of(pid) == plan.target) plan.covered.push_back(pid);
  return plan;
}

ExclusionPlan plan_process_set_exclusion(std::uint32_t own_pid,
                                         std::span<const std::uint32_t> browsers,
                                         std::span<const ProcessRecord> processes) {
  const Index index(processes);
  // Unlike the web view plan, own_pid itself is in the left-out set.
  std::set<std::uint32_t> left_out = index.descendants(own_pid);
  left_out.insert(own_pid);
  std::set<std::uint32_t> browser_trees;
  for (const auto browser : browsers) {
    if (browser == 0) continue;
    browser_trees.insert(browser);
    // merge moves in the pids not yet present; duplicates stay behind in the temporary set, which
    // is discarded.
    browser_trees.merge(index.descendants(browser));
  }
  left_out.insert(browser_trees.begin(), browser_trees.end());
  ExclusionPlan plan;
  plan.target = own_pid;
  plan.covered = sorted(left_out);
  plan.webview = sorted(browser_trees);
  return plan;
}

}  // namespace tide::capture::audio
