// Runtime memory zones; see pmo_mzone.h.
//
// A zone is a chain of regions. Each region keeps all its blocks, free and used, in one list
// in address order; free blocks also sit in one of eight size-class lists (sorted by size,
// equal sizes oldest first) with a bit map of the non-empty classes; used blocks sit in a
// table of chains keyed by address, so a free finds its block without walking the heap.
#include "tuner-server/runtime/core/pmo_mzone.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"

namespace {

constexpr int kClasses = 8;
constexpr int kChains = 1024;
constexpr int kChunk = 64;    // block descriptors allocated at once
constexpr int kAlign = 32;
constexpr int32_t kPage = 4096;

struct Block {
    Block *addrPrev, *addrNext;    // address order within the region
    Block *chainPrev, *chainNext;  // used-block chain
    Block *freePrev, *freeNext;    // size-class list
    Block *poolNext;               // descriptor pool
    uint8_t *addr;
    int32_t size;
    bool used;
};

struct Region {
    Region *next;
    uint8_t *mem;
    int32_t size;
    Block *addrHead;
    Block *freeHead[kClasses], *freeTail[kClasses];
    uint32_t map;  // class i is bit 31 - i
    Block *chains[kChains];
    Block **chunks;
    int32_t nchunks, chunkCap;
    Block *pool;
    int32_t freeBytes, maxFree, usedBlocks, freeBlocks;
};

struct Zone {
    Region *regions;  // null only after a reset that found no memory
    int32_t regionCount, total;
    int32_t freeBytes, maxFree, usedBlocks, freeBlocks;
    char name[32];
    _pmo_mzone_config_t config;
    pthread_mutex_t mutex;
};

struct ZoneTable {
    Zone **entries = nullptr;  // index id - 1
    int32_t len = 0;
    int32_t live = 0;
    _pmo_rwl_t lock = {PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 0, 0, 0};
};
ZoneTable g_zt;

int class_of(int64_t n) {
    if (n < 8192) return 0;
    int c = 1;
    for (int64_t limit = 16384; c < kClasses - 1 && n >= limit; limit <<= 1) c++;
    return c;
}

int chain_of(const uint8_t *addr) {
    return static_cast<int>((reinterpret_cast<uintptr_t>(addr) / kPage) % kChains);
}

bool add_chunk(Region *r) {
    if (r->nchunks == r->chunkCap) {
        Block **grown = static_cast<Block **>(realloc(r->chunks, sizeof(Block *) * (r->chunkCap + 4)));
        if (!grown) return false;
        r->chunks = grown;
        r->chunkCap += 4;
    }
    Block *chunk = static_cast<Block *>(calloc(kChunk, sizeof(Block)));
    if (!chunk) return false;
    r->chunks[r->nchunks++] = chunk;
    for (int i = 0; i < kChunk; i++) {
        chunk[i].poolNext = r->pool;
        r->pool = &chunk[i];
    }
    return true;
}

Block *desc_get(Region *r) {
    if (!r->pool && !add_chunk(r)) return nullptr;
    Block *b = r->pool;
    r->pool = b->poolNext;
    memset(b, 0, sizeof *b);
    return b;
}

void desc_put(Region *r, Block *b) {
    b->poolNext = r->pool;
    r->pool = b;
}

void free_insert(Region *r, Block *b) {
    const int c = class_of(b->size);
    Block *at = r->freeHead[c];
    while (at && at->size <= b->size) at = at->freeNext;
    // Insert before `at` (or at the tail).
    b->freeNext = at;
    b->freePrev = at ? at->freePrev : r->freeTail[c];
    if (b->freePrev) b->freePrev->freeNext = b; else r->freeHead[c] = b;
    if (at) at->freePrev = b; else r->freeTail[c] = b;
    r->map |= 1u << (31 - c);
}

void free_remove(Region *r, Block *b) {
    const int c = class_of(b->size);
    if (b->freePrev) b->freePrev->freeNext = b->freeNext; else r->freeHead[c] = b->freeNext;
    if (b->freeNext) b->freeNext->freePrev = b->freePrev; else r->freeTail[c] = b->freePrev;
    b->freePrev = b->freeNext = nullptr;
    if (!r->freeHead[c]) r->map &= ~(1u << (31 - c));
}

void chain_insert(Region *r, Block *b) {
    const int k = chain_of(b->addr);
    b->chainPrev = nullptr;
    b->chainNext = r->chains[k];
    if (r->chains[k]) r->chains[k]->chainPrev = b;
    r->chains[k] = b;
}

void chain_remove(Region *r, Block *b) {
    if (b->chainPrev) b->chainPrev->chainNext = b->chainNext;
    else r->chains[chain_of(b->addr)] = b->chainNext;
    if (b->chainNext) b->chainNext->chainPrev = b->chainPrev;
    b->chainPrev = b->chainNext = nullptr;
}

void addr_unlink(Block *b, Region *r) {
    if (b->addrPrev) b->addrPrev->addrNext = b->addrNext; else r->addrHead = b->addrNext;
    if (b->addrNext) b->addrNext->addrPrev = b->addrPrev;
}

// Largest free block: the tail of the highest non-empty class.
int32_t region_max_free(const Region *r) {
    if (!r->map) return 0;
    const int c = 31 - __builtin_ctz(r->map);
    return r->freeTail[c]->size;
}

void region_free(Region *r) {
    for (int i = 0; i < r->nchunks; i++) free(r->chunks[i]);
    free(r->chunks);
    free(r->mem);
    free(r);
}

Region *region_new(int64_t size) {
    Region *r = static_cast<Region *>(calloc(1, sizeof(Region)));
    if (!r) return nullptr;
    r->mem = static_cast<uint8_t *>(aligned_alloc(kAlign, static_cast<size_t>(size)));
    Block *b = r->mem && add_chunk(r) ? desc_get(r) : nullptr;
    if (!b) {
        region_free(r);
        return nullptr;
    }
    r->size = static_cast<int32_t>(size);
    b->addr = r->mem;
    b->size = r->size;
    r->addrHead = b;
    free_insert(r, b);
    r->freeBytes = r->maxFree = r->size;
    r->freeBlocks = 1;
    return r;
}

// Takes a block of n bytes (a multiple of 32) out of a region; null when no block fits or
// no descriptor can be had, with nothing changed. *former is the block's size before.
Block *region_alloc(Region *r, int32_t n, int32_t *former) {
    const int c = class_of(n);
    Block *b = nullptr;
    if (r->freeTail[c] && r->freeTail[c]->size >= n) {
        for (b = r->freeHead[c]; b->size < n; b = b->freeNext) {
        }
    } else {
        const uint32_t above = c == kClasses - 1 ? 0 : r->map & ((1u << (31 - c)) - 1);
        if (!above) return nullptr;
        b = r->freeHead[__builtin_clz(above)];
    }
    *former = b->size;
    if (b->size > n) {
        Block *rest = desc_get(r);
        if (!rest) return nullptr;
        free_remove(r, b);
        rest->addr = b->addr + n;
        rest->size = b->size - n;
        rest->addrPrev = b;
        rest->addrNext = b->addrNext;
        if (b->addrNext) b->addrNext->addrPrev = rest;
        b->addrNext = rest;
        b->size = n;
        free_insert(r, rest);
    } else {
        free_remove(r, b);
        r->freeBlocks--;
    }
    b->used = true;
    chain_insert(r, b);
    r->usedBlocks++;
    r->freeBytes -= n;
    if (*former == r->maxFree) r->maxFree = region_max_free(r);
    return b;
}

int32_t zone_max_free(const Zone *z) {
    int32_t m = 0;
    for (const Region *r = z->regions; r; r = r->next)
        if (r->maxFree > m) m = r->maxFree;
    return m;
}

void zone_take_figures(Zone *z, const Region *first) {
    z->regionCount = first ? 1 : 0;
    z->total = first ? first->size : 0;
    z->freeBytes = first ? first->freeBytes : 0;
    z->maxFree = first ? first->maxFree : 0;
    z->usedBlocks = first ? first->usedBlocks : 0;
    z->freeBlocks = first ? first->freeBlocks : 0;
}

void drop_grown(Zone *z) {
    if (!z->regions) return;
    Region *r = z->regions->next;
    while (r) {
        Region *next = r->next;
        region_free(r);
        r = next;
    }
    z->regions->next = nullptr;
}

// The zone of an id, table read lock held; null for a bad id.
Zone *lookup_locked(int32_t id) {
    if (id < 1 || id > g_zt.len) return nullptr;
    return g_zt.entries[id - 1];
}

// Runs f on the zone of id under the table's read lock and the zone's mutex; fallback for a
// bad id.
template <typename R, typename F>
R with_zone(int32_t id, R fallback, F f) {
    R result = fallback;
    pmo_rwl_read_lock(&g_zt.lock);
    Zone *z = lookup_locked(id);
    if (z) {
        pthread_mutex_lock(&z->mutex);
        result = f(z);
        pthread_mutex_unlock(&z->mutex);
    }
    pmo_rwl_read_unlock(&g_zt.lock);
    return result;
}

bool config_ok(const _pmo_mzone_config_t *c) {
    if (c->size <= 0 || c->step < 0 || c->max < 1 || c->max < c->size) return false;
    if (c->size % kPage || c->step % kPage || c->max % kPage) return false;
    if (c->max - c->size < c->step) return false;
    if (c->step > 0 && (c->max - c->size) % c->step) return false;
    return c->type == PMO_MZONE_TYPE_HEAP;
}

void zone_destroy(Zone *z) {
    Region *r = z->regions;
    while (r) {
        Region *next = r->next;
        region_free(r);
        r = next;
    }
    pthread_mutex_destroy(&z->mutex);
    free(z);
}

}  // namespace

namespace pmo {
// Deletes every zone and empties the table (used by pmo_runtime_reset).
void mzone_reset() {
    pmo_rwl_write_lock(&g_zt.lock);
    for (int32_t i = 0; i < g_zt.len; i++)
        if (g_zt.entries[i]) zone_destroy(g_zt.entries[i]);
    free(g_zt.entries);
    g_zt.entries = nullptr;
    g_zt.len = 0;
    g_zt.live = 0;
    pmo_rwl_write_unlock(&g_zt.lock);
}
}  // namespace pmo

extern "C" {

int32_t pmo_mem_libinit(void) {
    // The table lock is set up statically, so it is never re-made under a user.
    return 0;
}

int32_t pmo_mzone_create(const char *name, const _pmo_mzone_config_t *config, int32_t *id) {
    if (!config || !id || !config_ok(config)) return PMO_MZONE_ERR_ARG;
    Region *first = region_new(config->size);
    if (!first) return PMO_MZONE_ERR_NOMEM;
    Zone *z = static_cast<Zone *>(calloc(1, sizeof(Zone)));
    if (!z) {
        region_free(first);
        return PMO_MZONE_ERR_NOMEM;
    }
    z->regions = first;
    zone_take_figures(z, first);
    if (name) snprintf(z->name, sizeof z->name, "%s", name);
    z->config = *config;
    pthread_mutex_init(&z->mutex, nullptr);

    pmo_rwl_write_lock(&g_zt.lock);
    if (g_zt.live == g_zt.len) {
        Zone **grown = static_cast<Zone **>(realloc(g_zt.entries, sizeof(Zone *) * (g_zt.len + 4)));
        if (!grown) {
            pmo_rwl_write_unlock(&g_zt.lock);
            zone_destroy(z);
            return PMO_MZONE_ERR_NOMEM;
        }
        memset(grown + g_zt.len, 0, sizeof(Zone *) * 4);
        g_zt.entries = grown;
        g_zt.len += 4;
    }
    int32_t idx = g_zt.live;
    if (g_zt.entries[idx]) {
        idx = 0;
        while (g_zt.entries[idx]) idx++;
    }
    g_zt.entries[idx] = z;
    g_zt.live++;
    pmo_rwl_write_unlock(&g_zt.lock);
    *id = idx + 1;
    return PMO_MZONE_OK;
}

void *pmo_mzone_alloc(int32_t id, int32_t size) {
    if (size <= 0 || size > INT32_MAX - (kAlign - 1)) return nullptr;
    const int32_t n = (size + kAlign - 1) & ~(kAlign - 1);
    return with_zone(id, static_cast<void *>(nullptr), [n](Zone *z) -> void * {
        Region *r = nullptr;
        if (z->regions && z->maxFree >= n) {
            for (r = z->regions; r && r->maxFree < n; r = r->next) {
            }
        } else if (z->regions && z->config.step > 0 &&
                   static_cast<int64_t>(z->total) + n <= z->config.max) {
            const int64_t step = z->config.step;
            r = region_new(step * ((n + step - 1) / step));
            if (!r) return nullptr;
            Region *last = z->regions;
            while (last->next) last = last->next;
            last->next = r;
            z->regionCount++;
            z->total += r->size;
            z->freeBytes += r->size;
            z->freeBlocks++;
            z->maxFree = r->size;
        }
        if (!r) return nullptr;
        const int32_t freeBefore = r->freeBlocks;
        int32_t former = 0;
        Block *b = region_alloc(r, n, &former);
        if (!b) return nullptr;
        z->freeBlocks += r->freeBlocks - freeBefore;
        z->usedBlocks++;
        z->freeBytes -= n;
        if (former == z->maxFree) z->maxFree = zone_max_free(z);
        return b->addr;
    });
}

int32_t pmo_mzone_free(int32_t id, void *addr) {
    uint8_t *a = static_cast<uint8_t *>(addr);
    if (!a) return PMO_MZONE_ERR_ARG;
    return with_zone(id, PMO_MZONE_ERR_ARG, [a](Zone *z) {
        Region *r = z->regions;
        while (r && !(a >= r->mem && a < r->mem + r->size)) r = r->next;
        Block *b = r ? r->chains[chain_of(a)] : nullptr;
        while (b && b->addr != a) b = b->chainNext;
        if (!b) return PMO_MZONE_ERR_ARG;  // twice, inside a block, or another zone's
        const int32_t own = b->size;
        const int32_t freeBefore = r->freeBlocks;
        Block *next = b->addrNext;
        if (next && !next->used) {
            free_remove(r, next);
            b->size += next->size;
            addr_unlink(next, r);
            desc_put(r, next);
            r->freeBlocks--;
        }
        chain_remove(r, b);
        Block *merged = b;
        Block *prev = b->addrPrev;
        if (prev && !prev->used) {
            free_remove(r, prev);
            prev->size += b->size;
            addr_unlink(b, r);
            desc_put(r, b);
            r->freeBlocks--;
            merged = prev;
        }
        merged->used = false;
        free_insert(r, merged);
        r->freeBlocks++;
        r->usedBlocks--;
        r->freeBytes += own;
        if (merged->size > r->maxFree) r->maxFree = merged->size;
        z->freeBlocks += r->freeBlocks - freeBefore;
        z->usedBlocks--;
        z->freeBytes += own;
        if (merged->size > z->maxFree) z->maxFree = merged->size;
        return PMO_MZONE_OK;
    });
}

int32_t pmo_mzone_reset(int32_t id) {
    return with_zone(id, PMO_MZONE_ERR_ARG, [](Zone *z) {
        drop_grown(z);
        // The fresh region is had before the old one goes, so no earlier block address can
        // come back. Without memory the zone hands out nothing until a later reset.
        Region *fresh = region_new(z->config.size);
        if (z->regions) region_free(z->regions);
        z->regions = fresh;
        zone_take_figures(z, fresh);
        return PMO_MZONE_OK;
    });
}

int32_t pmo_mzone_delataflush(int32_t id) {
    return with_zone(id, PMO_MZONE_ERR_ARG, [](Zone *z) {
        drop_grown(z);
        zone_take_figures(z, z->regions);
        return PMO_MZONE_OK;
    });
}

int32_t pmo_mzone_stat(int32_t id, _pmo_mzone_stat_t *stat) {
    if (!stat) return PMO_MZONE_ERR_ARG;
    return with_zone(id, PMO_MZONE_ERR_ARG, [stat](Zone *z) {
        memset(stat, 0, sizeof *stat);
        stat->base = reinterpret_cast<uintptr_t>(z->config.base);
        stat->address = z->regions ? reinterpret_cast<uintptr_t>(z->regions->mem) : 0;
        stat->freeBytes = z->freeBytes;
        stat->maxFree = z->maxFree;
        stat->usedBlocks = z->usedBlocks;
        stat->freeBlocks = z->freeBlocks;
        memcpy(stat->name, z->name, sizeof stat->name);
        return PMO_MZONE_OK;
    });
}

void pmo_mzone_print(void) {
    pmo_rwl_read_lock(&g_zt.lock);
    pmo_printf("%2s %-32s %4s %8s %8s %8s %10s %10s %10s\n", "id", "name", "type", "total", "used",
               "free", "max-free", "virtual", "kseg1");
    pmo_printf("%.86s\n", "----------------------------------------------------------------"
                          "----------------------");
    for (int32_t i = 0; i < g_zt.len; i++) {
        Zone *z = g_zt.entries[i];
        if (!z) continue;
        pthread_mutex_lock(&z->mutex);
        pmo_printf("%2d %-32s %4d %8d %8d %8d %10d %8p\n", i + 1, z->name,
                   static_cast<int>(z->config.type), z->total, z->total - z->freeBytes, z->freeBytes,
                   z->maxFree, z->regions ? static_cast<void *>(z->regions->mem) : nullptr);
        pthread_mutex_unlock(&z->mutex);
    }
    pmo_rwl_read_unlock(&g_zt.lock);
}

int32_t pmo_mzone_delete(int32_t id) {
    pmo_rwl_write_lock(&g_zt.lock);
    Zone *z = lookup_locked(id);
    if (z) {
        g_zt.entries[id - 1] = nullptr;
        g_zt.live--;
    }
    pmo_rwl_write_unlock(&g_zt.lock);
    if (!z) return PMO_MZONE_ERR_ARG;
    zone_destroy(z);
    return PMO_MZONE_OK;
}

}  // extern "C"
