// The serial link over a pseudo-terminal standing in for the UART: request packets read on
// the far side, response packets written there and passed up, corrupted ones refused.
#include "tuner-server/device/tests/submicom_fixture.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tuner-server/device/submicom/pd_uart.h"

namespace {

class SubmicomLink : public Submicom {
public:
    void SetUp() override {
        Submicom::SetUp();
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // Both ends share one set of line settings: raw, reads return at once.
        DRTPF_PD_Uart_SetParam(slave_, 115200, "N");
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        SubmicomManagerComSetUart(slave_);
        pmo_clock_inject(int64_t(PMO_TIME_EPOCH_2000) + 86400 * 365 * 20, 0);
        set_umount(false);
    }
    void TearDown() override {
        SubmicomManagerComSetUart(-1);
        close(master_);
        close(slave_);
        Submicom::TearDown();
    }

    // Bytes the link has written, waiting until at least n arrived.
    std::vector<uint8_t> sent(size_t n) {
        std::vector<uint8_t> out;
        for (int i = 0; i < 2000 && out.size() < n; i++) {
            uint8_t b[256];
            ssize_t r = read(master_, b, sizeof b);
            if (r > 0) out.insert(out.end(), b, b + r);
            else pmo_task_yield();
        }
        return out;
    }
    void answer(const std::vector<uint8_t>& pkt) {
        ASSERT_EQ(write(master_, pkt.data(), pkt.size()), ssize_t(pkt.size()));
        tcdrain(master_);
        // Let the line discipline pass the bytes on before the link reads.
        for (int i = 0; i < 1000 && DRTPF_PD_Uart_ReadableBytes(slave_) < int(pkt.size()); i++)
            pmo_task_yield();
    }
    // A response packet: STX, code, data with bit 7, ETX, BCC.
    static std::vector<uint8_t> response(uint8_t code, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> p = {0x02, code};
        uint8_t bcc = code;
        for (uint8_t d : data) {
            p.push_back(uint8_t(d | 0x80));
            bcc ^= uint8_t(d | 0x80);
        }
        p.push_back(0x03);
        bcc ^= 0x03;
        p.push_back(bcc);
        return p;
    }
    std::vector<std::vector<uint8_t>> up_messages() {
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> m(kSubmicomUpMsgSize);
        while (pmo_msgq_count(submicom::g_up_queue) > 0 &&
               pmo_msgq_read(submicom::g_up_queue, m.data()) == 0)
            out.push_back(m);
        return out;
    }
    void interval() {
        pmo_clock_advance_ms(100);
        SubmicomManagerComPoll();
    }
    // First poll sent and answered: the link is idle and due to send.
    void settle() {
        SubmicomManagerComStart();
        sent(11);
        answer(response(0x60, std::vector<uint8_t>(34, 0x01)));
        poll_until_read(3);
        up_messages();
    }
    void poll_until_read(int n) {
        for (int i = 0; i < n; i++) SubmicomManagerComPoll();
    }

    int master_ = -1, slave_ = -1;
};

TEST_F(SubmicomLink, StatusPollIsFramedOnTheLine) {
    SubmicomManagerComStart();
    auto b = sent(11);
    // State code 2 (system state 255), recording-LED code 127 (no REC report yet).
    const std::vector<uint8_t> want = {0x02, 0x40, 0x82, 0xFF, 0x80, 0x80, 0x80,
                                       0x80, 0x80, 0x03, 0x00};
    ASSERT_EQ(b.size(), want.size());
    uint8_t bcc = 0;
    for (size_t i = 1; i + 1 < b.size(); i++) bcc ^= b[i];
    EXPECT_EQ(b[10], bcc);
    for (size_t i = 0; i + 1 < want.size(); i++) EXPECT_EQ(b[i], want[i]) << i;
    SubmicomManagerForceLed(1);
    SubmicomManagerComClear();
    SubmicomManagerComStart();
    b = sent(11);
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(b[2], 0x92);  // state code with 0x10 for the forced LED
}

TEST_F(SubmicomLink, ResponseIsPassedUpAndCorruptedOneRefused) {
    SubmicomManagerComStart();
    sent(11);
    // Corrupted check byte: refused, the link keeps waiting and retries at the interval.
    auto bad = response(0x60, std::vector<uint8_t>(34, 0x01));
    bad.back() ^= 0x55;
    answer(bad);
    poll_until_read(3);
    EXPECT_TRUE(up_messages().empty());
    EXPECT_EQ(SubmicomManagerComRecvState(), 3);
    interval();  // retry: up kind 29 and the poll again
    auto ups = up_messages();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0][0], 29);
    EXPECT_EQ(sent(11).size(), 11u);

    auto good = response(0x60, std::vector<uint8_t>(34, 0x01));
    answer(good);
    poll_until_read(3);
    ups = up_messages();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0][0], 0);     // kind: the status poll
    EXPECT_EQ(ups[0][1], 0x60);
    EXPECT_EQ(ups[0][36], 0x03);  // 36 bytes from the command byte through the ETX
    EXPECT_EQ(ups[0][37], 0x00);
    EXPECT_EQ(SubmicomManagerComRecvState(), 0);
}

TEST_F(SubmicomLink, ResponseWithAZeroDataByteIsRefusedEvenWithAMatchingCheck) {
    SubmicomManagerComStart();
    sent(11);
    std::vector<uint8_t> p = {0x02, 0x60, 0x81, 0x00, 0x81, 0x03};
    uint8_t bcc = 0;
    for (size_t i = 1; i < p.size(); i++) bcc ^= p[i];
    p.push_back(bcc);
    answer(p);
    poll_until_read(3);
    EXPECT_TRUE(up_messages().empty());
}

TEST_F(SubmicomLink, QueuedRequestsAreBuiltAsSpecified) {
    settle();
    static const char text[] = "pwon";
    SubmicomComMsg_t m{};
    m.id = 17;
    m.param1 = uint64_t(uintptr_t(text));
    SubmicomComRx_SendEvent(&m);
    interval();
    auto b = sent(20);
    ASSERT_EQ(b.size(), 20u);
    EXPECT_EQ(b[1], 0x55);
    const uint8_t chars[4] = {0xF0, 0xF7, 0xEF, 0xEE};
    for (int i = 0; i < 4; i++) EXPECT_EQ(b[2 + i], chars[i]);
    for (int i = 6; i < 18; i++) EXPECT_EQ(b[i], 0x80);

    // Panel brightness accepts 0x60 as well as 0x70.
    answer(response(0x70, {}));
    poll_until_read(3);
    up_messages();
    m = {};
    m.id = 4;
    m.param1 = 0x85;
    SubmicomComRx_SendEvent(&m);
    interval();
    b = sent(6);
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(b[1], 0x44);
    EXPECT_EQ(b[2], 0x85);
    EXPECT_EQ(b[3], 0x81);
    answer(response(0x60, {}));
    poll_until_read(3);
    auto ups = up_messages();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0][0], 4);
}

TEST_F(SubmicomLink, UnknownIdLeadsToAStatusPoll) {
    SubmicomManagerComStart();
    sent(11);
    answer(response(0x60, std::vector<uint8_t>(34, 0x01)));
    poll_until_read(3);
    SubmicomComMsg_t m{};
    m.id = 30;
    SubmicomComRx_SendEvent(&m);
    interval();
    auto b = sent(11);
    ASSERT_EQ(b.size(), 11u);
    EXPECT_EQ(b[1], 0x40);
}

TEST_F(SubmicomLink, RetriesStopAfter250Sends) {
    SubmicomManagerComStart();
    size_t retries = 0, bytes = sent(11).size();
    for (int i = 0; i < 260; i++) {
        interval();
        retries += up_messages().size();
        bytes += sent(0).size();
    }
    bytes += sent(250 * 11 - bytes).size();
    EXPECT_EQ(retries, 249u);  // one notice per resend
    EXPECT_EQ(bytes, 250u * 11);
    EXPECT_NE(SubmicomManagerComFlag() & 0x10, 0);
}

TEST_F(SubmicomLink, StoppedAliveCounterTurnsThePollIntoShutdown) {
    SubmicomManagerComSetAliveSource([]() -> uint32_t { return 7; });
    SubmicomManagerComStart();
    std::vector<uint8_t> all = sent(11);
    for (int i = 0; i < 199; i++) {
        interval();
        up_messages();
        auto b = sent(0);
        all.insert(all.end(), b.begin(), b.end());
    }
    auto rest = sent(200 * 11 - all.size());
    all.insert(all.end(), rest.begin(), rest.end());
    ASSERT_EQ(all.size(), 200u * 11);
    EXPECT_EQ(all[198 * 11 + 2], 0x82);  // the 100th reading still had nothing to compare
    EXPECT_EQ(all[199 * 11 + 2], 0x8F);  // the 200th found it unchanged
}

TEST(SubmicomUart, LineSettingsAndErrors) {
    EXPECT_EQ(DRTPF_PD_Uart_SpeedOf(4800), uint32_t(B115200));
    EXPECT_EQ(DRTPF_PD_Uart_SpeedOf(9600), uint32_t(B9600));
    EXPECT_EQ(DRTPF_PD_Uart_Open(99999), DRTPF_PD_UART_OPEN_FAILED);
    int m = -1, s = -1;
    ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    DRTPF_PD_Uart_SetParam(s, 4800, "N");
    termios t{};
    tcgetattr(s, &t);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(DRTPF_PD_Uart_BlockingWrite(m, "abc", 3), 3u);
    char buf[3];
    EXPECT_EQ(DRTPF_PD_Uart_BlockingRead(s, buf, 3), 3u);
    close(m);
    close(s);
    char b2[4];
    EXPECT_EQ(DRTPF_PD_Uart_BlockingRead(s, b2, 4), 0x80000002u);  // closed: read fails
}

}  // namespace

// ---- The whole serial stack on its tasks, against a stand-in sub-microcontroller ----------

namespace {

// Answers every request packet on the far side of the pty with the response its command
// expects: a status packet for a poll, a revision, a clock-and-timer value, or a bare ack.
class FakeSubmicom {
public:
    explicit FakeSubmicom(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~FakeSubmicom() {
        stop_ = true;
        thread_.join();
    }
    int requests(uint8_t cmd) const { return seen_[cmd].load(); }

private:
    void send(uint8_t code, const std::vector<uint8_t>& data) {
        auto p = SubmicomLink::response(code, data);
        (void)!write(fd_, p.data(), p.size());
    }
    void answer(const std::vector<uint8_t>& pkt) {
        uint8_t cmd = pkt[1];
        seen_[cmd]++;
        switch (cmd) {
        case 0x40: send(0x60, std::vector<uint8_t>(34, 0x00)); break;
        case 0x54: send(0x62, {6, 1, 2, 3}); break;
        case 0x57: send(0x63, {0, 0, 0, 0x27, 0x10, uint8_t(pkt[2] & 0x7F), 0x01}); break;
        case 0x50: case 0x51: case 0x52: case 0x53: case 0x55: case 0x56: send(0x70, {}); break;
        default: send(0x60, {}); break;
        }
    }
    void run() {
        std::vector<uint8_t> cur;
        bool in = false, want_bcc = false;
        while (!stop_) {
            uint8_t b[64];
            ssize_t r = read(fd_, b, sizeof b);
            if (r <= 0) {
                usleep(1000);
                continue;
            }
            for (ssize_t i = 0; i < r; i++) {
                if (want_bcc) {
                    want_bcc = false;
                    answer(cur);
                } else if (b[i] == 0x02 && !in) {
                    cur = {0x02};
                    in = true;
                } else if (in) {
                    cur.push_back(b[i]);
                    if (b[i] == 0x03) in = false, want_bcc = true;
                }
            }
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<int> seen_[256] = {};
    std::thread thread_;
};

TEST_F(Submicom, SerialStackAnswersTheRevisionQueryEndToEnd) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    DRTPF_PD_Uart_SetParam(slave, 115200, "N");
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    set_umount(false);
    {
        FakeSubmicom fake(master);
        ASSERT_EQ(SubmicomManagerStartSerialStack(slave), 0u);
        _event_t reply{};
        bool got = false;
        for (int i = 0; i < 100 && !got; i++) {
            _event_t e{};
            if (pmo_msgq_read_timed(gModelQueue, &e, 100) == 1 &&
                e.header.type == drtpfevent_reply_type(M_SUBMICOM_REQUEST_GET_SUB_REVISION)) {
                reply = e;
                got = true;
            }
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(reply.params[0], 0x06010203u);
        uint8_t rev[4];
        DRTPF_Model_Subm_GetRev(rev);
        EXPECT_EQ(rev[1], 1);
        EXPECT_GE(fake.requests(0x40), 1);
        // Asked at least once: the link sends a request again when no answer came within its
        // 100 ms, which a loaded host can make the fake's thread miss.
        EXPECT_GE(fake.requests(0x54), 1);
        DRTPF_Model_Submicom_Stop();
    }
    SubmicomManagerComSetUart(-1);
    close(master);
    close(slave);
}

}  // namespace

namespace {

TEST_F(SubmicomLink, FirmwareUpdateWithoutFileIsReportedUp) {
    settle();
    SubmicomComMsg_t m{};
    m.id = SUBMICOM_COM_MSG_ID_FIRM_UPDATE;
    SubmicomComRx_SendEvent(&m);
    interval();
    auto ups = up_messages();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0][0], 26);
    EXPECT_EQ(ups[0][1], 0x36);
    EXPECT_EQ(ups[0][2], 0x20);
    EXPECT_EQ(SubmicomManagerComPhase(), 0);
    EXPECT_EQ(sent(11)[1], 0x40);  // a status poll goes out instead
}

TEST_F(SubmicomLink, FirmwareUpdateSendsEraseThenTheFirstBlock) {
    std::string firm(0x10000, '\0');
    for (size_t i = 0; i < firm.size(); i++) firm[i] = char(i & 0xFF);
    write_store("flashDev/SUBM_FIRM.data", firm);
    settle();
    SubmicomComMsg_t m{};
    m.id = SUBMICOM_COM_MSG_ID_FIRM_UPDATE;
    SubmicomComRx_SendEvent(&m);
    interval();
    EXPECT_EQ(SubmicomManagerComPhase(), 1);
    SubmicomManagerComPoll();  // the first step goes out at once
    auto b = sent(4);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[1], 0x30);
    answer(response(0x36, {0x09}));  // erase done, boot area 1
    poll_until_read(3);
    EXPECT_EQ(SubmicomManagerComPhase(), 2);
    auto ups = up_messages();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0][0], 26);
    SubmicomManagerComPoll();
    b = sent(68);
    ASSERT_EQ(b.size(), 68u);
    EXPECT_EQ(b[1], 0x31);
    // Byte 0x1F of the file: low nibble first, then the high one.
    EXPECT_EQ(b[2 + 2 * 0x1F], 0x8F);
    EXPECT_EQ(b[3 + 2 * 0x1F], 0x81);
    // A step answer without its result byte is refused.
    answer(response(0x36, {}));
    poll_until_read(3);
    EXPECT_EQ(SubmicomManagerComPhase(), 2);
    EXPECT_TRUE(up_messages().empty());
}

}  // namespace
