/*
 * Reads and writes this process's environment through the C library; each view is copied into a
 * std::string to get a terminated string.
 */
#include <cstdlib>
#include <string>

#include "platform/environment.h"

namespace tide::platform {

bool set_env(std::string_view name, std::string_view value) {
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

std::optional<std::string> get_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace tide::platform
