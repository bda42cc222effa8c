// HeaderBuffer: the bytes of one header record held back while header buffering is on, so
// that the record reaches the archive in one piece and never straddles two volumes. It
// starts at 32768 bytes and grows in steps of 32768. Owned by one ArchiveStream and used
// on its thread; it owns its memory.
#pragma once

#include <cstdint>
#include <memory>

namespace tarnex {

class HeaderBuffer {
 public:
  static constexpr uint32_t kStep = 32768;

  // Buffering on with an empty buffer of kStep bytes; false when the memory is not there
  // (the buffer then stays off).
  bool Start();
  // Appends `length` bytes, growing as needed; false when the memory is not there (the bytes
  // already held are kept).
  bool Append(const void* data, uint32_t length);
  // Forgets the held bytes but keeps buffering on.
  void Clear() { used_ = 0; }
  // Frees the memory: buffering off.
  void Release();
  void Swap(HeaderBuffer& other);

  bool IsOn() const { return capacity_ > 0; }
  bool HasMemory() const { return data_ != nullptr; }
  const uint8_t* Data() const { return data_.get(); }
  uint32_t Capacity() const { return capacity_; }
  uint32_t Used() const { return used_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint32_t capacity_ = 0;  // 0 = buffering off
  uint32_t used_ = 0;
};

}  // namespace tarnex
