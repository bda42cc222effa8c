#include "storage/code_page.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnex {
namespace {

TEST(CodePages, CharactersInBothPages) {
  struct Case {
    char16_t character;
    char ansi;
    char oem;
  };
  const Case cases[] = {
      {u'A', 'A', 'A'},
      {u'\u00E9', '\xE9', '\x82'},  // é
      {u'\u00C4', '\xC4', '\x8E'},  // Ä
      {u'\u00DF', '\xDF', '\xE1'},  // ß
      {u'\u00A3', '\xA3', '\x9C'},  // £
      {u'\u0192', '\x83', '\x9F'},  // ƒ
      {u'\u00A0', '\xA0', '\xFF'},  // no-break space
      {u'\u20AC', '\x80', '?'},     // € only in ANSI
      {u'\u2591', '?', '\xB0'},     // ░ only in OEM
      {u'\u03A9', '?', '\xEA'},     // Ω only in OEM
      {u'\u0100', '?', '?'},        // Ā in neither (no "best fit" to A)
      {u'\uFF0F', '?', '?'},        // fullwidth solidus is not turned into a separator
      {u'\u4E2D', '?', '?'},
  };
  for (const Case& c : cases) {
    const std::u16string text(1, c.character);
    EXPECT_EQ(WideToAnsi(text), std::string(1, c.ansi)) << int(c.character);
    EXPECT_EQ(WideToOem(text), std::string(1, c.oem)) << int(c.character);
    if (c.ansi != '?') {
      EXPECT_EQ(AnsiToWide(std::string(1, c.ansi)), text);
    }
    if (c.oem != '?') {
      EXPECT_EQ(OemToWide(std::string(1, c.oem)), text);
    }
  }
}

TEST(CodePages, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::u16string ansi = AnsiToWide(all);
  const std::u16string oem = OemToWide(all);
  EXPECT_EQ(WideToAnsi(ansi), all);
  EXPECT_EQ(WideToOem(oem), all);
  // Both are one-to-one: 256 different characters each.
  EXPECT_EQ(std::set<char16_t>(ansi.begin(), ansi.end()).size(), 256u);
  EXPECT_EQ(std::set<char16_t>(oem.begin(), oem.end()).size(), 256u);
  // The undefined bytes of Windows-1252 stand for the C1 controls of the same value.
  EXPECT_EQ(AnsiToWide("\x81\x8D\x8F\x90\x9D"), u"\u0081\u008D\u008F\u0090\u009D");
  // IBM 437's low bytes are the ASCII controls, not the PC's picture characters.
  EXPECT_EQ(OemToWide(std::string("\x01\x7F", 2)), u"\u0001\u007F");
}

TEST(CodePages, BetweenAnsiAndOem) {
  EXPECT_EQ(AnsiToOem("Gr\xFC\xDF"
                      "e"),
            "Gr\x81\xE1"
            "e");
  EXPECT_EQ(OemToAnsi("Gr\x81\xE1"
                      "e"),
            "Gr\xFC\xDF"
            "e");
  EXPECT_EQ(AnsiToOem("\x80 5"), "? 5");        // € has no OEM form
  EXPECT_EQ(OemToAnsi("\xC9\xCD\xBB"), "???");  // box drawing has no ANSI form
  EXPECT_EQ(Widen("abc"), u"abc");
}

TEST(CodePages, OneDefaultCharacterPerCodePoint) {
  // A surrogate pair is one character and gives one '?'; a lone half gives one too.
  EXPECT_EQ(WideToAnsi(u"a\U0001F600b"), "a?b");
  EXPECT_EQ(WideToOem(u"a\xD800"
                      u"b\xDC00"),
            "a?b?");
}

TEST(Utf8, RoundTrips) {
  const std::u16string text = u"a\u00E9\u4E2D\U0001F600/\\";
  const std::string utf8 = WideToUtf8(text);
  EXPECT_EQ(utf8, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80/\\");
  EXPECT_EQ(Utf8ToWide(utf8), text);
  EXPECT_EQ(WideToUtf8(u"\xD800"), "\xEF\xBF\xBD");  // a lone surrogate
}

TEST(Utf8, IllFormedInputBecomesReplacementCharacters) {
  struct Case {
    std::string_view input;
    std::u16string_view expected;
  };
  const Case cases[] = {
      {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong lead, lone continuation
      {"\xE2\x82", u"\uFFFD"},        // cut short: one for the whole part
      {"\xE2\x82z", u"\uFFFDz"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.input), c.expected) << testing::PrintToString(std::string(c.input));
  }
}

}  // namespace
}  // namespace tarnex
