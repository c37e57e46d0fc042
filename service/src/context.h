#pragma once
#include <memory>
#include <string>

#include "accounts/limits.h"
#include "accounts/passwords.h"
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
  accounts::Passwords passwords;
  accounts::Backoff login_failures;    // per account and address pair
  accounts::Backoff address_failures;  // per address, with more room (shared addresses)
  FailureLimiter code_failures;        // e-mail and two-factor codes, per ticket and address
  FailureLimiter registrations;        // new accounts per address
  accounts::Admission hashing;         // requests admitted to the password-hashing pool

  Context(Settings s, Store& st, Mailer& m, gateway::Hub& h)
      : settings(std::move(s)),
        store(st),
        mailer(m),
        hub(h),
        passwords(accounts::argon2id(settings.hash_cost)),
        login_failures(accounts::BackoffRule{settings.login_fail_limit}),
        address_failures(accounts::BackoffRule{settings.login_fail_limit * 4}),
        code_failures(10, 600000),
        registrations(settings.registrations_per_address, settings.registration_window_s * 1000LL),
        hashing(settings.hash_threads + settings.hash_queue) {}

  // What the user may still create is measured against these; guests have their own.
  const Quotas& quotas_of(const std::string& user_id) {
    const auto u = store.accounts().user_by_id(user_id);
    return settings.quotas_for(u && u->is_guest);
  }
};

}  // namespace tide::svc
