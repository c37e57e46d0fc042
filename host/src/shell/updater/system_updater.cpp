/*
 * Builds the Updater's install step for the platform it is compiled for. On Windows the installer
 * is launched detached and the hand_over callback runs once the launch succeeds. On other systems
 * the plan goes through a process runner and its exit code decides the outcome. The updater is
 * also told whether the program already runs as root.
 */
#include "shell/updater/system_updater.h"

#include "platform/process_launcher.h"

namespace tide::shell::updater {

InstallRunner install_runner(std::shared_ptr<platform::ProcessRunner> runner) {
  return [runner](const InstallPlan& plan) -> std::optional<std::string> {
    auto out = runner->run(plan.program, plan.args);
    if (!out) {
      // When pkexec cannot be started, the plan's last argument is the package file, so the
      // message gives the user the exact dpkg command to run by hand.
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

InstallRunner hand_over_runner(std::shared_ptr<platform::ProcessLauncher> launcher,
                               std::function<void()> hand_over) {
  return [launcher, hand_over](const InstallPlan& plan) -> std::optional<std::string> {
    std::string error;
    // The installer outlives this program: its handle is let go, not the process.
    if (!launcher->launch({plan.program, plan.args, false, {}}, error))
      return "Не удалось запустить установщик " + plan.program + ": " + error;
    if (hand_over) hand_over();
    return std::nullopt;
  };
}

std::unique_ptr<Updater> make_system_updater(UpdaterSettings settings,
                                             std::function<void()> hand_over) {
#ifdef _WIN32
  return std::make_unique<Updater>(
      std::move(settings),
      hand_over_runner(platform::make_process_launcher(), std::move(hand_over)), System::windows,
      false);
#else
  (void)hand_over;
  return std::make_unique<Updater>(std::move(settings),
                                   install_runner(platform::make_process_runner()), System::linux,
                                   platform::running_as_root());
#endif
}

}  // namespace tide::shell::updater
