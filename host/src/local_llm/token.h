#pragma once
// The secret the host and its bridge share; it also keeps web pages in a browser from calling the
// bridge.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tide::local_llm {

using RandomSource = std::function<std::uint64_t()>;
// The operating system's random source.
std::uint64_t system_random();

// The trimmed content of corvin_bridge.token when longer than 15 characters; otherwise a new token
// (two random 64-bit values as 32 lower-case hexadecimal digits), written back (a failing write is
// ignored).
std::string shared_token(const std::filesystem::path& data_folder, const RandomSource& random);

}  // namespace tide::local_llm
