/*
 * Collects the image names of running processes, either by running tasklist in CSV mode without a
 * header and taking each line's first field, or by copying names from a process table snapshot.
 */
#include "games/process_list.h"

#include <array>

#include "tide/text.h"

namespace tide::games {

std::vector<std::string> parse_tasklist_csv(std::string_view raw) {
  // Lossy decoding: a name with a broken byte still takes its place in the order.
  const std::string text =
      text::is_valid_utf8(raw) ? std::string(raw) : text::utf16_to_utf8(text::utf8_to_utf16(raw));
  std::vector<std::string> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A final line without a newline is still read; a trailing newline leaves rest empty and ends
    // the loop, while a blank line in the middle yields an empty name.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first field ends at the first quote-comma-quote, so "cs2.exe","1234",... gives cs2.exe;
    // a line without that separator is taken whole, with quotes stripped only at its ends.
    const auto sep = line.find("\",\"");
    std::string_view field = line.substr(0, sep);
    while (!field.empty() && field.front() == '"') field.remove_prefix(1);
    while (!field.empty() && field.back() == '"') field.remove_suffix(1);
    out.emplace_back(field);
  }
  return out;
}

std::vector<std::string> list_with_tasklist(platform::ProcessRunner& runner) {
  static const std::array<std::string, 3> kArgs{"/fo", "csv", "/nh"};
  auto out = runner.run("tasklist", kArgs);
  // A failed run yields an empty list, which find_game answers with no game.
  if (!out) return {};
  return parse_tasklist_csv(out->stdout_bytes);
}

std::vector<std::string> list_from_table(platform::ProcessTable& table) {
  std::vector<std::string> out;
  for (auto& e : table.snapshot()) out.push_back(std::move(e.image_name));
  return out;
}

}  // namespace tide::games
