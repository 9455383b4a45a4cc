// Test support of the section manager on the live path: the default broadcast from the
// simulated tuner through the driver proxy, the device layer and the demux, with the DTV
// dispatcher's queues pumped in place of the dispatcher; and a suite on the BS stream of a
// broadcast written by the test.
#pragma once

#include <picojson.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tools/probe-harness/probe_harness.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/broadcast.h"
#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/broadcast/section/section_notify.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_lib.h"

namespace section_live {

using namespace live_test;

inline std::string utf8(const uint8_t *text, int length) {
    char out[256] = {};
    const int n = EightUnitCodeToUTF8(out, sizeof out, text, length);
    return std::string(out, n > 0 ? size_t(n) : 0);
}

class SectionLivePath : public LivePathTest {
   protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        reset_live_path();
        if (HasFatalFailure()) return;
        quarn::probe::Tuning t{channel_.source, channel_.mhz, channel_.tsid};
        std::string err;
        ASSERT_TRUE(quarn::probe::tune(t, channel_.service_id, &err)) << err;
        ASSERT_EQ(DRTPF_PD_Demux_Initialize(), 0);
        ASSERT_EQ(PD_Filter_Initialize(), 0);
        ASSERT_TRUE(pump_.start([](const _event_t &e) {
            if (Section_SendEvent(&e) != 0) Demux_ReleaseData(section_notify_receive(e).data);
        }));
        ASSERT_EQ(Demux_Initialize(), 0u);
        ASSERT_EQ(Section_Initialize(), 0u);
        ASSERT_EQ(Demux_Spawn(), 0u);
        ASSERT_EQ(Section_Spawn(), 0u);
    }
    void TearDown() override {
        // Sections still queued hold demux data: give them back while the demux runs.
        Section_Shutdown();
        pump_.drop_sections();
        Demux_Shutdown();
        pump_.stop();
        DRTPF_PD_Tessim_ResetForTests();
        PD_Filter_Finalize();
        PD_Demux_Release();
        DRTPF_Model_ResetQueueIds();
        pmo_runtime_reset();
    }
    uint32_t start(uint8_t id, uint16_t pid, uint32_t user = 0) {
        _event_t e;
        drtpfevent_initialize(&e, 0x80220301u, tr_++, 0, pid, id, DEMUX_TIMEOUT_NEVER, 1, user);
        if (Demux_SendEvent(&e) != 0) return 0xDEADBEEF;
        _event_t reply;
        if (!pump_.wait_main(0x40220301u, &reply, 5000)) return 0xDEADBEEF;
        return uint32_t(reply.params[0]);
    }
    // Waits until every filter id of `ids` has reported a stored table.
    bool stored(std::set<uint8_t> ids, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!ids.empty() && std::chrono::steady_clock::now() < deadline) {
            _event_t e;
            if (!pump_.wait_main(kNotifySectionUpdateSection, &e, 500)) continue;
            const section_update_t u = section_notify_update(e);
            if ((u.status & ~kSectionUpdateAfterTimeout) == kSectionUpdateStored) ids.erase(u.filterId);
        }
        return ids.empty();
    }
    template <typename T>
    T *get(uint8_t id) {
        void *p = nullptr;
        return Section_GetSection(0, id, &p) == 0 ? static_cast<T *>(p) : nullptr;
    }
    quarn::probe::DtvPump pump_;
    uint16_t tr_ = 1;
};

// The first stream of a wave ("bs" or "cs") of a channel map, with its first service: for BS
// in the default broadcast the stream with the download trigger and carousel.
inline bool first_bs(const std::string &map_path, MapChannel *out, std::string *error,
                     const std::string &wave = "bs") {
    std::ifstream in(map_path);
    std::stringstream text;
    text << in.rdbuf();
    picojson::value root;
    const std::string perr = picojson::parse(root, text.str());
    if (!perr.empty()) {
        *error = perr;
        return false;
    }
    for (const picojson::value &ts : root.get("transport_streams").get<picojson::array>()) {
        if (ts.get("wave").get<std::string>() != wave) continue;
        out->source = wave == "cs" ? 3 : 2;
        out->mhz = uint32_t(ts.get("frequency_khz").get<double>() / 1000);
        out->tsid = uint16_t(ts.get("transport_stream_id").get<double>());
        out->service_id = uint16_t(ts.get("services").get<picojson::array>().front().get("service_id").get<double>());
        out->file = map_path.substr(0, map_path.rfind('/') + 1) + ts.get("file").get<std::string>();
        return true;
    }
    *error = "no " + wave + " stream in the map";
    return false;
}

// The BS stream of the default broadcast, written with NIT, SDT, BIT and SDTT split into
// sections of at most 48 bytes: each of those tables arrives as two or more sections.
class SectionLiveBs : public SectionLivePath {
   protected:
    static constexpr size_t kLimit = 48;
    static constexpr int64_t kNow = 1797346780;
    static void SetUpTestSuite() {
        quarn::tsgen::GenerateOptions opt;
        opt.section_limit = kLimit;
        start_bs(opt, "split");
    }
    static void TearDownTestSuite() { stop_driver(); }
    // Writes the default broadcast of kNow (6 s, 192-byte packets, no media) with the options'
    // limit and faults below the test's home and starts the driver on its BS stream.
    static void start_bs(quarn::tsgen::GenerateOptions opt, const std::string &name,
                         const std::string &wave = "bs") {
        const std::string dir = quarn::testing::home() + "/" + name;
        opt.seconds = 6;
        opt.packet_size = 192;
        opt.media = false;
        const std::string werr = quarn::tsgen::write_broadcast(quarn::tsgen::default_preset(kNow), opt, dir);
        if (!werr.empty()) {
            error_ = werr;
            return;
        }
        const std::string map = dir + "/channels.json";
        std::string err;
        ok_ = start_driver_with_map(map, &err) && first_bs(map, &channel_, &err, wave);
        error_ = err;
    }
    // The preset's first stream of a wave, the one first_bs tunes.
    static const quarn::tsgen::TransportStreamSpec &stream_of(const quarn::tsgen::BroadcastSpec &preset,
                                                             quarn::tsgen::Wave wave) {
        for (const auto &ts : preset.streams)
            if (ts.wave == wave) return ts;
        return preset.streams.back();
    }
};

// The CS stream of the default broadcast, which carries the bulletin board.
class SectionLiveCs : public SectionLiveBs {
   protected:
    static void SetUpTestSuite() { start_bs(quarn::tsgen::GenerateOptions{}, "cs", "cs"); }
    static void TearDownTestSuite() { stop_driver(); }
};

}  // namespace section_live
