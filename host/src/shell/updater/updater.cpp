/*
 * Runs the update flow as three calls in order. check fetches and parses the manifest and, when
 * the offered version is newer, records it under a fresh numeric id. download fetches that offer's
 * installer into a ".part" file, verifies its signature, and only then renames it into place and
 * records it as verified. install verifies the recorded file again and hands an install plan to
 * the runner. The offers_ and verified_ maps and the id counter are guarded by mu_, while network
 * and file work runs outside the lock.
 */
#include "shell/updater/updater.h"

#include <fstream>

#include "tide/release_sig.h"

namespace tide::shell::updater {
namespace {

namespace rs = tide::release_sig;

std::filesystem::path temp_dir(const UpdaterSettings& s) {
  // An explicitly configured folder wins; otherwise the system temp folder is used, and "." when
  // that cannot be determined.
  if (!s.download_dir.empty()) return s.download_dir;
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path(".") : dir;
}

// The installer's file name: the last path segment of its address when it is a plain name with the
// expected ending, else a fixed one, so a manifest can never steer the file elsewhere.
std::string file_name_for(const Release& r, System system) {
  const std::string ending = system == System::windows ? ".exe" : ".deb";
  std::string_view url = r.url;
  if (auto q = url.find_first_of("?#"); q != std::string_view::npos) url = url.substr(0, q);
  std::string_view name = url.substr(url.rfind('/') + 1);
  const bool plain = !name.empty() && name.size() <= 100 && name.ends_with(ending) &&
                     name.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                         "0123456789._-+") == std::string_view::npos &&
                     !name.starts_with('.');
  return "corvin-tide-update-" + (plain ? std::string(name) : "installer" + ending);
}

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

}  // namespace

std::string signature_refusal(int problem) {
  // The int is cast back to release_sig's Problem; none and any value outside the listed cases
  // fall through to the generic refusal below.
  switch (static_cast<rs::Problem>(problem)) {
    case rs::Problem::no_signature:
      return "Обновление не подписано — установка отменена.";
    case rs::Problem::wrong_key:
      return "Обновление подписано чужим ключом — установка отменена.";
    case rs::Problem::mismatch:
      return "Подпись обновления не сходится: файл повреждён или подменён — установка отменена.";
    case rs::Problem::bad_signature:
      return "Подпись обновления повреждена — установка отменена.";
    case rs::Problem::bad_key:
      return "В программе нет ключа для проверки обновлений — установка отменена.";
    case rs::Problem::unreadable:
      return "Не удалось прочитать загруженное обновление — установка отменена.";
    case rs::Problem::unavailable:
      return "Эта сборка не умеет проверять подписи обновлений — установка отменена.";
    case rs::Problem::none:
      break;
  }
  return "Обновление не прошло проверку — установка отменена.";
}

Updater::Updater(UpdaterSettings settings, InstallRunner runner, System system, bool root)
    : settings_(std::move(settings)), runner_(std::move(runner)), system_(system), root_(root) {}

Updater::~Updater() {
  // Only files that passed verification and were renamed into place are listed here, and they are
  // removed so none outlive the Updater.
  for (const auto& [rid, path] : verified_) remove_quietly(path);
}

std::variant<std::optional<Offer>, std::string> Updater::check(const Headers& headers) {
  if (settings_.endpoint.empty()) return std::string("no update endpoint is configured");
  FetchOptions o;
  o.headers = headers;
  o.allow_loopback_http = settings_.allow_loopback_http;
  auto got = fetch_text(settings_.endpoint, o);
  if (auto* e = std::get_if<FetchError>(&got)) {
    // No content: the service has nothing for this channel.
    return "update check failed: " + e->message;
  }
  const auto& [status, body] = std::get<std::pair<int, std::string>>(got);
  // A 204 response carries no manifest and is tested before parsing; it reads as "no update", the
  // same answer as an offered version that is not newer.
  if (status == 204) return std::optional<Offer>{};
  auto parsed = parse_manifest(body, settings_.target);
  if (auto* e = std::get_if<std::string>(&parsed)) return *e;
  auto& release = std::get<Release>(parsed);
  if (!is_newer(release.version, settings_.current_version)) return std::optional<Offer>{};
  std::lock_guard lock(mu_);
  const auto rid = next_rid_++;
  offers_[rid] = release;
  return std::optional<Offer>{Offer{rid, release}};
}

std::optional<Release> Updater::offer(std::uint32_t rid) {
  std::lock_guard lock(mu_);
  auto it = offers_.find(rid);
  if (it == offers_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Updater::download(std::uint32_t rid, const Headers& headers,
                                             const ProgressFn& progress) {
  auto release = offer(rid);
  if (!release) return "unknown update " + std::to_string(rid) + ": check for updates first";
  // Nothing is fetched without a signature to check it against.
  if (release->signature.empty())
    return signature_refusal(static_cast<int>(rs::Problem::no_signature));
  // The download is written to "<name>.part" and gets the final name only after the signature
  // holds, so an unfinished or unverified file never sits under the installer's name.
  const auto path = temp_dir(settings_) / file_name_for(*release, system_);
  const auto part = std::filesystem::path(path.string() + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + part.string();
    FetchOptions o;
    o.headers = headers;
    o.allow_loopback_http = settings_.allow_loopback_http;
    o.max_bytes = settings_.max_installer_bytes;
    o.timeout = std::chrono::milliseconds(60000);
    FetchSink sink;
    sink.started = [&](std::optional<std::uint64_t> n) {
      if (progress) progress({Progress::Kind::started, n, 0});
    };
    // Each piece goes straight to the .part file; a failed write returns false and skips the
    // progress report.
    sink.chunk = [&](std::span<const char> c) {
      out.write(c.data(), static_cast<std::streamsize>(c.size()));
      if (!out) return false;
      if (progress) progress({Progress::Kind::chunk, std::nullopt, c.size()});
      return true;
    };
    auto r = fetch(release->url, o, sink);
    out.close();
    if (auto* e = std::get_if<FetchError>(&r)) {
      remove_quietly(part);
      return "update download failed: " + e->message;
    }
    // The stream is checked again after close, because the final flush can fail even when every
    // chunk write succeeded.
    if (!out) {
      remove_quietly(part);
      return "cannot write " + part.string();
    }
  }
  const auto check = rs::verify_file(settings_.public_key, release->signature, part);
  if (!check) {
    remove_quietly(part);
    return signature_refusal(static_cast<int>(check.problem));
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  if (ec) {
    remove_quietly(part);
    return "cannot keep the update: " + ec.message();
  }
  {
    std::lock_guard lock(mu_);
    // The path is recorded only after the rename, so install can only ever find a file whose
    // signature held.
    verified_[rid] = path;
  }
  if (progress) progress({Progress::Kind::finished, std::nullopt, 0});
  return std::nullopt;
}

std::optional<std::string> Updater::install(std::uint32_t rid) {
  std::filesystem::path path;
  Release release;
  {
    std::lock_guard lock(mu_);
    auto it = verified_.find(rid);
    if (it == verified_.end())
      return std::string("the update has not been downloaded and verified");
    path = it->second;
    // at() cannot throw here: every rid in verified_ was first taken from offers_, and offers_
    // entries are never erased.
    release = offers_.at(rid);
  }
  // The file could have been swapped since it was verified: check it once more right before
  // handing it to the installer.
  const auto check = rs::verify_file(settings_.public_key, release.signature, path);
  if (!check) {
    // A file that fails the second check is deleted and forgotten, so installing this id fails
    // until download runs again.
    remove_quietly(path);
    std::lock_guard lock(mu_);
    verified_.erase(rid);
    return signature_refusal(static_cast<int>(check.problem));
  }
  auto plan = install_plan(system_, settings_.windows_install_mode, path.string(), root_);
  if (auto* e = std::get_if<std::string>(&plan)) return *e;
  return runner_(std::get<InstallPlan>(plan));
}

}  // namespace tide::shell::updater
