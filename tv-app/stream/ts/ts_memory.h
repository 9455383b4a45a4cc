// Placement of the C-style stream objects inside the memory block their owner gives.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "tv-app/stream/ts/ts_packet.h"

namespace ts_memory {

// Constructs T at the block's first address aligned for T, or null when it does not fit.
template <class T>
T* place(const MemoryResource* memory, uint32_t minimum) {
  if (!memory || !memory->block || memory->size < minimum) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(memory->block);
  uintptr_t at = (start + alignof(T) - 1) / alignof(T) * alignof(T);
  if (at - start + sizeof(T) > memory->size) return nullptr;
  T* object = new (reinterpret_cast<void*>(at)) T();
  object->memory = *memory;
  return object;
}

template <class T>
int32_t destroy(T* object) {
  if (!object) return -1;
  MemoryResource memory = object->memory;
  object->~T();
  if (memory.release) memory.release(memory.block, memory.argument);
  return 0;
}

}  // namespace ts_memory
