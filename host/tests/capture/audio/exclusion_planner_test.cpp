// Whose sound a share leaves out, on snapshots shaped like the web view's real process families.
#include "capture/audio/exclusion_planner.h"

#include <gtest/gtest.h>

namespace tide::capture::audio {
namespace {

using platform::ProcessRecord;
using Pids = std::vector<std::uint32_t>;

// Tests the two exclusion planners on hand-built process snapshots. plan_webview_exclusion takes
// the host's pid, its executable name and a snapshot. It finds the web view processes that belong
// to the host, either by descent or through a --webview-exe-name argument naming the host. It
// returns either one root pid to exclude together with the pids that covers, or a skip reason.
// plan_process_set_exclusion instead lists the host's own tree plus the trees of the given browser
// pids. Each Case gives a snapshot with the expected reason, target, covered pids and web view
// pids, the lists in ascending order.
constexpr std::uint32_t kHost = 1000;

ProcessRecord host() {
  // Fields in order: image name, pid, parent pid, command line.
  return {"corvin-tide.exe", kHost, 1, ""};
}
ProcessRecord wv(std::uint32_t pid, std::uint32_t parent, std::string line) {
  return {"msedgewebview2.exe", pid, parent, std::move(line)};
}

const std::string kBrowser = "msedgewebview2.exe --embedded-browser-webview=1";
// The snapshots tell the web view roles apart only by these command lines; the browser line is the
// only one without --type.
const std::string kAudio =
    "msedgewebview2.exe --type=utility --utility-sub-type=audio.mojom.AudioService";
const std::string kNetwork =
    "msedgewebview2.exe --type=utility --utility-sub-type=network.mojom.NetworkService";
const std::string kGpu = "msedgewebview2.exe --type=gpu-process";
const std::string kRenderer = "msedgewebview2.exe --type=renderer";
const std::string kCrashpad = "msedgewebview2.exe --type=crashpad-handler";

// skip stays empty when a target is chosen, and target is 0 when planning is skipped. webview is
// filled even on a skip, as the multiple-roots case shows.
struct Case {
  const char* name;
  std::vector<ProcessRecord> processes;
  std::string skip;
  std::uint32_t target;
  Pids covered;
  Pids webview;
};

// Each Case runs as its own test, named by its name field.
class WebViewPlan : public ::testing::TestWithParam<Case> {};

TEST_P(WebViewPlan, LeavesOutTheOneTreeThatHoldsOurSound) {
  const auto& c = GetParam();
  // The host name is given in lower case, yet one case names it with capitals in a quoted path, so
  // name matching ignores case.
  const auto plan = plan_webview_exclusion(kHost, "corvin-tide.exe", c.processes);
  EXPECT_EQ(plan.skip_reason, c.skip);
  EXPECT_EQ(plan.target, c.target);
  EXPECT_EQ(plan.covered, c.covered);
  EXPECT_EQ(plan.webview, c.webview);
}

// The snapshots show these rules. A browser under the host with an audio service gives its subtree
// as covered. Without one, a renderer or an unreadable process below a child gives
// skip-deeper-than-child. Two roots that can play give skip-multiple-roots, while a crashpad-only
// root is ignored. A quoted or slash path, or a bare name, matching the host name marks a tree as
// ours, but names that only end like it do not. A parent cycle between host and browser still
// finishes.
INSTANTIATE_TEST_SUITE_P(
    Snapshots, WebViewPlan,
    ::testing::Values(
        Case{"browser_child_of_host_with_audio_service",
             {host(),
              wv(2000, kHost, kBrowser),
              wv(2001, 2000, kGpu),
              wv(2002, 2000, kAudio),
              wv(2003, 2000, kRenderer),
              wv(2004, 2000, kCrashpad),
              {"notepad.exe", 2005, kHost, ""}},
             "",
             2000,
             {2000, 2001, 2002, 2003, 2004},
             {2000, 2001, 2002, 2003, 2004}},
        // Without an audio service every renderer may play, and this one hangs below a utility.
        Case{"renderer_grandchild_without_audio_service",
             {host(), wv(2000, kHost, kBrowser), wv(2006, 2000, kNetwork),
              wv(2003, 2006, kRenderer)},
             "skip-deeper-than-child",
             0,
             {},
             {2000, 2003, 2006}},
        Case{"renderer_grandchild_with_audio_service",
             {host(), wv(2000, kHost, kBrowser), wv(2002, 2000, kAudio), wv(2006, 2000, kNetwork),
              wv(2003, 2006, kRenderer)},
             "",
             2000,
             {2000, 2002, 2006},
             {2000, 2002, 2003, 2006}},
        // A process whose command line could not be read may play sound.
        Case{"unreadable_command_line_counts",
             {host(), wv(2000, kHost, kBrowser), wv(2006, 2000, kNetwork), wv(2010, 2006, "")},
             "skip-deeper-than-child",
             0,
             {},
             {2000, 2006, 2010}},
        Case{"two_browser_processes",
             {host(), wv(2000, kHost, kBrowser), wv(3000, kHost, kBrowser)},
             "skip-multiple-roots",
             0,
             {},
             {2000, 3000}},
        Case{
            "second_root_that_cannot_play",
            {host(), wv(2000, kHost, kBrowser), wv(2002, 2000, kAudio), wv(2100, kHost, kCrashpad)},
            "",
            2000,
            {2000, 2002},
            {2000, 2002, 2100}},
        Case{
            "no_webview", {host(), {"notepad.exe", 2005, kHost, ""}}, "skip-no-webview", 0, {}, {}},
        // Started outside our tree, but its argument names our executable by a quoted full path;
        // names that only end like ours, or other programs, are not ours.
        Case{"named_by_quoted_path_outside_our_tree",
             {host(),
              wv(5000, 1,
                 kBrowser +
                     " --webview-exe-name=\"C:\\Program Files\\Corvin Tide\\Corvin-Tide.exe\""),
              wv(5001, 5000, kAudio + " --webview-exe-name=corvin-tide.exe"),
              wv(6000, 1, kBrowser + " --webview-exe-name=othercorvin-tide.exe"),
              wv(7000, 1, kBrowser + " --webview-exe-name=C:/apps/other.exe")},
             "",
             5000,
             {5000, 5001},
             {5000, 5001}},
        Case{"named_by_plain_slash_path",
             {host(), wv(5000, 1, kBrowser + " --webview-exe-name=c:/tide/corvin-tide.exe --x")},
             "",
             5000,
             {5000},
             {5000}},
        // A member's web view parents belong to us too, even when nothing else says so.
        Case{"ancestors_join",
             {host(), wv(7000, 1, kBrowser),
              wv(7001, 7000, kAudio + " --webview-exe-name=corvin-tide.exe")},
             "",
             7000,
             {7000, 7001},
             {7000, 7001}},
        // Stale parent ids that form a cycle must not hang the planner.
        Case{"parent_cycle",
             {{"corvin-tide.exe", kHost, 2000, ""}, wv(2000, kHost, kBrowser)},
             "",
             2000,
             {2000},
             {2000}}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(WebViewPlan, UnnamedHostMatchesOnlyItsOwnTree) {
  const std::vector<ProcessRecord> processes = {
      host(), wv(5000, 1, kBrowser + " --webview-exe-name="), wv(2000, kHost, kBrowser)};
  // With an empty host name, an empty --webview-exe-name does not match, so only the tree under
  // the host's pid counts.
  const auto plan = plan_webview_exclusion(kHost, "", processes);
  EXPECT_EQ(plan.target, 2000u);
  EXPECT_EQ(plan.webview, (Pids{2000}));
}

TEST(ProcessSetPlan, LeavesOutOurTreeAndTheBrowsersTrees) {
  const std::vector<ProcessRecord> processes = {
      host(),
      {"helper", 1001, kHost, ""},
      {"helper", 1002, 1001, ""},
      {"chromium", 3000, 1, ""},
      {"chromium", 3001, 3000, ""},
      {"player", 4000, 1, ""},
  };
  // The zero entry in the browser list adds nothing to the plan.
  const Pids browsers = {3000, 0};
  const auto plan = plan_process_set_exclusion(kHost, browsers, processes);
  EXPECT_FALSE(plan.skipped());
  // Here the target is the host's own pid, not a web view root.
  EXPECT_EQ(plan.target, kHost);
  // covered joins the host's whole tree with each browser's tree; the unrelated player, pid 4000,
  // stays audible.
  EXPECT_EQ(plan.covered, (Pids{1000, 1001, 1002, 3000, 3001}));
  // webview lists only the browser trees.
  EXPECT_EQ(plan.webview, (Pids{3000, 3001}));
}

}  // namespace
}  // namespace tide::capture::audio
