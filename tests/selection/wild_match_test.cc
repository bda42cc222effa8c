#include "selection/wild_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "storage/path_helpers.h"
#include "storage/platform_files.h"

namespace tarnex {
namespace {

using namespace std::string_view_literals;

std::string Show(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

struct MatchCase {
  std::u16string_view name;
  std::u16string_view pattern;
  bool expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << "WildMatch('" << Show(c.name) << "', '" << Show(c.pattern) << "')";
}

class WildMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(WildMatchTest, MatchesWholeName) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(WildMatch(c.name, c.pattern), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, WildMatchTest,
    testing::Values(
        // Letters match without regard to case, in either string.
        MatchCase{u"Readme.TXT", u"*.txt", true}, MatchCase{u"readme.txt", u"README.TXT", true},
        MatchCase{u"README.TXT", u"readme.txt", true},
        // '*.*' needs a dot.
        MatchCase{u"readme", u"*.*", false}, MatchCase{u"a.b.c", u"*.*", true},
        MatchCase{u".", u"*.*", true},
        // Either separator matches either separator; wildcards never cross one.
        MatchCase{u"a/b.txt", u"a\\*.txt", true}, MatchCase{u"a\\b.txt", u"a/*.txt", true},
        MatchCase{u"a\\b.txt", u"*.txt", false}, MatchCase{u"a/b", u"*", false},
        MatchCase{u"abc", u"a?c", true}, MatchCase{u"a\\c", u"a?c", false},
        MatchCase{u"a/c", u"a?c", false}, MatchCase{u"ab", u"a/b", false},
        MatchCase{u"a/b", u"ab", false}, MatchCase{u"dir/", u"*\\", true},
        MatchCase{u"a/b/", u"*\\", false}, MatchCase{u"a/b/", u"*\\*\\", true},
        MatchCase{u"a/", u"a\\*", true}, MatchCase{u"x/abc", u"*abc", false},
        MatchCase{u"x/abc", u"*\\*abc", true},
        // Empty strings.
        MatchCase{u"", u"", true}, MatchCase{u"a", u"", false}, MatchCase{u"", u"*", true},
        MatchCase{u"", u"**", true}, MatchCase{u"", u"?", false}, MatchCase{u"", u"a", false},
        // The whole name must be matched.
        MatchCase{u"abcd", u"abc", false}, MatchCase{u"abc", u"abcd", false},
        MatchCase{u"abc", u"bc", false}, MatchCase{u"abc", u"abc*", true},
        // Backtracking: a literal gives characters to the star on its right.
        MatchCase{u"aab", u"*ab", true}, MatchCase{u"abcabd", u"*ab?", true},
        MatchCase{u"abcabd", u"*ab", false}, MatchCase{u"a", u"a*a", false},
        MatchCase{u"aa", u"a*a", true}, MatchCase{u"abc", u"*c*", true},
        MatchCase{u"abc", u"*d*", false}, MatchCase{u"abxbc", u"a*b*c", true},
        // '?*' and '*?' select the same names: one or more characters without a separator.
        MatchCase{u"ab", u"?*", true}, MatchCase{u"ab", u"*?", true}, MatchCase{u"a", u"?*", true},
        MatchCase{u"a", u"*?", true}, MatchCase{u"", u"?*", false}, MatchCase{u"", u"*?", false},
        MatchCase{u"a/b", u"?*", false}, MatchCase{u"a/b", u"*?", false},
        MatchCase{u"abc", u"a?*", true}, MatchCase{u"abc", u"a*?", true},
        // No other character is special, and spaces count.
        MatchCase{u"[a]", u"[a]", true}, MatchCase{u"a", u"[a]", false},
        MatchCase{u"a b.txt", u"a b.txt", true}, MatchCase{u"ab.txt", u"a b.txt", false}));

// A literal transcription of the backward matcher, exponential but exact; the real matcher
// must agree with it on every input.
bool ReferenceCharMatches(char16_t p, char16_t n) {
  if (IsSeparator(p)) return IsSeparator(n);
  return n == p || ToUpper(n) == p || n == ToUpper(p);
}

bool ReferenceMatch(std::u16string_view name, std::u16string_view pattern, size_t p, size_t n,
                    bool star) {
  if (p == 0) {
    if (n == 0) return true;
    if (!star) return false;
    for (size_t i = 0; i < n; ++i) {
      if (IsSeparator(name[i])) return false;
    }
    return true;
  }
  const char16_t c = pattern[p - 1];
  if (c == u'*') return ReferenceMatch(name, pattern, p - 1, n, true);
  if (c == u'?') {
    if (n == 0 || IsSeparator(name[n - 1])) return false;
    return ReferenceMatch(name, pattern, p - 1, n - 1, star);
  }
  for (;;) {
    if (n == 0) return false;
    if (ReferenceCharMatches(c, name[n - 1]) &&
        ReferenceMatch(name, pattern, p - 1, n - 1, false)) {
      return true;
    }
    if (!star || IsSeparator(name[n - 1])) return false;
    --n;
  }
}

TEST(WildMatch, AgreesWithTheBacktrackingMatcherOnRandomInput) {
  // Small alphabets make matches, near misses and deep backtracking common.
  struct Alphabet {
    std::u16string_view name;
    std::u16string_view pattern;
    size_t nameLength;
    size_t patternLength;
  };
  const Alphabet alphabets[] = {
      {u"aAb./\\", u"aAb./\\*?**", 9, 7},
      {u"ab/", u"ab/**?", 14, 9},
      {u"aab", u"ab***?", 16, 10},
  };
  std::mt19937 random(20240601);
  auto pick = [&](std::u16string_view from, size_t maxLength) {
    std::u16string s(random() % (maxLength + 1), u' ');
    for (char16_t& c : s) c = from[random() % from.size()];
    return s;
  };
  for (const Alphabet& alphabet : alphabets) {
    for (int i = 0; i < 20000; ++i) {
      const std::u16string name = pick(alphabet.name, alphabet.nameLength);
      const std::u16string pattern = pick(alphabet.pattern, alphabet.patternLength);
      ASSERT_EQ(WildMatch(name, pattern),
                ReferenceMatch(name, pattern, pattern.size(), name.size(), false))
          << "name '" << Show(name) << "' pattern '" << Show(pattern) << "'";
    }
  }
}

TEST(WildMatch, NonAsciiLettersFoldExactlyAsToUpperSays) {
  // Whether these fold depends on the system's upper-case rules; the matcher must follow them.
  const std::u16string_view lower = u"\u00E4\u00E9\u0436\u00FF";
  for (char16_t c : lower) {
    const char16_t upper = ToUpper(c);
    const std::u16string l(1, c);
    const std::u16string u(1, upper);
    SCOPED_TRACE(Show(l));
    EXPECT_TRUE(WildMatch(l, l));
    EXPECT_TRUE(WildMatch(u, l));
    EXPECT_TRUE(WildMatch(l, u));
  }
  // Different letters never match, whatever the rules.
  EXPECT_FALSE(WildMatch(u"\u00E4", u"\u00E9"));
}

TEST(WildMatch, HostilePatternsFinishAndKeepTheirMeaning) {
  // Each of these takes exponential time without bounded backtracking.
  const std::u16string pattern = u"*a*a*a*a*a*a*a*b";
  const std::u16string as(kMaxPath, u'a');
  EXPECT_FALSE(WildMatch(as, pattern));
  EXPECT_TRUE(WildMatch(std::u16string(kMaxPath - 1, u'a') + u"b", pattern));
  EXPECT_FALSE(WildMatch(std::u16string(kMaxPath - 1, u'a') + u"/", pattern));

  std::u16string manyStars;
  for (int i = 0; i < 120; ++i) manyStars += u"*a";
  manyStars += u"*b";
  EXPECT_FALSE(WildMatch(as, manyStars));
  EXPECT_TRUE(WildMatch(std::u16string(200, u'a') + u"xb", manyStars));
  EXPECT_FALSE(WildMatch(std::u16string(119, u'a') + u"b", manyStars));

  // A separator in the name limits every star; the literal separator must still be found.
  const std::u16string folders = std::u16string(128, u'a') + u"/" + std::u16string(128, u'a');
  EXPECT_FALSE(WildMatch(folders, u"*a*a*a*a\\*a*a*a*b"));
  EXPECT_TRUE(WildMatch(folders, u"*a*a*a*a\\*a*a*a*a"));
}

TEST(WildMatch, StringsBeyondThePathLimitAreMatchedInFull) {
  // Longer than any path: the working memory comes from the heap instead of the stack.
  const std::u16string longName = std::u16string(20000, u'a');
  EXPECT_FALSE(WildMatch(longName, u"*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(WildMatch(longName + u"b", u"*a*a*a*a*a*a*a*b"));

  std::u16string longPattern;
  for (int i = 0; i < 600; ++i) longPattern += u"*a";
  longPattern += u"*";
  EXPECT_TRUE(WildMatch(std::u16string(700, u'a') + u"b", longPattern));
  EXPECT_FALSE(WildMatch(std::u16string(599, u'a') + u"b", longPattern));
}

struct ComponentCase {
  std::u16string_view folder;
  std::u16string_view wildFolder;
  bool expected;
};

TEST(FirstComponentMatches, TestsOnlyTheFirstComponent) {
  const ComponentCase cases[] = {
      {u"sub", u"", true},         // nothing left to match: every folder is entered
      {u"sub", u"\\x\\", true},    // begins with a separator
      {u"sub", u"/x/", true},      // either separator
      {u"sub", u"s*\\x\\", true},  // first component 's*'
      {u"Sub", u"s?b/", true},     // case does not matter
      {u"other", u"s*\\x\\", false},
      {u"sub", u"sub", true},        // no separator: the whole part is the
                                     // component
      {u"sub", u"x\\sub\\", false},  // later components are not looked at
      {u"sub", u"*\\", true},
      {u"", u"*\\", true},
      {u"", u"?\\", false},
  };
  for (const ComponentCase& c : cases) {
    EXPECT_EQ(FirstComponentMatches(c.folder, c.wildFolder), c.expected)
        << "folder '" << Show(c.folder) << "' wild '" << Show(c.wildFolder) << "'";
  }
}

struct TextCase {
  std::u16string_view a;
  std::u16string_view b;
  bool same;
  bool sameAZ;
};

TEST(SameText, ComparesCodesAndFoldsOnlyAsciiLetters) {
  const TextCase cases[] = {
      {u"", u"", true, true},
      {u"abc", u"abc", true, true},
      {u"ABC", u"abc", false, true},
      {u"C:\\", u"c:\\", false, true},
      {u"AZ", u"az", false, true},
      {u"a", u"ab", false, false},
      {u"ab", u"a", false, false},
      {u"C:\\", u"C:/", false, false},       // separators are characters like any other
      {u"@", u"`", false, false},            // 0x40 and 0x60 lie just outside A-Z
      {u"[", u"{", false, false},            // 0x5B and 0x7B likewise
      {u"\u00C4", u"\u00E4", false, false},  // no letter beyond Z is folded
      {u"\u00E4", u"\u00E4", true, true},
      {u"a\0b"sv, u"a\0c"sv, false, false},  // embedded zeros are compared too
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE("'" + Show(c.a) + "' vs '" + Show(c.b) + "'");
    EXPECT_EQ(SameText(c.a, c.b), c.same);
    EXPECT_EQ(SameTextAZ(c.a, c.b), c.sameAZ);
    EXPECT_EQ(SameTextAZ(c.b, c.a), c.sameAZ);
  }
}

}  // namespace
}  // namespace tarnex
