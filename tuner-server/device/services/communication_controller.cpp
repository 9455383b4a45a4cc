// Network interfaces and settings; see communication_controller.h.
#include "tuner-server/device/services/communication_controller.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "tuner-server/events/pd_pref_access.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

constexpr const char* kSrc = "communication_controller";
constexpr const char* kDebugMarker = "/app/setting/qvjf_client_debuglog_marker.txt";

// What the module remembers between calls. Only started and wifi_mode are atomic; the other
// members have no lock, so the start options, root and source are to be set before other tasks
// run.
struct CommState {
    // Set by the communication task's start, read by the tasks that ask about the network.
    std::atomic<bool> started{false};
    std::atomic<int32_t> wifi_mode{9};
    bool wlan_check_disabled = false;
    int32_t wlan_devnum = -1;
    bool reported_none = false;
    std::string ifname = "lo";
    int32_t rootfs = 1;
    std::string root;
    std::function<bool(std::vector<PdIfAddr>*)> source;
};
CommState g_comm;

// The main interface's name is read by other tasks (the media server polls it) while the
// communication task chooses it. Every name ever chosen is kept, so a pointer handed out
// stays valid when the choice changes; the published pointer is swapped atomically.
struct MainName {
    // Guards chosen and found; published is read without it.
    std::mutex lock;
    std::deque<std::string> chosen;
    char found[16] = {};  // the name chosen before start-up published one
    std::atomic<const char*> published{""};

    // The caller holds lock. The deque matters: emplace_back does not move existing elements,
    // whereas a growing vector would move short strings and break the pointers handed out. A name
    // seen before gives its old pointer, so repeated calls do not grow the list.
    const char* intern(const char* name) {
        for (const auto& n : chosen)
            if (n == name) return n.c_str();
        chosen.emplace_back(name);
        return chosen.back().c_str();
    }
    void reset() {
        std::lock_guard<std::mutex> hold(lock);
        published.store("");
        found[0] = '\0';
        // The strings stay: a reader may still hold one.
    }
};
MainName g_main_name;

std::string sys_path(const std::string& path) { return g_comm.root + path; }

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(sys_path(path).c_str(), &st) == 0;
}

// Appends IPv4 addresses only, in network byte order; an entry without an address has a null
// ifa_addr and is passed over. An interface with two addresses is listed twice.
bool system_interfaces(std::vector<PdIfAddr>* out) {
    if (g_comm.source) return g_comm.source(out);
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (auto* p = list; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
        out->push_back({p->ifa_name, reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr});
    }
    freeifaddrs(list);
    return true;
}

uint32_t pref_get(uint32_t offset, void* buf, uint32_t len) {
    return static_cast<uint32_t>(DRTPF_PD_Pref_GetData(offset, buf, len));
}
uint32_t pref_set(uint32_t offset, const void* data, uint32_t len) {
    return static_cast<uint32_t>(DRTPF_PD_Pref_SetData(offset, data, len));
}
uint32_t pref_flush() { return static_cast<uint32_t>(DRTPF_PD_Pref_Flush()); }

const char* mode_name(uint8_t mode) {
    switch (mode) {
        case 0: return "AP";
        case 1: return "STANDALONE";
        case 2: return "STATION";
        case 9: return "DISABLE";
        default: return "INVALID";
    }
}

// A fixed-width text item: the text cut to width - 1 bytes and zero-padded.
void padded(char* dst, size_t width, const char* text) {
    std::memset(dst, 0, width);
    if (text) std::memcpy(dst, text, strnlen(text, width - 1));
}

uint32_t write_static(uint32_t offset, const char* name, const char* text) {
    if (!text) {
        pmo_printf("%s[%d]: ERROR invalid argument\n", kSrc, __LINE__);
        return PD_RET_BAD_ARG;
    }
    char item[76];
    std::memset(item, 0, sizeof item);
    // The text may fill all 76 bytes with no terminating zero, which is why the log line below
    // prints with %.76s. Longer text is cut.
    std::memcpy(item, text, strnlen(text, sizeof item));
    if (pref_set(offset, item, sizeof item) != 0) {
        pmo_printf("%s[%d]: cannot write %s\n", kSrc, __LINE__, name);
        return PD_RET_FAILURE;
    }
    if (pref_flush() != 0) {
        pmo_printf("%s[%d]: cannot write settingInfo %s\n", kSrc, __LINE__, name);
        return PD_RET_FAILURE;
    }
    pmo_printf("%s[%d]: change %s = %.76s\n", kSrc, __LINE__, name, item);
    return 0;
}

// Gives -1 when the file cannot be opened and 0 when it does not start with a number. At most 7
// characters are read, leaving room for the zero.
int32_t read_number(const std::string& path, size_t max_chars) {
    FILE* f = std::fopen(sys_path(path).c_str(), "r");
    if (!f) return -1;
    char text[8] = {};
    size_t n = std::fread(text, 1, std::min(max_chars, sizeof text - 1), f);
    std::fclose(f);
    text[n] = '\0';
    return std::atoi(text);
}

}  // namespace

// The receiver takes "en*" interfaces and the loopback "lo0". Here every wired (eth*, en*)
// and wireless (wl*) interface counts as "en*", and "lo" as "lo0". Names of two characters
// or less are left out, as the receiver leaves them out, except the loopback.
static bool pd_comm_usable_name(const std::string& name) {
    if (name == "lo") return true;
    if (name.size() <= 2) return false;
    return name.rfind("en", 0) == 0 || name.rfind("eth", 0) == 0 || name.rfind("wl", 0) == 0;
}

// ---- Life cycle and main interface -------------------------------------------------------

uint32_t DRTPF_PD_Communication_Initialize(void) { return 0; }
uint32_t DRTPF_PD_Communication_Finalize(void) { return 0; }
uint32_t DRTPF_PD_Communication_Stop(void) { return 0; }

// The interface name is settled and published before started turns true. If the interfaces cannot
// be listed, name stays empty: "" is published and GetMainIfaName tries again later.
uint32_t DRTPF_PD_Communication_Start(void) {
    char name[16] = {};
    SetMainIfaName(name);
    {
        std::lock_guard<std::mutex> hold(g_main_name.lock);
        std::memcpy(g_main_name.found, name, sizeof name);
        g_main_name.published.store(g_main_name.intern(name));
    }
    // Puts the mode back to disabled, so the mode loaded by DRTPF_PD_Wifi_Initialize lasts only
    // when that runs after this; until then empty SSIDs are not replaced by the first-time data.
    g_comm.wifi_mode = 9;
    g_comm.started = true;
    return 0;
}

// Does not wait for the request to end: it raises the flag under the request's write lock and
// returns.
uint32_t DRTPF_PD_Communication_Cancel(DRTPF_PD_CommRequest_t* request) {
    if (!request) return PD_RET_BAD_ARG;
    pmo_rwl_write_lock(&request->lock);
    request->cancel = 1;
    pmo_rwl_write_unlock(&request->lock);
    return 0;
}

uint32_t DRTPF_PD_Communication_GetMacAddress(uint8_t out[6]) {
    // _get_mac_addr: the link-level address the system lists for the interface; the
    // loopback's all-zero address is no address.
    std::string path = sys_path("/sys/class/net/" + g_comm.ifname + "/address");
    FILE* f = std::fopen(path.c_str(), "r");
    if (f && out) {
        unsigned b[6];
        if (std::fscanf(f, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6 &&
            (b[0] | b[1] | b[2] | b[3] | b[4] | b[5]) != 0) {
            for (int i = 0; i < 6; i++) out[i] = static_cast<uint8_t>(b[i]);
        }
    }
    if (f) std::fclose(f);
    return PD_RET_BAD_ARG;
}

uint32_t DRTPF_PD_Communication_GetIPAddressWithInterfaceValue(const char*, uint32_t* out) {
    if (out) *out = htonl(INADDR_LOOPBACK);
    return 0;
}

uint32_t DRTPF_PD_Communication_GetIPAddressWithInterface(const char*, char* buf) {
    if (buf) std::snprintf(buf, 16, "127.0.0.1");
    return 0;
}

// Chooses in this order: the name MacPD_GetIfName gives, the first usable interface listed, then
// "lo". buf must hold 16 bytes and is untouched when -1 is returned. Takes no lock itself, which
// GetMainIfaName relies on.
int32_t SetMainIfaName(char* buf) {
    std::vector<PdIfAddr> list;
    if (!system_interfaces(&list)) return -1;
    char saved[64] = {};
    uint32_t saved_len = 0;
    MacPD_GetIfName(saved, sizeof saved, &saved_len);
    if (saved_len == 0) pmo_printf("%s[%4d]: I/F name not exist:\n", kSrc, __LINE__);
    std::string choice;
    for (const auto& e : list) {
        if (!pd_comm_usable_name(e.name)) continue;
        pmo_printf("%s[%4d]: I/F name : %s\n", kSrc, __LINE__, e.name.c_str());
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = e.address;
        char host[NI_MAXHOST];
        int rc = getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host,
                             nullptr, 0, NI_NUMERICHOST);
        if (rc != 0) {
            pmo_printf("%s[%4d]: getnameinfo() failed: %s\n", kSrc, __LINE__, gai_strerror(rc));
            continue;
        }
        // The saved name ends the search at once, even when an earlier entry was taken: with
        // "wlan0" saved and eth0, wlan0 listed, eth0 is replaced by wlan0.
        if (std::strncmp(saved, e.name.c_str(), e.name.size()) == 0) {
            choice = e.name;
            break;
        }
        if (choice.empty()) choice = e.name;
    }
    if (choice.empty()) choice = "lo";
    std::snprintf(buf, 16, "%s", choice.c_str());
    if (std::strncmp(saved, buf, std::strlen(buf)) != 0) MacPD_SetIfName(buf);
    return 0;
}

// Runs the choice once and keeps it in found, so later calls give the same name until Start or a
// reset. The mutex is held across SetMainIfaName, which therefore must never lock it itself. After
// a failure found is still empty and the next call tries again. The pointer stays usable after the
// lock is released because intern keeps the string.
const char* GetMainIfaName(void) {
    std::lock_guard<std::mutex> hold(g_main_name.lock);
    if (g_main_name.found[0] == '\0') SetMainIfaName(g_main_name.found);
    return g_main_name.intern(g_main_name.found);
}

// Does not wait for the lock; gives "" until Start has published a name.
const char* DRTPF_PD_Communication_MainInterfaceName(void) { return g_main_name.published.load(); }

// ---- Settings --------------------------------------------------------------------------------

uint32_t DRTPF_PD_GetNetworkConfig(DRTPF_PD_NetworkConfig_t* c) {
    if (!c) return PD_RET_BAD_ARG;
    // Starts from zeros, so an item that its read leaves alone shows as 0 or empty. Afterwards the
    // struct holds pass phrases in clear, which the callers here wipe after use.
    std::memset(c, 0, sizeof *c);
    // The band texts come through the Wi-Fi readers rather than straight from the block, so
    // first-time data can show up here; the station's own SSID and phrase are read as stored.
    DRTPF_PD_Wifi_Read_SSID(0, c->ssid_2g);
    DRTPF_PD_Wifi_Read_PASSWD(0, c->passphrase_2g);
    DRTPF_PD_Wifi_Read_SSID(1, c->ssid_5g);
    DRTPF_PD_Wifi_Read_PASSWD(1, c->passphrase_5g);
    pref_get(2679, &c->channel_2g, 1);
    pref_get(2677, &c->item_2g, 2);
    pref_get(2780, &c->channel_5g, 1);
    pref_get(2778, &c->item_5g, 2);
    // The items lie back to back: 2781 + 33 = 2814 and 2814 + 65 = 2879. A wider read or write
    // would run into the next item.
    pref_get(2781, c->ssid_st, 33);
    pref_get(2814, c->passphrase_st, 65);
    pref_get(2879, &c->item_st, 2);
    pref_get(2881, &c->st_band, 1);
    pref_get(2882, &c->ap_band, 1);
    pref_get(2883, &c->dhcp, 1);
    pref_get(2884, c->ip, 4);
    pref_get(2888, c->mask, 4);
    pref_get(2892, c->gateway, 4);
    pref_get(2896, c->dns, 4);
    pref_get(2900, &c->wifi_mode, 1);
    return pref_get(2901, &c->auto_mode, 1);
}

// The pass phrases are never printed.
void DRTPF_PD_Communication_PrintNetworkInfo(void) {
    DRTPF_PD_NetworkConfig_t c;
    DRTPF_PD_GetNetworkConfig(&c);
    pmo_printf("Network-----\n");
    pmo_printf("  Auto Mode :%d\n", c.auto_mode);
    pmo_printf("  Wifi Mode :%s %s\n", mode_name(c.wifi_mode), g_comm.rootfs == 0 ? "(NFS)" : "");
    pmo_printf("  DHCP      :%s\n", c.dhcp ? "ON" : "OFF");
    pmo_printf("  IP Addr   :%d.%d.%d.%d\n", c.ip[0], c.ip[1], c.ip[2], c.ip[3]);
    pmo_printf("  Mask      :%d.%d.%d.%d\n", c.mask[0], c.mask[1], c.mask[2], c.mask[3]);
    pmo_printf("  Gateway   :%d.%d.%d.%d\n", c.gateway[0], c.gateway[1], c.gateway[2], c.gateway[3]);
    pmo_printf("  DNS       :%d.%d.%d.%d\n", c.dns[0], c.dns[1], c.dns[2], c.dns[3]);
    pmo_printf("AP-----\n");
    pmo_printf("  AP BAND   :%s\n", c.ap_band ? "5GHz" : "2.4GHz");
    pmo_printf("2.4GHz Wifi-----\n");
    pmo_printf("  SSID      :%s\n", c.ssid_2g);
    pmo_printf("  channel   :%d\n", c.channel_2g);
    pmo_printf("5GHz Wifi-----\n");
    pmo_printf("  SSID      :%s\n", c.ssid_5g);
    pmo_printf("  channel   :%d\n", c.channel_5g);
    pmo_printf("Station -----\n");
    pmo_printf("  SSID      :%s\n", c.ssid_st);
    pmo_printf("  Freq Range:%s\n", c.st_band == 1 ? "5G" : "2G");
    // A plain memset on a variable that is about to go out of scope may be optimised away, leaving
    // the pass phrases on the stack.
    explicit_bzero(&c, sizeof c);
}

// Values are cut to 8 bits and stored; the running copy in g_comm.wifi_mode follows only when
// DRTPF_PD_Wifi_Initialize reads the item again.
uint32_t DRTPF_PD_Communication_DebugSetNetworkMode(uint32_t auto_mode, uint32_t wifi_mode) {
    uint8_t a = static_cast<uint8_t>(auto_mode);
    uint8_t w = static_cast<uint8_t>(wifi_mode);
    pref_set(2901, &a, 1);
    pref_set(2900, &w, 1);
    return pref_flush();
}

uint32_t DRTPF_PD_Communication_DebugSetApFreqRange(uint32_t band) {
    uint8_t b = static_cast<uint8_t>(band);
    if (b != 2 && b != 5) {
        pmo_printf("2: 2G, 5: 5G\n");
        return PD_RET_BAD_ARG;
    }
    uint8_t v = b == 5 ? 1 : 0;
    pref_set(2882, &v, 1);
    return pref_flush();
}

// Stores the access point to join. padded cuts the SSID to 32 bytes and the pass phrase to 64, and
// its zeros overwrite what an older, longer text left in the item.
uint32_t DRTPF_PD_Communication_DebugSetStMode(uint32_t band, const char* ssid, const char* passphrase) {
    char s[33];
    char p[65];
    padded(s, sizeof s, ssid);
    padded(p, sizeof p, passphrase);
    uint8_t b = band != 0 ? 1 : 0;
    pref_set(2781, s, sizeof s);
    pref_set(2814, p, sizeof p);
    explicit_bzero(p, sizeof p);
    pref_set(2881, &b, 1);
    uint32_t ret = pref_flush();
    DRTPF_PD_NetworkConfig_t c;
    DRTPF_PD_GetNetworkConfig(&c);
    // The mode is only checked, not switched. Any pair but automatic mode 0 with Wi-Fi mode 2
    // prints a hint, and the new data stay stored.
    if (!(c.auto_mode == 0 && c.wifi_mode == 2)) {
        pmo_printf("STモードになってません ->setnetmode 0 2 と入力してください\n");
    }
    explicit_bzero(&c, sizeof c);
    return ret;
}

void DRTPF_PD_Communication_DebugSetStMode_Help(void) {
    pmo_printf("usage: setstmode [band] [ssid] [passphrase]\n");
    pmo_printf("    band       : 0 = 2GHz band, 1 = 5GHz band\n");
    pmo_printf("    ssid, passphrase : of the access point to join\n");
    pmo_printf("    ex) ->setstmode 1 \"myssid\" \"mypassphrase\"\n");
}

uint32_t DRTPF_PD_Communication_CheckFinishSettingDns(void) { return 1; }

// Stops at the first interface that is up, trying wlan0, wlan1 and then the main one. Before Start
// it returns PD_RET_NOT_NOW with the flag already 0. Finding none is no error, so callers must
// look at the flag rather than the return value.
uint32_t DRTPF_PD_Communication_IsAnyAvailableNetwarkInterface(int32_t* flag) {
    if (flag) *flag = 0;
    if (!g_comm.started) return PD_RET_NOT_NOW;
    const std::string names[3] = {"wlan0", "wlan1", g_comm.ifname};
    for (const auto& name : names) {
        bool up = false;
        // The main interface is judged by its carrier file, that is, by a live link; the others by
        // the administrative IFF_UP flag. If the main one is itself wlan0, its carrier decides.
        if (name == g_comm.ifname) {
            FILE* f = std::fopen(sys_path("/sys/class/net/" + name + "/carrier").c_str(), "r");
            if (f) {
                up = std::fgetc(f) == '1';
                std::fclose(f);
            }
        } else {
            // The socket sends nothing; the ioctl just needs a descriptor. An interface that does
            // not exist makes the ioctl fail and counts as down.
            int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (s < 0) {
                pmo_printf("socket: %s\n", std::strerror(errno));
                pmo_printf("[Err] %s %d %s(). can't create socket.\n", kSrc, __LINE__, __func__);
            } else {
                struct ifreq req{};
                std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name.c_str());
                up = ::ioctl(s, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_UP);
                ::close(s);
            }
        }
        if (up) {
            if (flag) *flag = 1;
            return 0;
        }
    }
    if (!g_comm.reported_none) {
        g_comm.reported_none = true;
        pmo_printf("%s %d %s(). No Any Available Netwark Interface !!!\n", kSrc, __LINE__, __func__);
    }
    return 0;
}

// Writes dotted text into buf, which needs 16 bytes. Depending on the settings, the answer comes
// from the stored gateway or from the kernel's routing table. When neither yields one, buf gets
// the all-zero address and the call fails; in standalone mode, or when the table cannot be opened,
// buf is not written.
uint32_t DRTPF_PD_Communication_GetDefaultGateway(char* buf, const char* ifname) {
    if (!buf) return PD_RET_BAD_ARG;
    DRTPF_PD_NetworkConfig_t c;
    DRTPF_PD_GetNetworkConfig(&c);
    explicit_bzero(c.passphrase_2g, sizeof c.passphrase_2g);
    explicit_bzero(c.passphrase_5g, sizeof c.passphrase_5g);
    explicit_bzero(c.passphrase_st, sizeof c.passphrase_st);
    if (c.wifi_mode == 1) {
        pmo_printf("%s[%d]: standaloneモードのためゲートウェイがありません\n", kSrc, __LINE__);
        return PD_RET_FAILURE;
    }
    // The stored gateway counts only with DHCP off and automatic mode not 1; otherwise the running
    // system is asked.
    if (c.dhcp == 0 && c.auto_mode != 1) {
        if ((c.gateway[0] | c.gateway[1] | c.gateway[2] | c.gateway[3]) == 0) {
            pmo_printf("%s[%d]: gateway が設定されていません\n", kSrc, __LINE__);
            std::snprintf(buf, 16, "0.0.0.0");
            return PD_RET_FAILURE;
        }
        std::snprintf(buf, 16, "%d.%d.%d.%d", c.gateway[0], c.gateway[1], c.gateway[2], c.gateway[3]);
        return 0;
    }
    FILE* f = std::fopen(sys_path("/proc/net/route").c_str(), "r");
    if (!f) {
        pmo_printf("%s[%d]: ERROR cannot open file\n", kSrc, __LINE__);
        return PD_RET_NOT_NOW;
    }
    char line[256];
    bool found = false;
    if (std::fgets(line, sizeof line, f)) {  // header
        while (!found && std::fgets(line, sizeof line, f)) {
            char name[32];
            unsigned dest, gw, flags;
            if (std::sscanf(line, "%31s %x %x %x", name, &dest, &gw, &flags) != 4) continue;
            if (ifname && std::strcmp(name, ifname) != 0) continue;
            // Flag values 1 and 2 mean route up and route via a gateway; both are needed. The
            // first such row for ifname wins, or for any interface when ifname is null.
            if ((flags & 3) != 3 || gw == 0) continue;
            in_addr a{};
            a.s_addr = gw;  // the table holds the address in network order
            inet_ntop(AF_INET, &a, buf, 16);
            found = true;
        }
    }
    std::fclose(f);
    if (found) return 0;
    pmo_printf("%s[%d]: gateway が設定されていません\n", kSrc, __LINE__);
    std::snprintf(buf, 16, "0.0.0.0");
    return PD_RET_FAILURE;
}

uint32_t DRTPF_PD_Communication_TrafficPolicing(uint32_t, uint32_t) { return 0; }
uint32_t DRTPF_PD_Communication_TrafficPolicingChangeIpAddr(uint32_t) { return 0; }
uint32_t DRTPF_PD_Communication_ForceTrafficPolicing(uint32_t) { return 0; }
void DRTPF_PD_Communication_StartLinkMonitoring(void) {}

void DRTPF_PD_Communication_EnableQvjfclientDebugLog(uint32_t on) {
    // The marker's "/app/..." name is a store name below the store root.
    const char* marker = kDebugMarker + 5;  // "setting/qvjf_client_debuglog_marker.txt"
    // The marker's presence is the setting. It is checked first, so switching on twice neither
    // creates it again nor repeats the message about the next start.
    if (on) {
        pmo_printf("ログ有効化\n");
        if (pmo_mtd_file_exist(marker) == 1) return;
        pmo_mtd_create_file(marker);
        pmo_printf("次回起動時からログ有効です\n");
    } else {
        pmo_printf("ログ無効化\n");
        if (pmo_mtd_file_exist(marker) == 1) {
            pmo_mtd_delete_file(marker);
            pmo_printf("次回起動時からログ無効です\n");
        }
    }
}

// The mask is stored as 4 raw bytes at 3360; the UDP text starts directly behind, at 3364.
void changeTypeMask(uint32_t mask) {
    if (pref_set(3360, &mask, 4) != 0) {
        pmo_printf("%s[%d]: cannot write typeMask\n", kSrc, __LINE__);
    } else if (pref_flush() != 0) {
        pmo_printf("%s[%d]: cannot write settingInfo typeMask\n", kSrc, __LINE__);
    } else {
        pmo_printf("%s[%d]: change typeMask = %u\n", kSrc, __LINE__, mask);
    }
}
// 3364 + 76 = 3440, so the two texts adjoin and their common width cannot grow.
void changeUdpStatic(const char* text) { write_static(3364, "udpStatic", text); }
void changeTcpStatic(const char* text) { write_static(3440, "tcpStatic", text); }

// ---- Wi-Fi -------------------------------------------------------------------------------------

uint32_t DRTPF_PD_Wifi_Initialize(void) {
    uint8_t mode = 9;
    if (pref_get(2900, &mode, 1) == 0) g_comm.wifi_mode = mode;
    return 0;
}

// Writes at most 33 bytes; an index above 1 or a null text writes nothing, though the flush still
// runs. The limit protects the neighbours: 2579 + 33 = 2612 is where the 2.4 GHz pass phrase
// starts.
uint32_t DRTPF_PD_Wifi_SetSSID(uint32_t index, const char* text, uint32_t length) {
    if (text && index == 0) pref_set(2579, text, std::min<uint32_t>(length, 33));
    if (text && index == 1) pref_set(2680, text, std::min<uint32_t>(length, 33));
    return pref_flush();
}

uint32_t DRTPF_PD_Wifi_SetPassward(const char* text, uint32_t length) {
    if (text) {
        uint32_t n = std::min<uint32_t>(length, 65);
        pref_set(2612, text, n);
        pref_set(2713, text, n);
    }
    return pref_flush();
}

// An SSID or pass phrase by band index; while it is empty and Wi-Fi is not disabled, the
// first-time Wi-Fi data stand in (the 5 GHz SSID for index 1, the 2.4 GHz one otherwise,
// the one pass phrase for both).
static uint32_t read_wifi_text(uint32_t index, char* buf, uint32_t size, uint32_t item_2g,
                               uint32_t item_5g, const char* what, bool passphrase) {
    if (!buf) return PD_RET_BAD_ARG;
    if (index > 1) {
        pmo_printf("%s[%d]: arg err. return 2G %s anyway...\n", kSrc, __LINE__, what);
        index = 0;
    }
    uint32_t ret = pref_get(index == 0 ? item_2g : item_5g, buf, size);
    // The running mode decides here, not the stored one. ret still tells of the stored item's
    // read, even when the text is replaced.
    if (buf[0] == '\0' && g_comm.wifi_mode != 9) {
        uint8_t data[PD_UID_WIFI_LEN] = {};
        if (DRTPF_PD_GetInitialWifiUniqueData(data) > 0) {
            // data holds the 2.4 GHz SSID at 0, the 5 GHz one at 33 and the pass phrase at 66,
            // with the same widths as the stored items, so size fits both.
            std::memcpy(buf, data + (passphrase ? 66 : index == 1 ? 33 : 0), size);
            buf[size - 1] = '\0';
        }
        explicit_bzero(data, sizeof data);
    }
    return ret;
}

uint32_t DRTPF_PD_Wifi_Read_SSID(uint32_t index, char buf[33]) {
    return read_wifi_text(index, buf, 33, 2579, 2680, "SSID", false);
}

uint32_t DRTPF_PD_Wifi_Read_PASSWD(uint32_t index, char buf[65]) {
    return read_wifi_text(index, buf, 65, 2612, 2713, "Passphrase", true);
}

// Puts the network items back to their starting values: channels 6 and 40, DHCP on, the 5 GHz
// access point band, AP mode and automatic mode. The emptied SSIDs and phrases make the readers
// fall back on the first-time data. The running mode is not touched.
uint32_t DRTPF_PD_Wifi_Reset(void) {
    static const uint8_t zeros[65] = {};
    const uint8_t six = 6, forty = 40, one = 1, zero = 0;
    const uint16_t zero16 = 0;
    pref_set(2579, zeros, 33);
    pref_set(2612, zeros, 65);
    pref_set(2679, &six, 1);
    pref_set(2677, &zero16, 2);
    pref_set(2680, zeros, 33);
    pref_set(2713, zeros, 65);
    pref_set(2780, &forty, 1);
    pref_set(2778, &zero16, 2);
    pref_set(2781, zeros, 33);
    pref_set(2814, zeros, 65);
    pref_set(2879, &zero16, 2);
    pref_set(2881, &zero, 1);
    pref_set(2883, &one, 1);
    pref_set(2884, zeros, 4);
    pref_set(2888, zeros, 4);
    pref_set(2892, zeros, 4);
    pref_set(2896, zeros, 4);
    pref_set(2900, &zero, 1);
    pref_set(2901, &one, 1);
    pref_set(2882, &one, 1);
    pref_flush();
    return pref_flush();
}

uint32_t DRTPF_PD_Wifi_GetMacAddress(uint32_t index, uint8_t out[6]) {
    if (index > 1) return PD_RET_BAD_ARG;
    const char* name = index == 0 ? "wlan0" : "wlan1";
    if (!exists(std::string("/sys/class/net/") + name)) return PD_RET_NOT_AVAILABLE;
    (void)out;
    pmo_printf("wrg : fail to SIOCGIFHWADDR\n");
    return PD_RET_FAILURE;
}

uint32_t DRTPF_PD_Wifi_IsConnectedWLAN(int32_t* flag) {
    if (!flag) return PD_RET_BAD_ARG;
    *flag = 0;
    // Only a station, mode 2, can be joined to an access point; any other mode answers 0 with
    // success.
    if (g_comm.wifi_mode != 2) return 0;
    for (const char* path : {"/sys/class/net/wlan0/wireless/link", "/sys/class/net/wlan1/wireless/link"}) {
        if (!exists(path)) {
            pmo_printf("%s %d %s(). [ERR] fail to fopen(%s)\n", kSrc, __LINE__, "chkLinkStatusST", path);
            continue;
        }
        if (read_number(path, 3) != 0) {
            *flag = 1;
            break;
        }
    }
    return 0;
}

// The first call that finds both network directories records the USB device number and returns 0;
// later calls compare. A device that drops off and returns is given a new number, so 4 turning
// into 5, or into -1 when it is gone, gives 1. The recorded number is not updated, so the answer
// stays 1 as long as the two differ.
uint32_t DRTPF_PD_Wifi_IsSuddenDeathWLAN(void) {
    if (!g_comm.started || g_comm.wlan_check_disabled) return 0;
    if (g_comm.wlan_devnum >= 0) return getWlanDevNum() != g_comm.wlan_devnum ? 1 : 0;
    if (!exists("/sys/bus/usb/devices/1-2:1.0/net:wlan0/") ||
        !exists("/sys/bus/usb/devices/1-2:1.1/net:wlan1/")) {
        g_comm.wlan_check_disabled = true;
        return 0;
    }
    g_comm.wlan_devnum = getWlanDevNum();
    // -1 also means that no number is recorded, so an unreadable one switches the check off until
    // the state is reset.
    if (g_comm.wlan_devnum < 0) g_comm.wlan_check_disabled = true;
    return 0;
}

int32_t getWlanDevNum(void) { return read_number("/sys/bus/usb/devices/3-1/devnum", 4); }

uint32_t DRTPF_PD_Wifi_GetSTWifiStatus(void*, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
    for (int32_t* p : {a, b, c, d}) {
        if (p) *p = 0;
    }
    return PD_RET_FAILURE;
}

// ---- Host plumbing ------------------------------------------------------------------------------

void DRTPF_PD_Communication_SetStartOptions(const char* ifname, int32_t rootfs) {
    g_comm.ifname = ifname && *ifname ? ifname : "lo";
    g_comm.rootfs = rootfs;
}

void DRTPF_PD_Communication_SetSysRoot(const char* root) { g_comm.root = root ? root : ""; }

void DRTPF_PD_Communication_SetInterfaceSource(std::function<bool(std::vector<PdIfAddr>*)> source) {
    g_comm.source = std::move(source);
}

// Restores the members one by one, since the atomics make the struct impossible to assign as a
// whole; a new member has to be added here too.
void DRTPF_PD_Communication_ResetForTests(void) {
    g_comm.started = false;
    g_comm.wifi_mode = 9;
    g_comm.wlan_check_disabled = false;
    g_comm.wlan_devnum = -1;
    g_comm.reported_none = false;
    g_comm.ifname = "lo";
    g_comm.rootfs = 1;
    g_comm.root.clear();
    g_comm.source = nullptr;
    g_main_name.reset();
}
