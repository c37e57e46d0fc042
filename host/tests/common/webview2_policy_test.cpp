// The Windows front end's decisions about its web views: addresses, navigation, permissions, the
// assets served from memory and where to find the runtime.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shell/webview2/policy.h"
#include "shell/webview2/runtime_lookup.h"

namespace tide::shell::webview2 {
namespace {

// The host comparison ignores case but needs the exact host. A longer host that merely begins with
// ours goes to the system instead of being kept. file:, javascript: and corvintide: addresses are
// blocked outright.
TEST(WebView2Policy, NavigationKeepsOurPagesHandsLinksToTheSystemAndBlocksTheRest) {
  const std::pair<const char*, Navigation> cases[] = {
      {"https://app.corvin-tide.invalid/index.html#overlay", Navigation::allow},
      {"HTTPS://APP.CORVIN-TIDE.INVALID/", Navigation::allow},
      {"https://app.corvin-tide.invalid", Navigation::allow},
      {"about:blank", Navigation::allow},
      {"https://app.corvin-tide.invalid.evil.example/", Navigation::open_externally},
      {"https://example.com/page", Navigation::open_externally},
      {"http://example.com/", Navigation::open_externally},
      {"mailto:someone@example.com", Navigation::open_externally},
      {"tel:+100", Navigation::open_externally},
      {"file:///C:/Windows/win.ini", Navigation::block},
      {"javascript:alert(1)", Navigation::block},
      {"corvintide://invite/ABCD", Navigation::block},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(navigation_decision(url), expected) << url;
}

// Only the microphone and the camera are granted, and only to our origin. Any other kind, or any
// other origin, falls back to default handling rather than a refusal.
TEST(WebView2Policy, MicrophoneAndCameraAreGrantedToOurPagesOnly) {
  const std::string ours = "https://app.corvin-tide.invalid/index.html";
  EXPECT_EQ(permission_decision(PermissionKind::microphone, ours), PermissionAnswer::allow);
  EXPECT_EQ(permission_decision(PermissionKind::camera, ours), PermissionAnswer::allow);
  EXPECT_EQ(permission_decision(PermissionKind::other, ours), PermissionAnswer::default_handling);
  // An outside player embedded in a frame asks from its own address.
  EXPECT_EQ(permission_decision(PermissionKind::microphone, "https://player.example/embed"),
            PermissionAnswer::default_handling);
}

// The query and fragment are dropped before the lookup, and the bare root maps to index.html. A
// path that matches no embedded file gets a 404 response. An address outside our origin gets no
// response at all.
TEST(WebView2Policy, AssetsAreServedFromMemoryForOurOriginOnly) {
  const std::string index = "<html></html>";
  const std::string js = "export{}";
  const EmbeddedFile files[] = {
      {"index.html", "text/html", std::as_bytes(std::span(index.data(), index.size()))},
      {"assets/app.js", "text/javascript", std::as_bytes(std::span(js.data(), js.size()))},
  };
  auto root = serve_asset(files, "https://app.corvin-tide.invalid/?invite=AB12#overlay");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->mime, "text/html");
  EXPECT_EQ(root->body.size(), index.size());

  auto script = serve_asset(files, "https://app.corvin-tide.invalid/assets/app.js?v=1");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->mime, "text/javascript");

  // Climbing out with .. matches no entry, so the request is answered with 404 rather than
  // skipped.
  auto missing = serve_asset(files, "https://app.corvin-tide.invalid/../secret.txt");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  EXPECT_FALSE(serve_asset(files, "https://example.com/index.html"));
}

TEST(WebView2Policy, TheMarkerNamesTheWindowAndOnlyForAValidLabel) {
  // The label is embedded in a quoted field of the script. A label that contains a quote and
  // script text yields an empty string instead of a script.
  const auto script = marker_script("overlay");
  EXPECT_NE(script.find("label:\"overlay\""), std::string::npos);
  EXPECT_NE(script.find("bridge:\"webview2\""), std::string::npos);
  EXPECT_EQ(marker_script("x\"});alert(1);//"), "");
}

// A registry and a file system in memory.
struct FakeSystem {
  // Registry values are keyed by root plus "key|value name", the same form that kClientState uses.
  std::map<std::pair<RegistryRoot, std::string>, std::string> values;
  std::set<std::string> files;
  // The probe's callbacks capture this, so the FakeSystem must outlive the probe. Files added
  // after probe() is called are still seen, and the fixed-version test relies on that.
  RuntimeProbe probe() const {
    RuntimeProbe p;
    p.read_registry = [this](RegistryRoot root, std::string_view key,
                             std::string_view value) -> std::optional<std::string> {
      auto it = values.find({root, std::string(key) + "|" + std::string(value)});
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
    p.file_exists = [this](const std::string& path) { return files.count(path) > 0; };
    return p;
  }
};

// The runtime's client-state key and value name, joined in the '|' form that FakeSystem looks up.
const std::string kClientState =
    "Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}|"
    "EBWebView";

// With no records at all, nothing is found. The message shown to the user carries the download
// address and Russian text.
TEST(WebView2Runtime, NoRuntimeInstalledFindsNothing) {
  FakeSystem sys;
  EXPECT_FALSE(find_runtime_client(sys.probe()));
  const auto message = no_runtime_message();
  EXPECT_NE(message.find(std::string(kRuntimeDownloadUrl)), std::string::npos);
  EXPECT_NE(message.find("браузера"), std::string::npos);
}

// The machine-wide record is passed over while its library file is missing. The per-user value
// ends in a backslash, and the expected library path has no doubled separator. Once the
// machine-wide library exists, the machine-wide record wins.
TEST(WebView2Runtime, MachineWideInstallIsPreferredAndARecordWithoutItsLibraryIsSkipped) {
  FakeSystem sys;
  const std::string machine =
      "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.1";
  const std::string user =
      "C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.1";
  sys.values[{RegistryRoot::local_machine_wow64, kClientState}] = machine;
  sys.values[{RegistryRoot::current_user, kClientState}] = user + "\\";
  sys.files.insert(user + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  // The machine-wide record points at a folder whose library is gone (a broken uninstall).
  auto found = find_runtime_client(sys.probe());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->library, user + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  EXPECT_EQ(found->kind, RuntimeKind::evergreen);

  sys.files.insert(machine + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  EXPECT_EQ(find_runtime_client(sys.probe())->library,
            machine + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

// A fixed folder replaces the registry search entirely. While its library is missing nothing is
// found, even though an installed runtime is recorded and present.
TEST(WebView2Runtime, AFixedVersionFolderWinsAndIsNotReplacedWhenWrong) {
  FakeSystem sys;
  const std::string installed = "C:\\WV\\120.0.1";
  sys.values[{RegistryRoot::local_machine_wow64, kClientState}] = installed;
  sys.files.insert(installed + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  auto probe = sys.probe();
  probe.fixed_folder = "D:\\Fixed";
  EXPECT_FALSE(find_runtime_client(probe));
  sys.files.insert("D:\\Fixed\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  auto found = find_runtime_client(probe);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, RuntimeKind::fixed_version);
}

}  // namespace
}  // namespace tide::shell::webview2
