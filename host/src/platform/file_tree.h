#pragma once
// Folders and files as the replay finder reads them: is this a folder, what does it hold, what is
// in this file. Failures are answers, never exceptions.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tide::platform {

struct FileEntry {
  std::string name;      // UTF-8
  bool regular = false;  // a file itself: not a folder, not a link, not a device
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last write, in ticks that only compare with each other
};

class FileTree {
 public:
  virtual ~FileTree() = default;
  // True for an existing folder (reached through links too).
  virtual bool is_directory(const std::filesystem::path& p) = 0;
  // What the folder holds; nullopt when it cannot be listed.
  virtual std::optional<std::vector<FileEntry>> list(const std::filesystem::path& dir) = 0;
  // The whole file into `out`; the reason as text when it cannot be read.
  virtual std::optional<std::string> read(const std::filesystem::path& p, std::string& out) = 0;
};

// The real file system of this machine.
std::unique_ptr<FileTree> make_file_tree();

// A path as UTF-8 text, whatever the system's own encoding of paths is, and back: on Windows a
// plain string would go through the ANSI code page and lose a Cyrillic user name.
std::string path_utf8(const std::filesystem::path& p);
std::filesystem::path utf8_path(std::string_view utf8);

}  // namespace tide::platform
