#include "tuner-server/models/epg/epg_persist.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/epg/epg_data.h"
#include "tuner-server/models/epg/epg_log.h"
#include "tuner-server/models/epg/epg_stream.h"
#include "tuner-server/models/epg/epg_stream_format.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace epg {
namespace {

constexpr uint32_t g_mtdDev = 0;

// Staged write state, under g_ram_mtd_mutex.
struct RamMtd {
    int32_t handle = -1;
    uint32_t ptt_num = 0;
    uint8_t wave = 0;
    bool pending = false;
    bool open_write = false;
    bool open_read = false;
    bool reopened = false;
    bool sequential = false;
    uint32_t size = 0;
    uint32_t written = 0;
    uint32_t read_pos = 0;
    uint32_t close_time = 0;
    bool nand_started = false;  // the "START(NAND Flash)" line was logged for this write
};

std::mutex g_ram_mtd_mutex;
RamMtd g_ram;
std::vector<uint8_t> g_epgRamMtdBuf;

// Save and load requests.
pthread_mutex_t g_save_load_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_save_load_cond = PTHREAD_COND_INITIALIZER;
bool g_save_req = false;
bool g_load_req = false;
bool g_notify_loaded = false;
bool g_quit = false;
std::atomic<uint32_t> g_load_flag{0};
_pmo_rwl_t g_load_req_lock;
std::mutex g_cache_mutex;
int32_t g_task = -1;
void (*g_after_load)(bool) = nullptr;

void wake_locked() { pthread_cond_broadcast(&g_save_load_cond); }

void epg_save_task(_pmo_taskinfo_t* self) {
    while (self->state.load() == PMO_TASK_STATE_HELD) {
        pthread_mutex_lock(&g_save_load_lock);
        bool quit = g_quit;
        pthread_mutex_unlock(&g_save_load_lock);
        if (quit) return;
        pmo_task_wait_while(self, PMO_TASK_STATE_HELD);
    }
    for (;;) {
        pthread_mutex_lock(&g_save_load_lock);
        while (!g_save_req && !g_load_req && !epg_staged_write_pending() && !g_quit)
            pthread_cond_wait(&g_save_load_cond, &g_save_load_lock);
        bool save = g_save_req, load = g_load_req, quit = g_quit;
        pthread_mutex_unlock(&g_save_load_lock);
        if (quit && !save && !epg_staged_write_pending()) return;
        if (save) {
            EPG_LOG("[SV] ***EPG SAVE START***\n");
            save_main();
            drop_save_request();
            EPG_LOG("[SV] ***EPG SAVE COMPLETE***\n");
        }
        if (load && !quit) {
            if (g_load_flag != 0) {
                drop_load_request();
                EPG_LOG("[LD] ***ignore EPG LOAD***\n");
            } else {
                EPG_LOG("[LD] ***EPG LOAD START***\n");
                load_epg_data();
                pthread_mutex_lock(&g_save_load_lock);
                bool notify = g_notify_loaded;
                g_notify_loaded = false;
                pthread_mutex_unlock(&g_save_load_lock);
                ++g_load_flag;
                drop_load_request();
                if (g_after_load) g_after_load(notify);
                EPG_LOG("[LD] ***EPG LOAD COMPLETE***\n");
            }
        }
        _ram_mtd_do_write();
    }
}

}  // namespace

// ---- staging layer ----

bool epg_staged_write_pending() {
    std::lock_guard<std::mutex> hold(g_ram_mtd_mutex);
    return g_ram.pending;
}

int32_t _ram_mtd_open(uint32_t dev, uint32_t partition, uint32_t mode) {
    std::lock_guard<std::mutex> hold(g_ram_mtd_mutex);
    const bool write_mode = mode == PMO_MTD_MODE_WRITE || mode == PMO_MTD_MODE_SEQ_WRITE;
    if (g_ram.handle >= 0 && g_ram.ptt_num == partition) {
        if (g_ram.open_write || g_ram.open_read || g_ram.reopened) {
            EPG_LOG("--------> Error : ReOpen(%u, %u)\n", partition, mode);
            return -1;
        }
        if (mode == PMO_MTD_MODE_READ || mode == PMO_MTD_MODE_SEQ_READ) {
            g_ram.open_read = true;
            g_ram.sequential = mode == PMO_MTD_MODE_SEQ_READ;
            g_ram.read_pos = 0;
            return g_ram.handle;
        }
        if (write_mode && g_ram.pending) {
            g_ram.reopened = true;
            return g_ram.handle;
        }
    }
    int32_t h = pmo_mtd_open(dev, partition, write_mode ? PMO_MTD_MODE_SEQ_WRITE : mode);
    if (h >= 0 && write_mode) {
        g_ram.handle = h;
        g_ram.ptt_num = partition;
        g_ram.open_write = true;
        g_ram.size = 0;
        g_ram.written = 0;
    }
    return h;
}

int32_t _ram_mtd_close(int32_t handle) {
    std::lock_guard<std::mutex> hold(g_ram_mtd_mutex);
    if (handle >= 0 && handle == g_ram.handle) {
        if (g_ram.open_read || g_ram.reopened) {
            g_ram.open_read = g_ram.reopened = false;
            return 0;
        }
        if (g_ram.open_write) {
            g_ram.open_write = false;
            g_ram.pending = true;
            g_ram.nand_started = false;
            g_ram.close_time = epg_now();
            return 0;
        }
    }
    return pmo_mtd_close(static_cast<uint32_t>(handle));
}

int32_t _ram_mtd_do_write() {
    std::lock_guard<std::mutex> hold(g_ram_mtd_mutex);
    if (!g_ram.pending) return 0;
    const bool first = g_ram.written == 0;
    if (g_ram.written < g_ram.size) {
        uint32_t n = std::min(kDrainChunk, g_ram.size - g_ram.written);
        if (pmo_mtd_write(static_cast<uint32_t>(g_ram.handle), 0,
                          g_epgRamMtdBuf.data() + g_ram.written, n) != 0)
            g_ram.written = g_ram.size;  // a failed write abandons the rest
        else
            g_ram.written += n;
    }
    if (g_ram.written < g_ram.size) {
        if (first) {
            g_ram.nand_started = true;
            EPG_LOG("[SV] ***EPG SAVE START(NAND Flash)***\n");
        }
        return 1;
    }
    pmo_mtd_close(static_cast<uint32_t>(g_ram.handle));
    // The start-up load reads the saved-data name: keep the same bytes there.
    const EpgWave& wave = epg_wave(g_ram.wave);
    if (g_ram.wave >= 1 && g_ram.wave <= 3 && g_ram.size)
        MacPD_SaveData(wave.saved_name, g_epgRamMtdBuf.data(), g_ram.size);
    if (g_ram.nand_started) EPG_LOG("[SV] ***EPG SAVE COMPLETE(NAND Flash)***\n");
    g_ram.pending = false;
    g_ram.handle = -1;
    g_ram.nand_started = false;
    return 0;
}

int32_t _ram_mtd_read(int32_t handle, uint32_t flag, void* buffer, uint32_t length) {
    std::lock_guard<std::mutex> hold(g_ram_mtd_mutex);
    if (handle >= 0 && handle == g_ram.handle && g_ram.open_read) {
        uint32_t from = g_ram.sequential ? g_ram.read_pos : 0;
        uint32_t n = from < g_ram.size ? std::min(length, g_ram.size - from) : 0;
        if (n) std::memcpy(buffer, g_epgRamMtdBuf.data() + from, n);
        if (g_ram.sequential) g_ram.read_pos += n;
        return 0;
    }
    return pmo_mtd_read(static_cast<uint32_t>(handle), flag, buffer, length);
}

int32_t _ram_mtd_check(int32_t handle) {
    std::lock_guard<std::mutex> hold(g_ram_mtd_mutex);
    if (handle >= 0 && handle == g_ram.handle && g_ram.open_read) return 0;
    return pmo_mtd_check(static_cast<uint32_t>(handle));
}

int32_t _ram_mtd_getInfo(int32_t handle, pmo_mtd_info_t* info) {
    std::lock_guard<std::mutex> hold(g_ram_mtd_mutex);
    if (handle >= 0 && handle == g_ram.handle && g_ram.open_read) {
        info->size = g_ram.written;
        info->time = g_ram.close_time;
        return 0;
    }
    return pmo_mtd_getInfo(static_cast<uint32_t>(handle), info);
}

// ---- requests ----

void set_save_request() {
    pthread_mutex_lock(&g_save_load_lock);
    g_save_req = true;
    wake_locked();
    pthread_mutex_unlock(&g_save_load_lock);
}
void set_load_request(bool notify_when_loaded) {
    pmo_rwl_write_lock(&g_load_req_lock);
    pthread_mutex_lock(&g_save_load_lock);
    g_load_req = true;
    if (notify_when_loaded) g_notify_loaded = true;
    wake_locked();
    pthread_mutex_unlock(&g_save_load_lock);
    pmo_rwl_write_unlock(&g_load_req_lock);
}
void drop_save_request() {
    pthread_mutex_lock(&g_save_load_lock);
    g_save_req = false;
    wake_locked();
    pthread_mutex_unlock(&g_save_load_lock);
}
void drop_load_request() {
    pmo_rwl_write_lock(&g_load_req_lock);
    pthread_mutex_lock(&g_save_load_lock);
    g_load_req = false;
    wake_locked();
    pthread_mutex_unlock(&g_save_load_lock);
    pmo_rwl_write_unlock(&g_load_req_lock);
}
void wait_save_finish() {
    pthread_mutex_lock(&g_save_load_lock);
    while (g_save_req && !g_quit) pthread_cond_wait(&g_save_load_cond, &g_save_load_lock);
    pthread_mutex_unlock(&g_save_load_lock);
}
void wait_load_finish() {
    pthread_mutex_lock(&g_save_load_lock);
    while (g_load_req && !g_quit) pthread_cond_wait(&g_save_load_cond, &g_save_load_lock);
    pthread_mutex_unlock(&g_save_load_lock);
}
void wait_save_load_finish() {
    pthread_mutex_lock(&g_save_load_lock);
    while ((g_save_req || g_load_req) && !g_quit)
        pthread_cond_wait(&g_save_load_cond, &g_save_load_lock);
    pthread_mutex_unlock(&g_save_load_lock);
}
bool epg_load_pending() {
    pmo_rwl_read_lock(&g_load_req_lock);
    pthread_mutex_lock(&g_save_load_lock);
    bool pending = g_load_req;
    pthread_mutex_unlock(&g_save_load_lock);
    pmo_rwl_read_unlock(&g_load_req_lock);
    return pending;
}
uint32_t epg_load_count() { return g_load_flag; }
void epg_set_after_load(void (*after_load)(bool)) { g_after_load = after_load; }

// ---- save and load ----

void save_main() {
    std::unique_lock<std::mutex> hold(g_ram_mtd_mutex);
    if (g_ram.pending) {
        EPG_LOG("[SV] ***EPG SAVE SKIP***\n");
        EPG_LOG("save is skipped\n\n");
        return;
    }
    if (g_epgRamMtdBuf.empty()) {
        EPG_LOG("[ERR] epg save buf is NULL!!\n");
        return;
    }
    const uint8_t wave_no = epg_current_wave();
    EpgWave& wave = epg_wave(wave_no);
    uint32_t t0 = pmo_time_get_msec();
    EpgStreamCursor c = set_stream(g_epgRamMtdBuf.data(), wave.max_save ? wave.max_save : epg_stream::kHeaderSize);
    pmo_rwl_read_lock(epg_data_lock());
    save_epg_to_stream(&wave.store, &c, EpgStreamRequest{kStreamSave, wave.store.wave, 0}, 0);
    pmo_rwl_read_unlock(epg_data_lock());
    EPG_LOG("[SV] epg to stream need %d(s)\n", static_cast<int>((pmo_time_get_msec() - t0) / 1000));
    hold.unlock();
    int32_t h = _ram_mtd_open(g_mtdDev, wave.partition, PMO_MTD_MODE_WRITE);
    if (h < 0) {
        EPG_LOG("[WARN] _ram_mtd_open() = %d\n", h);
        return;
    }
    {
        std::lock_guard<std::mutex> again(g_ram_mtd_mutex);
        g_ram.size = c.count;
        g_ram.wave = wave_no;
    }
    _ram_mtd_close(h);
    EPG_LOG("[SV] save data to flash need %d(s)\n", 0);
}

static void load_main(EpgWave& wave) {
    std::lock_guard<std::mutex> hold(g_cache_mutex);
    uint32_t length = 0;
    if (wave.image_length != 0 || !MacPD_isExistSavedData(wave.saved_name, &length) || length == 0)
        return;
    if (wave.image.empty()) {
        EPG_LOG("[ERR] saving buf is NULL\n");
        return;
    }
    uint32_t got = 0;
    MacPD_LoadData(wave.saved_name, wave.image.data(), wave.max_save, &got);
    wave.image_length = std::min(got, wave.max_save);
    EPG_LOG("load total size is %d\n", wave.image_length);
    EpgReadCursor c{wave.image.data(), 0, wave.image_length, false};
    load_stream_to_epg(&wave.store, &c);
    EPG_LOG("[LD]  load data to memory list need %d (s)\n", 0);
}

void load_epg_data() {
    pmo_rwl_write_lock(epg_data_lock());
    for (uint8_t w : {3, 1, 2}) load_main(epg_wave(w));
    pmo_rwl_write_unlock(epg_data_lock());
}

// ---- clears ----

static void clear_partition(uint8_t wave) {
    int32_t h = pmo_mtd_open(g_mtdDev, epg_wave(wave).partition, PMO_MTD_MODE_WRITE);
    if (h < 0) {
        EPG_LOG("[ERR] can not open %d partation\n", wave - 1);
        return;
    }
    pmo_mtd_clear(static_cast<uint32_t>(h));
    pmo_mtd_close(static_cast<uint32_t>(h));
    MacPD_removeSaveData(epg_wave(wave).saved_name);
}

static void forget_staged_locked(bool only_partition, uint32_t partition) {
    if (g_ram.handle < 0) return;
    if (only_partition && g_ram.ptt_num != partition) return;
    if (g_ram.pending) pmo_mtd_close(static_cast<uint32_t>(g_ram.handle));
    g_ram = RamMtd{};
}

uint32_t EPG_Clear() {
    {
        std::lock_guard<std::mutex> hold(g_ram_mtd_mutex);
        forget_staged_locked(false, 0);
    }
    for (uint8_t w = 1; w <= 3; ++w) {
        pmo_rwl_write_lock(epg_data_lock());
        epg_clear_withoutlock(epg_store_of(w));
        pmo_rwl_write_unlock(epg_data_lock());
        clear_partition(w);
    }
    return 0;
}

uint32_t EPG_Clear_Data_Current_Wave() {
    uint8_t source = 0;
    DRTPF_Model_System_GetInputSource(&source);
    if (source < 1 || source > 3) {
        EPG_LOG("[ERR] wave is not DTV! input_source is %d\n", source);
        return kEpgInconsistent;
    }
    pmo_rwl_write_lock(epg_data_lock());
    epg_clear_withoutlock(epg_store_of(source));
    pmo_rwl_write_unlock(epg_data_lock());
    {
        std::lock_guard<std::mutex> hold(g_ram_mtd_mutex);
        forget_staged_locked(true, epg_wave(source).partition);
    }
    clear_partition(source);
    return 0;
}

// ---- lifetime ----

uint32_t Epg_PersistInitialize() {
    try {
        g_epgRamMtdBuf.assign(kStagingBytes, 0);
    } catch (...) {
        EPG_LOG("[ERR] memory is not enough! for _epgRamMtdBuf\n");
        return kEpgNoMemory;
    }
    {
        std::lock_guard<std::mutex> hold(g_ram_mtd_mutex);
        g_ram = RamMtd{};
    }
    pmo_rwl_init(&g_load_req_lock);
    pthread_mutex_lock(&g_save_load_lock);
    g_save_req = g_load_req = g_notify_loaded = g_quit = false;
    pthread_mutex_unlock(&g_save_load_lock);
    g_load_flag = 0;
    g_after_load = nullptr;
    return 0;
}

int32_t Epg_SaveTaskCreate(bool running) {
    // The first thing the task does once released is the start-up load.
    set_load_request(false);
    g_task = pmo_task_create("EpgManager_Save_Load", epg_save_task,
                             running ? PMO_TASK_STATE_RUNNING : PMO_TASK_STATE_HELD, 0, 0);
    return g_task < 0 ? g_task : 0;
}

void Epg_PersistFinalize() {
    if (g_task >= 0 && pmo_task_getstat(g_task) == PMO_TASK_STATE_RUNNING) {
        wait_save_finish();
        // The next process must find every saved byte.
        while (epg_staged_write_pending()) pmo_task_delay(200);
    }
    pthread_mutex_lock(&g_save_load_lock);
    g_quit = true;
    wake_locked();
    pthread_mutex_unlock(&g_save_load_lock);
    if (g_task >= 0) pmo_task_join(g_task);
    g_task = -1;
    {
        std::lock_guard<std::mutex> hold(g_ram_mtd_mutex);
        if (g_ram.handle >= 0) pmo_mtd_close(static_cast<uint32_t>(g_ram.handle));
        g_ram = RamMtd{};
    }
    EPG_LOG("[SV] free(_epgRamMtdBuf)\n");
    std::vector<uint8_t>().swap(g_epgRamMtdBuf);
    pmo_rwl_destroy(&g_load_req_lock);
}

}  // namespace epg
