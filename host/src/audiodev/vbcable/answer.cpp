/*
 * Turns the installer script's printed output and exit code into an InstallAnswer, and that into
 * JSON. The output is first rebuilt as UTF-8 and split into lines, which are searched from the end
 * for one starting with "{". Only that line is parsed. Missing flags read as false, and the
 * process's exit code stands unless the JSON has an in-range whole "code".
 */
#include "audiodev/vbcable/answer.h"

#include <limits>
#include <vector>

#include "tide/json.h"
#include "tide/text.h"

namespace tide::audiodev::vbcable {
namespace {

// Rebuilds the text one code point at a time, with next_code_point advancing i.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();)
    text::append_utf8(out, text::next_code_point(bytes, i));
  return out;
}

// An absent flag reads as false.
bool flag(const boost::json::object& o, std::string_view key) {
  return json::get_bool(o, key).value_or(false);
}

}  // namespace

InstallAnswer parse_script_output(std::string_view stdout_bytes, int exit_code) {
  const std::string out = valid_utf8(stdout_bytes);
  std::vector<std::string_view> lines;
  std::string_view rest = out;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    // The trailing "\r" of CRLF output is dropped so the line still starts and ends as the script
    // printed it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A last line without a newline is still kept, and a final newline adds no empty line.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto start = it->find_first_not_of(" \t\v\f\r");
    // Leading whitespace is allowed before "{"; lines that do not start with it are skipped.
    if (start == std::string_view::npos || (*it)[start] != '{') continue;
    const auto parsed = json::parse(*it);
    // A broken answer line gives ok false with the process's exit code.
    if (!parsed || !parsed->is_object())
      return {false, false, false, exit_code, "Ответ установщика драйвера не разобрать."};
    const auto& o = parsed->as_object();
    InstallAnswer a{flag(o, "ok"), flag(o, "already"), flag(o, "needsReboot"), exit_code, ""};
    if (const auto* code = json::find(o, "code")) {
      // Only a whole number in range counts; 3.5 or 1e12 keep the process's own code.
      if (code->is_int64() && code->as_int64() >= std::numeric_limits<std::int32_t>::min() &&
          code->as_int64() <= std::numeric_limits<std::int32_t>::max())
        a.code = static_cast<std::int32_t>(code->as_int64());
      else if (code->is_uint64() && code->as_uint64() <= std::numeric_limits<std::int32_t>::max())
        a.code = static_cast<std::int32_t>(code->as_uint64());
    }
    if (auto m = json::get_string(o, "message")) a.message = std::string(*m);
    return a;
  }
  // No answer line at all also keeps the process's exit code with ok false.
  return {false, false, false, exit_code, "Установщик драйвера не вернул результат."};
}

boost::json::value answer_json(const InstallAnswer& a) {
  boost::json::object o;
  o["ok"] = a.ok;
  o["already"] = a.already;
  o["needsReboot"] = a.needs_reboot;
  o["code"] = a.code;
  o["message"] = a.message;
  return o;
}

}  // namespace tide::audiodev::vbcable
