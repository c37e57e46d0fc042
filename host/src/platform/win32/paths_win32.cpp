/*
 * Maps the portable directory queries onto Windows locations: data and config both go to APPDATA,
 * per-program data and runtime folders to LOCALAPPDATA plus the identifier, and an unset or empty
 * variable falls back to the temporary directory. It also tests for plain files without following
 * reparse points, and writes files whose access list names only the current user, replacing any
 * file already at the path.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/win32/error_text_win32.h"
#include "platform/win32/handles_win32.h"
#include "tide/text.h"

namespace tide::platform {
namespace {

// UTF-8 value to a wide path; with LOCALAPPDATA empty, user_data_dir becomes the temporary
// directory plus the identifier.
std::filesystem::path env_path(std::string_view name) {
  if (auto v = get_env(name); v && !v->empty()) {
    const auto w = text::utf8_to_utf16(*v);
    return std::filesystem::path(std::wstring(w.begin(), w.end()));
  }
  return std::filesystem::temp_directory_path();
}

// Copies UTF-16 units into a wstring one by one, which holds because wchar_t is 16 bits on
// Windows.
std::filesystem::path utf8_path(std::string_view s) {
  const auto w = text::utf8_to_utf16(s);
  return std::filesystem::path(std::wstring(w.begin(), w.end()));
}

}  // namespace

std::filesystem::path xdg_data_home() {
  return env_path("APPDATA");
}

std::filesystem::path xdg_config_home() {
  return env_path("APPDATA");
}

std::filesystem::path user_data_dir(std::string_view identifier) {
  return env_path("LOCALAPPDATA") / utf8_path(identifier);
}

// Same folder as user_data_dir.
std::filesystem::path user_runtime_dir(std::string_view identifier) {
  return user_data_dir(identifier);
}

std::filesystem::path default_agent_dir() {
  return std::filesystem::path(L"C:\\local_agent");
}

// Missing paths, directories and reparse points such as symbolic links and junctions all give
// false.
bool is_regular_file_no_follow(const std::filesystem::path& p) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  return (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Deletes first because CREATE_NEW below fails on an existing file. The file gets a protected
// access list with one entry granting all access to this token's user, then the bytes go out in
// chunks of at most 1 MiB. A failed write closes and deletes the file, so no partial file is left.
std::optional<std::string> write_private_file(const std::filesystem::path& p,
                                              std::string_view bytes) {
  const std::wstring wide = p.wstring();
  const std::string shown = text::utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
  DeleteFileW(p.c_str());
  // A protected access list that names this user only: nothing inherited from the folder.
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token))
    return "cannot read this user: " + win32::error_text(GetLastError());
  win32::UniqueHandle token(raw_token);
  DWORD size = 0;
  // The first call only learns the size it needs; it is expected to fail.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
    return "cannot read this user: " + win32::error_text(GetLastError());
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  // Room for the list header and one allowed entry holding the user's SID.
  std::vector<unsigned char> acl_bytes(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                       GetLengthSid(sid));
  auto* acl = reinterpret_cast<ACL*>(acl_bytes.data());
  SECURITY_DESCRIPTOR sd{};
  if (!InitializeAcl(acl, static_cast<DWORD>(acl_bytes.size()), ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
      !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return "cannot describe a private file: " + win32::error_text(GetLastError());
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  // Share mode 0 keeps others out while writing; CREATE_NEW fails if something appeared at the
  // path after the delete, and FILE_FLAG_OPEN_REPARSE_POINT opens a link found there as itself
  // rather than its target.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // Captured at once, before any other call can overwrite it.
  const DWORD create_error = GetLastError();
  if (h == INVALID_HANDLE_VALUE)
    return "cannot create " + shown + ": " + win32::error_text(create_error);
  win32::UniqueHandle guard(h);
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    // A zero-byte write counts as failure so the loop cannot spin.
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) {
      const auto error = win32::error_text(GetLastError());
      // The handle must close first: it was opened without delete sharing, so DeleteFileW would
      // fail while it is open.
      guard.reset();
      DeleteFileW(p.c_str());
      return "cannot write " + shown + ": " + error;
    }
    bytes.remove_prefix(written);
  }
  return std::nullopt;
}

}  // namespace tide::platform
