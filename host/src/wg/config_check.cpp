/*
 * Checks a tunnel configuration line by line against a small allowlist before it is used.
 * check_config splits and cleans each line, tracks the current section in a State and passes each
 * key and value to check_setting. check_setting accepts only specific keys per section and records
 * whether the required ones were seen. The first problem found is returned as text.
 * valid_tunnel_name limits tunnel names on its own.
 */
#include "wg/config_check.h"

#include <cstddef>
#include <cstdint>

#include "tide/text.h"

namespace tide::wg {
namespace {

// A larger configuration is refused before any parsing, which also bounds how many lines and peers
// can be read.
constexpr std::size_t kMaxConfigBytes = 16384;
constexpr int kMaxPeers = 32;

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

// Decimal digits within [lo, hi]; long inputs cannot overflow. WireGuard reads ports with a leading
// '+' but refuses it in the keepalive interval, so only ports take one.
bool decimal_in_range(std::string_view s, std::uint32_t lo, std::uint32_t hi,
                      bool allow_plus = true) {
  // At most ten digits fit easily in 64 bits, so the value cannot wrap. "+8080" passes as a port,
  // but "+25" fails as a keepalive.
  if (allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v >= lo && v <= hi;
}

bool valid_key(std::string_view v) {
  // A key must be 44 characters ending in '=', with the first 43 from the standard Base64
  // alphabet; the URL-safe '-' and '_' are refused.
  if (v.size() != 44 || v.back() != '=') return false;
  for (std::size_t i = 0; i < 43; ++i) {
    const char c = v[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '/') return false;
  }
  return true;
}

bool valid_ipv4(std::string_view s) {
  int parts = 0;
  while (true) {
    std::size_t n = 0;
    unsigned value = 0;
    while (n < s.size() && is_digit(s[n])) value = value * 10 + static_cast<unsigned>(s[n++] - '0');
    if (n < 1 || n > 3 || value > 255) return false;
    s.remove_prefix(n);
    if (++parts == 4) return s.empty();
    if (s.empty() || s.front() != '.') return false;
    s.remove_prefix(1);
  }
}

bool valid_cidr(std::string_view v, std::string_view prefix) {
  const auto slash = v.find('/');
  return slash != std::string_view::npos && valid_ipv4(v.substr(0, slash)) &&
         v.substr(slash + 1) == prefix;
}

bool valid_endpoint(std::string_view v) {
  const auto colon = v.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = v.substr(0, colon);
  // The last colon starts the port, which keeps IPv6 hosts whole: "[fd00::1]:51820" leaves the
  // host "fd00::1" once the brackets are stripped.
  if (!decimal_in_range(v.substr(colon + 1), 1, 65535)) return false;
  if (host.empty() || host.size() > 253) return false;
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  for (char c : host)
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != ':') return false;
  return true;
}

enum class Section { none, interface, peer };

struct State {
  Section section = Section::none;
  int interfaces = 0;
  int peers = 0;
  bool private_key = false;
  bool address = false;
  // Set by a valid PublicKey and cleared at each [Peer], so it describes only the current peer.
  bool peer_has_key = false;
};

std::string not_allowed(const std::string& key) {
  return "параметр «" + key + "» не разрешён";
}

// nullopt when the key is allowed here and its value passes; marks what the section now has.
std::optional<std::string> check_setting(State& st, const std::string& key,
                                         std::string_view value) {
  // Keys arrive lowercased. Any key not listed for the current section is refused, as is any key
  // before the first section or a listed key whose value fails. A repeated key is checked again,
  // and a flag once set stays set.
  bool ok = false;
  if (st.section == Section::interface) {
    if (key == "privatekey") {
      ok = valid_key(value);
      st.private_key = st.private_key || ok;
    } else if (key == "address") {
      // Address must be an IPv4 /24, and AllowedIPs must be a single /32 host.
      ok = valid_cidr(value, "24");
      st.address = st.address || ok;
    } else if (key == "listenport") {
      ok = decimal_in_range(value, 1024, 65535);
    }
  } else if (st.section == Section::peer) {
    if (key == "publickey") {
      ok = valid_key(value);
      st.peer_has_key = st.peer_has_key || ok;
    } else if (key == "allowedips") {
      ok = valid_cidr(value, "32");
    } else if (key == "endpoint") {
      ok = valid_endpoint(value);
    } else if (key == "persistentkeepalive") {
      ok = decimal_in_range(value, 0, 120, false);
    }
  }
  if (ok) return std::nullopt;
  return not_allowed(key);
}

}  // namespace

bool valid_tunnel_name(std::string_view name) {
  if (name.size() < 7 || name.size() > 32 || name.substr(0, 6) != "ctlan-") return false;
  for (char c : name)
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '_') return false;
  return true;
}

std::optional<std::string> check_config(std::string_view conf) {
  if (conf.size() > kMaxConfigBytes) return "конфиг слишком большой";
  State st;
  while (!conf.empty()) {
    const auto nl = conf.find('\n');
    std::string_view line = conf.substr(0, nl);
    conf = nl == std::string_view::npos ? std::string_view{} : conf.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    for (char c : line) {
      const auto b = static_cast<unsigned char>(c);
      // After trimming, tabs and other control bytes inside a line are refused, and so is every
      // non-ASCII byte.
      if (b >= 0x80 || b < 0x20) return "недопустимые символы в конфиге";
    }
    if (equals_ignore_case(line, "[Interface]")) {
      // Any earlier section makes a second [Interface] fail, so interfaces never exceeds one and
      // [Interface] must come first.
      if (st.section != Section::none) return "[Interface] должен быть один и первым";
      st.section = Section::interface;
      ++st.interfaces;
      continue;
    }
    if (equals_ignore_case(line, "[Peer]")) {
      if (st.section == Section::none) return "[Peer] до [Interface]";
      // A peer closed without a PublicKey is reported here; the last peer is checked after the
      // loop.
      if (st.section == Section::peer && !st.peer_has_key) return "у участника нет PublicKey";
      st.section = Section::peer;
      st.peer_has_key = false;
      ++st.peers;
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
      return "непонятная строка: " + std::string(line.substr(0, 20));
    const std::string key = text::to_lower_ascii(trim(line.substr(0, eq)));
    if (auto complaint = check_setting(st, key, trim(line.substr(eq + 1)))) return complaint;
  }
  if (st.interfaces != 1 || !st.private_key || !st.address)
    return "в [Interface] нужны PrivateKey и Address";
  if (st.section == Section::peer && !st.peer_has_key) return "у участника нет PublicKey";
  // The peer count is checked only at the end, since the size limit already bounds it.
  if (st.peers > kMaxPeers) return "слишком много участников";
  return std::nullopt;
}

}  // namespace tide::wg
