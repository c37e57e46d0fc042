/*
 * Puts FileTree on std::filesystem, using the error_code overloads so that every failure comes
 * back as nullopt or error text rather than an exception; make_file_tree hands out that
 * implementation. path_utf8 and utf8_path convert paths through u8string.
 */
#include "platform/file_tree.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace tide::platform {
namespace {

namespace fs = std::filesystem;

class SystemFileTree final : public FileTree {
 public:
  bool is_directory(const fs::path& p) override {
    std::error_code ec;
    return fs::is_directory(p, ec);
  }

  std::optional<std::vector<FileEntry>> list(const fs::path& dir) override {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::vector<FileEntry> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // An error while advancing ends the listing early; the entries already gathered are still
      // returned.
      if (ec) break;
      FileEntry e;
      e.name = path_utf8(it->path().filename());
      std::error_code entry_ec;
      // symlink_status does not follow links, so a link counts as non-regular and keeps size and
      // modified at 0.
      e.regular = it->symlink_status(entry_ec).type() == fs::file_type::regular;
      if (e.regular) {
        e.size = it->file_size(entry_ec);
        // A regular file whose size or time cannot be read is left out of the listing.
        if (entry_ec) continue;
        e.modified = it->last_write_time(entry_ec).time_since_epoch().count();
        if (entry_ec) continue;
      }
      out.push_back(std::move(e));
    }
    return out;
  }

  std::optional<std::string> read(const fs::path& p, std::string& out) override {
    // Cleared so that a stale errno is not reported; EIO stands in when opening sets none.
    errno = 0;
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::error_code(errno ? errno : EIO, std::generic_category()).message();
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec) return ec.message();
    out.resize(static_cast<std::size_t>(size));
    f.read(out.data(), static_cast<std::streamsize>(out.size()));
    // A file that shrank after the size was taken fails here; one that grew is cut at the earlier
    // size.
    if (static_cast<std::uintmax_t>(f.gcount()) != size)
      return std::error_code(errno ? errno : EIO, std::generic_category()).message();
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<FileTree> make_file_tree() {
  return std::make_unique<SystemFileTree>();
}

std::string path_utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path utf8_path(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace tide::platform
