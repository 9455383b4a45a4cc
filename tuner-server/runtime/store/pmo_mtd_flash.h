// Partition layer of the file store: maps a partition to its generation files N, N.1 and
// N.2 below the store root, writes and checks the two on-disk layouts and serialises every
// store operation under one store-wide mutex.
//
// Layout A (whole read and write): size, time stamp, data, checksum.
// Layout B (sequential read and write): two marker words, data, checksum, size, time stamp.
// All words are unsigned 32-bit little-endian; these files survive upgrades.
//
// A new generation is written, synced and verified before the older one is removed (and the
// folder synced), so a cut-off write leaves the previous generation readable.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tuner-server/runtime/store/pmo_mtd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FLASH_MARKER 0xFEFEFEFEu
#define FLASH_CHUNK 32768u
#define FLASH_WRITE_ATTEMPTS 6

// Head of layout A: data size and time stamp, then the data and the checksum.
typedef struct Flash_HeadA {
    uint32_t size;
    uint32_t time;
} Flash_HeadA;
// Head of layout B: two marker words.
typedef struct Flash_HeadB {
    uint32_t marker[2];
} Flash_HeadB;
// Trailer of layout B, after the data.
typedef struct Flash_TailB {
    uint32_t csum;
    uint32_t size;
    uint32_t time;
} Flash_TailB;

typedef struct Flash_PartInfo {
    uint32_t max_size;     // for warnings only
    uint32_t curr_offset;  // the partition API's view of the position
} Flash_PartInfo;

typedef struct Flash_DevPartTable {
    int32_t first;  // 0
    int32_t last;   // 93
    Flash_PartInfo *info;
} Flash_DevPartTable;

extern Flash_DevPartTable devPartTable;
extern const char *const partitionName[PMO_MTD_PARTITION_COUNT];

// Console level of the partition layer.
extern int32_t g_pmo_mtd_flash_log;
void Flash_log(int32_t level);

// Marks every partition and plain-file handle closed and creates the store's folders.
int32_t Flash_initialize(void);
int32_t Flash_finalize(void);

int32_t Flash_open(uint32_t par_index, uint32_t mode);
int32_t Flash_close(uint32_t par_index);
// Whole write: 0. Sequential write: the data size written since the open or the last clear.
int32_t Flash_write(uint32_t par_index, uint32_t offset, const void *data, uint32_t size);
// Whole read: 0. Sequential read: the new read position.
int32_t Flash_read(uint32_t par_index, uint32_t offset, void *buf, uint32_t size);
int32_t Flash_seek(uint32_t par_index, uint32_t position);
int32_t Flash_clear(uint32_t par_index);
int32_t Flash_check(uint32_t par_index);
int32_t Flash_getInfo(uint32_t par_index, pmo_mtd_info_t *info);
int32_t Flash_getChkSum(uint32_t par_index, uint32_t *chksum);
const char *Flash_getPttName(uint32_t par_index);
void Flash_printInfo(void);

// Plain store files.
int32_t Flash_openFile(const char *name, uint32_t mode);
int32_t Flash_closeFile(int32_t handle);
int32_t Flash_readFile(int32_t handle, void *buf, uint32_t size);
int32_t Flash_writeFile(int32_t handle, const void *data, uint32_t size);
int32_t Flash_existFile(const char *name);
int32_t Flash_createFile(const char *name);
int32_t Flash_deleteFile(const char *name);
int32_t Flash_copy(const char *src, const char *dst);
int32_t Flash_remove(const char *name);
// For a caller that already holds the store-wide lock.
int32_t Flash_remove_without_lock(const char *name);
int32_t Flash_setWriteBack(const char *name);
// 1 takes the store mutex and keeps it; 0 gives it back.
void Flash_lock(int32_t lock);

// Checksum of data placed at byte position pos of the whole data, continuing csum: the
// exclusive or of the data as little-endian 32-bit words.
uint32_t _getChecksum(uint32_t csum, const void *data, size_t len, uint32_t pos);

// Test hook: called at the named points of a generation write, so a test can cut the
// process off there. Null (the default) calls nothing.
#define FLASH_HOOK_AFTER_HEAD 1      // head written, data not yet
#define FLASH_HOOK_BEFORE_ROTATE 2   // new generation synced and verified, older one kept
typedef void (*Flash_test_hook_t)(int32_t point);
void Flash_setTestHook(Flash_test_hook_t hook);

#ifdef __cplusplus
}
#endif
