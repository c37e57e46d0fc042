#include <windows.h>

#include "platform/environment.h"
#include "platform/paths.h"
#include "tide/text.h"

namespace tide::platform {
namespace {

std::filesystem::path env_path(std::string_view name) {
  if (auto v = get_env(name); v && !v->empty()) {
    const auto w = text::utf8_to_utf16(*v);
    return std::filesystem::path(std::wstring(w.begin(), w.end()));
  }
  return std::filesystem::temp_directory_path();
}

std::filesystem::path utf8_path(std::string_view s) {
  const auto w = text::utf8_to_utf16(s);
  return std::filesystem::path(std::wstring(w.begin(), w.end()));
}

}  // namespace

std::filesystem::path xdg_data_home() {
  return env_path("APPDATA");
}

std::filesystem::path user_data_dir(std::string_view identifier) {
  return env_path("LOCALAPPDATA") / utf8_path(identifier);
}

std::filesystem::path user_runtime_dir(std::string_view identifier) {
  return user_data_dir(identifier);
}

std::filesystem::path default_agent_dir() {
  return std::filesystem::path(L"C:\\local_agent");
}

bool is_regular_file_no_follow(const std::filesystem::path& p) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  return (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace tide::platform
