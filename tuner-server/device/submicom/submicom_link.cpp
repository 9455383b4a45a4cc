// Serial link to the sub-microcontroller: one request packet per polling interval (a status
// poll when none is queued), the response checked and passed up to the up-event task, and
// the firmware update in 32-byte blocks.
#include <cstring>
#include <vector>

#include "tuner-server/device/submicom/pd_uart.h"
#include "tuner-server/device/submicom/submicom_board.h"
#include "tuner-server/device/submicom/submicom_internal.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace submicom {

std::atomic<int32_t> g_com_queue{0};

namespace {

constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr int kRxMax = 40;
constexpr int kBootBlocks = 128;
constexpr int kFlashBlocks = 832;
constexpr const char* kFirmFile = "flashDev/SUBM_FIRM.data";
constexpr size_t kFirmMaxSize = 1u << 20;

enum Event { E00, E01, E02, E03, E04 };

struct Entry {
    uint8_t cmd;
    uint8_t resp;
};
// Command and expected response of link messages 0 to 25.
constexpr Entry kTable[26] = {
    {0x40, 0x60}, {0x41, 0x60}, {0x42, 0x60}, {0x43, 0x60}, {0x44, 0x70}, {0x45, 0x60},
    {0x46, 0x60}, {0x50, 0x70}, {0x51, 0x70}, {0x52, 0x70}, {0x53, 0x61}, {0x54, 0x62},
    {0x34, 0x36}, {0x47, 0x60}, {0x48, 0x60}, {0x49, 0x60}, {0x4A, 0x60}, {0x55, 0x70},
    {0x56, 0x70}, {0x57, 0x63}, {0x4F, 0x60}, {0x4B, 0x60}, {0x4C, 0x60}, {0x58, 0x60},
    {0x59, 0x60}, {0x5A, 0x60},
};
// Command of firmware phases 0 to 7.
constexpr uint8_t kFirmCmd[8] = {0x40, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x35};

uint32_t default_alive() {
    static std::atomic<uint32_t> n{0};
    return ++n;
}

struct Link {
    uint8_t phs_normal = 0;
    uint8_t phs = 0;
    uint8_t phs_firm = 0;
    std::atomic<uint8_t> flag{0x20};
    SubmicomComMsg_t pre_send{};
    uint8_t tx_try_num = 0;
    uint8_t txbuf_wp = 0;
    uint8_t bcc = 0;
    uint8_t illegal_ctr = 0;
    uint8_t rxbuf[kRxMax] = {};
    uint8_t rxbuf_wp = 0;
    bool rx_overflow = false;
    _pmo_stopwatch_t watch_interval{}, watch_interval_init{}, watch_interval_firm{},
        watch_firmup{};
    uint8_t cache[128] = {};
    int32_t cache_count = 0;
    int32_t cache_pos = 0;
    // Firmware update.
    std::vector<uint8_t> firm;
    size_t firm_pos = 0;
    uint8_t boot_area = 1;
    int boot_blocks = 0;
    int flash_blocks = 0;
    int last_pct = -1;
    int firm_tries = 0;
    bool firm_error = false;
    // Flags set from outside.
    std::atomic<uint8_t> force_off{0}, force_led{0}, recled_test{0}, recled_value{0}, pwon{0};
    uint32_t poll_count = 0;
    uint32_t alive_prev = 0;
    bool alive_have = false;
    bool sub_stopped = false;
    std::atomic<int> fd{-1};
    uint32_t tx_count = 0;
    std::atomic<uint32_t (*)()> alive{default_alive};
};

Link g_link;

uint8_t g7(uint64_t v, int shift) { return uint8_t((v >> shift) & 0x7F); }

// Counts and sends one packet; remembers it for a retry.
void send_packet(const SubmicomComMsg_t& msg, uint8_t cmd, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> pkt;
    pkt.reserve(data.size() + 4);
    pkt.push_back(STX);
    uint8_t check = cmd;
    pkt.push_back(cmd);
    for (uint8_t d : data) {
        uint8_t b = uint8_t(d | 0x80);
        check ^= b;
        pkt.push_back(b);
    }
    pkt.push_back(ETX);
    pkt.push_back(uint8_t(check ^ ETX));
    Link& L = g_link;
    L.pre_send = msg;
    L.txbuf_wp = uint8_t(pkt.size());
    L.tx_count = uint32_t(pkt.size());
    L.tx_try_num++;
    if (log_on(0x20)) {
        pmo_printf("\033[1;32mSTX \033[0m");
        for (size_t i = 1; i + 2 < pkt.size(); i++) pmo_printf("\033[1;32m%02X \033[0m", pkt[i]);
        pmo_printf("\033[1;32mETX \033[0m");
        pmo_printf("\033[1;32mBCC\n\033[0m");
    }
    int fd = L.fd.load();
    if (fd >= 0) DRTPF_PD_Uart_BlockingWrite(fd, pkt.data(), uint32_t(pkt.size()));
}

uint8_t rec_led_code() {
    Link& L = g_link;
    if (L.recled_test.load()) return L.recled_value.load();
    if (DRTPF_Model_Recorder_GetStatus() == 4) return 1;
    uint32_t st = 0;
    SubmicomGetRecTimerStatus(&st);
    if (st == 255) return 127;
    if (st == 1) return 3;
    return 0;
}

// Alive check of every 100th poll: an alive counter that stood still means the
// sub-microcontroller stopped.
void alive_check() {
    Link& L = g_link;
    if (submicom_option_fwup_result() != -1) return;
    if (++L.poll_count % 100 != 0) return;
    uint32_t now = L.alive.load()();
    if (L.alive_have && now == L.alive_prev && !L.sub_stopped) {
        flight_record_printf("ERROR! Sub CPU stop\n");
        flight_record_printf("Shutdown EMMA !!\n");
        L.sub_stopped = true;
    }
    L.alive_prev = now;
    L.alive_have = true;
}

std::vector<uint8_t> build_poll() {
    Link& L = g_link;
    alive_check();
    uint8_t code = SubmicomStateCode(model_peer_system_state());
    if (L.force_off.load() || L.sub_stopped) code = 15;
    if (L.force_led.load()) code = uint8_t(code + 0x10);
    return {code, rec_led_code(), 0x80, 0x80, 0x80, 0x80, 0x80};
}

std::vector<uint8_t> build_time(const SubmicomComMsg_t& m) {
    uint8_t first = uint8_t((m.param1 >> 28) & 0x0F);
    if (m.id == 8) first |= uint8_t(m.param2 & 0x70);
    if (m.id == 9 || m.id == 25) first |= uint8_t(m.param2 & 0x40);
    return {first, g7(m.param1, 21), g7(m.param1, 14), g7(m.param1, 7), g7(m.param1, 0)};
}

void split32(std::vector<uint8_t>& d, uint32_t v) {
    d.push_back(uint8_t((v >> 26) & 0x3F));
    d.push_back(g7(v, 19));
    d.push_back(g7(v, 12));
    d.push_back(g7(v, 5));
    d.push_back(uint8_t((v & 0x1F) << 2));
}

std::vector<uint8_t> build_ir_format(const SubmicomComMsg_t& m) {
    std::vector<uint8_t> d;
    uint32_t w = uint32_t(m.param1);
    uint8_t low = uint8_t(m.param2 & 0xFF);
    split32(d, w);
    if (low == 1) d[0] = uint8_t(d[0] + 64);
    d.push_back(low);
    split32(d, uint32_t(m.param2 >> 32));
    return d;
}

std::vector<uint8_t> build_uart(const SubmicomComMsg_t& m) {
    std::vector<uint8_t> d;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(m.param1));
    if (m.id == 17) {
        for (int i = 0; i < 16 && p && p[i]; i++) d.push_back(p[i]);
        while (d.size() < 16) d.push_back(0x80);
        return d;
    }
    // 14 bytes as one 112-bit value in sixteen 7-bit groups, most significant first.
    uint8_t bytes[14] = {};
    if (p) std::memcpy(bytes, p, 14);
    for (int g = 0; g < 16; g++) {
        int bit = 111 - g * 7;  // highest bit of this group
        uint8_t v = 0;
        for (int k = 0; k < 7; k++) {
            int b = bit - k;
            int byte = 13 - b / 8;
            v = uint8_t((v << 1) | ((bytes[byte] >> (b % 8)) & 1));
        }
        d.push_back(v);
    }
    return d;
}

void send_request(const SubmicomComMsg_t& m) {
    std::vector<uint8_t> d;
    switch (m.id) {
    case 0: d = build_poll(); break;
    case 1: case 2: case 3: case 5: case 6: case 12: case 14: case 16: case 21:
        d = {uint8_t(m.param1 & 0x7F)};
        break;
    case 4: d = {uint8_t(m.param1 & 0x7F), uint8_t((m.param1 >> 7) & 1)}; break;
    case 7: case 8: case 9: case 18: case 25: d = build_time(m); break;
    case 10: case 11: case 15: case 20: break;
    case 13: d = build_ir_format(m); break;
    case 17: case 23: case 24: d = build_uart(m); break;
    case 19: d = {uint8_t(m.param1 & 0x7F)}; break;
    case 22: {
        uint32_t a = uint32_t(m.param1), v = uint32_t(m.param2);
        d = {uint8_t(a & 0x7F), uint8_t(((v << 1) | ((a >> 7) & 1)) & 0x7F), uint8_t((v >> 6) & 3)};
        break;
    }
    default: return;
    }
    send_packet(m, kTable[m.id].cmd, d);
}

void send_poll() {
    SubmicomComMsg_t m{};
    send_request(m);
}

_pmo_stopwatch_t* poll_watch() {
    return (g_link.flag.load() & 0x20) ? &g_link.watch_interval_init : &g_link.watch_interval;
}

void rx_clear() {
    g_link.rxbuf_wp = 0;
    g_link.rx_overflow = false;
    std::memset(g_link.rxbuf, 0, sizeof g_link.rxbuf);
}

bool take_request(SubmicomComMsg_t* out) {
    int32_t q = g_com_queue.load();
    if (q <= 0 || pmo_msgq_count(q) == 0) return false;
    return pmo_msgq_read_timed(q, out, 1) == 1;
}

// ---- Firmware ------------------------------------------------------------------------------

bool firm_open() {
    Link& L = g_link;
    L.firm.clear();
    int32_t h = pmo_mtd_file_open(kFirmFile, PMO_MTD_FILE_READ);
    if (h < 0) return false;
    uint8_t buf[4096];
    for (;;) {
        int32_t r = pmo_mtd_file_read(h, buf, sizeof buf);
        if (r <= 0) break;
        L.firm.insert(L.firm.end(), buf, buf + r);
        if (L.firm.size() > kFirmMaxSize) break;
    }
    pmo_mtd_file_close(h);
    L.firm_pos = 0;
    return true;
}

uint8_t firm_byte(size_t at) { return at < g_link.firm.size() ? g_link.firm[at] : 0xFF; }

void send_firm_step() {
    Link& L = g_link;
    SubmicomComMsg_t m{};
    m.id = uint8_t(26 + L.phs);
    std::vector<uint8_t> d;
    if (L.phs == 0) {
        m.id = 0;
        send_request(m);
        return;
    }
    if (L.phs == 2) {
        for (int i = 0; i < 32; i++) {
            uint8_t b = firm_byte(L.firm_pos + size_t(i));
            d.push_back(b & 0x0F);
            d.push_back(b >> 4);
        }
    } else if (L.phs == 4) {
        size_t boot = L.boot_area == 1 ? 0 : 4096;
        size_t flash = L.boot_area == 1 ? 0x2000 : 0x8800;
        uint16_t sum = 0;
        for (size_t i = 0; i < 4096; i++) sum = uint16_t(sum + firm_byte(boot + i));
        for (size_t i = 0; i < 0x6800; i++) sum = uint16_t(sum + firm_byte(flash + i));
        d = {uint8_t((sum >> 14) & 3), g7(sum, 7), g7(sum, 0)};
        pmo_stopwatch_stop(&L.watch_firmup);
    }
    send_packet(m, kFirmCmd[L.phs], d);
}

void firm_next_now() { g_link.flag.fetch_or(0x02); }

void firm_evaluate() {
    Link& L = g_link;
    uint8_t res = L.rxbuf_wp >= 3 ? uint8_t(L.rxbuf[1] & 0x7F) : 0;
    uint8_t status = res & 0x07;
    uint8_t phase_before = L.phs;
    auto error_phase = [&] {
        pmo_printf("get error phase\n");
        L.phs = 6;
    };
    switch (L.phs) {
    case 1:
        if (status == 3) error_phase();
        else if (status == 1) {
            L.boot_area = (res & 0x08) ? 1 : 2;
            L.firm_pos = L.boot_area == 1 ? 0 : 4096;
            L.phs = 2;
        }
        break;
    case 2:
        if (status == 3) error_phase();
        else if (status == 2) L.phs = 3;
        break;
    case 3:
        if (status == 3) error_phase();
        else if (status == 1) {
            if (L.boot_blocks < kBootBlocks) {
                L.boot_blocks++;
                if (L.boot_blocks < kBootBlocks) L.firm_pos += 32;
                else L.firm_pos = L.boot_area == 1 ? 0x2000 : 0x8800;
                int pct = L.boot_blocks * 100 / kBootBlocks;
                if (pct > L.last_pct) {
                    L.last_pct = pct;
                    SUBM_LOG(0x80, "update boot area%d%%\n", pct);
                }
                if (L.boot_blocks == kBootBlocks) L.last_pct = -1;
                L.phs = 2;
            } else {
                L.flash_blocks++;
                L.firm_pos += 32;
                int pct = L.flash_blocks * 100 / (kFlashBlocks - 1);
                if (pct > L.last_pct) {
                    L.last_pct = pct;
                    SUBM_LOG(0x80, "update flash area%d%%\n", pct);
                }
                L.phs = L.flash_blocks >= kFlashBlocks ? 4 : 2;
            }
        }
        break;
    case 4: {
        uint8_t sum = (res >> 4) & 3;
        if (sum == 0) {
            pmo_printf("チェックサム応答なし\n");
        } else if (sum == 2) {
            pmo_printf("ファームアップデートチェックサムNG\n");
            if (L.firm_tries > 1) {
                pmo_printf("ファームリトライアウト\n");
                L.firm_error = true;
                SendEventEvtUp(28, L.rxbuf, L.rxbuf_wp);
            } else {
                pmo_printf("ファームリトライ発生\n");
                L.firm_tries++;
            }
            L.phs = 6;
            L.boot_blocks = L.flash_blocks = 0;
        } else if (sum == 1) {
            SendEventEvtUp(28, L.rxbuf, L.rxbuf_wp);
            L.phs = 0;
            double sec = pmo_stopwatch_elapse_msec(&L.watch_firmup) / 1000.0;
            pmo_printf("ファームアップデート成功\n");
            pmo_printf("経過時間 : %f[sec]\n", sec);
            pmo_printf("処理速度 : %f[B/s]\n", sec > 0 ? 30720.0 / sec : 0.0);
        } else {
            pmo_printf("チェックサムイレギュラー未実装\n");
            L.phs = 0;
        }
        break;
    }
    case 5:
        pmo_stopwatch_stop(&L.watch_interval_firm);
        L.phs = 0;
        break;
    case 6:
        if (status == 0) {
            if (L.firm_error) {
                L.firm_error = false;
                L.phs = 0;
            } else {
                L.phs = 1;
            }
        }
        break;
    case 7: {
        const uint8_t ack[3] = {0x36, 0x20, 0x00};
        SendEventEvtUp(27, ack, 2);
        L.boot_blocks = L.flash_blocks = 0;
        pmo_stopwatch_stop(&L.watch_interval_firm);
        L.phs = 0;
        break;
    }
    default: pmo_printf("???error???\n"); break;
    }
    if (phase_before >= 1 && phase_before <= 3) SendEventEvtUp(26, L.rxbuf, L.rxbuf_wp);
    if (L.phs == 0) {
        L.phs_normal = 0;
        L.firm.clear();
    }
    firm_next_now();
    rx_clear();
}

// ---- Receive state machine -----------------------------------------------------------------

void stray_byte() {
    if (++g_link.illegal_ctr > 40) {
        g_link.illegal_ctr = 0;
        SUBM_LOG(0x01, "SubmMngr : コマンド送信前にキャラクタ受信 キャラクタ破棄 P00E02_04\n");
    }
}
void illegal_byte() {
    if (++g_link.illegal_ctr > 40) g_link.illegal_ctr = 0;
}

void store_byte(uint8_t b, uint8_t& state) {
    Link& L = g_link;
    if (L.rxbuf_wp < kRxMax) {
        L.rxbuf[L.rxbuf_wp++] = b;
        L.bcc ^= b;
    } else {
        L.rx_overflow = true;
        SUBM_LOG(0x01, "受信バッファオーバーフロー\n");
    }
    if (b == ETX) state = 3;
}

// A response the link may pass on: complete, within the buffer, every data byte with bit 7
// set (so it holds no zero byte), closed by its ETX.
bool response_well_formed() {
    Link& L = g_link;
    if (L.rx_overflow || L.rxbuf_wp < 2 || L.rxbuf[L.rxbuf_wp - 1] != ETX) return false;
    for (int i = 1; i + 1 < L.rxbuf_wp; i++)
        if ((L.rxbuf[i] & 0x80) == 0) return false;
    return true;
}

void check_bcc(uint8_t b, uint8_t& state, bool firmware) {
    Link& L = g_link;
    if (b != L.bcc) return;
    if (!response_well_formed()) {
        SUBM_LOG(0x01, "malformed response refused\n");
        return;
    }
    uint8_t code = L.rxbuf[0];
    uint8_t id = L.pre_send.id;
    bool match;
    if (firmware) {
        uint8_t expect = L.phs == 0 ? 0x60 : 0x36;
        // A step's answer carries its result byte: code, result, ETX at least.
        match = code == expect && (L.phs == 0 || L.rxbuf_wp >= 3);
        if (!match) {
            pmo_printf("期待応答ではありません expect : %02X\n", expect);
            pmo_printf("期待応答ではありません result : %02X\n", code);
        }
    } else {
        if (id > 27) {
            pmo_printf("pre_send_msg.idが異常な値を示しています P03E02_04\n");
            return;
        }
        if (id >= 26) return;
        match = code == kTable[id].resp || (id == 4 && (code == 0x60 || code == 0x70));
    }
    if (!match) return;
    state = 0;
    L.flag.fetch_or(0x01);
}

void retry(uint8_t& state, bool firmware) {
    Link& L = g_link;
    rx_clear();
    if (L.tx_try_num > 249) {
        if (!(L.flag.load() & 0x10)) {
            L.flag.fetch_or(0x10);
            if (firmware) pmo_printf("リトライ回数オーバー firm msg.id=%d\n", L.pre_send.id);
            else pmo_printf("リトライ回数オーバー msg.id=%d\n", L.pre_send.id);
        }
        return;
    }
    SendEventEvtUp(29, nullptr, 0);
    if (firmware) {
        SUBM_LOG(0x01, "リトライ発生 firm msg.id=%d\n", L.pre_send.id);
        send_firm_step();
    } else {
        SUBM_LOG(0x01, "リトライ発生 msg.id=%d\n", L.pre_send.id);
        send_request(L.pre_send);
    }
    state = 1;
    pmo_stopwatch_start(firmware ? &L.watch_interval_firm : poll_watch());
}

void send_next() {
    Link& L = g_link;
    L.tx_try_num = 0;
    L.flag.fetch_and(uint8_t(~0x10));
    SubmicomComMsg_t m{};
    if (!take_request(&m)) {
        send_poll();
    } else if (m.id <= 25) {
        send_request(m);
    } else if (m.id == SUBMICOM_COM_MSG_ID_FIRM_UPDATE) {
        if (firm_open()) {
            L.phs = 1;
            L.phs_firm = 0;
            L.boot_blocks = L.flash_blocks = 0;
            L.last_pct = -1;
            L.firm_tries = 0;
            pmo_stopwatch_start(&L.watch_interval_firm);
            pmo_stopwatch_start(&L.watch_firmup);
            SUBM_LOG(0x80, "%s : ファームアップデートイベント受信\n", __func__);
            firm_next_now();
            L.phs_normal = 0;
            return;
        }
        pmo_printf("\nERROR : %s() Nothing [%s]\n", __func__, kFirmFile);
        const uint8_t nack[3] = {0x36, 0x20, 0x00};
        SendEventEvtUp(26, nack, 2);
        send_poll();
    } else {
        send_poll();
        pmo_printf("非対応メッセージ受信fromイベント処理タスク\n");
    }
    L.phs_normal = 1;
}

void firm_send_next() {
    Link& L = g_link;
    L.tx_try_num = 0;
    SubmicomComMsg_t m{};
    if (take_request(&m) && m.id == 27) {
        L.phs = 7;
        pmo_printf("firmware update cancel\n");
    }
    send_firm_step();
    L.phs_firm = 1;
}

void dispatch(Event ev, uint8_t b, uint8_t& state, bool firmware) {
    switch (state) {
    case 0:
        if (ev == E01) firmware ? firm_send_next() : send_next();
        else if (ev != E00) stray_byte();
        break;
    case 1:
        if (ev == E01) retry(state, firmware);
        else if (ev == E02) {
            g_link.bcc = 0;
            g_link.rxbuf_wp = 0;
            g_link.rx_overflow = false;
            state = 2;
        } else if (ev != E00) illegal_byte();
        break;
    case 2:
        if (ev == E01) retry(state, firmware);
        else if (ev == E02) illegal_byte();
        else if (ev == E03 || ev == E04) store_byte(b, state);
        break;
    case 3:
        if (ev == E01) retry(state, firmware);
        else if (ev != E00) check_bcc(b, state, firmware);
        break;
    }
}

Event classify(uint8_t* b) {
    if (!UartDataReadWithCache(b)) return E00;
    if (*b == STX) return E02;
    if (*b == ETX) return E03;
    return E04;
}

}  // namespace

bool link_unmounted() { return (g_link.flag.load() & 0x20) != 0; }

void link_reset() {
    Link& L = g_link;
    L.phs_normal = L.phs = L.phs_firm = 0;
    L.flag = 0x20;
    L.pre_send = {};
    L.tx_try_num = L.txbuf_wp = L.bcc = L.illegal_ctr = 0;
    rx_clear();
    L.cache_count = L.cache_pos = 0;
    L.firm.clear();
    L.firm_pos = 0;
    L.boot_area = 1;
    L.boot_blocks = L.flash_blocks = L.firm_tries = 0;
    L.last_pct = -1;
    L.firm_error = false;
    L.force_off = L.force_led = L.recled_test = L.recled_value = L.pwon = 0;
    L.poll_count = L.alive_prev = 0;
    L.alive_have = L.sub_stopped = false;
    L.fd = -1;
    L.tx_count = 0;
    L.alive = default_alive;
    g_com_queue = 0;
}

}  // namespace submicom

using namespace submicom;

uint8_t SubmicomStateCode(uint8_t s) {
    if (s >= 5 && s <= 14) return 5;
    switch (s) {
    case 15: return 15;
    case 16: return 9;
    case 17: return 10;
    case 18: return 11;
    case 19: return 12;
    case 255: return 2;
    default: return 4;
    }
}

int32_t SubmicomManagerComInitialize() {
    Link& L = g_link;
    if (g_com_queue.load() <= 0) {
        int32_t q = pmo_msgq_create(sizeof(SubmicomComMsg_t), 20, "SubmicomMgmtComRx");
        if (q <= 0) return -1;
        g_com_queue = q;
    }
    L.flag = 0x20;
    pmo_stopwatch_init(&L.watch_interval, 100);
    pmo_stopwatch_init(&L.watch_interval_init, 300);
    pmo_stopwatch_init(&L.watch_interval_firm, 1500);
    pmo_stopwatch_init(&L.watch_firmup, 600000);
    SUBM_LOG(0x80, "BOOT_AREA_NUM = %d\n", kBootBlocks);
    SUBM_LOG(0x80, "FLASH_AREA_NUM = %d\n", kFlashBlocks);
    return 0;
}

void SubmicomManagerComClear() {
    Link& L = g_link;
    L.flag = uint8_t(L.flag.load() & 0x20);
    L.phs_normal = 0;
    L.tx_try_num = 0;
    L.txbuf_wp = 0;
    rx_clear();
    L.pre_send = {};
}

int32_t SubmicomComRx_SendEvent(const SubmicomComMsg_t* msg) {
    int32_t q = g_com_queue.load();
    if (q <= 0 || msg == nullptr) return -1;
    return pmo_msgq_write(q, msg);
}

int32_t SendEventEvtUp(uint8_t id, const uint8_t* data, uint32_t len) {
    int32_t q = g_up_queue.load();
    if (q <= 0) return -1;
    uint8_t msg[kSubmicomUpMsgSize] = {};
    msg[0] = id;
    if (data) std::memcpy(msg + 1, data, len > 40 ? 40 : len);
    return pmo_msgq_write(q, msg);
}

void SubmicomManagerComUnmountFlagClr() {
    g_link.flag.fetch_and(uint8_t(~0x20));
    pmo_stopwatch_start(&g_link.watch_interval);
    SUBM_LOG(0x04, "unmount flag clr\n");
    if (!(DRTPF_Model_Subm_GetCause() == 256 && g_link.pwon.load() != 1))
        Submicom_SendEvent_Uart("pwon");
}

void set_umount(bool on) {
    if (on) {
        g_link.flag.fetch_or(0x20);
        pmo_stopwatch_start(&g_link.watch_interval);
    } else {
        g_link.flag.fetch_and(uint8_t(~0x20));
    }
}

void subm_set_pwon_flag(uint8_t flag) { g_link.pwon = flag; }
void SubmicomForcePowerOff() { g_link.force_off = 1; }
void SubmicomManagerForceLed(uint8_t flag) { g_link.force_led = flag; }
void DRTPF_SubmicomInspRecLED(uint8_t flag, uint8_t value) {
    g_link.recled_value = value;
    g_link.recled_test = flag;
}
void SubmicomManagerDeleteFirmupFile() { pmo_mtd_delete_file(kFirmFile); }

bool UartDataReadWithCache(uint8_t* out) {
    Link& L = g_link;
    if (L.cache_pos >= L.cache_count) {
        L.cache_pos = L.cache_count = 0;
        int fd = L.fd.load();
        if (fd < 0) return false;
        int32_t r = DRTPF_PD_Uart_Read(fd, L.cache, sizeof L.cache);
        if (r <= 0) return false;
        L.cache_count = r;
    }
    *out = L.cache[L.cache_pos++];
    return true;
}

void subm_stopwatch_start() {
    if (g_link.flag.load() & 0x20) {
        pmo_stopwatch_start(&g_link.watch_interval_init);
    } else {
        SUBM_LOG(0x04, "polling 100ms\n");
        pmo_stopwatch_start(&g_link.watch_interval);
    }
}

void SubmicomManagerComDbgPrint() { pmo_printf("sub_mgmt_com_phs:%02X\n", g_link.phs); }
void SubmicomComDebugPrint() {
    pmo_printf("sub_mgmt_com_phs = %d\n", g_link.phs);
    pmo_printf("sub_mgmt_com_phs_normal = %d\n", g_link.phs_normal);
    pmo_printf("sub_mgmt_com_phs_firm = %d\n", g_link.phs_firm);
}

void SubmicomManagerComSetUart(int fd) { g_link.fd = fd; }
void SubmicomManagerComSetAliveSource(uint32_t (*read)()) {
    g_link.alive = read ? read : default_alive;
}

void SubmicomManagerComStart() {
    send_poll();
    g_link.phs_normal = 1;
    subm_stopwatch_start();
}

void SubmicomManagerComPoll() {
    Link& L = g_link;
    if (L.phs == 0) {
        do {
            uint8_t b = 0;
            Event ev;
            _pmo_stopwatch_t* w = poll_watch();
            if (pmo_stopwatch_ask(w) == PMO_STOPWATCH_EXPIRED) {
                pmo_stopwatch_start(w);
                ev = E01;
            } else {
                ev = classify(&b);
            }
            dispatch(ev, b, L.phs_normal, false);
            if (L.phs != 0) return;
        } while (L.cache_pos < L.cache_count);
        if (L.flag.load() & 0x01) {
            L.flag.fetch_and(uint8_t(~0x01));
            SendEventEvtUp(L.pre_send.id, L.rxbuf, L.rxbuf_wp);
            rx_clear();
        }
        return;
    }
    do {
        uint8_t b = 0;
        Event ev;
        if (pmo_stopwatch_ask(&L.watch_interval_firm) == PMO_STOPWATCH_EXPIRED ||
            (L.flag.load() & 0x02)) {
            L.flag.fetch_and(uint8_t(~0x02));
            pmo_stopwatch_start(&L.watch_interval_firm);
            ev = E01;
        } else {
            ev = classify(&b);
        }
        dispatch(ev, b, L.phs_firm, true);
    } while (L.cache_pos < L.cache_count);
    if (L.flag.load() & 0x01) {
        L.flag.fetch_and(uint8_t(~0x01));
        firm_evaluate();
    }
}

uint8_t SubmicomManagerComFlag() { return g_link.flag.load(); }
uint8_t SubmicomManagerComPhase() { return g_link.phs; }
uint8_t SubmicomManagerComRecvState() { return g_link.phs == 0 ? g_link.phs_normal : g_link.phs_firm; }
uint32_t SubmicomManagerComTxCount() { return g_link.tx_count; }
