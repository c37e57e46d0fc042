/*
 * Registers two commands that share one BrowserLogin. corvin_browser_login checks the optional
 * provider while the arguments are read, then returns a body for a blocking worker; that body
 * calls sign_in with an opener backed by the app's URL opener and answers with the token string or
 * the outcome's error text. corvin_browser_login_cancel runs on the main thread and only
 * increments the login's generation, so a pending sign_in returns "cancelled".
 */
#include "corvin_oauth/commands.h"

namespace tide::corvin_oauth {

void register_commands(shell::CommandTable& table, BrowserLogin& login) {
  table.add(
      "corvin_browser_login", shell::RunOn::blocking,
      [&login](const shell::Args& a) -> shell::CommandBody {
        // A null provider skips the name check, and the sign-in address then goes straight to the
        // bridge path.
        auto provider = a.string_or_null("provider");
        // The provider becomes part of the opened address: only a plain name may go there.
        if (provider && (provider->empty() ||
                         provider->find_first_not_of(
                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") !=
                             std::string::npos))
          a.fail_invalid("provider", "expected a provider name (letters, digits, '-', '_')");
        // The provider is copied into the body, while login is captured by reference, so the
        // BrowserLogin must outlive every registered command.
        return [&login, provider](shell::CallContext& ctx) {
          auto outcome = login.sign_in(
              provider, [&ctx](std::string_view url) { return ctx.app.open_url(url); });
          if (outcome.token) return shell::CommandResult::ok(boost::json::value(*outcome.token));
          return shell::CommandResult::fail(std::move(outcome.error));
        };
      });
  table.add_simple("corvin_browser_login_cancel", shell::RunOn::main,
                   [&login](shell::CallContext&) {
                     login.cancel();
                     return shell::CommandResult::ok(nullptr);
                   });
}

}  // namespace tide::corvin_oauth
