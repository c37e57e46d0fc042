#pragma once
// White space and letter case beyond ASCII, for matching process image names and window titles.
#include <string>
#include <string_view>

namespace tide::games::unicode {

bool is_space(char32_t c);
// Removes Unicode white space at both ends of a UTF-8 text.
std::string_view trim_space(std::string_view utf8);
// Lower-cases a UTF-8 text (invalid bytes become U+FFFD). Covers the Latin, Greek and Cyrillic
// blocks and the compatibility letters that fold into ASCII (the Kelvin sign becomes "k"), so a
// name cannot reach a table entry by a letter the table does not see.
std::string to_lower(std::string_view utf8);

}  // namespace tide::games::unicode
