#include "shell/updater/system_updater.h"

#include "platform/process_launcher.h"

namespace tide::shell::updater {

InstallRunner install_runner(std::shared_ptr<platform::ProcessRunner> runner) {
  return [runner](const InstallPlan& plan) -> std::optional<std::string> {
    auto out = runner->run(plan.program, plan.args);
    if (!out) {
      if (plan.program == "pkexec")
        return std::string(
                   "Не удалось запросить права администратора (pkexec не найден): "
                   "установите пакет вручную командой «sudo dpkg -i ") +
               plan.args.back() + "».";
      return "Не удалось запустить установщик " + plan.program + ".";
    }
    if (out->exit_code != 0)
      return "Установщик завершился с ошибкой (код " + std::to_string(out->exit_code) + ").";
    return std::nullopt;
  };
}

std::unique_ptr<Updater> make_system_updater(UpdaterSettings settings) {
#ifdef _WIN32
  constexpr System system = System::windows;
#else
  constexpr System system = System::linux;
#endif
  return std::make_unique<Updater>(std::move(settings),
                                   install_runner(platform::make_process_runner()), system,
                                   platform::running_as_root());
}

}  // namespace tide::shell::updater
