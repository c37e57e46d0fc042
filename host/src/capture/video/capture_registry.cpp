/*
 * Every method takes mu_ first, so start, stop and set_params may call it from different threads.
 */
#include "capture/video/capture_registry.h"

namespace tide::capture::video {

void CaptureRegistry::stop_all() {
  std::lock_guard lock(mu_);
  // The flag is set before the entry is dropped: the capture thread holds its own copy of the
  // flag, so forgetting the entry alone would not end it.
  for (auto& [id, entry] : entries_) entry.stop->exchange(true);
  entries_.clear();
}

void CaptureRegistry::insert(std::uint32_t id, Entry entry) {
  std::lock_guard lock(mu_);
  // An entry that is replaced does not have its stop flag set.
  entries_.insert_or_assign(id, std::move(entry));
}

void CaptureRegistry::stop(std::uint32_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    it->second.stop->exchange(true);
    entries_.erase(it);
  }
}

bool CaptureRegistry::set_limits(std::uint32_t id, CaptureLimits limits) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  // The params object is shared with the capture thread, which reads it once per frame.
  it->second.params->set(limits);
  return true;
}

}  // namespace tide::capture::video
