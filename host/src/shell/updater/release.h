#pragma once
// What the update endpoint offers: a manifest naming the newest version with its notes and, per
// target system, the installer's address and its signature. Pure rules, no network.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tide::shell::updater {

struct Release {
  std::string version;
  std::string notes;
  std::string date;       // as the manifest gives it; may be empty
  std::string url;        // the installer for this system
  std::string signature;  // base64 of the signature file of the installer
};

// Reads the manifest {version, notes, pub_date, platforms: {<target>: {url, signature}}} for
// `target` ("windows-x86_64", "linux-x86_64"); an error text when it is malformed or offers
// nothing for this system.
std::variant<Release, std::string> parse_manifest(std::string_view json_text,
                                                  std::string_view target);

// Versions as MAJOR.MINOR.PATCH with an optional "-pre.release" part and an optional leading "v";
// nullopt when `text` is not such a version.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre;  // empty for a release
};
std::optional<Version> parse_version(std::string_view text);
// Negative, zero or positive as `a` is older than, equal to or newer than `b`.
int compare(const Version& a, const Version& b);
// True when `offered` is a valid version newer than `current`.
bool is_newer(std::string_view offered, std::string_view current);

// The target name of the system this program was built for.
std::string_view this_target();

// The installer's command line for a downloaded file.
struct InstallPlan {
  std::string program;
  std::vector<std::string> args;
};
enum class System { windows, linux };
// Windows runs the installer itself ("passive": progress only, "quiet": nothing shown); Linux
// installs the package with dpkg, through pkexec unless already root.
std::variant<InstallPlan, std::string> install_plan(System system, std::string_view windows_mode,
                                                    const std::string& file, bool root);

}  // namespace tide::shell::updater
