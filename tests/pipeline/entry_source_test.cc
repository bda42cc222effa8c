/*
 * Tests EntrySource, which feeds an entry's bytes to its caller piece by piece, either from a disk
 * file or, when the entry has no disk path, from blocks supplied by the event host. A test opens a
 * source on a ZipEntry, then calls Read itself or lets ReadAll loop until a read fails or reports
 * no more data. The results are compared as a list of Piece values, as joined bytes, as codes left
 * in OperationStatus and as calls counted by RecordingEvents. Failure cases script the host's
 * answers, or use a child process that holds a lock on the file.
 */
#include "pipeline/entry_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "storage/code_page.h"
#include "storage/platform_files.h"
#include "support/recording_events.h"
#include "support/temp_folder.h"

namespace tarnex {
namespace {

// Buffer size of each read, 32768 bytes; the expected piece lists below are worked out from it.
constexpr uint32_t kPiece = 0x8000;

// The i * 7 part alone repeats every 256 bytes; adding i / 251 shifts later stretches, so a lost,
// repeated or swapped piece changes the result. For example byte 0 is 0, byte 256 is 1, and byte
// 32768, the start of the second piece, is 130.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// What one successful Read reported: how many bytes it delivered and whether the caller should
// read again.
struct Piece {
  uint32_t count;
  bool more;
  friend bool operator==(const Piece&, const Piece&) = default;
};

// GoogleTest finds this operator through the namespace of Piece and uses it to print readable
// lists when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Piece& piece) {
  return out << "{" << piece.count << ", " << (piece.more ? "more" : "end") << "}";
}

// Reads the open source to its end the way the zip loop does: until a read says no more.
std::vector<Piece> ReadAll(EntrySource& source, OperationStatus& status, std::string* data) {
  std::vector<Piece> pieces;
  std::vector<uint8_t> buffer(kPiece);
  // The cap turns a source that never reports its end into a mismatched list instead of a test
  // that hangs.
  for (int guard = 0; guard < 1000; ++guard) {
    // Both outputs start with values a finished read would not leave, so a Read that returns true
    // without setting them is noticed.
    uint32_t count = 0xDEAD;
    bool more = true;
    // A failed read adds no Piece; the caller learns about it from status and from a list that
    // lacks its final "end" element.
    if (!source.Read(status, buffer.data(), kPiece, &count, &more)) break;
    pieces.push_back({count, more});
    // Appends without clearing, so a caller may pass a string that already holds the bytes of an
    // earlier read.
    if (data != nullptr) data->append(reinterpret_cast<const char*>(buffer.data()), count);
    if (!more) break;
  }
  return pieces;
}

class EntrySourceTest : public ::testing::Test {
 protected:
  // Sets the full path to open and, separately, the bare name that the recorded events are checked
  // against. A test that wants a memory file leaves diskPath empty instead of calling this.
  ZipEntry DiskEntry(const std::string& name) {
    ZipEntry entry;
    entry.diskPath = folder.Path(Utf8ToWide(name));
    entry.name = Utf8ToWide(name);
    return entry;
  }

  TempFolder folder;
  RecordingEvents events;
  // GoogleTest builds a new fixture for each test, so this starts clean there; a test with several
  // steps assigns a new OperationStatus when old codes could hide a result.
  OperationStatus status;
};

// ---- disk files ------------------------------------------------------------------------

struct DiskCase {
  size_t size;
  std::vector<Piece> pieces;
};

// A disk read that fills the buffer says "more" even at the exact end of the file, so a multiple
// of kPiece needs one extra, empty read: 65536 gives two full pieces and {0, end}. A short read
// ends at once: 70000 - 2 * 32768 leaves 4464.
TEST_F(EntrySourceTest, DiskFilesArriveInFullPiecesAndAShortOrEmptyLastOne) {
  const DiskCase cases[] = {
      {65536, {{kPiece, true}, {kPiece, true}, {0, false}}},
      {0, {{0, false}}},
      {1, {{1, false}}},
      {kPiece - 1, {{kPiece - 1, false}}},
      {kPiece, {{kPiece, true}, {0, false}}},
      {70000, {{kPiece, true}, {kPiece, true}, {4464, false}}},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string content = Pattern(c.size);
    folder.WriteFile("source.bin", content);
    ZipEntry entry = DiskEntry("source.bin");
    EntrySource source(&events);
    ASSERT_TRUE(source.Open(status, &entry));
    EXPECT_FALSE(source.IsMemoryFile());
    std::string data;
    EXPECT_EQ(ReadAll(source, status, &data), c.pieces);
    EXPECT_EQ(data, content);
    EXPECT_EQ(status.worstCode, 0);
  }
  // The recorder is shared by all the cases, so these zero counts cover the whole table.
  EXPECT_EQ(events.CountOf("ResolveOpenFailure"), 0u);
  EXPECT_EQ(events.CountOf("GetMemoryFileData"), 0u);
}

TEST_F(EntrySourceTest, MissingFileIsSkippedWithOrWithoutAnEngine) {
  ZipEntry entry = DiskEntry("missing.bin");
  {
    EntrySource source(nullptr);
    EXPECT_FALSE(source.Open(status, &entry));
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(status.lastCode, tsrOpenFile);
    EXPECT_EQ(status.lastSeverity, kSeveritySkip);
  }
  // Without this reset the codes from the first block would satisfy the checks of the second.
  status = OperationStatus();
  {
    EntrySource source(&events);
    EXPECT_FALSE(source.Open(status, &entry));
    EXPECT_EQ(status.lastCode, tsrOpenFile);
    ASSERT_EQ(events.CountOf("ResolveOpenFailure"), 1u);
    const auto call = events.CallsOf("ResolveOpenFailure")[0];
    EXPECT_EQ(call.entryName, u"missing.bin");
    EXPECT_EQ(call.arguments, std::vector<int64_t>{kOpenFailureSkip});  // the preset answer
  }
}

// Each Retry leads to another failed attempt and so another question: Retry, Retry, Skip makes
// three, and Retry followed by the unknown 7 makes two.
TEST_F(EntrySourceTest, OpenFailureAnswers) {
  struct Case {
    std::vector<int32_t> answers;
    size_t questions;
  };
  // Retry asks again as often as it is given; sharing writes cannot help a missing file;
  // an unknown answer skips.
  const Case cases[] = {{{kOpenFailureRetry, kOpenFailureRetry, kOpenFailureSkip}, 3},
                        {{kOpenFailureShareWrite}, 1},
                        {{kOpenFailureRetry, 7}, 2}};
  for (const Case& c : cases) {
    // A recorder per case keeps the question count from carrying over.
    RecordingEvents answering;
    answering.openFailureAnswers.assign(c.answers.begin(), c.answers.end());
    OperationStatus local;
    ZipEntry entry = DiskEntry("missing.bin");
    EntrySource source(&answering);
    EXPECT_FALSE(source.Open(local, &entry));
    EXPECT_EQ(local.lastCode, tsrOpenFile);
    EXPECT_EQ(local.worstCode, tsrOpenFile);  // no warning on the way
    EXPECT_EQ(answering.CountOf("ResolveOpenFailure"), c.questions);
  }
}

// A host that makes the file appear and asks to retry gets it opened on the next attempt.
TEST_F(EntrySourceTest, RetryOpensTheFileAgain) {
  class CreatingEvents : public RecordingEvents {
   public:
    explicit CreatingEvents(TempFolder& f) : tempFolder(f) {}
    bool ResolveOpenFailure(OperationStatus& s, ZipEntry& e, int32_t& action) override {
      // The base call records the event for CountOf below; the action it sets is then replaced.
      // The file is written before returning, so the next attempt finds it.
      RecordingEvents::ResolveOpenFailure(s, e, action);
      tempFolder.WriteFile("late.bin", "late data");
      action = kOpenFailureRetry;
      return true;
    }
    TempFolder& tempFolder;
  } creating(folder);
  ZipEntry entry = DiskEntry("late.bin");
  EntrySource source(&creating);
  ASSERT_TRUE(source.Open(status, &entry));
  EXPECT_EQ(creating.CountOf("ResolveOpenFailure"), 1u);
  std::string data;
  ReadAll(source, status, &data);
  EXPECT_EQ(data, "late data");
  EXPECT_EQ(status.worstCode, 0);
}

// A host that answered "try again" for ever, without looking at Abort itself, kept the
// operation in the retry loop; the loop now asks whether to go on before each new attempt.
TEST_F(EntrySourceTest, EndlessRetryStopsWhenAborted) {
  class Insisting : public RecordingEvents {
   public:
    bool ResolveOpenFailure(OperationStatus&, ZipEntry&, int32_t& action) override {
      action = kOpenFailureRetry;
      // The third question raises the abort flag but still answers retry, so only a check made
      // between attempts can end the loop. A fourth question would show that the check came too
      // late.
      if (++asked == 3) abortRequested = true;
      return true;
    }
    int asked = 0;
  } insisting;
  ZipEntry entry = DiskEntry("missing.bin");
  EntrySource source(&insisting);
  EXPECT_FALSE(source.Open(status, &entry));
  EXPECT_EQ(insisting.asked, 3);
  EXPECT_EQ(status.lastCode, terUserAbort);
  EXPECT_FALSE(source.IsOpen());
}

// Stopping inside the question differs from answering skip: Open still fails, but with
// terUserAbort as both the last and the worst code, not tsrOpenFile.
TEST_F(EntrySourceTest, StopInResolveOpenFailureRecordsNoSkip) {
  events.stopIn = {"ResolveOpenFailure"};
  ZipEntry entry = DiskEntry("missing.bin");
  EntrySource source(&events);
  EXPECT_FALSE(source.Open(status, &entry));
  EXPECT_EQ(status.lastCode, terUserAbort);
  EXPECT_EQ(status.worstCode, terUserAbort);
  EXPECT_FALSE(source.IsOpen());
}

// A read that fails after the open succeeded: the process's own memory file at address 0,
// which is never mapped, reads with an I/O error.
TEST_F(EntrySourceTest, FailedReadIsSkip104) {
  ZipEntry entry;
  entry.diskPath = u"/proc/self/mem";
  EntrySource source(nullptr);
  if (!source.Open(status, &entry)) GTEST_SKIP() << "/proc/self/mem cannot be opened here";
  std::vector<uint8_t> buffer(kPiece);
  // Starts as 1 and true, so the zero and false checked below must have been written by the
  // failing Read.
  uint32_t count = 1;
  bool more = true;
  EXPECT_FALSE(source.Read(status, buffer.data(), kPiece, &count, &more));
  EXPECT_EQ(status.lastCode, tsrReadFile);
  EXPECT_EQ(status.lastSeverity, kSeveritySkip);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(more);
}

// ---- files open for writing elsewhere ---------------------------------------------------

// A child process that holds an fcntl lock on a file until it is let go.
class LockingChild {
 public:
  // The lock has to come from another process, because fcntl locks held by the same process do not
  // conflict. The ready pipe carries the child's one-byte result back; the release pipe keeps the
  // child alive until the parent closes its end.
  LockingChild(const std::string& path, short lockType) {
    int ready[2];
    int release[2];
    // On failure pid_ stays -1 and locked_ stays false, which the test catches through Locked().
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // The child must drop its own copy of the write end, or its read below would never see end
      // of file and it would not exit.
      close(release[1]);
      // fcntl grants a write lock only on a descriptor open for writing, and a read lock only on
      // one open for reading.
      const int fd = open(path.c_str(), lockType == F_WRLCK ? O_RDWR : O_RDONLY);
      // The zeroed l_start and l_len, together with SEEK_SET, cover the whole file however long it
      // is.
      struct flock lock {};
      lock.l_type = lockType;
      lock.l_whence = SEEK_SET;
      const char answer = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'L' : 'F';
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      char ignored;
      // No byte is ever sent; read blocks until the parent closes its end and then returns 0.
      // Exiting afterwards releases the lock.
      while (read(release[0], &ignored, 1) > 0) {
      }
      // Unlike exit, _exit runs no exit handlers and flushes no stdio buffers copied from the test
      // process, so output is not printed twice.
      _exit(0);
    }
    // With the parent's copy closed, a child that dies without answering gives end of file below
    // instead of a wait without end.
    close(ready[1]);
    close(release[0]);
    releaseFd_ = release[1];
    char answer = 0;
    // Waits for the child's answer, so the lock is already in place when the constructor returns.
    locked_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'L';
    close(ready[0]);
  }
  ~LockingChild() {
    // Closing must come before waitpid: it is what lets the child leave its read loop, and waiting
    // first would block forever.
    if (releaseFd_ >= 0) close(releaseFd_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // A copy would close the same descriptor and wait for the same child a second time.
  LockingChild(const LockingChild&) = delete;
  LockingChild& operator=(const LockingChild&) = delete;
  bool Locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool locked_ = false;
};

// A write lock makes Open ask the host once: by default the file is refused, with zipOpenedFiles
// it opens and leaves a warning. With no host nobody is asked and the file is refused.
TEST_F(EntrySourceTest, FileLockedForWritingByAnotherProcess) {
  struct Case {
    const char* label;
    short lockType;
    bool withEngine;
    bool zipOpenedFiles;
    bool opens;
    int32_t code;
    size_t questions;
  };
  const Case cases[] = {
      {"write lock, default", F_WRLCK, true, false, false, tsrOpenFile, 1},
      {"write lock, ZipOpenedFiles", F_WRLCK, true, true, true, twrFileAlreadyOpenWrite, 1},
      {"write lock, no engine", F_WRLCK, false, false, false, tsrOpenFile, 0},
      // Readers do not change the file: a read lock is no reason to refuse it.
      {"read lock", F_RDLCK, true, false, true, 0, 0},
  };
  const std::string content = Pattern(40000);
  folder.WriteFile("busy.bin", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Lives for one turn of the loop, so its destructor releases the lock before the next case
    // takes its own.
    LockingChild child(folder.Native("busy.bin").string(), c.lockType);
    ASSERT_TRUE(child.Locked());
    RecordingEvents answering;
    answering.zipOpenedFiles = c.zipOpenedFiles;
    OperationStatus local;
    ZipEntry entry = DiskEntry("busy.bin");
    EntrySource source(c.withEngine ? &answering : nullptr);
    EXPECT_EQ(source.Open(local, &entry), c.opens);
    EXPECT_EQ(local.lastCode, c.code);
    EXPECT_EQ(answering.CountOf("ResolveOpenFailure"), c.questions);
    if (c.opens) {
      std::string data;
      ReadAll(source, local, &data);
      EXPECT_EQ(data, content);
      // Reading to the end must add no code of its own, so the warning, or 0 for the read lock,
      // still stands.
      EXPECT_EQ(local.lastCode, c.code);
    }
    if (c.code == twrFileAlreadyOpenWrite) {
      EXPECT_EQ(local.lastSeverity, kSeverityWarning);
    }
  }
}

// ---- memory files ----------------------------------------------------------------------

struct MemoryCase {
  const char* label;
  std::vector<RecordingEvents::MemoryBlock> blocks;
  std::vector<Piece> pieces;
};

// Each block is cut at kPiece and the cut stops at the block's end: 100000 bytes give three full
// pieces and 1696. A block of 40000 gives 32768 and 7232, both with "more" because its end flag is
// false, and the next block's 5 bytes come separately. An empty block without the end flag yields
// {0, more}, so a count of zero alone does not mean the end.
TEST_F(EntrySourceTest, MemoryFilesArriveInHostBlocksCutIntoPieces) {
  using Block = RecordingEvents::MemoryBlock;
  const std::string big = Pattern(100000);
  const MemoryCase cases[] = {
      {"one block of 100000",
       {Block{Bytes(big), true}},
       {{kPiece, true}, {kPiece, true}, {kPiece, true}, {1696, false}}},
      {"empty with end of data", {Block{{}, true}}, {{0, false}}},
      {"empty block without end, then data",
       {Block{{}, false}, Block{Bytes("tail"), true}},
       {{0, true}, {4, false}}},
      {"missing block counts as no data",
       {Block{Bytes("xxxxx"), false, true}, Block{Bytes("abc"), true}},
       {{0, true}, {3, false}}},
      {"end of data comes after the last block",
       {Block{Bytes("0123456789"), false}, Block{{}, true}},
       {{10, true}, {0, false}}},
      {"host blocks are never joined",
       {Block{Bytes(big.substr(0, 40000)), false}, Block{Bytes(big.substr(40000, 5)), true}},
       {{kPiece, true}, {40000 - kPiece, true}, {5, false}}},
      {"no blocks at all: the engine's answer", {}, {{0, false}}},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingEvents host;
    host.memoryBlocks.assign(c.blocks.begin(), c.blocks.end());
    OperationStatus local;
    ZipEntry entry;
    entry.name = u"memory.bin";
    EntrySource source(&host);
    ASSERT_TRUE(source.Open(local, &entry));
    EXPECT_TRUE(source.IsMemoryFile());
    std::string data;
    EXPECT_EQ(ReadAll(source, local, &data), c.pieces);
    std::string expected;
    for (const auto& block : c.blocks) {
      // A missing block adds nothing even though it carries bytes, as "xxxxx" does in the table.
      if (!block.missing) expected.append(block.bytes.begin(), block.bytes.end());
    }
    EXPECT_EQ(data, expected);
    EXPECT_EQ(local.worstCode, 0);
    // The host is asked once per block, and only when the previous one is used up.
    EXPECT_EQ(host.CountOf("GetMemoryFileData"), std::max<size_t>(c.blocks.size(), 1));
    for (const auto& call : host.CallsOf("GetMemoryFileData"))
      EXPECT_EQ(call.entryName, u"memory.bin");
  }
}

// Without a host there is nobody to ask for data, yet this is no error: Open succeeds and the
// first read reports the end.
TEST_F(EntrySourceTest, MemoryFileWithoutAnEngineIsEmpty) {
  ZipEntry entry;
  EntrySource source(nullptr);
  ASSERT_TRUE(source.Open(status, &entry));
  EXPECT_EQ(ReadAll(source, status, nullptr), (std::vector<Piece>{{0, false}}));
  EXPECT_EQ(status.worstCode, 0);
}

// The host lends its block only until its next event; a host that reuses its buffer then
// must not change data the source has not yet handed on.
TEST_F(EntrySourceTest, MemoryBlockIsCopiedFromTheHost) {
  class ReusingHost : public RecordingEvents {
   public:
    bool GetMemoryFileData(OperationStatus&, ZipEntry&, const uint8_t*& data, uint32_t& length,
                           bool& end) override {
      // Lends a pointer into its own buffer, which the test overwrites later. The 50000 bytes
      // exceed kPiece, so 17232 are still pending after the first read.
      data = hostBuffer.data();
      length = static_cast<uint32_t>(hostBuffer.size());
      end = true;
      return true;
    }
    std::vector<uint8_t> hostBuffer = Bytes(Pattern(50000));
  } host;
  const std::string original = Pattern(50000);
  ZipEntry entry;
  EntrySource source(&host);
  ASSERT_TRUE(source.Open(status, &entry));
  std::vector<uint8_t> buffer(kPiece);
  uint32_t count = 0;
  bool more = false;
  ASSERT_TRUE(source.Read(status, buffer.data(), kPiece, &count, &more));
  // Simulates the host reusing its buffer; a source that kept only the pointer would now deliver
  // 0xEE for the remaining bytes.
  std::fill(host.hostBuffer.begin(), host.hostBuffer.end(), uint8_t{0xEE});
  std::string data(reinterpret_cast<const char*>(buffer.data()), count);
  ReadAll(source, status, &data);
  EXPECT_EQ(data, original);
}

TEST_F(EntrySourceTest, StopInGetMemoryFileDataFailsTheRead) {
  events.stopIn = {"GetMemoryFileData"};
  // A block is ready to be delivered, so the failed read can only come from the stop. Open
  // succeeds first because the stop takes effect in Read, where the data is requested.
  events.memoryBlocks.push_back({Bytes("data"), true});
  ZipEntry entry;
  EntrySource source(&events);
  ASSERT_TRUE(source.Open(status, &entry));
  std::vector<uint8_t> buffer(kPiece);
  uint32_t count = 5;
  bool more = true;
  EXPECT_FALSE(source.Read(status, buffer.data(), kPiece, &count, &more));
  EXPECT_EQ(status.lastCode, terUserAbort);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(more);
}

// ---- wrong use ---------------------------------------------------------------------------

TEST_F(EntrySourceTest, WrongUseIsInternalError) {
  std::vector<uint8_t> buffer(kPiece);
  uint32_t count = 0;
  bool more = false;
  {
    EntrySource source(&events);
    EXPECT_FALSE(source.Open(status, nullptr));
    EXPECT_EQ(status.lastCode, terInternalError);
    EXPECT_EQ(status.lastSeverity, kSeverityError);
  }
  {
    status = OperationStatus();
    EntrySource source(&events);
    EXPECT_FALSE(source.Read(status, buffer.data(), kPiece, &count, &more));  // not open
    EXPECT_EQ(status.lastCode, terInternalError);
  }
  folder.WriteFile("file.bin", "abc");
  ZipEntry entry = DiskEntry("file.bin");
  EntrySource source(&events);
  ASSERT_TRUE(source.Open(status, &entry));
  // Clears status before each call, so the code it checks belongs to that call and not to the one
  // before.
  const auto failsWith999 = [&](uint8_t* b, uint32_t size, uint32_t* c, bool* m) {
    status = OperationStatus();
    return !source.Read(status, b, size, c, m) && status.lastCode == terInternalError;
  };
  EXPECT_TRUE(failsWith999(nullptr, kPiece, &count, &more));
  EXPECT_TRUE(failsWith999(buffer.data(), 0, &count, &more));
  EXPECT_TRUE(failsWith999(buffer.data(), kPiece, nullptr, &more));
  EXPECT_TRUE(failsWith999(buffer.data(), kPiece, &count, nullptr));
  // The refused reads took nothing: the file still reads from its start.
  status = OperationStatus();
  std::string data;
  ReadAll(source, status, &data);
  EXPECT_EQ(data, "abc");
  EXPECT_TRUE(source.Close());
  EXPECT_FALSE(source.IsOpen());
  // After Close a read is refused just as on a source that was never opened.
  EXPECT_FALSE(source.Read(status, buffer.data(), kPiece, &count, &more));
  EXPECT_EQ(status.lastCode, terInternalError);
}

// Opening again closes what was open: a memory file half read is dropped with its block.
TEST_F(EntrySourceTest, OpenAgainStartsAFreshEntry) {
  events.memoryBlocks.push_back({Bytes(Pattern(50000)), true});
  events.memoryBlocks.push_back({Bytes("second"), true});
  ZipEntry first;
  ZipEntry second;
  EntrySource source(&events);
  ASSERT_TRUE(source.Open(status, &first));
  std::vector<uint8_t> buffer(kPiece);
  uint32_t count = 0;
  bool more = false;
  ASSERT_TRUE(source.Read(status, buffer.data(), kPiece, &count, &more));
  // Confirms that 17232 bytes of the first entry are still unread, without which the second Open
  // would have nothing to drop. Had they survived, the list below would start with them instead of
  // {6, end}.
  ASSERT_TRUE(more);
  ASSERT_TRUE(source.Open(status, &second));
  std::string data;
  EXPECT_EQ(ReadAll(source, status, &data), (std::vector<Piece>{{6, false}}));
  EXPECT_EQ(data, "second");
}

}  // namespace
}  // namespace tarnex
