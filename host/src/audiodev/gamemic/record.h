#pragma once
// The previous-microphone record: which devices to make the defaults again once the cable is no
// longer wanted. It exists exactly while the cable is our doing, so that a crashed run can still be
// undone by the next one.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tide::audiodev::gamemic {

struct MicRecord {
  std::string console_id;
  std::string communications_id;
  std::string cable_id;
  bool operator==(const MicRecord&) const = default;
};

// <local app data>/com.corvin.tide/game-mic-default.json, where local app data is LOCALAPPDATA,
// else $HOME/.local/share, else the temporary folder.
std::filesystem::path record_path(
    const std::function<std::optional<std::string>(std::string_view)>& env);

struct NoRecord {};
struct RecordError {
  std::string text;  // the whole error text the command answers
};
using RecordRead = std::variant<NoRecord, MicRecord, RecordError>;

// The record's text as written: two-space indentation, keys in a fixed order.
std::string record_text(const MicRecord& record);
// nullopt when the text is a valid record, else the parser's description.
std::variant<MicRecord, std::string> parse_record(std::string_view text);

RecordRead read_record(const std::filesystem::path& path);
// Written beside the old one and moved over it, so that a crash leaves the old or the new record,
// never half of one. nullopt on success, else the system's text.
std::optional<std::string> write_record(const std::filesystem::path& path, const MicRecord& record);
void delete_record(const std::filesystem::path& path);

}  // namespace tide::audiodev::gamemic
