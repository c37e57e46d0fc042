#pragma once
#include <cstdint>
#include <memory>

#include "auth/mailer.h"
#include "config.h"
#include "store/store.h"

namespace tide::svc {

struct Context;

// The whole service: the listener, HTTP routes, the gateway and their threads. `start` binds and
// runs; the port it answers is the bound one (useful with port 0).
class Service {
 public:
  explicit Service(Settings settings, std::unique_ptr<Mailer> mailer = nullptr,
                   std::unique_ptr<Store> store = nullptr);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::uint16_t start();
  void stop();
  std::uint16_t port() const;
  Context& context();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tide::svc
