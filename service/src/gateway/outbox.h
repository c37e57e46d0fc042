#pragma once
// Frames collected while the hub's lock is held and sent once it is released, so that no
// connection's send runs under the lock. Each frame is one shared buffer, whoever it goes to.
#include <memory>
#include <utility>
#include <vector>

#include "gateway/conn.h"

namespace tide::svc::gateway {

class Outbox {
 public:
  void add(const std::shared_ptr<Conn>& c, const Frame& f) { items_.emplace_back(c, f); }
  void reserve(std::size_t n) { items_.reserve(items_.size() + n); }
  void flush() {
    for (auto& [c, f] : items_) c->send(std::move(f));
    items_.clear();
  }

 private:
  std::vector<std::pair<std::shared_ptr<Conn>, Frame>> items_;
};

}  // namespace tide::svc::gateway
