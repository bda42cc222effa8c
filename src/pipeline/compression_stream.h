// CompressionStream: turns a sequence of input blocks into a sequence of output blocks, either
// compressing (stored or raw deflate, then optionally the traditional zip encryption) or
// decompressing (optionally decrypting, then stored or raw inflate), and keeps a running
// CRC-32 or Adler-32 of the uncompressed data.
//
// Use: set method, level, checksum kind, encryption and password while idle, then call
// Compress (or Decompress) any number of times; the last call carries the final flag, which
// flushes the compressor and ends the session. A session begins by itself with the first
// call and ends after a final call or after any failure; the setters then work again.
//
// Results are 0 (tceSuccess), 1000 to 1006 (tneCompressionError) or 511 (terMemory, a failed
// allocation); nothing throws. An output buffer handed out belongs to the caller, who releases
// it with FreeBuffer; on failure no buffer is handed out. The stream owns its zlib state, its
// block pool and a copy of the password (wiped when released). It is neither copyable nor
// movable (zlib and the cipher point into it) and serves one thread at a time.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>

#include "pipeline/block_pool.h"
#include "pipeline/zip_crypto.h"

namespace tarnex {

// What SetPassword takes and gives back. The 12 header bytes are input when they are not all
// zero (a header read ahead of encrypted data, to be checked) and output when they are (the
// new encrypted header, to be written ahead of the data).
struct PasswordRecord {
  std::string password;  // 8-bit text in the system's code page; ends at its first zero byte
  uint16_t check = 0;    // MS-DOS time word, high half of the CRC-32, or 0 (see ZipCrypto)
  std::array<uint8_t, ZipCrypto::kHeaderSize> header{};
};

class CompressionStream {
 public:
  enum State : int32_t { kIdle = 0, kCompressing = 1, kDecompressing = 2 };
  static constexpr int32_t kChecksumCrc32 = 1;
  static constexpr int32_t kChecksumAdler32 = 2;

  CompressionStream();
  // A stream whose encryption headers take their random part from `ticks` (tests).
  explicit CompressionStream(TickSource ticks);
  ~CompressionStream();
  CompressionStream(const CompressionStream&) = delete;
  CompressionStream& operator=(const CompressionStream&) = delete;

  // 0 stored or 8 deflated; 0 also sets the level to 0. Other values give 1002.
  int32_t SetMethod(int32_t newMethod);
  // Keeps the value modulo 10.
  int32_t SetLevel(int32_t newLevel);
  // 1 CRC-32, 2 Adler-32, anything else no checksum.
  int32_t SetChecksumKind(int32_t kind);
  // Encrypt the compressed output / decrypt the input once a password is accepted.
  int32_t SetEncrypt(bool flag);
  // Accepts a password: makes a new encryption header (zero header bytes in the record; the
  // encrypted header is written back) or checks the given one (1004 when it fails). An empty
  // password gives 1004. Either failure leaves the stream without a password.
  int32_t SetPassword(PasswordRecord& record);

  // `input` may be null (no input). `output` and `outputLength` may be null: without an output
  // pointer the stream releases the output itself and only reports its length. On success
  // *output is null when nothing was produced on a call that is not final.
  int32_t Compress(const uint8_t* input, uint32_t inputLength, uint8_t** output,
                   uint32_t* outputLength, bool final);
  int32_t Decompress(const uint8_t* input, uint32_t inputLength, uint8_t** output,
                     uint32_t* outputLength, bool final);

  // The checksum of the uncompressed data of the current (or just ended) session.
  uint32_t GetChecksum() const { return checksum; }
  // Releases an output buffer of Compress or Decompress; null is ignored.
  static void FreeBuffer(uint8_t* buffer);

  int32_t GetMethod() const { return method; }
  int32_t GetLevel() const { return level; }
  int32_t GetChecksumKind() const { return checksumKind; }
  bool GetEncrypt() const { return encrypt; }
  bool IsPasswordReady() const { return passwordReady; }
  int32_t GetState() const { return state; }
  const BlockPool& GetBlockPool() const { return pool; }

 private:
  int32_t BeginCompress();
  int32_t BeginDecompress();
  int32_t EndCompress();
  int32_t EndDecompress();
  int32_t Deflate(const uint8_t* input, uint32_t inputLength, bool final, uint8_t*& buffer,
                  uint32_t& produced);
  int32_t Inflate(const uint8_t* input, uint32_t inputLength, bool final, uint8_t*& buffer,
                  uint32_t& produced);
  void ResetChecksum();
  void UpdateChecksum(const uint8_t* data, uint32_t length);
  void ReleasePassword();

  int32_t method = 8;
  int32_t level = 6;
  int32_t checksumKind = kChecksumCrc32;
  bool encrypt = false;
  bool passwordReady = false;
  char* password = nullptr;  // owned copy, zero-terminated
  size_t passwordLength = 0;
  int32_t state = kIdle;
  uint32_t checksum = 0;
  BlockPool pool;  // before zstream: zlib's memory comes from here
  z_stream zstream{};
  ZipCrypto crypt;
};

}  // namespace tarnex
