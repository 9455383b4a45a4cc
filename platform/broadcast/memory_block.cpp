#include "platform/broadcast/memory_block.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint64_t kHeaderBytes = 64;
constexpr uint64_t kAlignmentSlack = 3;
constexpr uint32_t kLinkBytes = 8;

uint32_t round4(uint32_t n) { return (n + 3u) & ~3u; }

// The first 4-aligned address at or after p.
void* aligned4(void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<void*>((a + 3u) & ~static_cast<uintptr_t>(3u));
}

void free_heap(void* /*context*/, void* data) { free(data); }

}  // namespace

// The header sits at a 4-aligned address of the caller's memory, so it is packed to 4: no
// field is read with a stricter alignment than the placement guarantees.
#pragma pack(push, 4)
struct MemoryBlockManager {
  void* data;
  uint32_t size;
  MemoryReleaseFunction release;
  void* context;
  int32_t references;
  uint32_t block_size;
  uint32_t count;
  uint8_t* free_head;  // blocks: an 8-byte link to the next block, then the payload
  uint8_t* used_head;
  uint8_t reserved[8];
};
#pragma pack(pop)
static_assert(sizeof(MemoryBlockManager) == kHeaderBytes, "the header the size formula counts");
static_assert(sizeof(uint8_t*) <= kLinkBytes, "a block's link word holds a pointer");

namespace {

uint8_t* link_of(const uint8_t* block) {
  uint8_t* next = nullptr;
  memcpy(&next, block, sizeof next);
  return next;
}

void set_link(uint8_t* block, uint8_t* next) { memcpy(block, &next, sizeof next); }

MemoryResource resource_of(const MemoryBlockManager* m) {
  MemoryResource r;
  MemoryResource_set(&r, m->data, m->size, m->release, m->context);
  return r;
}

}  // namespace

extern "C" {

void MemoryResource_set(MemoryResource* resource, void* data, uint32_t size, MemoryReleaseFunction release,
                        void* context) {
  if (!resource) return;
  resource->data = data;
  resource->size = size;
  resource->release = release;
  resource->context = context;
}

int32_t MemoryResource_allocMemory(MemoryResource* resource, uint32_t size) {
  if (!resource) return -1;
  memset(resource, 0, sizeof *resource);
  resource->data = malloc(size);
  if (!resource->data) return -1;
  resource->size = size;
  resource->release = free_heap;
  return 0;
}

void MemoryResource_release(MemoryResource resource) {
  if (resource.release) resource.release(resource.context, resource.data);
}

uint32_t MemoryBlockManager_getMemorySize(uint32_t blockSize, uint32_t count) {
  // In 64 bits, so that a product beyond 32 bits is refused instead of wrapping to a block
  // too small for the manager's own writes.
  const uint64_t block = ((static_cast<uint64_t>(blockSize) + 3u) & ~uint64_t{3}) + kLinkBytes;
  const uint64_t total = static_cast<uint64_t>(count) * block + kHeaderBytes + kAlignmentSlack;
  return total > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(total);
}

MemoryBlockManager* MemoryBlockManager_create(uint32_t blockSize, uint32_t count, MemoryResource resource) {
  const uint32_t needed = MemoryBlockManager_getMemorySize(blockSize, count);
  if (needed == 0 || !resource.data || resource.size < needed) return nullptr;
  auto* m = static_cast<MemoryBlockManager*>(aligned4(resource.data));
  m->data = resource.data;
  m->size = resource.size;
  m->release = resource.release;
  m->context = resource.context;
  m->references = 1;
  m->block_size = blockSize;
  m->count = count;
  m->free_head = nullptr;
  m->used_head = nullptr;
  memset(m->reserved, 0, sizeof m->reserved);
  const uint32_t stride = round4(blockSize) + kLinkBytes;
  uint8_t* block = reinterpret_cast<uint8_t*>(m) + kHeaderBytes;
  for (uint32_t i = 0; i < count; ++i, block += stride) {
    set_link(block, m->free_head);  // the block carved last is handed out first
    m->free_head = block;
  }
  return m;
}

void* MemoryBlockManager_allocate(MemoryBlockManager* manager) {
  if (!manager || !manager->free_head) return nullptr;
  uint8_t* block = manager->free_head;
  manager->free_head = link_of(block);
  set_link(block, manager->used_head);
  manager->used_head = block;
  return block + kLinkBytes;
}

void MemoryBlockManager_free(MemoryBlockManager* manager, void* payload) {
  if (!manager || !payload) return;
  uint8_t* const block = static_cast<uint8_t*>(payload) - kLinkBytes;
  uint8_t* previous = nullptr;
  for (uint8_t* b = manager->used_head; b; previous = b, b = link_of(b)) {
    if (b != block) continue;
    if (previous) {
      set_link(previous, link_of(b));
    } else {
      manager->used_head = link_of(b);
    }
    set_link(b, manager->free_head);
    manager->free_head = b;
    return;
  }
  // Not a block in use (foreign, or freed already): the lists stay as they are.
}

void MemoryBlockManager_addReference(MemoryBlockManager* manager) {
  if (manager) manager->references++;
}

void MemoryBlockManager_releaseReference(MemoryBlockManager* manager) {
  if (!manager) return;
  if (--manager->references == 0) MemoryResource_release(resource_of(manager));
}

void MemoryBlockManager_delete(MemoryBlockManager* manager) {
  if (manager) MemoryResource_release(resource_of(manager));
}

}  // extern "C"
