// Test support of the demux manager: a scripted filter controller and AV controller behind
// the demux's device calls, the DTV dispatcher's two queues, and section builders with a CRC
// of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/events/model_event.h"

namespace demux_test {

// CRC-32/MPEG-2, bit by bit.
uint32_t crc32_bits(const uint8_t *data, size_t len);

// A long-form section with CRC: table id, extension, version, number, last number, body.
std::vector<uint8_t> section(uint8_t table_id, uint16_t ext, uint8_t version, uint8_t number, uint8_t last,
                             const std::vector<uint8_t> &body = {});
// A section of exactly `length` bytes (header and CRC included).
std::vector<uint8_t> section_of_length(uint8_t table_id, uint32_t length, uint8_t number = 0, uint8_t last = 0);

// The filter controller as the demux sees it: one ring per filter id in a buffer of our own,
// results queued by the test, every call recorded.
struct ScriptedFilters {
    struct Filter {
        pd_filter_handle_t handle{};
        bool started = false;
        uint32_t starts = 0, stops = 0;
        uint32_t limit = 0xFFFFFFFFu;  // the nearly-full limit, as the device keeps it
        uint32_t wp = 0;               // where the next section is written
        uint32_t rearms = 0;           // how often the write position was set; results carry it
        uint8_t match[16]{}, mask[16]{}, mode[16]{};
    };
    std::vector<uint8_t> buffer;
    std::map<uint32_t, Filter> filters;  // by filter id
    std::deque<pd_filter_result_t> results;
    std::mutex mu;
    std::condition_variable cv;
    int escapes = 0;
    int32_t start_result = 0;
    uint32_t modifies = 0;
    std::vector<uint32_t> stc_controls;

    Filter &f(uint32_t id) { return filters[id]; }
    // Writes a section at the filter's write position (wrapping) and queues its result. A queued
    // result stays queued across a re-arm, as one the polling task has already taken would.
    uint32_t write(uint32_t id, const std::vector<uint8_t> &bytes, bool announce = true);
    void announce(uint32_t id, uint32_t status, uint32_t end_pos);
    uint8_t *ring(uint32_t id);
    uint32_t ring_size(uint32_t id) { return uint32_t(f(id).handle.bufSize); }
};

// The AV controller: decoder starts and stops recorded, notifications queued by the test,
// clip buffers counted.
struct ScriptedAv {
    struct Call {
        uint32_t index;
        bool start;
        uint32_t pid;
        uint16_t transaction;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Call> calls;
    std::deque<std::tuple<uint32_t, uint8_t, uint64_t>> notes;
    int32_t start_result = 0, stop_result = 0, add_result = 0;
    std::map<uint32_t, std::vector<uint8_t>> buffers;  // clip id -> buffer
    uint32_t next_clip = 1;
    uint8_t status[5]{};
    uint8_t displayed = 0;
    uint32_t pts = 0;
    uint32_t pts_step = 0;  // added after each display query
    void notify(uint32_t index, uint8_t code, uint64_t value = 0);
    size_t count(uint32_t index, bool start);
};

ScriptedFilters &filters();
ScriptedAv &av();
pd_av_handle_t *av_handle(uint32_t index);

// Everything a demux test starts from: a fresh runtime, the DTV queues, the scripted device
// and an initialised demux manager (tasks only when spawn is set).
class DemuxTest : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;
    void start_demux(bool spawn);
    // Next event on the DTV dispatcher's main or sub queue within ms (false on time-out).
    bool next_main(_event_t *out, int ms = 2000);
    bool next_sub(_event_t *out, int ms = 2000);
    // Waits for an event of that type on the main queue, keeping the others in `seen_`.
    bool wait_main(uint32_t type, _event_t *out, int ms = 3000);
    // Sends a request to the demux manager and waits for its reply.
    uint32_t request(uint32_t type, uint64_t p0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0, uint64_t p4 = 0);
    uint32_t start_filter(uint8_t id, uint16_t pid, uint32_t timeout = DEMUX_TIMEOUT_NEVER, uint32_t repeat = 1,
                          uint32_t user = 0);
    std::vector<_event_t> seen_;
    bool spawned_ = false;
    uint16_t transaction_ = 1;
};

}  // namespace demux_test
