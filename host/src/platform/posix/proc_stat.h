#pragma once
// One process's name and parent from its /proc stat line.
#include <cstdint>
#include <optional>
#include <string>

namespace tide::platform::posix {

struct ProcStat {
  std::string name;
  std::uint32_t parent = 0;
};

// nullopt when the process has ended or its line cannot be read.
std::optional<ProcStat> read_proc_stat(std::uint32_t pid);

}  // namespace tide::platform::posix
