// Online storage; see online_storage.h.
#include "tuner-server/device/services/online_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

// Serves file requests on one storage directory through two tasks, one for a write ring and one
// for a read ring. Callers queue a request and either block on a completion word or get a
// callback. A slot stands for an open file and is claimed by the caller before its open is queued.
// TTS files are collected in memory, can be read while still being written, and reach the disk
// when they are closed. One mutex and one condition variable guard all state, and tasks release
// the mutex around file calls and callbacks. Requests wait in the rings until the start call has
// been made.
#define OS_ERR(fmt, ...) PMO_ERR("online_storage_main", fmt, ##__VA_ARGS__)
#define OS_WNG(fmt, ...) PMO_WNG("online_storage_main", fmt, ##__VA_ARGS__)

namespace {

constexpr const char* kPathFile = "setting/online_storage_path.txt";
// Slot states share one integer with file descriptors: a value from 0 up is an open descriptor,
// apart from kSlotTtsMemory, and negative values are the states without a file. Code that closes a
// state must first exclude both groups.
constexpr int32_t kSlotNotStarted = -3;
constexpr int32_t kSlotFree = -2;
constexpr int32_t kSlotOpening = -1;
constexpr int32_t kSlotTtsMemory = 0x7FFFFFFF;  // a TTS file in memory: no descriptor
constexpr int kRing = 32;

enum ReqType : uint32_t { kMkdir = 0, kRmdir = 1, kDelete = 2, kExist = 3, kOpen = 4, kClose = 5, kData = 6 };

// A waiting caller's completion word.
struct Completion {
    // Lives on the stack of the waiting caller. It stays valid because that caller does not return
    // before done is set, and both fields are written and read under g_lock.
    bool done = false;
    uint32_t result = 0;
};

struct Request {
    uint32_t type = 0;
    char path[128] = {};
    uint32_t slot = 0;
    uint32_t mode = 0;
    uint32_t offset = 0;
    // Borrowed from the caller and not copied, so the memory must stay valid until the request
    // completes, which with a callback is after the call has returned.
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    pd_onln_callback_t callback = nullptr;
    Completion* wait = nullptr;
    bool handled = false;  // served by the TTS shortcut
};

// Circular queue of requests. One record stays unused so that full and empty differ: with consumer
// 0 and producer 31, (31 + 1) % 32 equals 0 and the ring is full with 31 requests.
struct Ring {
    Request records[kRing];
    int consumer = 0;
    int producer = 0;
    // Set while the record's request is being worked on, possibly with the lock released. The TTS
    // shortcut skips such a record, so a request is not carried out twice.
    bool serving = false;  // the task is serving records[consumer]
    bool empty() const { return consumer == producer; }
    bool full() const { return (producer + 1) % kRing == consumer; }
};

// State of one open file. Assigning Slot{} frees it, because the default state is kSlotFree; a
// caller waiting in Open must then be woken to notice.
struct Slot {
    int32_t state = kSlotFree;
    uint32_t offset = 0;
    bool write = false;
    bool tts = false;
    bool read_error = false;
    uint64_t size = 0;
};

struct TtsBuffer {
    // Index of the slot that is writing this file, or -1 while the buffer is free.
    int32_t slot = -1;
    uint8_t* data = nullptr;
    uint32_t used = 0;
    // Full path as cut by full_path. Readers find the buffer by comparing this text, so reader and
    // writer must build it the same way.
    char path[128] = {};
};

struct Device {
    bool initialized = false;
    char path[PD_ONLN_PATH_MAX] = {};
    int32_t detecting = 0;
    // Turns 1 once the main task has found a usable path. Until then the read task refuses its
    // requests, while requests on the write ring simply stay queued.
    int32_t available = 0;
    pd_onln_notify_t detect_cb = nullptr;
    pd_onln_notify_t notify_cb = nullptr;
    Slot slots[PD_ONLN_SLOTS];
    // Slot at which the next search for a free one begins, so that slots are used in turn instead
    // of the lowest being reused at once.
    int hint = 0;
    Ring write_ring;
    Ring read_ring;
    TtsBuffer tts[2];
    char tts_read_path[128] = {};
    uint8_t* tts_memory = nullptr;
    bool quit = false;
    int32_t task_m = -1;
    int32_t task_r = -1;
};

std::mutex g_lock;
// The single condition for all waits: ring space, new requests, free slots, TTS bytes,
// completions, path changes and quit. That is why wake() notifies everyone and each waiter tests
// its own condition again.
std::condition_variable g_cond;
Device* g_dev = nullptr;

// With need_blocks false it is enough that the path can be queried; with true the file system must
// also report a non-zero size. An empty path is refused before the system call.
bool usable(const char* path, bool need_blocks) {
    struct statvfs st;
    if (path[0] == '\0' || ::statvfs(path, &st) != 0) return false;
    return !need_blocks || (st.f_frsize != 0 && st.f_blocks != 0);
}

bool exists(const char* path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return ::lstat(path, &st) == 0;
}

// Removes every entry below dir, directories depth first, then dir itself.
void remove_tree(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            std::string p = dir + "/" + e->d_name;
            struct stat st;
            // lstat keeps a link to a directory from being taken for a directory: the link itself
            // is unlinked and the tree behind it is left alone.
            if (::lstat(p.c_str(), &st) != 0) {
                OS_ERR("can't stat [%s]\n", p.c_str());
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                remove_tree(p);
            } else if (::unlink(p.c_str()) != 0) {
                OS_ERR("can't remove [%s]\n", p.c_str());
            }
        }
        ::closedir(d);
    }
    if (::rmdir(dir.c_str()) != 0) OS_ERR("can't remove directory [%s]\n", dir.c_str());
}

void wake() { g_cond.notify_all(); }

// Completes a request: a callback is called without the lock, a waiting caller is woken.
void complete(std::unique_lock<std::mutex>& lock, Request& r, uint32_t result) {
    if (r.wait) {
        r.wait->result = result;
        r.wait->done = true;
        wake();
    } else if (r.callback) {
        // The pointer is copied out before the lock is released. Without the lock the callback may
        // call this interface again, but a blocking request on the ring whose task is running the
        // callback would wait for that same task.
        pd_onln_callback_t cb = r.callback;
        lock.unlock();
        cb(result);
        lock.lock();
    }
}

void advance(Ring& ring) {
    // The cleared record drops its borrowed pointers and the handled mark. Only after this step
    // may a caller waiting on a full ring reuse the space, so references to the record end here.
    ring.records[ring.consumer] = Request{};
    ring.consumer = (ring.consumer + 1) % kRing;
    ring.serving = false;
    wake();
}

TtsBuffer* tts_of_slot(Device& d, uint32_t slot) {
    for (auto& b : d.tts) {
        if (b.slot == static_cast<int32_t>(slot)) return &b;
    }
    return nullptr;
}

TtsBuffer* tts_of_path(Device& d, const char* path) {
    for (auto& b : d.tts) {
        if (b.slot >= 0 && std::strcmp(b.path, path) == 0) return &b;
    }
    return nullptr;
}

// Binds one of the two memory buffers to the request's slot, without touching the disk. A third
// TTS file opened while two are still bound is refused; the slot itself is released by the caller
// of this function.
uint32_t tts_open(Device& d, const Request& r) {
    TtsBuffer* free_buf = nullptr;
    for (auto& b : d.tts) {
        if (b.slot < 0) {
            free_buf = &b;
            break;
        }
    }
    if (!free_buf) {
        OS_ERR("Last TTS data file is not closed [%s], [%s]\n", d.tts[0].path, d.tts[1].path);
        return PD_ONLN_BAD_SEQUENCE;
    }
    free_buf->slot = static_cast<int32_t>(r.slot);
    free_buf->used = 0;
    std::snprintf(free_buf->path, sizeof free_buf->path, "%s", r.path);
    d.slots[r.slot].state = kSlotTtsMemory;
    d.slots[r.slot].offset = 0;
    return 0;
}

uint32_t tts_append(TtsBuffer& b, const Request& r) {
    // The sum is made in 64 bits so that a large length cannot wrap past the limit. A piece that
    // does not fit is refused whole, leaving the bytes already collected as they were.
    if (static_cast<uint64_t>(b.used) + r.length > PD_ONLN_TTS_BUFFER_SIZE) {
        OS_ERR("TTS data buffer size is small %u < %u\n", PD_ONLN_TTS_BUFFER_SIZE, b.used + r.length);
        return PD_ONLN_FS_ERROR;
    }
    std::memcpy(b.data + b.used, r.buffer, r.length);
    b.used += r.length;
    wake();  // a reader of this file may wait for the bytes
    return 0;
}

// Creates or truncates a file for writing, readable and writable by its owner only whatever
// the umask.
int open_private_file(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode given to open applies only to a newly created file and is reduced by the umask.
    // fchmod also sets it on a file that existed before.
    if (fd >= 0) ::fchmod(fd, 0600);
    return fd;
}

// Writes a TTS buffer to its file with one write and frees it and its slot. Runs with the
// lock released around the file calls.
uint32_t tts_close(std::unique_lock<std::mutex>& lock, Device& d, TtsBuffer& b, uint32_t slot) {
    // The values are copied before the lock goes. The buffer stays bound during the write, so a
    // reader still finds the bytes in memory.
    std::string path = b.path;
    uint8_t* data = b.data;
    uint32_t used = b.used;
    lock.unlock();
    uint32_t result = 0;
    int fd = open_private_file(path.c_str());
    if (fd < 0) {
        OS_ERR("can't open() [%s]\n", path.c_str());
        result = PD_ONLN_FS_ERROR;
    } else {
        ssize_t n = ::write(fd, data, used);
        if (n != static_cast<ssize_t>(used)) {
            OS_ERR("can't write() %u [%d]\n", used, static_cast<int>(n));
            result = PD_ONLN_FS_ERROR;
        }
        ::close(fd);
    }
    lock.lock();
    // Unbinding comes after the file has been written. A reader that no longer finds the buffer
    // turns to the disk, so freeing it earlier could send the reader to an incomplete file. The
    // buffer and slot are freed even when writing failed.
    b.slot = -1;
    b.used = 0;
    b.path[0] = '\0';
    d.slots[slot] = Slot{};
    wake();
    return result;
}

// ---- Main task: the write ring ----------------------------------------------------------------

void serve_write(std::unique_lock<std::mutex>& lock, Device& d, Request& r, int32_t& transfer) {
    uint32_t result = 0;
    if (transfer >= 0) {
        // A plain write transfer serves only its own writes and close.
        Slot& s = d.slots[transfer];
        // Example: with transfer 2, a write to slot 2 passes, while a mkdir or a write to slot 3
        // is answered with PD_ONLN_BAD_SEQUENCE.
        if (r.slot != static_cast<uint32_t>(transfer) || (r.type != kData && r.type != kClose)) {
            OS_ERR("bad write file access %u reqType=%d\n", r.slot, static_cast<int>(r.type));
            if (r.type == kOpen) d.slots[r.slot % PD_ONLN_SLOTS] = Slot{};  // the refused open's slot
            complete(lock, r, PD_ONLN_BAD_SEQUENCE);
            return;
        }
        int fd = s.state;
        if (r.type == kData) {
            lock.unlock();
            ssize_t n = r.length ? ::write(fd, r.buffer, r.length) : 0;
            lock.lock();
            if (n != static_cast<ssize_t>(r.length)) OS_ERR("can't write() %u [%d]\n", r.length, static_cast<int>(n));
            // Moves on by what was really written, which after a short write is less than the
            // requested length.
            if (n > 0) s.offset += static_cast<uint32_t>(n);
        } else {
            ::close(fd);
            s = Slot{};
            transfer = -1;
            // A slot has become free, and a caller of Open may be waiting for one.
            wake();
        }
        complete(lock, r, 0);
        return;
    }
    Slot& s = d.slots[r.slot % PD_ONLN_SLOTS];
    switch (r.type) {
        case kMkdir: {
            lock.unlock();
            // The owner's only, whatever the umask.
            bool ok = ::mkdir(r.path, 0700) == 0 && ::chmod(r.path, 0700) == 0;
            lock.lock();
            if (!ok) {
                OS_ERR("can't mkdir() [%s]\n", r.path);
                result = PD_ONLN_FS_ERROR;
            }
            break;
        }
        case kRmdir:
            lock.unlock();
            remove_tree(r.path);
            // A tree that could not be removed is logged, and the request still completes with 0.
            if (exists(r.path)) OS_ERR("can't rmdir() [%s]\n", r.path);
            lock.lock();
            break;
        case kDelete:
            lock.unlock();
            // A file that is already absent is not an error and produces no log line.
            if (exists(r.path) && ::unlink(r.path) != 0) OS_ERR("can't unlink() [%s]\n", r.path);
            lock.lock();
            break;
        case kExist:
            lock.unlock();
            result = exists(r.path) ? 0 : PD_ONLN_FS_ERROR;
            lock.lock();
            break;
        case kOpen:
            // A TTS file needs no descriptor yet, and transfer stays -1, so the ring goes on
            // serving other requests while the TTS file is open.
            if (r.mode == PD_ONLN_MODE_TTS_WRITE) {
                result = tts_open(d, r);
                if (result != 0) s = Slot{};
                break;
            } else {
                lock.unlock();
                int fd = open_private_file(r.path);
                lock.lock();
                if (fd < 0) {
                    OS_ERR("can't open() [%s]\n", r.path);
                    s = Slot{};
                    result = PD_ONLN_FS_ERROR;
                } else {
                    s.state = fd;
                    s.offset = 0;
                    // From here until its close this file has the write ring to itself.
                    transfer = static_cast<int32_t>(r.slot);
                }
            }
            break;
        case kClose:
            // Without a plain transfer, the only file that can be closed or written here is a TTS
            // file with a bound buffer. Anything else is out of sequence.
            if (TtsBuffer* b = s.tts ? tts_of_slot(d, r.slot) : nullptr) {
                result = tts_close(lock, d, *b, r.slot);
            } else {
                OS_ERR("bad close file %d\n", static_cast<int>(r.slot));
                result = PD_ONLN_BAD_SEQUENCE;
            }
            break;
        case kData:
            if (TtsBuffer* b = s.tts ? tts_of_slot(d, r.slot) : nullptr) {
                result = tts_append(*b, r);
                if (result == 0) s.offset += r.length;
            } else {
                OS_ERR("bad write file %d [%10ubyte @ %10ubyte]\n", static_cast<int>(r.slot), r.length, s.offset);
                result = PD_ONLN_BAD_SEQUENCE;
            }
            break;
        default:
            OS_ERR("unknown reqType=%d\n", static_cast<int>(r.type));
            return;
    }
    complete(lock, r, result);
}

// Slot 0 doubles as the start gate: Initialize parks it in kSlotNotStarted and Start frees it.
// Both tasks stop here until then.
void wait_started(std::unique_lock<std::mutex>& lock, Device& d) {
    g_cond.wait(lock, [&] { return d.quit || d.slots[0].state != kSlotNotStarted; });
}

// Finds the storage path, announces the storage and then serves the write ring until quit. The
// lock is held throughout except during waits, file calls, proxy calls and callbacks.
void main_task(_pmo_taskinfo_t* task) {
    std::unique_lock<std::mutex> lock(g_lock);
    Device& d = *g_dev;
    wait_started(lock, d);
    if (!usable(d.path, false) && !d.quit) {
        int32_t own = TunerIFProxy_OwnInstance();
        // An instance numbered 1 or above asks through the proxy for the path. Instance 0 instead
        // gives the path five seconds to arrive before printing the hint on how to set it.
        if (own >= 1) {
            lock.unlock();
            char path[kStoragePathFieldSize] = {};
            uint32_t ret = TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_STORAGE_PATH, 0, nullptr, path);
            lock.lock();
            if (ret == 0 && path[0] != '\0') {
                std::snprintf(d.path, sizeof d.path, "%s", path);
                pmo_printf("Path     : %s\n", d.path);
            }
        } else {
            g_cond.wait_for(lock, std::chrono::milliseconds(5000), [&] { return d.quit || d.path[0] != '\0'; });
            if (!d.quit && !usable(d.path, false)) {
                pmo_printf("録画用のディレクトリが設定されていません(ossetpath \"[録画用のディレクトリのパス]\" コマンドで設定してください)\n");
                pmo_printf("ex) ->ossetpath \"/home/tavrel/briscaHdd\"\n");
            }
        }
    }
    // This wait has no timeout and tests the path again on each notification, such as the one from
    // SetStoragePath. The loop after it polls once a second, because a file system gaining its
    // size notifies nobody here.
    g_cond.wait(lock, [&] { return d.quit || usable(d.path, false); });
    while (!d.quit && !usable(d.path, true)) {
        g_cond.wait_for(lock, std::chrono::milliseconds(1000), [&] { return d.quit; });
    }
    if (TunerIFProxy_OwnInstance() == 0 && !d.quit) {
        char field[kStoragePathFieldSize] = {};
        // Copied while the lock is held, since the path may change during the proxy calls below.
        std::snprintf(field, sizeof field, "%s", d.path);
        lock.unlock();
        uint32_t count = TunerIFProxyClient_GetBriscaNum();
        // Passes the path to the other instances, skipping 0, which is this one: with a count of
        // 3, instances 1 and 2 are told.
        for (uint32_t i = 1; i < count; i++) {
            TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_SET_STORAGE_PATH, static_cast<int32_t>(i), field, nullptr);
        }
        lock.lock();
    }
    int32_t transfer = -1;
    while (!d.quit) {
        // While the task is held, the lock must be free, or every caller would block along with
        // it. Requests pile up in the ring meanwhile.
        while (task->state.load() == PMO_TASK_STATE_HELD && !d.quit) {
            lock.unlock();
            pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
            lock.lock();
        }
        // Initialize sets detecting to 1, so the end of detection is reported once, before the
        // storage is announced as available.
        if (d.detecting == 1) {
            d.detecting = 0;
            if (pd_onln_notify_t cb = d.detect_cb) {
                lock.unlock();
                cb(0);
                lock.lock();
            }
        }
        // Set before the callback runs, so a request made from inside the callback already finds
        // the storage available.
        if (d.available == 0) {
            d.available = 1;
            wake();
            if (pd_onln_notify_t cb = d.notify_cb) {
                lock.unlock();
                cb(1);
                lock.lock();
            }
        }
        g_cond.wait(lock, [&] { return d.quit || !d.write_ring.empty(); });
        if (d.quit) break;
        Ring& ring = d.write_ring;
        Request& r = ring.records[ring.consumer];
        // A record already served by tts_shortcut has been completed, so it is only stepped over.
        if (!r.handled) {
            ring.serving = true;
            serve_write(lock, d, r, transfer);
        }
        advance(ring);
    }
}

// ---- Read task: the read ring ---------------------------------------------------------------------

// Opens a file for a plain read transfer at the slot's offset; 0 or the error.
uint32_t open_for_read(std::unique_lock<std::mutex>& lock, Slot& s, const char* path, uint32_t offset) {
    lock.unlock();
    uint32_t result = 0;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        OS_ERR("can't open() [%s]\n", path);
        result = PD_ONLN_FS_ERROR;
    } else if (::fstat(fd, &st) != 0) {
        OS_ERR("can't fstat() @ open() [%s]\n", path);
        result = PD_ONLN_FS_ERROR;
    } else if (::lseek(fd, offset, SEEK_SET) < 0) {
        OS_ERR("can't seek() @ open() [%s] %u\n", path, offset);
        result = PD_ONLN_FS_ERROR;
    }
    lock.lock();
    if (result != 0) {
        if (fd >= 0) ::close(fd);
        s = Slot{};
        wake();
        return result;
    }
    s.state = fd;
    s.offset = offset;
    // Size at the time of opening. It is used for the message about reading past the end and does
    // not limit the read.
    s.size = static_cast<uint64_t>(st.st_size);
    return 0;
}

// One read of a plain read transfer: the bytes into the caller's buffer, the offset moved
// on; a short read is remembered for the close.
void read_chunk(std::unique_lock<std::mutex>& lock, Slot& s, Request& r) {
    // Example: size 1000, offset 900 and length 200 give 1100, so the message is printed. The read
    // still runs and yields 100 bytes; the offset becomes 1000 and read_error is set. The 64-bit
    // sum keeps large offsets from wrapping.
    if (s.offset + static_cast<uint64_t>(r.length) > s.size) {
        pmo_printf("%s() ファイルサイズを超えるデータが受信された %d < %d\n", "read_task",
                   static_cast<int>(s.size), static_cast<int>(s.offset + r.length));
    }
    int fd = s.state;
    lock.unlock();
    ssize_t n = ::read(fd, r.buffer, r.length);
    lock.lock();
    if (n != static_cast<ssize_t>(r.length)) {
        OS_ERR("can't read() %u [%d]\n", r.length, static_cast<int>(n));
        s.read_error = true;
    }
    if (n > 0) s.offset += static_cast<uint32_t>(n);
}

// Serves the read ring. As on the write side, transfer is the slot of the one plain file being
// read, or -1, and it excludes requests for other slots until that file is closed.
void read_task(_pmo_taskinfo_t*) {
    std::unique_lock<std::mutex> lock(g_lock);
    Device& d = *g_dev;
    wait_started(lock, d);
    int32_t transfer = -1;
    while (!d.quit) {
        g_cond.wait(lock, [&] { return d.quit || !d.read_ring.empty(); });
        if (d.quit) break;
        Ring& ring = d.read_ring;
        Request& r = ring.records[ring.consumer];
        ring.serving = true;
        Slot& s = d.slots[r.slot % PD_ONLN_SLOTS];
        uint32_t result = 0;
        // Before the storage is available, requests are answered at once instead of being kept. A
        // refused open must also give back the slot its caller claimed.
        if (!d.available) {
            if (r.type == kOpen || (r.type == kClose && s.state != kSlotFree)) s = Slot{};
            complete(lock, r, PD_ONLN_NOT_AVAILABLE);
            advance(ring);
            continue;
        }
        if (transfer >= 0) {
            Slot& t = d.slots[transfer];
            if (r.slot != static_cast<uint32_t>(transfer) || (r.type != kData && r.type != kClose)) {
                OS_ERR("bad read file access %u(%d) reqType=%d\n", r.slot, transfer, static_cast<int>(r.type));
                if (r.type == kOpen) s = Slot{};  // the refused open's slot
                result = PD_ONLN_BAD_SEQUENCE;
            } else if (r.type == kData) {
                read_chunk(lock, t, r);
            } else {
                // Errors of earlier reads surface here: the reads themselves completed with 0, and
                // the close reports them to its callback.
                result = t.read_error ? PD_ONLN_FS_ERROR : 0;
                ::close(t.state);
                t = Slot{};
                transfer = -1;
                wake();
            }
            complete(lock, r, result);
            advance(ring);
            continue;
        }
        switch (r.type) {
            case kOpen:
                // A TTS read uses memory only while a writer has the same path open. Otherwise the
                // file is opened from disk like any other.
                if (s.tts && tts_of_path(d, r.path)) {
                    std::snprintf(d.tts_read_path, sizeof d.tts_read_path, "%s", r.path);
                    s.state = kSlotTtsMemory;
                    s.offset = r.offset;
                } else {
                    result = open_for_read(lock, s, r.path, r.offset);
                    if (result == 0) transfer = static_cast<int32_t>(r.slot);
                }
                break;
            case kData:
                if (s.state == kSlotTtsMemory) {
                    // Wait for the bytes while the file is in memory; once it was closed,
                    // read it from disk as a plain transfer.
                    for (;;) {
                        // Looked up again on each round, because the writer may have closed the
                        // file while this task was waiting.
                        TtsBuffer* b = tts_of_path(d, d.tts_read_path);
                        if (!b) {
                            std::string path = d.tts_read_path;
                            d.tts_read_path[0] = '\0';
                            // Goes on from the offset reached in memory, so the switch to disk
                            // neither repeats nor skips bytes. The slot then becomes a plain
                            // transfer for the reads that follow.
                            result = open_for_read(lock, s, path.c_str(), s.offset);
                            if (result == 0) {
                                transfer = static_cast<int32_t>(r.slot);
                                read_chunk(lock, s, r);
                            }
                            break;
                        }
                        // The request is served only when all its bytes are there: offset 4096 and
                        // length 1024 need 5120 bytes collected. Until then the read task waits
                        // here and later requests on its ring wait too.
                        if (static_cast<uint64_t>(s.offset) + r.length <= b->used) {
                            std::memcpy(r.buffer, b->data + s.offset, r.length);
                            s.offset += r.length;
                            break;
                        }
                        g_cond.wait(lock);
                        if (d.quit) break;
                    }
                } else {
                    OS_ERR("bad read file %d\n", static_cast<int>(r.slot));
                    result = PD_ONLN_BAD_SEQUENCE;
                }
                break;
            case kClose:
                if (s.state == kSlotTtsMemory) {
                    // Forgets the path and frees the slot; the buffer belongs to the writer and
                    // stays bound until the writer closes it.
                    d.tts_read_path[0] = '\0';
                    s = Slot{};
                    wake();
                } else {
                    OS_ERR("bad close file %d\n", static_cast<int>(r.slot));
                    result = PD_ONLN_BAD_SEQUENCE;
                }
                break;
            default:
                OS_ERR("unknown reqType=%d\n", static_cast<int>(r.type));
                advance(ring);
                continue;
        }
        complete(lock, r, result);
        advance(ring);
    }
}

// ---- Callers ----------------------------------------------------------------------------------

// Queues a request on a ring, waiting while it is full; answers its record.
Request& enqueue(std::unique_lock<std::mutex>& lock, Ring& ring, const Request& req, const char* func,
                 const char* what) {
    while (ring.full()) {
        if (what) {
            OS_WNG("%s() queue is full [%s]\n", func, what);
        } else {
            OS_WNG("%s() queue is full\n", func);
        }
        g_cond.wait(lock);
    }
    // The producer index is read after the wait, since other callers may have queued requests
    // while the lock was released.
    Request& r = ring.records[ring.producer];
    r = req;
    ring.producer = (ring.producer + 1) % kRing;
    wake();
    return r;
}

// The storage path followed by the caller's relative path, cut to 127 characters.
void full_path(Device& d, const char* rel, char out[128]) {
    std::string p = std::string(d.path) + (rel ? rel : "");
    size_t n = std::min<size_t>(p.size(), 127);
    std::memcpy(out, p.data(), n);
    out[n] = '\0';
}

uint32_t wait_for(std::unique_lock<std::mutex>& lock, Completion& c) {
    g_cond.wait(lock, [&] { return c.done; });
    return c.result;
}

// With a callback, 0 means only that the request was queued, and the outcome goes to the callback.
// Without one, or when must_wait is set, the call blocks. answer_result false hides the outcome
// from a blocking caller, who then gets 0.
uint32_t path_request(uint32_t type, const char* rel, pd_onln_callback_t cb, bool must_wait,
                      const char* func, bool answer_result) {
    std::unique_lock<std::mutex> lock(g_lock);
    if (!g_dev) return PD_ONLN_NOT_AVAILABLE;
    Request req;
    req.type = type;
    full_path(*g_dev, rel, req.path);
    Completion c;
    if (must_wait || !cb) {
        req.wait = &c;
    } else {
        req.callback = cb;
    }
    enqueue(lock, g_dev->write_ring, req, func, req.path);
    if (!req.wait) return 0;
    uint32_t result = wait_for(lock, c);
    return answer_result ? result : 0;
}

// The TTS shortcut: after queuing a TTS write, the writer serves every queued TTS open and
// every queued write of a TTS slot whose buffer it finds, until its own request is done.
void tts_shortcut(std::unique_lock<std::mutex>& lock, Device& d, Completion* own, int own_index) {
    Ring& ring = d.write_ring;
    for (int i = ring.consumer; i != ring.producer; i = (i + 1) % kRing) {
        // The main task is already working on this record.
        if (i == ring.consumer && ring.serving) continue;
        Request& r = ring.records[i];
        if (r.handled) continue;
        uint32_t result;
        if (r.type == kOpen && r.mode == PD_ONLN_MODE_TTS_WRITE) {
            result = tts_open(d, r);
            if (result != 0) d.slots[r.slot] = Slot{};
        } else if (r.type == kData && d.slots[r.slot % PD_ONLN_SLOTS].tts) {
            TtsBuffer* b = tts_of_slot(d, r.slot);
            // The buffer is not bound, so the request is left for the main task to answer.
            if (!b) continue;
            result = tts_append(*b, r);
            if (result == 0) d.slots[r.slot].offset += r.length;
        } else {
            continue;
        }
        // Marked before completing, because a callback releases the lock and another thread could
        // otherwise serve the request again. The copy is needed for the same reason: the main task
        // may clear the record meanwhile.
        r.handled = true;
        Request copy = r;
        complete(lock, copy, result);
        if (i == own_index || (own && own->done)) return;
    }
}

uint32_t data_request(int32_t slot, void* buffer, uint32_t length, pd_onln_callback_t cb, bool write,
                      const char* func) {
    std::unique_lock<std::mutex> lock(g_lock);
    if (!g_dev) return PD_ONLN_NOT_AVAILABLE;
    Device& d = *g_dev;
    // A slot still in kSlotOpening is accepted. The ring keeps the order, so a caller that opened
    // with a callback may queue reads or writes at once and they are served after the open.
    if (slot < 0 || slot >= PD_ONLN_SLOTS || d.slots[slot].state == kSlotFree ||
        d.slots[slot].state == kSlotNotStarted) {
        OS_ERR("unknown fd %d\n", slot);
        return PD_ONLN_BAD_SLOT;
    }
    Slot& s = d.slots[slot];
    if (write && !s.write) {
        OS_ERR("read fd\n");
        return PD_ONLN_BAD_SLOT;
    }
    if (!write && s.write) {
        OS_ERR("write fd\n");
        return PD_ONLN_BAD_SLOT;
    }
    Request req;
    req.type = kData;
    req.slot = static_cast<uint32_t>(slot);
    req.buffer = static_cast<uint8_t*>(buffer);
    req.length = length;
    Completion c;
    if (cb) {
        req.callback = cb;
    } else {
        req.wait = &c;
    }
    Ring& ring = write ? d.write_ring : d.read_ring;
    Request& queued = enqueue(lock, ring, req, func, write ? "write" : "read");
    if (write && s.tts) {
        // Taken right after queuing, under the same hold of the lock, while the record is still
        // this request. The shortcut stops at this index.
        int index = static_cast<int>(&queued - ring.records);
        // A callback may run on this thread, before Write has returned.
        tts_shortcut(lock, d, req.wait, index);
        if (!req.wait) return 0;
    }
    if (!req.wait) return 0;
    return wait_for(lock, c);
}

}  // namespace

uint32_t DRTPF_PD_OnlineStorage_Initialize(void) {
    std::unique_lock<std::mutex> lock(g_lock);
    if (g_dev && g_dev->initialized) return 0;
    // The device is visible from here on, but initialized stays false until both tasks exist. The
    // path setters and getters check that flag.
    g_dev = new Device;
    Device& d = *g_dev;
    // Only instance 0 reads the saved path from its settings file; others receive it through the
    // proxy or SetStoragePath.
    if (TunerIFProxy_OwnInstance() == 0) {
        int32_t h = pmo_mtd_file_open(kPathFile, PMO_MTD_FILE_READ);
        if (h >= 0) {
            int32_t n = pmo_mtd_file_read(h, d.path, PD_ONLN_PATH_MAX - 1);
            pmo_mtd_file_close(h);
            if (n > 0) {
                d.path[n] = '\0';
                pmo_printf("Path     : %s\n", d.path);
            } else {
                d.path[0] = '\0';
            }
        }
    }
    d.detecting = 1;
    d.available = 0;
    // Closes the start gate. The other slots are free already, so an open made before Start can
    // claim one and queue, but it is not served yet.
    d.slots[0].state = kSlotNotStarted;
    for (;;) {
        // One mapping holds both TTS buffers, the second starting one buffer size in. A failure is
        // retried every second with the lock released, so this call does not return without the
        // memory.
        void* p = ::mmap(nullptr, 2u * PD_ONLN_TTS_BUFFER_SIZE, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            d.tts_memory = static_cast<uint8_t*>(p);
            break;
        }
        OS_ERR("can't mmap\n");
        lock.unlock();
        pmo_task_delay(1000);
        lock.lock();
    }
    d.tts[0].data = d.tts_memory;
    d.tts[1].data = d.tts_memory + PD_ONLN_TTS_BUFFER_SIZE;
    // Released while the tasks are created, since each takes this lock as its first step.
    lock.unlock();
    int32_t m = pmo_task_create("PD_ONLN_STRG_M", main_task, PMO_TASK_STATE_RUNNING, 0, 1024);
    int32_t r = pmo_task_create("PD_ONLN_STRG_R", read_task, PMO_TASK_STATE_RUNNING, 0, 1024);
    lock.lock();
    d.task_m = m;
    d.task_r = r;
    d.initialized = true;
    return 0;
}

// Does nothing; the tasks and the device stay in place.
uint32_t DRTPF_PD_OnlineStorage_Finalize(void) { return 0; }

void DRTPF_PD_OnlineStorage_Start(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_dev) return;
    if (g_dev->slots[0].state == kSlotNotStarted) g_dev->slots[0].state = kSlotFree;
    wake();
}

// Instance 0 normalises the path, saves it and wakes the main task. Other instances take the text
// as it comes, without adding a slash or saving it, and ignore an empty one.
extern "C" void DRTPF_PD_OnlineStorage_SetStoragePath(const char* path) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_dev || !g_dev->initialized || !path) return;
    Device& d = *g_dev;
    size_t len = std::strlen(path);
    if (TunerIFProxy_OwnInstance() == 0) {
        if (len == 0 || len > 1021) {
            OS_ERR("s_storage_dir_path[] is too short\n");
            return;
        }
        // Adds the slash that full_path relies on: "/rec" becomes "/rec/", while "/rec/" stays
        // unchanged. The limit of 1021 characters leaves room for that slash and the terminator in
        // 1023 bytes.
        std::snprintf(d.path, sizeof d.path, "%s%s", path, path[len - 1] == '/' ? "" : "/");
        pmo_printf("Path     : %s\n", d.path);
        char stored[257] = {};
        int32_t h = pmo_mtd_file_open(kPathFile, PMO_MTD_FILE_READ);
        if (h >= 0) {
            int32_t n = pmo_mtd_file_read(h, stored, 256);
            pmo_mtd_file_close(h);
            stored[n > 0 ? n : 0] = '\0';
        }
        // The file is written only when its content differs, so setting the same path again costs
        // no write.
        if (std::strcmp(stored, d.path) != 0) {
            h = pmo_mtd_file_open(kPathFile, PMO_MTD_FILE_WRITE);
            if (h >= 0) {
                pmo_mtd_file_write(h, d.path, static_cast<uint32_t>(std::strlen(d.path)));
                pmo_mtd_file_close(h);
            }
        }
        wake();
        return;
    }
    if (len == 0) return;
    pmo_printf("Path     : %s\n", path);
    if (std::strcmp(d.path, path) != 0) {
        std::snprintf(d.path, sizeof d.path, "%s", path);
        wake();
    }
}

extern "C" void DRTPF_PD_OnlineStorage_GetStoragePath(char* path, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_dev || !g_dev->initialized || !path || size == 0) return;
    // A path longer than the buffer is cut, and the result is terminated in either case.
    std::snprintf(path, size, "%s", g_dev->path);
}

void DRTPF_PD_OnlineStorage_SetNotifyDetecting(pd_onln_notify_t callback, int32_t* detecting) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_dev) return;
    g_dev->detect_cb = callback;
    // The current value is answered under the same lock that registers the callback, so no change
    // can slip in between the two.
    if (detecting) *detecting = g_dev->detecting;
}

void DRTPF_PD_OnlineStorage_SetNotify(pd_onln_notify_t callback, int32_t* available) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_dev) return;
    g_dev->notify_cb = callback;
    if (available) *available = g_dev->available;
}

// The output is cleared first, so a refused call leaves zeros instead of old values.
uint32_t DRTPF_PD_OnlineStorage_GetCapacity(DRTPF_PD_OnlineStorageCapacity_t* out) {
    if (!out) return PD_ONLN_BAD_SLOT;
    *out = DRTPF_PD_OnlineStorageCapacity_t{};
    std::unique_lock<std::mutex> lock(g_lock);
    if (!g_dev || g_dev->path[0] == '\0' || !g_dev->available) return PD_ONLN_NOT_AVAILABLE;
    // statvfs may take long, so it runs on a copy with the lock released. The path handed out is
    // the device's own buffer, whose text follows later path changes.
    std::string path = g_dev->path;
    const char* stored = g_dev->path;
    lock.unlock();
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0 || st.f_frsize == 0 || st.f_blocks == 0) {
        return PD_ONLN_NOT_AVAILABLE;
    }
    out->unit = 32768;
    // Sizes are counted in units of 32768 bytes, multiplied in 64 bits first: 1000000 blocks of
    // 4096 bytes give 125000 units. The available figure uses f_bavail, which leaves out blocks
    // reserved for privileged users.
    out->total = static_cast<uint32_t>(static_cast<uint64_t>(st.f_blocks) * st.f_frsize / 32768);
    out->avail = static_cast<uint32_t>(static_cast<uint64_t>(st.f_bavail) * st.f_frsize / 32768);
    out->path = stored;
    return 0;
}

uint32_t DRTPF_PD_OnlineStorage_Mkdir(const char* path, pd_onln_callback_t callback) {
    return path_request(kMkdir, path, callback, false, __func__, true);
}
uint32_t DRTPF_PD_OnlineStorage_Rmdir(const char* path, pd_onln_callback_t callback) {
    return path_request(kRmdir, path, callback, false, __func__, false);
}
uint32_t DRTPF_PD_OnlineStorage_Delete(const char* path, pd_onln_callback_t callback) {
    return path_request(kDelete, path, callback, false, __func__, false);
}
uint32_t DRTPF_PD_OnlineStorage_ChkExist(const char* path) {
    return path_request(kExist, path, nullptr, true, __func__, true);
}

// Claims a slot and queues the open on the ring that fits the mode. With a callback the slot
// number is returned before the file is open; if the open then fails, the slot is freed and the
// callback alone reports it. Without one, failure answers -1.
int32_t DRTPF_PD_OnlineStorage_Open(const char* path, uint32_t mode, uint32_t offset,
                                    pd_onln_callback_t callback) {
    if (mode > PD_ONLN_MODE_TTS_WRITE) return -1;
    std::unique_lock<std::mutex> lock(g_lock);
    if (!g_dev) return -1;
    Device& d = *g_dev;
    int slot = -1;
    for (;;) {
        for (int i = 0; i < PD_ONLN_SLOTS; i++) {
            int n = (d.hint + i) % PD_ONLN_SLOTS;
            if (d.slots[n].state == kSlotFree) {
                slot = n;
                break;
            }
        }
        if (slot >= 0) break;
        OS_WNG("nothing fd buffer mode=%d\n", static_cast<int>(mode));
        // Blocks until a file is closed, even when a callback was given. The search then starts
        // over, because another caller may have taken the freed slot first.
        g_cond.wait(lock);
    }
    d.hint = (slot + 1) % PD_ONLN_SLOTS;
    Slot& s = d.slots[slot];
    s = Slot{};
    // Claimed before queuing, since enqueue releases the lock while the ring is full and another
    // caller could otherwise choose the same slot.
    s.state = kSlotOpening;
    s.write = mode == PD_ONLN_MODE_WRITE || mode == PD_ONLN_MODE_TTS_WRITE;
    s.tts = mode == PD_ONLN_MODE_TTS_READ || mode == PD_ONLN_MODE_TTS_WRITE;
    Request req;
    req.type = kOpen;
    req.slot = static_cast<uint32_t>(slot);
    req.mode = mode;
    req.offset = offset;
    full_path(d, path, req.path);
    Completion c;
    if (callback) {
        req.callback = callback;
    } else {
        req.wait = &c;
    }
    enqueue(lock, s.write ? d.write_ring : d.read_ring, req, __func__, req.path);
    if (callback) return slot;
    return wait_for(lock, c) == 0 ? slot : -1;
}

uint32_t DRTPF_PD_OnlineStorage_Close(int32_t slot, pd_onln_callback_t callback) {
    std::unique_lock<std::mutex> lock(g_lock);
    if (!g_dev || slot < 0 || slot >= PD_ONLN_SLOTS) return PD_ONLN_BAD_SLOT;
    Device& d = *g_dev;
    Request req;
    req.type = kClose;
    req.slot = static_cast<uint32_t>(slot);
    Completion c;
    if (callback) {
        req.callback = callback;
    } else {
        req.wait = &c;
    }
    // Uses the same ring as the file's reads or writes, so those queued earlier are finished
    // before the file is closed.
    enqueue(lock, d.slots[slot].write ? d.write_ring : d.read_ring, req, __func__, nullptr);
    // The result of the close is dropped here; a caller who needs it must pass a callback.
    if (!callback) wait_for(lock, c);
    return 0;
}

uint32_t DRTPF_PD_OnlineStorage_Read(int32_t slot, void* buffer, uint32_t, uint32_t length,
                                     pd_onln_callback_t callback) {
    return data_request(slot, buffer, length, callback, false, __func__);
}

uint32_t DRTPF_PD_OnlineStorage_Write(int32_t slot, const void* data, uint32_t, uint32_t length,
                                      pd_onln_callback_t callback) {
    // Dropping const is harmless to the caller's data, because a write request only reads from the
    // buffer.
    return data_request(slot, const_cast<void*>(data), length, callback, true, __func__);
}

void DRTPF_PD_OnlineStorage_StopForTests(void) {
    Device* d;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        d = g_dev;
        if (!d) return;
        // Set under the lock, so a task cannot test its condition and fall asleep between the
        // change and the notification.
        d->quit = true;
        wake();
    }
    // Joined without the lock, which the tasks need in order to see quit and leave. Descriptors,
    // mapping and device are released only after both have ended, as the tasks use them until
    // then.
    if (d->task_m >= 0) pmo_task_join(d->task_m);
    if (d->task_r >= 0) pmo_task_join(d->task_r);
    std::lock_guard<std::mutex> lock(g_lock);
    for (auto& s : d->slots) {
        // kSlotTtsMemory is also positive but is not a descriptor, so it must be excluded.
        if (s.state >= 0 && s.state != kSlotTtsMemory) ::close(s.state);
    }
    if (d->tts_memory) ::munmap(d->tts_memory, 2u * PD_ONLN_TTS_BUFFER_SIZE);
    delete d;
    g_dev = nullptr;
}
