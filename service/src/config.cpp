/*
 * Builds Settings from command-line flags and an optional JSON config file. parse_settings first
 * collects flags, written as --key=value or --key value, setting --config aside; it then applies
 * the file's keys and only afterwards the flags, so a flag overrides the file. Both sources pass
 * through apply, which validates one key, writes one field, and returns error text or an empty
 * string. Underscores in keys become hyphens, so port_file and port-file name the same setting.
 * finish_settings runs after parsing: it picks the database path, creates its directory, and
 * generates any missing secrets.
 */
#include "config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "tide/json.h"
#include "util/crypto.h"
#include "util/log.h"

namespace tide::svc {

namespace {

// Only underscores change and letter case is kept, so a key is matched exactly in lowercase.
std::string norm_key(std::string k) {
  for (char& c : k)
    if (c == '_') c = '-';
  return k;
}

// Only these exact lowercase words are accepted. Any other word returns false and leaves out
// unchanged.
bool parse_bool(const std::string& v, bool& out) {
  if (v == "on" || v == "true" || v == "1" || v == "yes") {
    out = true;
    return true;
  }
  if (v == "off" || v == "false" || v == "0" || v == "no") {
    out = false;
    return true;
  }
  return false;
}

// The whole string must parse, so "12x" and "" fail, while a lone number such as "-5" passes and
// the caller checks the range.
bool parse_int(const std::string& v, std::int64_t& out) {
  if (v.empty()) return false;
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (*end != '\0') return false;
  out = n;
  return true;
}

// The quota a "quota-..." or "guest-quota-..." key names, or null.
int* quota_field(Settings& s, const std::string& key) {
  // "guest-quota-guilds" becomes "quota-guilds" on guest_quotas. Any other key returns null, so
  // apply goes on to its later tests.
  const bool guest = key.rfind("guest-", 0) == 0;
  Quotas& q = guest ? s.guest_quotas : s.quotas;
  const std::string name = guest ? key.substr(6) : key;
  if (name == "quota-guilds") return &q.guilds;
  if (name == "quota-conversations") return &q.conversations;
  if (name == "quota-group-members") return &q.group_members;
  if (name == "quota-device-keys") return &q.device_keys;
  return nullptr;
}

// Applies one setting; `list_reset` tracks list keys already cleared in this source so that the
// first given value replaces the default list and later ones append.
// A secret given inline or as the path of a file holding it; the file's trailing line break is
// not part of the secret.
std::optional<std::string> secret_value(bool from_file, const std::string& v, std::string& out) {
  // Trailing whitespace of every kind, not only a line break, is trimmed from both inline and file
  // values. Leading whitespace is kept.
  out = v;
  if (from_file) {
    std::ifstream in(v, std::ios::binary);
    // The error convention is inverted here: a returned text is the error, and nullopt means out
    // was filled.
    if (!in) return "cannot read " + v;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
  }
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return std::nullopt;
}

std::string apply(Settings& s, const std::string& key, const std::string& v,
                  std::vector<std::string>& list_reset) {
  // Items are split on commas with empty ones skipped, so "a,,b" adds a and b. An empty value on
  // the first use only clears the list.
  auto list = [&](std::vector<std::string>& target) {
    if (std::find(list_reset.begin(), list_reset.end(), key) == list_reset.end()) {
      target.clear();
      list_reset.push_back(key);
    }
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ',')) {
      if (!item.empty()) target.push_back(item);
    }
  };
  std::int64_t n = 0;
  if (key == "listen") {
    // Splitting at the last colon keeps colons inside a bracketed host, and the brackets are then
    // removed. Port 0 passes the range check.
    const auto colon = v.rfind(':');
    if (colon == std::string::npos || !parse_int(v.substr(colon + 1), n) || n < 0 || n > 65535)
      return "--listen wants HOST:PORT";
    s.listen_host = v.substr(0, colon);
    if (s.listen_host.size() > 2 && s.listen_host.front() == '[')
      s.listen_host = s.listen_host.substr(1, s.listen_host.size() - 2);
    s.listen_port = static_cast<std::uint16_t>(n);
  } else if (key == "db") {
    s.db_path = v;
  } else if (key == "port-file") {
    s.port_file = v;
  } else if (key == "threads") {
    // 0 passes this check, and values above 256 are refused.
    if (!parse_int(v, n) || n < 0 || n > 256) return "--threads wants a number";
    s.threads = static_cast<int>(n);
  } else if (key == "epoch") {
    // Any integer is accepted here, including negative ones.
    if (!parse_int(v, n)) return "--epoch wants a number";
    s.epoch = n;
  } else if (key == "role") {
    s.role = v;
  } else if (key == "local-accounts") {
    if (!parse_bool(v, s.local_accounts)) return "--local-accounts wants on or off";
  } else if (key == "guests") {
    if (!parse_bool(v, s.allow_guests)) return "--guests wants on or off";
  } else if (key == "registration") {
    if (!parse_bool(v, s.registration_open)) return "--registration wants on or off";
  } else if (key == "email-verification") {
    if (!parse_bool(v, s.email_verification)) return "--email-verification wants on or off";
  } else if (key == "pow-difficulty") {
    if (!parse_int(v, n) || n < 0 || n > 40) return "--pow-difficulty wants 0..40";
    s.pow_difficulty = static_cast<int>(n);
  } else if (key == "access-ttl") {
    if (!parse_int(v, n) || n < 1) return "--access-ttl wants seconds";
    s.access_ttl_s = n;
  } else if (key == "refresh-ttl") {
    if (!parse_int(v, n) || n < 1) return "--refresh-ttl wants seconds";
    s.refresh_ttl_s = n;
  } else if (key == "mfa-ttl") {
    if (!parse_int(v, n) || n < 1) return "--mfa-ttl wants seconds";
    s.mfa_ttl_s = n;
  } else if (key == "signin-secret") {
    s.signin_secret = v;
  } else if (key == "password-hash") {
    // Only these three exact names are accepted.
    if (v == "min")
      s.hash_cost = crypto::HashCost::min;
    else if (v == "interactive")
      s.hash_cost = crypto::HashCost::interactive;
    else if (v == "moderate")
      s.hash_cost = crypto::HashCost::moderate;
    else
      return "--password-hash wants min, interactive or moderate";
  } else if (key == "login-fail-limit") {
    if (!parse_int(v, n) || n < 1) return "--login-fail-limit wants a number";
    s.login_fail_limit = static_cast<int>(n);
  } else if (key == "registrations-per-address") {
    if (!parse_int(v, n) || n < 1) return "--registrations-per-address wants a number";
    s.registrations_per_address = static_cast<int>(n);
  } else if (key == "registration-window") {
    if (!parse_int(v, n) || n < 1) return "--registration-window wants seconds";
    s.registration_window_s = static_cast<int>(n);
  } else if (key == "hash-threads") {
    if (!parse_int(v, n) || n < 1 || n > 64) return "--hash-threads wants 1..64";
    s.hash_threads = static_cast<int>(n);
  } else if (key == "hash-queue") {
    if (!parse_int(v, n) || n < 0 || n > 100000) return "--hash-queue wants a number";
    s.hash_queue = static_cast<int>(n);
  } else if (key == "trusted-proxy") {
    // trusted-proxy, turn-url, allow-origin and update-insider are list settings. They may repeat
    // and may carry comma-separated items.
    list(s.trusted_proxies);
  } else if (key == "turn-url") {
    list(s.turn_urls);
  } else if (key == "turn-secret") {
    s.turn_secret = v;
  } else if (key == "turn-ttl") {
    // Relay credentials must live at least 60 s, and shorter values are refused.
    if (!parse_int(v, n) || n < 60) return "--turn-ttl wants seconds (at least 60)";
    s.turn_ttl_s = n;
  } else if (key == "allow-origin") {
    list(s.allowed_origins);
  } else if (key == "heartbeat-ms") {
    if (!parse_int(v, n) || n < 1000) return "--heartbeat-ms wants at least 1000";
    s.heartbeat_interval_ms = n;
  } else if (key == "identify-timeout-ms") {
    if (!parse_int(v, n) || n < 100) return "--identify-timeout-ms wants at least 100";
    s.identify_timeout_ms = n;
  } else if (key == "max-unidentified-per-address") {
    if (!parse_int(v, n) || n < 1) return "--max-unidentified-per-address wants at least 1";
    s.max_unidentified_per_address = static_cast<std::size_t>(n);
  } else if (key == "max-unidentified") {
    if (!parse_int(v, n) || n < 1) return "--max-unidentified wants at least 1";
    s.max_unidentified = static_cast<std::size_t>(n);
  } else if (key == "activity-ttl-ms") {
    if (!parse_int(v, n) || n < 100) return "--activity-ttl-ms wants at least 100";
    s.activity_ttl_ms = n;
  } else if (key == "mail-retention") {
    if (!parse_int(v, n) || n < 60) return "--mail-retention wants seconds (at least 60)";
    s.mail_retention_s = n;
  } else if (key == "mail-quota-items") {
    if (!parse_int(v, n) || n < 1) return "--mail-quota-items wants a number";
    s.mail_quota_items = static_cast<std::size_t>(n);
  } else if (key == "mail-quota-bytes") {
    if (!parse_int(v, n) || n < 1024) return "--mail-quota-bytes wants bytes";
    s.mail_quota_bytes = static_cast<std::size_t>(n);
  } else if (key == "blob-retention") {
    if (!parse_int(v, n) || n < 60) return "--blob-retention wants seconds (at least 60)";
    s.blob_retention_s = n;
  } else if (key == "blob-quota-bytes") {
    if (!parse_int(v, n) || n < 1024) return "--blob-quota-bytes wants bytes";
    s.blob_quota_bytes = static_cast<std::size_t>(n);
  } else if (key == "relay-key" || key == "relay-key-file") {
    std::string text;
    if (auto e = secret_value(key == "relay-key-file", v, text)) return *e;
    auto seed = crypto::base64url_decode(text);
    if (!seed || seed->size() != 32) return "--" + key + " wants a 32-byte seed in base64url";
    s.relay_seed = std::move(*seed);
  } else if (key == "speech-key" || key == "speech-key-file") {
    std::string text;
    if (auto e = secret_value(key == "speech-key-file", v, text)) return *e;
    s.speech_key = std::move(text);
  } else if (key == "speech-models") {
    s.speech_models = v;
  } else if (key == "update-dir") {
    s.update_dir = v;
  } else if (key == "update-insider") {
    list(s.update_insiders);
  } else if (key == "update-grant-ttl") {
    if (!parse_int(v, n) || n < 3600) return "--update-grant-ttl wants seconds (at least 3600)";
    s.update_grant_ttl_s = n;
  } else if (key == "release-key") {
    s.release_key_path = v;
  } else if (key == "max-body") {
    if (!parse_int(v, n) || n < 1024) return "--max-body wants bytes";
    s.max_body_bytes = static_cast<std::size_t>(n);
  } else if (int* quota = quota_field(s, key)) {
    if (!parse_int(v, n) || n < 0 || n > 1000000) return "--" + key + " wants 0..1000000";
    *quota = static_cast<int>(n);
  } else if (key == "quiet") {
    if (!parse_bool(v, s.quiet)) return "--quiet wants on or off";
  } else {
    // An unknown key is an error in the file and on the command line alike, so a misspelt setting
    // makes parsing fail instead of being ignored.
    return "unknown setting: " + key;
  }
  // An empty string means the setting was applied.
  return {};
}

// Booleans become "on" or "off" so parse_bool accepts them. Doubles, null, arrays and objects
// become "", so for example 1.5 fails every numeric key.
std::string json_text(const boost::json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_bool()) return v.get_bool() ? "on" : "off";
  if (v.is_int64()) return std::to_string(v.get_int64());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  return {};
}

// The usage text is answered for --help and appended to flag errors, but not to config file
// errors.
constexpr const char* kUsage =
    "tide-service [--config FILE] [--listen HOST:PORT] [--db PATH|:memory:] [--port-file PATH]\n"
    "  [--epoch N] [--role NAME] [--local-accounts on|off] [--guests on|off]\n"
    "  [--registration on|off] [--email-verification on|off] [--pow-difficulty BITS]\n"
    "  [--signin-secret TEXT] [--turn-url URL]... [--turn-secret TEXT] [--turn-ttl S]\n"
    "  [--allow-origin ORIGIN]... [--access-ttl S] [--password-hash min|interactive|moderate]\n"
    "  [--threads N] [--heartbeat-ms MS] [--activity-ttl-ms MS] [--quiet on|off]\n"
    "  [--[guest-]quota-guilds N] [--[guest-]quota-conversations N]\n"
    "  [--[guest-]quota-group-members N] [--[guest-]quota-device-keys N]\n"
    "  [--login-fail-limit N] [--registrations-per-address N] [--registration-window S]\n"
    "  [--hash-threads N] [--hash-queue N] [--trusted-proxy ADDRESS]...\n"

    "  [--identify-timeout-ms MS] [--max-unidentified-per-address N] [--max-unidentified N]\n"
    "  [--mail-retention S] [--mail-quota-items N] [--mail-quota-bytes BYTES]\n"
    "  [--blob-retention S] [--blob-quota-bytes BYTES] [--relay-key SEED | --relay-key-file "
    "PATH]\n"
    "  [--speech-key-file PATH | --speech-key TEXT] [--speech-models DIR]\n"
    "  [--update-dir DIR] [--update-insider USER]... [--update-grant-ttl S] [--release-key PATH]\n";

}  // namespace

ParseOutcome parse_settings(int argc, const char* const* argv, Settings& out) {
  std::vector<std::pair<std::string, std::string>> flags;
  std::string config_file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // --help anywhere stops the scan, and the arguments after it are not examined.
    if (a == "--help" || a == "-h") return {true, true, kUsage};
    if (a.rfind("--", 0) != 0) return {false, false, "unexpected argument: " + a};
    a = a.substr(2);
    std::string value;
    const auto eq = a.find('=');
    // With "=" the value may be empty. The space form takes the next argument even when it starts
    // with "--".
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    } else {
      if (i + 1 >= argc) return {false, false, "--" + a + " wants a value"};
      value = argv[++i];
    }
    // --config is not stored in flags, so a later --config replaces an earlier one and only one
    // file is read.
    if (a == "config")
      config_file = value;
    else
      flags.emplace_back(norm_key(a), value);
  }
  // The file is applied before any flag even though flags were collected first, which lets the
  // flags win.
  if (!config_file.empty()) {
    std::ifstream in(config_file, std::ios::binary);
    if (!in) return {false, false, "cannot read " + config_file};
    std::stringstream ss;
    ss << in.rdbuf();
    auto v = tide::json::parse(ss.str());
    if (!v || !v->is_object()) return {false, false, config_file + " is not a JSON object"};
    std::vector<std::string> reset;
    for (const auto& [k, val] : v->get_object()) {
      const std::string key = norm_key(std::string(k));
      // Each array item is applied in turn, so a list key gains every item while a scalar key ends
      // with the last item.
      if (val.is_array()) {
        for (const auto& item : val.get_array()) {
          auto err = apply(out, key, json_text(item), reset);
          if (!err.empty()) return {false, false, config_file + ": " + err};
        }
        // An empty array applies "" once, which clears a list key. For a numeric key this is an
        // error.
        if (val.get_array().empty()) {
          auto err = apply(out, key, "", reset);
          if (!err.empty()) return {false, false, config_file + ": " + err};
        }
        continue;
      }
      auto err = apply(out, key, json_text(val), reset);
      if (!err.empty()) return {false, false, config_file + ": " + err};
    }
  }
  // The flags get their own reset record, so the first flag for a list key discards what the file
  // set instead of appending to it.
  std::vector<std::string> reset;
  for (const auto& [k, v] : flags) {
    auto err = apply(out, k, v, reset);
    // Flag errors carry the usage text after the message.
    if (!err.empty()) return {false, false, err + "\n" + kUsage};
  }
  return {};
}

// The base directory is XDG_DATA_HOME if set and non-empty, else HOME/.local/share, else the
// working directory. tide-service/tide.db is appended to it.
std::string default_db_path() {
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::filesystem::path(h) / ".local" / "share";
  } else {
    base = std::filesystem::current_path();
  }
  return (base / "tide-service" / "tide.db").string();
}

void finish_settings(Settings& s) {
  if (s.db_path.empty()) s.db_path = default_db_path();
  // ":memory:" has no file, so no directory is made for it.
  if (s.db_path != ":memory:") {
    std::error_code ec;
    const auto parent = std::filesystem::path(s.db_path).parent_path();
    // The non-throwing overload is used, so a directory that cannot be created does not stop this
    // function.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  }
  // Without configured secrets each run makes its own: sign-in tokens then only work against the
  // process that issued them, and relay credentials only with a relay given the same secret.
  if (s.signin_secret.empty()) {
    s.signin_secret = crypto::random_token(32);
    log::line("settings: no sign-in token secret configured, using one generated for this run");
  }
  if (s.relay_seed.empty()) {
    s.relay_seed = crypto::random_bytes(32);
    log::line(
        "settings: no relay key configured, integration messages are signed with a key of "
        "this run");
  }
  // A turn secret is always generated when none is given, but this is logged only when relay URLs
  // are configured.
  if (s.turn_secret.empty()) {
    s.turn_secret = crypto::random_token(32);
    if (!s.turn_urls.empty())
      log::line(
          "settings: relay servers configured without --turn-secret; credentials will not "
          "match the relay");
  }
}

}  // namespace tide::svc
