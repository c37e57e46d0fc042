#pragma once
// Publishing a signed release into the service's release directory: the installer is copied next
// to the channel's manifest with its signature, and the manifest names it for its platform.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "tide/release_sig.h"

namespace tide::svc::updates {

struct PublishRequest {
  std::string update_dir;
  std::string channel;   // "stable" or "insider"
  std::string version;   // X.Y.Z with an optional "-pre.release"
  std::string platform;  // "windows-x86_64" or "linux-x86_64"
  std::string base_url;  // where the service serves the channel's files, e.g. https://host/updates
  std::string notes;
  std::string file;
};

// The manifest's path, or what is wrong. A manifest of the same version keeps its other
// platforms; a new version replaces it. The manifest is replaced whole, never half-written.
std::variant<std::filesystem::path, std::string> publish(const release_sig::SecretKey& key,
                                                         const PublishRequest& req);

// A release file, key or manifest read whole; nullopt when it is not a readable regular file.
std::optional<std::string> read_whole_file(const std::filesystem::path& p);

}  // namespace tide::svc::updates
