#include "shell/webview2/policy.h"

#include "shell/ops/shell_ops.h"
#include "shell/window_system.h"
#include "tide/text.h"

namespace tide::shell::webview2 {
namespace {

// The path of one of our addresses without query and fragment ("index.html" for the root).
std::optional<std::string_view> own_path(std::string_view url) {
  if (!is_own_url(url)) return std::nullopt;
  std::string_view rest = url.substr(kOrigin.size());
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
    rest = rest.substr(0, cut);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return rest.empty() ? std::string_view("index.html") : rest;
}

constexpr std::string_view kNotFound = "not found\n";

}  // namespace

bool is_own_url(std::string_view url) {
  // Scheme and host compare without case; what follows the origin must start a path, query or
  // fragment, so "…invalid.evil.example" is not ours.
  if (url.size() < kOrigin.size()) return false;
  if (text::to_lower_ascii(url.substr(0, kOrigin.size())) != kOrigin) return false;
  if (url.size() == kOrigin.size()) return true;
  const char next = url[kOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string page_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kOrigin) + "/" + std::string(page);
}

Navigation navigation_decision(std::string_view url) {
  if (is_own_url(url) || url == "about:blank") return Navigation::allow;
  if (is_openable_url(url)) return Navigation::open_externally;
  return Navigation::block;
}

PermissionAnswer permission_decision(PermissionKind kind, std::string_view requesting_url) {
  if (kind != PermissionKind::other && is_own_url(requesting_url)) return PermissionAnswer::allow;
  return PermissionAnswer::default_handling;
}

bool accepts_message_from(std::string_view source_url) {
  return is_own_url(source_url);
}

std::optional<AssetResponse> serve_asset(std::span<const EmbeddedFile> assets,
                                         std::string_view url) {
  auto path = own_path(url);
  if (!path) return std::nullopt;
  for (const auto& file : assets)
    if (file.path == *path) return AssetResponse{200, file.mime, file.bytes};
  return AssetResponse{404, "text/plain; charset=utf-8",
                       std::as_bytes(std::span(kNotFound.data(), kNotFound.size()))};
}

std::string marker_script(std::string_view label) {
  // Labels are [a-z0-9-]+ (checked where windows are made), so they need no escaping; anything else
  // gets no marker rather than a script built from it.
  if (!is_valid_label(label)) return {};
  return "if(location.origin===\"" + std::string(kOrigin) +
         "\")window.__CT_DESKTOP__=Object.freeze({label:\"" + std::string(label) +
         "\",bridge:\"webview2\"});";
}

}  // namespace tide::shell::webview2
