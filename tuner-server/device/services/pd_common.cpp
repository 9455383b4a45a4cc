// Common part of the device layer; see pd_common.h.
#include "tuner-server/device/services/pd_common.h"

#include <sys/random.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/foundation/paths.h"
#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/events/pd_pref_access.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/ts_partializer.h"
#include "tuner-server/device/services/communication_controller.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/device/services/pd_neighbours.h"
#include "tuner-server/device/submicom/submicom.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

// Builds the device layer's one identity record, g_id, and answers version, maker and model
// questions from it. DRTPF_PD_LoadIdentity has to run first, because until then the getters read a
// zeroed record; DRTPF_PD_Initialize runs it before it starts the device modules. The firmware id
// is worked out separately, at its first request, and then kept under its own lock. Unique
// identities, the product generation and the preference resets keep no copy here: each call goes
// to the platform store or the preference block. Resources are read through zlib streams whose
// handles belong to the caller.
uint8_t g_pd_log[PD_LOG_MODULE_COUNT];

namespace {

constexpr const char* kSrc = "pd_common";

// One record holds both sources: the version fields come from version.dat and the bundle version,
// the ids and info texts from the initial-setting block. The suffix has room for 16 characters and
// a zero.
struct Identifier {
    uint8_t major, minor, subminor;
    char rel_stage;
    uint8_t rel_no;
    char suffix[17];
    uint16_t contents_version;
    uint8_t maker_id, model_id;
    char product_info[64];
    char panel_info[64];
};
Identifier g_id;

// The product firmware id, fixed at its first use.
std::mutex g_fwid_lock;
// Set last, under g_fwid_lock, once the three values below are filled in; while it is false they
// mean nothing.
bool g_fwid_known = false;
int32_t g_fwid_number = 0;
int32_t g_fwid_default = 0;
const char* g_fwid = nullptr;

// The position in this table is the firmware number found in the initial settings, so entries must
// keep their order and new ones go at the end.
constexpr const char* kFwIds[] = {"QVX_BRISCA_R",       "QVX_BRISCA_LITE",    "QVX_BRISCA_W",
                                  "QVX_BRISCA_T480",    "QVX_BRISCA_N510L",   "QVX_BRISCA_N512",
                                  "QVX_BRISCA_N512_ES1", "QVX_BRISCA_LITE_2"};

// The source field need not end with a zero: the scan stops at src_size or one below dst_size,
// whichever is smaller. A 64-byte field without a zero, copied into a 64-byte buffer, gives 63
// characters and the terminator.
void copy_text(char* dst, size_t dst_size, const uint8_t* src, size_t src_size) {
    size_t n = strnlen(reinterpret_cast<const char*>(src), std::min(dst_size - 1, src_size));
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// A key of version.dat: letters, digits, '_', '.' and '-'.
bool key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-'; }

// Fills the version fields of g_id from lines of the form KEY: value. A key without a line leaves
// its field at the zero set by DRTPF_PD_LoadIdentity, and without the file that holds for every
// version field, major and minor included.
void read_version_file(uint8_t bundle[3]) {
    char path[1024] = {};
    MacPD_getVersionName(path, sizeof path);
    FILE* f = path[0] ? std::fopen(path, "r") : nullptr;
    if (!f) {
        pmo_printf("\n### fail to open 'version.dat' ###\n\n");
        return;
    }
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        // Only a '#' in the first column marks a remark; blank lines and lines without a colon are
        // skipped as well.
        if (line[0] == '#') continue;
        if (std::strspn(line, " \t\r\n") == std::strlen(line)) continue;
        char* colon = std::strchr(line, ':');
        if (!colon) continue;
        char* k = line;
        while (*k == ' ' || *k == '\t') k++;
        // The key ends at the first character that is not a key character, so blanks before the
        // colon do no harm: "MAJOR : 1" still yields "MAJOR". The value starts after the first
        // colon and may itself contain colons.
        char* ke = k;
        while (ke < colon && key_char(*ke)) ke++;
        std::string key(k, ke);
        char* v = colon + 1;
        while (*v == ' ' || *v == '\t') v++;
        std::string value(v);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        // For these three keys the text in the file is not used. The line only switches the field
        // on, and the number comes from the bundle version.
        if (key == "MAJOR") {
            g_id.major = bundle[0];
        } else if (key == "MINOR") {
            g_id.minor = bundle[1];
        } else if (key == "SUBMINOR") {
            g_id.subminor = bundle[2];
        } else if (key == "RELSTAGE") {
            g_id.rel_stage = value.empty() ? '\0' : value[0];
        } else if (key == "RELNO") {
            // Base 0 lets the file use decimal, 0x-prefixed hexadecimal or octal with a leading 0,
            // so "010" is stored as 8. Text that is not a number gives 0.
            g_id.rel_no = static_cast<uint8_t>(std::strtol(value.c_str(), nullptr, 0));
        } else if (key == "SUFFIX") {
            std::snprintf(g_id.suffix, sizeof g_id.suffix, "%.16s", value.c_str());
        } else if (key == "CONTENTS_VERSION") {
            g_id.contents_version = static_cast<uint16_t>(std::strtol(value.c_str(), nullptr, 0));
        } else {
            pmo_printf("unknown item of version %s:%s\n", key.c_str(), value.c_str());
        }
    }
    std::fclose(f);
}

// Shared ending of the version getters. snprintf answers the full text length even when it cuts,
// hence the limit: "1.2.3" into 4 bytes writes "1.2", and *len becomes 3, not 5. Bad arguments
// leave both outputs untouched.
void copy_out(char* buf, uint32_t size, uint32_t* len, const char* text) {
    if (!buf || !len || size == 0) return;
    int n = std::snprintf(buf, size, "%s", text);
    *len = static_cast<uint32_t>(std::min<int>(n, static_cast<int>(size) - 1));
}

// Loads a stored identity of `length` bytes; -1 when none is stored. The loaded bytes end
// with a forced zero; the answer is the position of the first zero plus 1.
int32_t read_unique_id(const char* name, void* buf, uint32_t length) {
    if (!MacPD_isExistSavedUniqueID(name)) return -1;
    uint32_t got = 0;
    MacPD_LoadUniqueID(name, buf, length, &got);
    got = std::min(got, length);
    auto* p = static_cast<uint8_t*>(buf);
    // The last byte is given up for the terminator, so a 33-byte identity carries at most 32
    // characters. The count returned includes the zero: "ABC" in a 12-byte buffer answers 4.
    p[length - 1] = 0;
    for (uint32_t i = 0; i < got; i++) {
        if (p[i] == 0) return static_cast<int32_t>(i + 1);
    }
    // Reached only when fewer bytes than the buffer holds were loaded and none of them is zero.
    return static_cast<int32_t>(got);
}

// Creates the counter with 0 when it is absent or empty, so even a plain query can write to the
// store.
int32_t load_product_generation() {
    uint32_t len = 0;
    if (!MacPD_isExistSavedData(PD_PRODUCT_GENERATION_NAME, &len) || len == 0) {
        int32_t zero = 0;
        MacPD_SaveData(PD_PRODUCT_GENERATION_NAME, &zero, sizeof zero);
    }
    int32_t value = 0;
    MacPD_LoadData(PD_PRODUCT_GENERATION_NAME, &value, sizeof value, &len);
    return value;
}

// Each length must stay within the 200 bytes of the zero array. The answer is the flush result
// alone; the results of the single writes are not gathered.
uint32_t zero_items(const std::initializer_list<std::pair<uint32_t, uint32_t>>& items) {
    static const uint8_t zeros[200] = {};
    for (auto [offset, length] : items) DRTPF_PD_Pref_SetData(offset, zeros, length);
    return static_cast<uint32_t>(DRTPF_PD_Pref_Flush());
}

}  // namespace

// ---- Initialisation --------------------------------------------------------------------------

void DRTPF_PD_LoadIdentity(void) {
    // Starting from an empty record keeps values of an earlier load from surviving when a key or
    // the whole block is absent this time.
    g_id = Identifier{};
    uint8_t bundle[3] = {};
    MacPD_getBundleVersion(&bundle[0], &bundle[1], &bundle[2]);
    read_version_file(bundle);

    const uint8_t* block = nullptr;
    DRTPF_PD_InitSet_GetInitialSettingPointer(&block);
    // Without an initial-setting block the maker and model ids stay 0 and both info texts stay
    // empty.
    if (block) {
        copy_text(g_id.product_info, sizeof g_id.product_info, block + 96, 64);
        copy_text(g_id.panel_info, sizeof g_id.panel_info, block + 160, 64);
        g_id.maker_id = block[84];
        g_id.model_id = block[88];
    }
}

uint32_t DRTPF_PD_Initialize(void) {
    // Taken from the initial settings up front and handed to DRTPF_PD_Tessim_Initialize near the
    // end.
    uint32_t start_values[2] = {pd_initset_word(2864), pd_initset_word(2904)};
    DRTPF_PD_LoadIdentity();

    uint32_t ret = 0;
    // A failing module does not stop the ones after it. The results are ORed together, so the sum
    // tells only that something failed, not what: 0x80000001 and 0x80000004 combine to 0x80000005.
    // The Wi-Fi start adds nothing to it.
    ret |= DRTPF_PD_IO_Initialize();
    ret |= static_cast<uint32_t>(DRTPF_PD_Demux_Initialize());
    ret |= static_cast<uint32_t>(DRTPF_PD_Player_Initialize());
    DRTPF_PD_Wifi_Initialize();
    ret |= DRTPF_PD_Communication_Initialize();
    ret |= static_cast<uint32_t>(DRTPF_PD_USB_Initialize());
    ret |= static_cast<uint32_t>(DRTPF_PD_JPEG_Initialize());
    ret |= static_cast<uint32_t>(DRTPF_PD_Recorder_Initialize());
    ret |= static_cast<uint32_t>(DRTPF_PD_Tessim_Initialize(start_values));
    ret |= static_cast<uint32_t>(DRTPF_PD_TS_Partializer_Initialize());
    return ret;
}

uint32_t DRTPF_PD_Finalize(void) {
    // Shut-down also runs to its end whatever a module answers, with the results ORed as at the
    // start.
    uint32_t ret = 0;
    ret |= static_cast<uint32_t>(DRTPF_PD_Tuner_Finalize());
    ret |= DRTPF_PD_IO_Finalize();
    ret |= static_cast<uint32_t>(DRTPF_PD_Demux_Finalize());
    ret |= static_cast<uint32_t>(DRTPF_PD_Player_Finalize());
    ret |= DRTPF_PD_Communication_Finalize();
    ret |= static_cast<uint32_t>(DRTPF_PD_Recorder_Finalize());
    ret |= static_cast<uint32_t>(DRTPF_PD_USB_Finalize());
    ret |= static_cast<uint32_t>(DRTPF_PD_Tessim_Finalize());
    return ret;
}

void DRTPF_PD_SetLogLevel(uint32_t module, uint32_t level) {
    // Only the low 8 bits of both arguments count. Module 0 sets the level of the whole table, and
    // numbers from PD_LOG_MODULE_COUNT up are ignored.
    uint8_t m = static_cast<uint8_t>(module);
    uint8_t l = static_cast<uint8_t>(level);
    if (m == 0) {
        std::memset(g_pd_log, l, sizeof g_pd_log);
    } else if (m < PD_LOG_MODULE_COUNT) {
        g_pd_log[m] = l;
    }
}

// ---- Versions --------------------------------------------------------------------------------

void DRTPF_PD_GetMainVersionString(char* buf, uint32_t size, uint32_t* len) {
    if (!buf || !len || size == 0) return;
    char text[64];
    // A subminor of 0 is left out of the text. Version 2.1.3, stage R, number 5, suffix "a" reads
    // "M2.1.3-R5a"; with subminor 0 it is "M2.1-R5a". An unset stage is a zero character and ends
    // the text there, so an empty record reads "M0.0-".
    if (g_id.subminor != 0) {
        std::snprintf(text, sizeof text, "M%d.%d.%d-%c%d%s", g_id.major, g_id.minor, g_id.subminor,
                      g_id.rel_stage, g_id.rel_no, g_id.suffix);
    } else {
        std::snprintf(text, sizeof text, "M%d.%d-%c%d%s", g_id.major, g_id.minor, g_id.rel_stage,
                      g_id.rel_no, g_id.suffix);
    }
    copy_out(buf, size, len, text);
}

void DRTPF_PD_GetKernelVersionString(char* buf, uint32_t size, uint32_t* len) {
    // The text takes 8 bytes with its zero. A smaller buffer gets nothing at all, not a shortened
    // text, and *len keeps its old value.
    if (!buf || !len || size < 8) return;
    std::memcpy(buf, "0.0.0.0", 8);
    *len = 7;
}

void DRTPF_PD_GetVersionString(char* buf, uint32_t* len) {
    if (!buf || !len) return;
    char main_version[64] = {};
    char kernel[16] = {};
    uint32_t n = 0;
    DRTPF_PD_GetMainVersionString(main_version, sizeof main_version, &n);
    DRTPF_PD_GetKernelVersionString(kernel, sizeof kernel, &n);
    char text[128];
    std::snprintf(text, sizeof text, "%s | K%s", main_version, kernel);
    // The size is fixed at 128 because the function takes none; the caller must supply that much.
    copy_out(buf, 128, len, text);
}

void DRTPF_PD_GetFullVersionString(char* buf, uint32_t* len) {
    if (!buf || !len) return;
    char version[128] = {};
    uint32_t n = 0;
    DRTPF_PD_GetVersionString(version, &n);
    char text[128];
    std::snprintf(text, sizeof text, "%s | %s", version, "Rev.unknown");
    copy_out(buf, 128, len, text);
}

void DRTPF_PD_GetMajorMinorSubminorVersionString(char* buf, uint32_t size, uint32_t* len) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d", g_id.major, g_id.minor, g_id.subminor);
    copy_out(buf, size, len, text);
}

uint32_t DRTPF_PD_GetSimpleVersionString(char* buf, uint32_t size) {
    // Stays 0 when the buffer is null or its size is 0, because copy_out then returns before it
    // sets the length.
    uint32_t len = 0;
    DRTPF_PD_GetMajorMinorSubminorVersionString(buf, size, &len);
    return len;
}

int32_t DRTPF_PD_GetKernelVersion(void) {
    const char* text = "0.0.0.0";
    return text[0] ? std::atoi(text) : -1;
}

uint32_t DRTPF_PD_GetSubmicomVersion(uint8_t out[4]) {
    if (!out) return PD_RET_BAD_ARG;
    uint32_t ret = DRTPF_Model_Subm_GetRev(out);
    // A first revision byte of 0 is taken as no answer yet: one pause, then one second attempt,
    // whose result replaces the first. A caller can therefore be held up for the whole pause.
    if (out[0] == 0) {
        pmo_task_delay(1000);
        ret = DRTPF_Model_Subm_GetRev(out);
    }
    return ret;
}

void DRTPF_PD_GetSubmicomVersionString(char* buf, uint32_t size, uint32_t* len) {
    if (!buf || !len || size == 0) return;
    // Zeroed first, since the read result is not looked at and the text is printed from these
    // bytes either way.
    uint8_t rev[4] = {};
    DRTPF_PD_GetSubmicomVersion(rev);
    char text[32];
    std::snprintf(text, sizeof text, "S%d.%d-%d.%d", rev[0], rev[1], rev[2], rev[3]);
    copy_out(buf, size, len, text);
}

// Only the low 12 bits are the version: a stored 0x1234 answers 0x234.
uint16_t DRTPF_PD_GetContentsVersion(void) { return g_id.contents_version & 0x0FFF; }

uint32_t DRTPF_PD_GetMainVersion(uint8_t out[5]) {
    if (!out) return PD_RET_BAD_ARG;
    out[0] = g_id.major;
    out[1] = g_id.minor;
    out[2] = g_id.subminor;
    out[3] = static_cast<uint8_t>(g_id.rel_stage);
    out[4] = g_id.rel_no;
    return 0;
}

// Both ways of handing out the suffix give a pointer into g_id. The caller must not free it, and
// the text behind it changes when the identity is loaded or reset again. A null out is accepted
// and just leaves the numbers out.
const char* DRTPF_PD_GetMainVersionPlusSuffix(uint8_t out[5], const char** suffix) {
    DRTPF_PD_GetMainVersion(out);
    if (suffix) *suffix = g_id.suffix;
    return g_id.suffix;
}

const char* DRTPF_PD_GetPRODUCTFWID(int32_t* number, int32_t* use_default) {
    // The lock makes the first caller's lookup complete before another caller sees it. The
    // returned pointer stays valid after the unlock, because it refers to a constant string.
    std::lock_guard<std::mutex> lock(g_fwid_lock);
    if (!g_fwid_known) {
        g_fwid_number = static_cast<int32_t>(pd_initset_word(80));
        // The signed comparison also catches large stored words: 0xFFFFFFFF becomes -1 and selects
        // "default". The number is reported as read, even then.
        if (g_fwid_number >= 0 && g_fwid_number < static_cast<int32_t>(std::size(kFwIds))) {
            g_fwid = kFwIds[g_fwid_number];
            g_fwid_default = 0;
        } else {
            g_fwid = "default";
            g_fwid_default = 1;
        }
        g_fwid_known = true;
        pmo_printf("\n### PRODUCTFWID = %s (%d) ###\n\n", g_fwid, g_fwid_number);
    }
    if (number) *number = g_fwid_number;
    if (use_default) *use_default = g_fwid_default;
    return g_fwid;
}

uint32_t DRTPF_PD_GetProductInfoString(char* buf) {
    // Copies the whole 64-byte field, not just the text, so a shorter buffer would be overrun.
    if (buf) std::memcpy(buf, g_id.product_info, sizeof g_id.product_info);
    return 0;
}

uint32_t DRTPF_PD_GetPanelInfoString(char* buf) {
    if (buf) std::memcpy(buf, g_id.panel_info, sizeof g_id.panel_info);
    return 0;
}

uint8_t DRTPF_PD_GetMakerId(void) { return g_id.maker_id; }
uint8_t DRTPF_PD_GetModelId(void) { return g_id.model_id; }

void show_identifier(void) {
    pmo_printf("major            : %u\n", g_id.major);
    pmo_printf("minor            : %u\n", g_id.minor);
    pmo_printf("rel stage        : %c\n", g_id.rel_stage);
    pmo_printf("rel no           : %d\n", g_id.rel_no);
    pmo_printf("suffix           : %s\n", g_id.suffix);
    pmo_printf("contents_version : 0x%03x\n", g_id.contents_version & 0x0FFF);
    pmo_printf("maker_id         : 0x%02x\n", g_id.maker_id);
    pmo_printf("model_id         : 0x%02x\n", g_id.model_id);
    pmo_printf("product_info     : %s\n", g_id.product_info);
    pmo_printf("panel_info       : %s\n", g_id.panel_info);
}

void DRTPF_PD_ResetCommonForTests(void) {
    g_id = Identifier{};
    std::memset(g_pd_log, 0, sizeof g_pd_log);
    std::lock_guard<std::mutex> lock(g_fwid_lock);
    // Clearing the flag is enough; the next DRTPF_PD_GetPRODUCTFWID call reads the initial
    // settings again and overwrites the other values.
    g_fwid_known = false;
}

// ---- Unique identities -----------------------------------------------------------------------

int32_t DRTPF_PD_SetPcbUniqueId(const char id[PD_UID_PCB_LEN]) {
    MacPD_SaveUniqueID(PD_UID_PCB_NAME, id, PD_UID_PCB_LEN);
    return PD_UID_PCB_LEN;
}

int32_t DRTPF_PD_GetPcbUniqueId(char id[PD_UID_PCB_LEN]) {
    if (!id) return -1;
    return read_unique_id(PD_UID_PCB_NAME, id, PD_UID_PCB_LEN);
}

int32_t DRTPF_PD_SetProductUniqueId(const char id[PD_UID_PRODUCT_LEN]) {
    MacPD_SaveUniqueID(PD_UID_PRODUCT_NAME, id, PD_UID_PRODUCT_LEN);
    return PD_UID_PRODUCT_LEN;
}

// The caller's size bounds every write: a 12-byte serial is cut to fit a smaller buffer,
// and the computer's serial number is copied only within the buffer.
int32_t DRTPF_PD_GetProductUniqueId(char* id, uint32_t size) {
    if (!id || size == 0) return -1;
    // Without a stored serial the buffer receives the platform's serial number, yet the answer is
    // -1. A caller can so tell a substitute from a stored identity.
    if (!MacPD_isExistSavedUniqueID(PD_UID_PRODUCT_NAME)) {
        MacPD_getPlatformSerialNumber(id, size);
        return -1;
    }
    char serial[PD_UID_PRODUCT_LEN] = {};
    int32_t ret = read_unique_id(PD_UID_PRODUCT_NAME, serial, PD_UID_PRODUCT_LEN);
    // The serial is read whole into a local buffer and cut afterwards, so the answer counts the
    // stored text, not the part that fitted. With size 8 an 11-character serial leaves 7
    // characters in id, but the answer is 12.
    uint32_t n = std::min<uint32_t>(size, PD_UID_PRODUCT_LEN);
    std::memcpy(id, serial, n);
    id[n - 1] = '\0';
    return ret;
}

void DRTPF_PD_SetTessimkey(const char* text) {
    if (!text) return;
    pmo_printf("SerialNum: %s\n", text);
    size_t len = std::strlen(text);
    // Eleven characters plus the terminating zero make exactly the PD_UID_PRODUCT_LEN bytes saved
    // below; a shorter text would let the save read past its end.
    if (len != 11) {
        pmo_printf("NG : receive StrLen = %d\n", static_cast<int>(len));
        return;
    }
    MacPD_SaveUniqueID(PD_UID_PRODUCT_NAME, text, PD_UID_PRODUCT_LEN);
    pmo_printf("OK\n");
}

int32_t DRTPF_PD_SetServerUniqueId(const uint8_t id[PD_UID_SERVER_LEN]) {
    // Only instance 0 writes the shared identity. The answer is the length in the other instances
    // and for a null id too, so it does not show whether anything was saved.
    if (id && TunerIFProxy_OwnInstance() == 0) MacPD_SaveUniqueID(PD_UID_SERVER_NAME, id, PD_UID_SERVER_LEN);
    return PD_UID_SERVER_LEN;
}

extern "C" int32_t DRTPF_PD_GetServerUniqueId(uint8_t id[kServerUniqueIdSize]) {
    if (!id) return -1;
    // Instance 0 reads the store directly, while the other instances ask it through the proxy. If
    // nothing is stored, instance 0 answers -1 and leaves id as it was.
    if (TunerIFProxy_OwnInstance() == 0) {
        if (!MacPD_isExistSavedUniqueID(PD_UID_SERVER_NAME)) return -1;
        uint32_t got = 0;
        MacPD_LoadUniqueID(PD_UID_SERVER_NAME, id, PD_UID_SERVER_LEN, &got);
        return static_cast<int32_t>(std::min<uint32_t>(got, PD_UID_SERVER_LEN));
    }
    TunerIFProxyServerIdReply reply{};
    reply.result = -1;
    bool answered = false;
    // Up to 51 attempts with a pause between them, 50 pauses at most, which gives instance 0 time
    // to come up. The call blocks the caller meanwhile.
    for (int i = 0; i < 51; i++) {
        if (TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_SERVER_UNIQUE_ID, 0,
                                         nullptr, &reply) == 0) {
            answered = true;
            break;
        }
        if (i < 50) pmo_task_delay(100);
    }
    if (!answered) {
        PMO_ERR(kSrc, "%s() cannot reach instance 0\n", "DRTPF_PD_GetServerUniqueId");
        // Set again because a failed call may have touched the reply. The copy below then hands
        // out zeros together with -1.
        reply.result = -1;
        std::memset(reply.id, 0, sizeof reply.id);
    }
    std::memcpy(id, reply.id, PD_UID_SERVER_LEN);
    return reply.result;
}

// Reads the system's random source; a source that cannot be read leaves the identity
// all zero (no version bits) and answers -1, so callers never take it for a fresh one.
int32_t DRTPF_PD_GenerateServerUniqueId(uint8_t id[PD_UID_SERVER_LEN]) {
    if (!id) return -1;
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from the bytes it already has.
    while (got < PD_UID_SERVER_LEN) {
        ssize_t n = getrandom(id + got, PD_UID_SERVER_LEN - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::memset(id, 0, PD_UID_SERVER_LEN);
            PMO_ERR(kSrc, "cannot read the random source: %s\n", std::strerror(errno));
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    // Marks the 16 random bytes as a version 4 UUID: the high half of byte 6 becomes 4 and the top
    // two bits of byte 8 become binary 10. For example 0xAB in byte 6 turns into 0x4B, and 0xFF in
    // byte 8 into 0xBF.
    id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
    return 0;
}

int32_t DRTPF_PD_GetServerUniqueIdString(const uint8_t id[PD_UID_SERVER_LEN], char* text) {
    if (!id || !text) return -1;
    // 32 hexadecimal digits, 4 hyphens and the zero make 37 bytes, which text must be able to
    // hold.
    std::snprintf(text, 37,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
                  id[12], id[13], id[14], id[15]);
    return 0;
}

// The first-time Wi-Fi data hold a pass phrase: they live only in the identity store (a
// defaults file of mode 0600) and are never printed.
int32_t DRTPF_PD_SetInitialWifiUniqueData(const uint8_t data[PD_UID_WIFI_LEN]) {
    MacPD_SaveUniqueID(PD_UID_WIFI_NAME, data, PD_UID_WIFI_LEN);
    return PD_UID_WIFI_LEN;
}

int32_t DRTPF_PD_GetInitialWifiUniqueData(uint8_t data[PD_UID_WIFI_LEN]) {
    if (!data || !MacPD_isExistSavedUniqueID(PD_UID_WIFI_NAME)) return -1;
    uint32_t got = 0;
    MacPD_LoadUniqueID(PD_UID_WIFI_NAME, data, PD_UID_WIFI_LEN, &got);
    // These are raw bytes: unlike read_unique_id, no zero is forced at the end, and the answer is
    // the number of bytes loaded.
    return static_cast<int32_t>(std::min<uint32_t>(got, PD_UID_WIFI_LEN));
}

// ---- Product generation, resets, self tests ---------------------------------------------------

uint32_t DRTPF_PD_GetProductGeneration(int32_t* out) {
    int32_t v = load_product_generation();
    if (out) *out = v;
    return 0;
}

void DRTPF_PD_IncreaseProductGeneration(void) {
    int32_t v = load_product_generation() + 1;
    MacPD_SaveData(PD_PRODUCT_GENERATION_NAME, &v, sizeof v);
}

void DRTPF_PD_ShowProductGeneration_DBG(void) {
    pmo_printf(" product generation = %d\n", load_product_generation());
}
void DRTPF_PD_IncreaseProductGeneration_DBG(void) { DRTPF_PD_IncreaseProductGeneration(); }
// Removes the item instead of storing 0; the next load finds it absent and creates it anew with 0.
void DRTPF_PD_ClearProductGeneration_DBG(void) { MacPD_removeSaveData(PD_PRODUCT_GENERATION_NAME); }

// The four ranges join without a gap, 2902 up to 3306, and are the same ones
// SetRemoteControlUserInfo_Debug writes. A change of the layout has to be made in both places.
uint32_t DRTPF_PD_Reset_OmbrelInfo(void) { return zero_items({{2902, 1}, {2903, 200}, {3103, 200}, {3303, 4}}); }

uint32_t DRTPF_PD_Reset_TransCodeConfig(void) {
    return zero_items({{3307, 1}, {3308, 4}, {3312, 4}, {3316, 1}});
}

// The pass word is kept in the preference block only; it is never echoed.
void SetRemoteControlUserInfo_Debug(uint32_t type, const char* account, const char* password,
                                    uint32_t value) {
    if (type != 0) {
        pmo_printf("arg type error\n");
        return;
    }
    if (!account || std::strlen(account) > 200) {
        pmo_printf("arg user_account length error\n");
        return;
    }
    if (!password || std::strlen(password) > 200) {
        pmo_printf("arg user_passwd length eeror\n");
        return;
    }
    uint8_t t = static_cast<uint8_t>(type);
    // The full 200-byte fields are written, so zeros follow a shorter text: 5 characters are
    // followed by 195 zeros, and no rest of a longer earlier entry remains.
    char a[200] = {};
    char p[200] = {};
    std::memcpy(a, account, std::strlen(account));
    std::memcpy(p, password, std::strlen(password));
    DRTPF_PD_Pref_SetData(2902, &t, 1);
    DRTPF_PD_Pref_SetData(2903, a, sizeof a);
    DRTPF_PD_Pref_SetData(3103, p, sizeof p);
    DRTPF_PD_Pref_SetData(3303, &value, sizeof value);
    // explicit_bzero is used because the compiler may drop a plain memset on a buffer that is not
    // read again. It clears this local copy only.
    explicit_bzero(p, sizeof p);
    DRTPF_PD_Pref_Flush();
}

uint32_t DRTPF_PD_CheckEnableOutsideDelivery(void) {
    uint8_t enable = 0;
    uint32_t ret = static_cast<uint32_t>(DRTPF_PD_Pref_GetData(3359, &enable, 1));
    // Delivery counts as enabled only if the flag can be read and is exactly 1, and the type mask
    // can be read and is not 0. A failed read means disabled.
    if (ret != 0 || enable != 1) {
        pmo_printf("%s[%d]: outside delivery disable   result = %u, enableField = %u\n", kSrc,
                   __LINE__, ret, enable);
        return 0;
    }
    uint32_t mask = 0;
    ret = static_cast<uint32_t>(DRTPF_PD_Pref_GetData(3360, &mask, 4));
    if (ret != 0 || mask == 0) {
        pmo_printf("%s[%d]: outside delivery disable   result = %u, typeMask = %u\n", kSrc,
                   __LINE__, ret, mask);
        return 0;
    }
    return 1;
}

uint32_t DRTPF_PD_SelfTest_OfdmCheck(void) {
    uint8_t on = 0;
    // The test is whether the power state can be read at all; the state itself does not matter.
    return DRTPF_PD_Tuner_GetLNB_Power(0, &on) == 0 ? 1 : 0;
}

uint32_t DRTPF_PD_SelfTest_AdcCheck(uint32_t kind) {
    uint8_t k = static_cast<uint8_t>(kind);
    uint32_t address;
    if (k == 1) {
        address = 36;
    } else if (k == 2) {
        address = 128;
    } else {
        pmo_printf("%s : invalid parameter %d\n", "DRTPF_PD_SelfTest_AdcCheck", k);
        return 0;
    }
    uint8_t value = 0;
    // As in the codec test below, a successful bus read is the pass mark and the byte read is
    // ignored.
    return _io_ctrl_i2c_read(2, address, 0, &value) == 0 ? 1 : 0;
}

uint32_t DRTPF_PD_SelfTest_CodecCheck(void) {
    uint8_t value = 0;
    return _io_ctrl_i2c_read(2, 66, 0, &value) == 0 ? 1 : 0;
}

uint32_t DRTPF_PD_SelfTest_ModemIC(void) { return 0; }

// ---- Resource reader -------------------------------------------------------------------------

pd_resource_t DRTPF_PD_ResourceReader_open(const char* name, uint32_t* size) {
    if (!name || std::strlen(name) > 127) return nullptr;
    // Names stay below the store root: no absolute names, no ".." component.
    std::string n(name);
    while (!n.empty() && n[0] == '/') n.erase(0, 1);
    // The tests cover the whole name, its start, its middle and its end, so ".." is refused only
    // as a complete component: "a/../b" fails, while "a..b" passes. Leading slashes are already
    // gone, which makes "/x" the same as "x".
    if (n == ".." || n.rfind("../", 0) == 0 || n.find("/../") != std::string::npos ||
        (n.size() >= 3 && n.compare(n.size() - 3, 3, "/..") == 0)) {
        return nullptr;
    }
    // A data path that has been set takes precedence over the default store root.
    std::string root = g_data_path[0] ? std::string(g_data_path) : quarn::paths::store_root();
    if (!root.empty() && root.back() != '/') root += '/';
    // In read mode zlib passes a file without a gzip header through unchanged, so plain and
    // compressed resources take the same path.
    gzFile f = gzopen((root + n).c_str(), "rb");
    if (!f) return nullptr;
    uint8_t word[4];
    if (gzread(f, word, 4) != 4) {
        gzclose(f);
        return nullptr;
    }
    // The top byte is widened to unsigned first, since shifting it as an int could reach the sign
    // bit. The bytes 10 27 00 00 (hexadecimal) give 10,000. The stream now stands at the first
    // data byte.
    if (size) *size = word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<uint32_t>(word[3]) << 24);
    return f;
}

int32_t DRTPF_PD_ResourceReader_read(pd_resource_t stream, void* buf, uint32_t count) {
    if (!stream || !buf) return -1;
    // Answers the number of uncompressed bytes read, which is less than count near the end, 0 at
    // the end and -1 on an error.
    return gzread(static_cast<gzFile>(stream), buf, count);
}

int32_t DRTPF_PD_ResourceReader_seek(pd_resource_t stream, uint32_t position) {
    if (!stream) return -1;
    // Positions count from the first data byte, so the 4-byte size word is added. The answer
    // includes it: seeking to 100 answers 104. Going backwards in a compressed file makes zlib
    // decompress again from the start, which is slow for large resources.
    return static_cast<int32_t>(gzseek(static_cast<gzFile>(stream), 4 + static_cast<z_off_t>(position), SEEK_SET));
}

void DRTPF_PD_ResourceReader_close(pd_resource_t stream) {
    // The handle is released here and must not be used afterwards; null is accepted, so the result
    // of a failed open can be passed in.
    if (stream) gzclose(static_cast<gzFile>(stream));
}
