#pragma once
#include <map>

#include "platform/foreground.h"

namespace tide::platform::sim {

// The window in front, whose process it belongs to, and which processes run elevated.
class SimForeground final : public Foreground {
 public:
  NativeHandle window = 0;
  std::map<NativeHandle, std::uint32_t> window_pids;
  std::uint32_t own_pid = 100;
  std::optional<bool> own_elevated = false;
  std::map<std::uint32_t, bool> elevated;  // processes absent here cannot be opened

  // Puts a window of `pid` in front.
  void bring_to_front(NativeHandle w, std::uint32_t pid) {
    window = w;
    window_pids[w] = pid;
  }

  NativeHandle foreground_window() override { return window; }
  std::uint32_t window_process_id(NativeHandle w) override {
    auto it = window_pids.find(w);
    return it == window_pids.end() ? 0 : it->second;
  }
  std::uint32_t own_process_id() override { return own_pid; }
  std::optional<bool> own_token_elevated() override {
    ++token_reads;
    return own_elevated;
  }
  std::optional<bool> process_token_elevated(std::uint32_t pid) override {
    ++token_reads;
    auto it = elevated.find(pid);
    if (it == elevated.end()) return std::nullopt;
    return it->second;
  }

  unsigned token_reads = 0;
};

}  // namespace tide::platform::sim
