/*
 * Converts shortcut text such as "Ctrl+Shift+F5" into a modifier mask plus a virtual key code, and
 * back again. parse_accelerator splits the text on '+', requires every part but the last to be a
 * modifier, and turns the last part into a key code through key_code. format_accelerator writes
 * modifiers in a fixed order, then the key's first name from the tables. Names are compared
 * without regard to ASCII case.
 */
#include "platform/accelerator.h"

#include <array>
#include <vector>

#include "tide/text.h"

namespace tide::platform {
namespace {

struct NamedKey {
  std::string_view name;  // as written in an accelerator; compared without regard to case
  std::uint32_t vk;
};

// The keys that have a written form besides letters, digits, F-keys and keypad digits. The first
// name of a code is the one format_accelerator writes.
constexpr std::array<NamedKey, 39> kNamedKeys = {{
    {"`", 192},      {"-", 189},          {"=", 187},       {"[", 219},      {"]", 221},
    {"\\", 220},     {";", 186},          {"'", 222},       {",", 188},      {".", 190},
    {"/", 191},      {"Space", 32},       {"Insert", 45},   {"Delete", 46},  {"Home", 36},
    {"End", 35},     {"PageUp", 33},      {"PageDown", 34}, {"Pause", 19},   {"ScrollLock", 145},
    {"numadd", 107}, {"numsub", 109},     {"nummult", 106}, {"numdiv", 111}, {"numdec", 110},
    {"Enter", 13},   {"Return", 13},      {"Up", 38},       {"Down", 40},    {"Left", 37},
    {"Right", 39},   {"Escape", 27},      {"Esc", 27},      {"Tab", 9},      {"Backspace", 8},
    {"Plus", 187},   {"PrintScreen", 44}, {"Del", 46},      {"+", 187},
}};

struct NamedModifier {
  std::string_view name;
  std::uint32_t bit;
};

// Several names share one bit, so "Cmd", "Meta" and "Super" all set kAccelSuper.
constexpr std::array<NamedModifier, 8> kModifiers = {{
    {"Control", kAccelCtrl},
    {"Ctrl", kAccelCtrl},
    {"Alt", kAccelAlt},
    {"Option", kAccelAlt},
    {"Shift", kAccelShift},
    {"Super", kAccelSuper},
    {"Meta", kAccelSuper},
    {"Cmd", kAccelSuper},
}};

bool same_name(std::string_view a, std::string_view b) {
  // Sizes are compared first, so lower-casing happens only for names of equal length.
  return a.size() == b.size() && text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

// 1..24 from "1".."24" without leading zeros; 0 otherwise.
unsigned small_number(std::string_view s, unsigned max) {
  // Text longer than two digits or with a leading zero is rejected, so "F05" and "F0" name no key.
  if (s.empty() || s.size() > 2 || (s.size() == 2 && s[0] == '0')) return 0;
  unsigned n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n >= 1 && n <= max ? n : 0;
}

std::uint32_t key_code(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint32_t>(c);
  }
  if (key.size() >= 2 && (key[0] == 'F' || key[0] == 'f')) {
    // F1..F24 map to 112..135; for example, "F5" gives 112 + 5 - 1 = 116.
    if (unsigned n = small_number(key.substr(1), 24)) return 112 + n - 1;
  }
  // num0..num9 map to 96..105. Longer names such as "numadd" fall through to the table.
  if (key.size() == 4 && same_name(key.substr(0, 3), "num") && key[3] >= '0' && key[3] <= '9')
    return 96 + static_cast<std::uint32_t>(key[3] - '0');
  for (const auto& k : kNamedKeys)
    if (same_name(k.name, key)) return k.vk;
  return 0;
}

std::vector<std::string_view> split_plus(std::string_view text) {
  // A "+" right after a separator (or at the start) is the key itself, as in "Control++".
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // A '+' at the start of a part stays in that part. So "Control++" splits into "Control" and "+",
  // and a lone "+" gives the single part "+".
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '+' || i == start) continue;
    parts.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

std::variant<Accelerator, std::string> parse_accelerator(std::string_view raw) {
  const std::string_view text = text::trim(raw);
  if (text.empty()) return std::string("empty shortcut");
  // The 64-character limit applies to the trimmed text.
  if (text.size() > 64) return std::string("shortcut too long");
  const auto parts = split_plus(text);
  Accelerator accel;
  // Every part but the last must be a known modifier, each used at most once. "Ctrl+Control+A"
  // fails on "Control" because both names set the same bit.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string_view part = text::trim(parts[i]);
    std::uint32_t bit = 0;
    for (const auto& m : kModifiers)
      if (same_name(m.name, part)) bit = m.bit;
    if (bit == 0)
      return "unknown modifier `" + std::string(part) + "` in shortcut `" + std::string(text) + "`";
    if (accel.mods & bit)
      return "modifier `" + std::string(part) + "` twice in shortcut `" + std::string(text) + "`";
    accel.mods |= bit;
  }
  const std::string_view key = text::trim(parts.back());
  if (key.empty()) return "no key in shortcut `" + std::string(text) + "`";
  // A last part that is a modifier name, as in "Ctrl+Shift", is reported as a missing key rather
  // than an unknown key.
  for (const auto& m : kModifiers)
    if (same_name(m.name, key)) return "no key in shortcut `" + std::string(text) + "`";
  accel.vk = key_code(key);
  if (accel.vk == 0)
    return "unknown key `" + std::string(key) + "` in shortcut `" + std::string(text) + "`";
  return accel;
}

std::string format_accelerator(const Accelerator& accel) {
  std::string out;
  constexpr std::array<NamedModifier, 4> kOrder = {{{"Control", kAccelCtrl},
                                                    {"Alt", kAccelAlt},
                                                    {"Shift", kAccelShift},
                                                    {"Super", kAccelSuper}}};
  for (const auto& m : kOrder)
    if (accel.mods & m.bit) out.append(m.name).push_back('+');
  const std::uint32_t vk = accel.vk;
  // Letters and digits are written as their own character, because their codes equal the ASCII
  // upper-case letters and digits.
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
    out.push_back(static_cast<char>(vk));
  } else if (vk >= 112 && vk <= 135) {
    out += "F" + std::to_string(vk - 111);
  } else if (vk >= 96 && vk <= 105) {
    out += "num" + std::to_string(vk - 96);
  } else {
    // A code with several names is written with its first name in kNamedKeys: 13 as "Enter", 187
    // as "=". A code in no table is written as '#' followed by its decimal number, which
    // parse_accelerator does not accept.
    for (const auto& k : kNamedKeys)
      if (k.vk == vk) return out.append(k.name);
    out += "#" + std::to_string(vk);
  }
  return out;
}

}  // namespace tide::platform
