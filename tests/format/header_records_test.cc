// The four header records: their fixed layouts byte by byte, decoding from the bytes after
// the signature, the code-page handling of comments, the preconditions, and reading and
// writing through a real ArchiveStream on a file.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/header_central.h"
#include "format/header_descriptor.h"
#include "format/header_end.h"
#include "format/header_local.h"
#include "format_test_support.h"
#include "storage/archive_stream.h"
#include "support/temp_folder.h"

namespace tarnex {
namespace {

using testing::Bytes;
using testing::Recorder;

// Pins the byte layout of the local, central, descriptor and end records and proves that decoding
// undoes encoding. At16 and At32 read the encoded bytes at fixed offsets, independently of Decode,
// so an error made alike in both directions still shows. Encode writes the signature but Decode
// starts after it, which is why the tests skip four bytes before each decode or stream read. The
// last test sends one record of each kind through a file and reads them back in order.
uint16_t At16(const Bytes& b, size_t i) {
  return static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
}
// The high half is widened before the shift, as a value of 0x8000 or more shifted by 16 would not
// fit a signed int. Bytes 50 4B 03 04 give 0x4B50 | 0x0403 << 16 = 0x04034B50.
uint32_t At32(const Bytes& b, size_t i) {
  return At16(b, i) | (uint32_t{At16(b, i + 2)} << 16);
}

// The span only views the vector, so the vector must outlive it and must not grow while it is in
// use.
std::span<const uint8_t> AfterSignature(const Bytes& b) {
  return std::span(b).subspan(4);
}

// Neighbouring fields hold different values, so swapped fields or swapped bytes show up in the
// layout test. The lengths are set by hand and must match the name and the extra bytes filled in.
LocalHeaderRecord SampleLocal() {
  LocalHeaderRecord r;
  r.versionNeeded = 20;
  r.flags = 0x0808;
  r.method = 8;
  r.dosTime = 0x1234;
  r.dosDate = 0x5678;
  r.crc32 = 0x9ABCDEF0;
  r.compressedSize = 0x11223344;
  r.uncompressedSize = 0x55667788;
  r.name = "dir/a.txt";
  r.nameLength = 9;
  r.extraLength = 3;
  r.extra[0] = 0xAA;
  r.extra[1] = 0xBB;
  r.extra[2] = 0xCC;
  return r;
}

TEST(HeaderRecordsTest, LocalHeaderLayout) {
  Recorder rec;
  const LocalHeaderRecord r = SampleLocal();
  Bytes b;
  ASSERT_TRUE(r.Encode(rec.status, true, b));
  ASSERT_EQ(b.size(), 30u + 9u + 3u);
  EXPECT_EQ(At32(b, 0), 0x04034B50u);
  EXPECT_EQ(At16(b, 4), 20);
  EXPECT_EQ(At16(b, 6), 0x0808);
  EXPECT_EQ(At16(b, 8), 8);
  EXPECT_EQ(At16(b, 10), 0x1234);
  EXPECT_EQ(At16(b, 12), 0x5678);
  EXPECT_EQ(At32(b, 14), 0x9ABCDEF0u);
  EXPECT_EQ(At32(b, 18), 0x11223344u);
  EXPECT_EQ(At32(b, 22), 0x55667788u);
  EXPECT_EQ(At16(b, 26), 9);
  EXPECT_EQ(At16(b, 28), 3);
  EXPECT_EQ(std::string(b.begin() + 30, b.begin() + 39), "dir/a.txt");
  EXPECT_EQ(Bytes(b.begin() + 39, b.end()), (Bytes{0xAA, 0xBB, 0xCC}));

  // Rewritten in place: the same header without its extra bytes.
  Bytes inPlace;
  // Only the extra bytes are left out. The length at offset 28 still says 3, so it goes on
  // describing the extra bytes that already follow the header in the file.
  ASSERT_TRUE(r.Encode(rec.status, false, inPlace));
  EXPECT_EQ(inPlace, Bytes(b.begin(), b.begin() + 39));

  LocalHeaderRecord back;
  size_t used = 0;
  ASSERT_TRUE(back.Decode(rec.status, AfterSignature(b), &used));
  // The count starts after the signature: 42 - 4 = 38 bytes, extra area included.
  EXPECT_EQ(used, b.size() - 4);
  EXPECT_EQ(back.name, "dir/a.txt");
  EXPECT_EQ(back.crc32, r.crc32);
  EXPECT_EQ(back.extraLength, 3);
  EXPECT_EQ(back.extra[2], 0xCC);
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

TEST(HeaderRecordsTest, CentralHeaderLayoutAndComment) {
  Recorder rec;
  CentralHeaderRecord r;
  r.versionMadeBy = 0x0314;
  r.versionNeeded = 20;
  r.flags = 2;
  r.method = 8;
  r.dosTime = 1;
  r.dosDate = 2;
  r.crc32 = 3;
  r.compressedSize = 4;
  r.uncompressedSize = 5;
  r.name = "n";
  r.nameLength = 1;
  r.extraLength = 2;
  r.extra[0] = 7;
  r.extra[1] = 8;
  r.comment = "Gr\xfc\xdf";  // ANSI ü ß
  // Both code pages use one byte for each of these characters, so the length holds before and
  // after the conversion.
  r.commentLength = 4;
  r.diskNumber = 6;
  r.internalAttributes = 1;
  r.externalAttributes = 0x81A40020;
  r.localHeaderOffset = 0x01020304;
  Bytes b;
  ASSERT_TRUE(r.Encode(rec.status, b));
  ASSERT_EQ(b.size(), 46u + 1u + 2u + 4u);
  EXPECT_EQ(At32(b, 0), 0x02014B50u);
  EXPECT_EQ(At16(b, 4), 0x0314);
  EXPECT_EQ(At16(b, 6), 20);
  EXPECT_EQ(At16(b, 8), 2);
  EXPECT_EQ(At16(b, 10), 8);
  EXPECT_EQ(At16(b, 12), 1);
  EXPECT_EQ(At16(b, 14), 2);
  EXPECT_EQ(At32(b, 16), 3u);
  EXPECT_EQ(At32(b, 20), 4u);
  EXPECT_EQ(At32(b, 24), 5u);
  EXPECT_EQ(At16(b, 28), 1);
  EXPECT_EQ(At16(b, 30), 2);
  EXPECT_EQ(At16(b, 32), 4);
  EXPECT_EQ(At16(b, 34), 6);
  EXPECT_EQ(At16(b, 36), 1);
  EXPECT_EQ(At32(b, 38), 0x81A40020u);
  // The fixed part ends at 46, so the name is at 46, the extra bytes at 47 and 48, and the comment
  // from 49.
  EXPECT_EQ(At32(b, 42), 0x01020304u);
  EXPECT_EQ(b[46], 'n');
  EXPECT_EQ(b[47], 7);
  // The comment is stored in OEM: ü 0x81, ß 0xE1.
  EXPECT_EQ(std::string(b.begin() + 49, b.end()), "Gr\x81\xe1");

  CentralHeaderRecord back;
  ASSERT_TRUE(back.Decode(rec.status, AfterSignature(b)));
  EXPECT_EQ(back.comment, "Gr\xfc\xdf");  // ANSI again
  EXPECT_EQ(back.externalAttributes, 0x81A40020u);
  EXPECT_EQ(back.localHeaderOffset, 0x01020304u);
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

TEST(HeaderRecordsTest, Utf8CommentIsNotConverted) {
  Recorder rec;
  CentralHeaderRecord r;
  // Bit 11 marks the name and comment as UTF-8. Without it these two bytes would be converted as
  // two ANSI characters and the text would be spoiled.
  r.flags = 0x0800;
  r.name = "";
  r.comment = "\xc3\xbc";
  r.commentLength = 2;
  Bytes b;
  ASSERT_TRUE(r.Encode(rec.status, b));
  EXPECT_EQ(std::string(b.end() - 2, b.end()), "\xc3\xbc");
  CentralHeaderRecord back;
  ASSERT_TRUE(back.Decode(rec.status, AfterSignature(b)));
  EXPECT_EQ(back.comment, "\xc3\xbc");
}

TEST(HeaderRecordsTest, DescriptorAndEndRecordLayouts) {
  Recorder rec;
  // The second value is the compressed size and the third the uncompressed size. With the
  // signature that makes 4 + 3 * 4 = 16 bytes.
  DataDescriptorRecord d{0x11111111, 0x22222222, 0x33333333};
  const Bytes db = d.Encode();
  ASSERT_EQ(db.size(), 16u);
  EXPECT_EQ(At32(db, 0), 0x08074B50u);
  EXPECT_EQ(At32(db, 4), 0x11111111u);
  EXPECT_EQ(At32(db, 8), 0x22222222u);
  EXPECT_EQ(At32(db, 12), 0x33333333u);
  DataDescriptorRecord dBack;
  ASSERT_TRUE(dBack.Decode(rec.status, AfterSignature(db)));
  EXPECT_EQ(dBack.uncompressedSize, 0x33333333u);

  EndRecord e;
  e.diskNumber = 1;
  e.directoryDisk = 2;
  e.diskEntries = 3;
  e.totalEntries = 4;
  e.directorySize = 5;
  e.directoryOffset = 6;
  e.comment = "caf\xe9";  // ANSI, and stays so
  e.commentLength = 4;
  Bytes eb;
  ASSERT_TRUE(e.Encode(rec.status, eb));
  ASSERT_EQ(eb.size(), 22u + 4u);
  EXPECT_EQ(At32(eb, 0), 0x06054B50u);
  EXPECT_EQ(At16(eb, 4), 1);
  EXPECT_EQ(At16(eb, 6), 2);
  EXPECT_EQ(At16(eb, 8), 3);
  EXPECT_EQ(At16(eb, 10), 4);
  EXPECT_EQ(At32(eb, 12), 5u);
  EXPECT_EQ(At32(eb, 16), 6u);
  EXPECT_EQ(At16(eb, 20), 4);
  EXPECT_EQ(std::string(eb.begin() + 22, eb.end()), "caf\xe9");
  EndRecord eBack;
  // Unlike the local header record below, an end record may be decoded into while it still holds
  // an earlier comment, which is replaced.
  eBack.comment = "old comment";
  ASSERT_TRUE(eBack.Decode(rec.status, AfterSignature(eb)));
  EXPECT_EQ(eBack.comment, "caf\xe9");
  EXPECT_EQ(eBack.directoryOffset, 6u);
  EXPECT_EQ(rec.Codes(), std::vector<int32_t>{});
}

TEST(HeaderRecordsTest, PreconditionsAndShortInput) {
  Recorder rec;
  const LocalHeaderRecord sample = SampleLocal();
  Bytes b;
  ASSERT_TRUE(sample.Encode(rec.status, true, b));

  // A record with its name already set is refused as an internal error, so one that is used again
  // needs Reset first.
  LocalHeaderRecord notReset;
  notReset.name = "x";
  EXPECT_FALSE(notReset.Decode(rec.status, AfterSignature(b)));
  EXPECT_EQ(rec.status.lastCode, terInternalError);
  notReset.Reset();
  EXPECT_TRUE(notReset.IsReset());
  EXPECT_EQ(notReset.crc32, 0u);

  // Every cut of the header ends in 502, as reading past the end of the volume does.
  for (size_t cut = 4; cut < b.size(); ++cut) {
    // Record and recorder are new in each pass, since Decode wants a reset record and the code
    // list must hold this cut's error alone.
    LocalHeaderRecord r;
    Recorder short_;
    EXPECT_FALSE(r.Decode(short_.status, std::span(b.data() + 4, cut - 4))) << cut;
    EXPECT_EQ(short_.Codes(), std::vector<int32_t>{terEndOfZipFile}) << cut;
  }

  CentralHeaderRecord c;
  // An empty comment that has been set still counts as content; only an unset one is reset.
  c.comment = "";
  EXPECT_FALSE(c.IsReset());
  Bytes cb;
  c.name = "abc";
  c.nameLength = 2;  // lengths that do not describe the buffers
  EXPECT_FALSE(c.Encode(rec.status, cb));
  EXPECT_EQ(rec.status.lastCode, terInternalError);
  EndRecord e;
  e.comment = "x";
  EXPECT_FALSE(e.Encode(rec.status, cb));
  // Ten bytes are fewer than the 18 that follow the signature in the fixed part of an end record.
  EXPECT_FALSE(e.Decode(rec.status, std::span(b.data(), 10)));
}

// A stream over a file whose volume questions all say yes.
class FileStream : public ArchiveStream {
 protected:
  // The one hook that answers false: a stream asking for another volume gets none, and these tests
  // use disk 0 alone.
  bool RequestVolume(OperationStatus&, int32_t) override { return false; }
  bool ConfirmVolume(OperationStatus&) override { return true; }
  bool ResolveNotEmpty(OperationStatus&, int32_t&) override { return true; }
  bool CheckVolumeSpace(OperationStatus&, int32_t, bool&) override { return true; }
  bool ContinueProcessing(OperationStatus&) override { return true; }
};

TEST(HeaderRecordsTest, ReadAndWriteThroughTheArchiveStream) {
  TempFolder folder;
  const std::u16string path = folder.Path(u"records.zip");
  Recorder rec;
  {
    // The inner scope ends the writing stream before the file is read back and opened again.
    FileStream out;
    ASSERT_TRUE(out.Open(rec.status, path, true, u"", 0, 0));
    const LocalHeaderRecord local = SampleLocal();
    ASSERT_TRUE(WriteLocalHeader(rec.status, out, local, true));
    ASSERT_TRUE(WriteDataDescriptor(rec.status, out, DataDescriptorRecord{1, 2, 3}));
    CentralHeaderRecord central;
    central.name = "dir/a.txt";
    central.nameLength = 9;
    central.comment = "\xfc";
    central.commentLength = 1;
    central.localHeaderOffset = 0;
    ASSERT_TRUE(WriteCentralHeader(rec.status, out, central));
    EndRecord end;
    end.totalEntries = end.diskEntries = 1;
    end.comment = "zip comment";
    end.commentLength = 11;
    ASSERT_TRUE(WriteEndRecord(rec.status, out, end));
    ASSERT_TRUE(out.Close(rec.status, true));
  }
  const std::string bytes = folder.ReadFile("records.zip");
  // The records lie end to end with no file data between them: 42 local, 16 descriptor, 56 central
  // and 33 end, 147 bytes in all.
  ASSERT_EQ(bytes.size(), 42u + 16u + 46u + 9u + 1u + 22u + 11u);
  EXPECT_EQ(bytes[42 + 16 + 46 + 9], '\x81');  // the comment went out in OEM

  FileStream in;
  ASSERT_TRUE(in.Open(rec.status, path, false, u"", 0, 0));
  in.SetDiskNumber(0);
  // The read functions expect the stream just past the signature, so the caller has to step over
  // it.
  ASSERT_TRUE(in.SeekVolume(rec.status, 0, 4, kSeekFromBegin));
  LocalHeaderRecord local;
  ASSERT_TRUE(ReadLocalHeader(rec.status, in, local));
  EXPECT_EQ(local.name, "dir/a.txt");
  EXPECT_EQ(local.extra[1], 0xBB);
  // Each read stops exactly at the end of its record, so a relative step of 4 passes the next
  // signature. The local header ends at 42 and the descriptor fields start at 46; the central
  // fields then start at 62 and the end record's at 118.
  ASSERT_TRUE(in.SeekVolume(rec.status, 0, 4, kSeekFromCurrent));
  DataDescriptorRecord d;
  ASSERT_TRUE(ReadDataDescriptor(rec.status, in, d));
  EXPECT_EQ(d.compressedSize, 2u);
  ASSERT_TRUE(in.SeekVolume(rec.status, 0, 4, kSeekFromCurrent));
  CentralHeaderRecord central;
  ASSERT_TRUE(ReadCentralHeader(rec.status, in, central));
  EXPECT_EQ(central.comment, "\xfc");
  ASSERT_TRUE(in.SeekVolume(rec.status, 0, 4, kSeekFromCurrent));
  EndRecord end;
  ASSERT_TRUE(ReadEndRecord(rec.status, in, end));
  EXPECT_EQ(end.comment, "zip comment");
  EXPECT_EQ(end.totalEntries, 1);
  // Nothing is left: a second record runs into the end of the volume.
  EndRecord more;
  EXPECT_FALSE(ReadEndRecord(rec.status, in, more));
  in.Close(rec.status, true);
}

}  // namespace
}  // namespace tarnex
