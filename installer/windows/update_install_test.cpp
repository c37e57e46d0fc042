// The updater and the real installer together under Wine: the program's own Windows updater, with a
// release key given only through its settings, asks a local release server for the newest release,
// downloads this build's installer, checks its signature and hands it over in passive mode; the new
// version must then be installed over the old one and started again. A tampered installer or
// signature must be refused before anything runs.
//
//   corvin_update_install_test SETUP.exe BUILT_PROGRAM.exe VERSION
//
// The old version is planted in a folder of its own, recorded where the installer looks for an
// earlier install, so that the program's usual install place is left alone.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "shell/updater/system_updater.h"
#include "shell/updater/updater.h"
#include "tide/base64.h"
#include "tide/json.h"
#include "tide/release_sig.h"
#include "tide/text.h"
#include "updater/progress_check.h"
#include "updater/release_fixture.h"
#include "updater/release_server.h"

namespace fs = std::filesystem;
namespace up = tide::shell::updater;
namespace rs = tide::release_sig;
using tide::test::ReleaseServer;

namespace {

struct Inputs {
  fs::path setup;
  fs::path built;
  std::string version;
};
Inputs inputs;

constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.corvin.tide";
constexpr const wchar_t* kSchemeCommandKey = L"Software\\Classes\\corvintide\\shell\\open\\command";
constexpr const char* kOldVersion = "0.0.1";
constexpr const char* kOldProgram = "the old version's program";

std::wstring wide(std::string_view s) {
  const auto w = tide::text::utf8_to_utf16(s);
  return {w.begin(), w.end()};
}

// ctest hands over Unix paths; Wine shows the Unix root as drive Z:.
fs::path windows_path(const std::string& p) {
  if (p.empty() || p.front() != '/') return p;
  std::string w = "Z:" + p;
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A string value under HKEY_CURRENT_USER; nullopt when it is not there.
std::optional<std::wstring> user_value(const wchar_t* key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

void set_user_value(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(), bytes),
            ERROR_SUCCESS);
}

struct Handle {
  HANDLE h = nullptr;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  explicit operator bool() const { return h && h != INVALID_HANDLE_VALUE; }
};

// The running processes whose image file is `image` (matched without letter case).
std::vector<DWORD> processes_named(const std::wstring& image) {
  std::vector<DWORD> out;
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL more = Process32FirstW(snap.h, &e); more; more = Process32NextW(snap.h, &e))
    if (_wcsicmp(e.szExeFile, image.c_str()) == 0) out.push_back(e.th32ProcessID);
  return out;
}

std::wstring image_path(HANDLE process) {
  wchar_t path[MAX_PATH * 2];
  DWORD n = static_cast<DWORD>(std::size(path));
  if (!QueryFullProcessImageNameW(process, 0, path, &n)) return {};
  return {path, n};
}

bool same_path(const std::wstring& a, const fs::path& b) {
  return _wcsicmp(a.c_str(), b.wstring().c_str()) == 0;
}

// Runs a command line and waits for it; its exit code, or -1 when it did not start.
int run_and_wait(std::wstring command_line) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi))
    return -1;
  Handle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(process.h, 300000);
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  return static_cast<int>(code);
}

fs::path local_app_data() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? fs::path(std::wstring(buf, n)) : fs::path();
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(user_value(kUninstallKey, L"InstallLocation"))
        << "Corvin Tide is already installed in this Wine prefix: the test needs a clean one";
    work = fs::temp_directory_path() /
           ("tide_update_install_" + std::to_string(std::random_device{}()));
    install_dir = work / "app";
    downloads = work / "downloads";
    fs::create_directories(install_dir);
    fs::create_directories(downloads);
    for (const char* name : {"com.corvin.tide", "CorvinTide"}) {
      const auto dir = local_app_data() / name;
      if (!fs::exists(dir)) data_dirs_made_by_test.push_back(dir);
    }
    // The version the update must replace, where the installer finds it.
    write_file(install_dir / "corvin-tide.exe", kOldProgram);
    set_user_value(kUninstallKey, L"InstallLocation", install_dir.wstring());
    set_user_value(kUninstallKey, L"DisplayVersion", wide(kOldVersion));
    planted = true;

    auto generated = rs::generate();
    ASSERT_TRUE(generated) << "this build cannot make release keys: is libsodium linked?";
    keys = *generated;
    installer = read_file(inputs.setup);
    ASSERT_GT(installer.size(), 100000u) << inputs.setup;
    file_path = "/files/corvin-tide-setup-" + inputs.version + ".exe";
    signature = tide::base64::encode(
        rs::sign(keys.sec, installer, "file:corvin-tide-setup-" + inputs.version + ".exe"));
  }

  void TearDown() override {
    // Somebody else's install is left as it was.
    if (!planted) return;
    stop_programs_in(install_dir);
    if (fs::exists(install_dir / "uninstall.exe")) {
      // A copy told where the install is, as the uninstaller does itself, so that it can remove
      // its own file and the test can wait for it.
      const auto copy = work / "uninstall-copy.exe";
      std::error_code ec;
      fs::copy_file(install_dir / "uninstall.exe", copy, ec);
      if (!ec) {
        EXPECT_EQ(run_and_wait(L"\"" + copy.wstring() + L"\" /S _?=" + install_dir.wstring()), 0);
      }
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
    std::error_code ec;
    fs::remove_all(work, ec);
    for (const auto& dir : data_dirs_made_by_test) fs::remove_all(dir, ec);
  }

  void publish(const std::string& bytes, const std::string& sig) {
    server.set(file_path, {200, bytes, ""});
    server.set("/updates/latest.json",
               {200,
                tide::json::to_string(boost::json::object{
                    {"version", inputs.version},
                    {"notes", "Проверка обновления"},
                    {"platforms",
                     boost::json::object{
                         {"windows-x86_64", boost::json::object{{"url", server.base() + file_path},
                                                                {"signature", sig}}}}}}),
                ""});
  }

  // The updater the program makes for itself, with this test's endpoint and key as its settings.
  std::unique_ptr<up::Updater> make() {
    auto s = tide::test::loopback_settings(server, rs::public_key_setting(keys.pub), kOldVersion,
                                           downloads);
    s.windows_install_mode = "passive";
    return up::make_system_updater(std::move(s), [this] { ++handed_over; });
  }

  // Waits for every process with this image file to end; the last exit code seen, nullopt when
  // none was running.
  static std::optional<DWORD> wait_for_processes(const std::wstring& image) {
    std::optional<DWORD> code;
    for (DWORD pid : processes_named(image)) {
      Handle p(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
      if (!p) continue;
      EXPECT_EQ(WaitForSingleObject(p.h, 300000), WAIT_OBJECT_0) << "the installer still runs";
      DWORD c = 0;
      if (GetExitCodeProcess(p.h, &c)) code = c;
    }
    return code;
  }

  // Ends the programs started from `dir`; how many there were.
  static int stop_programs_in(const fs::path& dir) {
    int stopped = 0;
    for (DWORD pid : processes_named(L"corvin-tide.exe")) {
      Handle p(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                           FALSE, pid));
      if (!p || !same_path(image_path(p.h), dir / "corvin-tide.exe")) continue;
      TerminateProcess(p.h, 0);
      WaitForSingleObject(p.h, 30000);
      ++stopped;
    }
    return stopped;
  }

  void expect_old_version_untouched() {
    EXPECT_EQ(read_file(install_dir / "corvin-tide.exe"), kOldProgram);
    EXPECT_FALSE(fs::exists(install_dir / "uninstall.exe"));
    EXPECT_EQ(user_value(kUninstallKey, L"DisplayVersion"), wide(kOldVersion));
  }

  ReleaseServer server;
  fs::path work, install_dir, downloads;
  std::vector<fs::path> data_dirs_made_by_test;
  bool planted = false;
  rs::KeyPair keys;
  std::string installer, file_path, signature;
  int handed_over = 0;
};

TEST_F(UpdateInstall, TamperedInstallersAreRefusedBeforeAnythingRuns) {
  std::string one_byte = installer;
  one_byte[one_byte.size() / 2] = static_cast<char>(one_byte[one_byte.size() / 2] ^ 0x10);
  // The same release signed by another key: a signature that is not the program's to trust.
  auto other = rs::generate();
  ASSERT_TRUE(other);
  const std::string foreign = tide::base64::encode(rs::sign(other->sec, installer, "file:x.exe"));
  const struct {
    const char* name;
    std::string bytes;
    std::string sig;
    const char* refusal;
  } cases[] = {
      {"one tampered byte", one_byte, signature, "файл повреждён или подменён"},
      {"signed with another key", installer, foreign, "подписано чужим ключом"},
  };
  for (const auto& c : cases) {
    publish(c.bytes, c.sig);
    tide::test::expect_refused(*make(), c.refusal, c.name);
    EXPECT_EQ(handed_over, 0) << c.name;
    EXPECT_TRUE(fs::is_empty(downloads)) << c.name;
    expect_old_version_untouched();
  }
}

TEST_F(UpdateInstall, ASignedInstallerReplacesTheOldVersionAndStartsTheNewOne) {
  publish(installer, signature);
  auto u = make();
  const auto offer = tide::test::expect_offer(*u);
  EXPECT_EQ(offer.release.version, inputs.version);

  std::vector<up::Progress> events;
  ASSERT_EQ(u->download(offer.rid, {}, [&](const up::Progress& p) { events.push_back(p); }),
            std::nullopt);
  tide::test::expect_whole_download_reported(events, installer.size());

  ASSERT_EQ(u->install(offer.rid), std::nullopt);
  EXPECT_EQ(handed_over, 1);
  // A passive installer asks nothing: it ends by itself, and ends well.
  const auto code =
      wait_for_processes(L"corvin-tide-update-corvin-tide-setup-" + wide(inputs.version) + L".exe");
  if (code) {
    EXPECT_EQ(*code, 0u) << "the installer's exit code";
  }

  EXPECT_TRUE(read_file(install_dir / "corvin-tide.exe") == read_file(inputs.built))
      << "the installed program is not the built one";
  EXPECT_TRUE(fs::exists(install_dir / "uninstall.exe"));
  EXPECT_EQ(user_value(kUninstallKey, L"DisplayVersion"), wide(inputs.version));
  EXPECT_EQ(user_value(kUninstallKey, L"InstallLocation"), install_dir.wstring());
  EXPECT_EQ(user_value(kSchemeCommandKey, L""),
            L"\"" + (install_dir / "corvin-tide.exe").wstring() + L"\" \"%1\"");
  // The update starts the program again, from where it was installed.
  EXPECT_EQ(stop_programs_in(install_dir), 1);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    fprintf(stderr, "usage: %s SETUP.exe BUILT_PROGRAM.exe VERSION\n", argv[0]);
    return 2;
  }
  inputs = {windows_path(argv[1]), windows_path(argv[2]), argv[3]};
  return RUN_ALL_TESTS();
}
