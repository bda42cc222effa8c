#include "pipeline/compression_stream.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/result_codes.h"
#include "pipeline/checksum.h"

namespace tarnex {

namespace {

constexpr int32_t kStored = 0;
constexpr int32_t kDeflated = 8;
// Raw deflate data: a 15-bit window without zlib header or trailer.
constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 8;
constexpr size_t kDeflateGrowth = 65536;
constexpr size_t kEmptyInputCapacity = 65536;
constexpr size_t kMaxInflateGrowth = 4194304;
// Output lengths are reported as 32-bit values, and zlib counts free output space in a uInt.
constexpr size_t kMaxOutput = std::numeric_limits<uint32_t>::max();

// A zero-filled buffer, or null.
uint8_t* NewBuffer(size_t size) {
  return static_cast<uint8_t*>(std::calloc(size, 1));
}

// Adds `by` bytes of output space behind what zlib has written so far.
bool Grow(z_stream& zs, uint8_t*& buffer, size_t& capacity, size_t by) {
  by = std::min(by, kMaxOutput - capacity);
  if (by == 0) return false;
  const size_t used = capacity - zs.avail_out;
  auto* bigger = static_cast<uint8_t*>(std::realloc(buffer, capacity + by));
  if (bigger == nullptr) return false;
  buffer = bigger;
  capacity += by;
  zs.next_out = buffer + used;
  zs.avail_out = static_cast<uInt>(capacity - used);
  return true;
}

// A stored "compression" in either direction: a copy of the input, none for no input.
int32_t CopyInput(const uint8_t* input, uint32_t inputLength, uint8_t*& buffer,
                  uint32_t& produced) {
  if (inputLength == 0) return tceSuccess;
  buffer = NewBuffer(inputLength);
  if (buffer == nullptr) return terMemory;
  std::memcpy(buffer, input, inputLength);
  produced = inputLength;
  return tceSuccess;
}

}  // namespace

CompressionStream::CompressionStream() = default;

CompressionStream::CompressionStream(TickSource ticks) : crypt(ticks) {}

CompressionStream::~CompressionStream() {
  if (state == kCompressing) EndCompress();
  if (state == kDecompressing) EndDecompress();
  ReleasePassword();
  crypt.Clear();
}

int32_t CompressionStream::SetMethod(int32_t newMethod) {
  if (state != kIdle) return tceSessionOpened;
  if (newMethod != kStored && newMethod != kDeflated) return tceUnknownMethod;
  method = newMethod;
  if (method == kStored) level = 0;
  return tceSuccess;
}

int32_t CompressionStream::SetLevel(int32_t newLevel) {
  if (state != kIdle) return tceSessionOpened;
  // C++ keeps the sign of the dividend; a negative level would make deflate refuse to start.
  level = newLevel % 10;
  if (level < 0) level += 10;
  return tceSuccess;
}

int32_t CompressionStream::SetChecksumKind(int32_t kind) {
  if (state != kIdle) return tceSessionOpened;
  checksumKind = kind;
  return tceSuccess;
}

int32_t CompressionStream::SetEncrypt(bool flag) {
  if (state != kIdle) return tceSessionOpened;
  encrypt = flag;
  return tceSuccess;
}

int32_t CompressionStream::SetPassword(PasswordRecord& record) {
  if (state != kIdle) return tceSessionOpened;
  passwordReady = false;
  crypt.Clear();
  ReleasePassword();

  const size_t length = ::strnlen(record.password.data(), record.password.size());
  if (length == 0) return tceInvalidPassword;
  password = static_cast<char*>(std::malloc(length + 1));
  if (password == nullptr) return terMemory;
  std::memcpy(password, record.password.data(), length);
  password[length] = '\0';
  passwordLength = length;
  crypt.password = std::string_view(password, length);
  crypt.check = record.check;

  const bool headerGiven =
      std::any_of(record.header.begin(), record.header.end(), [](uint8_t b) { return b != 0; });
  if (!headerGiven) {
    crypt.MakeHeader();
    record.header = crypt.header;
  } else {
    crypt.header = record.header;
    if (!crypt.CheckHeader()) return tceInvalidPassword;
  }
  passwordReady = true;
  return tceSuccess;
}

void CompressionStream::ReleasePassword() {
  if (password == nullptr) return;
  explicit_bzero(password, passwordLength);
  std::free(password);
  password = nullptr;
  passwordLength = 0;
}

void CompressionStream::FreeBuffer(uint8_t* buffer) {
  std::free(buffer);
}

// ---- sessions ---------------------------------------------------------------------------

int32_t CompressionStream::BeginCompress() {
  if (state == kCompressing) return tceSuccess;
  if (state == kDecompressing) return tceSessionOpened;
  zstream = z_stream{};
  zstream.zalloc = &BlockPool::ZAlloc;
  zstream.zfree = &BlockPool::ZFree;
  zstream.opaque = &pool;
  if (method == kDeflated && deflateInit2(&zstream, level, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                                          Z_DEFAULT_STRATEGY) != Z_OK) {
    zstream = z_stream{};
    return tceInitCompression;
  }
  state = kCompressing;
  ResetChecksum();
  return tceSuccess;
}

int32_t CompressionStream::BeginDecompress() {
  if (state == kDecompressing) return tceSuccess;
  if (state == kCompressing) return tceSessionOpened;
  zstream = z_stream{};
  zstream.zalloc = &BlockPool::ZAlloc;
  zstream.zfree = &BlockPool::ZFree;
  zstream.opaque = &pool;
  if (method == kDeflated && inflateInit2(&zstream, kRawWindowBits) != Z_OK) {
    zstream = z_stream{};
    return tceInitCompression;
  }
  state = kDecompressing;
  ResetChecksum();
  return tceSuccess;
}

int32_t CompressionStream::EndCompress() {
  if (state == kDecompressing) return tceSessionOpened;
  if (state == kCompressing) {
    // deflateEnd reports a stream ended early as an error; the session is over either way.
    if (method == kDeflated) deflateEnd(&zstream);
    zstream = z_stream{};
    state = kIdle;
  }
  return tceSuccess;
}

int32_t CompressionStream::EndDecompress() {
  if (state == kCompressing) return tceSessionOpened;
  if (state == kDecompressing) {
    if (method == kDeflated) inflateEnd(&zstream);
    zstream = z_stream{};
    state = kIdle;
  }
  return tceSuccess;
}

// ---- checksums --------------------------------------------------------------------------

void CompressionStream::ResetChecksum() {
  checksum = checksumKind == kChecksumAdler32 ? 1 : 0;
}

void CompressionStream::UpdateChecksum(const uint8_t* data, uint32_t length) {
  // zlib answers a null block with the start value, which would lose the running sum.
  if (data == nullptr || length == 0) return;
  if (checksumKind == kChecksumCrc32) {
    checksum = Crc32(checksum, data, length);
  } else if (checksumKind == kChecksumAdler32) {
    checksum = Adler32(checksum, data, length);
  }
}

// ---- compressing ------------------------------------------------------------------------

int32_t CompressionStream::Compress(const uint8_t* input, uint32_t inputLength, uint8_t** output,
                                    uint32_t* outputLength, bool final) {
  if (output != nullptr) *output = nullptr;
  if (outputLength != nullptr) *outputLength = 0;
  if (input == nullptr) inputLength = 0;

  int32_t result = BeginCompress();
  if (result != tceSuccess) return result;

  uint8_t* buffer = nullptr;
  uint32_t produced = 0;
  result = method == kStored ? CopyInput(input, inputLength, buffer, produced)
                             : Deflate(input, inputLength, final, buffer, produced);
  if (result != tceSuccess) {
    std::free(buffer);
    EndCompress();
    return result;
  }
  if (encrypt && passwordReady && output != nullptr && produced > 0) {
    crypt.EncryptBuffer(buffer, produced);
  }
  if (output != nullptr) {
    *output = buffer;
  } else {
    std::free(buffer);
  }
  if (outputLength != nullptr) *outputLength = produced;
  UpdateChecksum(input, inputLength);
  if (final) EndCompress();
  return tceSuccess;
}

int32_t CompressionStream::Deflate(const uint8_t* input, uint32_t inputLength, bool final,
                                   uint8_t*& buffer, uint32_t& produced) {
  // Enough for incompressible data in one pass (deflate's stored blocks add 5 bytes per
  // 16 KB or so), so the loops below rarely run twice.
  size_t capacity =
      inputLength > 0 ? size_t{inputLength} + inputLength / 9 + 12 : kEmptyInputCapacity;
  capacity = std::min(capacity, kMaxOutput);
  buffer = NewBuffer(capacity);
  if (buffer == nullptr) return terMemory;

  z_stream& zs = zstream;
  zs.next_in = const_cast<Bytef*>(input);  // zlib's 1.1 interface is not const-correct
  zs.avail_in = inputLength;
  zs.next_out = buffer;
  zs.avail_out = static_cast<uInt>(capacity);

  if (final) {
    for (;;) {
      const int z = deflate(&zs, Z_FINISH);
      if (z == Z_STREAM_END) break;
      if (z != Z_OK) return tceCompression;
      if (!Grow(zs, buffer, capacity, kDeflateGrowth)) return terMemory;
    }
  } else {
    const int flush = inputLength > 0 ? Z_NO_FLUSH : Z_SYNC_FLUSH;
    for (;;) {
      int z = deflate(&zs, flush);
      // An empty call right after another empty call has nothing left to flush; zlib calls
      // that "no progress possible", which is harmless and must not end the session.
      if (z == Z_BUF_ERROR && inputLength == 0) z = Z_OK;
      if (z != Z_OK) return tceCompression;
      // Without flushing, output that does not fit yet stays inside zlib for later calls; a
      // sync flush, though, is only complete once zlib leaves output space unused.
      const bool more = zs.avail_out == 0 && (zs.avail_in > 0 || flush == Z_SYNC_FLUSH);
      if (!more) break;
      if (!Grow(zs, buffer, capacity, kDeflateGrowth)) return terMemory;
    }
  }
  produced = static_cast<uint32_t>(capacity - zs.avail_out);
  zs.next_in = nullptr;
  zs.avail_in = 0;
  if (produced == 0 && !final) {
    std::free(buffer);
    buffer = nullptr;
  }
  return tceSuccess;
}

// ---- decompressing ----------------------------------------------------------------------

int32_t CompressionStream::Decompress(const uint8_t* input, uint32_t inputLength, uint8_t** output,
                                      uint32_t* outputLength, bool final) {
  if (output != nullptr) *output = nullptr;
  if (outputLength != nullptr) *outputLength = 0;
  if (input == nullptr) inputLength = 0;

  int32_t result = BeginDecompress();
  if (result != tceSuccess) return result;

  // The working copy serves two needs: decryption in place without touching the caller's
  // bytes, and the one spare byte behind the data on a final inflate call (older raw inflate
  // implementations may look one byte past the end of the deflated data).
  const bool decrypt = encrypt && passwordReady && inputLength > 0;
  const bool spareByte = final && method == kDeflated;
  uint8_t* work = nullptr;
  const uint8_t* data = input;
  if (decrypt || spareByte) {
    work = NewBuffer(size_t{inputLength} + 1);
    if (work == nullptr) {
      EndDecompress();
      return terMemory;
    }
    if (inputLength > 0) std::memcpy(work, input, inputLength);
    if (decrypt) crypt.DecryptBuffer(work, inputLength);
    data = work;
  }

  uint8_t* buffer = nullptr;
  uint32_t produced = 0;
  if (method == kStored && work != nullptr) {
    // Stored and encrypted: the decrypted copy is the output.
    buffer = work;
    produced = inputLength;
    work = nullptr;
  } else if (method == kStored) {
    result = CopyInput(data, inputLength, buffer, produced);
  } else {
    result = Inflate(data, inputLength, final, buffer, produced);
  }
  if (work != nullptr) {
    // The copy may hold decrypted data; leave none of it in freed memory.
    if (decrypt) explicit_bzero(work, inputLength);
    std::free(work);
  }
  if (result != tceSuccess) {
    std::free(buffer);
    EndDecompress();
    return result;
  }
  UpdateChecksum(buffer, produced);
  if (output != nullptr) {
    *output = buffer;
  } else {
    std::free(buffer);
  }
  if (outputLength != nullptr) *outputLength = produced;
  if (final) EndDecompress();
  return tceSuccess;
}

int32_t CompressionStream::Inflate(const uint8_t* input, uint32_t inputLength, bool final,
                                   uint8_t*& buffer, uint32_t& produced) {
  if (!final && inputLength == 0) return tceSuccess;
  size_t capacity = inputLength > 0 ? 2 * size_t{inputLength} : kEmptyInputCapacity;
  capacity = std::min(capacity, kMaxOutput);
  buffer = NewBuffer(capacity);
  if (buffer == nullptr) return terMemory;

  z_stream& zs = zstream;
  zs.next_in = const_cast<Bytef*>(input);
  zs.avail_in = inputLength;
  zs.next_out = buffer;
  zs.avail_out = static_cast<uInt>(capacity);

  int32_t result = tceSuccess;
  if (final) {
    for (;;) {
      const uInt spaceBefore = zs.avail_out;
      const int z = inflate(&zs, Z_FINISH);
      if (z == Z_STREAM_END) break;
      if (z == Z_MEM_ERROR) {
        result = terMemory;
        break;
      }
      // With all the data at hand, a call that ends neither the stream nor the output space
      // has run out of input: the data is truncated, and calling again would loop forever.
      if ((z != Z_OK && z != Z_BUF_ERROR) || zs.avail_out == spaceBefore) {
        result = tceCompression;
        break;
      }
      if (!Grow(zs, buffer, capacity, std::min(capacity, kMaxInflateGrowth))) {
        result = terMemory;
        break;
      }
    }
  } else {
    for (;;) {
      const int z = inflate(&zs, Z_NO_FLUSH);
      if (z == Z_STREAM_END) {
        if (zs.avail_in > 0) result = tceDataRemaining;
        break;
      }
      if (z == Z_MEM_ERROR) {
        result = terMemory;
        break;
      }
      if (z != Z_OK) {
        result = tceCompression;
        break;
      }
      if (zs.avail_out != 0 || zs.avail_in == 0) break;
      if (!Grow(zs, buffer, capacity, std::min(capacity, kMaxInflateGrowth))) {
        result = terMemory;
        break;
      }
    }
  }
  zs.next_in = nullptr;
  zs.avail_in = 0;
  if (result != tceSuccess) return result;
  produced = static_cast<uint32_t>(capacity - zs.avail_out);
  if (produced == 0 && !final) {
    std::free(buffer);
    buffer = nullptr;
  }
  return tceSuccess;
}

}  // namespace tarnex
