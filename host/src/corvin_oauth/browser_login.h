#pragma once
// Sign-in through the system browser: the sign-in web site redirects back to a one-shot listener on
// 127.0.0.1 with a token.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tide::corvin_oauth {

struct LoginSettings {
  // Scheme and host of the sign-in web site, no trailing slash.
  std::string site;
  std::chrono::milliseconds deadline{180000};
  std::chrono::milliseconds poll{100};
};

// The built-in site; CORVIN_TIDE_SIGNIN_SITE overrides it for other deployments.
LoginSettings system_login_settings();

// "/auth/desktop-bridge?redirect_uri=<redirect, percent-encoded>&app=tide-desktop".
std::string bridge_path(std::string_view redirect);
// With a provider: site + "/auth/oauth/" + provider + "?next=" + the bridge path percent-encoded;
// without: site + the bridge path.
std::string sign_in_url(std::string_view site, const std::optional<std::string>& provider,
                        std::string_view redirect);

// The token of a callback query value: percent-decoded ("+" is a space), valid UTF-8, at most 512
// bytes, not empty after trimming, no control characters; the trimmed value.
std::optional<std::string> decode_token(std::string_view raw_value);

struct LoginOutcome {
  std::optional<std::string> token;
  std::string error;  // "timeout", "cancelled", "no_token", "open_failed: ..." or the system's text
};

// Opens a URL in the default browser; an error text on failure.
using UrlOpener = std::function<std::optional<std::string>(std::string_view url)>;

class BrowserLogin {
 public:
  explicit BrowserLogin(LoginSettings settings) : settings_(std::move(settings)) {}

  // Runs one sign-in to the end (blocking): listener, opener, wait.
  LoginOutcome sign_in(const std::optional<std::string>& provider, const UrlOpener& open);
  // Abandons the pending sign-in (it ends with "cancelled" within about one poll interval).
  void cancel() { generation_.fetch_add(1); }

 private:
  LoginSettings settings_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace tide::corvin_oauth
