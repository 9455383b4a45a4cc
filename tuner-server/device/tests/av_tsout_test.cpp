// TS output and black-screen generation, in read mode: the windows handed to the reader are
// collected and checked against ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TsOut : public ::testing::Test {
 protected:
    void SetUp() override {
        const std::string dir = quarn::paths::join(quarn::paths::store_root(), "bin/dms_resource");
        ASSERT_TRUE(quarn::paths::make_dirs(dir));
        tmpl = read_all(quarn::testing::build_dir() + "/" QUARN_BLACKSCREEN_TEMPLATE_IN_BUILD);
        ASSERT_FALSE(tmpl.empty());
        std::ofstream(dir + "/" PD_TSOUT_BLKSCR_TEMPLATE, std::ios::binary)
            .write(reinterpret_cast<const char*>(tmpl.data()), static_cast<std::streamsize>(tmpl.size()));
        ASSERT_EQ(PD_TsOut_Initialize(), 0);
    }
    void TearDown() override { PD_TsOut_Finalize(); }

    // PAT and PMT of the template, and a null packet, as the caller's three packets.
    std::vector<uint8_t> caller_packets() {
        std::vector<uint8_t> out(576, 0xFF);
        bool pat = false, pmt = false;
        for (size_t off = 0; off < tmpl.size(); off += 192) {
            const unsigned pid = (tmpl[off + 5] & 0x1F) << 8 | tmpl[off + 6];
            if (pid == 0 && !pat) { std::memcpy(&out[0], &tmpl[off], 192); pat = true; }
            if (pid == 0x1000 && !pmt) { std::memcpy(&out[192], &tmpl[off], 192); pmt = true; }
        }
        const uint8_t null_head[4] = {0x47, 0x1F, 0xFF, 0x10};
        std::memcpy(&out[384 + 4], null_head, 4);
        return out;
    }

    // Pulls windows until the end-of-data event; returns the bytes read.
    // One pass of the reader: a notification (waited for up to wait_ms; the end-of-data one
    // sets *eod), then what the output hands out, appended to *got; the bytes taken.
    static size_t take(std::vector<uint8_t>* got, bool* eod, int wait_ms) {
        uint8_t ev = 0;
        if (DRTPF_PD_Player_GetNotificationTsOut(&ev, wait_ms) == 0 && ev == PD_TSOUT_EVENT_EOD) *eod = true;
        uint8_t* p = nullptr;
        uint64_t pos = 1;
        uint32_t len = 0;
        DRTPF_PD_Player_ReadTTSData(&p, &pos, &len);
        if (!p) return 0;
        got->insert(got->end(), p, p + len);
        return len;
    }

    std::vector<uint8_t> drain(bool* eod) {
        std::vector<uint8_t> got;
        *eod = false;
        for (int i = 0; i < 2000 && !*eod; ++i) take(&got, eod, 20);
        return got;
    }

    std::vector<uint8_t> tmpl;
};

unsigned pid_at(const std::vector<uint8_t>& s, size_t off) { return (s[off + 5] & 0x1F) << 8 | s[off + 6]; }

}  // namespace

TEST_F(TsOut, BlackScreenDecodesAsBlackFramesAndEndsWithDit) {
    DRTPF_PD_Player_EnableReadTTSData();
    const std::vector<uint8_t> packets = caller_packets();
    ASSERT_EQ(DRTPF_PD_Player_StartBlackScreenTsOut(packets.data(), 0x100, 2, 0x110, 900000, 900000,
                                                    4 * 45045, nullptr),
              PD_TSOUT_OK);
    bool eod = false;
    const std::vector<uint8_t> got = drain(&eod);
    ASSERT_TRUE(eod);
    ASSERT_GE(got.size(), 3 * 192u);
    ASSERT_EQ(got.size() % 192, 0u);
    // The DIT pair closes the stream.
    EXPECT_EQ(pid_at(got, got.size() - 384), 0x1Eu);
    EXPECT_EQ(pid_at(got, got.size() - 192), 0x1Eu);
    const std::string file = quarn::testing::home() + "/black.tts";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(got.data()), static_cast<std::streamsize>(got.size()));
    const std::string raw = quarn::testing::home() + "/black.gray";
    const std::string cmd = "ffmpeg -nostdin -v error -y -i " + file + " -map 0:v -f rawvideo -pix_fmt gray " + raw;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<uint8_t> luma = read_all(raw);
    const size_t frame = 352 * 240;
    ASSERT_EQ(luma.size() % frame, 0u);
    // The wanted length is 135,135 units of 45 kHz: six passes of the 15-frame template.
    EXPECT_EQ(luma.size() / frame, 90u);
    for (uint8_t y : luma) ASSERT_LE(y, 18);
}

TEST_F(TsOut, BlackScreenStartRefusals) {
    const std::vector<uint8_t> packets = caller_packets();
    EXPECT_EQ(DRTPF_PD_Player_StartBlackScreenTsOut(packets.data(), 0x100, 2, 0x110, 0, 0, 24024, nullptr),
              PD_TSOUT_BAD_ARGUMENT);
    EXPECT_EQ(DRTPF_PD_Player_StartBlackScreenTsOut(packets.data(), 0x100, 2, 0x110, 0, 0, 0, nullptr),
              PD_TSOUT_BAD_ARGUMENT);
    ASSERT_EQ(DRTPF_PD_Player_StartTsOut(1, 0), 0);
    EXPECT_EQ(DRTPF_PD_Player_StartBlackScreenTsOut(packets.data(), 0x100, 2, 0x110, 0, 0, 45045, nullptr),
              PD_TSOUT_NOT_POSSIBLE);
    EXPECT_EQ(DRTPF_PD_Player_StartTsOut(1, 0), PD_TSOUT_WRONG_STATE);
    // Stop while waiting for data resets at once.
    EXPECT_EQ(DRTPF_PD_Player_StartTsOut(0, 0), PD_TSOUT_WRONG_STATE);
    EXPECT_EQ(DRTPF_PD_Player_StartTsOut(1, 0), 0);
}

TEST_F(TsOut, CountModeCutsToWholeTemplatePasses) {
    pd_blkscr_count_t c{};
    c.start45 = 0;
    c.end45 = 450000;
    EXPECT_EQ(DRTPF_PD_Player_GetBlackScreenTsDataPktNum(&c), 855855u);
    EXPECT_EQ(c.limit90, 855855u);
    EXPECT_GT(c.pktNum, 19u * 15u);
}

// The streaming device takes the black screen one TS buffer (one template pass) per slot:
// a pass that did not fit would be cut short there.
TEST_F(TsOut, OneTemplatePassFitsABlackScreenSlot) {
    pd_blkscr_count_t c{};
    c.end45 = 45045 / 2;  // 15 frames of 3,003 ticks at 90 kHz
    c.useLimit = 1;
    DRTPF_PD_Player_GetBlackScreenTsDataPktNum(&c);
    ASSERT_GT(c.pktNum, 15u);
    EXPECT_LE(c.pktNum + 2, 10368u / 192u);
}

TEST_F(TsOut, FillingChecksAddressesAndCountsFreeBuffers) {
    EXPECT_EQ(DRTPF_PD_Player_GetTTSDataFreeBufNum(), 41);
    EXPECT_EQ(DRTPF_PD_Player_IsTTSBufferEmpty(), 1);
    uint8_t* p = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(DRTPF_PD_Player_GetTTSDataFreeBuf(&p, &size), 196224);
    EXPECT_EQ(DRTPF_PD_Player_SendTTSData(p, 191, 0), PD_TSOUT_BAD_ARGUMENT);
    EXPECT_EQ(DRTPF_PD_Player_SendTTSData(p - 192, 192, 0), PD_TSOUT_BAD_ARGUMENT);
    // Two packets 150 ms apart: only the last one stays.
    std::memset(p, 0, 384);
    const uint32_t t2 = 150 * 27000;
    p[192] = uint8_t(t2 >> 24); p[193] = uint8_t(t2 >> 16); p[194] = uint8_t(t2 >> 8); p[195] = uint8_t(t2);
    p[4] = p[196] = 0x47;
    ASSERT_EQ(DRTPF_PD_Player_StartTsOut(1, 0), 0);
    ASSERT_EQ(DRTPF_PD_Player_SendTTSData(p, 384, 0), 0);
    EXPECT_EQ(DRTPF_PD_Player_IsTTSBufferEmpty(), 0);
    EXPECT_EQ(DRTPF_PD_Player_GetTTSDataFreeBufNum(), 40);
}

TEST_F(TsOut, ReadModeRecordedDataEndsWithDitPair) {
    DRTPF_PD_Player_EnableReadTTSData();
    ASSERT_EQ(DRTPF_PD_Player_StartTsOut(1, 0), 0);
    uint8_t* p = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(DRTPF_PD_Player_GetTTSDataFreeBuf(&p, &size), 193152);
    // In read mode the last 384 bytes stay free for the DIT pair.
    EXPECT_EQ(DRTPF_PD_Player_SendTTSData(p, size + 192, 1), PD_TSOUT_BAD_ARGUMENT);
    const size_t n = std::min<size_t>(tmpl.size(), size);
    std::memcpy(p, tmpl.data(), n);
    ASSERT_EQ(DRTPF_PD_Player_SendTTSData(p, static_cast<uint32_t>(n), 1), 0);
    bool eod = false;
    const std::vector<uint8_t> got = drain(&eod);
    EXPECT_TRUE(eod);
    ASSERT_EQ(got.size(), n + 384);
    EXPECT_EQ(0, std::memcmp(got.data(), tmpl.data(), n));
    EXPECT_EQ(pid_at(got, n), 0x1Eu);
    EXPECT_EQ(pid_at(got, n + 192), 0x1Eu);
    EXPECT_EQ(DRTPF_PD_Player_SendTTSData(nullptr, 0, 1), PD_TSOUT_WRONG_STATE);
}

// Read mode has 43 TS buffers: data that ends in one numbered 32 or more ends there too.
TEST_F(TsOut, ReadModeDataEndsInALateBuffer) {
    DRTPF_PD_Player_EnableReadTTSData();
    ASSERT_EQ(DRTPF_PD_Player_StartTsOut(1, 0), 0);
    constexpr int kBlocks = 40;  // one packet each, taken by the reader before the next comes
    std::vector<uint8_t> sent, got;
    bool eod = false;
    for (int k = 0; k < kBlocks; ++k) {
        uint8_t* p = nullptr;
        uint32_t size = 0;
        ASSERT_GT(DRTPF_PD_Player_GetTTSDataFreeBuf(&p, &size), 0) << k;
        std::memcpy(p, &tmpl[static_cast<size_t>(k % 8) * 192], 192);
        sent.insert(sent.end(), p, p + 192);
        ASSERT_EQ(DRTPF_PD_Player_SendTTSData(p, 192, k == kBlocks - 1 ? 1 : 0), 0) << k;
        const size_t want = sent.size() + (k == kBlocks - 1 ? 384 : 0);
        for (int i = 0; i < 500 && got.size() < want; ++i) take(&got, &eod, 2);
        ASSERT_EQ(got.size(), want) << "block " << k;
    }
    if (!eod) drain(&eod);
    EXPECT_TRUE(eod);
    EXPECT_EQ(0, std::memcmp(got.data(), sent.data(), sent.size()));
    EXPECT_EQ(pid_at(got, sent.size()), 0x1Eu);
}

TEST_F(TsOut, ReadModeWithTranscodeHoldsBuffersAndLosesNothing) {
    DRTPF_PD_Player_EnableReadTTSData();
    ASSERT_EQ(DRTPF_PD_Player_StartTsOut(1, 1), 0);
    std::vector<uint8_t> sent;
    bool eod = false;
    std::vector<uint8_t> got;
    int first_handout_after = -1;
    for (int k = 0; k < 8; ++k) {
        uint8_t* p = nullptr;
        uint32_t size = 0;
        ASSERT_GT(DRTPF_PD_Player_GetTTSDataFreeBuf(&p, &size), 0);
        std::memcpy(p, &tmpl[static_cast<size_t>(k) * 192], 192);
        sent.insert(sent.end(), p, p + 192);
        ASSERT_EQ(DRTPF_PD_Player_SendTTSData(p, 192, k == 7 ? 1 : 0), 0);
        // Let the task publish the block and the reader take it into the playing buffers.
        for (int i = 0; i < 50; ++i)
            if (take(&got, &eod, 2) != 0 && first_handout_after < 0) first_handout_after = k;
    }
    if (!eod) {
        const std::vector<uint8_t> rest = drain(&eod);
        got.insert(got.end(), rest.begin(), rest.end());
    }
    EXPECT_TRUE(eod);
    // Nothing is handed out before six blocks are held.
    EXPECT_EQ(first_handout_after, 5);
    ASSERT_EQ(got.size(), sent.size() + 384);
    EXPECT_EQ(0, std::memcmp(got.data(), sent.data(), sent.size()));
    EXPECT_EQ(pid_at(got, sent.size()), 0x1Eu);
}

TEST_F(TsOut, NormalModePrebuffersUntilOnePointSevenSeconds) {
    ASSERT_EQ(DRTPF_PD_Player_StartTsOut(1, 0), 0);
    // One packet per 100 ms less one tick (no gap counts as a timestamp jump).
    uint32_t stamp = 1000;
    auto fill = [&](int packets) {
        uint8_t* p = nullptr;
        uint32_t size = 0;
        EXPECT_GT(DRTPF_PD_Player_GetTTSDataFreeBuf(&p, &size), 0);
        for (int i = 0; i < packets; ++i) {
            uint8_t* u = p + i * 192;
            std::memset(u, 0, 192);
            u[0] = uint8_t(stamp >> 24); u[1] = uint8_t(stamp >> 16); u[2] = uint8_t(stamp >> 8); u[3] = uint8_t(stamp);
            u[4] = 0x47; u[5] = 0x1F; u[6] = 0xFF; u[7] = 0x10;
            stamp += 2700000;
        }
        return DRTPF_PD_Player_SendTTSData(p, static_cast<uint32_t>(packets) * 192, 0);
    };
    ASSERT_EQ(fill(11), 0);  // 1 s buffered: still waiting
    auto next_event = [] {
        uint8_t ev = 0;
        for (int i = 0; i < 100; ++i)
            if (DRTPF_PD_Player_GetNotificationTsOut(&ev, 20) == 0 && ev != PD_TSOUT_EVENT_WAKEUP) return int(ev);
        return -1;
    };
    EXPECT_EQ(next_event(), PD_TSOUT_EVENT_FILL);
    ASSERT_EQ(fill(8), 0);  // 1.8 s buffered: playback starts
    int ev = -1;
    for (int i = 0; i < 10 && ev != PD_TSOUT_EVENT_STARTED; ++i) ev = next_event();
    EXPECT_EQ(ev, PD_TSOUT_EVENT_STARTED);
    // Stop while playing: the stopped event resets the output.
    ASSERT_EQ(DRTPF_PD_Player_StartTsOut(0, 0), 0);
    for (int i = 0; i < 10 && ev != PD_TSOUT_EVENT_STOPPED; ++i) ev = next_event();
    EXPECT_EQ(ev, PD_TSOUT_EVENT_STOPPED);
    EXPECT_EQ(DRTPF_PD_Player_IsTTSBufferEmpty(), 1);
    EXPECT_EQ(DRTPF_PD_Player_StartTsOut(1, 0), 0);
}

namespace {
uint32_t g_rec_time45 = 0;
uint32_t rec_time(uint32_t* end45) {
    *end45 = 0;
    return g_rec_time45;
}
}  // namespace

TEST_F(TsOut, BlackScreenWhileRecordingIsPacedByTheRecordingClock) {
    pmo_clock_inject(1767225600, 0);
    DRTPF_PD_Player_EnableReadTTSData();
    const std::vector<uint8_t> packets = caller_packets();
    g_rec_time45 = 900000;  // the recording stands where the black screen starts
    ASSERT_EQ(DRTPF_PD_Player_StartBlackScreenTsOut(packets.data(), 0x100, 2, 0x110, 900000, 900000, 0, rec_time),
              PD_TSOUT_OK);
    auto read_window = [] {
        uint8_t* p = nullptr;
        uint64_t pos = 0;
        uint32_t len = 0;
        DRTPF_PD_Player_ReadTTSData(&p, &pos, &len);
        return len;
    };
    // The first pass covers 15 frames (about 500 ms): the task waits for the recording to
    // get there before handing it out.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pmo_clock_waiters() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_GT(pmo_clock_waiters(), 0);
    EXPECT_EQ(read_window(), 0u);
    g_rec_time45 += 22523;
    pmo_clock_advance_ms(2001);  // past the next question to the recording
    uint32_t len = 0;
    while ((len = read_window()) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_GT(len, 0u);
    ASSERT_EQ(DRTPF_PD_Player_StartTsOut(0, 0), 0);
    pmo_clock_release();
}

// The first start on an empty store copies the installed template into the store; a template
// already in the store is kept as it is.
TEST(TsOutTemplate, FirstStartCopiesTheInstalledTemplateIntoTheStore) {
    const std::string resources = quarn::testing::make_temp_dir("resources");
    ASSERT_TRUE(quarn::paths::make_dirs(resources + "/dms_resource"));
    const std::vector<uint8_t> tmpl = read_all(quarn::testing::build_dir() + "/" QUARN_BLACKSCREEN_TEMPLATE_IN_BUILD);
    std::ofstream(resources + "/dms_resource/" PD_TSOUT_BLKSCR_TEMPLATE, std::ios::binary)
        .write(reinterpret_cast<const char*>(tmpl.data()), static_cast<std::streamsize>(tmpl.size()));
    quarn::install::set_resources_dir(resources);
    const std::string in_store =
        quarn::paths::join(quarn::paths::store_root(), "bin/dms_resource/" PD_TSOUT_BLKSCR_TEMPLATE);

    ASSERT_EQ(PD_TsOut_Initialize(), 0);
    PD_TsOut_Finalize();
    EXPECT_EQ(read_all(in_store), tmpl);

    std::ofstream(in_store, std::ios::binary | std::ios::trunc) << "kept";
    ASSERT_EQ(PD_TsOut_Initialize(), 0);
    PD_TsOut_Finalize();
    EXPECT_EQ(quarn::testing::read_text(in_store), "kept");
    quarn::install::set_resources_dir("");
    quarn::testing::remove_tree(resources);
}
