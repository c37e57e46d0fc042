/*
 * Keeps folders as a set of normalised path keys and files as a map from key to contents, both
 * filled by the test before the code under test lists or reads them. Every path goes through `key`
 * first, so lookups, listings and the read log all use one spelling. Adding a file also declares
 * every folder above it.
 */
#pragma once
// An in-memory file tree laid out by the test. Windows-style and Unix-style paths both work: "\"
// and "/" separate alike, so "D:\Games\Steam" and "D:/Games/Steam" are one folder. Folders exist
// when declared or when something lies inside them.
#include <map>
#include <set>
#include <string>

#include "platform/file_tree.h"

namespace tide::platform::sim {

class SimFileTree final : public FileTree {
 public:
  struct File {
    std::string bytes;
    std::int64_t modified = 0;
    std::optional<std::uint64_t> size;  // reported instead of the byte count (huge files)
    bool unreadable = false;
    bool link = false;
  };

  static std::string key(const std::filesystem::path& p) {
    std::string out;
    for (char c : p.string()) {
      if (c == '\\') c = '/';
      if (c == '/' && !out.empty() && out.back() == '/') continue;
      out += c;
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  }

  void add_dir(const std::filesystem::path& p) {
    std::string k = key(p);
    // Declares the folder and each ancestor by cutting at the last slash, and stops at a leading
    // slash. So "/a/b" adds "/a/b" and "/a" but not "/".
    while (!k.empty()) {
      dirs_.insert(k);
      const auto slash = k.rfind('/');
      if (slash == std::string::npos || slash == 0) break;
      k.resize(slash);
    }
  }
  void add_file(const std::filesystem::path& p, File f) {
    const std::string k = key(p);
    // Declares the file's parent folder and its ancestors, so listing them finds the file.
    add_dir(k.substr(0, k.rfind('/')));
    files_[k] = std::move(f);
  }
  void make_unlistable(const std::filesystem::path& dir) { unlistable_.insert(key(dir)); }

  bool is_directory(const std::filesystem::path& p) override { return dirs_.count(key(p)) > 0; }

  std::optional<std::vector<FileEntry>> list(const std::filesystem::path& dir) override {
    const std::string k = key(dir);
    if (!dirs_.count(k) || unlistable_.count(k)) return std::nullopt;
    std::vector<FileEntry> out;
    const std::string prefix = k + "/";
    auto direct_child = [&](const std::string& path) {
      // A direct child starts with "dir/" and has no further slash, so "a/b" lists "a/b/c" but not
      // "a/b/c/d".
      return path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos;
    };
    for (const auto& d : dirs_)
      if (direct_child(d)) out.push_back({d.substr(prefix.size()), false, 0, 0});
    for (const auto& [path, f] : files_)
      if (direct_child(path))
        out.push_back(
            {path.substr(prefix.size()), !f.link, f.size.value_or(f.bytes.size()), f.modified});
    return out;
  }

  std::optional<std::string> read(const std::filesystem::path& p, std::string& out) override {
    // Every attempt is logged, including those that fail.
    reads.push_back(key(p));
    const auto it = files_.find(key(p));
    if (it == files_.end()) return "No such file or directory";
    if (it->second.unreadable) return "Permission denied";
    out = it->second.bytes;
    return std::nullopt;
  }

  std::vector<std::string> reads;

 private:
  std::set<std::string> dirs_;
  std::set<std::string> unlistable_;
  std::map<std::string, File> files_;
};

}  // namespace tide::platform::sim
