/*
 * Builds the platform's cable installer. On Windows, ScriptInstaller writes the embedded script
 * and pin into a per-process temporary folder and runs them with PowerShell, adding a local zip
 * path when CT_VBCABLE_ZIP is set. It then parses the printed answer. Elsewhere,
 * ServerCableInstaller asks the platform to create the sound server's cable. A failure to write or
 * start anything is error text; whatever the installer itself reports, failures included, is an
 * InstallAnswer.
 */
#include "audiodev/vbcable/installer.h"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#ifndef _WIN32
#include "platform/virtual_cable.h"
#endif
#include "tide/embedded.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tide::audiodev::vbcable {
namespace {

// Written before the script only, since the embedded text carries no byte-order mark; the pin gets
// no prefix.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string system_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// The file is truncated first. A failed open, write or flush gives errno's text, or EIO when errno
// was not set.
std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view prefix,
                                      std::string_view bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    out.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
  }
  if (!out) return system_text(std::error_code(errno ? errno : EIO, std::generic_category()));
  return std::nullopt;
}

// Linear scan; an absent path gives an empty view, which install writes out as an empty file.
std::string_view resource(std::string_view path) {
  for (const auto& f : tide::resources::files())
    if (f.path == path) return f.text();
  return {};
}

#ifndef _WIN32
// The sound server's own cable: nothing to download or reboot for.
class ServerCableInstaller final : public CableInstaller {
 public:
  std::variant<InstallAnswer, std::string> install() override {
    auto made = platform::ensure_virtual_cable();
    if (auto* why = std::get_if<std::string>(&made))
      return InstallAnswer{false, false, false, 40,
                           "Не удалось создать виртуальный кабель: " + *why};
    if (std::get<platform::VirtualCableMade>(made).already)
      return InstallAnswer{true, true, false, 0, "Виртуальный кабель уже есть."};
    return InstallAnswer{true, false, false, 0,
                         "Виртуальный кабель создан: CABLE Input и CABLE Output."};
  }
};
#endif

}  // namespace

std::string_view embedded_script() {
  return resource("vbcable/install-vbcable.ps1");
}
std::string_view embedded_pin() {
  return resource("vbcable/vbcable.pin.json");
}

// Example: process 4321 uses <temp>/ct-vbcable-script-4321, so a later run with the same id reuses
// the folder.
std::filesystem::path ScriptInstaller::folder() const {
  return deps_.temp_dir / ("ct-vbcable-script-" + std::to_string(deps_.process_id));
}

std::variant<InstallAnswer, std::string> ScriptInstaller::install() {
  const auto dir = folder();
  std::error_code ec;
  // An existing folder is fine; both files are overwritten on each run.
  std::filesystem::create_directories(dir, ec);
  if (ec) return system_text(ec);
  const auto script = dir / "install-vbcable.ps1";
  const auto pin = dir / "vbcable.pin.json";
  if (auto e = write_file(script, kBom, deps_.script)) return *e;
  if (auto e = write_file(pin, {}, deps_.pin)) return *e;

  // Each value is its own argument: nothing from outside is ever parsed as part of a command line.
  std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                   "Bypass",     "-File",           script.string(),
                                   "-PinPath",   pin.string()};
  // A set but empty variable still passes -ZipPath with an empty value.
  if (auto zip = deps_.env("CT_VBCABLE_ZIP")) {
    args.emplace_back("-ZipPath");
    args.push_back(*zip);
  }
  // Only a failure to start is an error text; a nonzero exit still goes through
  // parse_script_output.
  auto ran = deps_.runner.run_or_explain("powershell.exe", args);
  if (auto* why = std::get_if<std::string>(&ran)) return "Не удалось запустить PowerShell: " + *why;
  const auto& out = std::get<platform::ProcessOutput>(ran);
  return parse_script_output(out.stdout_bytes, out.exit_code);
}

std::unique_ptr<CableInstaller> make_system_installer(platform::ProcessRunner& runner) {
#ifdef _WIN32
  std::error_code ec;
  // If the temporary folder cannot be found, temp_dir is empty and the script folder becomes
  // relative.
  return std::make_unique<ScriptInstaller>(ScriptInstallerDeps{
      runner, [](std::string_view n) { return platform::get_env(n); },
      std::filesystem::temp_directory_path(ec), static_cast<unsigned long>(::_getpid()),
      embedded_script(), embedded_pin()});
#else
  (void)runner;
  // The runner goes unused here, since no process is started.
  return std::make_unique<ServerCableInstaller>();
#endif
}

}  // namespace tide::audiodev::vbcable
