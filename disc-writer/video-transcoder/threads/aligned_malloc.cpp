#include "disc-writer/video-transcoder/threads/aligned_malloc.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

void* aligned_in(void* block, size_t alignment) {
  // The first multiple of the alignment at least 8 bytes past the block's start; the start is
  // kept in the 8 bytes before it.
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t p = (start + 8 + alignment - 1) / alignment * alignment;
  memcpy(reinterpret_cast<void*>(p - 8), &block, sizeof block);
  return reinterpret_cast<void*>(p);
}

}  // namespace

void* AlignedMalloc(size_t size, size_t alignment) {
  if (alignment == 0 || size > SIZE_MAX - alignment - 7) return nullptr;
  void* block = malloc(size + alignment + 7);
  return block ? aligned_in(block, alignment) : nullptr;
}

void* AlignedCalloc(size_t size, size_t alignment) {
  if (alignment == 0 || size > SIZE_MAX - alignment - 7) return nullptr;
  void* block = calloc(1, size + alignment + 7);
  return block ? aligned_in(block, alignment) : nullptr;
}

void AlignedFree(void* p) {
  if (!p) return;
  void* block;
  memcpy(&block, static_cast<char*>(p) - 8, sizeof block);
  free(block);
}
