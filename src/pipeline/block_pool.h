// BlockPool: the allocator a CompressionStream hands to zlib. With a 15-bit window and memory
// level 8, deflate's four large tables (window, hash chains, hash heads, pending buffer) are
// exactly 65536 bytes each; the pool keeps such blocks when zlib releases them, so a stream
// that compresses entry after entry allocates its tables once. Every other size is passed
// through to the C heap.
//
// The pool belongs to one stream and is used by that stream's thread only. Its bookkeeping is
// intrusive (a small header in front of every allocation), so allocating and releasing never
// allocate anything else and never scan a list. The destructor frees the blocks of both lists;
// memory of other sizes must have been released by zlib before then (deflateEnd/inflateEnd).
#pragma once

#include <cstddef>

namespace tarnex {

class BlockPool {
 public:
  static constexpr size_t kBlockSize = 65536;

  BlockPool() = default;
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // Null when the heap is exhausted (zlib turns that into Z_MEM_ERROR).
  void* Allocate(size_t size);
  // Memory from Allocate, or null (ignored).
  void Release(void* memory);

  // zlib's alloc_func and free_func; `opaque` is the pool.
  static void* ZAlloc(void* opaque, unsigned items, unsigned size);
  static void ZFree(void* opaque, void* address);

  size_t FreeBlockCount() const { return freeCount; }
  size_t UsedBlockCount() const { return usedCount; }

 private:
  struct alignas(16) Header {
    Header* prev;
    Header* next;
    bool pooled;  // a kBlockSize block that lives in one of the two lists
  };

  Header* freeBlocks = nullptr;  // singly linked through `next`
  Header* usedBlocks = nullptr;  // doubly linked
  size_t freeCount = 0;
  size_t usedCount = 0;
};

}  // namespace tarnex
