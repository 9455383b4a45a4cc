// Memory resources (a block of memory and how to give it back) and the fixed-block manager,
// which carves a resource into equal blocks taken and returned without further allocation.
// The manager lives inside the resource it manages: releasing the resource ends it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MemoryReleaseFunction)(void* context, void* data);

typedef struct MemoryResource {
  void* data;
  uint32_t size;
  MemoryReleaseFunction release;  // may be null
  void* context;
} MemoryResource;

void MemoryResource_set(MemoryResource* resource, void* data, uint32_t size, MemoryReleaseFunction release,
                        void* context);
// Heap memory of `size` bytes with a release function that frees it; -1 (data null) when
// memory is short.
int32_t MemoryResource_allocMemory(MemoryResource* resource, uint32_t size);
// Calls the release function with (context, data) when one is set.
void MemoryResource_release(MemoryResource resource);

typedef struct MemoryBlockManager MemoryBlockManager;

// count x (blockSize rounded up to 4, + 8) + 67 bytes: the blocks, the 64-byte header and up
// to 3 bytes of its alignment. 0 when that does not fit in 32 bits.
uint32_t MemoryBlockManager_getMemorySize(uint32_t blockSize, uint32_t count);
// Places the manager at the first 4-aligned address of the resource with every block free
// and one reference; null when the resource is smaller than getMemorySize (or that is 0).
MemoryBlockManager* MemoryBlockManager_create(uint32_t blockSize, uint32_t count, MemoryResource resource);
// A free block's payload, or null when none is free.
void* MemoryBlockManager_allocate(MemoryBlockManager* manager);
// Gives a block back; a pointer that is not a block in use does nothing.
void MemoryBlockManager_free(MemoryBlockManager* manager, void* payload);
void MemoryBlockManager_addReference(MemoryBlockManager* manager);
// The last reference releases the manager's memory resource.
void MemoryBlockManager_releaseReference(MemoryBlockManager* manager);
// Releases the memory resource at once, whatever the references and the blocks in use.
void MemoryBlockManager_delete(MemoryBlockManager* manager);

#ifdef __cplusplus
}
#endif
