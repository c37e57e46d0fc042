/*
 * Unit tests for the base64, text and JSON helpers. Each test checks known outputs and the
 * malformed inputs that must be rejected.
 */
#include "tide/text.h"

#include <gtest/gtest.h>

#include "tide/base64.h"
#include "tide/json.h"

using namespace tide;

TEST(Base64, RoundTripsEveryTailLength) {
  // Lengths 0 to 6 cover every tail: a multiple of three, one byte left over (two '=') and two
  // left over (one '=').
  const std::string inputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  const std::string expected[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    EXPECT_EQ(base64::encode(inputs[i]), expected[i]);
    auto back = base64::decode(expected[i]);
    ASSERT_TRUE(back);
    // decode returns bytes, so they are viewed as chars for comparison with the input.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->data()), back->size()), inputs[i]);
  }
  // '!' is outside the alphabet, so the whole decode fails.
  EXPECT_FALSE(base64::decode("Zm9v!"));
}

TEST(Text, Utf16AndUtf8) {
  EXPECT_EQ(text::utf16_to_utf8(u"Привет 🎮"), "Привет 🎮");
  EXPECT_EQ(text::utf8_to_utf16("Привет 🎮"), u"Привет 🎮");
  // A lone surrogate must not produce invalid UTF-8.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  // "\xEF\xBF\xBD" is U+FFFD in UTF-8. The literal is split so the hex escape does not absorb the
  // 'b'.
  EXPECT_EQ(text::utf16_to_utf8(lone),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(text::is_valid_utf8("Привет"));
  EXPECT_FALSE(text::is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(text::is_valid_utf8("\xE2\x82"));      // truncated
}

TEST(Text, ControlCharacters) {
  struct Case {
    std::string_view in;
    bool control;
  };
  // Covers C0 and C1 controls and each listed bidirectional mark and separator. Also covers
  // characters that must pass: a no-break space, the zero-width joiner and plain right-to-left
  // letters.
  const Case cases[] = {
      {"Counter-Strike 2", false},
      {"Игра · 🎮", false},
      {"", false},
      {"a\tb", true},
      {"a\x7F", true},
      {"\xC2\x85next line", true},                  // U+0085
      {"\xC2\xA0nbsp", false},                      // U+00A0 is a blank, not a control
      {"\xE2\x80\xAEtxt.exe", true},                // U+202E right-to-left override
      {"a\xE2\x80\xAAz", true},                     // U+202A left-to-right embedding
      {"a\xE2\x81\xA6z", true},                     // U+2066 left-to-right isolate
      {"a\xE2\x81\xA9z", true},                     // U+2069 pop directional isolate
      {"a\xE2\x80\x8Fz", true},                     // U+200F right-to-left mark
      {"a\xD8\x9Cz", true},                         // U+061C Arabic letter mark
      {"a\xE2\x80\xA8z", true},                     // U+2028 line separator
      {"a\xE2\x80\x8Dz", false},                    // U+200D joiner (emoji sequences)
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", false},  // right-to-left letters themselves
  };
  for (const auto& c : cases) EXPECT_EQ(text::has_control_chars(c.in), c.control) << c.in;
}

TEST(Text, PercentCoding) {
  EXPECT_EQ(text::percent_encode("a b+c/é"), "a%20b%2Bc%2F%C3%A9");
  // Without plus_is_space a '+' stays literal; with it, '+' becomes a space, while %2B still
  // decodes to '+' either way.
  EXPECT_EQ(*text::percent_decode("a%2Bb+c", false), "a+b+c");
  EXPECT_EQ(*text::percent_decode("a%2Bb+c", true), "a+b c");
  EXPECT_FALSE(text::percent_decode("bad%2", false));
  EXPECT_FALSE(text::percent_decode("bad%zz", false));
}

TEST(Json, CompactAndUnescapedUtf8) {
  json::object o;
  o["name"] = "Игра";
  o["n"] = 1;
  // The output has no spaces, keeps non-ASCII unescaped and keeps keys in insertion order.
  EXPECT_EQ(json::to_string(o), R"({"name":"Игра","n":1})");
  // Text left over after a complete value makes the parse fail.
  EXPECT_FALSE(json::parse("{\"a\":1} x"));
  EXPECT_TRUE(json::parse("[1,2]"));
}
