#pragma once
// The running captures by id: what the commands need to stop one or change its limits. At most
// one capture runs; a new start stops all that are registered.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "capture/video/params.h"

namespace tide::capture::video {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

class CaptureRegistry {
 public:
  struct Entry {
    StopFlag stop;
    std::shared_ptr<CaptureParams> params;
  };

  // Sets every registered capture's stop flag and forgets them all.
  void stop_all();
  // Replaces an entry under the same id.
  void insert(std::uint32_t id, Entry entry);
  // Forgets the capture and sets its stop flag; nothing when the id is unknown.
  void stop(std::uint32_t id);
  // False when the id is unknown.
  bool set_limits(std::uint32_t id, CaptureLimits limits);

 private:
  std::mutex mu_;
  std::map<std::uint32_t, Entry> entries_;
};

}  // namespace tide::capture::video
