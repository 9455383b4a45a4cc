// Small device modules (see pd_small.h).
#include "tuner-server/device/av/pd_small.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/foundation/paths.h"
#include "tuner-server/device/av/fmb_lsi.h"
#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/events/pd_pref_access.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

namespace {

// Answers the small device interfaces that the models call: many functions return a fixed value,
// and a few do real work. LSI register access goes to the fmb layer, with writes under one mutex.
// The player controller brings the filter and AV modules up and down together and keeps one flag
// in a preference byte. The path generator turns a resource name into an allocated path, which its
// own free call takes back, and the watchdog switches create or remove a marker file under the
// store root.
constexpr const char *kSrc = "pd_player";
// Serialises LSI register writes. The streaming device keeps its own mutex private, and on
// this host nothing calls the LSI accessors, so they share this one.
pthread_mutex_t g_ostra_mutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t g_player_debug = 0;

void not_support(const char *func) { pmo_printf("not support. %s()\n", func); }

std::string store_file(const char *name) { return quarn::paths::join(quarn::paths::store_root(), name); }
// Any stat failure counts as missing, so a file behind an unreadable directory is treated like one
// that is not there.
bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" {

// Reads do not take the mutex, so a reader that needs a stable value across several registers has
// to hold the API lock itself.
int32_t DRTPF_PD_Ostra_read_lsi_register(uint32_t address, uint16_t *value) {
    fmb::glsi(address, value);
    return 0;
}
int32_t DRTPF_PD_Ostra_write_lsi_register(uint32_t address, uint16_t value) {
    // The mutex is not recursive: a thread that already holds it through the API lock would block
    // here for good.
    pthread_mutex_lock(&g_ostra_mutex);
    fmb::slsi(address, value);
    pthread_mutex_unlock(&g_ostra_mutex);
    return 0;
}
void DRTPF_PD_Ostra_api_lock(void) { pthread_mutex_lock(&g_ostra_mutex); }
void DRTPF_PD_Ostra_api_unlock(void) { pthread_mutex_unlock(&g_ostra_mutex); }
void DRTPF_PD_Ostra_DEBUG_print_pid_param(void) {
    for (uint32_t i = 0; i < 9; ++i) {
        // Zeroed on each turn, so a register that yields nothing prints 0000 and not the value of
        // the one before.
        uint32_t v = 0;
        fmb::gparam(0x1028 + 2 * i, 0, 16, &v);
        pmo_printf("pid_%02x = %04x\n", 0x05 + i, v);
    }
}
int32_t DRTPF_PD_Ostra_IsTranscoding(void) {
    int32_t live = 0, rec = 0, dmx = 0;
    DRTPF_PD_Tessim_GetStates(&live, &rec, &dmx);
    // A live or recording state above 2 counts as transcoding. The third state is fetched only
    // because the call fills all three.
    return (rec > 2 || live > 2) ? 1 : 0;
}
int32_t DRTPF_PD_Ostra_HasTranscoder(void) { return MacPD_hasTranscoder() ? 1 : 0; }

extern "C" void pd_demux_stream_link_attach(int on);

int32_t DRTPF_PD_Player_Initialize(void) {
    // The audio, video and demux mutexes are statically initialised.
    PD_Filter_Initialize();
    // The filter controller comes up first because the AV controller owns PID filters in it.
    PD_Av_Initialize();
    g_player_debug = 0;
    return 0;
}
int32_t DRTPF_PD_Player_Finalize(void) {
    // The receive thread stops handing blocks to the demux (waiting for one in flight) before
    // the filters the demux feeds go.
    pd_demux_stream_link_attach(0);
    PD_Filter_Finalize();
    PD_Av_Finalize();
    return 0;
}
int32_t DRTPF_PD_Player_SetSTCControl(uint32_t) { return 0; }
int32_t DRTPF_PD_Player_SetClockFrequency(uint32_t) { return 0; }
int32_t DRTPF_PD_Player_GetClockFrequency(uint32_t *hz) {
    // A fixed 270,000,000, whatever was passed to the setter, which ignores its argument.
    if (hz) *hz = 270000000u;
    return 0;
}
int32_t DRTPF_PD_Player_SetPlaybackMode(uint32_t) {
    not_support(__func__);
    return 0;
}
int32_t DRTPF_PD_Player_isWatchTvWithRecTunerUnit(void) {
    uint8_t b = 0;
    // Cleared again after a failed read, so a partly filled byte cannot pass for a yes. Only
    // exactly 0xA1 counts as set.
    if (DRTPF_PD_Pref_GetData(DRTPF_PREF_OFFSET_WATCH_TV_WITH_REC_TUNER, &b, 1) != 0) b = 0;
    return b == 0xA1 ? 1 : 0;
}
int32_t DRTPF_PD_Player_Set_WatchTvWithRecTunerUnit(int32_t flag) {
    const uint8_t b = flag ? 0xA1 : 0;
    DRTPF_PD_Pref_SetData(DRTPF_PREF_OFFSET_WATCH_TV_WITH_REC_TUNER, &b, 1);
    // Flushed at once, so the choice does not wait for a later write of the preferences.
    DRTPF_PD_Pref_Flush();
    return 0;
}
uint8_t DRTPF_PD_Player_GetDebugFlag(void) { return g_player_debug; }

int32_t DRTPF_PD_JPEG_Initialize(void) { return 0; }
int32_t DRTPF_PD_JPEG_SetConfig(void *) { return 0; }
int32_t DRTPF_PD_JPEG_GetConfig(void *) { return 0; }
int32_t DRTPF_PD_JPEG_LockFileList(void) { return 0; }
int32_t DRTPF_PD_JPEG_UnlockFileList(void) { return 0; }
// The list of names in the header expands once into declarations and here into definitions, so a
// name added there gets both. The stubs report success after their console line.
#define PD_JPEG_DEFINE(name)                                   \
    int32_t DRTPF_PD_JPEG_##name(void *, void *, void *) {     \
        not_support("DRTPF_PD_JPEG_" #name);                   \
        return 0;                                              \
    }
PD_JPEG_UNSUPPORTED(PD_JPEG_DEFINE)
#undef PD_JPEG_DEFINE

char *PD_PathGenerator_CreateFor(const char *fwid, int32_t use_default, const char *name) {
    // A missing name gives null here, as do an overlong path and a failed allocation further down,
    // so callers need a single check.
    if (!name) return nullptr;
    const std::string data = quarn::paths::store_root() + "/";
    // The 256 bytes cover the part after the data path and the terminator. With a data path of 5
    // characters the buffer has 261 bytes and the path may have up to 260.
    const size_t size = data.size() + 256;
    std::string path = data + "bin/resources/" + (fwid ? fwid : "default") + "/" + name;
    // The fallback is not tested for existence, so the result can name a file that is missing from
    // both folders.
    if (!use_default && !exists(path)) path = data + "bin/resources/default/" + name;
    if (path.size() > data.size() + 255) return nullptr;
    // The zero fill supplies the terminator, since only the characters are copied. The C allocator
    // is needed because the free call uses std::free.
    char *buf = static_cast<char *>(std::calloc(size, 1));
    if (buf) std::memcpy(buf, path.data(), path.size());
    return buf;
}

char *DRTPF_PD_PathGenerator_Create(const char *name) {
    static std::once_flag once;
    static char fwid[64];
    static int32_t use_default = 0;
    // The product id is looked up once per process, also when several threads ask first at the
    // same time, and both values stay fixed afterwards.
    std::call_once(once, [] {
        int32_t number = 0;
        const char *id = DRTPF_PD_GetPRODUCTFWID(&number, &use_default);
        // Copied into static storage and cut to 63 characters if longer. A null id falls back to
        // the default folder's name.
        std::snprintf(fwid, sizeof fwid, "%s", id ? id : "default");
    });
    return PD_PathGenerator_CreateFor(fwid, use_default, name);
}
void DRTPF_PD_PathGenerator_Free(char *path) { std::free(path); }

int32_t PD_WatchDog_Initialize(void) {
    (void)exists(store_file(PD_WATCHDOG_MARKER));
    return 0;
}
int32_t PD_WatchDog_Start(void) {
    (void)exists(store_file(PD_WATCHDOG_MARKER));
    return 0;
}
int32_t PD_WatchDog_Stop(void) { return 0; }
int32_t PD_WatchDog_Reset(void) { return 0; }
void WatchDog_Enable_debug(void) {
    const std::string m = store_file(PD_WATCHDOG_MARKER);
    // Enabling means removing the marker. The message says that this counts from the next start
    // on.
    if (exists(m)) unlink(m.c_str());
    pmo_printf("次回起動時からwatchdogは有効になります\n");
}
void WatchDog_Disable_debug(void) {
    const std::string m = store_file(PD_WATCHDOG_MARKER);
    if (exists(m)) return;
    // The folder has to exist first, because fopen creates only the file. The marker stays empty:
    // its presence is what is tested.
    quarn::paths::make_dirs(quarn::paths::join(quarn::paths::store_root(), "setting"));
    FILE *f = std::fopen(m.c_str(), "w");
    if (f) {
        std::fclose(f);
        return;
    }
    pmo_printf("%s[%4d] error : cannot create a marker file to disable watchdog.\n", kSrc, __LINE__);
}
void WatchDog_Debug(int32_t command) {
    switch (command) {
        case 1: break;  // stopping the watchdog timer: there is none on this host
        case 2: WatchDog_Disable_debug(); break;
        case 3: WatchDog_Enable_debug(); break;
        default:
            pmo_printf("usage:\n");
            pmo_printf("    -> watchdog [cmd]\n");
            pmo_printf("          cmd = 1 : stop watch dog timer.\n");
            pmo_printf("                2 : set marker file to disable watch dog timer.\n");
            pmo_printf("                3 : remove a marker file to disable watch dog timer.\n");
    }
}

int32_t DRTPF_PD_USB_Initialize(void) { return 0; }
int32_t DRTPF_PD_USB_Finalize(void) { return 0; }
int32_t DRTPF_PD_USB_GetFileNum(void) { return 0; }
int32_t DRTPF_PD_USB_SelectDevice(uint32_t) { return 0; }
int32_t DRTPF_PD_USB_OpenDir(const char *) { return 0; }
int32_t DRTPF_PD_USB_OpenFile(const char *) { return 0; }
int32_t DRTPF_PD_USB_DetectUpdater(void) { return 0; }
// Reports the search as finished at once, so a caller that polls for its end does not wait.
int32_t DRTPF_PD_USB_GetDetectUpdaterFinished(void) { return 1; }
int32_t DRTPF_PD_USB_WriteToUSB(void) { return 1; }
int32_t DRTPF_PD_USB_ReadFromUSB(void) { return 1; }
int32_t DRTPF_PD_USB_ReadFile(void *, uint32_t) { return -1; }
int32_t DRTPF_PD_USB_GetCapacityForRec(void) { return -1; }
// The cast keeps the bit pattern, so callers see a negative number, the same value as
// PD_AV_BAD_ARGUMENT.
int32_t DRTPF_PD_USB_ReadDir(void *) { return static_cast<int32_t>(0x80000001u); }
int32_t DRTPF_PD_USB_ReadSectorForRec(uint64_t, void *, uint32_t) { return static_cast<int32_t>(0x80000001u); }
int32_t DRTPF_PD_USB_WriteSectorForRec(uint64_t, const void *, uint32_t) { return static_cast<int32_t>(0x80000001u); }
int32_t DRTPF_PD_USB_GetRecPortHddInfo(void *) { return static_cast<int32_t>(0x80000001u); }
void DRTPF_PD_USB_GetVolumeLabel(uint32_t, char *label) {
    // An empty label, so the caller's buffer needs room for at least the terminator.
    if (label) label[0] = '\0';
}
void DRTPF_PD_USB_GetOverCurrentDetect(uint8_t *over_current) {
    if (over_current) *over_current = 0;
}
void DRTPF_PD_USB_StartDetect(void) {}
void DRTPF_PD_USB_SetNotifyDetecting(void *) {}
void DRTPF_PD_USB_SetNotify(void *) {}
void DRTPF_PD_USB_SetNotifyError(void *) {}
void DRTPF_PD_USB_CloseDir(void) {}
void DRTPF_PD_USB_CloseFile(void) {}
void DRTPF_PD_USB_SetNotifyDetectingForRec(void *) {}
void DRTPF_PD_USB_SetNotifyForRec(void *) {}
void DRTPF_PD_USB_SetDeviceForRec(uint32_t) {}
void DRTPF_PD_USB_SetFunctionIsNeedHddReadyForRec(void *) {}
// Writes nothing, so the caller has to set its output before the call.
void DRTPF_PD_USB_GetConnect(void *) {}
void DRTPF_PD_USB_SetHighSpeedTestMode(uint32_t) {}
void DRTPF_PD_USB_DBG_PrintConectedDevices(void) {}
void DRTPF_PD_USB_DBG_Dump(void) {}

}  // extern "C"
