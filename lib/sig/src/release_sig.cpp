/*
 * Reads, writes and checks Ed25519 release signatures with libsodium. Verification runs in two
 * stages: prepare parses the configured key and the base64 signature file and refuses a key-id
 * mismatch, then finish checks the detached signature over the message and the second signature
 * over the first signature plus the trusted comment. The message is either the file's bytes
 * (algorithm "Ed") or their BLAKE2b-512 digest ("ED"), and both verify functions share prepare and
 * finish. The signing side writes the same byte layouts, always as prehashed signatures. ready()
 * initialises libsodium once, and the verifying, generating and signing paths call it before using
 * the library.
 */
#include "tide/release_sig.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "tide/base64.h"

namespace tide::release_sig {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kKeyComment = "signing public key ";
constexpr std::string_view kSecretComment = "signing secret key ";
constexpr std::size_t kPublicRaw = 2 + 8 + 32;
constexpr std::size_t kSignatureRaw = 2 + 8 + 64;
// alg, kdf alg, checksum alg, salt, ops limit, mem limit, key id, secret key, checksum
constexpr std::size_t kSecretRaw = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;

// The function-local static runs sodium_init on the first call only and caches the outcome.
// sodium_init returns 1 when the library is already initialised, which still counts as ready.
bool ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Splits into lines; a file's last line may or may not end with a newline, and a line may end in
// CR (a key file saved on Windows).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    // Without a trailing newline, the last line is pushed and the loop stops. With one, text
    // becomes empty and no empty final line is added, so "a\nb\n" and "a\nb" both give two lines,
    // while "a\n\nb" gives three.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Decodes into unsigned bytes for libsodium. The memcpy is skipped for empty output because an
// empty vector's data() may be null.
std::optional<std::vector<unsigned char>> b64(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return std::nullopt;
  std::vector<unsigned char> out(bytes->size());
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
  return out;
}

std::string b64(const unsigned char* data, std::size_t n) {
  return base64::encode(std::string_view(reinterpret_cast<const char*>(data), n));
}

// The caller must already have checked that `from` holds at least at + N bytes; for example, a
// 42-byte key line takes the 32-byte key from offset 10.
template <std::size_t N>
void copy_from(std::array<unsigned char, N>& to, const std::vector<unsigned char>& from,
               std::size_t at) {
  std::memcpy(to.data(), from.data() + at, N);
}

// Incremental unkeyed BLAKE2b through libsodium's generichash. The output length is 64 for message
// and file digests and 32 for the secret key checksum; finish() is meant to be called once per
// object.
class Blake2b {
 public:
  explicit Blake2b(std::size_t out_len) : out_len_(out_len) {
    crypto_generichash_init(&state_, nullptr, 0, out_len);
  }
  void update(const void* data, std::size_t n) {
    crypto_generichash_update(&state_, static_cast<const unsigned char*>(data), n);
  }
  std::vector<unsigned char> finish() {
    std::vector<unsigned char> out(out_len_);
    crypto_generichash_final(&state_, out.data(), out_len_);
    return out;
  }

 private:
  crypto_generichash_state state_{};
  std::size_t out_len_;
};

// The BLAKE2b-512 digest of a file, read in pieces; nullopt when it cannot be read.
std::optional<std::vector<unsigned char>> file_digest(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Blake2b h(64);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read hits end of file with a partial count, and those bytes are still hashed before
    // the loop condition ends the loop.
    if (in.gcount() > 0) h.update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  // eof and fail are the normal way the loop ends; only bad() marks a real read error.
  if (in.bad()) return std::nullopt;
  return h.finish();
}

// BLAKE2b-256 over the "Ed" tag, the key id and the 64-byte secret key, so a damaged id or key
// byte changes the stored checksum.
std::vector<unsigned char> secret_checksum(const SecretKey& key) {
  Blake2b h(32);
  h.update("Ed", 2);
  h.update(key.id.data(), key.id.size());
  h.update(key.key.data(), key.key.size());
  return h.finish();
}

Check fail(Problem p, std::string detail) {
  return Check{p, std::move(detail)};
}

// Everything but the bytes of the signed file: parses the key and the signature and checks that
// they belong together.
struct Prepared {
  PublicKey key;
  Signature sig;
};

// Checks run from cheapest to dearest: library, key setting, empty signature, base64, signature
// layout, then key id. A file signed by another key is therefore reported as wrong_key before any
// signature arithmetic runs.
std::variant<Prepared, Check> prepare(std::string_view key_setting, std::string_view sig_b64) {
  if (!ready()) return fail(Problem::unavailable, "libsodium could not be initialised");
  auto key = parse_public_key_setting(key_setting);
  if (auto* e = std::get_if<std::string>(&key)) return fail(Problem::bad_key, *e);
  // Trailing newlines, CRs and spaces are trimmed so that a pasted signature with a line end is
  // accepted; a text made only of these characters counts as no signature.
  std::string_view trimmed = sig_b64;
  while (!trimmed.empty() &&
         (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
    trimmed.remove_suffix(1);
  if (trimmed.empty()) return fail(Problem::no_signature, "no signature");
  auto raw = base64::decode(trimmed);
  if (!raw) return fail(Problem::bad_signature, "the signature is not base64");
  auto sig = parse_signature_file(
      std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
  if (auto* e = std::get_if<std::string>(&sig)) return fail(Problem::bad_signature, *e);
  Prepared p{std::get<PublicKey>(key), std::get<Signature>(sig)};
  if (p.key.id != p.sig.id)
    return fail(Problem::wrong_key,
                "signed by key " + key_id_hex(p.sig.id) + ", expected " + key_id_hex(p.key.id));
  return p;
}

// Both signatures must hold, in order. The first covers the message; the second covers the 64
// signature bytes followed by the trusted comment text. Editing only the trusted comment leaves
// the first check passing but fails the second.
Check finish(const Prepared& p, const unsigned char* message, std::size_t message_len) {
  if (crypto_sign_verify_detached(p.sig.sig.data(), message, message_len, p.key.key.data()) != 0)
    return fail(Problem::mismatch, "the signature does not match the file");
  std::vector<unsigned char> global(p.sig.sig.begin(), p.sig.sig.end());
  global.insert(global.end(), p.sig.trusted_comment.begin(), p.sig.trusted_comment.end());
  if (crypto_sign_verify_detached(p.sig.global_sig.data(), global.data(), global.size(),
                                  p.key.key.data()) != 0)
    return fail(Problem::mismatch, "the trusted comment's signature does not match");
  // A value-initialised Check carries Problem::none and therefore converts to true.
  return {};
}

}  // namespace

// Walks the bytes from last to first with two uppercase hex digits each, so id bytes 01 02 03 04
// 05 06 07 08 print as "0807060504030201".
std::string key_id_hex(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = id.size(); i-- > 0;) {
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 15];
  }
  return out;
}

std::variant<PublicKey, std::string> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  // The exact count rejects any extra line, including a blank one in the middle; a single trailing
  // newline does not add a line (see lines_of).
  if (lines.size() != 2) return std::string("a public key file has exactly two lines");
  if (!lines[0].starts_with(kUntrusted))
    return std::string("a public key file starts with an untrusted comment");
  auto raw = b64(lines[1]);
  if (!raw || raw->size() != kPublicRaw) return std::string("the public key line is malformed");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::string("the public key is not an Ed25519 key");
  PublicKey k;
  // Decoded layout: bytes 0-1 are the algorithm, 2-9 the key id and 10-41 the public key.
  copy_from(k.id, *raw, 2);
  copy_from(k.key, *raw, 10);
  return k;
}

// The setting is one more layer of base64 around the whole key file text, which is then parsed
// exactly as a file read from disk.
std::variant<PublicKey, std::string> parse_public_key_setting(std::string_view setting) {
  if (setting.empty()) return std::string("no public key is configured");
  auto raw = base64::decode(setting);
  if (!raw) return std::string("the public key setting is not base64");
  return parse_public_key_file(
      std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
}

std::variant<Signature, std::string> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4) return std::string("a signature file has exactly four lines");
  if (!lines[0].starts_with(kUntrusted))
    return std::string("a signature file starts with an untrusted comment");
  auto raw = b64(lines[1]);
  if (!raw || raw->size() != kSignatureRaw) return std::string("the signature line is malformed");
  Signature s;
  // "Ed" means the file's bytes themselves were signed and "ED" means their BLAKE2b-512 digest
  // was; any other tag is refused before the comment lines are examined.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
    s.prehashed = false;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
    s.prehashed = true;
  else
    return std::string("unknown signature algorithm");
  copy_from(s.id, *raw, 2);
  copy_from(s.sig, *raw, 10);
  if (!lines[2].starts_with(kTrusted)) return std::string("the trusted comment is missing");
  // The text after the prefix is kept byte for byte, because it is part of the message the global
  // signature covers.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = b64(lines[3]);
  if (!global || global->size() != 64) return std::string("the comment signature is malformed");
  copy_from(s.global_sig, *global, 0);
  return s;
}

Check verify_bytes(std::string_view key_setting, std::string_view sig_b64, std::string_view bytes) {
  auto prepared = prepare(key_setting, sig_b64);
  if (auto* c = std::get_if<Check>(&prepared)) return *c;
  const auto& p = std::get<Prepared>(prepared);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // A prehashed signature is checked against the 64-byte BLAKE2b digest of the bytes; any other is
  // checked against the bytes as given.
  if (!p.sig.prehashed) return finish(p, data, bytes.size());
  Blake2b h(64);
  h.update(data, bytes.size());
  const auto digest = h.finish();
  return finish(p, digest.data(), digest.size());
}

Check verify_file(std::string_view key_setting, std::string_view sig_b64,
                  const std::filesystem::path& file) {
  auto prepared = prepare(key_setting, sig_b64);
  if (auto* c = std::get_if<Check>(&prepared)) return *c;
  const auto& p = std::get<Prepared>(prepared);
  if (!p.sig.prehashed) {
    // The whole file is the signed message; such signatures suit small files only.
    std::ifstream in(file, std::ios::binary);
    // The stream is judged only after the read. An unopened file yields an empty string, which is
    // refused through is_open instead of being verified as an empty message.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) return fail(Problem::unreadable, "cannot read " + file.string());
    return finish(p, reinterpret_cast<const unsigned char*>(all.data()), all.size());
  }
  // The digest path streams the file in pieces, so the file's size does not limit it.
  const auto digest = file_digest(file);
  if (!digest) return fail(Problem::unreadable, "cannot read " + file.string());
  return finish(p, digest->data(), digest->size());
}

std::optional<KeyPair> generate() {
  if (!ready()) return std::nullopt;
  KeyPair kp;
  // One random 8-byte id is given to both halves, so a signature made with sec matches pub in
  // prepare's id check.
  randombytes_buf(kp.pub.id.data(), kp.pub.id.size());
  kp.sec.id = kp.pub.id;
  crypto_sign_keypair(kp.pub.key.data(), kp.sec.key.data());
  return kp;
}

// Both lines end in a newline, which lines_of drops when the file is parsed back. The comment
// shows the same id as the key line.
std::string public_key_file(const PublicKey& key) {
  unsigned char raw[kPublicRaw];
  raw[0] = 'E';
  raw[1] = 'd';
  std::memcpy(raw + 2, key.id.data(), 8);
  std::memcpy(raw + 10, key.key.data(), 32);
  return std::string(kUntrusted) + std::string(kKeyComment) + key_id_hex(key.id) + "\n" +
         b64(raw, sizeof raw) + "\n";
}

// The 112-byte key file (a 55-byte comment line plus a 57-byte key line) encodes to 152 base64
// characters.
std::string public_key_setting(const PublicKey& key) {
  return base64::encode(public_key_file(key));
}

std::string secret_key_file(const SecretKey& key) {
  // The kdf algorithm, salt and limits stay zero, and "B2" names the checksum algorithm. The raw
  // buffer is wiped after encoding, but the returned text still carries the key.
  std::vector<unsigned char> raw(kSecretRaw, 0);
  raw[0] = 'E';
  raw[1] = 'd';
  // kdf algorithm left zero: the key is stored unencrypted (the service's key file is guarded by
  // the file system's permissions).
  raw[4] = 'B';
  raw[5] = '2';
  std::memcpy(raw.data() + 54, key.id.data(), 8);
  std::memcpy(raw.data() + 62, key.key.data(), 64);
  const auto sum = secret_checksum(key);
  std::memcpy(raw.data() + 126, sum.data(), 32);
  std::string out = std::string(kUntrusted) + std::string(kSecretComment) + key_id_hex(key.id) +
                    "\n" + b64(raw.data(), raw.size()) + "\n";
  sodium_memzero(raw.data(), raw.size());
  return out;
}

std::variant<SecretKey, std::string> parse_secret_key_file(std::string_view text) {
  if (!ready()) return std::string("libsodium could not be initialised");
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::string("a secret key file has an untrusted comment and one key line");
  auto raw = b64(lines[1]);
  if (!raw || raw->size() != kSecretRaw) return std::string("the secret key line is malformed");
  const auto& r = *raw;
  // The tags are tested before the kdf bytes, so a key that is only encrypted gets its own
  // message.
  if (r[0] != 'E' || r[1] != 'd' || r[4] != 'B' || r[5] != '2')
    return std::string("the secret key is not an Ed25519 key with a BLAKE2b checksum");
  if (r[2] != 0 || r[3] != 0)
    return std::string("the secret key is encrypted; this tool reads unencrypted keys only");
  SecretKey k;
  copy_from(k.id, r, 54);
  copy_from(k.key, r, 62);
  const auto sum = secret_checksum(k);
  // The checksum is recomputed from the parsed id and key and compared in constant time with bytes
  // 126-157. The decoded buffer is wiped before either outcome returns.
  const bool ok = sodium_memcmp(sum.data(), r.data() + 126, 32) == 0;
  sodium_memzero(raw->data(), raw->size());
  if (!ok) return std::string("the secret key's checksum does not match");
  return k;
}

namespace {

// Always writes a prehashed "ED" signature over the given digest, then signs those 64 signature
// bytes followed by the trusted comment, the same message finish checks. The comment becomes its
// own line, so it must contain no line break.
std::string signature_file(const SecretKey& key, const unsigned char* digest,
                           std::size_t digest_len, std::string_view trusted_comment) {
  unsigned char raw[kSignatureRaw];
  raw[0] = 'E';
  raw[1] = 'D';
  std::memcpy(raw + 2, key.id.data(), 8);
  crypto_sign_detached(raw + 10, nullptr, digest, digest_len, key.key.data());
  std::vector<unsigned char> global(raw + 10, raw + 74);
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  unsigned char global_sig[64];
  crypto_sign_detached(global_sig, nullptr, global.data(), global.size(), key.key.data());
  return std::string(kUntrusted) + "signature from signing secret key\n" + b64(raw, sizeof raw) +
         "\n" + std::string(kTrusted) + std::string(trusted_comment) + "\n" +
         b64(global_sig, sizeof global_sig) + "\n";
}

// A line break would split the trusted comment line and change the file's line count, so each one
// becomes a space. The signed comment and the written comment are then the same text.
std::string clean_comment(std::string_view c) {
  std::string out(c);
  for (char& ch : out)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return out;
}

}  // namespace

// Hashes the bytes in one piece with BLAKE2b-512, matching the prehashed path of verify_bytes;
// ready() initialises libsodium first.
std::string sign(const SecretKey& key, std::string_view bytes, std::string_view trusted_comment) {
  ready();
  Blake2b h(64);
  h.update(bytes.data(), bytes.size());
  const auto digest = h.finish();
  return signature_file(key, digest.data(), digest.size(), clean_comment(trusted_comment));
}

// Returns nullopt only when the file cannot be read. The streamed digest is the same one
// verify_file computes for prehashed signatures.
std::optional<std::string> sign_file(const SecretKey& key, const std::filesystem::path& file,
                                     std::string_view trusted_comment) {
  ready();
  const auto digest = file_digest(file);
  if (!digest) return std::nullopt;
  return signature_file(key, digest->data(), digest->size(), clean_comment(trusted_comment));
}

}  // namespace tide::release_sig
