#pragma once
// The process environment.
#include <optional>
#include <string>
#include <string_view>

namespace tide::platform {

// Sets a variable of this process (inherited by children started afterwards); false on failure.
bool set_env(std::string_view name, std::string_view value);
std::optional<std::string> get_env(std::string_view name);

}  // namespace tide::platform
