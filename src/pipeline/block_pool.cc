/*
 * Puts a header before every allocation and hands out the memory behind it. Blocks of exactly
 * kBlockSize move between a used and a free list, while other sizes go back to the heap on
 * release. The header's flag tells Release which route applies.
 */
#include "pipeline/block_pool.h"

#include <cstdlib>
#include <initializer_list>
#include <limits>

namespace tarnex {

BlockPool::~BlockPool() {
  for (Header* list : {freeBlocks, usedBlocks}) {
    while (list != nullptr) {
      // Read before the free, which takes the link with it.
      Header* next = list->next;
      std::free(list);
      list = next;
    }
  }
}

void* BlockPool::Allocate(size_t size) {
  if (size == kBlockSize) {
    Header* block = freeBlocks;
    if (block != nullptr) {
      freeBlocks = block->next;
      --freeCount;
    } else {
      block = static_cast<Header*>(std::malloc(sizeof(Header) + kBlockSize));
      if (block == nullptr) return nullptr;
      block->pooled = true;
    }
    block->prev = nullptr;
    block->next = usedBlocks;
    if (usedBlocks != nullptr) usedBlocks->prev = block;
    usedBlocks = block;
    ++usedCount;
    return block + 1;
  }
  // Guards the sum below: a wrapped total would yield a block smaller than requested.
  if (size > std::numeric_limits<size_t>::max() - sizeof(Header)) return nullptr;
  auto* plain = static_cast<Header*>(std::malloc(sizeof(Header) + size));
  if (plain == nullptr) return nullptr;
  plain->prev = nullptr;
  plain->next = nullptr;
  plain->pooled = false;
  return plain + 1;
}

void BlockPool::Release(void* memory) {
  if (memory == nullptr) return;
  Header* header = static_cast<Header*>(memory) - 1;
  if (!header->pooled) {
    std::free(header);
    return;
  }
  // A block without a predecessor is the head of the used list, so the head itself must move on.
  if (header->prev != nullptr) {
    header->prev->next = header->next;
  } else {
    usedBlocks = header->next;
  }
  if (header->next != nullptr) header->next->prev = header->prev;
  --usedCount;
  header->prev = nullptr;
  header->next = freeBlocks;
  freeBlocks = header;
  ++freeCount;
}

void* BlockPool::ZAlloc(void* opaque, unsigned items, unsigned size) {
  // Dividing avoids overflow in the test itself. With a 32-bit size_t, 65536 items of 65536 bytes
  // would wrap to 0; here 65536 exceeds the quotient 65535 and null is returned.
  if (size != 0 && items > std::numeric_limits<size_t>::max() / size) return nullptr;
  return static_cast<BlockPool*>(opaque)->Allocate(size_t{items} * size);
}

void BlockPool::ZFree(void* opaque, void* address) {
  static_cast<BlockPool*>(opaque)->Release(address);
}

}  // namespace tarnex
