/*
 * Provides the string and path helpers the bridge code shares: reading environment variables as
 * UTF-8, converting paths to and from UTF-8, locating the data folder, comparing agent folders and
 * taking tails of UTF-8 text by code point.
 */
#include "local_llm/paths.h"

#include <cstdlib>
#include <system_error>

#include "tide/text.h"

namespace tide::local_llm {

std::optional<std::string> system_env(const char* name) {
#ifdef _WIN32
  // Each byte of the name becomes one UTF-16 unit, which matches the variable name only for ASCII
  // names.
  std::u16string wname(name, name + std::char_traits<char>::length(name));
  const wchar_t* v = _wgetenv(reinterpret_cast<const wchar_t*>(wname.c_str()));
  if (!v || !*v) return std::nullopt;
  return text::utf16_to_utf8(reinterpret_cast<const char16_t*>(v));
#else
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
#endif
}

std::filesystem::path utf8_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_utf8(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path data_folder(const EnvLookup& env) {
  std::filesystem::path base;
  if (auto v = env("LOCALAPPDATA")) {
    base = utf8_path(*v);
  } else if (auto x = env("XDG_DATA_HOME")) {
    base = utf8_path(*x);
  } else if (auto home = env("HOME")) {
    base = utf8_path(*home) / ".local" / "share";
  } else {
    std::error_code ec;
    // If this call fails it returns an empty path, so the folder becomes the relative path
    // "CorvinTide".
    base = std::filesystem::temp_directory_path(ec);
  }
  auto folder = base / "CorvinTide";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

std::string lower_utf8(std::string_view s) {
  auto u16 = text::utf8_to_utf16(s);
  for (auto& c : u16) {
    // Upper-case letters move to lower case by a fixed offset. ASCII, Latin-1 (skipping the
    // multiplication sign 0xD7) and Greek (skipping the unassigned 0x3A2) move by 32; Cyrillic
    // 0x410–0x42F moves by 32 and 0x400–0x40F by 80. For example, 'É' (0xC9) becomes 'é' (0xE9).
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
      c = static_cast<char16_t>(c + 32);
    } else if (c >= 0x400 && c <= 0x40F) {
      c = static_cast<char16_t>(c + 80);
    }
  }
  return text::utf16_to_utf8(u16);
}

std::string normalise_agent_dir(std::string_view dir) {
  std::string s(text::trim(dir));
  // Separators become backslashes and trailing ones are dropped, so "C:/Agents/Bot/" and
  // "c:\agents\bot" both normalise to "c:\agents\bot".
  for (auto& c : s)
    if (c == '/') c = '\\';
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return lower_utf8(s);
}

bool same_agent_folder(std::string_view a, std::string_view b) {
  return normalise_agent_dir(a) == normalise_agent_dir(b);
}

bool is_agent_folder(std::string_view dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(utf8_path(dir) / "agent_core.py", ec);
}

std::string utf8_tail(std::string_view s, std::size_t chars) {
  std::size_t count = 0;
  std::size_t i = s.size();
  // Walks back from the end one code point at a time, stepping over continuation bytes. For "aéb"
  // with chars 2 it keeps "éb". A chars of 0 gives empty text, and a chars larger than the text's
  // length gives all of it.
  while (i > 0) {
    std::size_t j = i - 1;
    while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    if (count == chars) break;
    ++count;
    i = j;
  }
  return std::string(s.substr(i));
}

}  // namespace tide::local_llm
