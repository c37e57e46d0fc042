#pragma once
#include <memory>
#include <string>

#include "auth/mailer.h"
#include "auth/rate_limit.h"
#include "config.h"
#include "store/store.h"

namespace tide::svc {

namespace gateway {
class Hub;
}

// What the routes and the gateway share. Owned by the Service; lives as long as it runs.
struct Context {
  Settings settings;
  Store& store;
  Mailer& mailer;
  gateway::Hub& hub;
  FailureLimiter login_failures;     // per account
  FailureLimiter login_ip_failures;  // per address, with more room (shared addresses)
  FailureLimiter code_failures;      // e-mail and two-factor codes, per ticket and address

  Context(Settings s, Store& st, Mailer& m, gateway::Hub& h)
      : settings(std::move(s)),
        store(st),
        mailer(m),
        hub(h),
        login_failures(settings.login_fail_limit, settings.login_fail_window_s * 1000LL),
        login_ip_failures(settings.login_fail_limit * 4, settings.login_fail_window_s * 1000LL),
        code_failures(10, 600000) {}

  // What the user may still create is measured against these; guests have their own.
  const Quotas& quotas_of(const std::string& user_id) {
    const auto u = store.user_by_id(user_id);
    return settings.quotas_for(u && u->is_guest);
  }
};

}  // namespace tide::svc
