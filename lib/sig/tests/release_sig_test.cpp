/*
 * Tests the release signature functions through round trips and tampering. For each test the
 * fixture makes a fresh key pair and a prehashed signature of a fixed payload; sig() wraps that
 * signature file in base64, the form manifests carry. Helpers replace single lines of the text
 * files and flip bits inside decoded base64 lines, so each case changes one thing and then checks
 * which Problem results. One test builds an "Ed" whole-file signature directly with libsodium, and
 * another round-trips a secret key file and damages it.
 */
#include "tide/release_sig.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tide/base64.h"

namespace rs = tide::release_sig;

namespace {

std::string text_of(const std::vector<std::byte>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Dereferences the decode result, so its input must be valid base64.
std::string unb64(std::string_view s) {
  return text_of(*tide::base64::decode(s));
}

// Replaces line `n` (0-based) of a file's text.
std::string with_line(const std::string& text, std::size_t n, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The text must end in a newline, as every file the library writes does; the rebuilt text ends
  // every line, including the last, with one.
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  lines.at(n) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& text, std::size_t n) {
  std::size_t start = 0;
  // Skips n newlines from the start, so line n must exist.
  for (std::size_t i = 0; i < n; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Flips one bit of byte `at` of a base64 line's decoded bytes.
std::string flip_in_b64(const std::string& line, std::size_t at) {
  std::string raw = unb64(line);
  // Flipping the lowest bit keeps the re-encoded line valid base64 and the same length, so the
  // damage reaches the later checks instead of stopping at base64 decoding.
  raw.at(at) = static_cast<char>(raw.at(at) ^ 1);
  return tide::base64::encode(raw);
}

class ReleaseSig : public ::testing::Test {
 protected:
  void SetUp() override {
    auto kp = rs::generate();
    ASSERT_TRUE(kp);
    keys = *kp;
    setting = rs::public_key_setting(keys.pub);
    sig_file = rs::sign(keys.sec, payload, "timestamp:1 file:setup.exe");
  }
  std::string sig() const { return tide::base64::encode(sig_file); }

  rs::KeyPair keys;
  std::string setting;
  // 21 bytes with an embedded NUL; the length is given explicitly so the bytes after the NUL are
  // kept.
  std::string payload = std::string("MZ installer bytes\0\x01\x02", 21);
  std::string sig_file;
};

TEST_F(ReleaseSig, KeySettingIsTheBase64OfATwoLineKeyFileOf152Characters) {
  EXPECT_EQ(setting.size(), 152u);
  const std::string file = unb64(setting);
  EXPECT_TRUE(file.starts_with("untrusted comment: "));
  auto parsed = rs::parse_public_key_setting(setting);
  ASSERT_TRUE(std::holds_alternative<rs::PublicKey>(parsed)) << std::get<std::string>(parsed);
  EXPECT_EQ(std::get<rs::PublicKey>(parsed).id, keys.pub.id);
  EXPECT_EQ(std::get<rs::PublicKey>(parsed).key, keys.pub.key);
  // The id in the comment is the one inside the key.
  EXPECT_NE(file.find(rs::key_id_hex(keys.pub.id)), std::string::npos);
}

// Covers both verify paths, a signature from sign_file, and the unreadable result once the file
// has been removed.
TEST_F(ReleaseSig, SignedBytesAndFileVerify) {
  EXPECT_TRUE(rs::verify_bytes(setting, sig(), payload));
  const auto path = std::filesystem::temp_directory_path() / "tide_release_sig_file.bin";
  { std::ofstream(path, std::ios::binary) << payload; }
  EXPECT_TRUE(rs::verify_file(setting, sig(), path));
  auto signed_file = rs::sign_file(keys.sec, path, "c");
  ASSERT_TRUE(signed_file);
  EXPECT_TRUE(rs::verify_file(setting, tide::base64::encode(*signed_file), path));
  std::filesystem::remove(path);
  EXPECT_EQ(rs::verify_file(setting, sig(), path).problem, rs::Problem::unreadable);
}

// Each case starts from the good signature and changes one input; besides the expected Problem,
// every check must convert to false.
TEST_F(ReleaseSig, EveryTamperingIsRefusedWithItsReason) {
  std::string one_byte = payload;
  one_byte[5] ^= 0x20;
  const auto other = *rs::generate();
  rs::PublicKey same_id_other_key = other.pub;
  same_id_other_key.id = keys.pub.id;

  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::string bytes;
    rs::Problem expected;
  };
  // Byte 20 of the signature line falls inside the 64-byte signature (bytes 10-73). The "same id"
  // key passes prepare's id check and fails only in the cryptography, so it gives mismatch rather
  // than wrong_key. "three lines" cuts the text after the newline that precedes the last line.
  const Case cases[] = {
      {"one byte of the file", setting, sig(), one_byte, rs::Problem::mismatch},
      {"one byte longer", setting, sig(), payload + "x", rs::Problem::mismatch},
      {"signature bit", setting,
       tide::base64::encode(with_line(sig_file, 1, flip_in_b64(line_of(sig_file, 1), 20))), payload,
       rs::Problem::mismatch},
      {"trusted comment", setting,
       tide::base64::encode(with_line(sig_file, 2, "trusted comment: timestamp:2 file:setup.exe")),
       payload, rs::Problem::mismatch},
      {"comment signature", setting,
       tide::base64::encode(with_line(sig_file, 3, flip_in_b64(line_of(sig_file, 3), 0))), payload,
       rs::Problem::mismatch},
      {"another key", rs::public_key_setting(other.pub), sig(), payload, rs::Problem::wrong_key},
      {"another key, same id", rs::public_key_setting(same_id_other_key), sig(), payload,
       rs::Problem::mismatch},
      {"empty signature", setting, "", payload, rs::Problem::no_signature},
      {"not base64", setting, "@@@", payload, rs::Problem::bad_signature},
      {"three lines", setting,
       tide::base64::encode(sig_file.substr(0, sig_file.rfind('\n', sig_file.size() - 2) + 1)),
       payload, rs::Problem::bad_signature},
      {"unknown algorithm", setting,
       tide::base64::encode(with_line(
           sig_file, 1, tide::base64::encode("Xx" + unb64(line_of(sig_file, 1)).substr(2)))),
       payload, rs::Problem::bad_signature},
      {"no key configured", "", sig(), payload, rs::Problem::bad_key},
      {"key of three lines", tide::base64::encode(unb64(setting) + "extra\n"), sig(), payload,
       rs::Problem::bad_key},
  };
  for (const auto& c : cases) {
    const auto check = rs::verify_bytes(c.key, c.signature, c.bytes);
    EXPECT_EQ(check.problem, c.expected) << c.name << ": " << check.detail;
    EXPECT_FALSE(check) << c.name;
  }
}

TEST_F(ReleaseSig, AWholeFileSignatureOfTheOlderKindVerifies) {
  // Algorithm "Ed" signs the bytes themselves rather than their digest.
  unsigned char raw[74];
  raw[0] = 'E';
  raw[1] = 'd';
  std::memcpy(raw + 2, keys.sec.id.data(), 8);
  crypto_sign_detached(raw + 10, nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), keys.sec.key.data());
  const std::string comment = "legacy";
  std::string global(reinterpret_cast<const char*>(raw + 10), 64);
  global += comment;
  unsigned char gsig[64];
  crypto_sign_detached(gsig, nullptr, reinterpret_cast<const unsigned char*>(global.data()),
                       global.size(), keys.sec.key.data());
  const std::string file = "untrusted comment: x\n" +
                           tide::base64::encode(std::string(reinterpret_cast<char*>(raw), 74)) +
                           "\ntrusted comment: " + comment + "\n" +
                           tide::base64::encode(std::string(reinterpret_cast<char*>(gsig), 64)) +
                           "\n";
  EXPECT_TRUE(rs::verify_bytes(setting, tide::base64::encode(file), payload));
  std::string tampered = payload;
  tampered[0] = 'X';
  EXPECT_EQ(rs::verify_bytes(setting, tide::base64::encode(file), tampered).problem,
            rs::Problem::mismatch);
}

TEST_F(ReleaseSig, SecretKeyFileRoundTripsAndRejectsDamage) {
  const std::string file = rs::secret_key_file(keys.sec);
  auto back = rs::parse_secret_key_file(file);
  ASSERT_TRUE(std::holds_alternative<rs::SecretKey>(back)) << std::get<std::string>(back);
  EXPECT_EQ(std::get<rs::SecretKey>(back).key, keys.sec.key);
  EXPECT_TRUE(rs::verify_bytes(
      setting, tide::base64::encode(rs::sign(std::get<rs::SecretKey>(back), payload, "again")),
      payload));
  // A damaged key byte fails the checksum instead of signing garbage.
  auto damaged = rs::parse_secret_key_file(with_line(file, 1, flip_in_b64(line_of(file, 1), 70)));
  ASSERT_TRUE(std::holds_alternative<std::string>(damaged));
  EXPECT_NE(std::get<std::string>(damaged).find("checksum"), std::string::npos);
  // An encrypted key is named as such.
  std::string enc = unb64(line_of(file, 1));
  // Non-zero bytes 2 and 3 mark a kdf algorithm. The tags at bytes 0-1 and 4-5 stay intact, so the
  // kdf check is the one that fails.
  enc[2] = 'S';
  enc[3] = 'c';
  auto encrypted = rs::parse_secret_key_file(with_line(file, 1, tide::base64::encode(enc)));
  ASSERT_TRUE(std::holds_alternative<std::string>(encrypted));
  EXPECT_NE(std::get<std::string>(encrypted).find("encrypted"), std::string::npos);
}

}  // namespace
