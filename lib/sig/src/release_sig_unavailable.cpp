// Built only where libsodium is missing (a Windows build without the cross-compiled library):
// nothing can be verified, so nothing is ever accepted.
#include "tide/release_sig.h"

namespace tide::release_sig {
namespace {
// Every failing stub carries this single detail text, so logs show why nothing verifies.
constexpr const char* kNone = "this build has no Ed25519 library";
}

// Text producers return empty strings and parsers return this error, because no key can be parsed
// or made in this build.
std::string key_id_hex(const KeyId&) {
  return {};
}
std::variant<PublicKey, std::string> parse_public_key_file(std::string_view) {
  return std::string(kNone);
}
std::variant<PublicKey, std::string> parse_public_key_setting(std::string_view) {
  return std::string(kNone);
}
std::variant<Signature, std::string> parse_signature_file(std::string_view) {
  return std::string(kNone);
}
// Both verify entry points report unavailable, which converts to false, so a caller refuses every
// file just as it would refuse an invalid signature.
Check verify_file(std::string_view, std::string_view, const std::filesystem::path&) {
  return Check{Problem::unavailable, kNone};
}
Check verify_bytes(std::string_view, std::string_view, std::string_view) {
  return Check{Problem::unavailable, kNone};
}
// Key generation and signing yield nullopt or an empty string, so this build cannot produce a key
// or a signature file.
std::optional<KeyPair> generate() {
  return std::nullopt;
}
std::string public_key_file(const PublicKey&) {
  return {};
}
std::string public_key_setting(const PublicKey&) {
  return {};
}
std::string secret_key_file(const SecretKey&) {
  return {};
}
std::variant<SecretKey, std::string> parse_secret_key_file(std::string_view) {
  return std::string(kNone);
}
std::string sign(const SecretKey&, std::string_view, std::string_view) {
  return {};
}
std::optional<std::string> sign_file(const SecretKey&, const std::filesystem::path&,
                                     std::string_view) {
  return std::nullopt;
}

}  // namespace tide::release_sig
