#pragma once
// Small cryptographic helpers over libsodium (random, SHA-256, HMAC-SHA-256, argon2id) and
// OpenSSL's libcrypto (HMAC-SHA1, which libsodium lacks and the TURN and TOTP schemes need).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tide::svc::crypto {

// Must run once before any other call (libsodium's sodium_init); safe to call again.
void init();

// URL-safe random text carrying `bytes` random bytes (base64url, no padding).
std::string random_token(std::size_t bytes = 32);
std::string random_bytes(std::size_t bytes);
// Random lower-case hexadecimal text of `bytes` bytes.
std::string random_hex(std::size_t bytes);
// Uniform random integer in [0, bound).
std::uint32_t random_below(std::uint32_t bound);
// `length` characters drawn uniformly from `alphabet` (at most 256 characters).
std::string random_text(std::size_t length, std::string_view alphabet);
// A random (version 4) UUID in its lower-case 8-4-4-4-12 text form.
std::string random_uuid();

std::string sha256_raw(std::string_view data);
std::string sha256_hex(std::string_view data);
// Leading zero bits of a digest: 8 per zero byte, then those of the first non-zero byte.
int leading_zero_bits(std::string_view digest);

std::string hmac_sha256_raw(std::string_view key, std::string_view data);
std::string hmac_sha1_raw(std::string_view key, std::string_view data);

std::string base64url(std::string_view raw);
std::optional<std::string> base64url_decode(std::string_view text);
std::string base64(std::string_view raw);

// RFC 4648 base32 without padding (authenticator secrets).
std::string base32(std::string_view raw);
std::optional<std::string> base32_decode(std::string_view text);

bool equal_const_time(std::string_view a, std::string_view b);

// Ed25519 over raw bytes: a 32-byte public key, a 64-byte signature.
bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature);
// The public key (32 bytes) of the key pair made from a 32-byte seed; empty for another size.
std::string ed25519_public_of_seed(std::string_view seed);
// The 64-byte signature of `message` with the key pair made from a 32-byte seed.
std::string ed25519_sign_with_seed(std::string_view seed, std::string_view message);

// True when `point` is an uncompressed (65-byte, 0x04-prefixed) point on the P-256 curve.
bool p256_point_valid(std::string_view point);

enum class HashCost { min, interactive, moderate };
// argon2id hash in the library's encoded form (the parameters travel with the hash).
std::string password_hash(std::string_view password, HashCost cost);
bool password_verify(std::string_view password, std::string_view encoded);

}  // namespace tide::svc::crypto
