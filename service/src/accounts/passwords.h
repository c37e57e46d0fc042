#pragma once
// Password hashing with one scheme for the whole service. A sign-in that names no account still
// verifies against a dummy hash of the same cost, so its answer takes as long as a wrong password.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "util/crypto.h"

namespace tide::svc::accounts {

class Passwords {
 public:
  struct Scheme {
    std::function<std::string(std::string_view password)> hash;
    std::function<bool(std::string_view password, std::string_view encoded)> verify;
  };
  explicit Passwords(Scheme s) : scheme_(std::move(s)) {}

  // Replaces the scheme; only before the service starts (tests observe or hold the hashing).
  void use(Scheme s) { scheme_ = std::move(s); }

  std::string hash(std::string_view password) const { return scheme_.hash(password); }
  bool verify(std::string_view password, std::string_view encoded) const {
    return scheme_.verify(password, encoded);
  }
  // Spends the work of one verification for a login that matches no account; always false.
  bool verify_nobody(std::string_view password);

 private:
  Scheme scheme_;
  std::once_flag dummy_once_;
  std::string dummy_;
};

// argon2id at the given cost.
Passwords::Scheme argon2id(crypto::HashCost cost);

}  // namespace tide::svc::accounts
