#pragma once
// A private home for a started host: its own HOME and runtime folder, and a stand-in browser script
// in place of the real one, so tests never touch the user's profile or start a real browser.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tide::testing {

// Makes `dir` with "home", "run" (private) and the browser stand-in, and answers our environment
// with HOME, XDG_* and TIDE_BROWSER pointing into it.
inline std::vector<std::string> private_host_env(const std::filesystem::path& dir,
                                                 std::string_view browser_script) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  std::ofstream(dir / "browser.py") << browser_script;
  fs::permissions(dir / "browser.py", fs::perms::owner_all);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("TIDE_BROWSER=")) continue;
    env.emplace_back(v);
  }
  env.push_back("HOME=" + (dir / "home").string());
  env.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
  env.push_back("TIDE_BROWSER=" + (dir / "browser.py").string());
  return env;
}

}  // namespace tide::testing
