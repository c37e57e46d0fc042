/*
 * Manages sign-in autostart entries as desktop entry files in the XDG configuration home's
 * autostart folder, and re-executes the running program. entry_path gives each entry's file;
 * enabling writes it through a temporary file and a rename, checking reads it, and disabling
 * deletes it.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/autostart.h"
#include "platform/deep_link_registration.h"
#include "platform/paths.h"
#include "platform/posix/desktop_entry.h"

namespace tide::platform {
namespace {

// Spaces and slashes become hyphens so the name stays one file in the folder: "Game Host/Beta"
// gives "Game-Host-Beta.desktop".
std::filesystem::path entry_path(const AutostartEntry& e) {
  std::string file = e.name;
  for (auto& c : file)
    if (c == ' ' || c == '/') c = '-';
  return xdg_config_home() / "autostart" / (file + ".desktop");
}

}  // namespace

bool autostart_enabled(const AutostartEntry& e) {
  const auto path = entry_path(e);
  std::error_code ec;
  // A missing file, or an error while checking, counts as disabled.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path);
  if (!in) return false;
  // The desktop's own session settings switch an entry off inside the file rather than removing it.
  for (std::string line; std::getline(in, line);) {
    // A trailing carriage return is dropped so that lines saved with CRLF endings still match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::optional<std::string> enable_autostart(const AutostartEntry& e) {
  const auto path = entry_path(e);
  std::error_code ec;
  // Errors are ignored here; a folder that cannot be made shows up as the write failure below.
  std::filesystem::create_directories(path.parent_path(), ec);
  const auto tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=" << e.name
        << "\nExec=" << posix::desktop_exec_arg(e.executable.string());
    for (const auto& a : e.args) out << ' ' << posix::desktop_exec_arg(a);
    out << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    if (!out.flush()) return "cannot write " + tmp;
  }
  // The rename replaces any old entry in one step, so a reader never sees a half-written file.
  std::filesystem::rename(tmp, path, ec);
  if (ec) return "cannot write " + path.string() + ": " + ec.message();
  return std::nullopt;
}

std::optional<std::string> disable_autostart(const AutostartEntry& e) {
  std::error_code ec;
  std::filesystem::remove(entry_path(e), ec);
  if (ec) return "cannot remove " + entry_path(e).string() + ": " + ec.message();
  return std::nullopt;
}

// execv returns only on failure, so reaching the last line means the exec failed; argv points into
// argv_s, which must stay alive until the call.
std::string restart_self(const std::vector<std::string>& args) {
  const auto exe = current_executable();
  if (exe.empty()) return "own executable path unknown";
  std::vector<std::string> argv_s = {exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  return std::string("exec failed: ") + std::strerror(errno);
}

}  // namespace tide::platform
