#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tide::base64 {

std::size_t encoded_size(std::size_t raw_size);
// Appends the standard (padded) base64 text of `data` to `out`.
void encode_to(std::span<const std::byte> data, std::string& out);
std::string encode(std::span<const std::byte> data);
std::string encode(std::string_view data);
// Standard alphabet, padding optional; nullopt on any other character.
std::optional<std::vector<std::byte>> decode(std::string_view text);

}  // namespace tide::base64
