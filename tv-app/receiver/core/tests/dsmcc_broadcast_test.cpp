// The DSM-CC carousel component on tsgen's BS download carousel, plain and with each of
// tsgen's carousel faults (old-version blocks first, a block numbered past the count, a short
// first block with a long last one, adaptation bytes in every block): the module is notified
// once and its block data is the module tsgen carried.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/tests/ts_reader.h"
#include "tv-app/receiver/core/arib_dsmcc.h"
#include "tv-app/receiver/core/tests/core_fixture.h"

namespace {

using core_test::Bytes;
using core_test::CoreRig;
using core_test::Note;
using core_test::NoteRecorder;
namespace tsgen = quarn::tsgen;

// The block data of concatenated DDB sections (each section's message starts 8 bytes in and
// ends before the CRC_32).
Bytes blockData(const std::vector<uint8_t>& sections) {
  Bytes out;
  for (size_t at = 0; at + 3 <= sections.size();) {
    const size_t n = 3 + ((sections[at + 1] & 0x0F) << 8 | sections[at + 2]);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (at + n > sections.size() || DDB_getBlockData(&sections[at + 8], uint32_t(n - 12), &data, &size) != 0) break;
    out.insert(out.end(), data, data + size);
    at += n;
  }
  return out;
}

TEST(CoreDsmccOnBroadcast, TheBsCarouselWithEachFault) {
  const tsgen::BroadcastSpec spec = tsgen::default_preset(1797000000);
  const size_t index = 2;  // BS-1
  const tsgen::ServiceSpec& carrier = spec.streams[index].services[1];
  ASSERT_NE(carrier.carousel_pid, 0);
  Bytes module;
  for (size_t k = 0; k < 10000; ++k) module.push_back(static_cast<uint8_t>("QUARN-DOWNLOAD-MODULE"[k % 21]));
  for (const std::string fault : {"", "stale-version", "beyond-count", "short-block", "adaptation"}) {
    SCOPED_TRACE(fault);
    tsgen::GenerateOptions options;
    options.seconds = 3;
    options.media = false;
    options.faults.carousel_fault = fault;
    const tsgen::GeneratedStream stream = tsgen::generate_transport_stream(spec, index, options);
    ASSERT_EQ(stream.error, "");
    std::vector<tsgen::testing::Packet> packets;
    ASSERT_TRUE(tsgen::testing::split_packets(stream.data, 188, packets));

    CoreRig rig;
    auto* dsmcc = rig.get<ICoreAribDsmcc>(15);
    NoteRecorder notes(dsmcc->getNotificationCenter(), 4);
    ASSERT_EQ(dsmcc->start(), 0u);
    rig.server->setPmtPid(carrier.pmt_pid);
    rig.feed({{carrier.pmt_pid, tsgen::testing::sections_of(packets, carrier.pmt_pid).front()}});
    ASSERT_EQ(dsmcc->startCollect(), 0u);
    // Every section of the carousel PID in the order of the stream (several repetitions).
    for (const Bytes& s : tsgen::testing::sections_of(packets, carrier.carousel_pid)) rig.feed({{carrier.carousel_pid, s}});
    const uint32_t value = carrier.carousel_pid | 0x0001u << 16;
    const auto all = notes.notes();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const Note& n) { return n.type == 2 && n.value == value; }), 1);
    uint32_t size = 0;
    ASSERT_EQ(dsmcc->getDsmccDdbSize(&size, carrier.carousel_pid, uint16_t(1)), 0u);
    std::vector<uint8_t> bytes(size);
    ASSERT_EQ(dsmcc->copyDsmccDdbData(bytes.data(), &size, carrier.carousel_pid, uint16_t(1)), 0u);
    EXPECT_EQ(blockData(bytes), module);
    dsmcc->stop();
  }
}

}  // namespace
