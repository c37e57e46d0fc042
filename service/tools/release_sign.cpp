// tide-release-sign: makes the service's release signing key and signs releases into the
// directory the service offers updates from.
//
//   tide-release-sign keygen  [--config FILE] [--release-key PATH]
//   tide-release-sign pubkey  [--config FILE] [--release-key PATH]
//   tide-release-sign publish [--config FILE] [--release-key PATH] [--update-dir DIR]
//       --channel stable|insider --version X.Y.Z --platform windows-x86_64|linux-x86_64
//       --base-url URL [--notes TEXT | --notes-file PATH] FILE
//
// The key path and the release directory are the service's settings ("release-key",
// "update-dir"), read from its --config file and overridable here.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config.h"
#include "tide/release_sig.h"
#include "updates/publish.h"

namespace {

namespace rs = tide::release_sig;
namespace fs = std::filesystem;

int fail(const std::string& message) {
  std::fprintf(stderr, "tide-release-sign: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: tide-release-sign keygen|pubkey|publish [options] [FILE]");
  const std::string verb = argv[1];
  std::string config_file, key_path, update_dir, channel, version, platform, base_url, notes,
      notes_file, file;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--config")
      ok = value(config_file);
    else if (a == "--release-key")
      ok = value(key_path);
    else if (a == "--update-dir")
      ok = value(update_dir);
    else if (a == "--channel")
      ok = value(channel);
    else if (a == "--version")
      ok = value(version);
    else if (a == "--platform")
      ok = value(platform);
    else if (a == "--base-url")
      ok = value(base_url);
    else if (a == "--notes")
      ok = value(notes);
    else if (a == "--notes-file")
      ok = value(notes_file);
    else if (!a.starts_with("--") && file.empty())
      file = a;
    else
      return fail("unexpected argument: " + a);
    if (!ok) return fail(a + " wants a value");
  }
  if (!config_file.empty()) {
    tide::svc::Settings s;
    const char* args[] = {"tide-service", "--config", config_file.c_str()};
    auto parsed = tide::svc::parse_settings(3, args, s);
    if (!parsed.ok) return fail(parsed.message);
    if (key_path.empty()) key_path = s.release_key_path;
    if (update_dir.empty()) update_dir = s.update_dir;
  }
  if (key_path.empty()) return fail("no key: give --release-key PATH (or release-key in --config)");

  if (verb == "keygen") {
    std::error_code ec;
    if (fs::exists(key_path, ec)) return fail(key_path + " exists; not overwriting a key");
    auto kp = rs::generate();
    if (!kp) return fail("cannot make a key pair");
    {
      // Created private to its owner before the secret is written into it.
      std::ofstream out(key_path, std::ios::binary);
      if (!out) return fail("cannot write " + key_path);
      fs::permissions(key_path, fs::perms::owner_read | fs::perms::owner_write, ec);
      out << rs::secret_key_file(kp->sec);
      if (!out) return fail("cannot write " + key_path);
    }
    std::ofstream(key_path + ".pub", std::ios::binary) << rs::public_key_file(kp->pub);
    std::printf("%s\n", rs::public_key_setting(kp->pub).c_str());
    return 0;
  }

  auto text = tide::svc::updates::read_whole_file(key_path);
  if (!text) return fail("cannot read " + key_path);
  auto key = rs::parse_secret_key_file(*text);
  if (auto* e = std::get_if<std::string>(&key)) return fail(key_path + ": " + *e);
  const auto& secret = std::get<rs::SecretKey>(key);

  if (verb == "pubkey") {
    rs::PublicKey pub;
    pub.id = secret.id;
    std::memcpy(pub.key.data(), secret.key.data() + 32, 32);
    std::printf("%s\n", rs::public_key_setting(pub).c_str());
    return 0;
  }
  if (verb != "publish") return fail("unknown verb " + verb);
  if (!notes_file.empty()) {
    auto n = tide::svc::updates::read_whole_file(notes_file);
    if (!n) return fail("cannot read " + notes_file);
    notes = *n;
  }
  tide::svc::updates::PublishRequest req{update_dir, channel, version, platform,
                                         base_url,   notes,   file};
  auto result = tide::svc::updates::publish(secret, req);
  if (auto* e = std::get_if<std::string>(&result)) return fail(*e);
  std::printf("%s\n", std::get<fs::path>(result).string().c_str());
  return 0;
}
