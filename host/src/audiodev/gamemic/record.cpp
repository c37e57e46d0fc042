/*
 * Stores the previous-microphone record as a small JSON file and reads it back. record_path picks
 * the location from environment lookups, and record_text and parse_record convert between a
 * MicRecord and its three-key object. read_record tells a missing file apart from one that cannot
 * be read or parsed. write_record replaces the file through a temporary beside it, and
 * delete_record removes it, ignoring errors. System errors come back as text with the OS error
 * number appended.
 */
#include "audiodev/gamemic/record.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tide/json.h"

namespace tide::audiodev::gamemic {
namespace {

constexpr std::string_view kCorrupt = "Повреждена запись прежнего микрофона: ";
// The order matches the values and fields arrays in record_text and parse_record; changing one
// needs the others and the loop bound of 3.
constexpr std::string_view kKeys[] = {"console_id", "communications_id", "cable_id"};

// Appends the numeric code to the message, such as " (os error 13)".
std::string system_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string errno_text(int err) {
  return system_text(std::error_code(err, std::generic_category()));
}

}  // namespace

std::filesystem::path record_path(
    const std::function<std::optional<std::string>(std::string_view)>& env) {
  std::filesystem::path base;
  // A variable that is set but empty counts as unset. If the temporary folder cannot be found,
  // base stays empty and the result is a relative path.
  if (auto local = env("LOCALAPPDATA"); local && !local->empty()) {
    base = std::filesystem::u8path(*local);
  } else if (auto home = env("HOME"); home && !home->empty()) {
    base = std::filesystem::u8path(*home) / ".local" / "share";
  } else {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
  }
  return base / "com.corvin.tide" / "game-mic-default.json";
}

std::string record_text(const MicRecord& r) {
  const std::string* values[] = {&r.console_id, &r.communications_id, &r.cable_id};
  std::string out = "{\n";
  for (std::size_t i = 0; i < 3; ++i) {
    out += "  \"" + std::string(kKeys[i]) + "\": " + json::to_string(json::value(*values[i]));
    // A comma follows every entry but the third.
    out += i + 1 < 3 ? ",\n" : "\n";
  }
  out += "}";
  return out;
}

std::variant<MicRecord, std::string> parse_record(std::string_view text) {
  boost::system::error_code ec;
  const auto v = boost::json::parse(text, ec);
  if (ec) return ec.message();
  if (!v.is_object())
    return std::string("the record is ") + std::string(json::kind_name(v)) + ", not an object";
  MicRecord r;
  std::string* fields[] = {&r.console_id, &r.communications_id, &r.cable_id};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* f = json::find(v.as_object(), kKeys[i]);
    // All three keys must be present and strings; empty strings are accepted and other keys are
    // ignored.
    if (!f) return "missing key \"" + std::string(kKeys[i]) + "\"";
    if (!f->is_string())
      return "\"" + std::string(kKeys[i]) + "\" is " + std::string(json::kind_name(*f)) +
             ", not a string";
    *fields[i] = std::string(f->as_string());
  }
  return r;
}

RecordRead read_record(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A status error counts as no record, just like a missing file.
  if (ec || !std::filesystem::exists(status)) return NoRecord{};
  // errno is cleared so a stale value is not reported; a failure that sets none is reported as
  // EIO.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return RecordError{errno_text(errno ? errno : EIO)};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return RecordError{errno_text(errno ? errno : EIO)};
  auto parsed = parse_record(text);
  if (auto* why = std::get_if<std::string>(&parsed))
    return RecordError{std::string(kCorrupt) + *why};
  return std::get<MicRecord>(std::move(parsed));
}

std::optional<std::string> write_record(const std::filesystem::path& path,
                                        const MicRecord& record) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return system_text(ec);
  auto tmp = path;
  // Example: game-mic-default.json becomes game-mic-default.json.tmp in the same folder.
  tmp.replace_extension(".json.tmp");
  {
    errno = 0;
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return errno_text(errno ? errno : EIO);
    const auto text = record_text(record);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      const int err = errno ? errno : EIO;
      out.close();
      // The partial temporary file is removed so it is not left beside the record.
      std::filesystem::remove(tmp, ec);
      return errno_text(err);
    }
  }
  // The stream closed at the end of the block above, so the whole text is written before the
  // rename puts it in place.
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    const auto text = system_text(ec);
    std::error_code ignored;
    // The rename's error is the one returned; the cleanup's own error is dropped.
    std::filesystem::remove(tmp, ignored);
    return text;
  }
  return std::nullopt;
}

void delete_record(const std::filesystem::path& path) {
  std::error_code ec;
  // A missing file and a failed removal both pass silently.
  std::filesystem::remove(path, ec);
}

}  // namespace tide::audiodev::gamemic
