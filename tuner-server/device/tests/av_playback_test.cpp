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
#include "tuner-server/device/tests/recorded_title_fixture.h"
#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "tuner-server/runtime/macpd/macpd_contents.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

namespace {

using namespace recorded_title;

// Plays both sides of the TS output from one loop on one thread. Each pass takes at most one
// notification, moves data from the playing title into a free output buffer, then reads whatever
// the output hands out. The bytes sent and the bytes read are gathered separately and compared
// once the end-of-data event has come. The title itself comes from the shared fixture, which also
// holds the recorded file used to work out the expected length.
class AvPlayback : public RecordedTitleTest {};

}  // namespace

TEST_F(AvPlayback, RecordedTitleThroughTheTsOutputEndsWithTheDitPair) {
    const uint32_t id = record_title();
    ASSERT_GT(id, 0u);
    ASSERT_EQ(MacPD_setPlayInfo(id, 0, 0, 0, 0, 0, 0, 0, 1920, 1080), 0);
    ASSERT_EQ(MacPD_startPlay(0), 0);

    DRTPF_PD_Player_EnableReadTTSData();
    ASSERT_EQ(DRTPF_PD_Player_StartTsOut(1, 0), 0);
    DRTPF_PD_Av_EscapeGetNotification();
    // played is what was sent to the output, read is what came back, and pending is the block held
    // back until it is known whether more follows.
    std::vector<uint8_t> played, read, pending;
    bool source_ended = false, eod = false, started = false;
    // A stalled output ends the loop here and fails the eod check below instead of hanging the
    // run.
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
        // Finding no free buffer is normal: the pass goes on to the reader and the next one asks
        // again.
        if (!source_ended && DRTPF_PD_Player_GetTTSDataFreeBuf(&buf, &size) > 0) {
            // Rounds down to whole packets, so no packet is split between two blocks.
            std::vector<uint8_t> chunk(size / kTts * kTts);
            uint64_t count = 0;
            const MacPDret_t r = MacPD_getPlayingStream(chunk.data(), chunk.size(), &count, true);
            ASSERT_TRUE(r == 0 || r == -500 || r == -501) << r;
            chunk.resize(count);
            // The title ends with -501, or with a successful read of no bytes once a block is
            // pending. Before the first data pending is empty, so an early empty read does not
            // count as the end.
            source_ended = r == -501 || (r == 0 && count == 0 && !pending.empty());
            if (!pending.empty() && (count > 0 || source_ended)) {
                std::memcpy(buf, pending.data(), pending.size());
                // The flag is 1 only if the final read brought nothing. If -501 came together with
                // data, this block goes out with 0 and the new chunk follows with 1.
                ASSERT_EQ(DRTPF_PD_Player_SendTTSData(buf, static_cast<uint32_t>(pending.size()),
                                                      source_ended && chunk.empty() ? 1 : 0), 0);
                played.insert(played.end(), pending.begin(), pending.end());
                pending.clear();
            }
            if (!chunk.empty()) {
                if (source_ended) {
                    // The pending block may just have used buf, so the final chunk asks for a
                    // buffer again. It has to wait for one, because there is no later pass in
                    // which the source is read.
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
        // p stays null when nothing is ready. The bytes are copied at once, before the next pass
        // asks the output for more.
        if (p) read.insert(read.end(), p, p + len);
    }
    // Stands before the checks that can leave the test, so playback is stopped even when the end
    // event never came.
    EXPECT_EQ(MacPD_stopPlay(), 0);
    ASSERT_TRUE(eod) << played.size() << " " << read.size() << " " << source_ended;
    EXPECT_TRUE(started);
    // The file holds packets of kTs bytes, while playback puts a 4-byte arrival timestamp before
    // each. The packet count is therefore taken from the file and multiplied by the longer size.
    ASSERT_EQ(played.size(), file_.size() / kTs * kTts);
    ASSERT_EQ(read.size(), played.size() + 2 * kTts);
    EXPECT_EQ(0, std::memcmp(read.data(), played.data(), played.size()));
    for (size_t k = 0; k < 2; ++k) {
        // The 4 skips the arrival timestamp. The PID is 13 bits: the low five of byte 1, then byte
        // 2; 0x1E is the DIT's.
        const uint8_t* ts = &read[played.size() + k * kTts + 4];
        EXPECT_EQ((ts[1] & 0x1F) << 8 | ts[2], 0x1E);
    }
    // The DIT pair's arrival timestamps follow the last packet.
    const auto stamp = [&](size_t off) {
        // Big-endian. The first byte is widened to unsigned before the shift, since 0x80 or more
        // shifted by 24 would not fit an int.
        return uint32_t(read[off]) << 24 | read[off + 1] << 16 | read[off + 2] << 8 | read[off + 3];
    };
    EXPECT_EQ(stamp(played.size()), stamp(played.size() - kTts) + 1692);
    // Two steps of 1692 after the last title packet, so the pair is evenly spaced. The sum is
    // unsigned 32-bit and still compares right if the timestamp wraps.
    EXPECT_EQ(stamp(played.size() + kTts), stamp(played.size() - kTts) + 3384);
}
