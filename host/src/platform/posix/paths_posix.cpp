/*
 * Resolves per-user folders by XDG rules, falling back to the home folder, and writes files
 * readable only by their owner.
 */
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/environment.h"
#include "platform/paths.h"

namespace tide::platform {
namespace {

// HOME if set and non-empty, else the account's password entry, else the system temporary folder.
std::filesystem::path home_dir() {
  if (auto h = get_env("HOME"); h && !h->empty()) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return std::filesystem::temp_directory_path();
}

}  // namespace

std::filesystem::path xdg_data_home() {
  // A relative or empty value is ignored: XDG_DATA_HOME=data falls back to ~/.local/share.
  if (auto d = get_env("XDG_DATA_HOME");
      d && !d->empty() && std::filesystem::path(*d).is_absolute())
    return *d;
  return home_dir() / ".local" / "share";
}

std::filesystem::path xdg_config_home() {
  if (auto d = get_env("XDG_CONFIG_HOME");
      d && !d->empty() && std::filesystem::path(*d).is_absolute())
    return *d;
  return home_dir() / ".config";
}

std::filesystem::path user_data_dir(std::string_view identifier) {
  return xdg_data_home() / identifier;
}

std::filesystem::path user_runtime_dir(std::string_view identifier) {
  if (auto d = get_env("XDG_RUNTIME_DIR");
      d && !d->empty() && std::filesystem::path(*d).is_absolute())
    return std::filesystem::path(*d) / identifier;
  return user_data_dir(identifier);
}

std::filesystem::path default_agent_dir() {
  return home_dir() / "local_agent";
}

bool is_regular_file_no_follow(const std::filesystem::path& p) {
  std::error_code ec;
  // symlink_status looks at a link itself, so a symlink to a regular file answers false.
  return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::regular;
}

// Any existing entry is removed first because O_EXCL fails on one that remains; a file or link
// that appears in between makes the call fail rather than be written into.
std::optional<std::string> write_private_file(const std::filesystem::path& p,
                                              std::string_view bytes) {
  ::unlink(p.c_str());
  // Created with its final permissions: nobody else can open it in between.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create " + p.string() + ": " + std::strerror(errno);
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is captured before close and unlink can change it, and the partial file is removed
      // so no truncated copy remains.
      const std::string error = std::strerror(errno);
      ::close(fd);
      ::unlink(p.c_str());
      return "cannot write " + p.string() + ": " + error;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace tide::platform
