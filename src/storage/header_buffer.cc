#include "storage/header_buffer.h"

#include <cstring>
#include <new>
#include <utility>

namespace tarnex {

bool HeaderBuffer::Start() {
  Release();
  data_.reset(new (std::nothrow) uint8_t[kStep]);
  if (data_ == nullptr) return false;
  capacity_ = kStep;
  used_ = 0;
  return true;
}

bool HeaderBuffer::Append(const void* data, uint32_t length) {
  const uint64_t needed = uint64_t{used_} + length;
  if (needed > capacity_) {
    // One step more, or as many steps as the record needs: headers are small, but an end
    // record with a long comment or a central directory entry with big extra fields is not.
    uint64_t grown = uint64_t{capacity_} + kStep;
    if (grown < needed) grown = (needed + kStep - 1) / kStep * kStep;
    if (grown > 0xFFFFFFFFu) return false;
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[grown]);
    if (bigger == nullptr) return false;
    if (used_ > 0) std::memcpy(bigger.get(), data_.get(), used_);
    data_ = std::move(bigger);
    capacity_ = static_cast<uint32_t>(grown);
  }
  if (length > 0) std::memcpy(data_.get() + used_, data, length);
  used_ += length;
  return true;
}

void HeaderBuffer::Release() {
  data_.reset();
  capacity_ = 0;
  used_ = 0;
}

void HeaderBuffer::Swap(HeaderBuffer& other) {
  std::swap(data_, other.data_);
  std::swap(capacity_, other.capacity_);
  std::swap(used_, other.used_);
}

}  // namespace tarnex
