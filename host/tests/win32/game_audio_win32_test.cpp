// The game microphone and the cable installer on the real Windows interfaces, as far as Wine runs
// them: device enumeration on its null sound output, the audio policy object (which Wine may not
// have), the record file's replace-in-place, and the installer's PowerShell run.
#include <gtest/gtest.h>

#include <fstream>

#include "audiodev/gamemic/game_mic.h"
#include "audiodev/vbcable/installer.h"
#include "platform/audio_devices.h"
#include "platform/environment.h"
#include "platform/win32/backends_win32.h"

namespace tide::audiodev {
namespace {

std::filesystem::path fresh_dir(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() / name;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GameMicWin32, EnumeratorListsDevicesWithIds) {
  auto devices = platform::make_audio_devices();
  auto opened = devices->open_endpoints();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::CaptureEndpoints>>(opened))
      << std::get<std::string>(opened);
  auto& endpoints = *std::get<std::unique_ptr<platform::CaptureEndpoints>>(opened);
  for (const auto& d : endpoints.active_captures()) {
    EXPECT_FALSE(d.id.empty()) << d.name;
  }
  for (auto role : {platform::AudioRole::console, platform::AudioRole::communications}) {
    if (auto d = endpoints.default_capture(role)) {
      EXPECT_FALSE(d->id.empty());
    }
  }
}

TEST(GameMicWin32, PolicyOpensOrSaysWhyAndRefusesUnknownDevices) {
  auto devices = platform::make_audio_devices();
  auto opened = devices->open_policy();
  if (auto* why = std::get_if<std::string>(&opened)) {
    EXPECT_NE(why->find("os error"), std::string::npos) << *why;
    return;
  }
  auto& policy = *std::get<std::unique_ptr<platform::DefaultCaptureSetter>>(opened);
  const auto e =
      policy.set_default_capture("{0.0.1.00000000}.{no-such-device}", platform::AudioRole::console);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->empty());
}

TEST(GameMicWin32, CommandAnswersAndAStaleRecordIsKeptWhenItCannotBeRestored) {
  const auto dir = fresh_dir("ct-gamemic-win32");
  const auto record = dir / "com.corvin.tide" / "game-mic-default.json";
  auto devices = platform::make_audio_devices();
  gamemic::GameMic mic(*devices, record);

  auto off = mic.set_default(false);
  ASSERT_TRUE(std::holds_alternative<gamemic::GameMicAnswer>(off)) << std::get<std::string>(off);
  EXPECT_TRUE(std::get<gamemic::GameMicAnswer>(off).ok);
  EXPECT_EQ(std::get<gamemic::GameMicAnswer>(off).action, gamemic::Action::nothing);

  // Wine's null output has no cable: switching on is a negative answer that changes nothing.
  auto on = mic.set_default(true);
  ASSERT_TRUE(std::holds_alternative<gamemic::GameMicAnswer>(on)) << std::get<std::string>(on);
  EXPECT_FALSE(std::get<gamemic::GameMicAnswer>(on).ok);
  EXPECT_EQ(std::get<gamemic::GameMicAnswer>(on).message,
            "Кабель не найден. Установите драйвер и перезагрузите ПК.");
  EXPECT_FALSE(std::filesystem::exists(record));

  // A crashed run's record naming devices this system does not have: written twice (the second
  // replaces the first in place), then the restore fails with the system's words and keeps it.
  ASSERT_FALSE(gamemic::write_record(record, {"{old}", "{old}", "{cable}"}));
  const gamemic::MicRecord stale{"{0.0.1.00000000}.{gone}", "{0.0.1.00000000}.{gone}", "{cable}"};
  ASSERT_FALSE(gamemic::write_record(record, stale));
  ASSERT_TRUE(std::holds_alternative<gamemic::MicRecord>(gamemic::read_record(record)));
  EXPECT_EQ(std::get<gamemic::MicRecord>(gamemic::read_record(record)), stale);

  auto restore = mic.set_default(false);
  ASSERT_TRUE(std::holds_alternative<std::string>(restore));
  const auto& text = std::get<std::string>(restore);
  EXPECT_TRUE(text.rfind("Не удалось открыть политику аудио Windows: ", 0) == 0 ||
              text.rfind("Не удалось переключить микрофон Windows: ", 0) == 0)
      << text;
  mic.restore_at_exit();
  EXPECT_TRUE(std::filesystem::exists(record));
  std::filesystem::remove_all(dir);
}

TEST(VbCableWin32, RunsPowerShellOrSaysWhyItCannot) {
  auto runner = platform::win32::make_process_runner();
  const bool present =
      runner->run("powershell.exe", std::vector<std::string>{"-NoProfile", "-Command", "exit 0"})
          .has_value();
  const auto temp = fresh_dir("ct-vbcable-win32");
  vbcable::ScriptInstaller installer({*runner,
                                      [](std::string_view n) { return platform::get_env(n); }, temp,
                                      77, vbcable::embedded_script(), vbcable::embedded_pin()});
  auto r = installer.install();
  if (present) {
    // Wine carries a stand-in powershell.exe that prints nothing: the fall-back answer. A real
    // one refuses the pin of a development build (no hash) or finds the driver.
    ASSERT_TRUE(std::holds_alternative<vbcable::InstallAnswer>(r)) << std::get<std::string>(r);
    const auto& a = std::get<vbcable::InstallAnswer>(r);
    EXPECT_TRUE(a.message == "Установщик драйвера не вернул результат." ||
                a.message == "В пине нет SHA-256 пакета VB-CABLE." || a.already)
        << a.message;
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    const auto& text = std::get<std::string>(r);
    EXPECT_EQ(text.rfind("Не удалось запустить PowerShell: ", 0), 0u) << text;
    EXPECT_NE(text.find("os error"), std::string::npos) << text;
  }
  // The files were written before the run, the script with its byte-order mark.
  const auto script = slurp(installer.folder() / "install-vbcable.ps1");
  EXPECT_EQ(script.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(script.substr(3), vbcable::embedded_script());
  EXPECT_EQ(slurp(installer.folder() / "vbcable.pin.json"), vbcable::embedded_pin());
  std::filesystem::remove_all(temp);
}

}  // namespace
}  // namespace tide::audiodev
