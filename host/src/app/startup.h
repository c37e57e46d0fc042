#pragma once
// The desktop program's start-up, event loop and shutdown.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tide/embedded.h"

namespace tide::shell {
class FrontEnd;
}

namespace tide::app {

inline constexpr std::string_view kBrowserArgsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view kBrowserArgs =
    "--enable-features=WebRTCPipeWireCapturer --autoplay-policy=no-user-gesture-required";
// The window class the Linux desktop entry names (StartupWMClass), so that our windows group under
// the application and not under the browser that draws them.
inline constexpr const char* kWindowClass = "corvin-tide";
inline constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Runs the program with its command-line arguments (without the program path) and the embedded web
// client; returns the process's exit status.
int run_desktop(const std::vector<std::string>& args, std::span<const EmbeddedFile> assets);

// Whether a later launch's command line is a deep link for the running instance: exactly one
// argument, a URL of a configured scheme.
bool forwarded_deep_link(const std::vector<std::string>& args, std::string& url);

// What the running instance does with a later launch's command line, on the main thread: a
// forwarded deep link becomes the current one and goes to the pages, and the main window comes
// forward.
void take_second_launch(shell::FrontEnd& front_end, const std::vector<std::string>& args);

}  // namespace tide::app
