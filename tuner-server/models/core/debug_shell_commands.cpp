#include "tuner-server/models/core/debug_shell_commands.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tuner-server/entry/start_options.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/models/core/model_dispatcher.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/schedule_model.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/core/timer_model.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_mzone.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

// ---- The shell's event sender: one event record and one transaction counter, both used by
// the shell task only.
_event_t s_event;
uint16_t s_transaction = 0;

void send_request(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0,
                  uint64_t p3 = 0, uint64_t p4 = 0) {
    s_transaction = uint16_t(s_transaction + 1);
    drtpfevent_initialize(&s_event, type, s_transaction, kDbgShResponseQueue, p0, p1, p2, p3, p4);
    drtpfevent_post(gModelQueue, s_event);
}

void send_notify(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0,
                 uint64_t p3 = 0, uint64_t p4 = 0) {
    drtpfevent_initialize(&s_event, type, 0, 0, p0, p1, p2, p3, p4);
    drtpfevent_post(gModelQueue, s_event);
}

// ---- Remote-control key map, characters 0x20..0x7E.
struct KeyName {
    uint16_t code;
    const char* name;
};
struct KeyRow {
    char c;
    uint16_t code;
    const char* name;
};
constexpr KeyRow kKeyRows[] = {
    {0x23, 0xF, "direct ch"},      {0x25, 0x42, "audio"},        {0x26, 0x83, "rec"},
    {0x28, 0x21, "vol down"},      {0x29, 0x43, "caption"},      {0x2A, 0x47, "super"},
    {0x2B, 0x85, "forward"},       {0x2C, 0x81, "pause"},        {0x2D, 0x86, "rewind"},
    {0x2E, 0x82, "stop"},          {0x2F, 0x204, "force pwron"}, {0x31, 0x1, "1"},
    {0x32, 0x2, "2"},              {0x33, 0x3, "3"},             {0x34, 0x4, "4"},
    {0x35, 0x5, "5"},              {0x36, 0x6, "6"},             {0x37, 0x7, "7"},
    {0x38, 0x8, "8"},              {0x39, 0x9, "9"},             {0x3A, 0x79, "hdmi1"},
    {0x3B, 0x7A, "hdmi2"},         {0x3C, 0x76, "video1"},       {0x3D, 0x7C, "photo"},
    {0x3E, 0x77, "video2"},        {0x3F, 0x80, "play"},         {0x42, 0x70, "d"},
    {0x43, 0x43, "caption"},       {0x44, 0x40, "disp mode"},    {0x45, 0x68, "ura EPG"},
    {0x47, 0x73, "green"},         {0x48, 0x3D, "page left"},    {0x49, 0x44, "input"},
    {0x4A, 0x3B, "page down"},     {0x4B, 0x3A, "page up"},      {0x4C, 0x3C, "page right"},
    {0x4D, 0x60, "menu"},          {0x4E, 0x66, "rec reservation"}, {0x4F, 0x67, "rec list"},
    {0x50, 0x5A, "power"},         {0x51, 0x3E, "end"},          {0x52, 0x72, "red"},
    {0x53, 0x6B, "sleep"},         {0x54, 0x6C, "genre"},        {0x55, 0x20, "vol up"},
    {0x56, 0x41, "video"},         {0x57, 0x71, "blue"},         {0x58, 0x5D, "eco"},
    {0x59, 0x74, "yellow"},        {0x5B, 0x38, "enter"},        {0x5D, 0x39, "back"},
    {0x5E, 0x222, "osd contrast"}, {0x5F, 0x223, "osd lantest"}, {0x60, 0x224, "osd modemtest"},
    {0x61, 0xA, "10"},             {0x62, 0xB, "11"},            {0x63, 0xC, "12"},
    {0x64, 0xE, "channel down"},   {0x65, 0x64, "EPG"},          {0x67, 0x48, "DTV TR"},
    {0x68, 0x33, "left"},          {0x69, 0x6A, "prog info"},    {0x6A, 0x31, "down"},
    {0x6B, 0x30, "up"},            {0x6C, 0x32, "right"},        {0x6D, 0x22, "mute"},
    {0x6E, 0x49, "ATV"},           {0x6F, 0x63, "video info"},   {0x70, 0x228, "calibration"},
    {0x71, 0x62, "quick menu"},    {0x72, 0x200, "jig reset"},   {0x73, 0x69, "still"},
    {0x74, 0x206, "slider_bar_tgl"}, {0x75, 0xD, "channel up"},  {0x76, 0x7B, "vga"},
    {0x77, 0x227, "hotel"},        {0x79, 0x4A, "DTV BS"},       {0x7A, 0x4B, "DTV CS"},
    {0x7B, 0x225, "fe status"},    {0x7C, 0x226, "init mode"},   {0x7D, 0x221, "factory info"},
    {0x7E, 0xF0, "factory"},
};

// keycode_map: 95 entries for 0x20..0x7E, built once from the rows above.
struct KeycodeMap {
    KeyName keys[95] = {};
    KeycodeMap() {
        for (const KeyRow& r : kKeyRows) keys[r.c - 0x20] = {r.code, r.name};
    }
};
const KeycodeMap keycode_map;

constexpr int32_t kModelQueueFull = 200;

void rc_event(uint16_t code, uint32_t pressed, bool check) {
    if (check) {
        if (pmo_msgq_count(gModelQueue) >= kModelQueueFull) {
            pmo_printf("nfull gModelQueue\n");
            msgqshow();
            return;
        }
        if (pmo_msgq_nfull_check() != 0) msgqshow();
    }
    send_notify(M_NOTIFY_MICOM_ANN_IR_EVENT, code, pressed);
}

uint16_t key_arg(const dbgsh_args_t& a) { return convert_keycode(a.s[0], a.n[0]); }

// ---- Row bodies.
using A = const dbgsh_args_t&;

int64_t c_rd(A a) { rc_key_down(key_arg(a)); return 0; }
int64_t c_ru(A a) { rc_key_up(key_arg(a)); return 0; }
int64_t c_rc(A a) {
    const uint16_t code = key_arg(a);
    rc_key_down(code);
    rc_key_up(code);
    return 0;
}
int64_t c_r(A a) { rc_event(uint16_t(a.n[0]), 1, false); return 0; }
int64_t c_rl(A) {
    for (int i = 0; i < 95; ++i)
        if (keycode_map.keys[i].code != 0) pmo_printf("\"%c\" : %s\n", i + 0x20, keycode_map.keys[i].name);
    return 0;
}
int64_t c_bd(A a) { btn_key_down(convert_btncode(a.s[0])); return 0; }
int64_t c_bu(A a) { btn_key_up(convert_btncode(a.s[0])); return 0; }
int64_t c_bc(A a) {
    const uint8_t code = convert_btncode(a.s[0]);
    btn_key_down(code);
    btn_key_up(code);
    return 0;
}

int64_t c_chr(A a) { send_request(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 2, uint64_t(a.n[0])); return 0; }
int64_t c_chd(A a) { send_request(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 1, uint64_t(a.n[0])); return 0; }
int64_t c_stopplayer(A) { send_request(M_DTVPLAYER_REQUEST_SELECT_CHANNEL); return 0; }
int64_t c_chc(A) { send_request(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 4); return 0; }
int64_t c_cup(A) { send_request(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 5); return 0; }
int64_t c_cdown(A) { send_request(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 6); return 0; }
int64_t c_csel(A a) {
    return DRTPF_Model_System_StartDtvPlayWithSelectChannel(
        int32_t(a.n[0]), int32_t(a.n[1]), int32_t(a.n[2]), int32_t(a.n[3]), 0, 0,
        uint16_t(gDmsQueue.load()));
}
int64_t c_scana(A) { send_request(M_DTVSCANNER_REQUEST_START_SCAN); return 0; }
int64_t c_scanu(A) { send_request(M_DTVSCANNER_REQUEST_START_SCAN, 1); return 0; }
int64_t c_audio(A) { send_request(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 2); return 0; }
int64_t c_video(A) { send_request(M_DTVPLAYER_REQUEST_SELECT_VIDEO, 2); return 0; }
int64_t c_caption(A a) { send_request(M_CAPTION_REQUEST_SELECT_CAPTION, 0, uint64_t(a.n[0])); return 0; }
int64_t c_source(A a) { send_request(M_IO_REQUEST_SELECT_INPUT_SOURCE, uint64_t(a.n[0]), 1); return 0; }
int64_t c_ont(A) { send_notify(M_NOTIFY_MICOM_ANN_POWER_EVENT, 1, 1); return 0; }
int64_t c_shutdown(A) { send_request(M_SYSTEM_REQUEST_SHUTDOWN); return 0; }
int64_t c_psts(A a) { send_notify(M_NOTIFY_SYSTEM__PLAYING_STATUS, uint64_t(a.n[0])); return 0; }
int64_t c_still(A a) {
    send_request(a.n[0] != 0 ? M_STILLCAPTURE_REQUEST_START_CAPTURE : M_STILLCAPTURE_REQUEST_STOP_CAPTURE);
    return 0;
}
int64_t c_pinp(A a) { send_request(M_STILLCAPTURE_REQUEST_SET_PINP, uint64_t(a.n[0])); return 0; }
int64_t c_sleep(A a) {
    const int64_t n = a.n[0];
    if (n <= 60) return 0;
    send_request(M_SCHEDULE_REQUEST_SET_TIMER, 0, 1, uint64_t(n), uint64_t(n - 60));
    return 0;
}
int64_t c_backlight(A a) { send_request(M_IO_REQUEST_SET_BACKLIGHT, uint64_t(a.n[0]), 2); return 0; }
int64_t c_burning(A a) {
    send_request(a.n[0] != 0 ? M_DEMO_REQUEST_START : M_DEMO_REQUEST_STOP, 1);
    return 0;
}
int64_t c_usbrw(A a) { send_request(M_SYSTEM_REQUEST_USB_ACCESS, uint64_t(a.n[0])); return 0; }
int64_t c_fwupdate(A) { send_request(M_SYSTEM_REQUEST_START_FWUP); return 0; }
int64_t c_submmute(A a) { send_request(M_SUBMICOM_REQUEST_AMP, 3, uint64_t(a.n[0])); return 0; }
int64_t c_submedidwp(A a) {
    if (a.n[0] != 0 && a.n[0] != 1) {
        pmo_printf("err arg (arg = 0,1)\n");
        return 0;
    }
    send_request(M_SUBMICOM_REQUEST_EDID_SELECT, a.n[0] == 1 ? 1 : 3);
    return 0;
}
int64_t c_submlnb(A a) {
    if (a.n[0] == 1) send_request(M_SUBMICOM_REQUEST_LNB_MODE, uint64_t(a.n[1]));
    else if (a.n[0] == 0) send_request(M_SUBMICOM_REQUEST_LNB, uint64_t(a.n[1]));
    return 0;
}
int64_t c_submrom(A a) { send_request(M_SUBMICOM_REQUEST_SET_EEPROM, uint64_t(a.n[0]), uint64_t(a.n[1])); return 0; }
int64_t c_setoad(A a) {
    const int64_t m = a.n[0];
    pmo_printf(" OAD timer from now: %d min\n", int(m));
    if (m <= 2) {
        pmo_printf("Argument Error! Should set arg > 3 \n");
        return 0;
    }
    const pmo_time_t now = pmo_time_getsystem();
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(now, &dt);
    pmo_printf(" current epoch time = %d.%d.%d [%d：%d：%d], week=0x%x\n", int(dt.year), int(dt.month),
               int(dt.day), int(dt.hour), int(dt.minute), int(dt.second), unsigned(dt.weekday));
    pmo_printf(" current epoch sec = %d\n", int(now));
    const int64_t wake = int64_t(now) + 60 * m - 120;
    pmo_printf(" setting sec (-2min) = %d\n", int(wake));
    send_request(M_SUBMICOM_REQUEST_TIMER, 2, uint64_t(wake), 1, 0, 3);
    pmo_printf("send request event to SubmicomManager from debug shell: Set OAD Time\n");
    return 0;
}
int64_t c_notifyerr(A a) {
    send_notify(M_NOTIFY_ERROR_EVENT, uint64_t(a.n[0]), uint64_t(a.n[1]), uint64_t(a.n[2]),
                uint64_t(a.n[3]), uint64_t(a.n[4]));
    return 0;
}
int64_t c_setfb(A a) {
    const int32_t r = int32_t(DRTPF_Model_System_setFastBootFlg(int32_t(a.n[0])));
    pmo_printf(r < 0 ? "set failed! \n" : "set complete. \n");
    return 0;
}
int64_t c_getfb(A) {
    const int32_t flag = DRTPF_Model_System_getFastBootFlg();
    pmo_printf("fast_boot_flag = %s.\n", flag ? "ON" : "OFF");
    return flag;
}
int64_t c_getfbi(A) { DBG_getFastBootInfo(); return 0; }
int64_t c_setfbi(A a) { DBG_SendEvent_setFastBootInfo(uint32_t(a.n[0])); return 0; }
int64_t c_pwsave(A) { pmo_printf("unsupported function:POWER_SAVE\n"); return 0; }
int64_t c_nothing(A) { return 0; }

int64_t c_state(A) {
    uint8_t state = 0, source = 0, last = 0;
    DRTPF_Model_System_GetState(&state);
    DRTPF_Model_System_GetInputSource(&source);
    DRTPF_Model_Pref_GetData(LAST_USED_INFO_BASE, &last, 1);
    pmo_printf("SystemManager      : 0x%08x\n", unsigned(state));
    pmo_printf("  Input Source     : 0x%08x\n", unsigned(source));
    pmo_printf("  LAST_DISPLAY_MODE: 0x%08x\n", unsigned(last));
    uint32_t dtv = 0;
    drtpf_model_peers().dtv_dispatcher_get_state(&dtv);
    pmo_printf("DtvDispatcher      : 0x%08x\n", unsigned(dtv));
    // The live reception models' own status queries are not on this host yet: their models
    // report their idle state 0 here.
    pmo_printf("DtvPlayer          : 0x%08x\n", 0u);
    pmo_printf("CaptionManager     : 0x%08x\n", 0u);
    pmo_printf("BrowserAdaptor     : 0x%08x\n", 0u);
    pmo_printf("EpgManager         : 0x%08x\n", 0u);
    pmo_printf("DownloadManager    : 0x%08x\n", unsigned(drtpf_model_peers().download_get_status()));
    pmo_printf("DateTimeManager    : 0x%08x\n", 0u);
    pmo_printf("BmlManager         : 0x%08x\n", 0u);
    pmo_printf("Recorder           : 0x%08x\n", unsigned(drtpf_model_peers().recorder_get_status()));
    return 0;
}
int64_t c_date(A) {
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(pmo_time_getsystem(), &dt);
    pmo_printf("############# %04d/%02d/%02d %02d:%02d:%02d ############\n", int(dt.year),
               int(dt.month), int(dt.day), int(dt.hour), int(dt.minute), int(dt.second));
    return 0;
}

struct IdName {
    int id;
    const char* name;
};
constexpr IdName kViews[] = {
    {1, "V_MANAGER"}, {2, "V_USERDIALOG"}, {3, "V_OFFTIMER"}, {4, "V_WATCHTIMER"},
    {5, "V_QUICKMENU"}, {6, "V_INPUT"}, {7, "V_SKB"}, {8, "V_THREENUMBER"}, {9, "V_PROGDETAIL"},
    {10, "V_GENRESEARCH"}, {11, "V_RATEEPG"}, {12, "V_URAEPG"}, {13, "V_TVMENU"}, {14, "V_BML"},
    {15, "V_STILL"}, {16, "V_VOLUME"}, {17, "V_VIDEOINFO"}, {18, "V_AUTODIALOG"},
    {19, "V_AUTOMESSAGE"}, {20, "V_CAPTION"}, {21, "V_MODESWITCH"}, {22, "V_OTHERSWITCH"},
    {23, "V_PARENTAL"}, {24, "V_HOTELMODE"}, {25, "V_FACTORYMODE"}, {26, "V_INIMENU"}};
constexpr IdName kPds[] = {
    {1, "PD_ID_COMMON"}, {2, "PD_ID_CMD_EXECUTOR"}, {3, "PD_ID_COMMUNICATION"},
    {4, "PD_ID_DATA_MOUNTER"}, {5, "PD_ID_LEGACYIFS"}, {6, "PD_ID_PATH_GENERATOR"},
    {7, "PD_ID_RESOURCE_READER"}, {16, "PD_ID_TSPLAYER"}, {17, "PD_ID_AV_CONTROLLER"},
    {18, "PD_ID_FILTER_CONTROLLER"}, {20, "PD_ID_PLAYER_CONTROLLER"}, {21, "PD_ID_TUNER_CONTROLLER"},
    {22, "PD_ID_JPEG_CONTROLLER"}, {23, "PD_ID_USB_CONTROLLER"}, {33, "PD_ID_IO_CONTROLLER"},
    {34, "PD_ID_IO_MAIN"}, {35, "PD_ID_EMMA_VAL"}, {36, "PD_ID_EMMA_PQC"}, {37, "PD_ID_EMMA_VDEC"},
    {38, "PD_ID_EMMA_IPC"}, {39, "PD_ID_EMMA_HDRX"}, {48, "PD_ID_AN16903"}, {49, "PD_ID_TAS5710"},
    {50, "PD_ID_MSP4448G"}, {51, "PD_ID_AN27013A"}, {52, "PD_ID_SUT_UJ111Z"}, {64, "PD_ID_MXL68X"},
    {65, "PD_ID_HME_HSCT_E401"}};
constexpr IdName kModels[] = {
    {1, "M_DTVPLAYER"}, {2, "M_DTVSCANNER"}, {3, "M_DEMUX"}, {4, "M_SECTION"},
    {5, "M_BROWSERADAPTOR"}, {6, "M_BML"}, {7, "M_BMLSTORAGE"}, {8, "M_COMMUNICATION"}, {9, "M_EPG"},
    {10, "M_CAPTION"}, {11, "M_DATETIME"}, {12, "M_DOWNLOAD"}, {14, "M_TUNER"},
    {15, "M_PARENTALCONTROL"}, {17, "M_CAALTERNATIVE"}, {18, "M_RESERVATION"}, {19, "M_BOARD"},
    {20, "M_ANTENNA"}, {113, "M_DISPATCHER"}, {114, "M_DTVDISPATCHER"}, {129, "M_SYSTEM"},
    {130, "M_SUBMICOM"}, {131, "M_ATVPLAYER"}, {132, "M_PREFERENCE"}, {133, "M_IO"}, {134, "M_DEMO"},
    {135, "M_MAIL"}, {136, "M_SCHEDULE"}, {137, "M_TIMER"}, {138, "M_STILLCAPTURE"},
    {139, "M_PRIVCFG"}, {140, "M_PHOTO"}, {141, "M_EMERGENCY"}, {142, "M_DMS"}, {143, "M_FACTORY"},
    {144, "M_LOG_SENDER"}, {145, "M_RECORDER"}, {146, "M_OMBREL"}, {147, "M_TUNER_IF_PROXY"},
    {148, "M_GLOBAL_SUFFIX"}};
int64_t c_mod(A) {
    pmo_printf("===== View =====\n");
    for (const IdName& v : kViews) pmo_printf("0x%02X: %s\n", unsigned(v.id), v.name);
    pmo_printf("===== PD =====\n");
    for (const IdName& v : kPds) pmo_printf("0x%02X: %s\n", unsigned(v.id), v.name);
    pmo_printf("===== Model =====\n");
    for (const IdName& v : kModels) pmo_printf("0x%02X: %s\n", unsigned(v.id), v.name);
    return 0;
}
int64_t c_option(A) {
    pmo_printf("init ch     : %d\n", int(g_options.channel));
    pmo_printf("PQC enable  : %s\n", g_options.nopqc ? "NO" : "YES");
    return 0;
}
int64_t c_msgqrcv(A a) { show_msgq_event(int32_t(a.n[0])); return 0; }
int64_t c_modellog(A a) { ModlSetLogLevel(uint32_t(a.n[0]), uint32_t(a.n[1])); return 0; }
int64_t c_mle(A a) { setmodellogeach(a.s[0] ? a.s[0] : ""); return 0; }
int64_t c_chgprdinfo(A a) { changeProductInfo(a.s[0] ? a.s[0] : ""); return 0; }
int64_t c_chginitset(A a) { changeInitialSettingParam(a.n[0], a.n[1]); return 0; }
int64_t c_d(A a) { return memdump(uint64_t(a.n[0])); }
int64_t c_dn(A a) { return memndump(uint64_t(a.n[0]), uint64_t(a.n[1])); }
int64_t c_e(A a) { return memedit(uint64_t(a.n[0])); }
void memdump_help() {
    pmo_printf("usage: d [addr]\n指定されたアドレスから256byteをダンプ表示する\n\n   addr  ダンプ先頭アドレス\n");
}
void memndump_help() {
    pmo_printf(
        "usage: dn [addr] [num]\n指定されたアドレスから指定バイト数をダンプ表示する\n\n   addr  "
        "ダンプ先頭アドレス\n   byte  表示バイト数\n");
}
void memedit_help() {
    pmo_printf(
        "usage: d [addr]\n指定されたアドレスから、メモリの内容を1byteずつエディットする\n\n"
        "  コマンドを実行すると、エディットモードに突入し、アドレスとメモリ内容が\n"
        "  16進数で表示される。\n"
        "  2桁の16進数を入力し、ENTERにて内容が更新され、エディット対象の\n"
        "  アドレスが自動的にインクリメントされる。\n"
        "  内容を更新しない場合は、ENTERのみ入力にて更新がスキップされる。\n"
        "  終了の際は、'.'(ピリオド)入力後、ENTERにてエディットモードから抜ける。\n");
}
int64_t c_malloc(A a) {
    // The block is the operator's to use with d, dn and e; it is never freed.
    void* p = std::malloc(size_t(a.n[0]));
    return int64_t(reinterpret_cast<uintptr_t>(p));
}
// The core-dump switches rewrite the host's kernel.core_pattern (piping every crash of every
// process to a script run as root), and the register tools map /dev/mem: neither belongs to
// a desktop process, so they do nothing here.
int64_t c_unsupported(A) {
    pmo_printf("not supported\n");
    return 0;
}

// Runtime rows.
int64_t r_msgq(A) { msgqshow(); return 0; }
int64_t r_task(A) { taskshow(); return 0; }
int64_t r_mem(A) { pmo_mzone_print(); return 0; }
int64_t r_msgq_signal(A a) { msgq_signal(int32_t(a.n[0])); return 0; }
int64_t r_msgq_debugqid(A a) { msgq_setdebugqid(int32_t(a.n[0])); return 0; }
int64_t r_msgq_debug(A a) { msgq_setdebugflag(int32_t(a.n[0])); return 0; }
int64_t r_frinit(A) { flight_record_fmt(); return 0; }
int64_t r_frls(A) { flight_record_ls(); return 0; }
int64_t r_frcat(A a) { flight_record_cat(int32_t(a.n[0])); return 0; }
int64_t r_clrjiffy(A) { pmo_task_clear_jiffies(); return 0; }

// Model-core rows.
int64_t m_timer(A) { timermng_timershow(); return 0; }
int64_t m_timertouch(A) { timermng_touch(); return 0; }
int64_t m_timerchange(A a) { timermng_change(int(a.n[0]), int(a.n[1])); return 0; }
int64_t m_sched(A) { scheduleshow(); return 0; }
int64_t m_forceepg(A) { forceepg(); return 0; }
int64_t m_epgs(A a) { DRTPF_Model_System_StartEpgScan(uint32_t(a.n[0])); return 0; }
int64_t m_usbupdate(A) { return DRTPF_Model_System_USB_DetectUpdater(); }
int64_t m_lsp(A a) { DRTPF_Model_System_LAN_SpiderUpdater(a.s[0] ? a.s[0] : ""); return 0; }
int64_t m_forcelogo(A) { DRTPF_Model_System_StartLogoDownloadDebug(); return 0; }
int64_t m_epgskip(A a) { epgskip(int32_t(a.n[0])); return 0; }
int64_t m_showinitset(A) { show_init_set(); return 0; }
int64_t m_initwrnor(A a) { init_set_write_nor(a.s[0] ? a.s[0] : ""); return 0; }
int64_t m_initrdnor(A) { init_set_read_nor(); return 0; }
int64_t m_prefp(A) { showpref_params(); return 0; }
int64_t m_showpref(A) { showpref(); return 0; }
int64_t m_setpref(A a) { setpref(a.s[0] ? a.s[0] : ""); return 0; }
int64_t m_thindown(A a) { set_thinDownInterval(uint32_t(a.n[0])); return 0; }
int64_t m_mailaccountdelete(A a) { DRTPF_Model_Mail_AllDelete(uint32_t(a.n[0])); return 0; }
int64_t m_mailcommit(A a) { DRTPF_Model_Mail_Commit(uint32_t(a.n[0])); return 0; }
int64_t m_deleterecmail(A) { DRTPF_Model_Mail_Delete_all_rec_mail(); return 0; }
int64_t m_maildeletetype(A a) { deletemailtype(uint32_t(a.n[0])); return 0; }

const shell_entry_t kRows[] = {
    {0, 0, "msgq", r_msgq, nullptr, 0},
    {0, 0, "task", r_task, nullptr, 0},
    {0, 0, "state", c_state, nullptr, 0},
    {0, 0, "mem", r_mem, nullptr, 0},
    {0, 0, "date", c_date, nullptr, 0},
    {0, 0, "mod", c_mod, nullptr, 0},
    {0, 0, "option", c_option, nullptr, 0},
    {2, 0, "modelLog", c_modellog, nullptr, 0},
    {2, 0, "ml", c_modellog, nullptr, 0},
    {1, 0, "setmodellogeach", c_mle, nullptr, 0},
    {1, 0, "mle", c_mle, nullptr, 0},
    {1, 1, "malloc", c_malloc, nullptr, 0},
    {1, 1, "d", c_d, memdump_help, 0},
    {2, 1, "dn", c_dn, memndump_help, 0},
    {1, 1, "e", c_e, memedit_help, 0},
    {0, 0, "enablecore", c_unsupported, nullptr, 0},
    {0, 0, "disablecore", c_unsupported, nullptr, 0},
    {0, 0, "dumpcore", c_unsupported, nullptr, 0},
    {1, 0, "regshow", c_unsupported, nullptr, 0},
    {2, 0, "regset", c_unsupported, nullptr, 0},
    {1, 0, "msgq_signal", r_msgq_signal, nullptr, 0},
    {1, 0, "msgq_debugqid", r_msgq_debugqid, nullptr, 0},
    {1, 0, "msgq_debug", r_msgq_debug, nullptr, 0},
    {1, 0, "msgqrcv", c_msgqrcv, nullptr, 0},
    {0, 0, "frinit", r_frinit, nullptr, 0},
    {0, 0, "frls", r_frls, nullptr, 0},
    {1, 0, "frcat", r_frcat, nullptr, 0},
    {1, 0, "rd", c_rd, nullptr, 0},
    {1, 0, "ru", c_ru, nullptr, 0},
    {1, 0, "rc", c_rc, nullptr, 0},
    {1, 0, "r", c_r, nullptr, 0},
    {0, 0, "rl", c_rl, nullptr, 0},
    {1, 0, "bd", c_bd, nullptr, 0},
    {1, 0, "bu", c_bu, nullptr, 0},
    {1, 0, "bc", c_bc, nullptr, 0},
    {1, 1, "chr", c_chr, nullptr, 0},
    {1, 1, "chd", c_chd, nullptr, 0},
    {0, 0, "stopplayer", c_stopplayer, nullptr, 0},
    {0, 0, "chc", c_chc, nullptr, 0},
    {0, 0, "cup", c_cup, nullptr, 0},
    {0, 0, "cdown", c_cdown, nullptr, 0},
    {4, 0, "csel", c_csel, nullptr, 0},
    {0, 0, "scana", c_scana, nullptr, 0},
    {0, 0, "scanu", c_scanu, nullptr, 0},
    {0, 0, "audio", c_audio, nullptr, 0},
    {0, 0, "video", c_video, nullptr, 0},
    {1, 1, "caption", c_caption, nullptr, 0},
    {1, 0, "source", c_source, nullptr, 0},
    {0, 0, "ont", c_ont, nullptr, 0},
    {0, 0, "shutdown", c_shutdown, nullptr, 0},
    {1, 0, "psts", c_psts, nullptr, 0},
    {1, 0, "still", c_still, nullptr, 0},
    {1, 0, "pinp", c_pinp, nullptr, 0},
    {1, 0, "sleep", c_sleep, nullptr, 0},
    {3, 0, "pwsave", c_pwsave, nullptr, 0},
    {1, 0, "backlight", c_backlight, nullptr, 0},
    {1, 0, "thinDown", m_thindown, nullptr, 0},
    {1, 0, "submmute", c_submmute, nullptr, 0},
    {1, 0, "submedidwp", c_submedidwp, nullptr, 0},
    {2, 0, "submlnb", c_submlnb, nullptr, 0},
    {2, 0, "submrom", c_submrom, nullptr, 0},
    {1, 0, "burning", c_burning, nullptr, 0},
    {0, 0, "prefp", m_prefp, nullptr, 0},
    {0, 0, "showpref", m_showpref, nullptr, 0},
    {1, 0, "setpref", m_setpref, nullptr, 0},
    {2, 0, "ethrandomsend", c_nothing, nullptr, 0},
    {1, 0, "setfb", c_setfb, nullptr, 0},
    {0, 0, "getfb", c_getfb, nullptr, 0},
    {1, 0, "setfbi", c_setfbi, nullptr, 0},
    {0, 0, "getfbi", c_getfbi, nullptr, 0},
    {1, 0, "setoad", c_setoad, nullptr, 0},
    {0, 0, "timer", m_timer, nullptr, 0},
    {0, 0, "timertouch", m_timertouch, nullptr, 0},
    {2, 0, "timerchange", m_timerchange, nullptr, 0},
    {0, 0, "sched", m_sched, nullptr, 0},
    {0, 0, "forceepg", m_forceepg, nullptr, 0},
    {1, 0, "epgs", m_epgs, nullptr, 0},
    {0, 1, "usbupdate", m_usbupdate, nullptr, 0},
    {1, 0, "usbrw", c_usbrw, nullptr, 0},
    {1, 0, "maildeletetype", m_maildeletetype, nullptr, 0},
    {1, 0, "mailaccountdelete", m_mailaccountdelete, nullptr, 0},
    {1, 0, "mailcommit", m_mailcommit, nullptr, 0},
    {0, 0, "deleterecmail", m_deleterecmail, nullptr, 0},
    {0, 0, "showinitset", m_showinitset, nullptr, 0},
    {1, 0, "initwrnor", m_initwrnor, nullptr, 0},
    {0, 0, "initrdnor", m_initrdnor, nullptr, 0},
    {0, 0, "clrjiffy", r_clrjiffy, nullptr, 0},
    {0, 0, "fwupdate", c_fwupdate, nullptr, 0},
    {1, 0, "epgskip", m_epgskip, nullptr, 0},
    {1, 0, "lsp", m_lsp, nullptr, 0},
    {1, 0, "chgprdinfo", c_chgprdinfo, nullptr, 0},
    {2, 0, "chginitset", c_chginitset, changeInitialSettingParamHelp, 0},
    {5, 0, "notifyerr", c_notifyerr, nullptr, 0},
    {0, 0, "forcelogo", m_forcelogo, nullptr, 0},
};

// The writable block of the initial settings, taken before its write lock (the pointer read
// takes the read lock) and written only while the write lock is held.
uint8_t* initset_block() {
    const uint8_t* p = nullptr;
    DRTPF_PD_InitSet_GetInitialSettingPointer(&p);
    return const_cast<uint8_t*>(p);
}

void put_u32(uint8_t* block, uint32_t offset, uint32_t v) { std::memcpy(block + offset, &v, 4); }

}  // namespace

uint16_t convert_keycode(const char* text, int64_t number) {
    uint16_t code;
    char ascii = 0;
    if (text != nullptr) {
        ascii = text[0];
        const unsigned char c = static_cast<unsigned char>(ascii);
        code = (c >= 0x20 && c <= 0x7E) ? keycode_map.keys[c - 0x20].code : 0;
    } else {
        code = number != 0 ? 1 : 0;
    }
    pmo_printf("rccode=0x%04x (ascii=0x%02x '%c')\n", unsigned(code), unsigned(uint8_t(ascii)),
               ascii >= 0x20 ? ascii : ' ');
    return code;
}

uint8_t convert_btncode(const char* text) {
    switch (text != nullptr ? text[0] : 0) {
        case '(': return 4;
        case 'I': return 5;
        case 'M': return 6;
        case 'P': return 0;
        case 'U': return 3;
        case 'd': return 2;
        case 'u': return 1;
        default: return 255;
    }
}

void rc_key_down(uint16_t code) { rc_event(code, 1, true); }
void rc_key_up(uint16_t code) { rc_event(code, 0, true); }
void rc_key_click_with(uint16_t code, uint16_t modifier) {
    const uint16_t c = (code >= 1 && code <= 12) ? uint16_t(code | modifier) : code;
    rc_key_down(c);
    rc_key_up(c);
}
void btn_key_down(uint8_t code) { send_notify(M_NOTIFY_MICOM_ANN_KEY_EVENT, code, 1); }
void btn_key_up(uint8_t code) { send_notify(M_NOTIFY_MICOM_ANN_KEY_EVENT, code, 0); }

void ModlSetLogLevel(uint32_t module, uint32_t level) {
    if (module == 0) std::memset(g_model_log, int(level & 0xFF), sizeof g_model_log);
    else g_model_log[module & 0xFF] = uint8_t(level);
}

void changeInitialSettingParam(int64_t target, int64_t value) {
    static const struct {
        uint32_t offset;
        const char* line;
    } kFields[] = {{2860, "selParentalControlMethod = %d\n"},
                   {2864, "selTessimClosedGOP = %d\n"},
                   {2868, "selectServiceList = %d\n"},
                   {2872, "selectServiceListBySharedEvent = %d\n"},
                   {2912, "selLedLightGroup = %d\n"},
                   {80, "pfInfo.resourcePath = %d\n"}};
    uint8_t* block = initset_block();
    DRTPF_PD_InitSet_WriteLock();
    const bool known = target >= 0 && target < 6;
    if (known && block != nullptr) put_u32(block, kFields[target].offset, uint32_t(value));
    DRTPF_PD_InitSet_WriteUnlock();
    if (known) pmo_printf(kFields[target].line, int(value));
    DRTPF_PD_InitSet_Save();
}

void changeInitialSettingParamHelp() {
    pmo_printf("usage:\n");
    pmo_printf("  chginitset [target] [value]:\n");
    pmo_printf("    0: selParentalControlMethod\n      0: NORMAL\n      1: DIGION\n      2: TOSHIBA(not implemented)\n");
    pmo_printf("    1: selTessimClosedGOP\n      0: open\n      1: closed\n");
    pmo_printf("    2: selectServiceList\n      0: ALL\n      1: ONLY TV\n");
    pmo_printf("    3: selectServiceListBySharedEvent\n      0: disable\n      1: enable(shared eventを見せない)\n");
    pmo_printf("    4: selLedLightGroup\n      0: IO_LED_LIGHT_GROUP_WLAN_AND_TV\n"
               "      1: IO_LED_LIGHT_GROUP_POWER_AND_STATUS\n      2: IO_LED_LIGHT_GROUP_N510L(POWER AND TV)\n");
    pmo_printf("    5: pfInfo.resourcePath(PRODUCTFWID)\n      0 - 6\n");
}

namespace {
void copy_text_field(uint32_t offset, uint32_t size, const char* text) {
    uint8_t* block = initset_block();
    DRTPF_PD_InitSet_WriteLock();
    if (block != nullptr) {
        const size_t len = std::min(std::strlen(text), size_t(size));
        std::memset(block + offset, 0, size);
        std::memcpy(block + offset, text, len);
        block[offset + size - 1] = 0;
    }
    DRTPF_PD_InitSet_WriteUnlock();
    DRTPF_PD_InitSet_Save();
}
}  // namespace

void setmodellogeach(const char* text) { copy_text_field(376, 100, text); }
void changeProductInfo(const char* text) { copy_text_field(96, 64, text); }

bool dbgsh_range_mapped(uint64_t address, uint64_t length, bool write) {
    if (length == 0) length = 1;
    if (address + length < address) return false;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uint64_t at = address;
    const uint64_t end = address + length;
    // The maps are sorted by address: walk them while the range is covered without a gap.
    while (std::getline(maps, line)) {
        unsigned long long lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &lo, &hi, perms) != 3) continue;
        if (hi <= at) continue;
        if (lo > at) return false;
        if (perms[0] != 'r' || (write && perms[1] != 'w')) return false;
        // The kernel's time pages are listed readable but fault on parts of them.
        if (line.find("[vvar") != std::string::npos) return false;
        at = hi;
        if (at >= end) return true;
    }
    return false;
}

int64_t memdump(uint64_t address) { return memndump(address, 128); }

int64_t memndump(uint64_t address, uint64_t count) {
    if (!dbgsh_range_mapped(address, count, false)) {
        pmo_printf("arg err\n");
        return -1;
    }
    pmo_dumpmem(reinterpret_cast<const void*>(uintptr_t(address)), uint32_t(count));
    return 0;
}

int64_t memedit(uint64_t address) {
    if (!dbgsh_range_mapped(address, 1, true)) {
        pmo_printf("arg err\n");
        return -1;
    }
    char line[kDbgShLineMax];
    for (;;) {
        if (!dbgsh_range_mapped(address, 1, true)) {
            pmo_printf("arg err\n");
            return -1;
        }
        auto* p = reinterpret_cast<volatile uint8_t*>(uintptr_t(address));
        pmo_printf("%08x %02x: ", unsigned(uint32_t(address)), unsigned(*p));
        if (!pmo_dbgsh_next_line(line)) return 0;
        if (line[0] == '.') return 0;
        char* end = nullptr;
        const unsigned long v = std::strtoul(line, &end, 16);
        if (end != line && (*end == '\n' || *end == '\0')) {
            *p = uint8_t(v & 0xFF);
            ++address;
        }
    }
}

void show_msgq_event(int32_t queue) {
    const char* name = pmo_msgq_get_name(queue);
    pmo_printf("\nshow all event in msgq %d (%s)\n", int(queue), name ? name : "");
    if (pmo_msgq_msgsize(queue) != kModelEventSize) return;
    if (pmo_msgq_count(queue) == 0) {
        pmo_printf("=== msgq is empty\n");
        return;
    }
    int n = 0;
    _event_t e;
    while (pmo_msgq_read_timed(queue, &e, 0) == 1) {
        const char* rname = pmo_msgq_get_name(e.header.responseMsq);
        pmo_printf("=== event %d ===\n", n++);
        pmo_printf("  header.type          = %x\n", unsigned(e.header.type));
        pmo_printf("  header.responseMsq   = %d (%s)\n", int(e.header.responseMsq), rname ? rname : "");
        pmo_printf("  header.transactionId = %d\n", int(e.header.transactionId));
        for (int i = 0; i < 5; ++i)
            pmo_printf("  params[%d]            = 0x%08x (%d)\n", i, unsigned(uint32_t(e.params[i])),
                       int(e.params[i]));
        pmo_printf("\n");
    }
}

int32_t DbgSh_RegisterModelCoreRows() {
    const int32_t r = DbgSh_RegisterBuiltins();
    return r != 0 ? r : pmo_dbgsh_register(kRows, sizeof kRows / sizeof kRows[0]);
}
