#pragma once
// The installer's answer: what the command reports after the installer script has run.
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace tide::audiodev::vbcable {

struct InstallAnswer {
  bool ok = false;
  bool already = false;
  bool needs_reboot = false;
  std::int32_t code = 0;
  std::string message;
  bool operator==(const InstallAnswer&) const = default;
};

// Reads the script's one-line answer from everything it printed: the last line that starts with
// "{" counts, even when an earlier one held a better answer.
InstallAnswer parse_script_output(std::string_view stdout_bytes, int exit_code);

boost::json::value answer_json(const InstallAnswer& answer);

}  // namespace tide::audiodev::vbcable
