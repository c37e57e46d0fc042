#pragma once
// Processes that a test sets up, with every command line known; the snapshot hands out only those
// the caller asks for, as the real system would read only those.
#include <mutex>

#include "platform/process_tree.h"

namespace tide::platform::sim {

class SimProcessTree final : public ProcessTree {
 public:
  std::vector<ProcessRecord> processes;
  bool snapshot_fails = false;
  std::uint32_t pid = 1000;
  std::string exe = "corvin-tide.exe";
  // The executable names whose command lines were asked for, in order.
  std::vector<std::string> command_lines_read;

  std::optional<std::vector<ProcessRecord>> snapshot(
      const std::function<bool(std::string_view exe)>& wants_command_line) override {
    if (snapshot_fails) return std::nullopt;
    auto out = processes;
    for (auto& p : out) {
      if (wants_command_line(p.exe))
        command_lines_read.push_back(p.exe);
      else
        p.command_line.clear();
    }
    return out;
  }
  std::uint32_t own_pid() const override { return pid; }
  std::string own_exe_name() const override { return exe; }
};

}  // namespace tide::platform::sim
