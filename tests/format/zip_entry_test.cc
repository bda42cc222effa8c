// ZipEntry: filling from and building header records, names and comments in their stored
// and shown forms (OEM, ANSI, UTF-8), compression and password settings, times.
#include "format/zip_entry.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/result_codes.h"
#include "format/extra_field_ext_time.h"
#include "format/header_central.h"
#include "format/header_descriptor.h"
#include "format/header_local.h"
#include "format_test_support.h"
#include "storage/code_page.h"
#include "support/time_zone.h"

namespace tarnex {
namespace {

using testing::AreaOf;
using testing::Bytes;
using testing::Central;
using testing::ExtTime;
using testing::Field;
using testing::Local;
using testing::Recorder;

// Builds the central header of `entry` and reads it back through its bytes into a new entry,
// as copying an entry to another archive and reading that archive does.
struct Reread {
  CentralHeaderRecord written;
  std::vector<uint8_t> bytes;
  ZipEntry entry;
};
Reread WriteAndRead(ZipEntry& entry) {
  Reread r;
  Recorder rec;
  EXPECT_TRUE(entry.BuildCentral(rec.status, &r.written));
  EXPECT_TRUE(r.written.Encode(rec.status, r.bytes));
  CentralHeaderRecord read;
  EXPECT_TRUE(read.Decode(rec.status, std::span(r.bytes).subspan(4)));
  EXPECT_TRUE(r.entry.FillFromCentral(rec.status, &read));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
  return r;
}

std::string NameBytesOf(const std::vector<uint8_t>& centralBytes, size_t length) {
  return std::string(centralBytes.begin() + 46, centralBytes.begin() + 46 + long(length));
}

TEST(ZipEntryTest, DefaultsOfANewEntry) {
  ZipEntry e;
  EXPECT_EQ(e.versionMadeBy, 20);
  EXPECT_EQ(e.versionNeeded, 20);
  EXPECT_EQ(e.flags, 8);
  EXPECT_EQ(e.method, 0);
  EXPECT_EQ(e.skipReason, 0);
  EXPECT_EQ(e.destination, 0);
  EXPECT_TRUE(e.createdFollowsModified);
  EXPECT_TRUE(e.accessedFollowsModified);
  EXPECT_EQ(e.created, e.lastModified);
  EXPECT_EQ(e.lastAccessed, e.lastModified);
  EXPECT_GT(e.lastModified.time.year, 2000);
  EXPECT_TRUE(e.extraFields.empty());
}

// Stored names with `/` and OEM characters.
struct StoredNameCase {
  const char* label;
  std::string stored;
  std::u16string shown;
};

class StoredNameTest : public ::testing::TestWithParam<StoredNameCase> {};

TEST_P(StoredNameTest, ShownWithBackslashesInAnsiAndWrittenBackByteForByte) {
  const StoredNameCase& c = GetParam();
  Recorder rec;
  CentralHeaderRecord header = Central(c.stored);
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &header));
  EXPECT_EQ(e.name, c.shown);
  EXPECT_EQ(e.storedName, c.stored);

  // Copied to another archive: both headers carry the very same bytes.
  ZipEntry copy = e;
  Reread again = WriteAndRead(copy);
  EXPECT_EQ(NameBytesOf(again.bytes, c.stored.size()), c.stored);
  EXPECT_EQ(again.entry.name, c.shown);
  LocalHeaderRecord local;
  ASSERT_TRUE(copy.BuildLocal(rec.status, &local, true));
  EXPECT_EQ(local.name, c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Names, StoredNameTest,
    ::testing::Values(StoredNameCase{"Ascii", "dir/sub/file.txt", u"dir\\sub\\file.txt"},
                      // OEM 0x81 0xE1 are ü and ß.
                      StoredNameCase{"OemUmlauts",
                                     "Ordner/Gr\x81\xe1"
                                     "e.txt",
                                     u"Ordner\\Grüße.txt"},
                      // OEM box drawing has no ANSI form: shown as '?', but the bytes stay.
                      StoredNameCase{"OemWithoutAnsi", "a\xb0/b.txt", u"a?\\b.txt"},
                      StoredNameCase{"Folder", "top/inner/", u"top\\inner\\"}),
    [](const auto& p) { return std::string(p.param.label); });

// A name the OEM page cannot hold was stored with `?` in place of its letters, so every
// reader, this one included, lost it; such a name is stored as UTF-8 with bit 11.
TEST(ZipEntryTest, NameOutsideTheOemPageIsStoredAsUtf8) {
  ZipEntry cyrillic;
  cyrillic.SetComment(std::string_view("caf\xe9"));  // ANSI, set before the name
  cyrillic.SetName(u"docs\\\u041f\u0440\u0438\u0432\u0435\u0442.txt");
  EXPECT_EQ(cyrillic.storedName, "docs/\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt");
  EXPECT_NE(cyrillic.flags & ZipEntry::kFlagUtf8, 0);
  EXPECT_EQ(cyrillic.name, u"docs\\\u041f\u0440\u0438\u0432\u0435\u0442.txt");
  EXPECT_EQ(cyrillic.storedComment, "caf\xc3\xa9");
  EXPECT_EQ(cyrillic.comment, u"caf\u00e9");

  ZipEntry german;  // the OEM page holds it: stored as before
  german.SetName(u"Gr\u00fc\u00dfe.txt");
  EXPECT_EQ(german.storedName,
            "Gr\x81\xe1"
            "e.txt");
  EXPECT_EQ(german.flags & ZipEntry::kFlagUtf8, 0);
}

TEST(ZipEntryTest, SetNameNarrowsToAnsiThenOem) {
  ZipEntry e;
  e.SetName(u"Ordner\\Grüße.txt");
  // ü and ß have OEM forms (a name with characters beyond the OEM page is stored as UTF-8).
  EXPECT_EQ(e.storedName,
            "Ordner/Gr\x81\xe1"
            "e.txt");
  EXPECT_EQ(e.flags & ZipEntry::kFlagUtf8, 0);
  EXPECT_EQ(e.name, u"Ordner\\Grüße.txt");
  e.SetStoredName("x/y", false);
  EXPECT_EQ(e.name, u"x/y");
}

TEST(ZipEntryTest, NameFromArchiveEndsAtNul) {
  ZipEntry e;
  e.SetStoredName(std::string("safe.txt\0../../x", 16), true);
  EXPECT_EQ(e.name, u"safe.txt");
  EXPECT_EQ(e.storedName.size(), 16u);  // still written back as it was
}

// Names written by other systems: UTF-8 by bit 11, by the Unix or macOS host byte, or by
// the Info-ZIP Unicode Path field.
struct Utf8Case {
  const char* label;
  std::string stored;
  uint16_t flags;
  uint16_t madeBy;
  std::u16string shown;
  bool utf8;
};

class Utf8NameTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8NameTest, DecodesAndKeepsTheBytes) {
  const Utf8Case& c = GetParam();
  Recorder rec;
  CentralHeaderRecord header = Central(c.stored, {}, c.flags, c.madeBy);
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &header));
  EXPECT_EQ(e.name, c.shown);
  EXPECT_EQ(e.storedNameUtf8, c.utf8);
  Reread again = WriteAndRead(e);
  EXPECT_EQ(NameBytesOf(again.bytes, c.stored.size()), c.stored);
  EXPECT_EQ(again.written.flags, c.flags);
  EXPECT_EQ(again.written.versionMadeBy, c.madeBy);
  EXPECT_EQ(again.entry.name, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, Utf8NameTest,
    ::testing::Values(Utf8Case{"Bit11",
                               "d/Gr\xc3\xbc\xc3\x9f"
                               "e.txt",
                               0x0800, 20, u"d\\Grüße.txt", true},
                      Utf8Case{"Bit11Cyrillic", "\xd0\x94.txt", 0x0808, 0x033F, u"Д.txt", true},
                      Utf8Case{"UnixHost",
                               "d/Gr\xc3\xbc\xc3\x9f"
                               "e.txt",
                               0, 0x031E, u"d\\Grüße.txt", true},
                      Utf8Case{"MacHost", "\xc3\xa9t\xc3\xa9", 0, 0x1314, u"été", true},
                      // Not valid UTF-8 from a Unix host: OEM as always (0x81 is ü).
                      Utf8Case{"UnixHostOem",
                               "Gr\x81"
                               "n",
                               0, 0x0314, u"Grün", false},
                      // Overlong form of '/' is not valid UTF-8.
                      Utf8Case{"UnixHostOverlong",
                               "a\xc0\xaf"
                               "b",
                               0, 0x0314, u"a?»b", false},
                      // A FAT host's bytes are OEM even when they happen to be valid UTF-8.
                      Utf8Case{"FatHost", "\xc3\xbc", 0, 0x0014, u"??", false},
                      Utf8Case{"NtfsHost", "\xc3\xbc", 0, 0x0B14, u"??", false}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(ZipEntryTest, Bit11CommentIsUtf8AndWrittenBackUnchanged) {
  Recorder rec;
  CentralHeaderRecord header = Central("a.txt", {}, 0x0800);
  header.comment = "caf\xc3\xa9 \xd0\x94";
  header.commentLength = static_cast<uint16_t>(header.comment->size());
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &header));
  EXPECT_EQ(e.comment, u"café Д");
  CentralHeaderRecord built;
  ASSERT_TRUE(e.BuildCentral(rec.status, &built));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(built.Encode(rec.status, bytes));
  EXPECT_EQ(std::string(bytes.end() - 8, bytes.end()), "caf\xc3\xa9 \xd0\x94");
  // A new name of such an entry is stored as UTF-8 too, matching its flag.
  e.SetName(u"dir\\Д");
  EXPECT_EQ(e.storedName, "dir/\xd0\x94");
}

// A writer that sets bit 11 in the central header only. The merge kept only the flags both
// headers claim, so the copy lost bit 11 while its name and comment kept their UTF-8 bytes,
// which the next reading took for OEM: garbled names and comments in the updated archive.
TEST(ZipEntryTest, Bit11OfTheCentralHeaderSurvivesALocalHeaderWithoutIt) {
  Recorder rec;
  CentralHeaderRecord central = Central("Gr\xc3\xbc\xc3\x9f.txt", {}, ZipEntry::kFlagUtf8);
  central.comment = "\xc3\xa9t\xc3\xa9";
  central.commentLength = 5;
  LocalHeaderRecord local = Local(central);
  local.flags = 0;
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &central));
  ASSERT_TRUE(e.MergeLocal(rec.status, &local));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{kWarningHeaderMismatch});
  EXPECT_EQ(e.flags & ZipEntry::kFlagUtf8, ZipEntry::kFlagUtf8);

  Reread again = WriteAndRead(e);
  EXPECT_EQ(again.entry.name, u"Grüß.txt");
  EXPECT_EQ(again.entry.comment, u"été");
  EXPECT_EQ(std::string(again.bytes.end() - 5, again.bytes.end()), "\xc3\xa9t\xc3\xa9");
}

// An entry comment is shown in the ANSI code page, which lacks many OEM characters (box
// drawing, Greek): they became `?` when the comment was converted back, so copying an entry
// to another archive (every update does) destroyed its comment. Unchanged, the comment goes
// back byte for byte; a comment set anew is converted as always.
TEST(ZipEntryTest, CopiedCommentKeepsItsOemBytes) {
  Recorder rec;
  const std::string oem = "\xc9\xcd\xbb \xe4 Gr\x81\xe1";  // box drawing, sigma, Grüß
  CentralHeaderRecord original = Central("a.txt");
  original.storedComment = oem;  // the header as another system wrote it
  original.commentLength = static_cast<uint16_t>(oem.size());
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(original.Encode(rec.status, bytes));
  CentralHeaderRecord read;
  ASSERT_TRUE(read.Decode(rec.status, std::span(bytes).subspan(4)));
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &read));
  EXPECT_EQ(e.comment, u"??? ? Grüß");  // what the ANSI code page can show

  ZipEntry copy = e;
  Reread again = WriteAndRead(copy);
  EXPECT_EQ(std::string(again.bytes.end() - long(oem.size()), again.bytes.end()), oem);
  EXPECT_EQ(again.entry.comment, u"??? ? Grüß");

  copy.SetComment(u"new Σ");
  Reread changed = WriteAndRead(copy);
  EXPECT_EQ(std::string(changed.bytes.end() - 5, changed.bytes.end()), "new ?");
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

Bytes UnicodePath(uint8_t version, std::string_view forName, std::string_view utf8) {
  Bytes d{version};
  testing::Put32(d,
                 static_cast<uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(forName.data()),
                                               static_cast<uInt>(forName.size()))));
  testing::PutText(d, utf8);
  return Field(0x7075, d);
}

struct UnicodePathCase {
  const char* label;
  Bytes field;
  std::u16string shown;
};

class UnicodePathTest : public ::testing::TestWithParam<UnicodePathCase> {};

TEST_P(UnicodePathTest, GivesTheNameOnlyWhenItsCrcMatches) {
  const UnicodePathCase& c = GetParam();
  Recorder rec;
  const std::string stored = "d/Gr?e.txt";
  CentralHeaderRecord header = Central(stored, c.field);
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &header));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
  EXPECT_EQ(e.name, c.shown);
  EXPECT_EQ(e.storedName, stored);
  // The field is copied unchanged, and so stays valid for the unchanged stored name.
  CentralHeaderRecord built;
  ASSERT_TRUE(e.BuildCentral(rec.status, &built));
  EXPECT_EQ(AreaOf(built), c.field);
}

INSTANTIATE_TEST_SUITE_P(
    Crc, UnicodePathTest,
    ::testing::Values(UnicodePathCase{"Matching",
                                      UnicodePath(1, "d/Gr?e.txt",
                                                  "d/Gr\xc3\xbc\xc3\x9f"
                                                  "e.txt"),
                                      u"d\\Grüße.txt"},
                      UnicodePathCase{"StaleCrc",
                                      UnicodePath(1, "other.txt",
                                                  "Gr\xc3\xbc\xc3\x9f"
                                                  "e.txt"),
                                      u"d\\Gr?e.txt"},
                      UnicodePathCase{"UnknownVersion", UnicodePath(2, "d/Gr?e.txt", "x.txt"),
                                      u"d\\Gr?e.txt"},
                      UnicodePathCase{"NoName", UnicodePath(1, "d/Gr?e.txt", ""), u"d\\Gr?e.txt"}),
    [](const auto& p) { return std::string(p.param.label); });

// libarchive marks a folder only by the Unix mode in the high half of the attributes; read
// as DOS bits alone it was a file with no data and failed to extract.
TEST(ZipEntryTest, UnixFolderModeMakesAFolderEntry) {
  struct Case {
    const char* name;
    uint16_t madeBy;
    uint32_t attributes;
    bool folder;
  };
  const Case cases[] = {
      {"d", 0x031E, 0x41ED0000u, true},   // Unix, drwxr-xr-x, no DOS bits
      {"d", 0x031E, 0x81A40000u, false},  // Unix, -rw-r--r--
      {"d", 0x001E, 0x41ED0000u, false},  // FAT host: the high half means nothing
      {"d", 0x031E, 0x41ED0010u, true},   // Info-ZIP: both
      {"d/", 0x031E, 0x01800000u, true},  // Python's zipfile: only the trailing separator
      {"d/", 0x0014, 0x00000000u, true},  // any host
  };
  for (const Case& c : cases) {
    Recorder rec;
    CentralHeaderRecord h = Central(c.name, {}, 0, c.madeBy);
    h.externalAttributes = c.attributes;
    ZipEntry e;
    ASSERT_TRUE(e.FillFromCentral(rec.status, &h));
    EXPECT_EQ(e.IsFolder(), c.folder) << std::hex << c.attributes;
  }
}

TEST(ZipEntryTest, FillFromCentralTakesEveryValue) {
  ScopedTimeZone zone("UTC");
  Recorder rec;
  CentralHeaderRecord h = Central("a.txt", {}, 0x0009, 0x0B17);
  h.comment = "Kommentar \xfc";  // ANSI ü, as the reader leaves it
  h.commentLength = 11;
  h.diskNumber = 2;
  h.internalAttributes = 1;
  h.externalAttributes = 0x21;
  h.localHeaderOffset = 777;
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &h));
  EXPECT_EQ(e.versionMadeBy, 0x0B17);
  EXPECT_EQ(e.flags, 9);
  EXPECT_EQ(e.method, 8);
  EXPECT_EQ(e.crc32, 0x12345678u);
  EXPECT_EQ(e.compressedSize, 100u);
  EXPECT_EQ(e.uncompressedSize, 200u);
  EXPECT_EQ(e.diskNumber, 2);
  EXPECT_EQ(e.internalAttributes, 1);
  EXPECT_EQ(e.externalAttributes, 0x21u);
  EXPECT_EQ(e.localHeaderOffset, 777u);
  EXPECT_EQ(e.checkTime, 0x6000);
  EXPECT_EQ(e.nameLength, 5);
  EXPECT_EQ(e.comment, u"Kommentar ü");
  EXPECT_EQ(e.lastModified.time, (CalendarTime{2023, 9, 1, 12, 0, 0, 0}));
  EXPECT_EQ(e.created, e.lastModified);
  EXPECT_EQ(e.lastAccessed, e.lastModified);
  EXPECT_TRUE(e.centralHeaderRead);
  // Once only.
  EXPECT_FALSE(e.FillFromCentral(rec.status, &h));
  EXPECT_EQ(rec.status.lastCode, terInternalError);
  ZipEntry other;
  EXPECT_FALSE(other.FillFromCentral(rec.status, nullptr));
}

// MergeLocal: which differences are warnings, and which local values win.
struct MergeCase {
  const char* label;
  void (*change)(LocalHeaderRecord&);
  uint16_t centralFlags;
  int warnings;
  void (*check)(const ZipEntry&);
};

class MergeLocalTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeLocalTest, Differences) {
  const MergeCase& c = GetParam();
  Recorder rec;
  CentralHeaderRecord central = Central("a.txt", {}, c.centralFlags);
  LocalHeaderRecord local = Local(central);
  c.change(local);
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &central));
  ASSERT_TRUE(e.MergeLocal(rec.status, &local));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>(size_t(c.warnings), kWarningHeaderMismatch));
  EXPECT_TRUE(e.localHeaderRead);
  c.check(e);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MergeLocalTest,
    ::testing::Values(
        MergeCase{"Same", [](LocalHeaderRecord&) {}, 0, 0,
                  [](const ZipEntry& e) { EXPECT_EQ(e.crc32, 0x12345678u); }},
        MergeCase{"OnlyFlagBits13To15", [](LocalHeaderRecord& l) { l.flags = 0xE000; }, 0x2000, 0,
                  [](const ZipEntry& e) { EXPECT_EQ(e.flags, 0x2000); }},
        MergeCase{"FlagBit1", [](LocalHeaderRecord& l) { l.flags = 0x2002; }, 0xA000, 1,
                  // AND of both, with the entry's bits 13 to 15.
                  [](const ZipEntry& e) { EXPECT_EQ(e.flags, 0xA000); }},
        MergeCase{"Method", [](LocalHeaderRecord& l) { l.method = 0; }, 0, 1,
                  [](const ZipEntry& e) { EXPECT_EQ(e.method, 0); }},
        MergeCase{"DosTime", [](LocalHeaderRecord& l) { l.dosTime = 0x6001; }, 0, 1,
                  [](const ZipEntry& e) {
                    EXPECT_EQ(e.checkTime, 0x6001);
                    EXPECT_EQ(e.lastModified.time.second, 2);
                    EXPECT_EQ(e.created, e.lastModified);
                  }},
        MergeCase{"Sizes", [](LocalHeaderRecord& l) { l.compressedSize = 99; }, 0, 1,
                  [](const ZipEntry& e) { EXPECT_EQ(e.compressedSize, 99u); }},
        MergeCase{"ZeroLocalSizes",
                  [](LocalHeaderRecord& l) { l.crc32 = l.compressedSize = l.uncompressedSize = 0; },
                  0, 1, [](const ZipEntry& e) { EXPECT_EQ(e.compressedSize, 100u); }},
        MergeCase{"ZeroSizesWithDescriptor",
                  [](LocalHeaderRecord& l) { l.crc32 = l.compressedSize = l.uncompressedSize = 0; },
                  8, 0, [](const ZipEntry& e) { EXPECT_EQ(e.crc32, 0x12345678u); }},
        MergeCase{"VersionAndSizes",
                  [](LocalHeaderRecord& l) {
                    l.versionNeeded = 10;
                    l.crc32 = 1;
                  },
                  0, 2,
                  [](const ZipEntry& e) {
                    EXPECT_EQ(e.versionNeeded, 10);
                    EXPECT_EQ(e.crc32, 1u);
                  }}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(ZipEntryTest, MergeLocalPreconditions) {
  Recorder rec;
  CentralHeaderRecord central = Central("a.txt");
  LocalHeaderRecord local = Local(central);
  ZipEntry e;
  EXPECT_FALSE(e.MergeLocal(rec.status, &local));  // central header not read
  ASSERT_TRUE(e.FillFromCentral(rec.status, &central));
  EXPECT_FALSE(e.MergeLocal(rec.status, nullptr));
  EXPECT_TRUE(e.MergeLocal(rec.status, &local));
  EXPECT_FALSE(e.MergeLocal(rec.status, &local));  // twice
  EXPECT_EQ(rec.Codes(), (std::vector<int32_t>{999, 999, 999}));
}

TEST(ZipEntryTest, CentralAfterLocalMustAgreeExceptFlagBits13To15) {
  struct Case {
    void (*change)(CentralHeaderRecord&);
    bool agrees;
  } cases[] = {
      {[](CentralHeaderRecord&) {}, true},
      {[](CentralHeaderRecord& c) { c.flags = 0xE000; }, true},
      {[](CentralHeaderRecord& c) { c.flags = 1; }, false},
      {[](CentralHeaderRecord& c) { c.crc32 = 1; }, false},
      {[](CentralHeaderRecord& c) { c.dosTime = 1; }, false},
      {[](CentralHeaderRecord& c) { c.name = "A.txt"; }, false},
  };
  for (const Case& c : cases) {
    Recorder rec;
    CentralHeaderRecord central = Central("a.txt");
    ZipEntry e;
    // An entry whose local header came first.
    LocalHeaderRecord l = Local(central);
    e.versionNeeded = l.versionNeeded;
    e.flags = l.flags;
    e.method = l.method;
    e.dosTime = e.checkTime = l.dosTime;
    e.dosDate = l.dosDate;
    e.nameLength = l.nameLength;
    e.crc32 = l.crc32;
    e.compressedSize = l.compressedSize;
    e.uncompressedSize = l.uncompressedSize;
    e.SetStoredName(*l.name, true);
    e.localHeaderRead = true;
    c.change(central);
    EXPECT_EQ(e.FillFromCentral(rec.status, &central), c.agrees);
    EXPECT_EQ(rec.Codes(),
              c.agrees ? std::vector<int32_t>{} : std::vector<int32_t>{tsrCentralHeaderData});
    if (!c.agrees) {
      EXPECT_EQ(rec.listener.records[0].second, kSeveritySkip);
    }
  }
}

TEST(ZipEntryTest, CheckDescriptor) {
  Recorder rec;
  CentralHeaderRecord central = Central("a.txt", {}, 8);
  LocalHeaderRecord local = Local(central);
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &central));
  DataDescriptorRecord d;
  EXPECT_FALSE(e.CheckDescriptor(rec.status, &d));  // local header not read: 999
  ASSERT_TRUE(e.MergeLocal(rec.status, &local));
  ASSERT_TRUE(e.BuildDescriptor(rec.status, &d));
  EXPECT_TRUE(e.CheckDescriptor(rec.status, &d));
  d.uncompressedSize = 1;
  EXPECT_FALSE(e.CheckDescriptor(rec.status, &d));
  EXPECT_FALSE(e.BuildDescriptor(rec.status, nullptr));
  EXPECT_EQ(rec.Codes(), (std::vector<int32_t>{999, tsrDescriptorHeaderData, 999}));

  // Without a central header the descriptor gives the values.
  ZipEntry fresh;
  fresh.localHeaderRead = true;
  d = DataDescriptorRecord{7, 8, 9};
  EXPECT_TRUE(fresh.CheckDescriptor(rec.status, &d));
  EXPECT_EQ(fresh.crc32, 7u);
  EXPECT_EQ(fresh.uncompressedSize, 9u);
}

TEST(ZipEntryTest, BuildCentralAndLocalCarryTheEntry) {
  ScopedTimeZone zone("UTC");
  Recorder rec;
  ZipEntry e;
  e.SetName(u"dir\\file.txt");
  e.SetComment(u"note");
  e.SetLastModified(EntryTime::FromCalendar({2001, 2, 3, 4, 5, 6, 0}));
  e.crc32 = 0xCAFEBABE;
  e.compressedSize = 10;
  e.uncompressedSize = 20;
  e.externalAttributes = 0x20;
  e.diskNumber = 1;
  e.localHeaderOffset = 1234;
  CentralHeaderRecord c;
  ASSERT_TRUE(e.BuildCentral(rec.status, &c));
  EXPECT_EQ(c.name, "dir/file.txt");
  EXPECT_EQ(c.nameLength, 12);
  EXPECT_EQ(c.comment, "note");
  EXPECT_EQ(c.commentLength, 4);
  EXPECT_EQ(c.dosDate, (21 << 9) | (2 << 5) | 3);
  EXPECT_EQ(c.dosTime, (4 << 11) | (5 << 5) | 3);
  EXPECT_EQ(c.crc32, 0xCAFEBABEu);
  EXPECT_EQ(c.externalAttributes, 0x20u);
  EXPECT_EQ(c.diskNumber, 1);
  EXPECT_EQ(c.localHeaderOffset, 1234u);
  EXPECT_EQ(c.extraLength, 0);

  // A time the DOS format cannot hold leaves 0.
  e.SetLastModified(EntryTime::FromCalendar({1975, 1, 1, 0, 0, 0, 0}));
  LocalHeaderRecord l;
  ASSERT_TRUE(e.BuildLocal(rec.status, &l, true));
  EXPECT_EQ(l.dosDate, 0);
  EXPECT_EQ(l.dosTime, 0);
  EXPECT_EQ(l.name, "dir/file.txt");
  EXPECT_FALSE(e.BuildCentral(rec.status, nullptr));
  EXPECT_FALSE(e.BuildLocal(rec.status, nullptr, true));
  EXPECT_EQ(rec.Codes(), (std::vector<int32_t>{999, 999}));
}

// An entry read from an archive keeps the DOS date and time of its headers when it is written
// again. They were taken anew from `lastModified`, which a time field had refined (here a
// 0x5455 written in another zone): an encrypted entry with a data descriptor checks its
// password against the DOS time, so the copy refused its own password; a DOS date that is no
// date at all became 0.
TEST(ZipEntryTest, CopiedEntryKeepsTheDosTimeOfItsHeaders) {
  ScopedTimeZone zone("XST-3");
  struct Case {
    const char* what;
    uint16_t dosDate;
    uint16_t dosTime;
    Bytes extra;
  } cases[] = {
      {"a time stamp of 12:00 UTC beside 12:00 local", 0x5721, 0x6000,
       Field(kExtraIdExtTimeStamp, ExtTime(1, {1693569600}))},
      {"a month 0", (43 << 9) | 1, 0x6000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    CentralHeaderRecord central =
        Central("secret.txt", c.extra, ZipEntry::kFlagEncrypted | ZipEntry::kFlagDataDescriptor);
    central.dosDate = c.dosDate;
    central.dosTime = c.dosTime;
    LocalHeaderRecord local = Local(central, c.extra);
    ZipEntry e;
    ASSERT_TRUE(e.FillFromCentral(rec.status, &central));
    ASSERT_TRUE(e.MergeLocal(rec.status, &local));
    EXPECT_EQ(e.checkTime, c.dosTime);

    ZipEntry copy = e;
    CentralHeaderRecord builtCentral;
    LocalHeaderRecord builtLocal;
    ASSERT_TRUE(copy.BuildCentral(rec.status, &builtCentral));
    ASSERT_TRUE(copy.BuildLocal(rec.status, &builtLocal, true));
    EXPECT_EQ(builtCentral.dosDate, c.dosDate);
    EXPECT_EQ(builtCentral.dosTime, c.dosTime);
    EXPECT_EQ(builtLocal.dosDate, c.dosDate);
    EXPECT_EQ(builtLocal.dosTime, c.dosTime);
    EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
  }
}

TEST(ZipEntryTest, LocalHeaderRewrittenInPlaceKeepsItsExtraLength) {
  Recorder rec;
  ZipEntry e;
  e.SetName(u"a.txt");
  ASSERT_TRUE(e.BuildExtraFields(rec.status, tehExtTimeStamp | tehFileTimes));
  LocalHeaderRecord first;
  ASSERT_TRUE(e.BuildLocal(rec.status, &first, true));
  EXPECT_EQ(first.extraLength, 9 + 8);  // 0x5455 of 5 bytes, 0x000A of 4
  EXPECT_EQ(e.localExtraLength, first.extraLength);
  e.compressedSize = 55;
  LocalHeaderRecord again;
  ASSERT_TRUE(e.BuildLocal(rec.status, &again, false));
  EXPECT_EQ(again.extraLength, first.extraLength);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(again.Encode(rec.status, false, bytes));
  EXPECT_EQ(bytes.size(), 30u + 5u);  // no extra bytes: the first ones stay in the archive
  EXPECT_EQ(bytes[18], 55);
}

TEST(ZipEntryTest, SetCompressionLevels) {
  struct Case {
    int32_t level;
    int32_t method;
    uint16_t wantMethod;
    uint16_t wantVersion;
    uint16_t wantOptionBits;
  } cases[] = {
      {0, 8, 0, 10, 0},
      {6, 0, 0, 10, 0},
      {1, 8, 8, 20, 4},
      {2, 8, 8, 20, 4},
      {3, 8, 8, 20, 0},
      {7, 8, 8, 20, 0},
      {8, 8, 8, 20, 2},
      {9, 8, 8, 20, 2},
      // Outside 0 to 9: the option bits are cleared and nothing else changes.
      {10, 8, 99, 99, 0},
      {-1, 8, 99, 99, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << " method " << c.method);
    ZipEntry e;
    e.method = 99;
    e.versionNeeded = 99;
    e.flags = 0x0F;  // encrypted, both option bits, descriptor
    e.SetCompression(c.level, c.method);
    EXPECT_EQ(e.method, c.wantMethod);
    EXPECT_EQ(e.versionNeeded, c.wantVersion);
    EXPECT_EQ(e.flags, 0x09 | c.wantOptionBits);
  }
}

TEST(ZipEntryTest, SetPassword) {
  ZipEntry e;
  e.SetPassword("secret", true);
  EXPECT_EQ(e.password, "secret");
  EXPECT_EQ(e.flags & 1, 1);
  e.SetPassword(std::string(100, 'x'), false);
  EXPECT_EQ(e.password, std::string(79, 'x'));
  EXPECT_EQ(e.flags & 1, 1);
  e.SetPassword("", false);
  EXPECT_EQ(e.password, "");
  EXPECT_EQ(e.flags & 1, 1);
  e.SetPassword("", true);
  EXPECT_EQ(e.flags & 1, 0);
}

TEST(ZipEntryTest, CommentsInBothForms) {
  ZipEntry e;
  e.SetComment(std::string_view("caf\xe9"));  // ANSI é
  EXPECT_EQ(e.comment, u"café");
  e.SetComment(u"Д and €");
  EXPECT_EQ(e.storedComment, "? and \x80");
  EXPECT_EQ(e.comment, u"? and €");
  e.SetComment(std::string_view());
  EXPECT_EQ(e.comment, u"");
  EXPECT_EQ(e.storedComment, "");
}

TEST(ZipEntryTest, TimeSettersFollowModification) {
  const EntryTime t1 = EntryTime::FromCalendar({2010, 1, 1, 0, 0, 0, 0});
  const EntryTime t2 = EntryTime::FromCalendar({2011, 1, 1, 0, 0, 0, 0});
  const EntryTime t3 = EntryTime::FromCalendar({2012, 1, 1, 0, 0, 0, 0});
  ZipEntry e;
  e.SetLastModified(t1);
  EXPECT_EQ(e.created, t1);
  EXPECT_EQ(e.lastAccessed, t1);
  e.SetCreated(t2);
  EXPECT_FALSE(e.createdFollowsModified);
  e.SetLastModified(t3);
  EXPECT_EQ(e.created, t2);
  EXPECT_EQ(e.lastAccessed, t3);
  e.SetLastAccessed(t1);
  EXPECT_FALSE(e.accessedFollowsModified);
  e.SetLastModified(t2);
  EXPECT_EQ(e.lastAccessed, t1);
}

TEST(ZipEntryTest, CopyIsDeepAndClonesExtraFields) {
  Recorder rec;
  const Bytes unknown = Field(0xCAFE, {1, 2, 3});
  CentralHeaderRecord h =
      Central("a.txt", testing::Concat({unknown, Field(0x5455, {1, 0, 0, 0, 0})}));
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &h));
  e.SetPassword("pw", true);
  ZipEntry copy = e;
  ASSERT_EQ(copy.extraFields.size(), 2u);
  EXPECT_NE(copy.extraFields.at(0), e.extraFields.at(0));
  EXPECT_NE(dynamic_cast<ExtTimeStampField*>(copy.extraFields.at(1)), nullptr);
  e.extraFields.Clear();
  e.storedName = "changed";
  e.password.clear();
  EXPECT_EQ(copy.storedName, "a.txt");
  EXPECT_EQ(copy.password, "pw");
  ASSERT_TRUE(copy.extraFields.at(0)->centralRaw.has_value());
  EXPECT_EQ(*copy.extraFields.at(0)->centralRaw, (Bytes{1, 2, 3}));
  ZipEntry assigned;
  assigned = copy;
  EXPECT_EQ(assigned.extraFields.size(), 2u);
}

}  // namespace
}  // namespace tarnex
