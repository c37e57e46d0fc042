#pragma once
// What the Windows front end decides about its web views, kept apart from the COM plumbing so that
// it is the same code the tests drive: which address is ours, where a page may go, which
// permission requests are granted, which messages count as coming from our own pages, and what
// our origin serves from memory.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tide/embedded.h"

namespace tide::shell::webview2 {

// The program's own pages live under this origin. The name can never resolve (.invalid), so every
// request to it is answered from memory by the front end or not at all.
inline constexpr std::string_view kOrigin = "https://app.corvin-tide.invalid";

// True for addresses under kOrigin (and nothing that merely starts with its text).
bool is_own_url(std::string_view url);

// The address of one of the program's pages ("index.html#overlay").
std::string page_url(std::string_view page);

enum class Navigation { allow, open_externally, block };
// A top-level navigation or a request for a new window: our pages stay; links the system opens go
// to the system's handler; anything else goes nowhere.
Navigation navigation_decision(std::string_view url);

enum class PermissionKind { microphone, camera, other };
enum class PermissionAnswer { allow, default_handling };
// Microphone and camera are granted without a prompt to our own pages only: an embedded outside
// player in an iframe is never handed the user's microphone.
PermissionAnswer permission_decision(PermissionKind kind, std::string_view requesting_url);

// A bridge message is taken only from the top-level document of one of our pages.
bool accepts_message_from(std::string_view source_url);

struct AssetResponse {
  int status = 200;
  std::string_view mime;
  std::span<const std::byte> body;
};
// What our origin answers for `url`; nullopt for an address that is not ours.
std::optional<AssetResponse> serve_asset(std::span<const EmbeddedFile> assets,
                                         std::string_view url);

// The script every document of a window runs first: it tells the web client it is in the desktop
// program, in which window, and over which bridge.
std::string marker_script(std::string_view label);

}  // namespace tide::shell::webview2
