/*
 * Checks a publish request, copies the release into the channel's folder, writes its signature
 * next to it, then rewrites the channel manifest so the platform entry points at the new file.
 * Checks run in order and the first failure comes back as a message. A file copied or signed
 * before a later failure stays in place. The manifest is written to a .tmp sibling and renamed
 * over the old one.
 */
#include "updates/publish.h"

#include <fstream>
#include <sstream>

#include "tide/base64.h"
#include "tide/json.h"
#include "updates/channel.h"
#include "util/clock.h"

namespace tide::svc::updates {
namespace {

namespace fs = std::filesystem;

// Accepts three non-empty digit runs separated by dots, optionally followed by a dash and a
// non-empty tail of letters, digits, dots and dashes. "1.2.3" and "1.2.3-rc.1" pass; "1.2",
// "1..3", "1.2.3." and "1.2.3-" fail. Leading zeros are allowed.
bool version_ok(std::string_view v) {
  std::string_view core = v.substr(0, v.find('-'));
  int dots = 0;
  bool digit = false;
  for (char c : core) {
    if (c == '.') {
      if (!digit) return false;
      ++dots;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  if (dots != 2 || !digit) return false;
  if (core.size() == v.size()) return true;
  std::string_view pre = v.substr(core.size() + 1);
  return !pre.empty() && pre.find_first_not_of(
                             "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-") ==
                             std::string_view::npos;
}

}  // namespace

std::variant<fs::path, std::string> publish(const release_sig::SecretKey& key,
                                            const PublishRequest& req) {
  if (req.update_dir.empty()) return std::string("no release directory (--update-dir)");
  if (!is_channel(req.channel)) return std::string("--channel wants stable or insider");
  if (!version_ok(req.version)) return std::string("--version wants X.Y.Z[-pre]");
  if (req.platform != "windows-x86_64" && req.platform != "linux-x86_64")
    return std::string("--platform wants windows-x86_64 or linux-x86_64");
  if (!(req.base_url.starts_with("https://") || req.base_url.starts_with("http://")))
    return std::string("--base-url wants an http(s) address");
  const fs::path source = req.file;
  const std::string name = source.filename().string();
  // The target name is the source's last path component, held to the same rules the download side
  // applies.
  auto target = release_file(req.update_dir, req.channel, name);
  if (!target) return "the file name " + name + " is not a plain release file name";
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return "cannot read " + req.file;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return "cannot create " + target->parent_path().string() + ": " + ec.message();
  // When the source already is the target file, the copy is skipped, since copying a file onto
  // itself fails. When no target exists yet, equivalent answers false and the copy goes ahead.
  if (!fs::equivalent(source, *target, ec)) {
    fs::copy_file(source, *target, fs::copy_options::overwrite_existing, ec);
    if (ec) return "cannot copy the release: " + ec.message();
  }
  // The signed comment carries the current Unix seconds and the file name.
  auto sig = release_sig::sign_file(
      key, *target, "timestamp:" + std::to_string(now_ms() / 1000) + "\tfile:" + name);
  if (!sig) return "cannot read " + target->string();
  std::ofstream(target->string() + ".sig", std::ios::binary) << *sig;

  const auto manifest = manifest_path(req.update_dir, req.channel);
  boost::json::object doc;
  // The old manifest is kept only when it is a JSON object for the same version, so its other
  // platforms survive. A different version, or an unreadable or malformed manifest, starts a fresh
  // one.
  if (const auto text = read_whole_file(manifest)) {
    auto old = json::parse(*text);
    if (old && old->is_object() && json::get_string(old->as_object(), "version") == req.version)
      doc = old->as_object();
  }
  doc["version"] = req.version;
  doc["notes"] = req.notes;
  doc["pub_date"] = iso_time(now_ms());
  if (!doc.contains("platforms") || !doc["platforms"].is_object())
    doc["platforms"] = boost::json::object{};
  std::string base = req.base_url;
  while (base.ends_with('/')) base.pop_back();
  doc["platforms"].as_object()[req.platform] = boost::json::object{
      {"url", base + "/" + req.channel + "/" + name}, {"signature", base64::encode(*sig)}};
  const fs::path temp = manifest.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << json::to_string(doc);
    if (!out) return "cannot write " + temp.string();
  }
  // The rename replaces the manifest in one step, so readers see either the old one or the new one
  // whole.
  fs::rename(temp, manifest, ec);
  if (ec) return "cannot replace " + manifest.string() + ": " + ec.message();
  return manifest;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& p) {
  std::error_code ec;
  // The regular-file check comes first, so directories and missing paths answer nullopt without
  // opening a stream.
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tide::svc::updates
