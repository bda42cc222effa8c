// The Unicode name and comment field (0x554E): its two forms, the sizes written, the
// warnings for sizes (313) and for forms that disagree (314), and what the entry gets.
#include <gtest/gtest.h>

#include "engine/result_codes.h"
#include "format/extra_field_unicode.h"
#include "format/header_central.h"
#include "format/header_local.h"
#include "format/zip_entry.h"
#include "format_test_support.h"

namespace tarnex {
namespace {

using testing::AreaOf;
using testing::Bytes;
using testing::Field;
using testing::Put16;
using testing::Recorder;

// Checks how UnicodeField writes, reads and copies its data, both alone and through ZipEntry and
// the two header records. LocalData and CentralData build the expected bytes independently:
// signature, 16-bit counts of UTF-16 units, then the units in little-endian order. Zip makes both
// headers from a name and comment, which the round-trip tests give to FillFromCentral and then
// MergeLocal; the parameterized suite parses raw areas in either order. Warnings do not make a
// call fail, so tests compare the codes kept by a Recorder.
Bytes LocalData(std::u16string_view name, std::string_view signature = "NUVD") {
  Bytes b;
  testing::PutText(b, signature);
  Put16(b, static_cast<uint16_t>(name.size()));
  for (char16_t c : name) Put16(b, c);
  return b;
}

// The central form puts both counts before either text, so its fixed part is 8 bytes against 6
// locally. A five-unit name with a two-unit comment takes 8 + 10 + 4 = 22 bytes.
Bytes CentralData(std::u16string_view name, std::u16string_view comment,
                  std::string_view signature = "NUVD") {
  Bytes b;
  testing::PutText(b, signature);
  Put16(b, static_cast<uint16_t>(name.size()));
  Put16(b, static_cast<uint16_t>(comment.size()));
  for (char16_t c : name) Put16(b, c);
  for (char16_t c : comment) Put16(b, c);
  return b;
}

// The field of a file being zipped and the headers built with it.
struct Zipped {
  ZipEntry entry;
  LocalHeaderRecord local;
  CentralHeaderRecord central;
};
// Name and comment are set first because the extra fields and both headers are made from the
// entry. The function returns void because the ASSERT macros leave it with a plain return.
void Zip(Zipped& z, std::u16string_view name, std::u16string_view comment) {
  Recorder rec;
  z.entry.SetName(name);
  z.entry.SetComment(comment);
  ASSERT_TRUE(z.entry.BuildExtraFields(rec.status, tehFileTimes | tehUnicode));
  ASSERT_TRUE(z.entry.BuildLocal(rec.status, &z.local, true));
  ASSERT_TRUE(z.entry.BuildCentral(rec.status, &z.central));
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

TEST(UnicodeFieldTest, GrusseWithTheDefaultExtraHeaders) {
  Zipped z;
  Zip(z, u"Grüße.txt", u"");
  // 0x000A: 4 + 4 locally, 4 + 32 centrally; then 0x554E; then Info-ZIP's 0x7075 with the
  // name in UTF-8 (11 bytes) for readers that do not know 0x554E.
  const Bytes local = AreaOf(z.local);
  // Nine UTF-16 units take 18 bytes, so the 0x554E field is 4 + 6 + 18 = 28 bytes and runs from 8
  // to 36. The second count makes the central one 30, from 36 to 66.
  ASSERT_EQ(local.size(), 8u + 4u + 6u + 18u + 4u + 5u + 11u);
  EXPECT_EQ(Bytes(local.begin() + 8, local.begin() + 36), Field(0x554E, LocalData(u"Grüße.txt")));
  const Bytes central = AreaOf(z.central);
  ASSERT_EQ(central.size(), 36u + 4u + 8u + 18u + 4u + 5u + 11u);
  EXPECT_EQ(Bytes(central.begin() + 36, central.begin() + 66),
            Field(0x554E, CentralData(u"Grüße.txt", u"")));
  const Bytes path(central.begin() + 66, central.end());
  EXPECT_EQ(path[0] | (path[1] << 8), 0x7075);
  EXPECT_EQ(path[4], 1);  // version
  // The text starts at 9, after ID and size (4 bytes), version (1) and the CRC-32 of the stored
  // name (4). The literal is split because the hex escape would otherwise take the following "e"
  // as another digit.
  EXPECT_EQ(std::string(path.begin() + 9, path.end()),
            "Gr\xc3\xbc\xc3\x9f"
            "e.txt");
  // Read back, the field agrees with the stored name and gives the same name.
  Recorder rec;
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &z.central));
  EXPECT_EQ(e.name, u"Grüße.txt");
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

TEST(UnicodeFieldTest, ReadingBackGivesTheFullName) {
  Recorder rec;
  Zipped z;
  // Д has no form in either 8-bit code page, so the stored name is UTF-8 (bit 11).
  Zip(z, u"dir\\Grüße Д.txt", u"note");
  ASSERT_EQ(*z.central.name,
            "dir/Gr\xc3\xbc\xc3\x9f"
            "e \xd0\x94.txt");
  EXPECT_NE(z.central.flags & ZipEntry::kFlagUtf8, 0);
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &z.central));
  EXPECT_EQ(e.name, u"dir\\Grüße Д.txt");
  EXPECT_EQ(e.comment, u"note");
  // The local form carries the same name but no comment. Since the two agree, the name keeps its
  // backslash and the stored bytes keep their slash.
  ASSERT_TRUE(e.MergeLocal(rec.status, &z.local));
  EXPECT_EQ(e.name, u"dir\\Grüße Д.txt");
  EXPECT_EQ(e.storedName,
            "dir/Gr\xc3\xbc\xc3\x9f"
            "e \xd0\x94.txt");
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

// An archive made where the OEM page is 850: its stored bytes for 'ø' (0x9B) are not what
// this system's pages would make of the name ('?'). The field gives the name; the bytes stay,
// so the local header (which has the same bytes) still matches and a copy writes them again.
TEST(UnicodeFieldTest, StoredBytesOfAnotherCodePageAreKept) {
  Recorder rec;
  CentralHeaderRecord h = testing::Central("\x9b.txt", Field(0x554E, CentralData(u"ø.txt", u"")));
  LocalHeaderRecord l = testing::Local(h, Field(0x554E, LocalData(u"ø.txt")));
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &h));
  ASSERT_TRUE(e.MergeLocal(rec.status, &l));
  EXPECT_EQ(e.name, u"ø.txt");
  EXPECT_EQ(e.storedName, "\x9b.txt");
  EXPECT_EQ(*l.name, e.storedName);
  CentralHeaderRecord copy;
  // This entry was read, not named by SetName. Making the bytes again from the 16-bit name would
  // lose 0x9B, and the copy would carry another name than its source.
  ASSERT_TRUE(e.BuildCentral(rec.status, &copy));
  EXPECT_EQ(copy.name, "\x9b.txt");
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

TEST(UnicodeFieldTest, CommentKeepsOnlyWhatTheAnsiPageHolds) {
  Recorder rec;
  ZipEntry zipped;
  zipped.SetName(u"a.txt");
  zipped.comment = u"Д€";  // the 16-bit comment, beyond the ANSI page
  ASSERT_TRUE(zipped.BuildExtraFields(rec.status, tehUnicode));
  CentralHeaderRecord h;
  ASSERT_TRUE(zipped.BuildCentral(rec.status, &h));
  // Written in full into the central field...
  EXPECT_EQ(AreaOf(h), Field(0x554E, CentralData(u"a.txt", u"Д€")));
  // ...and read back narrowed to the ANSI page.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(h.Encode(rec.status, bytes));
  CentralHeaderRecord read;
  ASSERT_TRUE(read.Decode(rec.status, std::span(bytes).subspan(4)));
  ZipEntry e;
  ASSERT_TRUE(e.FillFromCentral(rec.status, &read));
  // The ANSI page has no Д, which becomes a question mark, but it holds the euro sign as 0x80.
  EXPECT_EQ(e.comment, u"?€");
  EXPECT_EQ(e.storedComment, "?\x80");
  // Only the entry's comment is narrowed. The parsed field keeps both characters, so the full text
  // has to be taken from here.
  auto* field = dynamic_cast<UnicodeField*>(e.extraFields.at(0));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->unicodeComment, u"Д€");
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

struct FormsCase {
  const char* label;
  Bytes central;  // field data, or empty for none
  Bytes local;
  // Order decides the result when the forms disagree, because the one parsed first sets the name
  // the other is compared with.
  bool localFirst;
  std::vector<int32_t> codes;
  std::u16string name;
  std::u16string comment;
};

class UnicodeFormsTest : public ::testing::TestWithParam<FormsCase> {};

TEST_P(UnicodeFormsTest, SizesAndMismatches) {
  const FormsCase& c = GetParam();
  Recorder rec;
  ZipEntry e;
  // No case has this name in its field, so finding it afterwards shows that the field was refused
  // or absent.
  e.SetStoredName("stored.txt", true);
  auto parse = [&](const Bytes& data, bool local) {
    if (data.empty()) return;
    const Bytes area = Field(0x554E, data);
    const auto length = static_cast<uint16_t>(area.size());
    // Parsing has to return true even where a warning is expected: bad data costs the field, not
    // the whole entry.
    ASSERT_TRUE(local ? e.extraFields.ParseLocalArea(rec.status, area.data(), length, e)
                      : e.extraFields.ParseCentralArea(rec.status, area.data(), length, e));
  };
  if (c.localFirst) {
    parse(c.local, true);
    parse(c.central, false);
  } else {
    parse(c.central, false);
    parse(c.local, true);
  }
  EXPECT_EQ(rec.Codes(), c.codes);
  EXPECT_EQ(e.name, c.name);
  EXPECT_EQ(e.comment, c.comment);
}

// Trailing bytes are not ignored. Central data for "Grüße.txt" without a comment is 26 bytes, so
// 27 must be refused.
Bytes OneByteOff(Bytes b) {
  b.push_back(0);
  return b;
}

// Sizes must match the counts exactly, and seven bytes cannot hold even the central form's fixed
// part. On disagreement the first form stays and the second is dropped whole: in
// NamesDifferLocalFirst the name stays A and the central comment is not taken, while LocalFirst
// does take it. Equal lengths with other letters give twrUnicodeData, but 9 units against 10 give
// twrUnicodeSize. A count of zero is valid, so EmptyName replaces the stored name with an empty
// one.
INSTANTIATE_TEST_SUITE_P(
    Forms, UnicodeFormsTest,
    ::testing::Values(FormsCase{"BothAgree",
                                CentralData(u"Grüße.txt", u"c"),
                                LocalData(u"Grüße.txt"),
                                false,
                                {},
                                u"Grüße.txt",
                                u"c"},
                      FormsCase{"LocalFirst",
                                CentralData(u"Grüße.txt", u"c"),
                                LocalData(u"Grüße.txt"),
                                true,
                                {},
                                u"Grüße.txt",
                                u"c"},
                      FormsCase{"CentralOneByteOff",
                                OneByteOff(CentralData(u"Grüße.txt", u"")),
                                {},
                                false,
                                {twrUnicodeSize},
                                u"stored.txt",
                                u""},
                      FormsCase{"CentralTooShort",
                                Bytes{'N', 'U', 'V', 'D', 0, 0, 0},
                                {},
                                false,
                                {twrUnicodeSize},
                                u"stored.txt",
                                u""},
                      FormsCase{"LocalOneByteOff",
                                {},
                                OneByteOff(LocalData(u"x")),
                                false,
                                {twrUnicodeSize},
                                u"stored.txt",
                                u""},
                      FormsCase{"NamesDiffer",
                                CentralData(u"Grüße.txt", u""),
                                LocalData(u"Gruße.txt"),
                                false,
                                {twrUnicodeData},
                                u"Grüße.txt",
                                u""},
                      FormsCase{"LengthsDiffer",
                                CentralData(u"Grüße.txt", u""),
                                LocalData(u"Grüße.txt2"),
                                false,
                                {twrUnicodeSize},
                                u"Grüße.txt",
                                u""},
                      FormsCase{"NamesDifferLocalFirst",
                                CentralData(u"B", u"c"),
                                LocalData(u"A"),
                                true,
                                {twrUnicodeData},
                                u"A",
                                u""},
                      FormsCase{"OtherSignatureAccepted",
                                CentralData(u"Grüße.txt", u"", "XXXX"),
                                {},
                                false,
                                {},
                                u"Grüße.txt",
                                u""},
                      FormsCase{"EmptyName", CentralData(u"", u""), {}, false, {}, u"", u""}),
    [](const auto& p) { return std::string(p.param.label); });

// Too little room gives a warning and size 0 but still returns true, so the caller can go on
// without the field. The limit covers the data without ID and size: for three units that is 4 + 2
// + 6 = 12 locally and 4 + 4 + 6 = 14 centrally.
TEST(UnicodeFieldTest, FieldThatDoesNotFitIsLeftOut) {
  Recorder rec;
  ZipEntry e;
  e.SetName(u"abc");
  UnicodeField field;
  uint8_t buffer[16];
  uint16_t size = 0;
  ASSERT_TRUE(field.WriteLocal(rec.status, buffer, 11, size, e));  // needs 12
  EXPECT_EQ(size, 0);
  ASSERT_TRUE(field.WriteCentral(rec.status, buffer, 13, size, e));  // needs 14
  EXPECT_EQ(size, 0);
  // The limit is inclusive: exactly 12 bytes fit, and no third code is added.
  ASSERT_TRUE(field.WriteLocal(rec.status, buffer, 12, size, e));
  EXPECT_EQ(size, 12);
  EXPECT_EQ(rec.Codes(), (std::vector<int32_t>{twrUnicodeSize, twrUnicodeSize}));
}

// Clone returns a base class pointer, so the cast proves that the copy is still a UnicodeField. A
// member added to the class needs its own check here.
TEST(UnicodeFieldTest, CloneCopiesTheStrings) {
  UnicodeField field;
  field.unicodeNameLength = 2;
  field.unicodeName = u"ab";
  field.unicodeComment = u"c";
  field.centralRaw = Bytes{1};
  std::unique_ptr<ExtraField> copy = field.Clone();
  auto* typed = dynamic_cast<UnicodeField*>(copy.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->unicodeNameLength, 2);
  EXPECT_EQ(typed->unicodeName, u"ab");
  EXPECT_EQ(typed->unicodeComment, u"c");
  EXPECT_EQ(typed->centralRaw, Bytes{1});
}

}  // namespace
}  // namespace tarnex
