// Processes from /proc. The image name is the last component of the program's first argument (which
// also names Windows programs run through a compatibility layer, "C:\Games\cs2.exe"), else of the
// executable link, else the kernel's short name.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/posix/backends_posix.h"
#include "platform/process_table.h"

namespace tide::platform::posix {
namespace {

std::string last_component(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// /proc files report no size; read until end of file, up to a limit no name comes near.
std::string read_small_file(const std::string& path) {
  std::string s;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char buf[4096];
  while (s.size() < 65536) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      s.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return s;
}

std::string image_name(const std::string& dir) {
  const std::string cmdline = read_small_file(dir + "/cmdline");
  if (!cmdline.empty()) {
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (!argv0.empty()) return last_component(argv0);
  }
  char buf[4096];
  const std::string link = dir + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n > 0) return last_component(std::string_view(buf, static_cast<std::size_t>(n)));
  std::string comm = read_small_file(dir + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  return comm;
}

class PosixProcessTable final : public ProcessTable {
 public:
  std::vector<ProcessEntry> snapshot() override {
    std::vector<ProcessEntry> out;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), &::closedir);
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string name = e->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string image = image_name("/proc/" + name);
      if (image.empty()) continue;  // the process ended while we looked
      out.push_back({static_cast<std::uint32_t>(std::stoul(name)), std::move(image)});
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<ProcessTable> make_process_table() {
  return std::make_unique<PosixProcessTable>();
}

}  // namespace tide::platform::posix
