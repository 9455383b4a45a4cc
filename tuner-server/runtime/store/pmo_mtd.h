// Partition file store of the tuner server: 94 numbered partitions laid out like the flash
// partitions of an embedded receiver, plain store files, generation-aware copies and
// removals, the staged write-back and the store's start-up.
//
// Every name is taken below the store root g_data_path: "./setting/x", "setting/x" and an
// absolute name that begins with the root name the same file. Names that would leave the
// root (another absolute name, a ".." component, a symbolic link on the way) are refused.
//
// Results: 0 success, -1 bad argument or state, -5 the partition cannot be opened now,
// -10 a file operation or a verification failed. Everything runs under one store-wide mutex.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Store root and its length. When the host has set nothing (an empty text), the start-up
// takes the platform's store root (paths::store_root(), "$QUARN_HOME/store" in tests).
#define PMO_MTD_DATA_PATH_MAX 160
extern char g_data_path[PMO_MTD_DATA_PATH_MAX];
extern int32_t g_data_path_len;

// Console levels of the partition API; bit value 2 traces each call.
extern int32_t g_pmo_mtd_log;

// Open modes.
#define PMO_MTD_MODE_READ 1       // whole read (layout A or B)
#define PMO_MTD_MODE_WRITE 2      // whole write (layout A)
#define PMO_MTD_MODE_SEQ_READ 5   // sequential read
#define PMO_MTD_MODE_SEQ_WRITE 6  // sequential write (layout B)

// Plain-file modes.
#define PMO_MTD_FILE_READ 5
#define PMO_MTD_FILE_WRITE 6

#define PMO_MTD_PARTITION_COUNT 94
#define PMO_MTD_BML_TRCOMMON_PART 30
#define PMO_MTD_D_THRESHOLD_PART 54

// What pmo_mtd_getInfo reports: the stored data size and time stamp.
typedef struct pmo_mtd_info_t {
    uint32_t size;
    uint32_t time;
} pmo_mtd_info_t;

// Partition API. A handle is the partition number (the device index would sit in the
// upper 16 bits); handles of 0x10000 or more are refused.
int32_t pmo_mtd_open(uint32_t dev_index, uint32_t partition, uint32_t mode);
int32_t pmo_mtd_close(uint32_t handle);
int32_t pmo_mtd_write(uint32_t handle, uint32_t offset, const void *data, uint32_t size);
int32_t pmo_mtd_read(uint32_t handle, uint32_t offset, void *buf, uint32_t size);
int32_t pmo_mtd_seek(uint32_t handle, uint32_t position);
int32_t pmo_mtd_getInfo(uint32_t handle, pmo_mtd_info_t *info);
int32_t pmo_mtd_clear(uint32_t handle);
int32_t pmo_mtd_check(uint32_t handle);
int32_t pmo_mtd_getChkSum(uint32_t handle, uint32_t *chksum);
// The partition's file name from the table; null outside 0 to 93.
const char *pmo_mtd_get_file_path(uint32_t partition);
void pmo_mtd_debug(int32_t level);

// Start-up and shut-down. pmo_mtd_libinit is called once by the runtime's start.
int32_t pmo_mtd_libinit(void);
int32_t pmo_mtd_finalize(void);

// Plain store files.
int32_t pmo_mtd_create_file(const char *name);
int32_t pmo_mtd_delete_file(const char *name);
int32_t pmo_mtd_file_exist(const char *name);
int32_t pmo_mtd_file_open(const char *name, uint32_t mode);
int32_t pmo_mtd_file_close(int32_t handle);
int32_t pmo_mtd_file_write(int32_t handle, const void *data, uint32_t size);
int32_t pmo_mtd_file_read(int32_t handle, void *buf, uint32_t size);

// Copies a file or folder tree; the number of files copied, or -1.
int32_t pmo_mtd_copy(const char *src, const char *dst);
// Stages a file or folder below "setting" or "flashDev" for the next start.
int32_t pmo_mtd_set_write_back(const char *name);
// Writes folder/removed_ptt_list.txt; the length of the folder name with its closing "/".
int32_t pmo_mtd_get_removed_ptt_list(const char *folder);

// Store-wide lock held across calls.
void pmo_mtd_lock(uint32_t dev_index);
void pmo_mtd_unlock(uint32_t dev_index);

// Removes the live data and keeps the store-wide lock until the process ends.
void pmo_mtd_debug_nand_erase(void);

#ifdef __cplusplus
}
#endif
