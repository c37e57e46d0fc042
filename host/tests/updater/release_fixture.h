#pragma once
// What the updater's tests against a local release server share: the settings that point an
// updater at the server with a test key, and the offer a check must make.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "release_server.h"
#include "shell/updater/updater.h"
#include "tide/base64.h"

namespace tide::test {

// The server's manifest and `key_setting` (the program's form of a public key), over the plain
// http a loopback server speaks, downloading into `dir`.
inline shell::updater::UpdaterSettings loopback_settings(const ReleaseServer& server,
                                                         std::string key_setting,
                                                         std::string current_version,
                                                         std::filesystem::path dir) {
  shell::updater::UpdaterSettings s;
  s.endpoint = server.base() + "/updates/latest.json";
  s.public_key = std::move(key_setting);
  s.current_version = std::move(current_version);
  s.allow_loopback_http = true;
  s.download_dir = std::move(dir);
  return s;
}

// The offer of a check that must find a newer release; an empty offer (rid 0) after a failure.
inline shell::updater::Offer expect_offer(shell::updater::Updater& u,
                                          const shell::updater::Headers& headers = {}) {
  auto checked = u.check(headers);
  if (auto* error = std::get_if<std::string>(&checked)) {
    ADD_FAILURE() << "the check failed: " << *error;
    return {};
  }
  const auto& offer = std::get<std::optional<shell::updater::Offer>>(checked);
  EXPECT_TRUE(offer) << "the check found no newer release";
  return offer.value_or(shell::updater::Offer{});
}

// A check offers the release, and both its download and its install are refused, the download
// with a text containing `refusal`.
inline void expect_refused(shell::updater::Updater& u, std::string_view refusal,
                           std::string_view name) {
  const auto offer = expect_offer(u);
  const auto error = u.download(offer.rid, {}, {});
  ASSERT_TRUE(error) << name;
  EXPECT_NE(error->find(refusal), std::string::npos) << name << ": " << *error;
  EXPECT_TRUE(u.install(offer.rid)) << name;
}

// `sig_file` with one bit of the signature itself changed: byte `at` of the base64 line after the
// first, xor `mask`. Everything else in the file stays as signed.
inline std::string with_signature_bit_flipped(const std::string& sig_file, std::size_t at,
                                              unsigned mask) {
  const auto l1 = sig_file.find('\n') + 1;
  const auto l1_end = sig_file.find('\n', l1);
  auto raw = base64::decode(sig_file.substr(l1, l1_end - l1)).value();
  raw.at(at) = static_cast<std::byte>(static_cast<unsigned>(raw.at(at)) ^ mask);
  return sig_file.substr(0, l1) + base64::encode(raw) + sig_file.substr(l1_end);
}

}  // namespace tide::test
