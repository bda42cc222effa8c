/*
 * Checks how mask text is split into a list, how a trailing suffix such as <R> is taken off a
 * mask, and which paths a list then selects. Most checks are tables: a row gives the input and the
 * expected outcome, and the matching rows run as separate parameterized tests through SetMasks and
 * Matches. The last tests work at the path length limit, where one character decides between a
 * match and none, and with masks that would make a naive wildcard search run without end.
 */
#include "selection/file_mask_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/path_helpers.h"

namespace tarnex {
namespace {

std::string Show(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Backslash, u, four hex digits and the terminator take 7 bytes. A char16_t never needs more
      // than four digits, so 8 bytes are enough.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

TEST(FileMaskList, StartsEmptyAndMatchesNothing) {
  FileMaskList list;
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetMasks(), u"");
  EXPECT_FALSE(list.Matches(u"a.txt", true, true, false));
  EXPECT_FALSE(list.Matches(u"", true, true, false));
}

TEST(FileMaskList, SetMasksWithAbsentOrEmptyTextEmptiesTheList) {
  // The first value holds no text at all, the second holds an empty text; SetMasks must empty the
  // list for both. AddMasks with absent text, in contrast, leaves the list alone.
  for (const std::optional<std::u16string_view> text :
       {std::optional<std::u16string_view>{}, std::optional<std::u16string_view>{u""}}) {
    FileMaskList list;
    ASSERT_TRUE(list.SetMasks(u"a.txt|b.txt"));
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_TRUE(list.SetMasks(text));
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.GetMasks(), u"");
    EXPECT_FALSE(list.Matches(u"a.txt", false, false, true));
  }
}

TEST(FileMaskList, SetMasksReplacesAndAddMasksAppends) {
  FileMaskList list;
  ASSERT_TRUE(list.SetMasks(u"a.txt"));
  ASSERT_TRUE(list.AddMasks(u"b.txt|a.txt"));
  EXPECT_TRUE(list.AddMasks(std::nullopt));  // absent text: nothing happens
  // Order and duplicates are kept: a.txt is there twice because adding does not look for equal
  // masks.
  EXPECT_EQ(list.Masks(), (std::vector<std::u16string>{u"a.txt", u"b.txt", u"a.txt"}));
  EXPECT_EQ(list.Count(), 3u);
  ASSERT_TRUE(list.SetMasks(u"c.txt"));
  EXPECT_EQ(list.Masks(), (std::vector<std::u16string>{u"c.txt"}));
  EXPECT_FALSE(list.Matches(u"a.txt", false, false, true));
  EXPECT_TRUE(list.Matches(u"c.txt", false, false, true));
}

struct SplitCase {
  std::u16string_view text;
  std::vector<std::u16string> masks;
  // What GetMasks gives back. Masks are joined with CR LF whatever separated them in the input,
  // and without leading, trailing or doubled separators.
  std::u16string_view joined;
};

TEST(FileMaskList, SplitsTextAtLineBreaksAndBars) {
  const SplitCase cases[] = {
      {u"a.txt|b.txt", {u"a.txt", u"b.txt"}, u"a.txt\r\nb.txt"},
      {u"a.txt\r\nb.txt", {u"a.txt", u"b.txt"}, u"a.txt\r\nb.txt"},
      {u"\r\n|\r\n", {}, u""},
      {u" a.txt ", {u" a.txt "}, u" a.txt "},  // spaces belong to the mask
      {u"\ta\t|\tb", {u"\ta\t", u"\tb"}, u"\ta\t\r\n\tb"},
      {u"|||a||\n\rb\n", {u"a", u"b"}, u"a\r\nb"},  // runs of separators count as one
      {u"\ra\nb|c", {u"a", u"b", u"c"}, u"a\r\nb\r\nc"},
      {u"x.txt<R>|docs\\", {u"x.txt<R>", u"docs\\"}, u"x.txt<R>\r\ndocs\\"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(Show(c.text));
    FileMaskList list;
    EXPECT_TRUE(list.AddMasks(c.text));
    EXPECT_EQ(list.Masks(), c.masks);
    EXPECT_EQ(list.Count(), c.masks.size());
    EXPECT_EQ(list.GetMasks(), c.joined);
  }
}

struct SuffixCase {
  std::u16string_view mask;
  std::u16string_view rest;
  bool present;
  char16_t kind;
  bool recursive;
};

// A suffix is the last three characters, '<', one character and '>'. In x<RR> the third character
// from the end is R, so nothing is removed. Any middle character counts as a suffix, but only R
// and S in either case make it recursive: x.txt<Q> loses its suffix and gains nothing.
TEST(SplitMaskSuffix, TakesOffExactlyThreeCharacters) {
  const SuffixCase cases[] = {
      {u"x.txt<R>", u"x.txt", true, u'R', true},
      {u"x.txt<r>", u"x.txt", true, u'r', true},
      {u"x.txt<S>", u"x.txt", true, u'S', true},
      {u"x.txt<s>", u"x.txt", true, u's', true},
      {u"x.txt<Q>", u"x.txt", true, u'Q', false},
      {u"<R>", u"", true, u'R', true},
      {u"R>", u"R>", false, 0, false},
      {u"x<R", u"x<R", false, 0, false},
      {u"x<RR>", u"x<RR>", false, 0, false},
      {u"x.txt", u"x.txt", false, 0, false},
  };
  for (const SuffixCase& c : cases) {
    SCOPED_TRACE(Show(c.mask));
    const MaskSuffix s = SplitMaskSuffix(c.mask);
    EXPECT_EQ(s.mask, c.rest);
    EXPECT_EQ(s.present, c.present);
    // Without a suffix there is no meaningful kind, so it is left unchecked.
    if (c.present) {
      EXPECT_EQ(s.kind, c.kind);
    }
    EXPECT_EQ(s.Recursive(), c.recursive);
  }
}

struct MatchCase {
  std::u16string_view masks;
  std::u16string_view path;
  bool recurse;
  bool matchFolders;
  // Matters for folder paths matched recursively. The mask *.txt selects docs/ when this is clear,
  // as the name test is skipped; when it is set, the empty name is tested against *.txt and fails.
  bool folderNeedsName;
  bool expected;
};

// GoogleTest finds this overload through the parameter's namespace, so it has to stay beside
// MatchCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << "masks '" << Show(c.masks) << "' path '" << Show(c.path) << "' recurse " << c.recurse
      << " matchFolders " << c.matchFolders << " folderNeedsName " << c.folderNeedsName;
}

class MatchesTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchesTest, SelectsThePath) {
  const MatchCase& c = GetParam();
  FileMaskList list;
  ASSERT_TRUE(list.SetMasks(c.masks));
  EXPECT_EQ(list.Matches(c.path, c.recurse, c.matchFolders, c.folderNeedsName), c.expected);
}

// Columns of the table below, in the order recurse, matchFolders, folderNeedsName, expected. The
// four capitals are all just true, so the compiler does not notice a letter in the wrong column;
// the position alone decides.
constexpr bool R = true;   // recurse
constexpr bool F = true;   // matchFolders
constexpr bool N = true;   // folderNeedsName
constexpr bool Y = true;   // expected match
constexpr bool o = false;  // any flag clear

// Recursion tries the mask's folder part against the path's folder and those above it, always from
// the left. For docs\*.txt<R> and docs/sub/a.txt the candidates are docs/sub and docs, and the
// second matches. For other/docs/a.txt they are other/docs and other, so there is no match.
INSTANTIATE_TEST_SUITE_P(
    Examples, MatchesTest,
    testing::Values(
        // A folder part matches the path's folder; with recursion also any folder above it.
        MatchCase{u"docs\\*.txt", u"docs/sub/a.txt", o, o, N, o},
        MatchCase{u"docs\\*.txt", u"docs/sub/a.txt", R, o, N, Y},
        MatchCase{u"docs\\*.txt<R>", u"docs/sub/a.txt", o, o, N, Y},
        MatchCase{u"docs\\*.txt<r>", u"docs/sub/deep/a.txt", o, o, N, Y},
        MatchCase{u"docs\\*.txt<S>", u"docs/sub/a.txt", o, o, N, Y},
        MatchCase{u"docs\\*.txt<s>", u"docs/sub/a.txt", o, o, N, Y},
        MatchCase{u"docs\\*.txt<R>", u"docs/a.txt", o, o, N, Y},
        MatchCase{u"docs\\*.txt<R>", u"docs/a.doc", o, o, N, o},
        MatchCase{u"docs\\*.txt<R>", u"other/docs/a.txt", o, o, N, o},  // anchored at the left
        MatchCase{u"docs/*.txt", u"docs\\a.txt", o, o, N, Y},
        MatchCase{u"d*\\*.txt", u"docs/a.txt", o, o, N, Y},
        MatchCase{u"d*\\*.txt", u"docs/sub/a.txt", o, o, N, o},
        MatchCase{u"d*\\*.txt", u"docs/sub/a.txt", R, o, N, Y},
        MatchCase{u"*\\*.txt", u"a.txt", o, o, N, o},
        MatchCase{u"*\\*.txt", u"d/a.txt", o, o, N, Y},
        MatchCase{u"*\\*.txt", u"d/e/a.txt", o, o, N, o},
        MatchCase{u"*\\*.txt", u"d/e/a.txt", R, o, N, Y},
        // A mask without a folder part: only top-level names unless recursive.
        MatchCase{u"*.txt", u"sub/a.txt", o, o, N, o},
        MatchCase{u"*.txt", u"sub/a.txt", R, o, N, Y}, MatchCase{u"*.txt", u"a.txt", o, o, N, Y},
        MatchCase{u"*.txt", u"a.txt", R, o, N, Y}, MatchCase{u"*.TXT", u"A.txt", o, o, N, Y},
        MatchCase{u"*.txt", u"a.doc", R, o, N, o},
        // Roots: a mask with a root never matches a name without one.
        MatchCase{u"C:\\*.txt", u"a.txt", o, o, N, o},
        MatchCase{u"C:\\*.txt", u"a.txt", R, F, o, o},
        MatchCase{u"C:\\*.txt", u"C:\\a.txt", o, o, N, Y},
        MatchCase{u"C:\\*.txt", u"c:\\a.txt", o, o, N, Y},
        MatchCase{u"C:\\*.txt", u"D:\\a.txt", o, o, N, o},
        MatchCase{u"\\\\srv\\share\\*.txt", u"\\\\SRV\\Share\\a.txt", o, o, N, Y},
        MatchCase{u"\\\\srv\\share\\*.txt", u"\\\\srv\\other\\a.txt", o, o, N, o},
        MatchCase{u"*.txt", u"C:\\a.txt", o, o, N, Y},  // no root in the mask: any root
        // Folder paths (ending in a separator).
        MatchCase{u"*.txt", u"docs/", R, F, o, Y},  // name test skipped, folder shortened
        MatchCase{u"*.txt", u"docs/", R, F, N, o},  // WildMatch('', '*.txt') fails
        MatchCase{u"*.txt", u"docs/", R, o, o, o},  // folders not matched as such
        MatchCase{u"*.txt", u"docs/", o, F, o, o},  // not recursive: name test applies
        MatchCase{u"*.txt<R>", u"docs/", o, F, o, Y},
        MatchCase{u"docs\\", u"docs/", o, F, N, Y},  // empty name part: skipped
        MatchCase{u"docs\\", u"docs/", o, o, N, Y},  // '' matches ''
        MatchCase{u"docs\\", u"docs/a.txt", R, F, N, o},
        MatchCase{u"docs\\", u"docs/sub/", o, F, N, o},
        MatchCase{u"docs\\", u"docs/sub/", R, F, N, Y},
        // Suffixes: any other middle character is removed and does nothing.
        MatchCase{u"x.txt<Q>", u"x.txt", o, o, N, Y},
        MatchCase{u"x.txt<Q>", u"sub/x.txt", o, o, N, o},
        MatchCase{u"x.txt<Q>", u"x.txt<Q>", o, o, N, o},
        MatchCase{u"x<R", u"x<R", o, o, N, Y},  // not a suffix
        MatchCase{u"<R>", u"a.txt", R, o, N, o}, MatchCase{u"<R>", u"docs/", o, F, N, Y},
        // Masks are literal apart from the wildcards; spaces count.
        MatchCase{u" a.txt ", u"a.txt", R, o, N, o}, MatchCase{u" a.txt ", u" a.txt ", o, o, N, Y},
        // Several masks: any one may select.
        MatchCase{u"*.doc|*.txt", u"a.txt", o, o, N, Y},
        MatchCase{u"*.doc|*.pdf", u"a.txt", R, F, o, o},
        MatchCase{u"x\\*.c|*.txt<R>", u"x/y/a.txt", o, o, N, Y}));

TEST(FileMaskList, MasksLongerThanThePathLimitAreSkipped) {
  // Exactly kMaxPath characters, the longest mask still accepted; the one below is a single
  // character longer.
  const std::u16string longest = std::u16string(kMaxPath - 4, u'a') + u".txt";
  const std::u16string tooLong = u"a" + longest;
  // The limit counts the mask as written, suffix included.
  const std::u16string tooLongWithSuffix = longest.substr(1) + u"<R>";
  ASSERT_EQ(longest.size(), kMaxPath);
  ASSERT_EQ(tooLongWithSuffix.size(), kMaxPath + 2);

  FileMaskList list;
  EXPECT_TRUE(
      list.AddMasks(u"first|" + tooLong + u"|" + longest + u"\r\n" + tooLongWithSuffix + u"|last"));
  // A mask over the limit is dropped alone: its neighbours in the same text are kept, and AddMasks
  // still returns true.
  EXPECT_EQ(list.Masks(), (std::vector<std::u16string>{u"first", longest, u"last"}));
  EXPECT_TRUE(list.Matches(longest, false, false, true));
  // This path is the dropped suffix mask without its <R>, so a match would mean that the mask had
  // been stored after all.
  EXPECT_FALSE(list.Matches(longest.substr(1), true, false, true));
}

TEST(FileMaskList, PathsLongerThanThePathLimitMatchNothing) {
  FileMaskList list;
  // Three masks so that each path below the limit has one to match it: a plain name, a name in a
  // subfolder and a folder path. The later failures can then come only from the length.
  ASSERT_TRUE(list.SetMasks(u"*|*.txt<R>|*\\<R>"));
  const std::u16string longest = std::u16string(kMaxPath - 4, u'a') + u".txt";
  const std::u16string deepest = u"d/" + std::u16string(kMaxPath - 6, u'a') + u".txt";
  const std::u16string folder = std::u16string(kMaxPath - 1, u'd') + u"/";
  // The three paths are exactly kMaxPath long and still match. Each path in the second group is
  // one of them with one character more in front.
  EXPECT_TRUE(list.Matches(longest, false, false, true));
  EXPECT_TRUE(list.Matches(deepest, false, false, true));
  EXPECT_TRUE(list.Matches(folder, false, true, false));
  EXPECT_FALSE(list.Matches(u"a" + longest, true, false, true));
  EXPECT_FALSE(list.Matches(u"d" + deepest, true, false, true));
  EXPECT_FALSE(list.Matches(u"d" + folder, true, true, false));
}

TEST(FileMaskList, HostileMasksAgainstTheLongestPathFinish) {
  // Exponential backtracking would never finish these; the answers must still be right. The
  // first mask is hostile in its name part, the second in its folder part, which recursion
  // tries against every folder above the path's.
  FileMaskList list;
  ASSERT_TRUE(list.SetMasks(u"*a*a*a*a*a*a*a*b<R>|*a*a*a*a*a*a*a*b*\\*<R>"));
  const std::u16string part(64, u'a');
  const std::u16string folder = part + u"/" + part + u"/";
  // Fills the path up to exactly kMaxPath. The variants below drop one character of the name for
  // each b they add, so they keep this length and are not turned away for being too long.
  const std::u16string name(kMaxPath - folder.size(), u'a');
  ASSERT_EQ((folder + name).size(), kMaxPath);
  // There is no b anywhere in this path, so both masks must fail after trying their stars. In the
  // next line a b at the end lets the first mask match.
  EXPECT_FALSE(list.Matches(folder + name, false, true, false));
  EXPECT_TRUE(list.Matches(folder + name.substr(1) + u"b", false, false, true));
  // Only the folder above the path's own folder matches the folder part.
  EXPECT_TRUE(list.Matches(part + u"b/" + part + u"/" + name.substr(1), false, false, true));
}

}  // namespace
}  // namespace tarnex
