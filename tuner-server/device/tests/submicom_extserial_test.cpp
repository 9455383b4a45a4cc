// External serial text relayed in status packets: short commands, text lines and packed
// production-line commands with their checksum.
#include "tuner-server/device/tests/submicom_fixture.h"

#include "tuner-server/device/services/pd_common.h"

#include "tuner-server/device/submicom/submicom_factory.h"
#include "tuner-server/events/model_peers.h"

namespace {

void run(const std::string& text) {
    uint8_t t[16] = {};
    std::memcpy(t, text.data(), text.size() < 16 ? text.size() : 16);
    SubmicomExtSerialRun(t);
}

// The reply of the last UART-message request on the down queue.
struct Reply {
    uint64_t format = 99;
    std::string text;
    std::vector<uint8_t> bytes;
};
Reply last_reply() {
    Reply r;
    for (const auto& e : Submicom::of_type(Submicom::down_events(), M_SUBMICOM_REQUEST_UART_MSG)) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(e.params[0]));
        r.format = e.params[1];
        r.text = r.format == 0 ? std::string(reinterpret_cast<const char*>(p)) : "";
        if (r.format != 0) r.bytes.assign(p, p + 17);  // a text reply holds only its text
    }
    return r;
}

// A packed command line: "f " and the 12 bytes packed into 14 seven-bit characters, the
// last byte chosen so that the bytes sum to 0 modulo 256 (unless broken).
std::string packed_line(std::vector<uint8_t> b, bool broken = false) {
    b.resize(12, 0);
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++) sum = uint8_t(sum + b[size_t(i)]);
    b[11] = uint8_t(0x100 - sum + (broken ? 1 : 0));
    std::string bits;
    for (uint8_t x : b)
        for (int k = 7; k >= 0; k--) bits += char('0' + ((x >> k) & 1));
    std::string line = "f ";
    for (size_t i = 0; i < 14; i++) {
        int v = 0;
        for (size_t k = 0; k < 7; k++) {
            size_t at = i * 7 + k;
            v = (v << 1) | (at < bits.size() && bits[at] == '1');
        }
        line += char(v);
    }
    return line;
}

TEST_F(Submicom, UnpackChecksSumAndInvertsThePacking) {
    std::vector<uint8_t> b = {0x00, 0xF0, 0x80, 0x03, 0x7F, 0x81, 0xAA, 0x55, 0x01, 0xFE, 0x10};
    std::string line = packed_line(b);
    uint8_t out[12];
    ASSERT_TRUE(SubmicomExtSerialUnpack(reinterpret_cast<const uint8_t*>(line.data()) + 2, out));
    for (size_t i = 0; i < b.size(); i++) EXPECT_EQ(out[i], b[i]) << i;
    line = packed_line(b, true);
    EXPECT_FALSE(SubmicomExtSerialUnpack(reinterpret_cast<const uint8_t*>(line.data()) + 2, out));
}

TEST_F(Submicom, PackedCommandWithBadChecksumGetsAnAllZeroReply) {
    run(packed_line({0x00, 0xF7, 0x01}, true));
    Reply r = last_reply();
    EXPECT_EQ(r.format, 1u);
    for (uint8_t x : r.bytes) EXPECT_EQ(x, 0);
}

TEST_F(Submicom, PackedCommandsAnswerInPackedForm) {
    run(packed_line({0x00, 0xF7, 0x01}));  // ADC calibration values
    Reply r = last_reply();
    EXPECT_EQ(r.format, 1u);
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + 5),
              (std::vector<uint8_t>{1, 3, 28, 28, 28}));
    run(packed_line({0x00, 0xF0, 0x80, 0x03}));  // channel step with P1 = 3
    r = last_reply();
    EXPECT_EQ(r.bytes[0], 0);
    EXPECT_EQ(r.bytes[1], 0);
    run(packed_line({0x00, 0xEF, 0x00}));  // product information
    r = last_reply();
    EXPECT_EQ(r.bytes[0], 1);
    char info[64] = {};
    DRTPF_PD_GetProductInfoString(info);  // the device layer's own text
    EXPECT_EQ(std::string(r.bytes.begin() + 2, r.bytes.begin() + 2 + r.bytes[1]), info);
    run(packed_line({0x00, 0x77, 0x00}));  // no row
    r = last_reply();
    EXPECT_EQ(r.bytes[0], 0);
}

TEST_F(Submicom, DeferredPackedCommandIsCompletedByTheModelsReply) {
    run(packed_line({0x00, 0xF7, 0x05}));  // default setting: reset request, reply later
    EXPECT_TRUE(of_type(down_events(), M_SUBMICOM_REQUEST_UART_MSG).empty());
    EXPECT_EQ(SubmicomFactoryFlagSelvik(), SUBM_FACTORY_FLAG_RESET);
    auto req = of_type(model_events(), M_IO_REQUEST_RESET);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].header.responseMsq, submicomQueue);
    _event_t reply{};
    drtpfevent_make_reply(&reply, req[0], 0);
    SubmicomEvtDown(reply);
    EXPECT_EQ(SubmicomFactoryFlagSelvik(), 0u);
    auto msgs = link_requests();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].id, 23);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(uintptr_t(msgs[0].param1))[0], 1);
}

TEST_F(Submicom, DemoRunningRefusesAllButLeavingBurnIn) {
    model_peers_t peers{};
    peers.demo_get_state = [](uint32_t* s, uint32_t* m) -> uint32_t {
        *s = 1;
        *m = 1;
        return 0;
    };
    DRTPF_Model_SetPeers(peers);
    run(packed_line({0x00, 0xF8, 0x00, 0x01}));
    EXPECT_TRUE(of_type(down_events(), M_SUBMICOM_REQUEST_UART_MSG).empty());
    run(packed_line({0x00, 0xF8, 0x01, 0x00}));
    EXPECT_EQ(of_type(model_events(), M_DEMO_REQUEST_STOP).size(), 1u);
    EXPECT_EQ(SubmicomFactoryFlagSelvik(), SUBM_FACTORY_FLAG_BURNING_STOP);
    DRTPF_Model_ResetPeers();
}

TEST_F(Submicom, ShortCommands) {
    struct {
        const char* cmd;
        const char* reply;
        int keys;  // press and release pairs
    } cases[] = {
        {"VL50x", "VLOK", 0}, {"VLUPx", "VLOK", 1}, {"VLZZx", "VLNG", 0}, {"IR5Ax", "IRNG", 0},
        {"IR20x", "IROK", 1}, {"IRFFx", "IRNG", 0}, {"VT11x", "VTOK", 0}, {"VT12x", "VTNG", 0},
        {"CHUPx", "CHOK", 1}, {"CH15x", "CHNG", 0}, {"BI09x", "IBNG", 0}, {"BI02x", "IBOK", 1},
    };
    for (auto c : cases) {
        run(c.cmd);
        EXPECT_EQ(last_reply().text, c.reply) << c.cmd;
        EXPECT_EQ(of_type(model_events(), M_NOTIFY_MICOM_ANN_IR_EVENT).size(), size_t(c.keys * 2))
            << c.cmd;
    }
}

TEST_F(Submicom, HotelSettingsReadAndWrite) {
    static uint32_t writes;
    static uint32_t fail_at;
    model_peers_t peers{};
    peers.privcfg_get_effective = [](uint32_t item, uint32_t* v) -> uint32_t {
        *v = item == 522 ? 0xFF : 0;
        return 0;
    };
    peers.privcfg_set_data = [](uint32_t, uint32_t) -> uint32_t {
        return ++writes == fail_at ? 0x8000000Au : 0;
    };
    DRTPF_Model_SetPeers(peers);
    run("Y4xxx");
    EXPECT_EQ(last_reply().text, "Y4\x7F\x7F");
    writes = 0;
    fail_at = 3;
    run(std::string("K1") + char(0x07) + char(0x01) + "x");
    EXPECT_EQ(last_reply().text, "K1NG");
    EXPECT_EQ(writes, 3u);
    DRTPF_Model_ResetPeers();
}

TEST_F(Submicom, TextLines) {
    run("setrg 4097");
    EXPECT_EQ(last_reply().text, "WBNG");
    run("irctrl 0");
    EXPECT_EQ(last_reply().text, "WBOK");
    EXPECT_EQ(submicom::evt().ir_enable, 1);
    run("dcont 3");
    EXPECT_TRUE(of_type(down_events(), M_SUBMICOM_REQUEST_UART_MSG).empty());
    EXPECT_EQ(SubmicomFactoryFlag(), SUBM_FACTORY_FLAG_DYN_CONT);
    auto req = of_type(model_events(), M_IO_REQUEST_SET_OUTPUT_CONFIGURATION);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].params[0], 33u);
    EXPECT_EQ(req[0].params[1], 3u);
    _event_t reply{};
    drtpfevent_make_reply(&reply, req[0], 0);
    SubmicomEvtDown(reply);
    auto msgs = link_requests();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].id, 17);
    EXPECT_STREQ(reinterpret_cast<const char*>(uintptr_t(msgs[0].param1)), "WBOK");
}

TEST_F(Submicom, StatusPacketCarriesTheText) {
    feed(status());
    std::vector<std::pair<int, uint8_t>> set;
    const char* cmd = "VT03x";
    for (int i = 0; i < 5; i++) set.push_back({12 + i, uint8_t(cmd[i])});
    std::vector<uint8_t> d(34, 0);
    for (auto [at, v] : set) d[size_t(at - 2)] = v;
    feed(up(0, 0x60, d));
    EXPECT_EQ(last_reply().text, "VTOK");
}

}  // namespace
