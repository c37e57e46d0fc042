/*
 * Turns the process's command line into UTF-8 arguments and reports fatal errors both on standard
 * error and in a message box titled with the product name.
 */
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <iostream>

#include "platform/console.h"
#include "tide/text.h"

namespace tide::platform {

// Re-reads the UTF-16 command line rather than trusting argv, and skips index 0, the program
// itself; argv is used only when that parsing fails.
std::vector<std::string> command_line_args(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide)
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) {
    const std::wstring w(wide[i]);
    // wchar_t is 16 bits on Windows, so copying unit by unit into a u16string keeps the text
    // unchanged.
    out.push_back(text::utf16_to_utf8(std::u16string(w.begin(), w.end())));
  }
  // CommandLineToArgvW returns a single allocation, freed in one call.
  LocalFree(wide);
  return out;
}

void report_fatal(std::string_view product, std::string_view message) {
  std::cerr << "corvin-tide: " << message << '\n';
  const auto text = text::utf8_to_utf16(message);
  const auto title = text::utf8_to_utf16(product);
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()),
              reinterpret_cast<const wchar_t*>(title.c_str()), MB_OK | MB_ICONERROR);
}

}  // namespace tide::platform
