/*
 * Setting and reading the application id do nothing here; both calls just return nullopt.
 */
#include "platform/app_identity.h"

namespace tide::platform {

std::optional<std::string> set_app_id(std::string_view) {
  return std::nullopt;
}

std::optional<std::string> app_id() {
  return std::nullopt;
}

}  // namespace tide::platform
