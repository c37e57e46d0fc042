#pragma once
// Which processes' sound a share leaves out so that the call is not echoed back: every process of
// ours that can play sound. Pure functions over one process snapshot.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_tree.h"

namespace tide::capture::audio {

inline constexpr std::string_view kWebViewExe = "msedgewebview2.exe";

struct ExclusionPlan {
  // Empty when there is a plan; otherwise why the share must go without sound.
  std::string skip_reason;
  std::uint32_t target = 0;            // the root whose tree is left out
  std::vector<std::uint32_t> covered;  // the processes that tree holds among ours, ascending
  std::vector<std::uint32_t> webview;  // our web view processes, ascending

  bool skipped() const { return !skip_reason.empty(); }
};

// Whether the snapshot needs this process's command line (only the web view's are looked at).
bool is_webview_exe(std::string_view exe);

// For a capture that can leave out exactly one process tree: finds the one web view process whose
// tree (itself and its direct children) holds every web view process of ours that can play sound.
// Skips with "skip-no-webview", "skip-deeper-than-child" or "skip-multiple-roots".
ExclusionPlan plan_webview_exclusion(std::uint32_t own_pid, std::string_view own_exe,
                                     std::span<const platform::ProcessRecord> processes);

// For a capture that sees which process plays each stream: leaves out our own process tree and
// the tree of every browser that shows our windows (`browsers`, possibly outside our tree). The
// target is our own process; `webview` lists the browser trees. Never skips.
ExclusionPlan plan_process_set_exclusion(std::uint32_t own_pid,
                                         std::span<const std::uint32_t> browsers,
                                         std::span<const platform::ProcessRecord> processes);

}  // namespace tide::capture::audio
