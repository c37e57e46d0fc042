#pragma once
#include <memory>
#include <string>

namespace tide::svc {

// Delivers one-time codes by e-mail. The development form writes the code to the service log
// instead of sending anything: that is its whole purpose, so it is the one place a code is logged.
class Mailer {
 public:
  virtual ~Mailer() = default;
  virtual void send_code(const std::string& email, const std::string& purpose,
                         const std::string& code) = 0;
};

std::unique_ptr<Mailer> make_dev_log_mailer();

}  // namespace tide::svc
