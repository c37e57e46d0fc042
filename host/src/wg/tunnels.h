#pragma once
// The tunnel commands as the rest of the host sees them. Windows drives WireGuard's own tunnel
// services; Linux drives wireguard-tools. Both answer the same four commands.
#include <boost/json/value.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tide::wg {

struct Status {
  bool supported = false;
  bool installed = false;
  std::optional<std::string> path;
};

boost::json::value status_json(const Status& s);

struct Failure {
  std::string text;
};
// A tunnel state word ("running", "stopped", "missing", "unknown") or the reason there is none.
using StateAnswer = std::variant<std::string, Failure>;
// nullopt on success, else the error text shown to the user.
using Outcome = std::optional<std::string>;

class Tunnels {
 public:
  virtual ~Tunnels() = default;
  virtual Status status() = 0;
  virtual StateAnswer state(std::string_view name) = 0;
  virtual Outcome install(std::string_view name, std::string_view conf) = 0;
  virtual Outcome uninstall(std::string_view name) = 0;
};

// Deletes the file when it goes out of scope; a leftover temporary file is not worth an error.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit();

 private:
  std::filesystem::path path_;
};

// Writes `bytes` in place of the file; the system's error text on failure.
Outcome write_file(const std::filesystem::path& p, std::string_view bytes);

// A path as text for scripts and answers; characters the text cannot carry are replaced.
std::string path_text(const std::filesystem::path& p);

}  // namespace tide::wg
