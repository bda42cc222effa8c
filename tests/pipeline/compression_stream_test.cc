/*
 * Checks a compression stream against plain zlib and against fixed checksums and headers. Call
 * makes one Compress or Decompress call, copies the output and frees the buffer; Feed cuts longer
 * input into a series of such calls, the last one final. A non-final call opens a session that
 * lasts until a final call or a failed decompression, so the tests can look inside a session,
 * after it and across several on one stream. In the encryption tests one stream fills the header
 * of a PasswordRecord and another checks it. The closing tests count pool blocks.
 */
#include "pipeline/compression_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/result_codes.h"
#include "pipeline/checksum.h"

namespace tarnex {
namespace {

using Bytes = std::vector<uint8_t>;

// Shared by the tests that pass TestTicks to a stream. One test sets it to a fixed value and
// leaves it there, so no other test may rely on the number here.
uint32_t g_ticks = 0x0BADF00D;
uint32_t TestTicks() {
  return g_ticks;
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Words, numbers and punctuation: compresses about as well as ordinary documents.
Bytes MixedText(size_t size, uint32_t seed = 1) {
  // The 15 entries match the bound of 15 in the pick below; a shorter table would be read past its
  // end, and words added beyond 15 would not be chosen.
  static const char* const kWords[] = {"archive", "entry",   "header", "deflate", "the",
                                       "of",      "central", "local",  "data",    "zip",
                                       "a",       "stream",  "block",  "crc",     "disk"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    const auto pick = random() % 20;
    if (pick < 15) {
      text += kWords[pick];
    } else if (pick < 18) {
      text += std::to_string(random() % 100000);
    } else {
      text += ".\n";
    }
    text += ' ';
  }
  // The loop stops at or past the size, so the last word may be cut to give exactly `size` bytes.
  text.resize(size);
  return Text(text);
}

Bytes RandomBytes(size_t size, uint32_t seed = 2) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  return data;
}

// Plain zlib, raw deflate with the stream's parameters, all input in one call.
Bytes ZlibDeflate(const Bytes& data, int level) {
  // Window bits of -15 mean raw deflate without the zlib header and trailer. These parameters
  // decide the bytes produced, so they must stay equal to the stream's or the byte-for-byte
  // comparisons fail.
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound covers the worst case for one Z_FINISH call, which is why a single deflate can be
  // expected to return Z_STREAM_END.
  Bytes out(deflateBound(&zs, data.size()));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Plain zlib raw inflate; `ended` tells whether the end of the deflate data was reached.
Bytes ZlibInflate(const Bytes& data, bool* ended = nullptr) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  Bytes out;
  uint8_t chunk[16384];
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  int z = Z_OK;
  do {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    // Input that stops early leaves the loop in one of two ways: Z_OK with room still left in the
    // chunk, or Z_BUF_ERROR when a full chunk forces one more call that finds nothing to do.
    // Neither counts as the end, and what was inflated so far is returned.
    z = inflate(&zs, Z_SYNC_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
  } while (z == Z_OK && (zs.avail_in > 0 || zs.avail_out == 0));
  if (ended != nullptr) *ended = z == Z_STREAM_END;
  inflateEnd(&zs);
  return out;
}

// A missing buffer and an empty one both give empty `data`, so `buffer` is needed to tell them
// apart.
struct CallResult {
  int32_t result = 0;
  Bytes data;
  bool buffer = false;  // an output buffer was handed out
};

enum class Direction { Compress, Decompress };

// One call; the output buffer, if any, is copied and released.
CallResult Call(CompressionStream& stream, Direction direction, const Bytes& input, bool final) {
  CallResult call;
  uint8_t* output = reinterpret_cast<uint8_t*>(1);  // must be overwritten
  uint32_t length = 12345;
  const uint8_t* in = input.empty() ? nullptr : input.data();
  const auto size = static_cast<uint32_t>(input.size());
  call.result = direction == Direction::Compress
                    ? stream.Compress(in, size, &output, &length, final)
                    : stream.Decompress(in, size, &output, &length, final);
  call.buffer = output != nullptr;
  if (output != nullptr) call.data.assign(output, output + length);
  if (output == nullptr) {
    EXPECT_EQ(length, 0u);
  }
  CompressionStream::FreeBuffer(output);
  return call;
}

// Feeds `data` in pieces of the listed sizes, cycled, and gathers the output. A piece of size
// 0 is an empty call that is not final; the piece that reaches the end is final. Stops at the
// first failure, whose code lands in `result`.
Bytes Feed(CompressionStream& stream, Direction direction, const Bytes& data,
           const std::vector<size_t>& cuts, int32_t* result = nullptr) {
  // With "abc" and cuts {1, 0, 2} the calls are "a", an empty one in the middle, and "bc" as the
  // final one. Empty data gives an empty final call at the first non-zero cut. The list needs at
  // least one non-zero size, because zeros never move `at` forward and the loop would not end.
  Bytes out;
  size_t at = 0;
  size_t next = 0;
  for (;;) {
    const size_t cut = cuts[next++ % cuts.size()];
    const size_t length = std::min(cut, data.size() - at);
    const bool final = cut > 0 && at + length == data.size();
    const Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + length));
    const CallResult call = Call(stream, direction, piece, final);
    if (result != nullptr) *result = call.result;
    if (call.result != 0) return out;
    out.insert(out.end(), call.data.begin(), call.data.end());
    at += length;
    if (final) return out;
  }
}

// ---- settings ---------------------------------------------------------------------------

TEST(CompressionStream, StartsWithDeflateLevel6AndCrc32) {
  CompressionStream stream;
  EXPECT_EQ(stream.GetMethod(), 8);
  EXPECT_EQ(stream.GetLevel(), 6);
  EXPECT_EQ(stream.GetChecksumKind(), CompressionStream::kChecksumCrc32);
  EXPECT_FALSE(stream.GetEncrypt());
  EXPECT_FALSE(stream.IsPasswordReady());
  EXPECT_EQ(stream.GetState(), CompressionStream::kIdle);
}

TEST(CompressionStream, SetMethodAcceptsOnlyStoredAndDeflated) {
  struct Case {
    int32_t method;
    int32_t result;
    int32_t methodAfter;
    int32_t levelAfter;
  };
  // The rejected numbers leave the defaults 8 and 6 in place. Choosing method 0 also brings the
  // level down from 6 to 0, a side effect that GetLevel shows.
  const Case cases[] = {
      {18, tceUnknownMethod, 8, 6}, {-1, tceUnknownMethod, 8, 6}, {9, tceUnknownMethod, 8, 6},
      {8, tceSuccess, 8, 6},        {0, tceSuccess, 0, 0},
  };
  for (const Case& c : cases) {
    CompressionStream stream;
    EXPECT_EQ(stream.SetMethod(c.method), c.result) << c.method;
    EXPECT_EQ(stream.GetMethod(), c.methodAfter) << c.method;
    EXPECT_EQ(stream.GetLevel(), c.levelAfter) << c.method;
  }
}

TEST(CompressionStream, SetLevelKeepsTheValueModulo10) {
  // The -1 case needs a true modulo: the C++ expression -1 % 10 is -1, while the kept level must
  // be 9. 16 gives 6 and 10 gives 0.
  const std::pair<int32_t, int32_t> cases[] = {{16, 6}, {9, 9}, {10, 0}, {0, 0}, {-1, 9}};
  for (const auto& [level, kept] : cases) {
    CompressionStream stream;
    EXPECT_EQ(stream.SetLevel(level), tceSuccess);
    EXPECT_EQ(stream.GetLevel(), kept) << level;
    // Whatever was given, deflate starts with the kept level.
    EXPECT_EQ(Call(stream, Direction::Compress, Text("abc"), true).result, tceSuccess);
  }
}

// Every setter is refused while a session runs, in either direction, and changes nothing.
TEST(CompressionStream, SettersAreRefusedDuringASession) {
  PasswordRecord record{"pw", 0, {}};
  const std::vector<std::pair<const char*, std::function<int32_t(CompressionStream&)>>> setters = {
      {"SetMethod", [](CompressionStream& s) { return s.SetMethod(0); }},
      {"SetLevel", [](CompressionStream& s) { return s.SetLevel(1); }},
      {"SetChecksumKind", [](CompressionStream& s) { return s.SetChecksumKind(2); }},
      {"SetEncrypt", [](CompressionStream& s) { return s.SetEncrypt(true); }},
      {"SetPassword", [&](CompressionStream& s) { return s.SetPassword(record); }}};
  const Bytes deflated = ZlibDeflate(Text("hello hello hello"), 6);
  for (const Direction direction : {Direction::Compress, Direction::Decompress}) {
    for (const auto& [name, set] : setters) {
      SCOPED_TRACE(name);
      // The setter call at the end of each round succeeds, and for SetPassword it fills the
      // header. Clearing it here lets the next round compare against zeros again.
      record.header = {};
      CompressionStream stream;
      // One branch is a temporary and the other a named vector, so the conditional yields a
      // temporary copy whose life the const reference extends to the end of the round.
      const Bytes& first = direction == Direction::Compress ? Text("abc") : deflated;
      // Not final, so the session stays open. In the decompress direction the whole deflate data
      // has already been read here, yet the session still waits for a final call.
      ASSERT_EQ(Call(stream, direction, first, false).result, tceSuccess);
      EXPECT_EQ(set(stream), tceSessionOpened);
      EXPECT_EQ(stream.GetMethod(), 8);
      EXPECT_EQ(stream.GetLevel(), 6);
      EXPECT_EQ(stream.GetChecksumKind(), 1);
      EXPECT_FALSE(stream.GetEncrypt());
      EXPECT_FALSE(stream.IsPasswordReady());
      EXPECT_EQ(record.header, (std::array<uint8_t, 12>{}));
      // The session itself goes on.
      EXPECT_EQ(Call(stream, direction, {}, true).result, tceSuccess);
      EXPECT_EQ(set(stream), tceSuccess);
    }
  }
}

TEST(CompressionStream, SetLevelDuringASessionDoesNotChangeTheRunningLevel) {
  const Bytes data = MixedText(50000);
  CompressionStream stream;
  ASSERT_EQ(stream.SetLevel(1), tceSuccess);
  const Bytes half(data.begin(), data.begin() + 25000);
  const Bytes rest(data.begin() + 25000, data.end());
  Bytes out = Call(stream, Direction::Compress, half, false).data;
  EXPECT_EQ(stream.SetLevel(9), tceSessionOpened);
  EXPECT_EQ(stream.GetLevel(), 1);
  const Bytes tail = Call(stream, Direction::Compress, rest, true).data;
  out.insert(out.end(), tail.begin(), tail.end());
  // Feeding the input in two pieces without flushing gives zlib's one-call output.
  EXPECT_EQ(out, ZlibDeflate(data, 1));
  // Guards the comparison above: it would prove nothing if levels 1 and 9 packed this text to the
  // same bytes.
  EXPECT_NE(out, ZlibDeflate(data, 9));
}

// ---- deflate ----------------------------------------------------------------------------

TEST(CompressionStream, EmptyFinalDeflateIsTheEmptyFinalBlock) {
  CompressionStream stream;
  const CallResult call = Call(stream, Direction::Compress, {}, true);
  EXPECT_EQ(call.result, tceSuccess);
  // One final block with fixed codes: the bits are 1 for final, 01 for the block type and seven
  // zeros for end of block. That is 10 bits, packed from the low end into 0x03 and padded to 0x00.
  EXPECT_EQ(call.data, (Bytes{0x03, 0x00}));
  EXPECT_EQ(stream.GetChecksum(), 0u);
  EXPECT_EQ(stream.GetState(), CompressionStream::kIdle);
}

TEST(CompressionStream, OneFinalCallMatchesZlibAtEveryLevel) {
  const Bytes data = MixedText(100000);
  // Level 0 still runs through deflate, giving its stored blocks with their headers, unlike method
  // 0, whose output is the bare input.
  for (int32_t level = 0; level <= 9; ++level) {
    CompressionStream stream;
    ASSERT_EQ(stream.SetLevel(level), tceSuccess);
    const CallResult call = Call(stream, Direction::Compress, data, true);
    EXPECT_EQ(call.result, tceSuccess);
    EXPECT_EQ(call.data, ZlibDeflate(data, level)) << level;
  }
}

TEST(CompressionStream, CallThatProducesNothingHandsOutNoBuffer) {
  CompressionStream stream;
  // Deflate keeps three bytes in its own state until a flush, a final call or a full block, so
  // there is nothing to hand out yet.
  const CallResult held = Call(stream, Direction::Compress, Text("abc"), false);
  EXPECT_EQ(held.result, tceSuccess);
  EXPECT_FALSE(held.buffer);
  EXPECT_EQ(stream.GetState(), CompressionStream::kCompressing);
}

// A call without input and without the final flag flushes what deflate holds so far, so the
// output up to there inflates on its own; repeating such a call is harmless.
TEST(CompressionStream, EmptyCallFlushesAndMayBeRepeated) {
  CompressionStream stream;
  Bytes out = Call(stream, Direction::Compress, Text("abc"), false).data;
  for (int i = 0; i < 3; ++i) {
    // Only the first round has input waiting. Plain zlib answers another flush of the same kind
    // without new input with Z_BUF_ERROR, which the stream has to treat as success.
    const CallResult flush = Call(stream, Direction::Compress, {}, false);
    ASSERT_EQ(flush.result, tceSuccess) << i;
    out.insert(out.end(), flush.data.begin(), flush.data.end());
    // Set to the opposite of the expected value, so the check also shows that ZlibInflate wrote
    // it.
    bool ended = true;
    EXPECT_EQ(ZlibInflate(out, &ended), Text("abc"));
    EXPECT_FALSE(ended);
  }
  const CallResult last = Call(stream, Direction::Compress, Text("def"), true);
  ASSERT_EQ(last.result, tceSuccess);
  out.insert(out.end(), last.data.begin(), last.data.end());
  bool ended = false;
  EXPECT_EQ(ZlibInflate(out, &ended), Text("abcdef"));
  EXPECT_TRUE(ended);
  EXPECT_EQ(stream.GetChecksum(), Crc32(0, Text("abcdef").data(), 6));
}

// A final call whose sized buffer cannot hold what deflate still holds from earlier calls
// grows its buffer until the data is complete.
TEST(CompressionStream, FinalDeflateGrowsItsBuffer) {
  const Bytes data = RandomBytes(300000);
  CompressionStream stream;
  ASSERT_EQ(stream.SetLevel(9), tceSuccess);
  // Random bytes do not compress, so the literals of the last unfinished block are still held
  // inside deflate when this call returns and must come out together with the single final byte.
  const Bytes head(data.begin(), data.end() - 1);
  Bytes out = Call(stream, Direction::Compress, head, false).data;
  const CallResult last = Call(stream, Direction::Compress, Bytes{data.back()}, true);
  ASSERT_EQ(last.result, tceSuccess);
  EXPECT_GT(last.data.size(), 1u + 0u + 12u);  // more than the buffer sized from one byte
  out.insert(out.end(), last.data.begin(), last.data.end());
  EXPECT_EQ(ZlibInflate(out), data);
}

TEST(CompressionStream, WithoutAnOutputPointerOnlyTheLengthComesBack) {
  const Bytes data = MixedText(70000);
  CompressionStream measured;
  CompressionStream kept;
  uint32_t measuredLength = 0;
  ASSERT_EQ(measured.Compress(data.data(), 70000, nullptr, &measuredLength, true), tceSuccess);
  EXPECT_EQ(measuredLength, Call(kept, Direction::Compress, data, true).data.size());
  EXPECT_EQ(measured.GetChecksum(), kept.GetChecksum());
  // Neither pointer: the call still runs and counts the checksum.
  ASSERT_EQ(measured.Compress(data.data(), 70000, nullptr, nullptr, true), tceSuccess);
  // The earlier final call closed its session, so the checksum here covers the 70000 bytes once,
  // not twice.
  EXPECT_EQ(measured.GetChecksum(), Crc32(0, data.data(), data.size()));
}

// ---- checksums --------------------------------------------------------------------------

TEST(CompressionStream, ChecksumsOfAbcInOneCallAndInPieces) {
  struct Case {
    int32_t kind;
    uint32_t expected;
  };
  // Kind 1 is CRC-32 and kind 2 Adler-32. For "abc" Adler's low half is 1 + 97 + 98 + 99 = 295 =
  // 0x0127, and its high half is the sum of the running values, 98 + 196 + 295 = 589 = 0x024D.
  // Kinds 0 and 3 leave the checksum at 0.
  const Case cases[] = {{1, 0x352441C2u}, {2, 0x024D0127u}, {0, 0u}, {3, 0u}};
  const std::vector<std::vector<size_t>> cutTables = {{3}, {1, 2}, {1, 0, 2}, {1}};
  for (const Case& c : cases) {
    for (const auto& cuts : cutTables) {
      for (const int32_t method : {0, 8}) {
        CompressionStream stream;
        ASSERT_EQ(stream.SetChecksumKind(c.kind), tceSuccess);
        ASSERT_EQ(stream.SetMethod(method), tceSuccess);
        int32_t result = -1;
        const Bytes packed = Feed(stream, Direction::Compress, Text("abc"), cuts, &result);
        ASSERT_EQ(result, tceSuccess);
        EXPECT_EQ(stream.GetChecksum(), c.expected) << c.kind << " " << cuts.size();
        // Decompressing counts the same checksum over its output.
        EXPECT_EQ(Feed(stream, Direction::Decompress, packed, cuts, &result), Text("abc"));
        ASSERT_EQ(result, tceSuccess);
        EXPECT_EQ(stream.GetChecksum(), c.expected) << c.kind << " " << cuts.size();
      }
    }
  }
}

TEST(CompressionStream, Crc32RoutineWorksBlockByBlock) {
  const Bytes data = MixedText(10000);
  uint32_t crc = 0;
  // 10000 bytes give ten blocks of 999 and a last one of 10, each continuing from the checksum
  // before it.
  for (size_t at = 0; at < data.size(); at += 999) {
    crc = Crc32(crc, data.data() + at, std::min<size_t>(999, data.size() - at));
  }
  EXPECT_EQ(crc, Crc32(0, data.data(), data.size()));
  // Here a null buffer gives 0 although a running checksum and a length are passed, as with zlib's
  // crc32.
  EXPECT_EQ(Crc32(0x12345678u, nullptr, 5), 0u);
  // The one-byte step without inversions: CRC-32 of "a" is ~step(~0, 'a').
  EXPECT_EQ(~Crc32Byte(0xFFFFFFFFu, 'a'), Crc32(0, Text("a").data(), 1));
}

// ---- round trips ------------------------------------------------------------------------

TEST(CompressionStream, RoundTripsAcrossBlockCuts) {
  struct Data {
    const char* name;
    Bytes bytes;
  };
  const Data datas[] = {{"empty", {}},
                        {"one byte", Text("x")},
                        {"text", MixedText(100000)},
                        {"random", RandomBytes(70000)},
                        {"zeros", Bytes(300000, 0)}};
  // 1 << 30 exceeds the size of each data set, so everything goes in one final call. The lists
  // with 0 put flushes between the pieces, and pieces of 7 bytes split codes and block headers
  // across calls when decompressing.
  const std::vector<std::vector<size_t>> cutTables = {
      {1u << 30}, {32768}, {1, 4095, 0, 32768}, {7}, {65536, 0}};
  for (const Data& d : datas) {
    for (const int32_t method : {0, 8}) {
      for (const auto& compressCuts : cutTables) {
        SCOPED_TRACE(std::string(d.name) + " method " + std::to_string(method) + " cuts " +
                     std::to_string(compressCuts.front()));
        // Of the sets only the zeros pass 100000 bytes, and pieces of 7 would take 42858 compress
        // calls. The skip covers the compress side alone; the lists below still decompress in
        // pieces of 7.
        if (d.bytes.size() > 100000 && compressCuts.front() == 7) continue;  // too slow
        CompressionStream stream;
        ASSERT_EQ(stream.SetMethod(method), tceSuccess);
        int32_t result = -1;
        const Bytes packed = Feed(stream, Direction::Compress, d.bytes, compressCuts, &result);
        ASSERT_EQ(result, tceSuccess);
        const uint32_t crc = Crc32(0, d.bytes.data(), d.bytes.size());
        EXPECT_EQ(stream.GetChecksum(), crc);
        // Checks the packed bytes without the stream's own Decompress, which would hide an error
        // made the same way in both directions.
        EXPECT_EQ(method == 8 ? ZlibInflate(packed) : packed, d.bytes);
        for (const auto& decompressCuts : cutTables) {
          // The same stream reads what it wrote, once per list, so each pass also shows that the
          // session before it left nothing behind.
          EXPECT_EQ(Feed(stream, Direction::Decompress, packed, decompressCuts, &result), d.bytes);
          ASSERT_EQ(result, tceSuccess);
          EXPECT_EQ(stream.GetChecksum(), crc);
          EXPECT_EQ(stream.GetState(), CompressionStream::kIdle);
        }
      }
    }
  }
}

// Highly compressible data expands far beyond twice its compressed size: the output buffer
// grows, on a final call and on a call that is not final.
TEST(CompressionStream, InflateGrowsItsBuffer) {
  // Deflate's best ratio is near 1032 to 1, so the 10485760 bytes pack into something over 10160
  // bytes, under the 20000 asserted below.
  const Bytes data(10 << 20, 'z');
  const Bytes packed = ZlibDeflate(data, 9);
  ASSERT_LT(packed.size(), 20000u);
  CompressionStream stream;
  const CallResult whole = Call(stream, Direction::Decompress, packed, true);
  ASSERT_EQ(whole.result, tceSuccess);
  EXPECT_EQ(whole.data, data);

  Bytes out = Call(stream, Direction::Decompress, packed, false).data;
  // The non-final call must already hand out nearly everything, more than 9437184 of the 10485760
  // bytes; the check leaves room for a little to be kept back for the final call.
  EXPECT_GT(out.size(), 9u << 20);
  const CallResult last = Call(stream, Direction::Decompress, {}, true);
  ASSERT_EQ(last.result, tceSuccess);
  out.insert(out.end(), last.data.begin(), last.data.end());
  EXPECT_EQ(out, data);
}

// ---- decompression failures -------------------------------------------------------------

TEST(CompressionStream, DataAfterTheEndOfTheDeflateDataGives1006) {
  const Bytes packed = ZlibDeflate(Text("some text to pack"), 6);
  Bytes extra = packed;
  extra.insert(extra.end(), {'x', 'y', 'z'});
  CompressionStream stream;
  const CallResult call = Call(stream, Direction::Decompress, extra, false);
  EXPECT_EQ(call.result, tceDataRemaining);
  EXPECT_FALSE(call.buffer);
  EXPECT_EQ(stream.GetState(), CompressionStream::kIdle);

  // The same when the deflate data ended in an earlier call.
  ASSERT_EQ(Call(stream, Direction::Decompress, packed, false).result, tceSuccess);
  // The call before it used up the deflate data but was not final, so its session is still open
  // when the surplus arrives.
  EXPECT_EQ(Call(stream, Direction::Decompress, Text("xyz"), false).result, tceDataRemaining);
  EXPECT_EQ(stream.GetState(), CompressionStream::kIdle);
}

TEST(CompressionStream, TruncatedOrDamagedDataFails1003AndEndsTheSession) {
  const Bytes text = MixedText(200000);
  const Bytes packed = ZlibDeflate(text, 6);
  struct Case {
    const char* name;
    Bytes input;
    bool final;
  };
  // 0x07 sets the final bit and block type 3, which deflate reserves. The stored block declares
  // length 5, whose complement field should read 0xFFFA but holds 0. Such damage fails on a
  // non-final call as well; missing data is an error only on a final call, since more could still
  // follow.
  const Case cases[] = {
      {"nothing, final", {}, true},
      {"one byte, final", Bytes(packed.begin(), packed.begin() + 1), true},
      {"half, final",
       Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2)),
       true},
      {"all but one byte, final", Bytes(packed.begin(), packed.end() - 1), true},
      {"reserved block type, final", Bytes{0x07, 0x00}, true},
      {"reserved block type", Bytes{0x07, 0x00}, false},
      {"bad stored length", Bytes{0x01, 0x05, 0x00, 0x00, 0x00}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompressionStream stream;
    const CallResult call = Call(stream, Direction::Decompress, c.input, c.final);
    EXPECT_EQ(call.result, tceCompression);
    EXPECT_FALSE(call.buffer);
    EXPECT_EQ(stream.GetState(), CompressionStream::kIdle);
    // The next call starts a new session with a fresh checksum.
    EXPECT_EQ(Call(stream, Direction::Decompress, packed, true).data, text);
    EXPECT_EQ(stream.GetChecksum(), Crc32(0, text.data(), text.size()));
  }
}

TEST(CompressionStream, CallOfTheOtherDirectionGives1000AndChangesNothing) {
  const Bytes data = MixedText(5000);
  CompressionStream stream;
  Bytes out =
      Call(stream, Direction::Compress, Bytes(data.begin(), data.begin() + 100), false).data;
  // The result must be the refusal although the input is no complete deflate data, and the 3 bytes
  // must not enter the session's checksum, compared further down.
  const CallResult refused = Call(stream, Direction::Decompress, Text("abc"), true);
  EXPECT_EQ(refused.result, tceSessionOpened);
  EXPECT_FALSE(refused.buffer);
  EXPECT_EQ(stream.GetState(), CompressionStream::kCompressing);
  const Bytes rest =
      Call(stream, Direction::Compress, Bytes(data.begin() + 100, data.end()), true).data;
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(ZlibInflate(out), data);
  EXPECT_EQ(stream.GetChecksum(), Crc32(0, data.data(), data.size()));

  // Ten bytes are too few to end the deflate data, and the call is not final, so a decompress
  // session stays open for the refusal in the other direction.
  ASSERT_EQ(Call(stream, Direction::Decompress, Bytes(out.begin(), out.begin() + 10), false).result,
            tceSuccess);
  EXPECT_EQ(Call(stream, Direction::Compress, Text("abc"), true).result, tceSessionOpened);
  EXPECT_EQ(stream.GetState(), CompressionStream::kDecompressing);
}

// ---- encryption -------------------------------------------------------------------------

// A compressing stream with encryption; `record` comes back with the header to write ahead.
void StartEncrypting(CompressionStream& stream, PasswordRecord& record) {
  // ASSERT in a helper returns from the helper alone, so a caller goes on after a failure here.
  // The flag and the password may be set in either order, but both before the first Compress call,
  // since setters are refused during a session.
  ASSERT_EQ(stream.SetEncrypt(true), tceSuccess);
  ASSERT_EQ(stream.SetPassword(record), tceSuccess);
  ASSERT_TRUE(stream.IsPasswordReady());
}

TEST(CompressionStream, EncryptedDataRoundTripsAcrossBlockCuts) {
  const Bytes data = MixedText(150000);
  struct Case {
    std::string password;
    uint16_t check;
    int32_t method;
  };
  // The second password has bytes above 127, which must reach the cipher without conversion. The
  // third pairs encryption with stored data, so the cipher is the sole step between input and
  // output.
  const Case cases[] = {{"secret", 0x6B3C, 8}, {"\xE9t\xE9 \xFF", 0x0000, 8}, {"s", 0x8000, 0}};
  const std::vector<std::vector<size_t>> cutTables = {{32768}, {1, 10, 100, 1000, 10000}, {3}};
  for (const Case& c : cases) {
    for (size_t i = 0; i < cutTables.size(); ++i) {
      SCOPED_TRACE(c.password + " cuts " + std::to_string(i));
      CompressionStream writer(&TestTicks);
      ASSERT_EQ(writer.SetMethod(c.method), tceSuccess);
      PasswordRecord record{c.password, c.check, {}};
      StartEncrypting(writer, record);
      EXPECT_NE(record.header, (std::array<uint8_t, 12>{}));
      int32_t result = -1;
      const Bytes sealed = Feed(writer, Direction::Compress, data, cutTables[i], &result);
      ASSERT_EQ(result, tceSuccess);
      EXPECT_EQ(writer.GetChecksum(), Crc32(0, data.data(), data.size()));

      // Independently: the cipher with keys past the header turns it back into plain deflate
      // (or stored) data.
      ZipCrypto crypto;
      crypto.password = c.password;
      crypto.check = c.check;
      crypto.header = record.header;
      // The header advances the keys as well as proving the password, so this has to come before
      // DecryptBuffer; starting on the data without it would decrypt with the wrong keys.
      ASSERT_TRUE(crypto.CheckHeader());
      Bytes plain = sealed;
      crypto.DecryptBuffer(plain.data(), plain.size());
      EXPECT_EQ(c.method == 8 ? ZlibInflate(plain) : plain, data);

      CompressionStream reader;
      ASSERT_EQ(reader.SetMethod(c.method), tceSuccess);
      ASSERT_EQ(reader.SetEncrypt(true), tceSuccess);
      // A header taken from the writer makes SetPassword check the password instead of making a
      // new header, and the record comes back unchanged.
      PasswordRecord readRecord{c.password, c.check, record.header};
      ASSERT_EQ(reader.SetPassword(readRecord), tceSuccess);
      EXPECT_EQ(readRecord.header, record.header);
      // Takes the next list, wrapping round, so the reader cuts the data elsewhere than the writer
      // did and the cipher state has to carry over between calls.
      const auto& readCuts = cutTables[(i + 1) % cutTables.size()];
      EXPECT_EQ(Feed(reader, Direction::Decompress, sealed, readCuts, &result), data);
      ASSERT_EQ(result, tceSuccess);
    }
  }
}

TEST(CompressionStream, HeaderComesFromTheTickSource) {
  g_ticks = 0x12345678;
  CompressionStream stream(&TestTicks);
  PasswordRecord record{"secret", 0x1234, {}};
  ASSERT_EQ(stream.SetPassword(record), tceSuccess);
  // With tick value, password and check value fixed, the twelve bytes are fixed too. A change in
  // how they are made shows up here even if it still round-trips.
  EXPECT_EQ(record.header, (std::array<uint8_t, 12>{0x30, 0x7d, 0x55, 0x21, 0x06, 0xa7, 0x40, 0x4a,
                                                    0x3a, 0x61, 0x70, 0x48}));
  // The header does not depend on earlier passwords of the stream.
  PasswordRecord again{"secret", 0x1234, {}};
  ASSERT_EQ(stream.SetPassword(again), tceSuccess);
  EXPECT_EQ(again.header, record.header);
}

TEST(CompressionStream, EmptyPasswordGives1004AndDropsTheOldOne) {
  // The length 4 keeps the leading NUL in the second string, which has to be refused like the
  // empty one although its size is not 0.
  for (const std::string& password : {std::string(), std::string("\0abc", 4)}) {
    CompressionStream stream(&TestTicks);
    PasswordRecord good{"secret", 0, {}};
    StartEncrypting(stream, good);
    PasswordRecord empty{password, 0, {}};
    EXPECT_EQ(stream.SetPassword(empty), tceInvalidPassword);
    EXPECT_FALSE(stream.IsPasswordReady());
    EXPECT_EQ(empty.header, (std::array<uint8_t, 12>{}));
    // Encryption is still asked for, but without a password the output is plain.
    const Bytes data = MixedText(1000);
    EXPECT_EQ(Call(stream, Direction::Compress, data, true).data, ZlibDeflate(data, 6));
  }
}

TEST(CompressionStream, FailedHeaderCheckGives1004AndNothingIsDecrypted) {
  // A header whose check byte does not match: made for check value 0x1200, read for 0x3400.
  CompressionStream writer(&TestTicks);
  PasswordRecord record{"secret", 0x1200, {}};
  StartEncrypting(writer, record);

  CompressionStream reader(&TestTicks);
  ASSERT_EQ(reader.SetEncrypt(true), tceSuccess);
  // The two check values differ in the high byte alone, 0x12 against 0x34, so that byte has to
  // decide.
  PasswordRecord wrong{"secret", 0x3400, record.header};
  EXPECT_EQ(reader.SetPassword(wrong), tceInvalidPassword);
  EXPECT_FALSE(reader.IsPasswordReady());
  EXPECT_EQ(wrong.header, record.header);
  // The next Decompress takes its input as it is.
  const Bytes text = MixedText(3000);
  EXPECT_EQ(Call(reader, Direction::Decompress, ZlibDeflate(text, 6), true).data, text);

  // The right check value is accepted on a retry from the same bytes.
  PasswordRecord right{"secret", 0x1200, record.header};
  EXPECT_EQ(reader.SetPassword(right), tceSuccess);
  EXPECT_TRUE(reader.IsPasswordReady());
}

TEST(CompressionStream, EncryptionNeedsBothTheFlagAndAPassword) {
  const Bytes data = MixedText(2000);
  CompressionStream stream(&TestTicks);
  PasswordRecord record{"secret", 0, {}};
  ASSERT_EQ(stream.SetPassword(record), tceSuccess);  // flag still off
  EXPECT_EQ(Call(stream, Direction::Compress, data, true).data, ZlibDeflate(data, 6));
  ASSERT_EQ(stream.SetEncrypt(true), tceSuccess);
  // The password set before the flag is kept, across the finished session too, so switching the
  // flag on is enough.
  EXPECT_NE(Call(stream, Direction::Compress, data, true).data, ZlibDeflate(data, 6));
}

// ---- block pool -------------------------------------------------------------------------

TEST(CompressionStream, DeflateTablesAreAllocatedOnceAcrossSessions) {
  const Bytes data = MixedText(40000);
  CompressionStream stream;
  EXPECT_EQ(stream.GetBlockPool().FreeBlockCount() + stream.GetBlockPool().UsedBlockCount(), 0u);
  ASSERT_EQ(Call(stream, Direction::Compress, data, false).result, tceSuccess);
  // 15 window bits and memory level 8 make zlib ask for four tables of 65536 bytes: the window at
  // 2 * 32768, two hash tables at 32768 * 2 and the pending buffer at 16384 * 4. Its smaller state
  // structure is not counted.
  EXPECT_EQ(stream.GetBlockPool().UsedBlockCount(), 4u);
  EXPECT_EQ(stream.GetBlockPool().FreeBlockCount(), 0u);
  ASSERT_EQ(Call(stream, Direction::Compress, {}, true).result, tceSuccess);
  for (int session = 0; session < 3; ++session) {
    // Looks at the pool after the session before it: the four blocks went back, and the count
    // staying at 4 shows that a new session reuses them rather than adding more.
    EXPECT_EQ(stream.GetBlockPool().UsedBlockCount(), 0u);
    EXPECT_EQ(stream.GetBlockPool().FreeBlockCount(), 4u);
    ASSERT_EQ(Call(stream, Direction::Compress, data, true).result, tceSuccess);
  }
  // Inflate's window is half a block: it does not come from the pool.
  const Bytes packed = ZlibDeflate(data, 6);
  ASSERT_EQ(Call(stream, Direction::Decompress, packed, false).result, tceSuccess);
  EXPECT_EQ(stream.GetBlockPool().UsedBlockCount(), 0u);
  EXPECT_EQ(Call(stream, Direction::Decompress, {}, true).result, tceSuccess);
}

TEST(BlockPool, ReusesReleasedBlocksAndPassesOtherSizesThrough) {
  BlockPool pool;
  void* a = pool.Allocate(BlockPool::kBlockSize);
  void* b = pool.Allocate(BlockPool::kBlockSize);
  // Neither this allocation nor its release shows up in the counts, which cover blocks of
  // kBlockSize.
  void* other = pool.Allocate(100);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(pool.UsedBlockCount(), 2u);
  pool.Release(a);
  pool.Release(other);
  pool.Release(nullptr);
  EXPECT_EQ(pool.UsedBlockCount(), 1u);
  EXPECT_EQ(pool.FreeBlockCount(), 1u);
  EXPECT_EQ(pool.Allocate(BlockPool::kBlockSize), a);
  EXPECT_EQ(pool.FreeBlockCount(), 0u);
  // Blocks still in use are freed with the pool (checked by the leak sanitizer).
}

}  // namespace
}  // namespace tarnex
