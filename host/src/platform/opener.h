#pragma once
// Handing a URL to the system's default handler.
#include <optional>
#include <string>
#include <string_view>

namespace tide::platform {

// Returns an error text on failure. The caller has checked the scheme.
std::optional<std::string> open_with_system(std::string_view url);

}  // namespace tide::platform
