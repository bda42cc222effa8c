// CompressionStream against plain zlib on the same 4 MB of mixed text, fed as the entry
// pipeline feeds it: in 32 KB blocks (and, for comparison, in one block). The plain runs do
// what any zip writer or reader must do anyway: raw deflate or inflate at level 6 into a
// reused buffer, plus the CRC-32 of the uncompressed data. The stream adds its own output
// buffers, their growth and its block pool; its cost over plain zlib should stay within a few
// percent. The encrypted runs show what the traditional cipher adds on top.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pipeline/compression_stream.h"

namespace tarnex {
namespace {

using Bytes = std::vector<uint8_t>;

// 4u << 20 is 4194304 bytes, which splits into exactly 128 blocks of 32768.
constexpr size_t kDataSize = 4u << 20;

// Built on the first call and kept for the whole program. The benchmarks make that call before
// their timing loops, so generating the text is not measured.
const Bytes& MixedText() {
  static const Bytes text = [] {
    static const char* const kWords[] = {
        "archive", "entry", "header", "deflate", "the", "of", "central", "local", "directory",
        "data",    "zip",   "stream", "block",   "crc", "a",  "disk",    "volume"};
    std::mt19937 random(1);
    std::string s;
    while (s.size() < kDataSize) {
      // With 17 words in the table, picks 0 to 16 add a word, 17 to 21 a number and 22 or 23 a
      // full stop with a line break. The fixed seed gives the same text on every run.
      const auto pick = random() % 24;
      if (pick < std::size(kWords)) {
        s += kWords[pick];
      } else if (pick < 22) {
        s += std::to_string(random() % 1000000);
      } else {
        s += ".\n";
      }
      s += ' ';
    }
    // The last piece may run past the target, so the text is cut to exactly kDataSize.
    s.resize(kDataSize);
    return Bytes(s.begin(), s.end());
  }();
  return text;
}

// The raw deflate form of MixedText(), made once and shared by the inflate benchmarks.
const Bytes& Deflated() {
  static const Bytes packed = [] {
    const Bytes& data = MixedText();
    z_stream zs{};
    // Negative window bits mean raw deflate with a 32 KB window and no zlib header or trailer, so
    // the inflating side must use -15 as well.
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so the single Z_FINISH call below can complete the
    // stream. The buffer is then trimmed to total_out.
    Bytes out(deflateBound(&zs, data.size()));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
  }();
  return packed;
}

// `whole` is the size of the data being fed: text when deflating, packed bytes when inflating. A
// 32768 block therefore yields more than 32 KB of output in the inflate runs.
size_t BlockSize(const benchmark::State& state, size_t whole) {
  return state.range(0) == 0 ? whole : static_cast<size_t>(state.range(0));
}

void BM_ZlibDeflate(benchmark::State& state) {
  const Bytes& data = MixedText();
  const size_t block = BlockSize(state, data.size());
  Bytes out(65536);
  for (auto _ : state) {
    // Set up inside the timed loop, as the stream benchmark also constructs a new
    // CompressionStream for each iteration.
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    uLong crc = 0;
    size_t total = 0;
    for (size_t at = 0; at < data.size(); at += block) {
      const size_t length = std::min(block, data.size() - at);
      // True only for the block that reaches the end of the data; with 32 KB blocks that is the
      // one at offset 4161536.
      const bool final = at + length == data.size();
      crc = crc32_z(crc, data.data() + at, length);
      zs.next_in = const_cast<Bytef*>(data.data() + at);
      zs.avail_in = static_cast<uInt>(length);
      int z = Z_OK;
      do {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        z = deflate(&zs, final ? Z_FINISH : Z_NO_FLUSH);
        total += out.size() - zs.avail_out;
      } while (zs.avail_out == 0 || (final && z != Z_STREAM_END));
    }
    deflateEnd(&zs);
    benchmark::DoNotOptimize(crc);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

void StreamDeflate(benchmark::State& state, bool encrypted) {
  const Bytes& data = MixedText();
  const size_t block = BlockSize(state, data.size());
  for (auto _ : state) {
    CompressionStream stream;
    if (encrypted) {
      // Made anew for each iteration, so no run starts from a record that an earlier one used.
      PasswordRecord record{"secret", 0x1234, {}};
      stream.SetEncrypt(true);
      stream.SetPassword(record);
    }
    size_t total = 0;
    for (size_t at = 0; at < data.size(); at += block) {
      const size_t length = std::min(block, data.size() - at);
      uint8_t* output = nullptr;
      uint32_t produced = 0;
      if (stream.Compress(data.data() + at, static_cast<uint32_t>(length), &output, &produced,
                          at + length == data.size()) != 0) {
        state.SkipWithError("Compress failed");
        return;
      }
      total += produced;
      // Each successful call's output is released here before the next call, so the timing
      // includes freeing it.
      CompressionStream::FreeBuffer(output);
    }
    benchmark::DoNotOptimize(stream.GetChecksum());
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

void BM_StreamDeflate(benchmark::State& state) {
  StreamDeflate(state, false);
}
void BM_StreamDeflateEncrypted(benchmark::State& state) {
  StreamDeflate(state, true);
}

void BM_ZlibInflate(benchmark::State& state) {
  const Bytes& packed = Deflated();
  const size_t block = BlockSize(state, packed.size());
  Bytes out(65536);
  for (auto _ : state) {
    z_stream zs{};
    inflateInit2(&zs, -15);
    uLong crc = 0;
    for (size_t at = 0; at < packed.size(); at += block) {
      const size_t length = std::min(block, packed.size() - at);
      zs.next_in = const_cast<Bytef*>(packed.data() + at);
      zs.avail_in = static_cast<uInt>(length);
      int z = Z_OK;
      do {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        z = inflate(&zs, Z_NO_FLUSH);
        // The checksum covers uncompressed data, so it follows inflate and takes only the bytes
        // this pass wrote.
        crc = crc32_z(crc, out.data(), out.size() - zs.avail_out);
      } while (z == Z_OK && zs.avail_out == 0);
    }
    inflateEnd(&zs);
    benchmark::DoNotOptimize(crc);
  }
  // Counts the uncompressed size, not the packed one, so the rates can be compared with the
  // deflate runs.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MixedText().size()));
}

void StreamInflate(benchmark::State& state, bool encrypted) {
  // A copy, because the encrypted run overwrites it in place while Deflated() stays shared.
  Bytes input = Deflated();
  PasswordRecord record{"secret", 0x1234, {}};
  if (encrypted) {
    CompressionStream sealer;
    // Method 0 is stored, so the already deflated bytes are encrypted without being compressed
    // again. This happens before the timing loop and is not measured.
    sealer.SetMethod(0);
    sealer.SetEncrypt(true);
    sealer.SetPassword(record);
    uint8_t* output = nullptr;
    uint32_t produced = 0;
    sealer.Compress(input.data(), static_cast<uint32_t>(input.size()), &output, &produced, true);
    // Sealing has to keep the length, since the result replaces the same buffer and the loop below
    // still feeds input.size() bytes.
    std::memcpy(input.data(), output, produced);
    CompressionStream::FreeBuffer(output);
  }
  const size_t block = BlockSize(state, input.size());
  for (auto _ : state) {
    CompressionStream stream;
    if (encrypted) {
      // Copied from the record used for sealing, so both sides share the password and the 0x1234
      // value, and each iteration starts from the same state.
      PasswordRecord read = record;
      stream.SetEncrypt(true);
      stream.SetPassword(read);
    }
    size_t total = 0;
    for (size_t at = 0; at < input.size(); at += block) {
      const size_t length = std::min(block, input.size() - at);
      uint8_t* output = nullptr;
      uint32_t produced = 0;
      if (stream.Decompress(input.data() + at, static_cast<uint32_t>(length), &output, &produced,
                            at + length == input.size()) != 0) {
        state.SkipWithError("Decompress failed");
        return;
      }
      total += produced;
      CompressionStream::FreeBuffer(output);
    }
    benchmark::DoNotOptimize(stream.GetChecksum());
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MixedText().size()));
}

void BM_StreamInflate(benchmark::State& state) {
  StreamInflate(state, false);
}
void BM_StreamInflateEncrypted(benchmark::State& state) {
  StreamInflate(state, true);
}

// Argument: the block size fed per call, 0 for the whole buffer in one call.
BENCHMARK(BM_ZlibDeflate)->Arg(32768)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamDeflate)->Arg(32768)->Arg(0)->Unit(benchmark::kMillisecond);
// Has only the 32 KB form, to be read against BM_StreamDeflate with the same argument.
BENCHMARK(BM_StreamDeflateEncrypted)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(32768)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamInflate)->Arg(32768)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamInflateEncrypted)->Arg(32768)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnex

BENCHMARK_MAIN();
