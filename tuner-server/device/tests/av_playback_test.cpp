// A title recorded from the simulated tuner (UsbOstraDriver in fast mode) played back through
// the TS output in read mode: the reader gets the title's packets unchanged, then the DIT pair.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "tuner-server/runtime/macpd/macpd_contents.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

namespace {

constexpr uint64_t kFrequency = 557142857;  // ch27 with the 1/7 MHz offset
constexpr uint32_t kTsId = 32737;
constexpr uint32_t kServiceId = 1024;
constexpr size_t kTts = 192, kTs = 188;

class AvPlayback : public ::testing::Test {
 protected:
    void SetUp() override {
        const std::string dir = quarn::testing::home() + "/broadcast";
        const std::string cmd = quarn::testing::bin_dir() + "/tsgen --preset default --seconds 2 --no-media --out " +
                                dir + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        file_ = quarn::testing::read_bytes(dir + "/terrestrial-ch27.ts");
        ASSERT_GE(file_.size(), kTs * 100);
        setenv("QUARN_TUNER_MAP", (dir + "/channels.json").c_str(), 1);
        setenv("QUARN_TUNER_FAST", "1", 1);
        setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
        const std::string exe = quarn::testing::bin_dir() + "/UsbOstraDriver";
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        MacPD_InitTuner(true);
        ASSERT_TRUE(quarn::testing::wait_for([] {
            return MacPD_getTunerConnectionState() == 0 && UsbOstraDriverInterProcComm::isSocketLinkOpen();
        }));
        ASSERT_EQ(PD_TsOut_Initialize(), 0);
    }
    void TearDown() override {
        PD_TsOut_Finalize();
        MacPD_shutdownTuner();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    uint32_t RecordTitle() {
        const std::string rec_dir = quarn::testing::home() + "/recordings";
        EXPECT_EQ(MacPD_setRecContentSavePath(rec_dir.c_str(), static_cast<uint32_t>(rec_dir.size())), 0);
        EXPECT_EQ(MacPD_selectChannel(0, kFrequency, kTsId, kServiceId), 0);
        uint32_t locked = 0;
        EXPECT_TRUE(quarn::testing::wait_for([&] {
            return MacPD_getSignalLevel(&locked, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0 &&
                   locked == 1;
        }));
        uint32_t id = 0;
        bool flag = true;
        EXPECT_EQ(MacPD_setRecInfo(&id, 0, 0, 0, 0, 0, 0, 0, 1920, 1080, &flag, 1), 0);
        EXPECT_EQ(MacPD_startRecord(), 0);
        const std::string stream_file = rec_dir + "/" + std::to_string(id) + ".ts";
        const size_t whole = file_.size() / kTs * kTts;
        EXPECT_TRUE(quarn::testing::wait_for([&] { return quarn::testing::read_bytes(stream_file).size() >= whole; }));
        EXPECT_EQ(MacPD_stopRecord(), 0);
        return id;
    }

    pid_t pid_ = -1;
    std::vector<uint8_t> file_;
};

}  // namespace

TEST_F(AvPlayback, RecordedTitleThroughTheTsOutputEndsWithTheDitPair) {
    const uint32_t id = RecordTitle();
    ASSERT_GT(id, 0u);
    ASSERT_EQ(MacPD_setPlayInfo(id, 0, 0, 0, 0, 0, 0, 0, 1920, 1080), 0);
    ASSERT_EQ(MacPD_startPlay(0), 0);

    DRTPF_PD_Player_EnableReadTTSData();
    ASSERT_EQ(DRTPF_PD_Player_StartTsOut(1, 0), 0);
    DRTPF_PD_Av_EscapeGetNotification();
    std::vector<uint8_t> played, read, pending;
    bool source_ended = false, eod = false, started = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!eod && std::chrono::steady_clock::now() < until) {
        uint8_t ev = 0;
        if (DRTPF_PD_Player_GetNotificationTsOut(&ev, 20) == 0) {
            if (ev == PD_TSOUT_EVENT_EOD) eod = true;
            if (ev == PD_TSOUT_EVENT_STARTED) started = true;
        }
        // Fill one free buffer from the title (the playback of recordings' side). One block is
        // held back so that the last data can carry the end flag.
        uint8_t* buf = nullptr;
        uint32_t size = 0;
        if (!source_ended && DRTPF_PD_Player_GetTTSDataFreeBuf(&buf, &size) > 0) {
            std::vector<uint8_t> chunk(size / kTts * kTts);
            uint64_t count = 0;
            const MacPDret_t r = MacPD_getPlayingStream(chunk.data(), chunk.size(), &count, true);
            ASSERT_TRUE(r == 0 || r == -500 || r == -501) << r;
            chunk.resize(count);
            source_ended = r == -501 || (r == 0 && count == 0 && !pending.empty());
            if (!pending.empty() && (count > 0 || source_ended)) {
                std::memcpy(buf, pending.data(), pending.size());
                ASSERT_EQ(DRTPF_PD_Player_SendTTSData(buf, static_cast<uint32_t>(pending.size()),
                                                      source_ended && chunk.empty() ? 1 : 0), 0);
                played.insert(played.end(), pending.begin(), pending.end());
                pending.clear();
            }
            if (!chunk.empty()) {
                if (source_ended) {
                    ASSERT_TRUE(quarn::testing::wait_for([&] { return DRTPF_PD_Player_GetTTSDataFreeBuf(&buf, &size) > 0; }));
                    std::memcpy(buf, chunk.data(), chunk.size());
                    ASSERT_EQ(DRTPF_PD_Player_SendTTSData(buf, static_cast<uint32_t>(chunk.size()), 1), 0);
                    played.insert(played.end(), chunk.begin(), chunk.end());
                } else {
                    pending = std::move(chunk);
                }
            }
        }
        // The reader's side.
        uint8_t* p = nullptr;
        uint64_t pos = 0;
        uint32_t len = 0;
        DRTPF_PD_Player_ReadTTSData(&p, &pos, &len);
        if (p) read.insert(read.end(), p, p + len);
    }
    EXPECT_EQ(MacPD_stopPlay(), 0);
    ASSERT_TRUE(eod) << played.size() << " " << read.size() << " " << source_ended;
    EXPECT_TRUE(started);
    ASSERT_EQ(played.size(), file_.size() / kTs * kTts);
    ASSERT_EQ(read.size(), played.size() + 2 * kTts);
    EXPECT_EQ(0, std::memcmp(read.data(), played.data(), played.size()));
    for (size_t k = 0; k < 2; ++k) {
        const uint8_t* ts = &read[played.size() + k * kTts + 4];
        EXPECT_EQ((ts[1] & 0x1F) << 8 | ts[2], 0x1E);
    }
    // The DIT pair's arrival timestamps follow the last packet.
    const auto stamp = [&](size_t off) {
        return uint32_t(read[off]) << 24 | read[off + 1] << 16 | read[off + 2] << 8 | read[off + 3];
    };
    EXPECT_EQ(stamp(played.size()), stamp(played.size() - kTts) + 1692);
    EXPECT_EQ(stamp(played.size() + kTts), stamp(played.size() - kTts) + 3384);
}
