/*
 * Supplies the development Mailer, which writes each code with its recipient and purpose to the
 * service log and sends no mail.
 */
#include "auth/mailer.h"

#include "util/log.h"

namespace tide::svc {

namespace {
class DevLogMailer final : public Mailer {
 public:
  void send_code(const std::string& email, const std::string& purpose,
                 const std::string& code) override {
    log::line("mail (development delivery) to " + email + ": " + purpose + " code " + code);
  }
};
}  // namespace

std::unique_ptr<Mailer> make_dev_log_mailer() {
  return std::make_unique<DevLogMailer>();
}

}  // namespace tide::svc
