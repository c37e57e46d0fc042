#pragma once
// Release signatures: Ed25519 keys and detached signatures in the signature tool's text files.
//
// A public key file is two lines: "untrusted comment: ..." and the base64 of
// "Ed" | key id (8 bytes) | public key (32 bytes). A signature file is four lines: an untrusted
// comment, the base64 of algorithm ("Ed": the file itself is signed, "ED": its BLAKE2b-512 digest)
// | key id | signature (64), "trusted comment: ...", and the base64 of a signature over the first
// signature followed by the trusted comment's text. Both signatures must hold, and the key ids must
// match: a file signed by another key is refused before any cryptography runs.
//
// The program carries a public key as the base64 of its whole key file (one line, no newline).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tide::release_sig {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId id{};
  std::array<unsigned char, 32> key{};
};

struct SecretKey {
  KeyId id{};
  std::array<unsigned char, 64> key{};  // seed followed by the public key, as libsodium keeps it
};

struct Signature {
  bool prehashed = true;
  KeyId id{};
  std::array<unsigned char, 64> sig{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_sig{};
};

enum class Problem {
  none,
  bad_key,        // the public key text does not parse
  no_signature,   // empty signature
  bad_signature,  // the signature text does not parse
  wrong_key,      // signed by a key with another id
  mismatch,       // the signature does not hold for these bytes (tampered file or signature)
  unreadable,     // the file to check cannot be read
  unavailable,    // this build cannot check signatures
};

struct Check {
  Problem problem = Problem::none;
  std::string detail;  // English, for logs and tests
  explicit operator bool() const { return problem == Problem::none; }
};

// Hex text of a key id as the files' comments show it (the id read as a little-endian number).
std::string key_id_hex(const KeyId& id);

// `text` is a key file's text.
std::variant<PublicKey, std::string> parse_public_key_file(std::string_view text);
// `setting` is the base64 of a key file, as the program carries it.
std::variant<PublicKey, std::string> parse_public_key_setting(std::string_view setting);
std::variant<Signature, std::string> parse_signature_file(std::string_view text);

// Checks a signature given as the base64 of a signature file (the form release manifests carry)
// against a public key given as the program's setting.
Check verify_file(std::string_view public_key_setting, std::string_view signature_base64,
                  const std::filesystem::path& file);
Check verify_bytes(std::string_view public_key_setting, std::string_view signature_base64,
                   std::string_view bytes);

// --- making keys and signatures (the service's signing tool, and tests) ---

struct KeyPair {
  PublicKey pub;
  SecretKey sec;
};
std::optional<KeyPair> generate();
std::string public_key_file(const PublicKey& key);
// The base64 one-line form the program's setting takes (152 characters).
std::string public_key_setting(const PublicKey& key);
// An unencrypted secret key file; the caller keeps it private.
std::string secret_key_file(const SecretKey& key);
std::variant<SecretKey, std::string> parse_secret_key_file(std::string_view text);
// A prehashed signature file of `bytes`.
std::string sign(const SecretKey& key, std::string_view bytes, std::string_view trusted_comment);
std::optional<std::string> sign_file(const SecretKey& key, const std::filesystem::path& file,
                                     std::string_view trusted_comment);

}  // namespace tide::release_sig
