#pragma once
// Stand-ins for the program's handle on its windows, for tests and benchmarks that drive commands
// without a window system.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/app_handle.h"
#include "tide/json.h"

namespace tide::testing {

// Accepts what the real handle accepts and does nothing with it: an event with a name the real
// handle would refuse is refused here too, so a command cannot pass a test by emitting garbage.
class NullApp final : public shell::AppHandle {
 public:
  bool emit(std::string_view event, const boost::json::value&) override {
    return shell::is_valid_event_name(event);
  }
  void show_main_window() override {}
  void hide_main_window() override {}
  void request_exit(int) override {}
  std::optional<std::string> open_url(std::string_view) override { return std::nullopt; }
};

// Keeps every event as "name=payload-json", for commands whose threads emit while a test waits.
class RecordingApp final : public shell::AppHandle {
 public:
  bool emit(std::string_view event, const boost::json::value& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back(std::string(event) + "=" + json::to_string(payload));
    cv_.notify_all();
    return shell::is_valid_event_name(event);
  }
  void show_main_window() override {}
  void hide_main_window() override {}
  void request_exit(int) override {}
  std::optional<std::string> open_url(std::string_view) override { return std::nullopt; }

  // True once `event` (in the "name=payload-json" form) has come; the limit only bounds how long a
  // broken run hangs.
  bool wait_for(const std::string& event,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

}  // namespace tide::testing
