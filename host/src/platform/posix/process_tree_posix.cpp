// Processes with their parents from /proc: the name and parent id from each process's stat line,
// the command line (arguments joined by spaces) only where asked for.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/posix/proc_stat.h"
#include "platform/process_tree.h"

namespace tide::platform {

// Reads the whole stat file, takes the name between the first '(' and the last ')', then parses
// the state and parent id from the text after it. For "42 (a (b) c) S 1 ..." this gives name "a
// (b) c" and parent 1. A missing file reads as empty, has no '(' and gives nullopt.
std::optional<posix::ProcStat> posix::read_proc_stat(std::uint32_t pid) {
  // "pid (name) state ppid ...": the name may hold spaces and parentheses, so it runs to the
  // last ')'.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long long ppid = -1;
  // A parent id that is negative, too large for 32 bits, or not a number gives nullopt rather than
  // a wrapped value.
  if (!(rest >> state >> ppid) || ppid < 0 || ppid > UINT32_MAX) return std::nullopt;
  return ProcStat{stat.substr(open + 1, close - open - 1), static_cast<std::uint32_t>(ppid)};
}

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file holds NUL-separated arguments. Trailing NULs are dropped first so the result has no
// trailing space, and the rest become spaces: "a\0b c\0" gives "a b c". An unreadable file gives
// an empty string.
std::string command_line(const std::string& dir) {
  auto line = read_file(dir + "/cmdline");
  while (!line.empty() && line.back() == '\0') line.pop_back();
  for (auto& c : line)
    if (c == '\0') c = ' ';
  return line;
}

class ProcTree final : public ProcessTree {
 public:
  std::optional<std::vector<ProcessRecord>> snapshot(
      const std::function<bool(std::string_view exe)>& wants_command_line) override {
    // Fails as a whole only when /proc itself cannot be opened. Each process whose stat cannot be
    // read is skipped instead.
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    std::vector<ProcessRecord> out;
    while (const dirent* e = ::readdir(proc)) {
      char* end = nullptr;
      const unsigned long pid = std::strtoul(e->d_name, &end, 10);
      // Only entries named entirely by digits are processes: "self" stops at its first character,
      // "12x" leaves text after the number, and 0 or values above 32 bits are skipped.
      if (end == e->d_name || *end != '\0' || pid == 0 || pid > UINT32_MAX) continue;
      const std::string dir = std::string("/proc/") + e->d_name;
      const auto stat = posix::read_proc_stat(static_cast<std::uint32_t>(pid));
      if (!stat) continue;  // ended meanwhile
      ProcessRecord r{stat->name, static_cast<std::uint32_t>(pid), stat->parent, {}};
      // The callback sees the name from the stat line, so it decides before the cmdline file is
      // read at all.
      if (wants_command_line(r.exe)) r.command_line = command_line(dir);
      out.push_back(std::move(r));
    }
    ::closedir(proc);
    return out;
  }
  std::uint32_t own_pid() const override { return static_cast<std::uint32_t>(::getpid()); }
  std::string own_exe_name() const override {
    char buf[4096];
    // readlink does not append a NUL, so the path is built from the returned length. A failure
    // gives an empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0) return {};
    const std::string_view path(buf, static_cast<std::size_t>(n));
    // With no '/' in the path, find_last_of returns npos, npos + 1 wraps to 0, and the whole path
    // is kept.
    return std::string(path.substr(path.find_last_of('/') + 1));
  }
};

}  // namespace

std::unique_ptr<ProcessTree> make_process_tree() {
  return std::make_unique<ProcTree>();
}

}  // namespace tide::platform
