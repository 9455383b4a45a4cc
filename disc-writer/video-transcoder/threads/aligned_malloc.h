// The codecs' allocator of pictures, tables and macroblock arrays: blocks whose address is a
// multiple of the alignment (16 in every caller), the system block's start kept just before.
#pragma once

#include <stddef.h>

// size + alignment + 7 bytes from the system; null when that fails (or alignment is 0).
void* AlignedMalloc(size_t size, size_t alignment);
// The same block zero-filled (for large sizes the system's fresh pages, untouched until used).
void* AlignedCalloc(size_t size, size_t alignment);
// Frees a block of AlignedMalloc or AlignedCalloc (null is ignored).
void AlignedFree(void* p);
