/*
 * Helpers shared by both tunnel back ends: the status answer as JSON, a guard that deletes a
 * temporary file when it leaves scope, whole-file writing that reports the system's error text,
 * and paths turned into UTF-8 text for scripts and answers.
 */
#include "wg/tunnels.h"

#include <boost/json/object.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "tide/text.h"

namespace tide::wg {

boost::json::value status_json(const Status& s) {
  boost::json::object o;
  o["supported"] = s.supported;
  o["installed"] = s.installed;
  // A missing path is written as JSON null rather than left out, so the answer always carries all
  // three keys.
  o["path"] = s.path ? boost::json::value(*s.path) : boost::json::value(nullptr);
  return o;
}

RemoveOnExit::~RemoveOnExit() {
  std::error_code ec;
  // The error_code overload keeps remove from throwing inside a destructor; a file already gone or
  // not removable is ignored.
  std::filesystem::remove(path_, ec);
}

Outcome write_file(const std::filesystem::path& p, std::string_view bytes) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
#ifdef _WIN32
  std::unique_ptr<std::FILE, Closer> f(::_wfopen(p.c_str(), L"wb"));
#else
  std::unique_ptr<std::FILE, Closer> f(std::fopen(p.c_str(), "wb"));
#endif
  if (!f) return path_text(p) + ": " + std::strerror(errno);
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() ||
      std::fflush(f.get()) != 0)
    return path_text(p) + ": " + std::strerror(errno);
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  // On Windows the native string is UTF-16: each wchar_t is widened into char16_t and then
  // converted.
  const std::wstring w = p.native();
  return text::utf16_to_utf8(std::u16string(w.begin(), w.end()));
#else
  return p.native();
#endif
}

}  // namespace tide::wg
