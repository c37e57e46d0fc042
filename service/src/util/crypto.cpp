/*
 * Wraps libsodium for randomness, SHA-256, HMAC-SHA-256, Ed25519, base64 and argon2id, and wraps
 * OpenSSL for HMAC-SHA1 and the P-256 point check. base32 is written by hand. Raw bytes travel as
 * std::string, and the text forms (hex, base64url, base32) are built from those bytes. Failures
 * come back as false, an empty string or nullopt, except in init and password_hash, which throw.
 */
#include "util/crypto.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <sodium.h>

#include <memory>
#include <stdexcept>

namespace tide::svc::crypto {

void init() {
  // sodium_init returns 0 on the first success and 1 when already initialised. Only a negative
  // result is an error, which is why a repeated call does not throw.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // Encodes without padding, so the default 32 bytes become 43 characters.
  return base64url(raw);
}

std::string random_bytes(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return raw;
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a terminating zero, so the buffer holds two characters per byte
  // plus one. For example, 4 bytes give a 9-character buffer, and pop_back leaves 8 hex digits.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  hex.pop_back();
  return hex;
}

std::uint32_t random_below(std::uint32_t bound) {
  // randombytes_uniform draws without modulo bias, unlike taking a random word modulo bound.
  return randombytes_uniform(bound);
}

std::string random_text(std::size_t length, std::string_view alphabet) {
  std::string out(length, '\0');
  const auto n = static_cast<std::uint32_t>(alphabet.size());
  // Each character is an independent uniform draw of an index below the alphabet size. For
  // example, 8 draws over the 36 invite symbols give 36^8 possible codes.
  for (char& c : out) c = alphabet[randombytes_uniform(n)];
  return out;
}

std::string random_uuid() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0f) | 0x40);  // version 4
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3f) | 0x80);  // RFC 4122 variant
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < sizeof raw; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 hex digits, 36
    // characters in all. This is the exact layout that qr_key accepts.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[raw[i] >> 4]);
    out.push_back(kHex[raw[i] & 0x0f]);
  }
  return out;
}

std::string sha256_raw(std::string_view data) {
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return out;
}

std::string sha256_hex(std::string_view data) {
  const std::string raw = sha256_raw(data);
  std::string hex(raw.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  hex.pop_back();
  return hex;
}

int leading_zero_bits(std::string_view digest) {
  int bits = 0;
  for (char c : digest) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0) {
      bits += 8;
      continue;
    }
    // Counts zero bits from the most significant end of the first non-zero byte, then stops. For
    // example, a digest starting 00 00 1F scores 8 + 8 + 3 = 19. A digest of only zero bytes
    // scores 8 per byte.
    for (int i = 7; i >= 0 && !(b & (1u << i)); --i) ++bits;
    break;
  }
  return bits;
}

std::string hmac_sha256_raw(std::string_view key, std::string_view data) {
  std::string out(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_state st;
  // The streaming init/update/final form accepts a key of any length.
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(data.data()),
                                data.size());
  crypto_auth_hmacsha256_final(&st, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string hmac_sha1_raw(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // OpenSSL takes the key length as an int. The digest length comes back in len, which is 20 bytes
  // for SHA-1, so only those bytes are copied out.
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

namespace {
std::string b64(std::string_view raw, int variant) {
  // sodium_base64_encoded_len counts the terminating zero. For example, 3 bytes in the original
  // variant need 4 characters plus 1, and the resize below leaves the 4 characters.
  std::string out(sodium_base64_encoded_len(raw.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), variant);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}
}  // namespace

std::string base64url(std::string_view raw) {
  return b64(raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
std::string base64(std::string_view raw) {
  return b64(raw, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // Decoded bytes never outnumber the input characters, so text.size() bytes are room enough. With
  // no ignore set and no end pointer, any character outside base64url makes the call fail and the
  // function returns nullopt.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

namespace {
constexpr std::string_view kB32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}

std::string base32(std::string_view raw) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : raw) {
    // Input bits pile up in buffer, and one symbol is emitted for each full group of 5. Only the
    // low bits still waiting matter, because every read masks with 31.
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 5) {
      out.push_back(kB32[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // The leftover bits are left-aligned and padded with zeros. For example, the single byte 0xFF
  // emits index 31 ('7'), keeps 3 bits, then emits (0xFF << 2) & 31 = 28 ('4'), giving "74".
  if (bits > 0) out.push_back(kB32[(buffer << (5 - bits)) & 31]);
  return out;
}

std::optional<std::string> base32_decode(std::string_view text) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // Padding and spaces are skipped and lower case is folded; any other character outside the
    // alphabet gives nullopt. Bits short of a full byte are dropped at the end, so "74" decodes
    // back to the single byte 0xFF.
    if (c == '=' || c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const auto pos = kB32.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(pos);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

bool equal_const_time(std::string_view a, std::string_view b) {
  // A length mismatch returns early, so only equal-length inputs get the content-independent
  // comparison.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string password_hash(std::string_view password, HashCost cost) {
  // HashCost::interactive matches neither branch below and keeps these defaults.
  unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  std::size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (cost == HashCost::min) {
    ops = crypto_pwhash_OPSLIMIT_MIN;
    mem = crypto_pwhash_MEMLIMIT_MIN;
  } else if (cost == HashCost::moderate) {
    ops = crypto_pwhash_OPSLIMIT_MODERATE;
    mem = crypto_pwhash_MEMLIMIT_MODERATE;
  }
  // The library writes a zero-terminated encoded string, including algorithm, parameters and salt,
  // into this fixed buffer. The return reads it up to that zero.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool password_verify(std::string_view password, std::string_view encoded) {
  // crypto_pwhash_str_verify needs zero-terminated text that fits the library's string size. Empty
  // or oversize input is refused before the copy that adds the terminator.
  if (encoded.empty() || encoded.size() >= crypto_pwhash_STRBYTES) return false;
  std::string z(encoded);
  return crypto_pwhash_str_verify(z.c_str(), password.data(), password.size()) == 0;
}

namespace {
const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
}  // namespace

bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature) {
  // Wrong sizes are rejected before libsodium reads its fixed-size key and signature buffers, so
  // short input yields false rather than an over-read.
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
    return false;
  return crypto_sign_verify_detached(bytes_of(signature), bytes_of(message), message.size(),
                                     bytes_of(public_key)) == 0;
}

std::string ed25519_public_of_seed(std::string_view seed) {
  // A seed of the wrong size gives an empty string rather than an exception, so callers must test
  // for emptiness.
  if (seed.size() != crypto_sign_SEEDBYTES) return {};
  std::string pk(crypto_sign_PUBLICKEYBYTES, '\0');
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(pk.data()), sk, bytes_of(seed));
  // Only the public key leaves this function; the derived secret key is wiped from the stack.
  sodium_memzero(sk, sizeof sk);
  return pk;
}

std::string ed25519_sign_with_seed(std::string_view seed, std::string_view message) {
  if (seed.size() != crypto_sign_SEEDBYTES) return {};
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, bytes_of(seed));
  std::string sig(crypto_sign_BYTES, '\0');
  // The signature length output is nullptr because a detached Ed25519 signature is always
  // crypto_sign_BYTES (64).
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, bytes_of(message),
                       message.size(), sk);
  // The secret key is wiped before the signature is returned, as in ed25519_public_of_seed.
  sodium_memzero(sk, sizeof sk);
  return sig;
}

bool p256_point_valid(std::string_view point) {
  // 65 bytes are the 0x04 prefix followed by a 32-byte X and a 32-byte Y coordinate. A compressed
  // point (0x02/0x03, 33 bytes) is refused here before OpenSSL is asked.
  if (point.size() != 65 || static_cast<unsigned char>(point[0]) != 0x04) return false;
  const std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(
      EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), &EC_GROUP_free);
  // If the curve group cannot be built, the answer is false rather than an exception.
  if (!group) return false;
  const std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> p(EC_POINT_new(group.get()),
                                                              &EC_POINT_free);
  // oct2point refuses a point that is not on the curve.
  return p &&
         EC_POINT_oct2point(group.get(), p.get(), bytes_of(point), point.size(), nullptr) == 1 &&
         EC_POINT_is_on_curve(group.get(), p.get(), nullptr) == 1;
}

}  // namespace tide::svc::crypto
