#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tide::text {

// UTF-16 <-> UTF-8. Unpaired surrogates become U+FFFD, so a window title never breaks a JSON
// answer.
std::string utf16_to_utf8(std::u16string_view in);
std::u16string utf8_to_utf16(std::string_view in);
bool is_valid_utf8(std::string_view in);
// Reads the code point at `i` and moves `i` past it; malformed input gives U+FFFD and moves one
// byte.
char32_t next_code_point(std::string_view in, std::size_t& i);
void append_utf8(std::string& out, char32_t code_point);
// A C0 or C1 control character, DEL, a line or paragraph separator, or a direction mark, embedding,
// override or isolate (U+061C, U+200E/F, U+202A-E, U+2066-9) anywhere in the text: names shown to
// others carry none.
bool has_control_chars(std::string_view utf8);

std::string to_lower_ascii(std::string_view s);
std::string_view trim(std::string_view s);
bool starts_with_icase(std::string_view s, std::string_view prefix);

// Percent-encoding for URL query values: everything but unreserved characters is escaped.
std::string percent_encode(std::string_view s);
// Decodes %XX escapes; "+" is decoded to a space only when `plus_is_space` is set.
// nullopt on a malformed escape.
std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space);

}  // namespace tide::text
