#pragma once
// Frames collected while the hub's lock is held and sent once it is released, so that no
// connection's send runs under the lock. Each frame is one shared buffer, whoever it goes to.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "gateway/conn.h"

namespace tide::svc::gateway {

// How frames reach the thread that runs the connections: a batch is handed over once, not once
// per connection. Without it every connection's send hands its frame over by itself.
struct Delivery {
  std::function<bool()> on_network_thread;
  std::function<void(std::function<void()>)> post;
};

class Outbox {
 public:
  void add(const std::shared_ptr<Conn>& c, const Frame& f) { items_.emplace_back(c, f); }
  void reserve(std::size_t n) { items_.reserve(items_.size() + n); }
  void flush(const Delivery* d = nullptr) {
    if (items_.empty()) return;
    if (d && d->post && !d->on_network_thread()) {
      d->post([items = std::move(items_)]() mutable {
        for (auto& [c, f] : items) c->send(std::move(f));
      });
      items_.clear();
      return;
    }
    for (auto& [c, f] : items_) c->send(std::move(f));
    items_.clear();
  }

 private:
  std::vector<std::pair<std::shared_ptr<Conn>, Frame>> items_;
};

}  // namespace tide::svc::gateway
