/*
 * Each call runs the stored scheme's functions, and argon2id builds a scheme over
 * crypto::password_hash and crypto::password_verify at one fixed cost.
 */
#include "accounts/passwords.h"

namespace tide::svc::accounts {

bool Passwords::verify_nobody(std::string_view password) {
  // std::call_once builds the dummy hash on the first unknown login only, and concurrent callers
  // then share that one hash.
  std::call_once(dummy_once_, [this] { dummy_ = scheme_.hash(crypto::random_token(16)); });
  scheme_.verify(password, dummy_);
  return false;
}

Passwords::Scheme argon2id(crypto::HashCost cost) {
  return Passwords::Scheme{
      [cost](std::string_view p) { return crypto::password_hash(p, cost); },
      [](std::string_view p, std::string_view encoded) {
        return crypto::password_verify(p, encoded);
      },
  };
}

}  // namespace tide::svc::accounts
