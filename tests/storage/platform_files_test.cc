/*
 * Checks the layer that offers file calls with 16-bit paths, handles, attribute bits and numeric
 * last errors on top of Linux. A typical test builds files, links or pipes in a TempFolder with
 * std::filesystem and raw system calls, runs the layer, and then looks at the disk again by the
 * raw way. Failure shows as false or kInvalidHandle, and the reason must be read with GetLastError
 * before another call can replace it. Searches run from FindFirst through FindNext to FindClose,
 * with one record refilled at each step. Tests that change process-wide state, such as the umask
 * or TMPDIR, put it back.
 */
#include "storage/platform_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/code_page.h"
#include "support/temp_folder.h"

namespace tarnex {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link gives its own mode and not its target's. A path that cannot be read gives
// 0, which no existing item has, because the file type bits are part of the mode.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Collects the names a mask finds, in the order they come. FindFirst already fills the record with
// the first hit, hence the loop that tests at its end. A mask without hits gives an empty list.
std::vector<std::u16string> NamesOf(std::u16string_view mask) {
  std::vector<std::u16string> names;
  FindRecord record;
  const FileHandle search = FindFirst(mask, record);
  if (search == kInvalidHandle) return names;
  do {
    names.push_back(record.name);
  } while (FindNext(search, record));
  // A false from FindNext can mean the end or a failure; only this error value shows that the
  // listing is complete.
  EXPECT_EQ(GetLastError(), kErrorNoMoreFiles);
  EXPECT_TRUE(FindClose(search));
  return names;
}

// Gives the first hit only and closes the search at once, so it suits paths that name a single
// item. Nothing found comes back as nullopt, with no failure recorded, and the caller decides what
// that means.
std::optional<FindRecord> FindOne(std::u16string_view path) {
  FindRecord record;
  const FileHandle search = FindFirst(path, record);
  if (search == kInvalidHandle) return std::nullopt;
  FindClose(search);
  return record;
}

TEST(LastError, ErrnoValuesMapToTheNumbersCallersTest) {
  // Several errno values share one number where callers need no difference: a full disk, a used-up
  // quota and a file grown too large all read as 112.
  const std::pair<int, uint32_t> cases[] = {
      {0, 0},        {ENOENT, 2},       {ENOTDIR, 3},     {ELOOP, 3},    {EMFILE, 4},
      {EACCES, 5},   {EPERM, 5},        {EISDIR, 5},      {EBADF, 6},    {ENOMEM, 14},
      {EXDEV, 17},   {EROFS, 19},       {ENOMEDIUM, 21},  {ENXIO, 21},   {EIO, 21},
      {EBUSY, 32},   {EINVAL, 87},      {ENOSPC, 112},    {EDQUOT, 112}, {EFBIG, 112},
      {ENOSYS, 120}, {EOPNOTSUPP, 120}, {ENOTEMPTY, 145}, {EEXIST, 183}, {ENAMETOOLONG, 206},
      {EPIPE, 31},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(ErrorFromErrno(error), expected) << "errno " << error;
  }
}

TEST(LastError, RealCallsLeaveTheExpectedValues) {
  TempFolder temp;
  temp.WriteFile("sub/file", "x");
  const FileHandle missing =
      OpenFileHandle(temp.Path(u"nothing"), kAccessRead, kShareRead, kOpenExisting, 0);
  EXPECT_EQ(missing, kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // A missing folder on the way is "path not found".
  EXPECT_EQ(OpenFileHandle(temp.Path(u"nodir/nothing"), kAccessRead, 0, kOpenExisting, 0),
            kInvalidHandle);
  // Linux reports ENOENT both for a missing file and for a missing folder on the way, and the
  // plain mapping turns that into 2. Getting 3 here takes a further look at the parent folder.
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_FALSE(CreateFolder(temp.Path(u"sub")));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_FALSE(CreateFolder(temp.Path(u"nodir/sub")));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_FALSE(RemoveFolder(temp.Path(u"sub")));
  EXPECT_EQ(GetLastError(), kErrorDirNotEmpty);
  EXPECT_FALSE(RemoveFile(temp.Path(u"nothing")));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  uint32_t done = 0;
  char byte = 0;
  EXPECT_FALSE(ReadFileData(kInvalidHandle, &byte, 1, done));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_FALSE(CloseFileHandle(kInvalidHandle));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST(LastError, AFullDeviceIsDiskFull) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Writes to this device fail with ENOSPC although opening it works, which gives a full disk
  // without filling one.
  const FileHandle full = OpenFileHandle(u"/dev/full", kAccessWrite, 0, kOpenExisting, 0);
  ASSERT_NE(full, kInvalidHandle);
  const char data[16] = {};
  // Starts at 1 so that the check for 0 below proves that a failed write resets the count.
  uint32_t done = 1;
  EXPECT_FALSE(WriteFileData(full, data, sizeof data, done));
  EXPECT_EQ(GetLastError(), kErrorDiskFull);
  EXPECT_EQ(done, 0u);
  CloseFileHandle(full);
}

TEST(Attributes, MappedFromTypePermissionsAndName) {
  TempFolder temp;
  temp.WriteFile("plain.txt", "x");
  temp.WriteFile("locked.txt", "x");
  temp.WriteFile(".profile", "x");
  fs::create_directory(temp.Native("dir"));
  fs::create_directory(temp.Native(".git"));
  fs::create_directory(temp.Native("frozen"));
  ASSERT_EQ(mkfifo(temp.Native("pipe").c_str(), 0644), 0);
  chmod(temp.Native("locked.txt").c_str(), 0444);
  // Read-only follows from missing write bits, for folders as for files: 0444 and 0555 both count.
  // Hidden comes from a leading dot in the name and archive from being a regular file, so the pipe
  // is left with kAttrNormal.
  chmod(temp.Native("frozen").c_str(), 0555);

  struct Case {
    std::u16string_view name;
    uint32_t attributes;
  };
  const Case cases[] = {
      {u"plain.txt", kAttrArchive},
      {u"locked.txt", kAttrArchive | kAttrReadOnly},
      {u".profile", kAttrArchive | kAttrHidden},
      {u"dir", kAttrFolder},
      {u".git", kAttrFolder | kAttrHidden},
      {u"frozen", kAttrFolder | kAttrReadOnly},
      {u"pipe", kAttrNormal},  // no other bit applies
      // "dir/." is the folder itself and carries its attributes.
      {u"dir/.", kAttrFolder},
      {u".git/.", kAttrFolder | kAttrHidden},
      {u".git\\", kAttrFolder | kAttrHidden},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetAttributes(temp.Path(c.name)), c.attributes) << WideToUtf8(c.name);
  }
  // The listing gives the same bits.
  FindRecord record;
  const FileHandle search = FindFirst(temp.Path(u"*"), record);
  ASSERT_NE(search, kInvalidHandle);
  do {
    // The "." item is the temporary folder itself, not one of the items made above. In a do-while
    // loop, continue jumps to the condition, so FindNext still moves on.
    if (record.name == u".") continue;
    EXPECT_EQ(record.attributes, GetAttributes(temp.Path(record.name))) << WideToUtf8(record.name);
  } while (FindNext(search, record));
  FindClose(search);
  EXPECT_EQ(GetAttributes(temp.Path(u"missing")), kInvalidAttributes);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST(Attributes, SetMapsReadOnlyToTheWriteBitsOnly) {
  TempFolder temp;
  temp.WriteFile("f", "x");
  const fs::path file = temp.Native("f");
  // Starts with the group's write bit set, to show that read-only clears the write bits of
  // everyone: 0664 becomes 0444.
  chmod(file.c_str(), 0664);
  ASSERT_TRUE(SetAttributes(temp.Path(u"f"), kAttrReadOnly | kAttrArchive));
  EXPECT_EQ(ModeOf(file) & 0777, 0444u);
  EXPECT_EQ(GetAttributes(temp.Path(u"f")), kAttrReadOnly | kAttrArchive);
  ASSERT_TRUE(SetAttributes(temp.Path(u"f"), kAttrNormal));
  // Clearing read-only gives the write bit back to the owner alone. The group had it before, but
  // 0444 holds no trace of that, so the result is 0644 and not 0664.
  EXPECT_EQ(ModeOf(file) & 0777, 0644u);
  // Hidden, system and the rest change nothing.
  ASSERT_TRUE(SetAttributes(temp.Path(u"f"), kAttrHidden | kAttrSystem | kAttrCompressed));
  EXPECT_EQ(ModeOf(file) & 0777, 0644u);
  // Hidden did not stick, because it is read from the name and f has no leading dot.
  EXPECT_EQ(GetAttributes(temp.Path(u"f")), kAttrArchive);

  // Read-only on a folder would stop files being created in it: ignored.
  fs::create_directory(temp.Native("d"));
  const mode_t before = ModeOf(temp.Native("d"));
  // Ignoring the request still counts as success, so callers that copy attributes onto folders see
  // no error.
  EXPECT_TRUE(SetAttributes(temp.Path(u"d"), kAttrReadOnly | kAttrFolder));
  EXPECT_EQ(ModeOf(temp.Native("d")), before);
  // A link is not followed: its read-only target stays read-only.
  temp.WriteFile("target", "x");
  chmod(temp.Native("target").c_str(), 0444);
  fs::create_symlink(temp.Native("target"), temp.Native("link"));
  // Reports success as well, though nothing is changed: chmod on the link's path would have
  // reached the target.
  EXPECT_TRUE(SetAttributes(temp.Path(u"link"), kAttrNormal));
  EXPECT_EQ(ModeOf(temp.Native("target")) & 0777, 0444u);
  EXPECT_FALSE(SetAttributes(temp.Path(u"missing"), kAttrNormal));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

class FindTest : public ::testing::Test {
 protected:
  // Five files at the top and one in sub, which comes into being along with inner.txt. Each holds
  // 5 bytes, which the size checks rely on, and the capital C makes the sort order visible. Tests
  // that list the top folder depend on this exact set.
  void SetUp() override {
    for (const char* name : {"b.txt", "a.txt", "C.txt", ".hid", "notes.doc", "sub/inner.txt"}) {
      temp_.WriteFile(name, "12345");
    }
  }
  TempFolder temp_;
};

TEST_F(FindTest, ListsSortedByNameWithTheDotItemFirst) {
  // Sorting goes by character value, not by alphabet: the dot (0x2E) comes before C (0x43), and C
  // before a (0x61).
  EXPECT_EQ(NamesOf(temp_.Path(u"*")),
            (std::vector<std::u16string>{u".", u".hid", u"C.txt", u"a.txt", u"b.txt", u"notes.doc",
                                         u"sub"}));
  // Here *.* asks for a real dot in the name, so sub drops out. The "." item matches, with both
  // stars empty.
  EXPECT_EQ(
      NamesOf(temp_.Path(u"*.*")),
      (std::vector<std::u16string>{u".", u".hid", u"C.txt", u"a.txt", u"b.txt", u"notes.doc"}));
  // A pattern that does not match "." gives no "." item; ".." never comes.
  EXPECT_EQ(NamesOf(temp_.Path(u"*.txt")),
            (std::vector<std::u16string>{u"C.txt", u"a.txt", u"b.txt"}));
  EXPECT_EQ(NamesOf(temp_.Path(u"?.txt")),
            (std::vector<std::u16string>{u"C.txt", u"a.txt", u"b.txt"}));
  // Backslashes work as separators.
  EXPECT_EQ(NamesOf(temp_.Path(u"sub\\*")), (std::vector<std::u16string>{u".", u"inner.txt"}));
}

TEST_F(FindTest, NamesThatCannotBeHandedBackAreLeftOut) {
  // A backslash is a separator to every caller: "..\x" must not turn into a way out of the
  // folder. A name that is not UTF-8 would come back as another name.
  temp_.WriteFile("sub/..\\..\\escape", "x");
  // On Linux a backslash is an ordinary character, so the write above makes one file called
  // ..\..\escape inside sub. The byte 0xFF does not occur in UTF-8, so this second name has no
  // faithful 16-bit form.
  temp_.WriteFile("sub/\xFF.txt", "x");
  EXPECT_EQ(NamesOf(temp_.Path(u"sub/*")), (std::vector<std::u16string>{u".", u"inner.txt"}));
}

TEST_F(FindTest, LinksBackToTheFolderOrAboveAreLeftOut) {
  // Links to "." and ".." were listed as folders, so a recursive zip walked them round and
  // round: two of them doubled the paths at each turn and the zip never ended.
  fs::create_directory_symlink(".", temp_.Native("sub/self"));
  fs::create_directory_symlink("..", temp_.Native("sub/up"));
  // An absolute target that leads to the folder above sub. The text of this link has no dots in
  // it, so looking at the text alone would not catch it.
  fs::create_directory_symlink(temp_.Native(""), temp_.Native("sub/top"));
  // Links elsewhere, to files and to nowhere are listed as before.
  fs::create_directory(temp_.Native("other"));
  fs::create_directory_symlink(temp_.Native("other"), temp_.Native("sub/side"));
  fs::create_symlink("inner.txt", temp_.Native("sub/file"));
  // The target does not exist, so the link cannot be resolved; it must be listed all the same and
  // not be taken for a loop.
  fs::create_symlink("nowhere", temp_.Native("sub/dangling"));
  EXPECT_EQ(NamesOf(temp_.Path(u"sub/*")),
            (std::vector<std::u16string>{u".", u"dangling", u"file", u"inner.txt", u"side"}));
  std::optional<FindRecord> side = FindOne(temp_.Path(u"sub/side"));
  ASSERT_TRUE(side.has_value());
  // A link to a folder carries the folder bit of its target, which is why recursive callers walk
  // into it.
  EXPECT_NE(side->attributes & kAttrFolder, 0u);
}

TEST_F(FindTest, TheDotItemStandsForTheFolder) {
  fs::create_directory(temp_.Native(".cache"));
  temp_.WriteFile(".cache/x", "");
  chmod(temp_.Native("sub").c_str(), 0555);
  FindRecord record;
  FileHandle search = FindFirst(temp_.Path(u".cache/*"), record);
  ASSERT_NE(search, kInvalidHandle);
  EXPECT_EQ(record.name, u".");
  // The bits belong to .cache and not to the name ".": hidden comes from the folder's real name,
  // although the record says ".".
  EXPECT_EQ(record.attributes, kAttrFolder | kAttrHidden);
  FindClose(search);
  search = FindFirst(temp_.Path(u"sub/*"), record);
  ASSERT_NE(search, kInvalidHandle);
  EXPECT_EQ(record.attributes, kAttrFolder | kAttrReadOnly);
  FindClose(search);
  // Gives the write permission back, since deleting inner.txt needs it on the folder around it.
  chmod(temp_.Native("sub").c_str(), 0755);
}

TEST_F(FindTest, OnePathFindsThatItem) {
  std::optional<FindRecord> file = FindOne(temp_.Path(u"a.txt"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->name, u"a.txt");
  EXPECT_EQ(file->attributes, kAttrArchive);
  EXPECT_EQ(file->Size(), 5u);
  EXPECT_TRUE(file->shortName.empty());
  // A folder path without a mask finds the folder itself, not what is in it.
  std::optional<FindRecord> folder = FindOne(temp_.Path(u"sub"));
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->name, u"sub");
  EXPECT_EQ(folder->attributes, kAttrFolder);

  FindRecord record;
  const FileHandle search = FindFirst(temp_.Path(u"a.txt"), record);
  ASSERT_NE(search, kInvalidHandle);
  // A search for one path is an ordinary search with a single hit: it has a handle to close and
  // ends with the same error as a listing.
  EXPECT_FALSE(FindNext(search, record));
  EXPECT_EQ(GetLastError(), kErrorNoMoreFiles);
  FindClose(search);
}

TEST_F(FindTest, NothingFoundTellsAMissingFolderApart) {
  struct Case {
    std::u16string_view path;
    uint32_t error;
  };
  const Case cases[] = {
      {u"*.none", kErrorFileNotFound},  {u"missing.txt", kErrorFileNotFound},
      {u"sub/", kErrorFileNotFound},  // a name is needed
      {u"nodir/*", kErrorPathNotFound}, {u"nodir/x.txt", kErrorPathNotFound},
      {u"a.txt/*", kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    FindRecord record;
    // Clears the last error so that a value left by the case before cannot pass for this one;
    // neighbouring cases expect the same number.
    SetLastError(0);
    EXPECT_EQ(FindFirst(temp_.Path(c.path), record), kInvalidHandle) << WideToUtf8(c.path);
    EXPECT_EQ(GetLastError(), c.error) << WideToUtf8(c.path);
  }
  FindRecord record;
  EXPECT_EQ(FindFirst(u"", record), kInvalidHandle);
}

TEST_F(FindTest, RecordsCarryTimesAndSize) {
  const fs::path path = temp_.Native("a.txt");
  // File times count in units of 100 ns. The 500 ns of the access time make 5 units and the
  // 123456700 ns of the write time make 1234567, so both must survive without rounding.
  const timespec times[2] = {{1000000000, 500}, {1600000000, 123456700}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  std::optional<FindRecord> record = FindOne(temp_.Path(u"a.txt"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->lastAccessTime, UnixTimeToFileTime(1000000000) + 5);
  EXPECT_EQ(record->lastWriteTime, UnixTimeToFileTime(1600000000) + 1234567);
  // The creation time cannot be chosen with utimensat, so the test asks only that it is filled in.
  EXPECT_NE(record->creationTime, 0u);
  EXPECT_EQ(record->sizeHigh, 0u);
  EXPECT_EQ(record->sizeLow, 5u);
}

TEST(Names, SixteenBitNamesAreUtf8OnDisk) {
  TempFolder temp;
  const std::u16string name = u"Gr\u00FC\u00DFe \u4E2D.txt";
  const FileHandle file = OpenFileHandle(temp.Path(name), kAccessWrite, 0, kCreateNew, kAttrNormal);
  ASSERT_NE(file, kInvalidHandle);
  CloseFileHandle(file);
  // The literal is split after \x9F because a hex escape takes in all hex digits that follow, and
  // the e of the name would become part of it.
  EXPECT_TRUE(
      fs::exists(temp.Native("Gr\xC3\xBC\xC3\x9F"
                             "e \xE4\xB8\xAD.txt")));
  EXPECT_EQ(NamesOf(temp.Path(u"*.txt")), std::vector<std::u16string>{name});
  EXPECT_EQ(ToSystemPath(u"a\\b/c"), "a/b/c");
  EXPECT_EQ(FromSystemPath("\xC3\xA9"), u"\u00E9");
}

TEST(OpenFile, DispositionsAndTheirLastErrors) {
  TempFolder temp;
  const std::u16string path = temp.Path(u"f");
  FileHandle h = OpenFileHandle(path, kAccessWrite, 0, kOpenAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  // The last error carries news even after success: with kOpenAlways it is the way to tell a new
  // file from one that was there. It must therefore be set to 0 on creation and not left at an
  // older value.
  EXPECT_EQ(GetLastError(), kErrorSuccess);  // it was created
  uint32_t done = 0;
  ASSERT_TRUE(WriteFileData(h, "hello", 5, done));
  CloseFileHandle(h);

  h = OpenFileHandle(path, kAccessRead | kAccessWrite, 0, kOpenAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  uint64_t size = 0;
  ASSERT_TRUE(GetFileSizeOf(h, size));
  EXPECT_EQ(size, 5u);  // open-always keeps the content
  CloseFileHandle(h);

  EXPECT_EQ(OpenFileHandle(path, kAccessWrite, 0, kCreateNew, 0), kInvalidHandle);
  // Two numbers stand for a name in use: kErrorFileExists when kCreateNew fails on it, and
  // kErrorAlreadyExists when an opening succeeds on a file that was there.
  EXPECT_EQ(GetLastError(), kErrorFileExists);

  h = OpenFileHandle(path, kAccessWrite, 0, kCreateAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  ASSERT_TRUE(GetFileSizeOf(h, size));
  EXPECT_EQ(size, 0u);  // create-always truncates
  CloseFileHandle(h);

  EXPECT_EQ(OpenFileHandle(temp.Path(u"new"), kAccessWrite, 0, kTruncateExisting, 0),
            kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // 99 is none of the dispositions and must be refused, even though the file exists and could be
  // read.
  EXPECT_EQ(OpenFileHandle(path, kAccessRead, 0, 99, 0), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST(OpenFile, CreateNewNeverFollowsALink) {
  TempFolder temp;
  temp.WriteFile("target", "precious");
  fs::create_symlink(temp.Native("target"), temp.Native("link"));
  fs::create_symlink(temp.Native("nowhere"), temp.Native("dangling"));
  // The link counts as the name in use, whether or not its target exists. Following it would open
  // precious data or create a file somewhere else.
  EXPECT_EQ(OpenFileHandle(temp.Path(u"link"), kAccessWrite, 0, kCreateNew, 0), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorFileExists);
  EXPECT_EQ(OpenFileHandle(temp.Path(u"dangling"), kAccessWrite, 0, kCreateNew, 0), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorFileExists);
  // Nor do the other creating dispositions create a file through a dangling link.
  EXPECT_EQ(OpenFileHandle(temp.Path(u"dangling"), kAccessWrite, 0, kCreateAlways, 0),
            kInvalidHandle);
  EXPECT_EQ(OpenFileHandle(temp.Path(u"dangling"), kAccessWrite, 0, kOpenAlways, 0),
            kInvalidHandle);
  EXPECT_FALSE(fs::exists(temp.Native("nowhere")));
  EXPECT_EQ(temp.ReadFile("target"), "precious");
}

TEST(OpenFile, PrivateFilesAreOwnerOnly) {
  TempFolder temp;
  // The umask decides the bits of new files, so it is fixed for the test and put back afterwards.
  // With 022 an ordinary file ends up as 0644, while kFlagPrivate must also remove the read bits
  // of group and others.
  const mode_t mask = umask(022);
  FileHandle h = OpenFileHandle(temp.Path(u"private"), kAccessWrite, 0, kCreateNew,
                                kAttrNormal | kFlagPrivate);
  ASSERT_NE(h, kInvalidHandle);
  CloseFileHandle(h);
  h = OpenFileHandle(temp.Path(u"shared"), kAccessWrite, 0, kCreateNew, kAttrNormal);
  ASSERT_NE(h, kInvalidHandle);
  CloseFileHandle(h);
  umask(mask);
  EXPECT_EQ(ModeOf(temp.Native("private")) & 0777, 0600u);
  EXPECT_EQ(ModeOf(temp.Native("shared")) & 0777, 0644u);
}

TEST(OpenFile, FoldersNeedBackupSemanticsAndPipesAreRefused) {
  TempFolder temp;
  fs::create_directory(temp.Native("d"));
  EXPECT_EQ(OpenFileHandle(temp.Path(u"d"), kAccessRead, 0, kOpenExisting, 0), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // Linux refuses to open a folder for writing, yet a request for read and write access must give
  // a handle here, so the write part cannot be passed on as it is.
  FileHandle h = OpenFileHandle(temp.Path(u"d"), kAccessRead | kAccessWrite, 0, kOpenExisting,
                                kFlagBackupSemantics);
  ASSERT_NE(h, kInvalidHandle);
  CloseFileHandle(h);
  // Opening a pipe without a writer would wait for ever.
  ASSERT_EQ(mkfifo(temp.Native("pipe").c_str(), 0644), 0);
  EXPECT_EQ(OpenFileHandle(temp.Path(u"pipe"), kAccessRead, 0, kOpenExisting, 0), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST(OpenFile, ReadWriteSeekAndCut) {
  TempFolder temp;
  const FileHandle h =
      OpenFileHandle(temp.Path(u"f"), kAccessRead | kAccessWrite, 0, kCreateAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  uint32_t done = 0;
  ASSERT_TRUE(WriteFileData(h, "hello world", 11, done));
  EXPECT_EQ(done, 11u);
  uint64_t position = 0;
  // The file has 11 bytes, so 6 back from the end is position 5, right after "hello".
  // SetEndOfFileHere cuts at the current position and therefore depends on this seek.
  ASSERT_TRUE(SeekFile(h, -6, SeekFrom::End, &position));
  EXPECT_EQ(position, 5u);
  ASSERT_TRUE(SetEndOfFileHere(h));
  // The position still stands at the new end, where a read would give nothing.
  ASSERT_TRUE(SeekFile(h, 0, SeekFrom::Begin, nullptr));
  char buffer[32] = {};
  ASSERT_TRUE(ReadFileData(h, buffer, sizeof buffer, done));
  EXPECT_EQ(std::string(buffer, done), "hello");
  // Reading at the end succeeds with a count of 0. Callers must look at the count to stop, because
  // the return value does not tell them.
  ASSERT_TRUE(ReadFileData(h, buffer, sizeof buffer, done));
  EXPECT_EQ(done, 0u);  // the end of the file
  // From position 5 this would lead to -95, before the start of the file.
  EXPECT_FALSE(SeekFile(h, -100, SeekFrom::Current, nullptr));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_TRUE(CloseFileHandle(h));
}

TEST(OpenFile, FileInformationIdentifiesTheFile) {
  TempFolder temp;
  temp.WriteFile("a", "1234");
  temp.WriteFile(".b", "1234");
  const FileHandle a1 = OpenFileHandle(temp.Path(u"a"), kAccessRead, kShareRead, kOpenExisting, 0);
  const FileHandle a2 = OpenFileHandle(temp.Path(u"a"), kAccessRead, kShareRead, kOpenExisting, 0);
  const FileHandle b = OpenFileHandle(temp.Path(u".b"), kAccessRead, kShareRead, kOpenExisting, 0);
  FileInformation i1, i2, ib;
  ASSERT_TRUE(GetFileInformation(a1, i1));
  ASSERT_TRUE(GetFileInformation(a2, i2));
  ASSERT_TRUE(GetFileInformation(b, ib));
  // Two separate openings of one file must compare equal, as this is how callers find out that two
  // paths mean the same file. The other file has the same size, so size cannot be what tells them
  // apart.
  EXPECT_EQ(i1, i2);
  EXPECT_NE(i1, ib);
  EXPECT_EQ(i1.size, 4u);
  EXPECT_EQ(i1.attributes, kAttrArchive);
  EXPECT_EQ(ib.attributes, kAttrArchive | kAttrHidden);
  EXPECT_EQ(i1.volumeSerial, ib.volumeSerial);
  for (const FileHandle h : {a1, a2, b}) CloseFileHandle(h);
}

TEST(OpenFile, SetFileTimesOnAHandle) {
  TempFolder temp;
  temp.WriteFile("f", "x");
  // 1230 units of 100 ns are 123000 ns, the fraction expected in st_mtim below.
  const uint64_t when = UnixTimeToFileTime(1500000000) + 1230;
  FileHandle h = OpenFileHandle(temp.Path(u"f"), kAccessWrite, 0, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  // The times come in the order creation, access, write, and a null pointer leaves that one alone.
  EXPECT_TRUE(SetFileTimes(h, nullptr, nullptr, &when));
  EXPECT_TRUE(SetFileTimes(h, &when, nullptr, nullptr));  // creation only: accepted
  CloseFileHandle(h);
  struct stat st {};
  ASSERT_EQ(stat(temp.Native("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123000);
  // A handle that may not change the file does not take even the creation time.
  h = OpenFileHandle(temp.Path(u"f"), kAccessRead, 0, kOpenExisting, 0);
  // Linux has no creation time to set, so accepting the call costs nothing; the access check must
  // still come first, or a read-only handle would report success.
  EXPECT_FALSE(SetFileTimes(h, &when, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  CloseFileHandle(h);
}

TEST(MoveFile, WithoutATargetNothingHappens) {
  TempFolder temp;
  temp.WriteFile("source", "data");
  // The source must survive a call without a target, which is why its content is read again below.
  EXPECT_FALSE(MoveFileTo(temp.Path(u"source"), u""));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_FALSE(MoveFileTo(u"", temp.Path(u"target")));
  EXPECT_EQ(temp.ReadFile("source"), "data");
  EXPECT_FALSE(fs::exists(temp.Native("target")));
}

TEST(MoveFile, RenamesButNeverReplaces) {
  TempFolder temp;
  temp.WriteFile("source", "new");
  temp.WriteFile("taken", "old");
  // A plain rename on Linux silently replaces an existing target, so the refusal has to be part of
  // the move itself.
  EXPECT_FALSE(MoveFileTo(temp.Path(u"source"), temp.Path(u"taken")));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_EQ(temp.ReadFile("taken"), "old");
  EXPECT_EQ(temp.ReadFile("source"), "new");
  EXPECT_TRUE(MoveFileTo(temp.Path(u"source"), temp.Path(u"moved")));
  EXPECT_EQ(temp.ReadFile("moved"), "new");
  EXPECT_FALSE(fs::exists(temp.Native("source")));
  EXPECT_FALSE(MoveFileTo(temp.Path(u"source"), temp.Path(u"again")));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST(MoveFile, AcrossFileSystemsByCopying) {
  TempFolder temp;
  struct stat tempStat {
  }, shmStat{};
  // The copying path is reached only when source and target lie on different devices, since rename
  // cannot cross them. Without such a pair the test would pass without testing it, so it is
  // skipped.
  if (stat("/dev/shm", &shmStat) != 0 || stat(temp.Root().c_str(), &tempStat) != 0 ||
      shmStat.st_dev == tempStat.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  char pattern[] = "/dev/shm/tarnex-move-XXXXXX";
  // mkdtemp writes the final name into the array, so the array must be writable and the path may
  // be taken from it only afterwards.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path other = pattern;
  const std::string content(100000, 'z');
  temp.WriteFile("big", content);
  // A rename keeps permissions and times by itself, but a copy has to carry them over. The unusual
  // mode and the old dates make it visible if it does not.
  chmod(temp.Native("big").c_str(), 0640);
  const timespec times[2] = {{1200000000, 0}, {1300000000, 0}};
  utimensat(AT_FDCWD, temp.Native("big").c_str(), times, 0);

  const std::u16string target = Utf8ToWide((other / "big").string());
  EXPECT_TRUE(MoveFileTo(temp.Path(u"big"), target));
  EXPECT_FALSE(fs::exists(temp.Native("big")));
  struct stat st {};
  ASSERT_EQ(stat((other / "big").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 100000);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
  // Back again onto a name that exists: refused, both files kept.
  temp.WriteFile("big", "other");
  // The rule against replacing holds on the copying path too, and the refusal must come before the
  // source is deleted.
  EXPECT_FALSE(MoveFileTo(target, temp.Path(u"big")));
  EXPECT_EQ(temp.ReadFile("big"), "other");
  EXPECT_TRUE(fs::exists(other / "big"));
  // This folder lies outside the TempFolder, so the test removes it itself.
  fs::remove_all(other);
}

TEST(RemoveFile, ReadOnlyFilesAreProtected) {
  TempFolder temp;
  temp.WriteFile("ro", "x");
  chmod(temp.Native("ro").c_str(), 0444);
  // On Linux deleting depends on the permissions of the folder, not of the file, so the system
  // would let this file go. The layer has to check the file's write bits itself.
  EXPECT_FALSE(RemoveFile(temp.Path(u"ro")));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_TRUE(fs::exists(temp.Native("ro")));
  // What callers do on 5: clear the attribute, then delete.
  ASSERT_TRUE(SetAttributes(temp.Path(u"ro"), kAttrNormal));
  EXPECT_TRUE(RemoveFile(temp.Path(u"ro")));
  EXPECT_FALSE(fs::exists(temp.Native("ro")));

  // A link goes, its read-only target stays.
  temp.WriteFile("target", "x");
  chmod(temp.Native("target").c_str(), 0444);
  fs::create_symlink(temp.Native("target"), temp.Native("link"));
  // The check looks at the link and not through it; otherwise the read-only target would block the
  // removal of the link.
  EXPECT_TRUE(RemoveFile(temp.Path(u"link")));
  EXPECT_TRUE(fs::exists(temp.Native("target")));
  fs::create_directory(temp.Native("d"));
  EXPECT_FALSE(RemoveFile(temp.Path(u"d")));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_TRUE(RemoveFolder(temp.Path(u"d")));
}

TEST(SystemPaths, FullPathIsLexical) {
  const std::u16string cwd = Utf8ToWide(fs::current_path().string());
  struct Case {
    std::u16string_view path;
    std::u16string expected;
  };
  // The work is done on the text alone, so /a/b need not exist and .. simply drops the component
  // before it. At the root there is nothing to drop and /.. stays /. A trailing separator is kept,
  // and doubled ones become one.
  const Case cases[] = {
      {u"/a/b/../c/./d", u"/a/c/d"},
      {u"/a//b/", u"/a/b/"},
      {u"\\x\\y", u"/x/y"},
      {u"/..", u"/"},
      {u"/", u"/"},
      {u"rel", cwd + u"/rel"},
      {u"./rel/..", cwd},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFullPath(c.path), c.expected) << WideToUtf8(c.path);
  // Empty text stays empty and does not turn into the current folder.
  EXPECT_EQ(GetFullPath(u""), u"");
}

TEST(SystemPaths, TempFolderEndsWithASeparator) {
  const char* old = std::getenv("TMPDIR");
  // Copies the value, because the pointer from getenv may no longer hold it after the setenv calls
  // below.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(GetTempFolder(), u"/var/tmp/x/");
  setenv("TMPDIR", "/srv/t/", 1);
  EXPECT_EQ(GetTempFolder(), u"/srv/t/");
  unsetenv("TMPDIR");
  EXPECT_EQ(GetTempFolder(), u"/tmp/");
  // If the variable was absent at the start, the unsetenv above has already restored that state.
  if (saved) setenv("TMPDIR", saved->c_str(), 1);
}

TEST(SystemPaths, ModulePathIsTheRunningProgram) {
  const std::u16string path = GetModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], u'/');
  EXPECT_EQ(GetAttributes(path) & kAttrArchive, kAttrArchive);
  // Ties the test to the name of its program: renaming the build target means changing this text.
  EXPECT_NE(path.find(u"tarnex_platform_tests"), std::u16string::npos);
}

TEST(Characters, UpperCaseFollowsUnicode) {
  const std::pair<char16_t, char16_t> cases[] = {
      {u'a', u'A'},           {u'Z', u'Z'}, {u'1', u'1'}, {u'\u00E9', u'\u00C9'},  // é
      {u'\u00FF', u'\u0178'},                                                      // ÿ
      {u'\u03B1', u'\u0391'},                                                      // α
      {u'\u00DF', u'\u00DF'},  // ß has no one-character upper case
      {u'\xD800', u'\xD800'},  // a surrogate half stays
  };
  // The result is a single 16-bit unit, so a letter whose upper case needs two, like ß with SS,
  // must come back unchanged. The step for ÿ from 0x00FF to 0x0178 shows that a fixed distance
  // between cases is not enough.
  for (const auto& [lower, upper] : cases) EXPECT_EQ(ToUpper(lower), upper) << int(lower);
}

TEST(Characters, TickCountMovesForward) {
  const uint32_t first = GetTickCount();
  usleep(20000);
  const uint32_t second = GetTickCount();
  // The counter has 32 bits and wraps to 0, but the unsigned difference stays right: from
  // 0xFFFFFFF0 to 0x00000010 it is 32. Only a lower bound is checked, as a sleep may last longer
  // than asked.
  EXPECT_GE(static_cast<uint32_t>(second - first), 20u);
}

// A child process that holds an fcntl lock of `type` on the file until told to let go.
class LockHolder {
 public:
  // Forks because fcntl locks belong to a process, and one process does not get in the way of its
  // own locks. The child reports y or n through ready_ and then waits on release_. The constructor
  // returns after that answer, so the lock is in place, or known to have failed, before the test
  // goes on.
  LockHolder(const fs::path& path, short type) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Opened for both reading and writing, since a write lock needs a descriptor open for
      // writing and a read lock one open for reading.
      const int fd = open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      lock.l_start = 10;  // part of the file is enough
      lock.l_len = 5;
      // F_SETLK does not wait: if the lock is taken, the child answers n at once and the test does
      // not hang.
      const char ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
      (void)!write(ready_[1], &ok, 1);
      char byte;
      (void)!read(release_[0], &byte, 1);
      // Ending the process drops its lock. _exit skips the exit handlers and buffered output
      // copied from the parent, so the child does not act as a second test program.
      _exit(0);
    }
    // Stays n when the child ends without an answer, so a failed start reads as not locked.
    char ok = 'n';
    if (read(ready_[0], &ok, 1) == 1) locked_ = ok == 'y';
  }
  // Waits for the child to end, so the lock is gone once the destructor returns, and the check
  // after the block relies on that. With no child, or with pipes that were not made, the values of
  // -1 make it skip those steps.
  ~LockHolder() {
    if (pid_ > 0) {
      (void)!write(release_[1], "x", 1);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {ready_[0], ready_[1], release_[0], release_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  bool Locked() const { return locked_; }

 private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST(Locks, AWriteLockOfAnotherProcessIsSeen) {
  TempFolder temp;
  temp.WriteFile("f", std::string(100, 'x'));
  const fs::path path = temp.Native("f");
  EXPECT_FALSE(IsLockedForWriting(temp.Path(u"f")));
  {
    LockHolder writer(path, F_WRLCK);
    ASSERT_TRUE(writer.Locked());
    // The child holds only bytes 10 to 14 of the 100, so the question must cover the whole file
    // and not just its start.
    EXPECT_TRUE(IsLockedForWriting(temp.Path(u"f")));
  }
  // The holder went out of scope at the brace above, and its lock with it.
  EXPECT_FALSE(IsLockedForWriting(temp.Path(u"f")));
  {
    // Readers do not count as writers.
    LockHolder reader(path, F_RDLCK);
    ASSERT_TRUE(reader.Locked());
    EXPECT_FALSE(IsLockedForWriting(temp.Path(u"f")));
  }
  // A file that cannot be opened counts as not locked, so false alone does not prove that the file
  // exists.
  EXPECT_FALSE(IsLockedForWriting(temp.Path(u"missing")));
}

}  // namespace
}  // namespace tarnex

namespace tarnex {
namespace {

// Committing an update deleted the old archive before moving the new one in; a failed move
// then left neither. The replacement is one rename, and a read-only target stays untouched.
TEST(ReplaceFileWith, PutsTheNewFileInPlaceInOneStep) {
  TempFolder temp;
  temp.WriteFile("archive.zip", "old");
  temp.WriteFile("staged", "new");
  // The file to be replaced comes first and the new one second. Unlike MoveFileTo, this call is
  // meant to overwrite.
  ASSERT_TRUE(ReplaceFileWith(temp.Path(u"archive.zip"), temp.Path(u"staged")));
  EXPECT_EQ(temp.ReadFile("archive.zip"), "new");
  EXPECT_FALSE(std::filesystem::exists(temp.Native("staged")));

  temp.WriteFile("staged", "newer");
  ASSERT_TRUE(SetAttributes(temp.Path(u"archive.zip"), kAttrReadOnly));
  // On Linux a rename ignores the write bits of the file it replaces, so the refusal needs a check
  // of its own before the rename. Both files must be left as they were, so that the caller can try
  // again with the staged one.
  EXPECT_FALSE(ReplaceFileWith(temp.Path(u"archive.zip"), temp.Path(u"staged")));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(temp.ReadFile("archive.zip"), "new");
  EXPECT_EQ(temp.ReadFile("staged"), "newer");
}

}  // namespace
}  // namespace tarnex

namespace tarnex {
namespace {

// Linux reports a folder's listing size (4096 and more) as its size; folder entries took it
// into archives without any data, and unzip -t refused them.
TEST(FindFirst, FoldersHaveNoSize) {
  TempFolder temp;
  // The file inside makes the folder non-empty, so the 0 below cannot be explained by an empty
  // folder or be the sum of what it holds.
  temp.WriteFile("sub/a.txt", "abc");
  FindRecord record;
  const FileHandle search = FindFirst(temp.Path(u"sub"), record);
  ASSERT_NE(search, kInvalidHandle);
  FindClose(search);
  EXPECT_NE(record.attributes & kAttrFolder, 0u);
  EXPECT_EQ(record.Size(), 0u);
}

}  // namespace
}  // namespace tarnex
