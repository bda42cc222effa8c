// CreateDestination and FinishDestination: folders made with their parents, a read-only file
// replaced, times and attributes set on the extracted file, volume labels through the volume
// services.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "format_test_support.h"
#include "storage/platform_files.h"
#include "storage/volume_services.h"
#include "support/temp_folder.h"
#include "support/time_zone.h"

namespace tarnex {
namespace {

using testing::Recorder;

// A failed stat adds a test failure but does not stop the caller. The structure starts out zeroed,
// so the mode is then 0 and Writable answers false for a missing file.
mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// Looks at the owner's write bit itself and not at whether this process could write: 0644 gives
// true, 0444 gives false, for the superuser too.
bool Writable(const std::filesystem::path& p) {
  return (ModeOf(p) & S_IWUSR) != 0;
}

// The name and the disk path come from the same relative path, so the file made can be looked up
// in the folder under the entry's name. Nothing is created on disk here.
ZipEntry EntryAt(const TempFolder& folder, std::u16string_view relative, uint32_t attributes) {
  ZipEntry e;
  e.SetName(relative);
  e.diskPath = folder.Path(relative);
  e.externalAttributes = attributes;
  return e;
}

// ASSERT_TRUE leaves only this helper, so after a failed write the calling test goes on. The
// handle stays open, and the caller passes it to FinishDestination.
void WriteAll(FileHandle handle, std::string_view data) {
  uint32_t done = 0;
  ASSERT_TRUE(WriteFileData(handle, data.data(), static_cast<uint32_t>(data.size()), done));
}

TEST(ZipEntryDestinationTest, CreatesTheFileWithItsFoldersAndFinishesIt) {
  ScopedTimeZone zone("XST-3");
  TempFolder folder;
  Recorder rec;
  ZipEntry e = EntryAt(folder, u"a/b/c.txt", kAttrReadOnly | kAttrArchive);
  // The zone must be set before this, since the calendar time is local. In a POSIX zone string the
  // number is what is added to reach UTC, so XST-3 lies three hours east and 07:08:10 becomes
  // 04:08:10.
  e.SetLastModified(EntryTime::FromCalendar({2020, 5, 6, 7, 8, 10, 0}));
  FileHandle handle = kInvalidHandle;
  ASSERT_TRUE(e.CreateDestination(rec.status, &handle));
  ASSERT_NE(handle, kInvalidHandle);
  WriteAll(handle, "data");
  ASSERT_TRUE(e.FinishDestination(rec.status, handle));
  EXPECT_EQ(folder.ReadFile("a/b/c.txt"), "data");
  EXPECT_FALSE(Writable(folder.Native("a/b/c.txt")));  // read-only is the write permission
  struct stat st {};
  ASSERT_EQ(::stat(folder.Native("a/b/c.txt").c_str(), &st), 0);
  // 07:08:10 three hours east of UTC.
  EXPECT_EQ(st.st_mtime, 1588738090);  // 04:08:10 UTC
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

TEST(ZipEntryDestinationTest, ReplacesAReadOnlyFile) {
  TempFolder folder;
  folder.WriteFile("old.txt", "old contents");
  ASSERT_TRUE(SetAttributes(folder.Path(u"old.txt"), kAttrReadOnly));
  // Makes sure the setup took hold; with a writable file the test would pass without ever meeting
  // the read-only case.
  ASSERT_FALSE(Writable(folder.Native("old.txt")));
  Recorder rec;
  ZipEntry e = EntryAt(folder, u"old.txt", kAttrArchive);
  FileHandle handle = kInvalidHandle;
  ASSERT_TRUE(e.CreateDestination(rec.status, &handle));
  WriteAll(handle, "new");
  ASSERT_TRUE(e.FinishDestination(rec.status, handle));
  EXPECT_EQ(folder.ReadFile("old.txt"), "new");
  // The new entry carries only the archive attribute, so a writable result shows that the old
  // file's read-only state was not passed on.
  EXPECT_TRUE(Writable(folder.Native("old.txt")));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

// A file in a folder without write permission cannot be deleted even after its attributes
// were reset: skipped with 113, and its attributes are put back.
TEST(ZipEntryDestinationTest, FileThatCannotBeDeletedIsSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempFolder folder;
  folder.WriteFile("locked/file.txt", "keep");
  ASSERT_TRUE(SetAttributes(folder.Path(u"locked/file.txt"), kAttrReadOnly));
  // Deleting a file needs write permission on its folder, not on the file. Mode 0555 takes that
  // away but keeps the folder searchable, so the owner can still change the file's own attributes.
  ASSERT_EQ(::chmod(folder.Native("locked").c_str(), 0555), 0);
  Recorder rec;
  ZipEntry e = EntryAt(folder, u"locked/file.txt", kAttrArchive);
  FileHandle handle = kInvalidHandle;
  EXPECT_FALSE(e.CreateDestination(rec.status, &handle));
  EXPECT_EQ(handle, kInvalidHandle);
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{tsrAccessDenied});
  EXPECT_EQ(rec.listener.records[0].second, kSeveritySkip);
  EXPECT_FALSE(Writable(folder.Native("locked/file.txt")));
  EXPECT_EQ(folder.ReadFile("locked/file.txt"), "keep");
}

TEST(ZipEntryDestinationTest, FoldersAndWhatStopsThem) {
  TempFolder folder;
  Recorder rec;
  // A read-only folder entry: made, no handle, and still writable afterwards so that the
  // entries inside it can be extracted.
  ZipEntry dir = EntryAt(folder, u"x/y", kAttrFolder | kAttrReadOnly);
  // A value that is neither invalid nor real, so the check below proves that CreateDestination
  // overwrote it.
  FileHandle handle = 1234;
  ASSERT_TRUE(dir.CreateDestination(rec.status, &handle));
  EXPECT_EQ(handle, kInvalidHandle);
  ASSERT_TRUE(dir.FinishDestination(rec.status, handle));
  EXPECT_TRUE(std::filesystem::is_directory(folder.Native("x/y")));
  EXPECT_TRUE(Writable(folder.Native("x/y")));
  ZipEntry inside = EntryAt(folder, u"x/y/f.txt", 0);
  ASSERT_TRUE(inside.CreateDestination(rec.status, nullptr));  // closed at once
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.Native("x/y/f.txt")));
  // The recorder serves the whole test and its codes add up. Being empty here means that the
  // single code expected further down comes from the blocked entry alone.
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});

  // A file standing where a folder must be made.
  folder.WriteFile("plain", "");
  ZipEntry blocked = EntryAt(folder, u"plain/f.txt", 0);
  EXPECT_FALSE(blocked.CreateDestination(rec.status, &handle));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{tsrCreateFolder});

  // An entry without a disk path has no destination: creating it is an internal error, while
  // finishing it with the invalid handle succeeds.
  ZipEntry memory;
  EXPECT_FALSE(memory.CreateDestination(rec.status, &handle));
  EXPECT_EQ(rec.status.lastCode, terInternalError);
  EXPECT_TRUE(memory.FinishDestination(rec.status, kInvalidHandle));
}

// Keeps the label in memory so that no real volume is touched. SetLabel notes the root it was
// given even when it refuses, and a refusal leaves the label as it was and reports its reason
// through the last error.
class LabelDouble : public VolumeServices {
 public:
  int DriveKind(std::u16string_view) override { return kDriveRemovable; }
  bool FreeSpace(std::u16string_view, uint64_t& freeBytes) override {
    freeBytes = 1 << 20;
    return true;
  }
  bool GetLabel(std::u16string_view, std::u16string& out) override {
    out = label;
    return true;
  }
  bool SetLabel(std::u16string_view path, std::optional<std::u16string_view> newLabel) override {
    root = path;
    if (!accept) {
      SetLastError(lastError);
      return false;
    }
    // A call without a new label clears the stored one, which then reads as empty.
    label = newLabel.value_or(u"");
    return true;
  }
  bool accept = true;
  uint32_t lastError = kErrorAccessDenied;
  std::u16string label;
  std::u16string root;
};

TEST(ZipEntryDestinationTest, VolumeLabelEntrySetsTheLabelAndMakesNoFile) {
  TempFolder folder;
  LabelDouble volumes;
  // The installed services are shared by the process, and this double lives on the test's stack.
  // The previous services must be back before it goes out of scope; the checks in between are
  // EXPECTs, so a failing one does not skip the restore.
  VolumeServices* previous = InstallVolumeServices(&volumes);
  Recorder rec;
  ZipEntry label = EntryAt(folder, u"BACKUP", kAttrVolume);
  FileHandle handle = 99;
  EXPECT_TRUE(label.CreateDestination(rec.status, &handle));
  EXPECT_EQ(handle, kInvalidHandle);
  EXPECT_EQ(volumes.label, u"BACKUP");
  EXPECT_EQ(volumes.root, u"/");  // the root of the destination, with its separator
  EXPECT_FALSE(std::filesystem::exists(folder.Native("BACKUP")));

  // The double now refuses with its default error, access denied, which is reported as a label
  // that cannot be set.
  volumes.accept = false;
  EXPECT_FALSE(label.CreateDestination(rec.status, &handle));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{tsrCannotSetVolumeLabel});

  // Volumes without labels at all (the system's own services here): nothing to do.
  volumes.lastError = kErrorCallNotImplemented;
  // SetLabel still refuses here and only the error code differs. That alone turns the result into
  // success, and the list below keeps its one earlier code.
  EXPECT_TRUE(label.CreateDestination(rec.status, &handle));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{tsrCannotSetVolumeLabel});
  EXPECT_FALSE(std::filesystem::exists(folder.Native("BACKUP")));
  InstallVolumeServices(previous);
}

}  // namespace
}  // namespace tarnex
