#pragma once
// Starting the program when the user signs in, with a fixed argument list.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tide::platform {

struct AutostartEntry {
  std::string name;  // the product name
  std::filesystem::path executable;
  std::vector<std::string> args;  // ["--autostart"]
};

bool autostart_enabled(const AutostartEntry& entry);
// Each returns an error text on failure.
std::optional<std::string> enable_autostart(const AutostartEntry& entry);
std::optional<std::string> disable_autostart(const AutostartEntry& entry);

// Replaces this process with a fresh start of the program (same arguments). Returns only on
// failure, with the error text.
std::string restart_self(const std::vector<std::string>& args);

}  // namespace tide::platform
