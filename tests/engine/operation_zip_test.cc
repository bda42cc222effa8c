// The Zip operation end to end: archives written from disk files and memory files, new and
// updated, through a temporary file and in place, split and spanned, with comments and a
// self-extractor prefix, and the clean-up after failures. The archives are checked byte by
// byte with a reader of this file's own (end record, central and local headers, data
// descriptors, raw inflate by zlib) and read back by the engine's TestZipFile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "format/zip_entry.h"
#include "storage/code_page.h"
#include "support/archive_builder.h"
#include "support/fake_volumes.h"
#include "support/pe_builder.h"
#include "support/recording_engine.h"
#include "support/temp_folder.h"
#include "support/time_zone.h"

namespace tarnex {
namespace {

namespace fs = std::filesystem;

// Signatures are written as Get32 returns them, low byte first: the file bytes 50 4B 03 04 ("PK",
// 3, 4) read as 0x04034B50. The descriptor value also serves as the marker at the start of split
// and spanned archives.
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
// Bits of the general purpose flags word, used as masks: bit 0 for encryption, bit 3 for sizes and
// CRC that follow the data in a descriptor.
constexpr uint16_t kEncrypted = 1;
constexpr uint16_t kDescriptorFlag = 8;

// ---- the engine as a host ----------------------------------------------------------------

// A host that answers the questions a test steers: replace decisions, memory files, the
// archive comment, aborts at chosen places, deletion answers. It records what it was asked.
class ZipHost : public RecordingEngine {
 public:
  // What ConfirmReplace does with a name clash: mark neither entry, mark the existing one as
  // skipped, or mark the new one as skipped.
  enum class Replace { kNoMark, kReplaceExisting, kKeepExisting };
  struct MemoryFile {
    std::u16string name;
    std::vector<std::string> blocks;  // one per GetMemoryFileData; the last ends the data
    int32_t tag = -1;                 // the host's tag; -1 leaves the one offered
    std::string password;             // encrypted when not empty
    // A source with this set does not announce the end of its data, even with its last block. With
    // blocks A, B, "x" and failAfter 2, two calls deliver A and B and the third one fails, so "x"
    // is not handed out.
    int failAfter = -1;               // the source fails when this many blocks are out...
    // The severity follows from this code in GetMemoryFileData: tsrReadFile is recorded as a Skip,
    // any other value as an Error.
    int32_t failCode = tsrReadFile;   // ...with this code: a Skip (104) or an Error
  };
  struct Progress {
    std::u16string name;
    uint32_t processed = 0;
    uint32_t output = 0;
    bool completed = false;
  };
  struct Skipped {
    std::u16string name;
    int32_t reason = 0;
  };

  Replace replaceAnswer = Replace::kReplaceExisting;
  std::vector<std::u16string> replaceCalls;  // the existing entries' names
  // Files still to be offered, front first. QueryMemoryFile takes them out, and ForgetCalls leaves
  // them alone, so a test whose run may stop early has to empty the queue itself before the next
  // run.
  std::deque<MemoryFile> memory;
  // One tag for each question asked, including the last one that is answered with no file, so a
  // run that offers n files and finishes normally leaves n + 1 tags.
  std::vector<int32_t> offeredTags;
  std::vector<Progress> progress;
  // Runs inside every ReportFileProgress; false stops with whatever it recorded.
  std::function<bool(OperationStatus&, ZipEntry&, const Progress&)> onProgress;
  // Both comment settings act only on the call made for writing. clearComment is applied after
  // newComment and wins when both are set.
  std::optional<std::u16string> newComment;  // replaces the comment when set
  bool clearComment = false;
  bool abortInComment = false;
  // Holds the comment as the engine passed it in, taken before the host's own answer changes it.
  struct CommentCall {
    std::optional<std::u16string> comment;
    bool writing = false;
  };
  std::vector<CommentCall> commentCalls;
  std::vector<std::u16string> deleteCalls;
  std::set<std::u16string> declineDelete;  // marked 12 in ConfirmDeleteZippedFile
  std::vector<bool> verifying;
  std::function<void()> onVerifying;  // called when verification starts
  std::vector<Skipped> skipped;
  std::string readPassword;  // given to every archive entry that is read
  // Plays the user at the drive; without it every disk counts as inserted.
  std::function<bool(int32_t)> onRequestDisk;

  // A false answer from the test is turned into terInsertDiskAbort here, because the callback sees
  // only the disk number and has no status to record in. With a true answer, or no callback, the
  // base class decides.
  bool RequestDisk(OperationStatus& status, int32_t diskNumber) override {
    if (onRequestDisk && !onRequestDisk(diskNumber)) {
      status.RecordError(terInsertDiskAbort);
      return false;
    }
    return ZipEngine::RequestDisk(status, diskNumber);
  }

  // The password is set after the base class has handled the entry, and on entries that are not
  // encrypted as well, so one password can serve a mixed archive. The base class's verdict is
  // returned unchanged.
  bool ProcessZippedEntry(OperationStatus& status, ZipEntry& entry) override {
    const bool result = RecordingEngine::ProcessZippedEntry(status, entry);
    if (!readPassword.empty()) entry.SetPassword(readPassword, false);
    return result;
  }

  // The name and reason are copied before the base class sees the entry, so the record shows them
  // as they were when the skip was reported.
  bool ReportSkippedFile(OperationStatus& status, ZipEntry& entry) override {
    skipped.push_back({entry.name, entry.skipReason});
    return RecordingEngine::ReportSkippedFile(status, entry);
  }

  // The call is recorded before the base class can refuse, so replaceCalls counts the questions
  // and not the decisions. A decision is made by setting skipReason on the entry that loses; with
  // kNoMark both stay unmarked and the engine has to settle the clash.
  bool ConfirmReplace(OperationStatus& status, ZipEntry& newEntry, ZipEntry& existing) override {
    replaceCalls.push_back(existing.name);
    if (!ZipEngine::ConfirmReplace(status, newEntry, existing)) return false;
    if (replaceAnswer == Replace::kReplaceExisting) existing.skipReason = tsrSkipUser;
    if (replaceAnswer == Replace::kKeepExisting) newEntry.skipReason = tsrSkipReplace;
    return true;
  }

  // What the zip control does with the host's answer: name, compression settings, password.
  bool QueryMemoryFile(OperationStatus& status, ZipEntry& entry, bool& provided) override {
    if (!ZipEngine::QueryMemoryFile(status, entry, provided)) return false;
    // Noted before the queue is checked, so the closing question, which gets no file, is recorded
    // too.
    offeredTags.push_back(entry.userTag);
    if (memory.empty()) return true;
    MemoryFile file = std::move(memory.front());
    memory.pop_front();
    if (file.tag >= 0) entry.userTag = file.tag;
    // The entry is filled from the file before the file is moved into served; after the move its
    // name and password could no longer be relied on.
    entry.SetName(file.name);
    entry.SetCompression(compressionLevel, compressionMethod);
    entry.SetPassword(file.password, true);
    // Keyed by the final tag, after the host's own tag has replaced the offered one, since
    // GetMemoryFileData looks it up by entry.userTag. Assignment overwrites what an earlier run
    // left under the same tag, so reading starts again at block 0.
    served[entry.userTag] = Served{std::move(file), 0, {}};
    provided = true;
    return ContinueProcessing(status);
  }

  bool GetMemoryFileData(OperationStatus& status, ZipEntry& entry, const uint8_t*& data,
                         uint32_t& length, bool& endOfData) override {
    if (!ZipEngine::GetMemoryFileData(status, entry, data, length, endOfData)) return false;
    auto found = served.find(entry.userTag);
    // An unknown tag leaves data, length and endOfData as the base class set them.
    if (found == served.end()) return true;
    Served& file = found->second;
    // Checked before a block is handed out, so next equals the number of blocks already delivered.
    // failAfter 1 gives one block on the first call and fails on the second.
    if (file.file.failAfter >= 0 && file.next == static_cast<size_t>(file.file.failAfter)) {
      status.Record(file.file.failCode,
                    file.file.failCode == tsrReadFile ? kSeveritySkip : kSeverityError);
      return false;
    }
    // A file with no blocks at all passes by here and returns with the arguments untouched, which
    // is how "none.txt" in the memory file test behaves.
    if (file.next < file.file.blocks.size()) {
      // The block is copied into the Served record because data points into this copy. The pointer
      // holds until the next block of the same file is fetched.
      file.current = file.file.blocks[file.next++];
      data = reinterpret_cast<const uint8_t*>(file.current.data());
      length = static_cast<uint32_t>(file.current.size());
      // True together with the last block, not on an extra call after it. An empty block in the
      // middle therefore does not end the data.
      endOfData = file.next == file.file.blocks.size() && file.file.failAfter < 0;
    }
    return true;
  }

  bool ReportFileProgress(OperationStatus& status, ZipEntry& entry, uint32_t processed,
                          uint32_t output, bool completed) override {
    // Recorded before the callback runs, so the call that stops the operation is in the list too.
    // The callback gets the stored record, and its false skips the base class.
    progress.push_back({entry.name, processed, output, completed});
    if (onProgress && !onProgress(status, entry, progress.back())) return false;
    return ZipEngine::ReportFileProgress(status, entry, processed, output, completed);
  }

  bool ExchangeZipComment(OperationStatus& status, std::optional<std::u16string>& comment,
                          bool writing) override {
    commentCalls.push_back({comment, writing});
    // The first call of an update only reports the comment that was read; the host answers just
    // the writing one. The abort is raised after the comment has been set, so the base class is
    // called with both the new comment and the abort request.
    if (writing) {
      if (newComment) comment = newComment;
      if (clearComment) comment.reset();
      if (abortInComment) abortRequested = true;
    }
    return ZipEngine::ExchangeZipComment(status, comment, writing);
  }

  // Declined files appear in deleteCalls as well: the list shows who was asked about, while
  // skipReason carries the refusal.
  bool ConfirmDeleteZippedFile(OperationStatus& status, ZipEntry& entry) override {
    deleteCalls.push_back(entry.name);
    if (declineDelete.count(entry.name) != 0) entry.skipReason = tsrSkipUser;
    return ZipEngine::ConfirmDeleteZippedFile(status, entry);
  }

  bool SetVerifyingZippedFiles(bool on) override {
    verifying.push_back(on);
    // Runs before the base class is told that verification starts, which gives a test its moment
    // to damage the finished archive.
    if (on && onVerifying) onVerifying();
    return ZipEngine::SetVerifyingZippedFiles(on);
  }

  // The reasons come in the order reported, and a name that was not skipped gives an empty list.
  // Tests compare the whole list, so a skip reported twice fails as well as a missing one.
  std::vector<int32_t> ReasonsOf(const std::u16string& name) const {
    std::vector<int32_t> reasons;
    for (const Skipped& s : skipped) {
      if (s.name == name) reasons.push_back(s.reason);
    }
    return reasons;
  }
  std::vector<Progress> ProgressOf(const std::u16string& name) const {
    std::vector<Progress> found;
    for (const Progress& p : progress) {
      if (p.name == name) found.push_back(p);
    }
    return found;
  }
  // Empties the records only. Settings, answers, callbacks and the queue of memory files stay,
  // because tests arrange them before calling Zip, which starts with this.
  void ForgetCalls() {
    ClearRecords();
    replaceCalls.clear();
    offeredTags.clear();
    progress.clear();
    commentCalls.clear();
    deleteCalls.clear();
    verifying.clear();
    skipped.clear();
  }

 private:
  // Reading state of one memory file: the file itself, the index of the next block, and the copy
  // of the block last given to the engine.
  struct Served {
    MemoryFile file;
    size_t next = 0;
    std::string current;
  };
  // A map keeps its elements in place when others are added, so a data pointer into one file's
  // current block is not disturbed by offering another file.
  std::map<int32_t, Served> served;
};

// ---- an independent reader of the archives written ----------------------------------------

uint16_t Get16(const std::string& b, size_t at) {
  // Low byte first: 50 4B gives 0x4B50. The casts to uint8_t keep bytes from 0x80 up from being
  // sign-extended into the high half. at() throws std::out_of_range past the end, which
  // ParseVolumes turns into an error text.
  return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) |
                               (static_cast<uint8_t>(b.at(at + 1)) << 8));
}
uint32_t Get32(const std::string& b, size_t at) {
  // The upper half is widened to uint32_t before the shift; as an int, a half of 0x8000 or more
  // would overflow into the sign bit.
  return Get16(b, at) | (static_cast<uint32_t>(Get16(b, at + 2)) << 16);
}

// Inflates a whole entry in one call. Failures come back as readable text in place of the data, so
// a test's comparison fails and shows what went wrong.
std::string Inflate(const std::string& raw, size_t expected) {
  z_stream stream{};
  // Negative window bits select raw deflate, the form used inside ZIP files, without the zlib
  // header and checksum.
  if (inflateInit2(&stream, -15) != Z_OK) return "<inflate init failed>";
  std::string input = raw + '\0';  // raw inflate may look one byte past the data
  // The spare 64 bytes let data that inflates to slightly more than the recorded size come out at
  // its true length, so the comparison shows the difference. They also keep the buffer from being
  // empty when the expected size is 0.
  std::string out(expected + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  // With Z_FINISH only Z_STREAM_END means the stream was complete. Cut data, damaged data and
  // output too large for the buffer all end in the error text.
  return result == Z_STREAM_END ? out : "<corrupt deflate data>";
}

// What ParseVolumes found. Check error first: when it is set, the entries read before the problem
// are still in the list, but the rest is missing.
struct Parsed {
  // One entry as both of its headers describe it. The central and local values are kept apart so
  // that tests can check whether the local header was rewritten or a descriptor carries the values
  // instead.
  struct Entry {
    std::string name;
    std::string comment;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t disk = 0;
    uint32_t localOffset = 0;
    uint32_t attributes = 0;
    // Index into the list of volumes, counted from 0, of the one where this central header begins.
    // Comparing it with the last volume checks the end record's count of entries on its own disk.
    size_t centralVolume = 0;  // where the central header stands
    uint16_t localFlags = 0;
    uint16_t localMethod = 0;
    uint16_t localDosTime = 0;
    uint16_t localDosDate = 0;
    uint32_t localCrc = 0;
    uint32_t localCompressed = 0;
    uint32_t localUncompressed = 0;
    bool descriptor = false;  // a data descriptor with its signature follows the data
    uint32_t descriptorCrc = 0;
    uint32_t descriptorCompressed = 0;
    uint32_t descriptorUncompressed = 0;
    std::string data;         // as stored, an encryption header included
    size_t dataPosition = 0;  // where the data begins, counted over all volumes

    // The contents of an entry that is not encrypted.
    std::string Contents() const { return method == 8 ? Inflate(data, uncompressedSize) : data; }
  };

  std::string error;  // empty when the archive could be read
  uint16_t diskNumber = 0;
  uint16_t directoryDisk = 0;
  uint16_t diskEntries = 0;
  uint16_t totalEntries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  std::string comment;
  bool endsWithEndRecord = false;  // nothing follows the end record
  std::vector<Entry> entries;

  // An exact, case-sensitive match that returns the first entry of that name, or nullptr. The
  // pointer refers into this Parsed, so the object must be kept in a variable while the pointer is
  // used.
  const Entry* Find(const std::string& name) const {
    for (const Entry& entry : entries) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  }
  // Names in directory order, duplicates included, so a comparison checks the order of the entries
  // too.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Entry& entry : entries) names.push_back(entry.name);
    return names;
  }
};

// Reads the volumes of an archive (one for a single file) as a reader that trusts every
// offset: anything out of place is an error.
Parsed ParseVolumes(const std::vector<std::string>& volumes) {
  Parsed parsed;
  if (volumes.empty()) {
    parsed.error = "no volume";
    return parsed;
  }
  // The volumes are joined into one string and starts keeps where each begins, so an address of
  // disk and offset becomes starts[disk] + offset, and records that run across a boundary read as
  // one piece. With a first volume of 4086 bytes, disk 1 offset 0 is position 4086.
  std::string all;
  std::vector<size_t> starts;
  for (const std::string& volume : volumes) {
    starts.push_back(all.size());
    all += volume;
  }
  const std::string& last = volumes.back();
  // Searched from the back of the last volume, because a comment of unknown length may follow the
  // record. The record's 22 fixed bytes must all lie in that volume.
  const size_t end = last.size() >= 22 ? last.rfind("PK\x05\x06") : std::string::npos;
  if (end == std::string::npos || end + 22 > last.size()) {
    parsed.error = "no end record";
    return parsed;
  }
  parsed.diskNumber = Get16(last, end + 4);
  parsed.directoryDisk = Get16(last, end + 6);
  parsed.diskEntries = Get16(last, end + 8);
  parsed.totalEntries = Get16(last, end + 10);
  parsed.directorySize = Get32(last, end + 12);
  parsed.directoryOffset = Get32(last, end + 16);
  const uint16_t commentLength = Get16(last, end + 20);
  parsed.comment = last.substr(end + 22, commentLength);
  // False both when bytes follow the comment and when the comment is shorter than its recorded
  // length, since substr above clips silently.
  parsed.endsWithEndRecord = end + 22 + commentLength == last.size();
  // Disk numbers count from 0, so the last disk's number plus one must equal the number of
  // volumes. The directory's disk is checked here because it is used as an index into starts just
  // below.
  if (parsed.diskNumber + 1u != volumes.size() || parsed.directoryDisk >= volumes.size()) {
    parsed.error = "disk numbers do not match the volumes";
    return parsed;
  }
  // Get16, Get32 and substr throw when they start past the end of the data. Catching that here
  // turns any offset that points outside the archive into an ordinary parse error.
  try {
    size_t at = starts[parsed.directoryDisk] + parsed.directoryOffset;
    const size_t directoryStart = at;
    for (uint32_t i = 0; i < parsed.totalEntries; ++i) {
      if (Get32(all, at) != kCentralSignature) {
        parsed.error = "central header " + std::to_string(i) + " not at its place";
        return parsed;
      }
      Parsed::Entry entry;
      entry.centralVolume = 0;
      // Moves on while the next volume starts at or before the header, ending at the volume that
      // holds its first byte. With starts 0 and 120, a header at 130 belongs to volume 1.
      while (entry.centralVolume + 1 < starts.size() && starts[entry.centralVolume + 1] <= at) {
        ++entry.centralVolume;
      }
      entry.flags = Get16(all, at + 8);
      entry.method = Get16(all, at + 10);
      entry.dosTime = Get16(all, at + 12);
      entry.dosDate = Get16(all, at + 14);
      entry.crc = Get32(all, at + 16);
      entry.compressedSize = Get32(all, at + 20);
      entry.uncompressedSize = Get32(all, at + 24);
      // Lengths of the three variable fields behind the 46 fixed bytes: name, extra field and
      // comment, in that order. The next header starts after all of them; with the name "a.txt"
      // and nothing else that is 51 bytes further on.
      const uint16_t n = Get16(all, at + 28);
      const uint16_t m = Get16(all, at + 30);
      const uint16_t k = Get16(all, at + 32);
      entry.disk = Get16(all, at + 34);
      entry.attributes = Get32(all, at + 38);
      entry.localOffset = Get32(all, at + 42);
      entry.name = all.substr(at + 46, n);
      entry.comment = all.substr(at + 46 + n + m, k);
      at += 46u + n + m + k;

      // Must come before the disk number is used as an index into starts.
      if (entry.disk >= volumes.size()) {
        parsed.error = entry.name + ": no such disk";
        return parsed;
      }
      const size_t local = starts[entry.disk] + entry.localOffset;
      if (Get32(all, local) != kLocalSignature) {
        parsed.error = entry.name + ": local header not at its place";
        return parsed;
      }
      entry.localFlags = Get16(all, local + 6);
      entry.localMethod = Get16(all, local + 8);
      entry.localDosTime = Get16(all, local + 10);
      entry.localDosDate = Get16(all, local + 12);
      entry.localCrc = Get32(all, local + 14);
      entry.localCompressed = Get32(all, local + 18);
      entry.localUncompressed = Get32(all, local + 22);
      // The local header has lengths of its own. Its extra field may differ in size from the
      // central one, so the data's position has to be worked out from these and not from n and m.
      const uint16_t ln = Get16(all, local + 26);
      const uint16_t lm = Get16(all, local + 28);
      if (all.substr(local + 30, ln) != entry.name) {
        parsed.error = entry.name + ": local header names another entry";
        return parsed;
      }
      const size_t data = local + 30 + ln + lm;
      // The central size is used, because a local header that could not be rewritten need not hold
      // the final one. substr shortens a read past the end without throwing, hence the size check
      // that follows.
      entry.data = all.substr(data, entry.compressedSize);
      entry.dataPosition = data;
      if (entry.data.size() != entry.compressedSize) {
        parsed.error = entry.name + ": data cut short";
        return parsed;
      }
      const size_t after = data + entry.compressedSize;
      // Looked for without regard to the flag bit, so a descriptor that no flag announces is
      // noticed too. It takes 16 bytes: signature, CRC, compressed size and uncompressed size.
      if (after + 16 <= all.size() && Get32(all, after) == kDescriptorSignature) {
        entry.descriptor = true;
        entry.descriptorCrc = Get32(all, after + 4);
        entry.descriptorCompressed = Get32(all, after + 8);
        entry.descriptorUncompressed = Get32(all, after + 12);
      }
      parsed.entries.push_back(std::move(entry));
    }
    // The headers read must add up to exactly the size in the end record; a gap or a miscounted
    // directory shows here even if every header was found.
    if (at - directoryStart != parsed.directorySize) parsed.error = "directory size is wrong";
  } catch (const std::out_of_range&) {
    parsed.error = "a record runs past the end";
  }
  return parsed;
}

// A file that is missing gives an empty string, which ParseVolumes then reports as having no end
// record.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary that is closed at the end of this statement, so the bytes are in the
  // file before the function returns and the engine can open it at once.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that deflate cannot shrink.
std::string Noise(size_t size, uint32_t seed) {
  // The same size and seed give the same bytes each time. Tests rely on this and call the function
  // again for the expected contents instead of keeping a copy.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Repeatable like Noise, but built from five words so that deflate shrinks it well. Words are
// added until the size is reached, then the last one is cut to fit.
std::string Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"zip ", "entry ", "header ", "volume ", "data\n"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += kWords[random() % 5];
  text.resize(size);
  return text;
}

std::string Narrow(const std::u16string& text) {
  return WideToUtf8(text);
}

// ---- the fixture ---------------------------------------------------------------------------

class ZipTest : public ::testing::Test {
 protected:
  // Sources, archive and temporary files get sibling folders. The mask "*" over src therefore
  // cannot pick up the archive being written, and what is left in work can be counted.
  void SetUp() override {
    fs::create_directories(tmp.Native("src"));
    fs::create_directories(tmp.Native("out"));
    fs::create_directories(tmp.Native("work"));
    host.basePath = tmp.Path(u"src/");
    host.filesToProcess.SetMasks(u"*");
    host.zipFilename = tmp.Path(u"out/test.zip");
    host.tempFolder = tmp.Path(u"work/");
  }

  void Source(const std::string& name, const std::string& content) {
    tmp.WriteFile("src/" + name, content);
  }
  void RemoveSource(const std::string& name) { fs::remove(tmp.Native("src/" + name)); }
  // The folder is made again at once, because it is the host's base path and the next Source call
  // writes into it.
  void ClearSources() {
    fs::remove_all(tmp.Native("src"));
    fs::create_directories(tmp.Native("src"));
  }
  // Removes all parts and not just test.zip. Parts() goes by the files it finds, so a third part
  // left by an earlier case would be read as belonging to the new archive.
  void ClearOutput() {
    fs::remove_all(tmp.Native("out"));
    fs::create_directories(tmp.Native("out"));
  }
  bool SourceExists(const std::string& name) const { return fs::exists(tmp.Native("src/" + name)); }

  fs::path ArchivePath() const { return tmp.Native("out/test.zip"); }
  std::string ArchiveBytes() const { return ReadAll(ArchivePath()); }
  Parsed Archive() const { return ParseVolumes({ArchiveBytes()}); }
  // Every part of a split archive in order (test.zip, test.z02, ...).
  std::vector<std::string> Parts() const {
    // The first part is test.zip whatever its state; the others are taken until a number is
    // missing. Numbers have at least two digits: 2 gives z02 and 10 gives z10.
    std::vector<std::string> parts{ArchiveBytes()};
    for (int n = 2;; ++n) {
      const std::string number = std::to_string(n);
      const fs::path part =
          tmp.Native("out/test.z" + std::string(number.size() < 2 ? "0" : "") + number);
      if (!fs::exists(part)) break;
      parts.push_back(ReadAll(part));
    }
    return parts;
  }

  // Zips with the host's settings and forgets the records of earlier runs first.
  int32_t Zip() {
    host.ForgetCalls();
    return host.Zip();
  }
  // The engine's own verdict on the archive, with every check of the data.
  int32_t Test(const std::string& password = {}) {
    // A test that aborted the operation may have left the request standing, and the check has to
    // run to its end. The password is given for this run only, so later runs of the same host
    // start without it.
    host.abortRequested = false;
    host.readPassword = password;
    const int32_t result = host.TestZipFile(true);
    host.readPassword.clear();
    return result;
  }
  // Files left in the temporary folder.
  size_t WorkFiles() const {
    size_t count = 0;
    for (auto it = fs::directory_iterator(tmp.Native("work")); it != fs::directory_iterator();
         ++it) {
      ++count;
    }
    return count;
  }

  // Members are created in this order and destroyed in reverse: the time zone is set before the
  // others exist, and the host goes before the folder it works in.
  ScopedTimeZone zone{"UTC"};
  TempFolder tmp;
  ZipHost host;
};

// ---- new archives: layout ------------------------------------------------------------------

TEST_F(ZipTest, SplitMarkerComesFirstAfterAnySelfExtractor) {
  // The module is 3002 bytes long. With a marker the first local header is expected at 3006,
  // without one at 3002; with no module the positions are 4 and 0.
  const std::string module = "MZ" + Noise(3000, 7);
  WriteAll(tmp.Native("sfx.bin"), module);
  struct Case {
    const char* label;
    // A split size of 1 MB is far more than the archive needs, so it stays in one part and can be
    // parsed as a single volume. What matters is that splitting was asked for.
    uint32_t splitSize;
    bool spanned;
    bool sfx;
    bool marker;
  } cases[] = {
      {"split", 1 << 20, false, false, true},
      {"split with module", 1 << 20, false, true, true},
      {"spanned", 0, true, false, true},
      {"single file", 0, false, false, false},
      {"single file with module", 0, false, true, false},
  };
  Source("a.txt", Text(5000, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Made anew for each case, so a simulated drive exists only while the spanned case runs.
    FakeVolumes volumes;
    fs::path archive = ArchivePath();
    if (c.spanned) {
      volumes.AddDrive(tmp.Native("floppy"), 1 << 20, std::nullopt);
      archive = tmp.Native("floppy/test.zip");
    }
    fs::remove(archive);
    host.zipFilename = Utf8ToWide(archive.string());
    host.splitSize = c.splitSize;
    // Set in both directions, because the host is shared and the module of the previous case would
    // otherwise be used again.
    host.sfxSettings.binaryModule =
        c.sfx ? std::optional<std::u16string>(tmp.Path(u"sfx.bin")) : std::nullopt;
    ASSERT_EQ(Zip(), terSuccess);

    const std::string bytes = ReadAll(archive);
    size_t at = 0;
    if (c.sfx) {
      ASSERT_EQ(bytes.substr(0, module.size()), module);
      at = module.size();
    }
    if (c.marker) {
      EXPECT_EQ(Get32(bytes, at), kDescriptorSignature);
      at += 4;
    }
    EXPECT_EQ(Get32(bytes, at), kLocalSignature);
    const Parsed parsed = ParseVolumes({bytes});
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.entries.size(), 1u);
    // Offsets count from the start of the file, so the module and the marker are included in them.
    EXPECT_EQ(parsed.entries[0].localOffset, at);
    EXPECT_EQ(parsed.entries[0].Contents(), Text(5000, 1));
    host.zipFilename = Utf8ToWide(archive.string());
    EXPECT_EQ(Test(), terSuccess);
  }
}

TEST_F(ZipTest, DataDescriptorOnlyWhereTheHeaderCannotBeRewritten) {
  Source("big.bin", Noise(150000, 2));
  Source("small.txt", Text(3000, 3));
  struct Case {
    const char* label;
    std::string password;
    uint32_t splitSize;
    // Names of the entries expected to have a descriptor; the others must have their final values
    // in the local header.
    std::set<std::string> withDescriptor;
  } cases[] = {
      {"one volume", "", 0, {}},
      {"encrypted", "secret", 0, {"big.bin", "small.txt"}},
      // big.bin is stored in part 1 and goes on into part 2; small.txt fits in part 2.
      {"data across parts", "", 65536, {"big.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearOutput();
    host.encryptionPassword = c.password;
    host.splitSize = c.splitSize;
    ASSERT_EQ(Zip(), terSuccess);
    const Parsed parsed = ParseVolumes(Parts());
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.Names(), (std::vector<std::string>{"big.bin", "small.txt"}));
    for (const Parsed::Entry& entry : parsed.entries) {
      SCOPED_TRACE(entry.name);
      const bool descriptor = c.withDescriptor.count(entry.name) != 0;
      EXPECT_EQ((entry.flags & kDescriptorFlag) != 0, descriptor);
      // Both headers must tell the same story: equal flags, and a descriptor behind the data
      // exactly when the flag says so.
      EXPECT_EQ(entry.localFlags, entry.flags);
      EXPECT_EQ(entry.descriptor, descriptor);
      EXPECT_EQ((entry.flags & kEncrypted) != 0, !c.password.empty());
      if (descriptor) {
        EXPECT_EQ(entry.descriptorCrc, entry.crc);
        EXPECT_EQ(entry.descriptorCompressed, entry.compressedSize);
        EXPECT_EQ(entry.descriptorUncompressed, entry.uncompressedSize);
      } else {
        // Rewritten in place with the final values.
        EXPECT_EQ(entry.localCrc, entry.crc);
        EXPECT_EQ(entry.localCompressed, entry.compressedSize);
        EXPECT_EQ(entry.localUncompressed, entry.uncompressedSize);
      }
      // The parser here does not decrypt, so the contents of encrypted entries are left to the
      // engine's own test with the password at the end of the case.
      if (c.password.empty()) {
        EXPECT_EQ(entry.Contents(), entry.name == "big.bin" ? Noise(150000, 2) : Text(3000, 3));
      } else {
        EXPECT_EQ(entry.compressedSize, entry.data.size());
      }
    }
    if (c.splitSize != 0) {
      EXPECT_EQ(parsed.entries[0].disk, 0);
      // Disks count from 0. 150000 bytes that do not shrink fill two parts of 65536 and leave some
      // 19000 for the third, where small.txt follows.
      EXPECT_EQ(parsed.entries[1].disk, 2);
    }
    EXPECT_EQ(Test(c.password), terSuccess);
  }
}

TEST_F(ZipTest, HeaderMovedWholeToTheNextPartIsStillRewrittenInPlace) {
  // With no extra fields a local header is 30 bytes plus the name. The first part holds the
  // marker, a.bin's header and its data, and 10 bytes that cannot take b.bin's header.
  const uint32_t split = 4096;
  host.extraHeaders = 0;
  // The calculation needs data that keeps its exact size, which compression level 0 gives.
  host.compressionLevel = 0;
  host.splitSize = split;
  // a.bin gets 4096 - 4 - 35 - 10 = 4047 bytes: 4 for the marker, 35 for the header with its
  // five-letter name, and 10 left free. The first part therefore ends at 4086 bytes.
  Source("a.bin", Noise(split - 4 - 35 - 10, 4));
  Source("b.bin", "b-data");
  ASSERT_EQ(Zip(), terSuccess);
  const std::vector<std::string> parts = Parts();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].size(), split - 10);
  const Parsed parsed = ParseVolumes(parts);
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.entries.size(), 2u);
  const Parsed::Entry& b = parsed.entries[1];
  // The 35-byte header does not fit into the 10 free bytes and opens the second part. As header
  // and data then share a part that is still at hand, the header can be rewritten and no
  // descriptor is needed.
  EXPECT_EQ(b.disk, 1);
  EXPECT_EQ(b.localOffset, 0u);
  EXPECT_EQ(b.flags & kDescriptorFlag, 0);
  EXPECT_FALSE(b.descriptor);
  EXPECT_EQ(b.localCrc, b.crc);
  EXPECT_EQ(b.Contents(), "b-data");
  EXPECT_EQ(parsed.diskEntries, 2);
  EXPECT_EQ(Test(), terSuccess);
}

TEST_F(ZipTest, SplitArchivesAtEveryBoundary) {
  // Small parts put every record at every possible place: headers moved whole to the next
  // part, data running on, the directory across parts, the end record pushed on its own.
  host.extraHeaders = 0;
  host.compressionLevel = 0;
  // Six files of 7, 20, 33, 46, 59 and 72 bytes. With their headers, the directory and the end
  // record they make more than 740 bytes, so at a split size of 120 at least seven parts are
  // written.
  for (int i = 0; i < 6; ++i)
    Source("f" + std::to_string(i), std::string(static_cast<size_t>(7 + i * 13), 'x'));
  // 21 split sizes from 120 to 260. The odd step shifts the boundaries a little each time, so they
  // fall at different places in the records.
  for (uint32_t split = 120; split <= 260; split += 7) {
    SCOPED_TRACE(split);
    ClearOutput();
    host.splitSize = split;
    ASSERT_EQ(Zip(), terSuccess);
    const std::vector<std::string> parts = Parts();
    for (const std::string& part : parts) EXPECT_LE(part.size(), split);
    EXPECT_EQ(Get32(parts[0], 0), kDescriptorSignature);
    const Parsed parsed = ParseVolumes(parts);
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.entries.size(), 6u);
    EXPECT_TRUE(parsed.endsWithEndRecord);
    size_t onLast = 0;
    for (const Parsed::Entry& entry : parsed.entries) {
      // Counts the central headers that begin on the last part; the comparison adds 0 or 1. The
      // end record must give the same number, which is 0 when it stands on a part of its own.
      onLast += entry.centralVolume + 1 == parts.size();
      // Only the letter x was stored, so a byte of a header or marker that slipped into the data
      // would show up.
      EXPECT_EQ(entry.Contents(), std::string(entry.data.size(), 'x'));
    }
    EXPECT_EQ(parsed.diskEntries, onLast);
    EXPECT_EQ(Test(), terSuccess);
  }
}

TEST_F(ZipTest, SpannedArchiveAcrossDisks) {
  FakeVolumes volumes;
  const fs::path drive = tmp.Native("floppy");
  constexpr uint64_t kCapacity = 60000;
  volumes.AddDrive(drive, kCapacity, u"BLANK");
  // The number of disks that exist so far. Disks are numbered from 1 in the engine's requests but
  // from 0 in FakeVolumes, hence the plus and minus one in the callback.
  int disks = 1;
  std::vector<int32_t> requests;
  host.onRequestDisk = [&](int32_t disk) {
    requests.push_back(disk);
    // The request for the last disk is a special value, not a number, and is mapped to the highest
    // disk made so far. Without this the loop below would compare the special value with a count.
    if (disk == tncLastDisk) disk = disks;
    while (disks < disk) disks = volumes.AddDisk(drive, kCapacity, std::nullopt) + 1;
    volumes.InsertDisk(drive, disk - 1);
    return true;
  };
  host.zipFilename = Utf8ToWide((drive / "test.zip").string());
  host.compressionLevel = 0;
  Source("big.bin", Noise(100000, 31));
  Source("small.txt", "small");
  ASSERT_EQ(Zip(), terSuccess);
  // The first disk is already in the drive, so writing asks just once, for the second. This is
  // checked before the archive is read back, as reading goes through the same callback.
  EXPECT_EQ(requests, (std::vector<int32_t>{2}));
  ASSERT_EQ(disks, 2);
  std::vector<std::string> contents;
  for (int disk = 0; disk < disks; ++disk) {
    // Both disks get the backup label with their number in three digits, whether they carried a
    // label before ("BLANK") or none.
    EXPECT_EQ(volumes.DiskOf(drive, disk).label,
              std::optional<std::u16string>(disk == 0 ? u"PKBACK# 001" : u"PKBACK# 002"));
    contents.push_back(ReadAll(volumes.ContentsOf(drive, disk) / "test.zip"));
    EXPECT_LE(contents.back().size(), kCapacity);
  }
  EXPECT_EQ(Get32(contents[0], 0), kDescriptorSignature);
  const Parsed parsed = ParseVolumes(contents);
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.Names(), (std::vector<std::string>{"big.bin", "small.txt"}));
  // The data runs from the first disk on to the second, and the first is no longer in the drive
  // when the sizes are known. small.txt lies wholly on the second disk and needs no descriptor.
  EXPECT_TRUE(parsed.entries[0].descriptor);
  EXPECT_EQ(parsed.entries[0].flags & kDescriptorFlag, kDescriptorFlag);
  EXPECT_EQ(parsed.entries[0].Contents(), Noise(100000, 31));
  EXPECT_EQ(parsed.entries[1].disk, 1);
  EXPECT_FALSE(parsed.entries[1].descriptor);
  EXPECT_EQ(parsed.diskEntries, 2);
  // Read back, the user changing disks as asked.
  EXPECT_EQ(Test(), terSuccess);
}

TEST_F(ZipTest, ProgressIsReportedPerBlock) {
  Source("file.txt", Text(70000, 5));
  ASSERT_EQ(Zip(), terSuccess);
  const std::vector<ZipHost::Progress> calls = host.ProgressOf(u"file.txt");
  // 70000 is two blocks of 32768 and a rest of 4464. The calls are one at the start, one for each
  // full block, and the completed one, which covers the rest.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].processed, 0u);
  EXPECT_EQ(calls[0].output, 0u);
  EXPECT_EQ(calls[1].processed, 32768u);
  EXPECT_EQ(calls[2].processed, 65536u);
  // Not strictly more, because deflate may hold back output until later blocks.
  EXPECT_LE(calls[1].output, calls[2].output);
  EXPECT_FALSE(calls[0].completed || calls[1].completed || calls[2].completed);
  EXPECT_TRUE(calls[3].completed);
  EXPECT_EQ(calls[3].processed, 70000u);
  const Parsed parsed = Archive();
  ASSERT_EQ(parsed.error, "");
  // The last report counts all output, including what deflate releases at the end, so it must
  // match the size in the directory.
  EXPECT_EQ(calls[3].output, parsed.entries.at(0).compressedSize);
}

// ---- memory files ----------------------------------------------------------------------------

TEST_F(ZipTest, MemoryFilesArriveInTheHostsBlocks) {
  host.filesToProcess.Clear();  // memory files only
  host.compressionLevel = 9;
  // The empty second block is not the end of the data; the blocks after it must still arrive. The
  // tag 41 replaces the offered 0.
  host.memory.push_back({u"blocks.txt", {"first ", "", "second ", "third"}, 41, "", -1});
  // Two kinds of nothing: one empty block that also ends the data, and below it a file for which
  // the host hands out no block at all. Both must give entries of size 0.
  host.memory.push_back({u"empty.txt", {""}, -1, "", -1});
  host.memory.push_back({u"none.txt", {}, -1, "", -1});
  host.memory.push_back({u"big.bin", {Noise(100000, 6)}, -1, "", -1});
  host.memory.push_back({u"locked.txt", {Text(40000, 7)}, -1, "pw", -1});
  ASSERT_EQ(Zip(), terSuccess) << ::testing::PrintToString(host.WarningCodes());
  // The next tag follows the one the host gave.
  EXPECT_EQ(host.offeredTags, (std::vector<int32_t>{0, 42, 43, 44, 45, 46}));

  const Parsed parsed = Archive();
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.Names(), (std::vector<std::string>{"blocks.txt", "empty.txt", "none.txt",
                                                      "big.bin", "locked.txt"}));
  EXPECT_EQ(parsed.Find("blocks.txt")->Contents(), "first second third");
  EXPECT_EQ(parsed.Find("blocks.txt")->flags & 0x6, 2);  // level 9
  EXPECT_EQ(parsed.Find("empty.txt")->uncompressedSize, 0u);
  EXPECT_EQ(parsed.Find("none.txt")->uncompressedSize, 0u);
  EXPECT_EQ(parsed.Find("big.bin")->Contents(), Noise(100000, 6));
  const Parsed::Entry* locked = parsed.Find("locked.txt");
  EXPECT_EQ(locked->flags & (kEncrypted | kDescriptorFlag), kEncrypted | kDescriptorFlag);
  EXPECT_TRUE(locked->descriptor);

  // 100000 bytes in one block are read in 32 KB pieces.
  const std::vector<ZipHost::Progress> calls = host.ProgressOf(u"big.bin");
  // Three full pieces make 98304 bytes, the last 1696 come with the completed call, and the call
  // at 0 makes five.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].processed, 32768u);
  EXPECT_EQ(calls[2].processed, 65536u);
  EXPECT_EQ(calls[3].processed, 98304u);
  EXPECT_EQ(calls[4].processed, 100000u);
  EXPECT_TRUE(calls[4].completed);
  // Only locked.txt is encrypted, but the host gives the password to all entries; those in the
  // clear must still pass.
  EXPECT_EQ(Test("pw"), terSuccess);
}

TEST_F(ZipTest, MemoryFileWinsOverADiskFileOfTheSameName) {
  Source("same.txt", "from disk");
  Source("other.txt", "other");
  host.memory.push_back({u"SAME.TXT", {"from memory"}, -1, "", -1});
  ASSERT_EQ(Zip(), terSuccess);
  // The names match without regard to case. The disk file is the one reported as a duplicate, and
  // the operation still counts as a success.
  EXPECT_EQ(host.ReasonsOf(u"same.txt"), (std::vector<int32_t>{tsrDuplicateFilenames}));
  const Parsed parsed = Archive();
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.Names(), (std::vector<std::string>{"other.txt", "SAME.TXT"}));
  EXPECT_EQ(parsed.Find("SAME.TXT")->Contents(), "from memory");
}

TEST_F(ZipTest, FolderEntriesHoldNoDataAndNoPassword) {
  Source("dir/inner/file.txt", Text(1000, 30));
  host.processSubfolders = true;
  // Folders are excluded by their attribute otherwise, and no folder entries would be written.
  host.excludedFileAttributes = 0;
  host.encryptionPassword = "secret";
  ASSERT_EQ(Zip(), terSuccess);
  const Parsed parsed = Archive();
  ASSERT_EQ(parsed.error, "");
  // Contents come before the folder that holds them: the file, then its folder, then the parent.
  EXPECT_EQ(parsed.Names(), (std::vector<std::string>{"dir/inner/file.txt", "dir/inner/", "dir/"}));
  for (const char* name : {"dir/", "dir/inner/"}) {
    SCOPED_TRACE(name);
    const Parsed::Entry* folder = parsed.Find(name);
    // Linux lists a folder with its block size; the entry has no data all the same.
    EXPECT_EQ(folder->uncompressedSize, 0u);
    EXPECT_EQ(folder->compressedSize, 0u);
    EXPECT_EQ(folder->localUncompressed, 0u);
    EXPECT_EQ(folder->method, 0);
    EXPECT_EQ(folder->flags & (kEncrypted | kDescriptorFlag), 0);
    EXPECT_EQ(folder->localFlags & (kEncrypted | kDescriptorFlag), 0);
    EXPECT_EQ(folder->attributes & kAttrFolder, kAttrFolder);
  }
  // Shows that the password was in force during this run, so the clear folder entries are an
  // exception and not a sign that encryption was off.
  EXPECT_EQ(parsed.Find("dir/inner/file.txt")->flags & kEncrypted, kEncrypted);
  EXPECT_EQ(Test("secret"), terSuccess);
}

TEST_F(ZipTest, UnknownCompressionMethodSkipsTheFile) {
  // Data deflated under another method's number would be unreadable.
  Source("a.txt", Text(1000, 29));
  host.compressionMethod = 12;
  EXPECT_EQ(Zip(), terFilesSkipped);
  EXPECT_EQ(host.ReasonsOf(u"a.txt"), (std::vector<int32_t>{tsrCompress}));
  const Parsed parsed = Archive();
  ASSERT_EQ(parsed.error, "");
  // Skipping the only file still produces a valid archive with an empty directory. The raw bytes
  // are searched as well, because a leftover local header would not show up in the directory.
  EXPECT_TRUE(parsed.entries.empty());
  EXPECT_EQ(ArchiveBytes().find("a.txt"), std::string::npos);
}

// ---- passwords -------------------------------------------------------------------------------

TEST_F(ZipTest, EmptyDiskFileIsStoredInTheClear) {
  Source("empty.txt", "");
  Source("grows.txt", "");
  Source("data.txt", Text(2000, 8));
  host.encryptionPassword = "secret";
  // A file that was empty when it was found but has data when it is zipped is no empty file.
  host.onDiskFile = [&](OperationStatus&, ZipEntry& entry) {
    // The callback fills the file after its size was taken as 0, so the engine has to decide about
    // encryption by what it finds when zipping.
    if (entry.storedName == "grows.txt") Source("grows.txt", "now there is something to hide");
    return true;
  };
  ASSERT_EQ(Zip(), terSuccess);
  const Parsed parsed = Archive();
  ASSERT_EQ(parsed.error, "");
  const Parsed::Entry* empty = parsed.Find("empty.txt");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->flags & (kEncrypted | kDescriptorFlag), 0);
  EXPECT_EQ(empty->localFlags & kEncrypted, 0);
  EXPECT_EQ(empty->method, 0);
  // An encryption header would count as compressed data, so a size of 0 shows that there is none.
  EXPECT_EQ(empty->compressedSize, 0u);
  EXPECT_FALSE(empty->descriptor);
  const Parsed::Entry* grows = parsed.Find("grows.txt");
  EXPECT_EQ(grows->flags & kEncrypted, kEncrypted);
  // The text written by the callback has 30 characters; the entry must record this size and not
  // the 0 from the listing.
  EXPECT_EQ(grows->uncompressedSize, 30u);
  EXPECT_EQ(grows->data.find("something"), std::string::npos);
  EXPECT_EQ(parsed.Find("data.txt")->flags & kEncrypted, kEncrypted);
  EXPECT_EQ(Test("secret"), terSuccess);
}

TEST_F(ZipTest, CopiedEncryptedEntriesStayReadableInAnotherTimeZone) {
  // Encrypted entries carry a descriptor and a check byte made from their DOS time. Their
  // NTFS time field gives another local time elsewhere; the time word must not follow it.
  Source("secret.txt", Text(5000, 9));
  host.encryptionPassword = "pw";
  ASSERT_EQ(Zip(), terSuccess);
  const Parsed before = Archive();
  ASSERT_EQ(before.error, "");
  // The added files are to be plain, and the masks below select just them, so secret.txt can only
  // come from the old archive.
  host.encryptionPassword.clear();

  for (bool useTemp : {true, false}) {
    SCOPED_TRACE(useTemp ? "temporary file" : "in place");
    ScopedTimeZone tokyo("Asia/Tokyo");
    // The names added1.txt and added0.txt differ because the second run updates the archive left
    // by the first. A clash during an update in place would be skipped.
    const std::string added = "added" + std::to_string(useTemp) + ".txt";
    Source(added, "plain");
    host.filesToProcess.SetMasks(Utf8ToWide(added));
    host.useTempFile = useTemp;
    ASSERT_EQ(Zip(), terSuccess);
    const Parsed parsed = Archive();
    ASSERT_EQ(parsed.error, "");
    const Parsed::Entry* copied = parsed.Find("secret.txt");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->dosTime, before.entries[0].dosTime);
    EXPECT_EQ(copied->dosDate, before.entries[0].dosDate);
    EXPECT_EQ(copied->localDosTime, before.entries[0].dosTime);
    EXPECT_EQ(copied->localDosDate, before.entries[0].dosDate);
    EXPECT_EQ(Test("pw"), terSuccess);
  }
}

// ---- updates ---------------------------------------------------------------------------------

TEST_F(ZipTest, NewFileClashingWithAnExistingEntry) {
  struct Case {
    const char* label;
    bool useTemp;
    ZipHost::Replace answer;
    const char* kept;  // contents of a.txt afterwards
    std::vector<int32_t> newFileReasons;
    int32_t result;
  } cases[] = {
      {"replaced", true, ZipHost::Replace::kReplaceExisting, "new a", {}, terSuccess},
      {"kept", true, ZipHost::Replace::kKeepExisting, "old a", {tsrSkipReplace}, terSuccess},
      // A host that marks neither gets the new file, and never two entries of one name.
      {"no decision", true, ZipHost::Replace::kNoMark, "new a", {}, terSuccess},
      {"in place",
       false,
       ZipHost::Replace::kReplaceExisting,
       "old a",
       {tsrUpdateWithoutTemp},
       terFilesSkipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(ArchivePath());
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) RemoveSource(name);
    Source("a.txt", "old a");
    Source("b.txt", "old b");
    host.useTempFile = true;
    ASSERT_EQ(Zip(), terSuccess);

    // With its source gone, b.txt can only come from the old archive, which proves that the entry
    // was copied. c.txt is the opposite case, a file the archive does not know yet.
    RemoveSource("b.txt");
    Source("a.txt", "new a");
    Source("c.txt", "new c");
    host.useTempFile = c.useTemp;
    host.replaceAnswer = c.answer;
    EXPECT_EQ(Zip(), c.result);
    EXPECT_EQ(host.ReasonsOf(u"a.txt"), c.newFileReasons);
    // Without a temporary file the existing entry cannot be replaced, so the new file is skipped
    // before the host is asked.
    EXPECT_EQ(host.replaceCalls.size(), c.useTemp ? 1u : 0u);
    const Parsed parsed = Archive();
    ASSERT_EQ(parsed.error, "");
    std::set<std::string> names;
    for (const Parsed::Entry& entry : parsed.entries) names.insert(entry.name);
    // A set, because the order depends on whether a.txt was kept or written anew. It would hide a
    // name that occurs twice, so the number of entries is checked separately.
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(parsed.entries.size(), 3u);
    EXPECT_EQ(parsed.Find("a.txt")->Contents(), c.kept);
    EXPECT_EQ(parsed.Find("b.txt")->Contents(), "old b");
    EXPECT_EQ(parsed.Find("c.txt")->Contents(), "new c");
    EXPECT_EQ(Test(), terSuccess);
  }
}

TEST_F(ZipTest, UpdateKeepsTheArchiveComment) {
  struct Case {
    bool useTemp;
    std::optional<std::u16string> change;
    std::string expected;
  } cases[] = {
      {true, std::nullopt, "first comment"},
      {false, std::nullopt, "first comment"},
      {true, u"second comment", "second comment"},
      {false, u"a", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + (c.useTemp ? " (temporary file)" : " (in place)"));
    fs::remove(ArchivePath());
    ClearSources();
    Source("a.txt", Text(9000, 10));
    host.filesToProcess.SetMasks(u"*");
    host.useTempFile = true;
    host.newComment = u"first comment";
    ASSERT_EQ(Zip(), terSuccess);
    ASSERT_EQ(Archive().comment, "first comment");

    host.filesToProcess.SetMasks(u"b.txt");
    Source("b.txt", "more");
    host.useTempFile = c.useTemp;
    // An unset value means that the host leaves the comment it is offered, which must then be the
    // one read from the old archive.
    host.newComment = c.change;
    ASSERT_EQ(Zip(), terSuccess);
    // Read with the directory, then offered again before the archive is finished.
    ASSERT_EQ(host.commentCalls.size(), 2u);
    EXPECT_FALSE(host.commentCalls[0].writing);
    EXPECT_TRUE(host.commentCalls[1].writing);
    // Recorded before the host's answer, so the old comment is expected here even in the cases
    // that change it.
    EXPECT_EQ(host.commentCalls[1].comment, std::optional<std::u16string>(u"first comment"));
    const Parsed parsed = Archive();
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.comment, c.expected);
    // A shorter directory and comment leave nothing of the old ones behind.
    EXPECT_TRUE(parsed.endsWithEndRecord);
    EXPECT_EQ(Test(), terSuccess);
  }
}

TEST_F(ZipTest, ExistingEntriesSurviveTheEnginesOwnFilters) {
  // While the directory is read the engine's rules mark a folder entry (excluded attribute)
  // and a small one (below the minimum size); zipping must keep both.
  ArchiveBuilder builder;
  builder.AddFolder("dir");
  builder.Add("dir/tiny.txt", "t");
  builder.Add("dir/large.txt", std::string(300, 'L'), true);
  const std::string original = builder.BuildString();
  for (bool useTemp : {true, false}) {
    SCOPED_TRACE(useTemp);
    WriteAll(ArchivePath(), original);
    Source("new.txt", std::string(100, 'n'));
    // Above the 1 byte of dir/tiny.txt but below the 100 bytes of new.txt, so the limit hits an
    // existing entry and spares the file to be added.
    host.minSizeToProcess = 10;
    host.useTempFile = useTemp;
    ASSERT_EQ(Zip(), terSuccess);
    const Parsed parsed = Archive();
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.Names(),
              (std::vector<std::string>{"dir/", "dir/tiny.txt", "dir/large.txt", "new.txt"}));
    EXPECT_EQ(parsed.Find("dir/large.txt")->Contents(), std::string(300, 'L'));
    // Lifted before the check, so the size limit does not stand between the engine's test and the
    // tiny entry.
    host.minSizeToProcess = 0;
    EXPECT_EQ(Test(), terSuccess);
  }
}

TEST_F(ZipTest, SelfExtractorPrefixOnUpdate) {
  const std::string oldModule = "MZ old " + Noise(5000, 11);
  // Two bytes of letters and 2000 of noise longer would not matter as such, but a different length
  // moves all entries; the parser then verifies that copied entries got new offsets.
  const std::string newModule = "MZ new " + Noise(7000, 12);
  WriteAll(tmp.Native("old.bin"), oldModule);
  WriteAll(tmp.Native("new.bin"), newModule);
  struct Case {
    const char* label;
    bool useTemp;
    const char16_t* module;
    const std::string* expected;
  } cases[] = {
      {"kept through a temporary file", true, nullptr, &oldModule},
      {"replaced by a new module", true, u"new.bin", &newModule},
      {"kept in place, module unused", false, u"new.bin", &oldModule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(ArchivePath());
    ClearSources();
    Source("a.txt", Text(4000, 13));
    host.filesToProcess.SetMasks(u"*");
    host.useTempFile = true;
    host.sfxSettings.binaryModule = tmp.Path(u"old.bin");
    ASSERT_EQ(Zip(), terSuccess);

    host.filesToProcess.SetMasks(u"b.txt");
    Source("b.txt", "b");
    host.useTempFile = c.useTemp;
    host.sfxSettings.binaryModule =
        c.module ? std::optional<std::u16string>(tmp.Path(c.module)) : std::nullopt;
    ASSERT_EQ(Zip(), terSuccess);
    const std::string bytes = ArchiveBytes();
    EXPECT_EQ(bytes.substr(0, c.expected->size()), *c.expected);
    // The local header follows the expected module directly, so nothing of a previous or unused
    // module lies between them.
    EXPECT_EQ(Get32(bytes, c.expected->size()), kLocalSignature);
    const Parsed parsed = ParseVolumes({bytes});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.Find("a.txt")->Contents(), Text(4000, 13));
    EXPECT_EQ(Test(), terSuccess);
  }
}

TEST_F(ZipTest, SkipIfOlderVersionComparesWithTheArchivedCopy) {
  // Builds the bytes of an executable with the given version. The options alone determine it here,
  // and the checks below call it again for the expected contents.
  auto Pe = [](uint16_t major, uint16_t minor, uint16_t build, uint16_t revision) {
    PeOptions options;
    options.major = major;
    options.minor = minor;
    options.build = build;
    options.revision = revision;
    const PeImage image = BuildPe(options);
    return std::string(image.bytes.begin(), image.bytes.end());
  };
  Source("app.exe", Pe(1, 0, 1, 0));
  Source("lib.dll", Pe(1, 0, 5, 0));
  ASSERT_EQ(Zip(), terSuccess);

  Source("app.exe", Pe(1, 0, 0, 9));  // older than the archived copy: skipped
  Source("lib.dll", Pe(2, 0, 0, 0));  // newer: replaces it
  host.skipIfOlderVersion = true;
  // A file left out for its older version does not turn the result into terFilesSkipped.
  ASSERT_EQ(Zip(), terSuccess);
  EXPECT_EQ(host.ReasonsOf(u"app.exe"), (std::vector<int32_t>{tsrSkipOlderVersion}));
  const Parsed parsed = Archive();
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.entries.size(), 2u);
  EXPECT_EQ(parsed.Find("app.exe")->Contents(), Pe(1, 0, 1, 0));
  EXPECT_EQ(parsed.Find("lib.dll")->Contents(), Pe(2, 0, 0, 0));
}

// ---- failures --------------------------------------------------------------------------------

TEST_F(ZipTest, FailedSourceIsCutOffCleanly) {
  struct Case {
    const char* label;
    uint32_t splitSize;
    bool junk;  // the data had crossed into an earlier part, where it stays
  } cases[] = {{"one volume", 0, false}, {"across parts", 50000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearOutput();
    Source("first.txt", Text(3000, 14));
    host.splitSize = c.splitSize;
    // Stored data makes the sizes predictable, and leftovers of the failed entry could be found
    // below by searching for their original bytes.
    host.compressionLevel = 0;
    // The source fails after 80000 bytes. With parts of 50000 the data has by then gone on into
    // the second part, and cutting off can only shorten the part being written.
    host.memory.push_back({u"failing.bin", {Noise(40000, 15), Noise(40000, 16), "x"}, -1, "", 2});
    host.memory.push_back({u"after.txt", {"after"}, -1, "", -1});
    EXPECT_EQ(Zip(), terFilesSkipped);
    EXPECT_EQ(host.ReasonsOf(u"failing.bin"), (std::vector<int32_t>{tsrReadFile}));
    // The junk left in an earlier part is announced by a warning, while the result stays that of a
    // skipped file.
    EXPECT_EQ(host.WarningCodes(),
              c.junk ? std::vector<int32_t>{twrJunkInZip} : std::vector<int32_t>{});
    std::string all;
    for (const std::string& part : Parts()) all += part;
    const Parsed parsed = ParseVolumes(Parts());
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.Names(), (std::vector<std::string>{"first.txt", "after.txt"}));
    EXPECT_EQ(parsed.Find("after.txt")->Contents(), "after");
    if (!c.junk) {
      // Nothing of the failed entry is left, not even its name.
      EXPECT_EQ(all.find("failing.bin"), std::string::npos);
      EXPECT_EQ(all.find(Noise(40000, 15).substr(0, 64)), std::string::npos);
    }
    EXPECT_EQ(Test(), terSuccess);
  }
}

TEST_F(ZipTest, ErrorWithATemporaryFileLeavesNothingBehind) {
  Source("a.txt", Text(50000, 17));
  Source("b.txt", Text(50000, 18));
  // Aborted half way through b.txt.
  auto abortInB = [&](OperationStatus&, ZipEntry& entry, const ZipHost::Progress& p) {
    // b.txt has 50000 bytes, so this fires after the first block of 32768. The callback still
    // returns true: the stop has to come from the abort request alone.
    if (entry.name == u"b.txt" && p.processed > 0) host.abortRequested = true;
    return true;
  };
  struct Case {
    const char* label;
    bool existing;
    // Sets up the failure just before the run that should fail, after any first archive has been
    // made with normal settings.
    std::function<void()> arrange;
    int32_t result;
  } cases[] = {
      {"update aborted", true, [&] { host.onProgress = abortInB; }, terUserAbort},
      {"new archive aborted", false, [&] { host.onProgress = abortInB; }, terUserAbort},
      {"module missing", false, [&] { host.sfxSettings.binaryModule = tmp.Path(u"missing.bin"); },
       terSfxBinaryNotFound},
      {"module larger than a part", false,
       [&] {
         // A module of 5000 bytes cannot fit into a first part of 4000.
         WriteAll(tmp.Native("sfx.bin"), Noise(5000, 19));
         host.sfxSettings.binaryModule = tmp.Path(u"sfx.bin");
         host.splitSize = 4000;
       },
       terSplitSizeTooSmall},
      {"no temporary folder", false, [&] { host.tempFolder = tmp.Path(u"nowhere/"); },
       terCreateTempFile},
      // The warning that the cut-off failed must not hide the Error.
      {"error after the data crossed into the next part", false,
       [&] {
         // 40000 bytes of noise do not fit into a part of 30000, so the second part is begun
         // before the source fails. The code is not tsrReadFile, so the host records it as an
         // Error.
         host.splitSize = 30000;
         host.memory.push_back(
             {u"m.bin", {Noise(40000, 28), "never"}, -1, "", 1, terUninitializedString});
       },
       terUninitializedString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(ArchivePath());
    std::string before;
    if (c.existing) {
      Source("old.txt", "old");
      // The first archive holds only old.txt. The wider mask afterwards makes the failing run an
      // update that brings in a.txt and b.txt.
      host.filesToProcess.SetMasks(u"old.txt");
      ASSERT_EQ(Zip(), terSuccess);
      host.filesToProcess.SetMasks(u"*.txt");
      before = ArchiveBytes();
    }
    c.arrange();
    EXPECT_EQ(Zip(), c.result);
    // The host is shared by the cases, so everything an arrange step may have changed is put back
    // before the next one.
    host.onProgress = nullptr;
    host.memory.clear();
    host.sfxSettings.binaryModule.reset();
    host.splitSize = 0;
    host.tempFolder = tmp.Path(u"work/");
    host.abortRequested = false;
    EXPECT_EQ(fs::exists(ArchivePath()), c.existing);
    if (c.existing) {
      // The old archive must be the same byte for byte: work went into the temporary file, and a
      // failed update does not touch the original.
      EXPECT_EQ(ArchiveBytes(), before);
    }
    EXPECT_EQ(WorkFiles(), 0u);
    EXPECT_FALSE(fs::exists(tmp.Native("out/test.z02")));
  }
}

TEST_F(ZipTest, ErrorInPlaceStillWritesACompleteDirectory) {
  // Half way through d.txt the host aborts, or its handler fails with an Error of its own
  // (as the zip control does when it cannot convert a memory file's data).
  for (const int32_t error : {terUserAbort, terUninitializedString}) {
    SCOPED_TRACE(error);
    ClearSources();
    fs::remove(ArchivePath());
    Source("a.txt", Text(4000, 20));
    Source("b.txt", Text(4000, 21));
    host.useTempFile = true;
    // Switched off again for this first run, since the previous pass of the loop left it on.
    host.deleteZippedFiles = false;
    host.newComment = u"a comment long enough to leave a stale end record behind if not cut";
    ASSERT_EQ(Zip(), terSuccess);
    host.newComment.reset();

    // a.txt and b.txt exist only in the archive from here on. Of the new files, c.txt is finished,
    // d.txt fails in the middle, and e.txt is not reached.
    RemoveSource("a.txt");
    RemoveSource("b.txt");
    Source("c.txt", Text(3000, 22));
    Source("d.txt", Text(70000, 23));
    Source("e.txt", Text(3000, 24));
    host.useTempFile = false;
    host.deleteZippedFiles = true;
    host.onProgress = [&](OperationStatus& status, ZipEntry& entry, const ZipHost::Progress& p) {
      // At 70000 bytes d.txt reports progress at 32768, well before it is complete. The two errors
      // take different ways out: the abort sets a request and lets the call succeed, the other
      // records its code and returns false.
      if (entry.name != u"d.txt" || p.processed == 0) return true;
      if (error == terUserAbort) {
        host.abortRequested = true;
        return true;
      }
      status.RecordError(error);
      return false;
    };
    EXPECT_EQ(Zip(), error);
    host.onProgress = nullptr;

    const Parsed parsed = Archive();
    ASSERT_EQ(parsed.error, "");
    // c.txt stays because it was complete; d.txt has been cut off again. The directory had been
    // overwritten by new data, so it must be written anew even after an error.
    EXPECT_EQ(parsed.Names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(parsed.Find("c.txt")->Contents(), Text(3000, 22));
    EXPECT_TRUE(parsed.endsWithEndRecord);
    EXPECT_EQ(parsed.comment, Narrow(u"a comment long enough to leave a stale end record behind "
                                     u"if not cut"));
    EXPECT_EQ(Test(), terSuccess);
    // The operation failed: no source is deleted, not even the one that made it in.
    EXPECT_TRUE(host.verifying.empty());
    EXPECT_TRUE(SourceExists("c.txt") && SourceExists("d.txt") && SourceExists("e.txt"));
  }
}

TEST_F(ZipTest, AbortInTheCommentEventStillFinishesTheArchive) {
  struct Case {
    const char* label;
    bool existing;
    bool useTemp;
  } cases[] = {
      {"new, temporary file", false, true},
      {"new, written directly", false, false},
      {"update, temporary file", true, true},
      {"update in place", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(ArchivePath());
    ClearSources();
    std::vector<std::string> expected;
    if (c.existing) {
      Source("old.txt", "old");
      host.filesToProcess.SetMasks(u"old.txt");
      host.useTempFile = true;
      ASSERT_EQ(Zip(), terSuccess);
      expected.push_back("old.txt");
      // Its source is removed so that the second run finds only new.txt and old.txt must be
      // carried over from the archive.
      RemoveSource("old.txt");
    }
    host.filesToProcess.SetMasks(u"*");
    Source("new.txt", Text(1000, 25));
    expected.push_back("new.txt");
    host.useTempFile = c.useTemp;
    host.deleteZippedFiles = true;
    // Raised only in the writing call, when the entries are already in place. The archive is
    // therefore finished with the comment given in that same call, and only the result reports the
    // abort.
    host.abortInComment = true;
    host.newComment = u"answered before the abort";
    // The result alone does not tell whether an archive was written: here it is terUserAbort with
    // a complete archive, in a plain abort with a temporary file there is none.
    EXPECT_EQ(Zip(), terUserAbort);
    host.abortInComment = false;
    host.newComment.reset();
    host.deleteZippedFiles = false;

    const Parsed parsed = Archive();
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.Names(), expected);
    EXPECT_EQ(parsed.comment, "answered before the abort");
    EXPECT_EQ(Test(), terSuccess);
    EXPECT_EQ(WorkFiles(), 0u);
    EXPECT_TRUE(SourceExists("new.txt"));  // an aborted Zip deletes nothing
  }
}

// ---- deleting the zipped files ---------------------------------------------------------------

TEST_F(ZipTest, DeleteZippedFilesAfterACleanVerification) {
  Source("a.txt", "a");
  Source("b.txt", "b");
  Source("c.txt", "c");
  ASSERT_EQ(mkfifo(tmp.Native("src/pipe.txt").c_str(), 0600), 0);  // cannot be read: 103
  host.filesToProcess.SetMasks(u"*.txt");
  host.memory.push_back({u"memory.txt", {"m"}, -1, "", -1});
  host.deleteZippedFiles = true;
  host.declineDelete = {u"b.txt"};
  // A skipped file changes the result but does not stop the deletion of those that were zipped.
  EXPECT_EQ(Zip(), terFilesSkipped);
  EXPECT_EQ(host.verifying, (std::vector<bool>{true, false}));
  // memory.txt has no file on disk and pipe.txt did not get into the archive, so the host is asked
  // about neither. b.txt is asked about and then kept, because the host marks it.
  EXPECT_EQ(host.deleteCalls, (std::vector<std::u16string>{u"a.txt", u"b.txt", u"c.txt"}));
  EXPECT_FALSE(SourceExists("a.txt"));
  EXPECT_TRUE(SourceExists("b.txt"));
  EXPECT_FALSE(SourceExists("c.txt"));
  EXPECT_TRUE(SourceExists("pipe.txt"));
  EXPECT_EQ(Archive().entries.size(), 4u);
}

TEST_F(ZipTest, NothingIsDeletedWhenTheVerificationFails) {
  Source("a.txt", Text(2000, 26));
  Source("b.txt", Text(2000, 27));
  host.deleteZippedFiles = true;
  // The archive is damaged between writing and testing: a.txt's data no longer inflates to
  // its CRC.
  host.onVerifying = [&] {
    std::string bytes = ArchiveBytes();
    const Parsed parsed = ParseVolumes({bytes});
    // A failed ASSERT leaves only this callback, not the test. The archive would then stay
    // undamaged and the checks on deletion below would fail.
    ASSERT_EQ(parsed.error, "");
    // The position counts over all volumes; with a single one it is an index into the file's
    // bytes.
    const size_t data = parsed.entries[0].dataPosition;
    bytes[data] = static_cast<char>(bytes[data] ^ 0x55);
    WriteAll(ArchivePath(), bytes);
  };
  // A failed verification does not change the result of the operation. It only withholds the
  // deletion, and the host is not even asked about the files.
  EXPECT_EQ(Zip(), terSuccess);
  EXPECT_EQ(host.verifying, (std::vector<bool>{true, false}));
  EXPECT_TRUE(host.deleteCalls.empty());
  EXPECT_TRUE(SourceExists("a.txt"));
  EXPECT_TRUE(SourceExists("b.txt"));
}

}  // namespace
}  // namespace tarnex
