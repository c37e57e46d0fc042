// The sign-in Run entry, read back the way Windows splits a command line: the program, from a path
// with spaces and non-Latin letters, and "--autostart", which makes it start hidden in the tray.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace tide::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> run_value(const std::wstring& name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(),
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcslen(value.c_str()));
  return value;
}

std::vector<std::wstring> split_command_line(const std::wstring& cmd) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(cmd.c_str(), &count);
  std::vector<std::wstring> out;
  if (!argv) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
  LocalFree(argv);
  return out;
}

TEST(Win32Autostart, RunEntryStartsTheProgramHiddenAndFollowsTheSwitch) {
  // The product's own name is left to the installer's test; this one must not disturb it.
  const std::wstring name = L"Corvin Tide (autostart test)";
  const std::wstring exe =
      L"C:\\Users\\\u041f\u043e\u043b\u044c\u0437\u043e\u0432\u0430\u0442\u0435\u043b\u044c"
      L"\\AppData\\Local\\Programs\\Corvin Tide\\corvin-tide.exe";
  const AutostartEntry entry{
      "Corvin Tide (autostart test)", std::filesystem::path(exe), {"--autostart"}};
  ASSERT_EQ(disable_autostart(entry), std::nullopt);
  EXPECT_FALSE(autostart_enabled(entry));

  ASSERT_EQ(enable_autostart(entry), std::nullopt);
  EXPECT_TRUE(autostart_enabled(entry));
  const auto value = run_value(name);
  ASSERT_TRUE(value);
  // The same form the installer writes for /AUTOSTART, so either side sees the other's choice.
  EXPECT_EQ(*value, L"\"" + exe + L"\" \"--autostart\"");
  EXPECT_EQ(split_command_line(*value), (std::vector<std::wstring>{exe, L"--autostart"}));

  ASSERT_EQ(disable_autostart(entry), std::nullopt);
  EXPECT_FALSE(autostart_enabled(entry));
  EXPECT_FALSE(run_value(name));
  EXPECT_EQ(disable_autostart(entry), std::nullopt) << "disabling twice is no error";
}

}  // namespace
}  // namespace tide::platform
