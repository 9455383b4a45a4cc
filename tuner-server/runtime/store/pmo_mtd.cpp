// Partition API, the store's start-up and shut-down, the store-wide lock and the debug erase.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <dirent.h>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/store/store_internal.h"

using namespace quarn::store;

int32_t g_pmo_mtd_log = 0;

namespace {

constexpr uint32_t kDevShift = 16;

#define MTD_TRACE(op)                                                   \
    do {                                                                \
        if (g_pmo_mtd_log & 2) pmo_printf("this is " op "\n");          \
    } while (0)
// Failure lines of the partition API print only while its level is above 0.
#define MTD_ERR(fmt, ...)                                               \
    do {                                                                \
        if (g_pmo_mtd_log > 0) STORE_ERR(fmt, ##__VA_ARGS__);           \
    } while (0)

bool bad_handle(uint32_t handle) {
    if (handle < (1u << kDevShift)) return false;
    STORE_ERR("dev_index is bad! %d", static_cast<int32_t>(handle >> kDevShift));
    return true;
}

uint32_t par_of(uint32_t handle) { return (handle & 0xFFFFu) + static_cast<uint32_t>(devPartTable.first); }

Flash_PartInfo *info_of(uint32_t par) {
    return par <= static_cast<uint32_t>(devPartTable.last) ? &devPartTable.info[par] : nullptr;
}

bool marker_exists(const char *rel) { return sfs_exists(rel); }

void create_marker(const char *rel) {
    int fd = sfs_open(rel, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        STORE_ERR("can not create file %s", rel);
        return;
    }
    fsync(fd);
    close(fd);
    sfs_sync_parent(rel);
}

bool readable_whole(uint32_t par) {
    if (Flash_open(par, PMO_MTD_MODE_READ) != 0) return false;
    Flash_close(par);
    return true;
}

// Copies one installed file to rel below the root: aside first, then renamed into place, so a
// start that is cut off never leaves a half-copied file under the real name.
bool install_file(const std::string &from, const std::string &rel) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const std::string aside = rel + ".new";
    int out = sfs_open(aside, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool ok = out >= 0;
    char buf[8192];
    while (ok) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write_all(out, buf, static_cast<size_t>(n));
    }
    close(in);
    if (out >= 0) {
        ok = fsync(out) == 0 && ok;
        ok = close(out) == 0 && ok;
    }
    if (ok) ok = sfs_rename_in_folder(aside, rel) == 0;
    if (!ok) {
        sfs_unlink(aside);
        return false;
    }
    sfs_sync_parent(rel);
    return true;
}

// Copies the installed tree below from into rel, file by file where the store lacks one; what
// the store already holds (an earlier copy, or data put there by hand) is kept.
void install_tree(const std::string &from, const std::string &rel) {
    DIR *d = opendir(from.c_str());
    if (d == nullptr) return;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, 0) != 0) continue;
        const std::string src = from + "/" + e->d_name;
        const std::string dst = rel + "/" + e->d_name;
        if (S_ISDIR(st.st_mode)) {
            if (!sfs_exists(dst) && sfs_mkdir(dst, 0700) != 0) {
                STORE_ERR("can't install %s [%s]", src.c_str(), (root() + dst).c_str());
                continue;
            }
            install_tree(src, dst);
        } else if (S_ISREG(st.st_mode) && !sfs_exists(dst) && !install_file(src, dst)) {
            STORE_ERR("can't install %s [%s]", src.c_str(), (root() + dst).c_str());
        }
    }
    closedir(d);
}

// The store is per user, while the installation ships its first-time data once, beside the
// other resources: the start brings it below the root, where the first-time copy takes it.
void install_first_time_data() {
    const std::string from = quarn::paths::join(quarn::install::resources_dir(), "defaultResource");
    for (const char *sub : {"setting", "flashDev"})
        install_tree(quarn::paths::join(from, sub), std::string("defaultResource/") + sub);
    // The product resources, where the device layer's resource path generator looks for them
    // (the Io model's default presets among them).
    const std::string resources = quarn::paths::join(quarn::install::resources_dir(), "bin/resources");
    if (access(resources.c_str(), R_OK | X_OK) == 0 && (sfs_exists("bin/resources") || sfs_mkdir("bin/resources", 0700) == 0))
        install_tree(resources, "bin/resources");
}

// Deletes every store file named in the list, one name a line.
void apply_removed_list(const char *rel) {
    int fd = sfs_open(rel, O_RDONLY);
    if (fd < 0) return;
    pmo_printf("Remove setting data ...\n");
    char buf[129];
    off_t pos = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf - 1, pos);
        if (n < 0) {
            STORE_ERR("can't read file [%s]", rel);
            break;
        }
        if (n == 0) break;
        buf[n] = '\0';
        char *nl = static_cast<char *>(memchr(buf, '\n', static_cast<size_t>(n)));
        if (nl == nullptr) {
            STORE_ERR("can't found file path [%s]", buf);
            break;
        }
        *nl = '\0';
        if (nl != buf) {
            pmo_printf("%s\n", buf);
            Flash_deleteFile(buf);
        }
        pos += nl - buf + 1;
    }
    close(fd);
}

}  // namespace

int32_t pmo_mtd_open(uint32_t dev_index, uint32_t partition, uint32_t mode) {
    MTD_TRACE("pmo_mtd_open");
    if (dev_index != 0) {
        STORE_ERR("dev_index is bad! %d", static_cast<int32_t>(dev_index));
        return -1;
    }
    if (partition < static_cast<uint32_t>(devPartTable.first) || partition > static_cast<uint32_t>(devPartTable.last)) {
        MTD_ERR("partition index is not correct! partition = %d", static_cast<int32_t>(partition));
        return -1;
    }
    if (Flash_open(partition, mode) != 0) {
        MTD_ERR("can not open partition now! [%s]", Flash_getPttName(partition));
        return -5;
    }
    devPartTable.info[partition].curr_offset = 0;
    return static_cast<int32_t>(partition - static_cast<uint32_t>(devPartTable.first));
}

int32_t pmo_mtd_close(uint32_t handle) {
    MTD_TRACE("pmo_mtd_close");
    if (bad_handle(handle)) return -1;
    int32_t r = Flash_close(par_of(handle));
    if (r != 0) MTD_ERR("can not close partition! [%s]", Flash_getPttName(par_of(handle)));
    return r;
}

namespace {

// The partition API's side of a read or write: the argument check, the "over max size!"
// warning (the transfer goes ahead all the same) and the current offset afterwards.
template <typename F>
int32_t transfer(const char *op, const char *args_msg, uint32_t handle, uint32_t offset, const void *p,
                 uint32_t size, F &&call) {
    if (bad_handle(handle)) return -1;
    const uint32_t par = par_of(handle);
    const char *name = Flash_getPttName(par);
    if (offset != 0 || p == nullptr || size == 0) {
        MTD_ERR("%s [%s]", args_msg, name);
        MTD_ERR("offset = %u, data = %p, data_size = %d", offset, p, static_cast<int32_t>(size));
        return -1;
    }
    Flash_PartInfo *info = info_of(par);
    if (info != nullptr && uint64_t{info->curr_offset} + size > info->max_size) {
        STORE_ERR("%s: over max size! [%s]", op, name);
        STORE_ERR("data_size = %d, curr_offset = %d, max_size = %d", static_cast<int32_t>(size),
                  static_cast<int32_t>(info->curr_offset), static_cast<int32_t>(info->max_size));
    }
    int32_t r = call(par);
    if (r < 0) return r;
    if (info != nullptr) info->curr_offset = static_cast<uint32_t>(r);
    return 0;
}

}  // namespace

int32_t pmo_mtd_write(uint32_t handle, uint32_t offset, const void *data, uint32_t size) {
    MTD_TRACE("pmo_mtd_write");
    return transfer("pmo_mtd_write", "Args is not correct!", handle, offset, data, size,
                    [&](uint32_t par) { return Flash_write(par, 0, data, size); });
}

int32_t pmo_mtd_read(uint32_t handle, uint32_t offset, void *buf, uint32_t size) {
    MTD_TRACE("pmo_mtd_read");
    return transfer("pmo_mtd_read", "Args is no correct!", handle, offset, buf, size,
                    [&](uint32_t par) { return Flash_read(par, 0, buf, size); });
}

int32_t pmo_mtd_seek(uint32_t handle, uint32_t position) {
    MTD_TRACE("pmo_mtd_seek");
    if (bad_handle(handle)) return -1;
    const uint32_t par = par_of(handle);
    Flash_PartInfo *info = info_of(par);
    if (info != nullptr && position > info->max_size) {
        STORE_ERR("pmo_mtd_seek: over max size! [%s]", Flash_getPttName(par));
        STORE_ERR("offset = %u, max_size = %d", position, static_cast<int32_t>(info->max_size));
    }
    int32_t r = Flash_seek(par, position);
    if (r == 0 && info != nullptr) info->curr_offset = position;
    return r;
}

int32_t pmo_mtd_getInfo(uint32_t handle, pmo_mtd_info_t *info) {
    MTD_TRACE("pmo_mtd_getInfo");
    if (bad_handle(handle)) return -1;
    if (info == nullptr) {
        MTD_ERR("Info buf is NULL! [%s]", Flash_getPttName(par_of(handle)));
        return -1;
    }
    return Flash_getInfo(par_of(handle), info);
}

int32_t pmo_mtd_clear(uint32_t handle) {
    MTD_TRACE("pmo_mtd_clear");
    if (bad_handle(handle)) return -1;
    const uint32_t par = par_of(handle);
    int32_t r = Flash_clear(par);
    if (r == 0 && info_of(par) != nullptr) info_of(par)->curr_offset = 0;
    return r;
}

int32_t pmo_mtd_check(uint32_t handle) {
    MTD_TRACE("pmo_mtd_check");
    if (bad_handle(handle)) return -1;
    int32_t r = Flash_check(par_of(handle));
    if (r != 0) MTD_ERR("result is incorrect or can not check partition! [%s]", Flash_getPttName(par_of(handle)));
    return r;
}

int32_t pmo_mtd_getChkSum(uint32_t handle, uint32_t *chksum) {
    MTD_TRACE("pmo_mtd_getChkSum");
    if (bad_handle(handle)) return -1;
    if (chksum == nullptr) {
        MTD_ERR("chksum is NULL! [%s]", Flash_getPttName(par_of(handle)));
        return -1;
    }
    return Flash_getChkSum(par_of(handle), chksum);
}

const char *pmo_mtd_get_file_path(uint32_t partition) {
    return partition < PMO_MTD_PARTITION_COUNT ? partitionName[partition] : nullptr;
}

void pmo_mtd_debug(int32_t level) {
    g_pmo_mtd_log = level;
    Flash_log(level);
    if (level & 0xFF) pmo_printf("g_pmo_mtd_log = %d\n", level);
}

namespace {
// The blank check, the first-time copy and the write-back, under the start-up's hold.
int32_t start_locked();
}  // namespace

int32_t pmo_mtd_libinit(void) {
    if (g_pmo_mtd_log & 2) pmo_printf("this is pmo_mtd_libinit\n");
    if (g_pmo_mtd_log & 4) {
        pmo_printf("PMO_MTD_BML_TRCOMMON_PART = %d\n", PMO_MTD_BML_TRCOMMON_PART);
        pmo_printf("PMO_MTD_D_THRESHOLD_PART  = %d\n", PMO_MTD_D_THRESHOLD_PART);
    }
    g_pmo_mtd_log = 0;
    Flash_log(0);
    Flash_initialize();
    // Both instances start on one root: their start-ups take turns, so the second never finds
    // the first's copy half done, and a store filled by the first is not blank for the second.
    lock_startup();
    const int32_t r = start_locked();
    unlock_startup();
    return r;
}

namespace {

int32_t start_locked() {
    lock();
    install_first_time_data();
    unlock();
    const bool blank = marker_exists("setting/initial_write.txt") || (!readable_whole(3) && !readable_whole(4));
    if (blank) {
        // The marker stays until the whole first-time copy is done, so a start that is cut
        // off repeats it from the beginning.
        pmo_printf("NAND Flash is blank\n");
        pmo_printf("Writting initial data ...\n");
        Flash_remove("setting/*");
        create_marker("setting/initial_write.txt");
        Flash_remove("flashDev/*");
        Flash_copy("defaultResource/flashDev", "flashDev");
        Flash_copy("defaultResource/setting", "setting");
        Flash_remove("setting/initial_write.txt");
        pmo_printf("Complete!\n");
        return 0;
    }
    if (!marker_exists("setting/write_back.txt")) return 0;

    pmo_printf("Find write back marker [setting/write_back.txt]\n");
    pmo_printf("Write backing setting data ...\n");
    bool failed = false;
    if (marker_exists("flashDev/write_back/flashDev") && Flash_copy("flashDev/write_back/flashDev", "flashDev") < 0) {
        STORE_ERR("can't write /app/flashDev");
        failed = true;
    }
    if (!failed && marker_exists("flashDev/write_back/setting") && Flash_copy("flashDev/write_back/setting", "setting") < 0) {
        STORE_ERR("can't write /app/setting");
        failed = true;
    }
    apply_removed_list("flashDev/write_back/removed_ptt_list.txt");
    if (!failed) {
        Flash_remove("flashDev/write_back");
        if (marker_exists("flashDev/write_back")) {
            STORE_ERR("can't remove flashDev/write_back");
        } else {
            Flash_remove("setting/write_back.txt");
            if (marker_exists("setting/write_back.txt")) STORE_ERR("can't remove setting/write_back.txt");
        }
    }
    pmo_printf("Complete!\n");
    return 0;
}

}  // namespace

namespace {
// Hands the store's start to pmo_libinit whenever this object is part of the program.
struct RegisterStoreStart {
    RegisterStoreStart() { pmo_lib_set_store_start(pmo_mtd_libinit); }
} g_register_store_start;
}  // namespace

int32_t pmo_mtd_finalize(void) {
    MTD_TRACE("pmo_mtd_finalize");
    return Flash_finalize();
}

int32_t pmo_mtd_create_file(const char *name) { return Flash_createFile(name); }
int32_t pmo_mtd_delete_file(const char *name) { return Flash_deleteFile(name); }
int32_t pmo_mtd_file_exist(const char *name) { return Flash_existFile(name); }
int32_t pmo_mtd_file_open(const char *name, uint32_t mode) { return Flash_openFile(name, mode); }
int32_t pmo_mtd_file_close(int32_t handle) { return Flash_closeFile(handle); }

int32_t pmo_mtd_file_write(int32_t handle, const void *data, uint32_t size) {
    if (handle < 0 || data == nullptr) {
        STORE_ERR("pmo_mtd_file_write: bad arg");
        return -1;
    }
    int32_t r = Flash_writeFile(handle, data, size);
    if (r < 0) STORE_ERR("pmo_mtd_file_write: can't write");
    return r;
}

int32_t pmo_mtd_file_read(int32_t handle, void *buf, uint32_t size) {
    if (handle < 0 || buf == nullptr) {
        STORE_ERR("pmo_mtd_file_read: bad arg");
        return -1;
    }
    int32_t r = Flash_readFile(handle, buf, size);
    if (r < 0) STORE_ERR("pmo_mtd_file_read: can't read");
    return r;
}

int32_t pmo_mtd_copy(const char *src, const char *dst) {
    int32_t r = Flash_copy(src, dst);
    if (r < 0) STORE_ERR("pmo_mtd_copy: can't copy");
    return r;
}

int32_t pmo_mtd_set_write_back(const char *name) {
    int32_t r = Flash_setWriteBack(name);
    if (r < 0) STORE_ERR("pmo_mtd_set_write_back: can't set");
    return r;
}

int32_t pmo_mtd_get_removed_ptt_list(const char *folder) {
    if (folder == nullptr) return -1;
    std::string list = folder;
    const bool slash = !list.empty() && list.back() == '/';
    if (!slash) list += '/';
    list += "removed_ptt_list.txt";
    Name n;
    if (!resolve(list, &n)) {
        STORE_ERR("can't open file %s", list.c_str());
        return -1;
    }
    lock();
    int fd = sfs_open(n.rel, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        unlock();
        STORE_ERR("can't open file %s", list.c_str());
        return -1;
    }
    for (uint32_t i = 0; i < PMO_MTD_PARTITION_COUNT; ++i) {
        const char *p = partitionName[i];
        if (strncmp(p, "./setting/", 10) != 0 && strncmp(p, "./flashDev/", 11) != 0) continue;
        Name part;
        resolve(p, &part);
        bool present = false;
        for (int g = 0; g < 3 && !present; ++g) present = sfs_readable(gen_name(part.rel, g));
        if (!present) {
            write_all(fd, p, strlen(p));
            write_all(fd, "\n", 1);
        }
    }
    fsync(fd);
    close(fd);
    unlock();
    return static_cast<int32_t>(strlen(folder) + (slash ? 0 : 1));
}

void pmo_mtd_lock(uint32_t dev_index) {
    if (dev_index != 0) {
        STORE_ERR("dev_index is bad! %d", static_cast<int32_t>(dev_index));
        return;
    }
    Flash_lock(1);
}

void pmo_mtd_unlock(uint32_t dev_index) {
    if (dev_index != 0) {
        STORE_ERR("dev_index is bad! %d", static_cast<int32_t>(dev_index));
        return;
    }
    Flash_lock(0);
}

void pmo_mtd_debug_nand_erase(void) {
    Flash_lock(1);
    pmo_printf("Erasing NAND Flash ...\n");
    Flash_remove_without_lock("setting/*");
    Flash_remove_without_lock("flashDev/*");
    pmo_printf("Complete!\n");
    pmo_printf("\n=== Please, AC power OFF!!! ===\n");
}
