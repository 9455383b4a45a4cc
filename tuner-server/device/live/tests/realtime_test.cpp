// The receive path in real time: an idle or paced tuner costs little CPU, the reader gets the
// stream's own bytes, and null units stand in only for a real silence.
// Registered SERIAL (the one test lock): the pacing is measured against the wall clock and the
// CPU cost from /proc, which tests running beside it would inflate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tuner-device/sim_tuner.h"
#include "platform/tuner-device/tests/ts_fixture.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/stream_thread.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/device/live/tests/ts_units.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"

namespace {

using namespace live_test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// CPU seconds (user + system) this process has used, from /proc/<pid>/stat.
double process_cpu_seconds() {
    std::ifstream in("/proc/" + std::to_string(getpid()) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
    unsigned long utime = 0, stime = 0;
    const char* p = line.c_str() + close + 2;
    for (int field = 3; field < 14 && *p; ++field) p = strchr(p, ' ') ? strchr(p, ' ') + 1 : "";
    if (sscanf(p, "%lu %lu", &utime, &stime) != 2) return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Sanitizers multiply the cost of every instruction; the CPU bounds scale with them.
#if defined(__SANITIZE_THREAD__)
constexpr double kCpuScale = 4;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kCpuScale = 2;
#else
constexpr double kCpuScale = 1;
#endif

bool is_filler(const uint8_t* unit) {
    return unit_pid(unit) == 0x1FFF && memcmp(unit + 8, "QVX ZERO READ PACKET", 20) == 0;
}

// A tuner stand-in that answers at once, as a real one does: the units due by the clock of a
// schedule, numbered in their timestamps, or nothing. It delivers `rate` units per 10 ms,
// except between gap_from and gap_to (ms after the start).
struct TimedSource {
    Clock::time_point t0;
    int64_t gap_from = -1, gap_to = -1;
    uint32_t rate = 20;
    std::mutex mu;
    uint32_t next = 0;  // number of the next unit
    int64_t done_ms = 0;  // the schedule is served up to this time
    std::atomic<int> reads{0};

    size_t serve(uint8_t* buffer, uint64_t length) {
        std::lock_guard<std::mutex> lk(mu);
        ++reads;
        const int64_t now = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
        size_t n = 0;
        for (; done_ms + 10 <= now; done_ms += 10) {
            if (done_ms >= gap_from && done_ms < gap_to) continue;
            for (uint32_t i = 0; i < rate && (n + 1) * kUnit <= length; ++i, ++n) {
                const Bytes u = filler_unit(0x100, next++);
                memcpy(buffer + n * kUnit, u.data(), kUnit);
            }
        }
        return n * kUnit;
    }
};
TimedSource* g_timed = nullptr;

int32_t timed_source(uint8_t* buffer, uint64_t length, uint64_t* count) {
    *count = g_timed->serve(buffer, length);
    return 0;
}

struct Received {
    Clock::time_point at;
    Bytes bytes;
};

class ReceivePacing : public ::testing::Test {
 protected:
    void SetUp() override {
        DRTPF_PD_Live_SetTraceLines(0);
        StreamThreadResetForTests();
        source_.t0 = Clock::now();
        g_timed = &source_;
        SetStreamThreadPreviewSource(timed_source);
    }
    void TearDown() override {
        StreamThreadResetForTests();
        g_timed = nullptr;
        DRTPF_PD_Live_SetTraceLines(1);
    }
    // Reads as the streaming device's reader does, for `ms`, keeping what comes.
    std::vector<Received> read_for(int64_t ms) {
        std::vector<Received> got;
        const auto end = Clock::now() + milliseconds(ms);
        while (Clock::now() < end) {
            uint8_t* d = nullptr;
            int64_t len = 0;
            ReadStreamThreadData(eIndex_ReceiveTSOut1, &d, nullptr, &len);
            if (len > 0) got.push_back({Clock::now(), Bytes(d, d + len)});
        }
        return got;
    }
    TimedSource source_;
};

TEST_F(ReceivePacing, SilentTunerNeitherSpinsNorFloodsTheReader) {
    source_.gap_from = 0;
    source_.gap_to = 1 << 30;  // never delivers
    StartHttpTransfer(0);
    ASSERT_EQ(StartStreamThread(eIndex_ReceiveTSOut1, 193536, 0, 0), 0);
    const double cpu0 = process_cpu_seconds();
    const std::vector<Received> got = read_for(2000);
    const double cpu = process_cpu_seconds() - cpu0;
    StopStreamThread(eIndex_ReceiveTSOut1);
    // One filler block per 200 ms of silence (about 10), not one per handful of reads.
    EXPECT_GE(got.size(), 5u);
    EXPECT_LE(got.size(), 12u);
    for (const Received& r : got) {
        ASSERT_EQ(r.bytes.size(), size_t(STREAM_THREAD_READ_LENGTH));
        for (size_t at = 0; at < r.bytes.size(); at += kUnit) ASSERT_TRUE(is_filler(&r.bytes[at])) << at;
    }
    // Empty reads are spaced by waits (40 ms), not repeated at once: about 50 in 2 s.
    EXPECT_LE(source_.reads.load(), 150);
    EXPECT_LT(cpu, 0.5 * kCpuScale) << "CPU seconds over 2 s of silence";
}

TEST_F(ReceivePacing, StreamThatStopsAndResumesGetsFillerOnlyForTheGap) {
    source_.gap_from = 400;
    source_.gap_to = 1100;
    StartHttpTransfer(0);
    ASSERT_EQ(StartStreamThread(eIndex_ReceiveTSOut1, 193536, 0, 0), 0);
    const std::vector<Received> got = read_for(1700);
    StopStreamThread(eIndex_ReceiveTSOut1);
    ASSERT_FALSE(got.empty());
    int64_t expected = -1;  // number of the next data unit
    size_t filler_blocks = 0, data_units = 0;
    bool data_after_filler = false;
    for (const Received& r : got) {
        ASSERT_EQ(r.bytes.size() % kUnit, 0u);
        const int64_t at_ms = std::chrono::duration_cast<milliseconds>(r.at - source_.t0).count();
        bool filler = false;
        for (size_t at = 0; at < r.bytes.size(); at += kUnit) {
            const uint8_t* u = &r.bytes[at];
            ASSERT_EQ(u[4], 0x47) << "framing lost at " << at;
            if (is_filler(u)) {
                filler = true;
                continue;
            }
            ASSERT_EQ(unit_pid(u), 0x100);
            // Data units arrive whole and in order: none lost, none repeated.
            const int64_t n = unit_timestamp(u);
            if (expected >= 0) {
                ASSERT_EQ(n, expected) << "block at " << at_ms << " ms";
            }
            expected = n + 1;
            ++data_units;
            if (filler_blocks) data_after_filler = true;
        }
        if (filler) {
            ++filler_blocks;
            // Filler only once the stream has been silent for 200 ms.
            EXPECT_GE(at_ms, source_.gap_from + STREAM_THREAD_SILENCE_FILL_MS - 20);
            EXPECT_LE(at_ms, source_.gap_to + 60);
        }
    }
    // 700 ms of silence: the reader got filler about every 200 ms of it, then the data again.
    EXPECT_GE(filler_blocks, 1u);
    EXPECT_LE(filler_blocks, 4u);
    EXPECT_TRUE(data_after_filler);
    EXPECT_GT(data_units, 1000u);
}

// Round trips to the driver: the platform layer's preview reads the receive loop makes, and
// the bytes they brought.
std::atomic<uint64_t> g_round_trips{0};
std::atomic<uint64_t> g_round_trip_bytes{0};

int32_t counted_preview(uint8_t* buffer, uint64_t length, uint64_t* count) {
    const int32_t r = MacPD_getPreviewStream(buffer, length, count);
    ++g_round_trips;
    if (r == 0) g_round_trip_bytes += *count;
    return r;
}

// True when the units of `got` are a run of the file's packets, in order across its loops
// (the marks of each wrap taken out).
bool is_run_of_file(const Bytes& stream, const std::vector<Bytes>& file) {
    const Bytes got = quarn::tuner_test::without_wrap_marks(stream);
    const size_t n = got.size() / kUnit;
    for (size_t start = 0; start < file.size(); ++start) {
        if (memcmp(file[start].data(), &got[4], 188) != 0) continue;
        size_t i = 0;
        while (i < n && memcmp(file[(start + i) % file.size()].data(), &got[i * kUnit + 4], 188) == 0) ++i;
        if (i == n) return true;
    }
    return false;
}

// The whole path with the simulated tuner, as a viewer runs it; paced (real-time) mode unless
// a test asks for fast mode before it starts the live stream.
class PacedLivePath : public LivePathTest {
 protected:
    void SetUp() override {
        reset_live_path();
        set_fast(false);
        g_round_trips = 0;
        g_round_trip_bytes = 0;
        SetStreamThreadPreviewSource(counted_preview);
    }
    void TearDown() override {
        DRTPF_PD_Tessim_StopStreaming(nullptr, nullptr);
        DRTPF_PD_Tessim_ResetForTests();
        SetStreamThreadPreviewSource(nullptr);
        set_fast(true);
    }
    static void set_fast(bool fast) {
        auto s = quarn::tuner_sim::settings();
        s.fast = fast;
        quarn::tuner_sim::set_settings(s);
    }
    static void start_live() {
        DRTPF_PD_Tuner_SetSource(0, channel_.source);
        DRTPF_PD_Tuner_SetServiceid(0, channel_.service_id);
        DRTPF_PD_Tuner_SetTsid(0, channel_.tsid);
        uint8_t locked = 0;
        ASSERT_EQ(DRTPF_PD_Tuner_SetChannel(0, channel_.mhz, &locked), 0);
        ASSERT_EQ(locked, 1);
        DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 1);
        trascode_setting_t_ through{};
        ASSERT_EQ(DRTPF_PD_Tessim_SetTranscodeSettingForLive(&through), 0);
        pd_tessim_ctrl_transcode_setting_t s{};
        s.input_source = 1;
        s.service_id = channel_.service_id;
        s.network_delivery = 1;  // whole blocks from the start
        ASSERT_EQ(DRTPF_PD_Tessim_SetTranscodeSetting(&s), 0);
        ASSERT_EQ(DRTPF_PD_Tessim_StartStreaming(nullptr, nullptr, nullptr, nullptr, 0), 0);
    }
    // The 188-byte packets of the channel's file, in order.
    static std::vector<Bytes> file_packets() {
        std::ifstream in(channel_.file, std::ios::binary);
        const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t step = all.size() >= 2 * kUnit && all[4] == 0x47 && all[kUnit + 4] == 0x47 ? kUnit : 188;
        std::vector<Bytes> out;
        for (size_t at = 0; at + step <= all.size(); at += step)
            out.emplace_back(all.begin() + long(at + step - 188), all.begin() + long(at + step));
        return out;
    }
};

TEST_F(PacedLivePath, ReaderGetsTheStreamInRealTimeAtASmallCpuCost) {
    start_live();
    // Let the start-up settle, then measure a few seconds of viewing.
    Bytes got;
    const auto read_for = [&](int64_t ms) {
        const auto end = Clock::now() + milliseconds(ms);
        while (Clock::now() < end) {
            uint8_t* d = nullptr;
            int32_t len = 0;
            DRTPF_PD_Tessim_ReadStreamData(&d, nullptr, &len, 0);
            if (len > 0) got.insert(got.end(), d, d + len);
        }
    };
    read_for(500);
    got.clear();
    const uint64_t trips0 = g_round_trips.load(), trip_bytes0 = g_round_trip_bytes.load();
    const double cpu0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    read_for(3000);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = process_cpu_seconds() - cpu0;
    const uint64_t trips = g_round_trips.load() - trips0;
    const double trip_mb = double(g_round_trip_bytes.load() - trip_bytes0) / 1e6;
    // The driver proxy, the simulated tuner and the tuner server's path all run in this
    // process: together they must stay a small fraction of one core (the fault used more
    // than one). Generous, for loaded machines and sanitizer builds.
    EXPECT_LT(cpu / seconds, 0.35 * kCpuScale) << cpu << " CPU seconds in " << seconds << " s";

    ASSERT_EQ(got.size() % kUnit, 0u);
    ASSERT_GT(got.size(), 0u);
    size_t filler = 0;
    for (size_t at = 0; at < got.size(); at += kUnit) {
        ASSERT_EQ(got[at + 4], 0x47) << at;
        filler += is_filler(&got[at]);
    }
    EXPECT_EQ(filler, 0u) << "null units while the stream runs";

    // Real time: about the file's own rate (its length in packets over its 10 s).
    const std::vector<Bytes> file = file_packets();
    ASSERT_FALSE(file.empty());
    const double units_per_s = double(file.size()) / 10.0;
    const double rate = double(got.size() / kUnit) / seconds;
    EXPECT_GT(rate, 0.7 * units_per_s);
    EXPECT_LT(rate, 1.3 * units_per_s);

    // The stream's own bytes, in the file's order (across its loops).
    EXPECT_TRUE(is_run_of_file(got, file)) << "the reader's bytes are not a run of the stream's packets";

    // Round trips follow the tuner's deliveries, a few tens a second, not a poll: the read
    // ahead has the next delivery waiting when the loop asks.
    ASSERT_GT(trip_mb, 0);
    EXPECT_LT(double(trips) / seconds, 100) << trips << " round trips in " << seconds << " s";
    EXPECT_LT(double(trips) / trip_mb, 250) << trips << " round trips for " << trip_mb << " MB";
}

// Fast mode: the stream as fast as the path carries it, over many blocks and the file's
// loops. Every round trip brings a whole block from the half the driver filled meanwhile.
TEST_F(PacedLivePath, FastStreamStaysWholeAndInOrderAcrossManyBlocks) {
    set_fast(true);
    start_live();
    Bytes got;
    const std::vector<Bytes> file = file_packets();
    ASSERT_FALSE(file.empty());
    const size_t want = 3 * file.size() * kUnit;  // three loops of the file
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (got.size() < want && Clock::now() < end) {
        uint8_t* d = nullptr;
        int32_t len = 0;
        DRTPF_PD_Tessim_ReadStreamData(&d, nullptr, &len, 0);
        if (len > 0) got.insert(got.end(), d, d + len);
    }
    const uint64_t trips = g_round_trips.load();
    const uint64_t trip_bytes = g_round_trip_bytes.load();
    ASSERT_GE(got.size(), want);
    ASSERT_EQ(got.size() % kUnit, 0u);
    for (size_t at = 0; at < got.size(); at += kUnit) {
        ASSERT_EQ(got[at + 4], 0x47) << at;
        ASSERT_FALSE(is_filler(&got[at])) << at;
    }
    EXPECT_TRUE(is_run_of_file(got, file)) << "the reader's bytes are not a run of the stream's packets";
    const uint64_t blocks = trip_bytes / STREAM_THREAD_READ_LENGTH;
    EXPECT_GT(blocks, 10u);
    EXPECT_LE(trips, blocks + blocks / 10 + 20) << "round trips that brought less than a block";
}

}  // namespace
