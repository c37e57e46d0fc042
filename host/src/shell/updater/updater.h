#pragma once
// The updater facility: asks the update endpoint for the newest release, downloads the installer
// with progress, checks its signature against the key the program carries, and runs it. A release
// is only ever installed after its signature held; a page names releases by the id a check gave,
// never by an address, so it cannot make the program fetch or run anything else.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "shell/updater/http_fetch.h"
#include "shell/updater/release.h"

namespace tide::shell::updater {

struct UpdaterSettings {
  std::string endpoint;
  std::string public_key;  // the base64 key file text
  std::string current_version;
  std::string windows_install_mode = "passive";
  std::string target{this_target()};
  // Plain http to a loopback server: tests and explicitly configured local deployments only.
  bool allow_loopback_http = false;
  std::filesystem::path download_dir;  // the user's temporary folder when empty
  std::uint64_t max_installer_bytes = 1ull << 30;
};

struct Progress {
  enum class Kind { started, chunk, finished } kind;
  std::optional<std::uint64_t> content_length;  // started
  std::uint64_t chunk_length = 0;               // chunk
};
using ProgressFn = std::function<void(const Progress&)>;

// Runs a finished plan and waits for it; an error text when it could not run or failed.
using InstallRunner = std::function<std::optional<std::string>(const InstallPlan& plan)>;

struct Offer {
  std::uint32_t rid = 0;
  Release release;
};

class Updater {
 public:
  Updater(UpdaterSettings settings, InstallRunner runner, System system, bool root);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // nullopt when the offered version is not newer than the running one. Blocks.
  std::variant<std::optional<Offer>, std::string> check(const Headers& headers);
  // Downloads and verifies the offer's installer; the file stays until installed or replaced.
  std::optional<std::string> download(std::uint32_t rid, const Headers& headers,
                                      const ProgressFn& progress);
  // Installs what `download` verified for this offer.
  std::optional<std::string> install(std::uint32_t rid);

  const UpdaterSettings& settings() const { return settings_; }

 private:
  std::optional<Release> offer(std::uint32_t rid);

  UpdaterSettings settings_;
  InstallRunner runner_;
  System system_;
  bool root_;
  std::mutex mu_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, Release> offers_;
  std::map<std::uint32_t, std::filesystem::path> verified_;
};

// The user-facing text for each refusal (the page shows it as it is).
std::string signature_refusal(int problem);

}  // namespace tide::shell::updater
