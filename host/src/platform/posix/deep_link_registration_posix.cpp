/*
 * Finds the running executable and registers it as the handler of a URL scheme on XDG desktops.
 * The handler is a hidden desktop entry in the data home's applications folder, written through a
 * temporary file and a rename; xdg-mime is then asked to make it the scheme's default.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/deep_link_registration.h"
#include "platform/paths.h"
#include "platform/posix/desktop_entry.h"

namespace tide::platform {

// Reads the /proc/self/exe link; on failure the path is empty, which register_url_scheme and
// restart_self both reject.
std::filesystem::path current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::optional<std::string> register_url_scheme(std::string_view scheme,
                                               std::string_view product_name,
                                               const std::filesystem::path& executable) {
  if (executable.empty()) return "own executable path unknown";
  const auto dir = xdg_data_home() / "applications";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create " + dir.string() + ": " + ec.message();
  const auto file = dir / (std::string(scheme) + "-handler.desktop");
  const auto tmp = dir / (std::string(scheme) + "-handler.desktop.tmp");
  {
    std::ofstream out(tmp, std::ios::trunc);
    // The %u field code makes the launcher pass the opened URL as one argument after the quoted
    // executable.
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << product_name << "\n"
        << "Exec=" << posix::desktop_exec_arg(executable.string()) << " %u\n"
        << "Terminal=false\n"
        << "NoDisplay=true\n"
        << "MimeType=x-scheme-handler/" << scheme << ";\n";
    if (!out.flush()) return "cannot write " + tmp.string();
  }
  std::filesystem::rename(tmp, file, ec);
  if (ec) return "cannot write " + file.string() + ": " + ec.message();
  // Make it the default handler; mimeapps.list is owned by the desktop's tools, so ask them.
  const std::string cmd = "xdg-mime default '" + file.filename().string() + "' 'x-scheme-handler/" +
                          std::string(scheme) + "' >/dev/null 2>&1";
  // When /usr/bin/xdg-mime is missing or not executable, the default is left as it was and the
  // call still returns nullopt.
  if (::access("/usr/bin/xdg-mime", X_OK) == 0 && std::system(cmd.c_str()) != 0)
    return "xdg-mime could not make it the default handler";
  return std::nullopt;
}

}  // namespace tide::platform
