/*
 * Checks the text helpers that cut paths into root, folder and name and masks into folder and
 * pattern, and the disk helpers that pick temporary names, create folder chains and convert file
 * times between local time and UTC. The text tests mostly run tables of inputs and need no files.
 * The disk tests build their state in a TempFolder and look at the outcome through std::filesystem
 * or stat where they can, so a helper is not judged only by its own counterpart. Tests that
 * compare converted times pin the time zone first, as the expected hours depend on it.
 */
#include "storage/path_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "storage/platform_files.h"
#include "support/temp_folder.h"
#include "support/time_zone.h"

namespace tarnex {
namespace {

struct SplitCase {
  std::u16string_view path;
  std::u16string_view root;
  std::u16string_view folder;
  std::u16string_view name;
};

TEST(SplitPath, RootsFoldersAndNames) {
  const SplitCase cases[] = {
      // Server and share: the root runs to the separator after the share name.
      {u"\\\\server\\share\\dir\\file.txt", u"\\\\server\\share\\", u"dir\\", u"file.txt"},
      {u"//server/share/f", u"//server/share/", u"", u"f"},
      // Without a second separator after the server the whole text is the root.
      {u"\\\\server", u"\\\\server", u"", u""},
      {u"\\\\server\\share", u"\\\\server\\share", u"", u""},
      // Drives, with and without a separator.
      {u"C:file.txt", u"C:", u"", u"file.txt"},
      {u"C:\\a\\b\\f.txt", u"C:\\", u"a\\b\\", u"f.txt"},
      {u"C:/a/f", u"C:/", u"a/", u"f"},
      // A Linux absolute path: exactly one separator first, which is the root.
      {u"/home/user/f.txt", u"/", u"home/user/", u"f.txt"},
      {u"\\x\\y", u"\\", u"x\\", u"y"},
      {u"/", u"/", u"", u""},
      // Relative paths have no root.
      {u"dir/sub/", u"", u"dir/sub/", u""},
      {u"file.txt", u"", u"", u"file.txt"},
      {u"a\\b/c", u"", u"a\\b/", u"c"},
      {u"", u"", u"", u""},
  };
  for (const SplitCase& c : cases) {
    // The outputs start as junk because many expected parts are empty: a part that SplitPath left
    // unwritten would otherwise pass as empty.
    std::u16string root = u"junk", folder = u"junk", name = u"junk";
    SplitPath(c.path, &root, &folder, &name);
    EXPECT_EQ(root, c.root) << WideToUtf8(c.path);
    EXPECT_EQ(folder, c.folder) << WideToUtf8(c.path);
    EXPECT_EQ(name, c.name) << WideToUtf8(c.path);
    // The three parts joined must give the input back, so separators are neither dropped nor
    // converted: a\b/c splits into an empty root, a\b/ and c.
    EXPECT_EQ(root + folder + name, c.path);
    // StripRoot takes away exactly the root that SplitPath finds.
    EXPECT_EQ(StripRoot(c.path), folder + name) << WideToUtf8(c.path);
  }
  std::u16string name;
  SplitPath(u"C:\\a\\b", nullptr, nullptr, &name);  // absent outputs are allowed
  EXPECT_EQ(name, u"b");
}

TEST(SplitPath, StoredNamesNeverBeginWithASeparator) {
  EXPECT_EQ(StripRoot(u"/usr/lib/libz.so"), u"usr/lib/libz.so");
  EXPECT_EQ(StripRoot(u"\\\\srv\\share\\x\\y"), u"x\\y");
  EXPECT_EQ(StripRoot(u"C:a"), u"a");
  EXPECT_EQ(StripRoot(u"rel/x"), u"rel/x");
}

TEST(SplitFullPath, SplitsTheAbsoluteForm) {
  std::u16string root, folder, name;
  SplitFullPath(u"x/../y/./z.txt", &root, &folder, &name);
  const std::u16string cwd = Utf8ToWide(std::filesystem::current_path().string());
  EXPECT_EQ(root, u"/");
  // The root takes the leading slash, so the folder starts without one: with /w as the current
  // folder, x/../y/./z.txt becomes /w/y/z.txt and the folder is w/y/.
  EXPECT_EQ(u"/" + folder, cwd + u"/y/");
  EXPECT_EQ(name, u"z.txt");
}

TEST(MaskParts, FolderAndPatternOfMasks) {
  struct Case {
    std::u16string_view mask;
    std::u16string_view folder;
    std::u16string_view pattern;
  };
  const Case cases[] = {
      {u"C:\\data\\*.txt", u"C:\\data\\", u"*.txt"},
      {u"*.txt", u"", u"*.txt"},
      {u"C:\\data\\file.txt", u"C:\\data\\file.txt", u""},
      // The folder stops before the component that holds the first wildcard; the pattern
      // runs from there to the end.
      {u"src\\*\\x\\*.c", u"src\\", u"*\\x\\*.c"},
      {u"a/b?c/d", u"a/", u"b?c/d"},
      {u"dir/", u"dir/", u""},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    // A mask without a wildcard is all folder and has no pattern, even if it ends in a file name.
    EXPECT_EQ(MaskFolder(c.mask), c.folder) << WideToUtf8(c.mask);
    EXPECT_EQ(MaskPattern(c.mask), c.pattern) << WideToUtf8(c.mask);
  }
}

TEST(DropFirstComponent, TakesAwayUpToTheFirstSeparator) {
  // A leading separator ends an empty first component, so \a gives a. Text without a separator is
  // one component and leaves nothing.
  EXPECT_EQ(DropFirstComponent(u"a\\b\\c"), u"b\\c");
  EXPECT_EQ(DropFirstComponent(u"a/b"), u"b");
  EXPECT_EQ(DropFirstComponent(u"\\a"), u"a");
  EXPECT_EQ(DropFirstComponent(u"a\\"), u"");
  EXPECT_EQ(DropFirstComponent(u"abc"), u"");
}

// True for the prefix followed by _Z and six digits, 2 + 6 = 8 characters. The length test has to
// come first: substr throws when its start lies past the end, and the short-circuit skips it for a
// short name.
bool HasTempSuffix(std::u16string_view name, size_t prefixLength) {
  if (name.size() != prefixLength + 8 || name.substr(prefixLength, 2) != u"_Z") return false;
  for (const char16_t c : name.substr(prefixLength + 2)) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

TEST(MakeTempFileName, SeparatorsAndTheSuffix) {
  const std::u16string plain = MakeTempFileName(u"C:\\tmp");
  // A folder without a trailing separator gets a backslash, so the 6 characters of C:\tmp make a
  // prefix of 7. The next two cases end in a separator of either kind and get no second one, which
  // keeps their prefixes at 9 and 4.
  EXPECT_EQ(plain.substr(0, 7), u"C:\\tmp\\");
  EXPECT_TRUE(HasTempSuffix(plain, 7)) << WideToUtf8(plain);

  const std::u16string slash = MakeTempFileName(u"/var/tmp/");
  EXPECT_EQ(slash.substr(0, 9), u"/var/tmp/");
  EXPECT_TRUE(HasTempSuffix(slash, 9)) << WideToUtf8(slash);

  const std::u16string backslash = MakeTempFileName(u"dir\\");
  EXPECT_TRUE(HasTempSuffix(backslash, 4)) << WideToUtf8(backslash);

  // An empty folder means the system's temporary folder. The file is not created.
  const std::u16string temp = GetTempFolder();
  const std::u16string system = MakeTempFileName(u"");
  EXPECT_EQ(system.substr(0, temp.size()), temp);
  EXPECT_TRUE(HasTempSuffix(system, temp.size())) << WideToUtf8(system);
  EXPECT_EQ(GetAttributes(system), kInvalidAttributes);
}

TEST(MakeTempFileName, NamesInOneProcessNeverRepeat) {
  // Each thread fills a list of its own, so the test needs no lock, and the lists are read only
  // after the joins. The set drops duplicates: 4 threads with 10 names each must leave 40.
  std::vector<std::u16string> names[4];
  std::vector<std::thread> threads;
  for (auto& list : names) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 10; ++i) list.push_back(MakeTempFileName(u"/t/"));
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::u16string> distinct;
  for (const auto& list : names) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), 40u);
}

TEST(CreateFolderPath, CreatesMissingParents) {
  TempFolder temp;
  // Only a exists beforehand, so the call below has to create b inside it before c can be made.
  ASSERT_TRUE(CreateFolder(temp.Path(u"a")));
  // Backslashes and a trailing separator: the parent search starts left of it.
  const std::u16string deep = temp.Path(u"a\\b\\c\\");
  EXPECT_TRUE(CreateFolderPath(deep));
  EXPECT_TRUE(std::filesystem::is_directory(temp.Native("a/b")));
  EXPECT_TRUE(std::filesystem::is_directory(temp.Native("a/b/c")));
  // An existing folder is fine.
  EXPECT_TRUE(CreateFolderPath(deep));
  EXPECT_TRUE(CreateFolderPath(temp.Path(u"a")));
}

TEST(CreateFolderPath, AFileInTheWayIsNoFolder) {
  TempFolder temp;
  temp.WriteFile("file", "x");
  // "Already exists" for a file must not read as a folder that exists.
  EXPECT_FALSE(CreateFolderPath(temp.Path(u"file")));
  // Here the file stands where a parent folder is needed, so the chain cannot be built and the
  // file must stay as it was.
  EXPECT_FALSE(CreateFolderPath(temp.Path(u"file/sub/deeper")));
  EXPECT_TRUE(std::filesystem::is_regular_file(temp.Native("file")));
  EXPECT_FALSE(CreateFolderPath(u""));
}

// Sets a file's last-write and last-access times to a UTC instant.
void SetUtcTimes(const std::filesystem::path& path, time_t seconds, long nanoseconds) {
  // utimensat takes the access time first and the write time second. The ASSERT below leaves only
  // this helper on failure, not the test that called it.
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileTimeLocal, ReadsTheChosenTimeAsLocalTime) {
  // Local time here is one hour ahead of UTC, and two from the last Sunday of March to the last
  // Sunday of October. The June instant falls in summer time, so 12:34 UTC must read as 14:34.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  TempFolder temp;
  temp.WriteFile("f.txt", "data");
  SetUtcTimes(temp.Native("f.txt"), 1623760496, 789000000);  // 2021-06-15 12:34:56.789 UTC

  EntryTime time;
  ASSERT_TRUE(GetFileTimeLocal(time, temp.Path(u"f.txt"), 0));
  EXPECT_EQ(time.time, (CalendarTime{2021, 6, 15, 14, 34, 56, 789}));  // summer time, +2
  EXPECT_EQ(time.automationDate, CalendarToAutomationDate(time.time).value());
  EntryTime access;
  ASSERT_TRUE(GetFileTimeLocal(access, temp.Path(u"f.txt"), 1));
  // Selector 0 is the last write and 1 the last access, which SetUtcTimes made equal. It cannot
  // set the creation time, so for selector 2 only success is checked.
  EXPECT_EQ(access.time, time.time);
  EntryTime created;
  EXPECT_TRUE(GetFileTimeLocal(created, temp.Path(u"f.txt"), 2));
}

TEST(FileTimeLocal, OtherWhichOrMissingFileLeavesTheTimeAlone) {
  TempFolder temp;
  temp.WriteFile("f.txt", "data");
  // The record starts with a recognisable time so that a failing call that clears or half fills it
  // shows up. The selectors tried lie on both sides of the valid 0 to 2.
  const EntryTime before = EntryTime::FromCalendar({2001, 2, 3, 4, 5, 6, 7});
  for (const int which : {3, -1, 100}) {
    EntryTime time = before;
    EXPECT_FALSE(GetFileTimeLocal(time, temp.Path(u"f.txt"), which)) << which;
    EXPECT_EQ(time.time, before.time);
    EXPECT_EQ(time.automationDate, before.automationDate);
  }
  EntryTime time = before;
  EXPECT_FALSE(GetFileTimeLocal(time, temp.Path(u"missing.txt"), 0));
  EXPECT_EQ(time.time, before.time);
}

TEST(FileTimeLocal, SetTurnsLocalTimeIntoUtc) {
  // Local time is 5 hours behind UTC in January and 4 in July. The two dates show that the offset
  // belongs to the stored date, not to the day the test runs.
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  TempFolder temp;
  temp.WriteFile("f.txt", "data");
  const EntryTime winter = EntryTime::FromCalendar({2020, 1, 10, 8, 0, 0, 250});
  const EntryTime summer = EntryTime::FromCalendar({2020, 7, 10, 8, 0, 0, 0});
  ASSERT_TRUE(SetFileTimeLocal(winter, temp.Path(u"f.txt"), 0));
  // Setting the access time must leave the write time alone: the stat below still expects the
  // winter value in st_mtim.
  ASSERT_TRUE(SetFileTimeLocal(summer, temp.Path(u"f.txt"), 1));
  struct stat st {};
  ASSERT_EQ(stat(temp.Native("f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1578661200);  // 2020-01-10 13:00:00 UTC
  EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
  EXPECT_EQ(st.st_atim.tv_sec, 1594382400);  // 2020-07-10 12:00:00 UTC
  EntryTime back;
  ASSERT_TRUE(GetFileTimeLocal(back, temp.Path(u"f.txt"), 0));
  EXPECT_EQ(back.time, winter.time);

  // Linux offers no way to set a creation time; other values and missing files fail.
  EXPECT_FALSE(SetFileTimeLocal(winter, temp.Path(u"f.txt"), 2));
  EXPECT_EQ(GetLastError(), kErrorCallNotImplemented);
  EXPECT_FALSE(SetFileTimeLocal(winter, temp.Path(u"f.txt"), 3));
  EXPECT_FALSE(SetFileTimeLocal(winter, temp.Path(u"missing"), 0));
}

}  // namespace
}  // namespace tarnex
