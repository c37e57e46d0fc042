/*
 * Implements the mailbox checks that need no storage, each a pure function of its arguments. The
 * problem checks return a reason to refuse or nullopt, the parsers return a value or nullopt, and
 * is_base64url is the shared test behind the key, signature and blob checks.
 */
#include "mailbox/rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "util/codes.h"
#include "util/crypto.h"

namespace tide::svc::mailbox {

// Padding '=' is refused. Example: "abcde" (5 characters, 5 % 4 == 1) fails and "abcdef" (6)
// passes.
bool is_base64url(std::string_view text) {
  // 4n+1 characters carry no whole byte; no encoder writes them.
  if (text.size() % 4 == 1) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// The fields are joined by '\n' with no trailing newline, and the box key is signed as its
// base64url text, not as decoded bytes.
std::string box_key_statement(std::string_view user_id, std::string_view device_id,
                              std::string_view box_key) {
  std::string s;
  s.append(kBoxKeyLabel).append("\n");
  s.append(user_id).append("\n");
  s.append(device_id).append("\n");
  s.append(box_key);
  return s;
}

std::optional<Said> box_key_problem(std::string_view user_id, std::string_view device_id,
                                    const BoxKeyCheck& k) {
  // Text outside the alphabet is handled like a failed decode, so both give box_key_invalid.
  const auto point = is_base64url(k.box_key) ? crypto::base64url_decode(k.box_key) : std::nullopt;
  if (!point || !crypto::p256_point_valid(*point)) return reason::box_key_invalid;
  const auto sig = is_base64url(k.box_sig) ? crypto::base64url_decode(k.box_sig) : std::nullopt;
  if (!sig || sig->size() != 64) return reason::box_sig_invalid;
  // Any failure from here on, including an undecodable device key, is reported as a mismatch
  // rather than as a malformed request.
  const auto device_key = crypto::base64url_decode(k.device_public_key);
  if (!device_key ||
      !crypto::ed25519_verify(*device_key, box_key_statement(user_id, device_id, k.box_key), *sig))
    return reason::box_sig_mismatch;
  return std::nullopt;
}

// The loop runs while start <= size, so the part after a trailing comma is seen and then skipped
// as empty. Example: "a,,b,a" gives {a, b}.
std::optional<std::vector<std::string>> user_list(std::string_view query) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto comma = query.find(',', start);
    const auto end = comma == std::string_view::npos ? query.size() : comma;
    const auto id = query.substr(start, end - start);
    if (!id.empty()) {
      if (!codes::is_plain_id(id)) return std::nullopt;
      if (std::find(out.begin(), out.end(), id) == out.end()) {
        // The cap counts only distinct ids, so repeats never trip it, and the 101st new id fails
        // the whole list.
        if (out.size() == kMaxUsersPerLookup) return std::nullopt;
        out.emplace_back(id);
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::optional<Said> blob_problem(std::string_view blob) {
  if (blob.empty()) return reason::mail_empty;
  if (blob.size() > kMaxBlobChars) return with(reason::mail_too_large, kMaxBlobChars);
  if (!is_base64url(blob)) return reason::mail_not_base64url;
  return std::nullopt;
}

// "12" gives 12, while "0", "201", "12x", " 12" and "" all give nullopt, because from_chars must
// consume every character.
std::optional<std::size_t> fetch_limit(const std::optional<std::string>& raw) {
  if (!raw) return kMaxFetch;
  std::size_t n = 0;
  const char* end = raw->data() + raw->size();
  const auto [ptr, ec] = std::from_chars(raw->data(), end, n);
  if (raw->empty() || ec != std::errc() || ptr != end || n < 1 || n > kMaxFetch)
    return std::nullopt;
  return n;
}

bool may_mail(const Audience& a, std::string_view from, std::string_view to) {
  // Direct and server channels are checked the same way, by membership of both ends.
  if (a.kind == Audience::Kind::self) return from == to;
  const auto in = [&](std::string_view who) {
    return std::find(a.members.begin(), a.members.end(), who) != a.members.end();
  };
  return in(from) && in(to);
}

}  // namespace tide::svc::mailbox
