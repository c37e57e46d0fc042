#pragma once
// Making the system open links of a URL scheme with this executable, for the current user only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tide::platform {

// Returns an error text on failure. `executable` is this program's own path.
std::optional<std::string> register_url_scheme(std::string_view scheme,
                                               std::string_view product_name,
                                               const std::filesystem::path& executable);

// This program's own path.
std::filesystem::path current_executable();

}  // namespace tide::platform
