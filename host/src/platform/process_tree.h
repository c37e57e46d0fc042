#pragma once
// The running processes with their parents, and who we are, for deciding whose sound a share may
// carry.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tide::platform {

struct ProcessRecord {
  std::string exe;  // executable file name as the system lists it, UTF-8
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::string command_line;  // only where asked for; empty when it cannot be read
};

class ProcessTree {
 public:
  virtual ~ProcessTree() = default;
  // One pass over the running processes; the command line is read only for the processes whose
  // executable name `wants_command_line` accepts (reading it costs a system call per process).
  // nullopt when the system's process list cannot be opened at all.
  virtual std::optional<std::vector<ProcessRecord>> snapshot(
      const std::function<bool(std::string_view exe)>& wants_command_line) = 0;
  virtual std::uint32_t own_pid() const = 0;
  // The file name of the running executable; empty when it cannot be found.
  virtual std::string own_exe_name() const = 0;
};

// The real backend of this system.
std::unique_ptr<ProcessTree> make_process_tree();

}  // namespace tide::platform
