// Runtime memory zones: named private heaps with ids from 1. A zone starts with one region,
// may grow by regions of `step` bytes up to `max`, hands out 32-byte-aligned blocks by a
// segregated best fit over eight size classes, merges neighbours on free, and can be reset
// in one step. Deleting a zone frees all its memory whatever blocks were still in use.
// Lock order: the zone table's lock before a zone's mutex before the console lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PMO_MZONE_NAME_MAX 31
// The only zone type: a zone on ordinary heap memory.
#define PMO_MZONE_TYPE_HEAP 2

// Results of the zone operations.
#define PMO_MZONE_OK 0
#define PMO_MZONE_ERR_ARG 1
#define PMO_MZONE_ERR_NOMEM 4

typedef struct _pmo_mzone_config_t {
    void *base;     // fixed memory of type-1 zones, which are refused: always null
    uint32_t type;  // must be 2
    int32_t size;   // initial size, a multiple of 4,096
    int32_t step;   // growth step, a multiple of 4,096; 0 never grows
    int32_t max;    // largest total size, a multiple of 4,096
} _pmo_mzone_config_t;

typedef struct _pmo_mzone_stat_t {
    uint64_t base;
    uint64_t address;    // the first region's memory
    int32_t freeBytes;
    int32_t maxFree;     // the largest free block
    int32_t usedBlocks;
    int32_t freeBlocks;
    char name[32];
} _pmo_mzone_stat_t;

int32_t pmo_mem_libinit(void);
// 0 and *id set; 1 for a bad argument or configuration; 4 when memory runs out.
int32_t pmo_mzone_create(const char *name, const _pmo_mzone_config_t *config, int32_t *id);
// A block of at least size bytes aligned to 32, or null.
void *pmo_mzone_alloc(int32_t id, int32_t size);
// 0 when freed; 1 when the id or the address names no used block of the zone.
int32_t pmo_mzone_free(int32_t id, void *addr);
// Every block becomes free at once (earlier addresses become invalid); 0, 1 for a bad id.
int32_t pmo_mzone_reset(int32_t id);
// Drops every grown region, keeping the first; 0, 1 for a bad id.
int32_t pmo_mzone_delataflush(int32_t id);
// 0 and the record filled; 1 for a bad id or no record.
int32_t pmo_mzone_stat(int32_t id, _pmo_mzone_stat_t *stat);
void pmo_mzone_print(void);
// 0 and every region and the zone freed, the id free for reuse; 1 for a bad id.
int32_t pmo_mzone_delete(int32_t id);

#ifdef __cplusplus
}
#endif
