#pragma once
// `install_vb_cable`: on Windows the driver's installer script, written out with its pin and run by
// Windows PowerShell; elsewhere the sound server's own virtual cable.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audiodev/vbcable/answer.h"
#include "platform/process_runner.h"

namespace tide::audiodev::vbcable {

class CableInstaller {
 public:
  virtual ~CableInstaller() = default;
  // The answer, or the error text the command fails with.
  virtual std::variant<InstallAnswer, std::string> install() = 0;
};

struct ScriptInstallerDeps {
  platform::ProcessRunner& runner;
  std::function<std::optional<std::string>(std::string_view)> env;
  std::filesystem::path temp_dir;
  unsigned long process_id = 0;
  std::string_view script;  // the installer script's text, without a byte-order mark
  std::string_view pin;
};

// The two files go to <temp>/ct-vbcable-script-<pid>/ and stay there after the run.
class ScriptInstaller final : public CableInstaller {
 public:
  explicit ScriptInstaller(ScriptInstallerDeps deps) : deps_(std::move(deps)) {}
  std::variant<InstallAnswer, std::string> install() override;

  std::filesystem::path folder() const;

 private:
  ScriptInstallerDeps deps_;
};

// The embedded script and pin.
std::string_view embedded_script();
std::string_view embedded_pin();

std::unique_ptr<CableInstaller> make_system_installer(platform::ProcessRunner& runner);

}  // namespace tide::audiodev::vbcable
