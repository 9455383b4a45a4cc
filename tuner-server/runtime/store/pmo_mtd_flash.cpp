// Partition layer: generation files and the layouts A and B.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "platform/foundation/paths.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/store/store_internal.h"

static_assert(sizeof(Flash_HeadA) == 8, "layout A head");
static_assert(sizeof(Flash_HeadB) == 8, "layout B head");
static_assert(sizeof(Flash_TailB) == 12, "layout B trailer");
static_assert(sizeof(Flash_PartInfo) == 8, "partition record");

using namespace quarn::store;

int32_t g_pmo_mtd_flash_log = 0;

namespace {

// A partition's descriptor. fd is -1 while closed; in mode 6 it is the open file, in the
// other modes only kOpenMark.
struct Flash_fd {
    int32_t fd;
    uint32_t mode;
    uint32_t size;  // data bytes written; the read position in mode 5
    uint32_t time;
    uint32_t csum;
    int32_t gen;
    // A whole write or clear of this open has completed: the next one starts a new
    // generation instead of overwriting the only complete one.
    bool finished;
};

constexpr int32_t kOpenMark = 0x7FFFFFFF;
Flash_fd s_fd[PMO_MTD_PARTITION_COUNT];
int32_t s_lock = 0;  // 1 while a caller keeps the store mutex across calls (Flash_lock)

uint32_t now() { return static_cast<uint32_t>(pmo_time_getsystem()); }

std::string part_rel(uint32_t idx) {
    Name n;
    resolve(partitionName[idx], &n);  // table names always lie below the root
    return n.rel;
}

std::string gen_full(uint32_t idx) { return root() + gen_name(part_rel(idx), s_fd[idx].gen); }
std::string gen_rel(uint32_t idx) { return gen_name(part_rel(idx), s_fd[idx].gen); }

bool is_read_mode(uint32_t m) { return m == PMO_MTD_MODE_READ || m == PMO_MTD_MODE_SEQ_READ; }

// Whole check of one generation file: the layout agrees with the file's length and the
// checksum recomputed from the data equals the stored one.
bool gen_intact(const std::string &rel) {
    int fd = sfs_open(rel, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    bool ok = false;
    struct stat st;
    uint32_t w0 = 0, w1 = 0, n = 0, stored = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 12 && read_le32(fd, &w0) &&
        read_le32(fd, &w1)) {
        const uint64_t len = static_cast<uint64_t>(st.st_size);
        if (w0 == FLASH_MARKER) {
            ok = w1 == FLASH_MARKER && len >= 20 && lseek(fd, -12, SEEK_END) >= 0 &&
                 read_le32(fd, &stored) && read_le32(fd, &n) && uint64_t{n} + 20 == len;
        } else {
            n = w0;
            ok = uint64_t{n} + 12 == len && lseek(fd, 8 + off_t{n}, SEEK_SET) >= 0 &&
                 read_le32(fd, &stored);
        }
        if (ok && lseek(fd, 8, SEEK_SET) == 8) {
            std::vector<unsigned char> buf(FLASH_CHUNK);
            uint32_t csum = 0;
            for (uint32_t pos = 0; ok && pos < n;) {
                uint32_t chunk = n - pos < FLASH_CHUNK ? n - pos : FLASH_CHUNK;
                ok = read_all(fd, buf.data(), chunk);
                csum = _getChecksum(csum, buf.data(), chunk, pos);
                pos += chunk;
            }
            ok = ok && csum == stored;
        } else {
            ok = false;
        }
    }
    close(fd);
    return ok;
}

// Reading choice with fall-back: when the generation of the reading rule is damaged (a bad
// checksum or a cut layout) and another generation is intact, the intact one is read.
int choose_read_checked(uint32_t idx) {
    const std::string rel = part_rel(idx);
    int gen = choose_read(rel, sfs_readable);
    if (!sfs_readable(gen_name(rel, gen)) || gen_intact(gen_name(rel, gen))) return gen;
    for (int other = 0; other < 3; ++other) {
        if (other != gen && sfs_readable(gen_name(rel, other)) && gen_intact(gen_name(rel, other))) {
            STORE_ERR("Flash_open: damaged [%s], reading [%s]", (root() + gen_name(rel, gen)).c_str(),
                      (root() + gen_name(rel, other)).c_str());
            return other;
        }
    }
    return gen;
}

// Reads the stored data size: the first word, or for layout B the word 8 bytes before the
// end. Leaves the file position after the word read. 0, or -1 for a failed read, -2 for a
// failed seek.
int read_stored_size(int fd, uint32_t *size) {
    uint32_t w0;
    if (lseek(fd, 0, SEEK_SET) != 0 || !read_le32(fd, &w0)) return -1;
    if (w0 != FLASH_MARKER) {
        *size = w0;
        return 0;
    }
    if (lseek(fd, -8, SEEK_END) < 0) return -2;
    return read_le32(fd, size) ? 0 : -1;
}

// Writes the trailer, syncs, verifies the stored words and removes the older generation.
int32_t fileClose(uint32_t idx, int fd) {
    Flash_fd &d = s_fd[idx];
    const std::string full = gen_full(idx);
    if (!write_le32(fd, d.csum)) {
        STORE_ERR("_fileClose: can't write csum [%s]", full.c_str());
        close(fd);
        return -10;
    }
    if (d.mode == PMO_MTD_MODE_SEQ_WRITE && (!write_le32(fd, d.size) || !write_le32(fd, d.time))) {
        STORE_ERR("_fileClose: can't write [%s]", full.c_str());
        close(fd);
        return -10;
    }
    // The generation must be on disk before the older one is removed.
    if (fsync(fd) != 0) {
        STORE_ERR("_fileClose: can't sync %s [%s]", strerror(errno), full.c_str());
        close(fd);
        return -10;
    }
    close(fd);

    int vfd = sfs_open(gen_rel(idx), O_RDONLY);
    if (vfd < 0) {
        STORE_ERR("_fileClose: can't open %s [%s]", strerror(errno), full.c_str());
        return -10;
    }
    uint32_t w0 = 0, size = 0, csum = 0;
    int32_t r = 0;
    if (!read_le32(vfd, &w0)) {
        STORE_ERR("_fileClose: can't read size %s [%s]", strerror(errno), full.c_str());
        r = -10;
    } else if (w0 == FLASH_MARKER) {
        if (lseek(vfd, -12, SEEK_END) < 0) {
            STORE_ERR("_fileClose: can't seek %s [%s]", strerror(errno), full.c_str());
            r = -10;
        } else if (!read_le32(vfd, &csum)) {
            STORE_ERR("_fileClose: can't read csum %s [%s]", strerror(errno), full.c_str());
            r = -10;
        } else if (!read_le32(vfd, &size)) {
            STORE_ERR("_fileClose: can't read size %s [%s]", strerror(errno), full.c_str());
            r = -10;
        }
    } else {
        size = w0;
        if (lseek(vfd, 4 + off_t{size}, SEEK_CUR) != 8 + off_t{size}) {
            STORE_ERR("_fileClose: can't seek %s [%s]", strerror(errno), full.c_str());
            r = -10;
        } else if (!read_le32(vfd, &csum)) {
            STORE_ERR("_fileClose: can't read csum %s [%s]", strerror(errno), full.c_str());
            r = -10;
        }
    }
    close(vfd);
    if (r != 0) return r;
    if (size != d.size) {
        STORE_ERR("_fileClose: size is bad [%s] %d, %d", full.c_str(), size, d.size);
        return -10;
    }
    if (csum != d.csum) {
        STORE_ERR("_fileClose: csum is bad [%s] 0x%08x 0x%08x", full.c_str(), csum, d.csum);
        return -10;
    }
    rotate(part_rel(idx), d.gen);
    d.finished = true;
    return 0;
}

bool bad_index(const char *op, uint32_t idx) {
    if (idx < PMO_MTD_PARTITION_COUNT) return false;
    STORE_ERR("%s: par_index is bad %u", op, idx);
    return true;
}

bool closed(const char *op, uint32_t idx) {
    if (s_fd[idx].fd != -1) return false;
    STORE_ERR("%s: already closed [%s]", op, Flash_getPttName(idx));
    return true;
}

// After the mutex was given away between two chunks: the partition must still be open in
// the mode of the transfer.
bool still_open(const char *op, uint32_t idx, uint32_t mode, const char *what) {
    if (s_fd[idx].fd == -1) {
        STORE_ERR("%s: already closed [%s]", op, Flash_getPttName(idx));
        return false;
    }
    if (s_fd[idx].mode != mode) {
        STORE_ERR("%s: mode isn't %s [%s] %u", op, what, Flash_getPttName(idx), s_fd[idx].mode);
        return false;
    }
    return true;
}

void mark_closed(uint32_t idx) {
    s_fd[idx] = Flash_fd{-1, 0, 0, 0, 0, 0, false};
}

int32_t open_locked(uint32_t idx, uint32_t mode) {
    Flash_fd &d = s_fd[idx];
    if (d.fd != -1) {
        STORE_ERR("Flash_open: already opened [%s]", Flash_getPttName(idx));
        return -1;
    }
    if (mode != 1 && mode != 2 && mode != 5 && mode != 6) {
        STORE_ERR("Flash_open: mode is bad %u [%s]", mode, Flash_getPttName(idx));
        return -1;
    }
    const std::string rel = part_rel(idx);
    int gen = is_read_mode(mode) ? choose_read_checked(idx) : choose_write(rel, gen_intact);
    const std::string name = gen_name(rel, gen);
    int fd = is_read_mode(mode) ? sfs_open(name, O_RDONLY | O_NONBLOCK)
                                : sfs_open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (mode != PMO_MTD_MODE_SEQ_WRITE) {
        if (fd < 0) return -5;
        close(fd);
        d = Flash_fd{kOpenMark, mode, 0, now(), 0, gen, false};
        return 0;
    }
    if (fd < 0) {
        STORE_ERR("Flash_open: can't open [%s] [%s]", strerror(errno), (root() + name).c_str());
        return -10;
    }
    if (!write_le32(fd, FLASH_MARKER) || !write_le32(fd, FLASH_MARKER)) {
        STORE_ERR("Flash_open: can't write %s [%s]", strerror(errno), (root() + name).c_str());
        close(fd);
        return -10;
    }
    d = Flash_fd{fd, mode, 0, now(), 0, gen, false};
    return 0;
}

int32_t whole_write(uint32_t idx, const unsigned char *data, uint32_t size) {
    Flash_fd &d = s_fd[idx];
    if (d.finished) d.gen = choose_write(part_rel(idx), gen_intact);
    for (int attempt = 0; attempt < FLASH_WRITE_ATTEMPTS; ++attempt) {
        const std::string full = gen_full(idx);
        int fd = sfs_open(gen_rel(idx), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) {
            STORE_ERR("Flash_write: can't open %s [%s]", strerror(errno), full.c_str());
            return -10;
        }
        const uint32_t stamp = now();
        if (!write_le32(fd, size)) {
            STORE_ERR("Flash_write: can't write size %s [%s]", strerror(errno), full.c_str());
            close(fd);
            return -10;
        }
        if (!write_le32(fd, stamp)) {
            STORE_ERR("Flash_write: can't write time %s [%s]", strerror(errno), full.c_str());
            close(fd);
            return -10;
        }
        call_hook(FLASH_HOOK_AFTER_HEAD);
        for (uint32_t pos = 0; pos < size;) {
            uint32_t chunk = size - pos < FLASH_CHUNK ? size - pos : FLASH_CHUNK;
            if (!write_all(fd, data + pos, chunk)) {
                STORE_ERR("Flash_write: can't write %s [%s]", strerror(errno), full.c_str());
                close(fd);
                return -10;
            }
            pos += chunk;
            if (pos < size && yield() && !still_open("Flash_write", idx, PMO_MTD_MODE_WRITE, "write")) {
                close(fd);
                return -10;
            }
        }
        d.size = size;
        d.time = stamp;
        d.csum = _getChecksum(0, data, size, 0);
        if (fileClose(idx, fd) == 0) {
            if (attempt > 0)
                STORE_ERR("Flash_write: recovery !!! (retry %d) [%s]", attempt, Flash_getPttName(idx));
            return 0;
        }
    }
    STORE_ERR("Flash_write: can't write [%s]", Flash_getPttName(idx));
    return -10;
}

int32_t seq_write(uint32_t idx, const unsigned char *data, uint32_t size) {
    Flash_fd &d = s_fd[idx];
    const uint32_t start = d.size;
    for (uint32_t pos = 0; pos < size;) {
        uint32_t chunk = size - pos < FLASH_CHUNK ? size - pos : FLASH_CHUNK;
        if (!write_all(d.fd, data + pos, chunk)) {
            STORE_ERR("Flash_write: can't write %s [%s]", strerror(errno), gen_full(idx).c_str());
            return -10;
        }
        d.size += chunk;
        pos += chunk;
        if (pos < size && yield() && !still_open("Flash_write", idx, PMO_MTD_MODE_SEQ_WRITE, "write"))
            return -10;
    }
    d.csum = _getChecksum(d.csum, data, size, start);
    d.time = now();
    return static_cast<int32_t>(d.size);
}

// Opens the chosen generation for reading at offset.
int reopen_at(uint32_t idx, off_t offset) {
    int fd = sfs_open(gen_rel(idx), O_RDONLY);
    if (fd >= 0 && lseek(fd, offset, SEEK_SET) != offset) {
        close(fd);
        return -1;
    }
    return fd;
}

// Between two chunks of a read: when another task waits, the file is closed and the mutex
// given away; afterwards the partition must still be open for reading, and the file is
// opened again at offset. False (file closed) when the read cannot go on.
bool let_waiters_in(uint32_t idx, uint32_t mode, off_t offset, int *fd) {
    if (!wait_pending()) return true;
    close(*fd);
    *fd = -1;
    yield();
    if (!still_open("Flash_read", idx, mode, "read")) return false;
    *fd = reopen_at(idx, offset);
    if (*fd < 0) {
        STORE_ERR("Flash_read: can't open %s [%s]", strerror(errno), gen_full(idx).c_str());
        return false;
    }
    return true;
}

int32_t whole_read(uint32_t idx, unsigned char *buf, uint32_t size) {
    const std::string full = gen_full(idx);
    int fd = sfs_open(gen_rel(idx), O_RDONLY);
    if (fd < 0) {
        STORE_ERR("Flash_read: can't open %s [%s]", strerror(errno), full.c_str());
        return -10;
    }
    uint32_t stored = 0;
    int r = read_stored_size(fd, &stored);
    if (r != 0) {
        if (r == -2)
            STORE_ERR("Flash_read: can't seek %s [%s]", strerror(errno), full.c_str());
        else
            STORE_ERR("Flash_read: can't read size %s [%s]", strerror(errno), full.c_str());
        close(fd);
        return -10;
    }
    if (stored != size) {
        if (g_pmo_mtd_flash_log > 0)
            STORE_ERR("Flash_read: size is bad [%s] %d, %d", full.c_str(), stored, size);
        close(fd);
        return -1;
    }
    // The data goes to a scratch buffer first, so a failed read or a bad checksum leaves the
    // caller's buffer untouched.
    std::vector<unsigned char> tmp(size);
    uint32_t csum = 0;
    if (lseek(fd, 8, SEEK_SET) != 8) {
        STORE_ERR("Flash_read: can't seek %s [%s]", strerror(errno), full.c_str());
        close(fd);
        return -10;
    }
    for (uint32_t pos = 0; pos < size;) {
        uint32_t chunk = size - pos < FLASH_CHUNK ? size - pos : FLASH_CHUNK;
        if (!read_all(fd, tmp.data() + pos, chunk)) {
            STORE_ERR("Flash_read: can't read %s [%s]", strerror(errno), full.c_str());
            close(fd);
            return -10;
        }
        csum = _getChecksum(csum, tmp.data() + pos, chunk, pos);
        pos += chunk;
        if (pos < size && !let_waiters_in(idx, PMO_MTD_MODE_READ, 8 + off_t{pos}, &fd)) return -10;
    }
    uint32_t csum_stored = 0;
    bool got = read_le32(fd, &csum_stored);
    close(fd);
    if (!got) {
        STORE_ERR("Flash_read: can't read csum %s [%s]", strerror(errno), full.c_str());
        return -10;
    }
    if (csum_stored != csum) {
        STORE_ERR("Flash_read: csum is bad [%s] 0x%08x 0x%08x", full.c_str(), csum_stored, csum);
        return -10;
    }
    memcpy(buf, tmp.data(), size);
    return 0;
}

int32_t seq_read(uint32_t idx, unsigned char *buf, uint32_t size) {
    Flash_fd &d = s_fd[idx];
    const std::string full = gen_full(idx);
    int fd = reopen_at(idx, 8 + off_t{d.size});
    if (fd < 0) {
        STORE_ERR("Flash_read: can't open %s [%s]", strerror(errno), full.c_str());
        return -10;
    }
    for (uint32_t pos = 0; pos < size;) {
        uint32_t chunk = size - pos < FLASH_CHUNK ? size - pos : FLASH_CHUNK;
        ssize_t n;
        do {
            n = read(fd, buf + pos, chunk);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            STORE_ERR("Flash_read: can't read %s [%s]", strerror(errno), full.c_str());
            close(fd);
            return -10;
        }
        d.size += static_cast<uint32_t>(n);
        pos += static_cast<uint32_t>(n);
        if (static_cast<uint32_t>(n) < chunk) break;  // end of the file
        if (pos < size && !let_waiters_in(idx, PMO_MTD_MODE_SEQ_READ, 8 + off_t{d.size}, &fd)) return -10;
    }
    close(fd);
    return static_cast<int32_t>(d.size);
}

// Common entry of the operations that need an open partition: index, lock, open state.
template <typename F>
int32_t with_open(const char *op, uint32_t idx, F &&f) {
    if (bad_index(op, idx)) return -1;
    lock();
    int32_t r = closed(op, idx) ? -1 : f(s_fd[idx]);
    unlock();
    return r;
}

// Opens the chosen generation and reads its stored size for check and checksum.
int32_t csum_word(const char *op, uint32_t idx, uint32_t *word) {
    const std::string full = gen_full(idx);
    int fd = sfs_open(gen_rel(idx), O_RDONLY);
    if (fd < 0) {
        STORE_ERR("%s: can't open %s [%s]", op, strerror(errno), full.c_str());
        return -10;
    }
    uint32_t size = 0;
    int r = read_stored_size(fd, &size);
    int32_t result = 0;
    if (r != 0) {
        STORE_ERR("%s: can't %s %s [%s]", op, r == -2 ? "seek" : "read size", strerror(errno), full.c_str());
        result = -10;
    } else if (lseek(fd, 8 + off_t{size}, SEEK_SET) != 8 + off_t{size}) {
        STORE_ERR("%s: can't seek %s [%s]", op, strerror(errno), full.c_str());
        result = -10;
    } else if (!read_le32(fd, word)) {
        STORE_ERR("%s: can't read csum %s [%s]", op, strerror(errno), full.c_str());
        result = -10;
    }
    close(fd);
    return result;
}

bool mode_is_read(const char *op, uint32_t idx) {
    if (is_read_mode(s_fd[idx].mode)) return true;
    STORE_ERR("%s: mode isn't read [%s] %u", op, Flash_getPttName(idx), s_fd[idx].mode);
    return false;
}

}  // namespace

const char *Flash_getPttName(uint32_t par_index) {
    return par_index < PMO_MTD_PARTITION_COUNT ? partitionName[par_index] : "Unknown";
}

void Flash_printInfo(void) {
    pmo_printf("id : name\n");
    for (uint32_t i = 0; i < PMO_MTD_PARTITION_COUNT; ++i) pmo_printf("%2d : %s\n", i, partitionName[i]);
}

void Flash_log(int32_t level) { g_pmo_mtd_flash_log = level; }

int32_t Flash_initialize(void) {
    reset_lock();
    s_lock = 0;
    for (uint32_t i = 0; i < PMO_MTD_PARTITION_COUNT; ++i) {
        mark_closed(i);
        devPartTable.info[i].curr_offset = 0;
    }
    files_reset();
    // The host may set the root before the start; otherwise it is the platform's store root,
    // taken afresh at each start (a root this start filled in earlier is not the host's).
    static std::string s_derived;
    if (g_data_path[0] == '\0' || s_derived == g_data_path) {
        g_data_path[0] = '\0';
        g_data_path_len = 0;
        std::string r = root();
        if (r.size() < sizeof g_data_path) {
            memcpy(g_data_path, r.c_str(), r.size() + 1);
            g_data_path_len = static_cast<int32_t>(r.size());
            s_derived = r;
        }
    }
    // The store's folders, owner only. The installation may provide them with contents; a
    // first start on an empty root makes them empty so every partition can be written.
    quarn::paths::make_dirs(root(), 0700);
    for (const char *dir : {"setting", "flashDev", "bin", "defaultResource", "defaultResource/setting",
                            "defaultResource/flashDev"}) {
        if (!sfs_exists(dir) && sfs_mkdir(dir, 0700) != 0)
            STORE_ERR("Flash_initialize: can't mkdir %s [%s]", strerror(errno), (root() + dir).c_str());
    }
    return 0;
}

int32_t Flash_finalize(void) {
    lock();
    for (uint32_t i = 0; i < PMO_MTD_PARTITION_COUNT; ++i) {
        if (s_fd[i].fd == -1) continue;
        STORE_ERR("Flash_finalize: opend [%s]", partitionName[i]);
        if (s_fd[i].mode == PMO_MTD_MODE_SEQ_WRITE) close(s_fd[i].fd);
        mark_closed(i);
    }
    files_finalize_locked();
    unlock();
    return 0;
}

int32_t Flash_open(uint32_t par_index, uint32_t mode) {
    if (bad_index("Flash_open", par_index)) return -1;
    lock();
    bool already = s_fd[par_index].fd != -1;
    unlock();
    if (!already) lock_partition(par_index);
    lock();
    int32_t r = open_locked(par_index, mode);
    // A failed open gives the hold back, unless another task of this process has the
    // partition open now (the hold is the process's).
    bool open_now = s_fd[par_index].fd != -1;
    unlock();
    if (r != 0 && !already && !open_now) unlock_partition(par_index);
    return r;
}

int32_t Flash_close(uint32_t par_index) {
    bool was_open = false;
    int32_t result = with_open("Flash_close", par_index, [&](Flash_fd &d) -> int32_t {
        was_open = true;
        int32_t r = 0;
        if (d.mode == PMO_MTD_MODE_SEQ_WRITE) {
            if (fileClose(par_index, d.fd) != 0) {
                STORE_ERR("Flash_close: can't close [%s]", Flash_getPttName(par_index));
                r = -10;
            }
        } else if (d.mode != 1 && d.mode != 2 && d.mode != 5) {
            STORE_ERR("Flash_close: mode is bad %u [%s]", d.mode, Flash_getPttName(par_index));
            r = -1;
        }
        mark_closed(par_index);
        return r;
    });
    if (was_open) unlock_partition(par_index);
    return result;
}

int32_t Flash_write(uint32_t par_index, uint32_t offset, const void *data, uint32_t size) {
    return with_open("Flash_write", par_index, [&](Flash_fd &d) -> int32_t {
        if (d.mode != PMO_MTD_MODE_WRITE && d.mode != PMO_MTD_MODE_SEQ_WRITE) {
            STORE_ERR("Flash_write: mode isn't write [%s] %u", Flash_getPttName(par_index), d.mode);
            return -1;
        }
        if (offset != 0 || data == nullptr || size == 0) {
            STORE_ERR("Flash_write: arg is bad [%s] %d, %08x, %u", Flash_getPttName(par_index), offset,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)), size);
            return -1;
        }
        const auto *p = static_cast<const unsigned char *>(data);
        return d.mode == PMO_MTD_MODE_WRITE ? whole_write(par_index, p, size) : seq_write(par_index, p, size);
    });
}

int32_t Flash_read(uint32_t par_index, uint32_t offset, void *buf, uint32_t size) {
    return with_open("Flash_read", par_index, [&](Flash_fd &d) -> int32_t {
        if (!is_read_mode(d.mode)) {
            STORE_ERR("Flash_read: mode isn't read [%s] %u", Flash_getPttName(par_index), d.mode);
            return -1;
        }
        if (buf == nullptr || offset != 0 || size == 0) {
            STORE_ERR("Flash_read: arg is bad [%s] %08x, %u, %d", Flash_getPttName(par_index),
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)), offset, size);
            return -1;
        }
        auto *p = static_cast<unsigned char *>(buf);
        return d.mode == PMO_MTD_MODE_READ ? whole_read(par_index, p, size) : seq_read(par_index, p, size);
    });
}

int32_t Flash_seek(uint32_t par_index, uint32_t position) {
    return with_open("Flash_seek", par_index, [&](Flash_fd &d) -> int32_t {
        if (d.mode != PMO_MTD_MODE_SEQ_READ) {
            STORE_ERR("Flash_seek: mode isn't SEQ [%s] %u", Flash_getPttName(par_index), d.mode);
            return -1;
        }
        if (position == d.size) return 0;
        const std::string full = gen_full(par_index);
        int fd = sfs_open(gen_rel(par_index), O_RDONLY);
        if (fd < 0) {
            STORE_ERR("Flash_seek: can't open %s [%s]", strerror(errno), full.c_str());
            return -10;
        }
        uint32_t stored = 0;
        int r = read_stored_size(fd, &stored);
        close(fd);
        if (r != 0) {
            STORE_ERR("Flash_seek: can't %s %s [%s]", r == -2 ? "seek" : "read size", strerror(errno), full.c_str());
            return -10;
        }
        if (position > stored) {
            STORE_ERR("Flash_seek: can't seek [%s] %d, %d", full.c_str(), stored, position);
            return -1;
        }
        d.size = position;
        return 0;
    });
}

int32_t Flash_clear(uint32_t par_index) {
    return with_open("Flash_clear", par_index, [&](Flash_fd &d) -> int32_t {
        if (d.mode != PMO_MTD_MODE_WRITE && d.mode != PMO_MTD_MODE_SEQ_WRITE) {
            STORE_ERR("Flash_clear: mode isn't write [%s] %u", Flash_getPttName(par_index), d.mode);
            return -1;
        }
        const bool seq = d.mode == PMO_MTD_MODE_SEQ_WRITE;
        if (seq) {
            close(d.fd);
            d.fd = kOpenMark;
        } else if (d.finished) {
            d.gen = choose_write(part_rel(par_index), gen_intact);
        }
        for (int attempt = 0; attempt < FLASH_WRITE_ATTEMPTS; ++attempt) {
            const std::string full = gen_full(par_index);
            int fd = sfs_open(gen_rel(par_index), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) {
                STORE_ERR("Flash_clear: can't open %s [%s]", strerror(errno), full.c_str());
                // A sequential partition has lost its file: nothing more can be written to it.
                if (seq) mark_closed(par_index);
                return -10;
            }
            const uint32_t w = seq ? FLASH_MARKER : 0;
            const char *failed = !write_le32(fd, w) ? "size" : !write_le32(fd, w) ? "time" : nullptr;
            if (failed != nullptr) {
                STORE_ERR("Flash_clear: can't write %s %s [%s]", failed, strerror(errno), full.c_str());
                close(fd);
                if (seq) mark_closed(par_index);
                return -10;
            }
            d.size = 0;
            d.time = 0;
            d.csum = 0;
            if (seq) {
                d.fd = fd;
                return 0;
            }
            if (fileClose(par_index, fd) == 0) {
                if (attempt > 0)
                    STORE_ERR("Flash_clear: recovery !!! (retry %d) [%s]", attempt, Flash_getPttName(par_index));
                return 0;
            }
        }
        STORE_ERR("Flash_clear: can't close [%s]", Flash_getPttName(par_index));
        return -10;
    });
}

int32_t Flash_check(uint32_t par_index) {
    return with_open("Flash_check", par_index, [&](Flash_fd &) -> int32_t {
        if (!mode_is_read("Flash_check", par_index)) return -1;
        uint32_t word;
        return csum_word("Flash_check", par_index, &word);
    });
}

int32_t Flash_getChkSum(uint32_t par_index, uint32_t *chksum) {
    return with_open("Flash_getChkSum", par_index, [&](Flash_fd &) -> int32_t {
        if (!mode_is_read("Flash_getChkSum", par_index)) return -1;
        uint32_t word = 0;
        int32_t r = csum_word("Flash_getChkSum", par_index, &word);
        if (r == 0 && chksum != nullptr) *chksum = word;
        return r;
    });
}

int32_t Flash_getInfo(uint32_t par_index, pmo_mtd_info_t *info) {
    return with_open("Flash_getInfo", par_index, [&](Flash_fd &d) -> int32_t {
        if (!mode_is_read("Flash_getInfo", par_index)) return -1;
        const std::string full = gen_full(par_index);
        int fd = sfs_open(gen_rel(par_index), O_RDONLY);
        uint32_t size = 0, time = 0;
        if (fd < 0 || !read_le32(fd, &size) || !read_le32(fd, &time)) {
            STORE_ERR("Flash_getInfo: can't read %s [%s.%d]", strerror(errno),
                      (root() + part_rel(par_index)).c_str(), d.gen);
            if (fd >= 0) close(fd);
            return -10;
        }
        int32_t r = 0;
        if (size == FLASH_MARKER) {
            if (lseek(fd, -8, SEEK_END) < 0) {
                STORE_ERR("Flash_getInfo: can't seek %s [%s]", strerror(errno), full.c_str());
                r = -10;
            } else if (!read_le32(fd, &size) || !read_le32(fd, &time)) {
                STORE_ERR("Flash_getInfo: can't read %s [%s]", strerror(errno), full.c_str());
                r = -10;
            }
        }
        close(fd);
        if (r == 0 && info != nullptr) *info = pmo_mtd_info_t{size, time};
        return r;
    });
}

void Flash_lock(int32_t lock_it) {
    if (lock_it) {
        lock();
        s_lock = 1;
        return;
    }
    if (s_lock == 0) {
        STORE_ERR("Flash_lock: already unlocked");
        return;
    }
    s_lock = 0;
    unlock();
}
