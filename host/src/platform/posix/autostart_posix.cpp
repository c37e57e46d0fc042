#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/autostart.h"
#include "platform/deep_link_registration.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace tide::platform {
namespace {

std::filesystem::path config_home() {
  if (auto d = get_env("XDG_CONFIG_HOME");
      d && !d->empty() && std::filesystem::path(*d).is_absolute())
    return *d;
  return xdg_data_home().parent_path().parent_path() / ".config";
}

std::filesystem::path entry_path(const AutostartEntry& e) {
  std::string file = e.name;
  for (auto& c : file)
    if (c == ' ' || c == '/') c = '-';
  return config_home() / "autostart" / (file + ".desktop");
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool autostart_enabled(const AutostartEntry& e) {
  std::error_code ec;
  return std::filesystem::is_regular_file(entry_path(e), ec);
}

std::optional<std::string> enable_autostart(const AutostartEntry& e) {
  const auto path = entry_path(e);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const auto tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=" << e.name
        << "\nExec=" << quote(e.executable.string());
    for (const auto& a : e.args) out << ' ' << quote(a);
    out << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    if (!out.flush()) return "cannot write " + tmp;
  }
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
