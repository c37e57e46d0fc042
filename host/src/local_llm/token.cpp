/*
 * Keeps the shared token for host and bridge in a file in the data folder: an existing token is
 * reused; otherwise a new one is made from two random values and saved.
 */
#include "local_llm/token.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "tide/text.h"

namespace tide::local_llm {

std::uint64_t system_random() {
#ifdef _WIN32
  std::random_device rd;  // rand_s: the system's generator
#else
  std::random_device rd("/dev/urandom");
#endif
  // Two draws fill the high and low halves of the 64-bit result.
  return (static_cast<std::uint64_t>(rd()) << 32) | rd();
}

std::string shared_token(const std::filesystem::path& data_folder, const RandomSource& random) {
  const auto file = data_folder / "corvin_bridge.token";
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto token = std::string(text::trim(content));
      // Content of 15 characters or fewer after trimming is replaced, so an empty or truncated
      // file yields a new token.
      if (token.size() > 15) return token;
    }
  }
  const auto first = random();
  const auto second = random();
  char buf[40];
  // Each value prints as 16 hex digits with leading zeros, so the token is always 32 characters
  // and fits buf with its terminator.
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(second));
  std::string token(buf);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out << token;
  }
  // Only the user may read the secret (on Windows the per-user folder already sees to that).
  std::error_code ec;
  // The permissions are set even when the write failed; any error is only recorded in ec.
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, ec);
  return token;
}

}  // namespace tide::local_llm
