#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/opener.h"

extern char** environ;

namespace tide::platform {

std::optional<std::string> open_with_system(std::string_view url) {
  std::string u(url);
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), u.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) return std::string("xdg-open: ") + std::strerror(rc);
  // Reap it in the background; it ends once the handler has taken the URL.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return std::nullopt;
}

}  // namespace tide::platform
