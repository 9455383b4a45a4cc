// The creator's interface and input framing: chunks split anywhere, 192-byte packets, long
// runs without a sync byte, and the interface's results.
#include <algorithm>

#include <gtest/gtest.h>

#include "disc-writer/move/partial-ts/tests/ts_packets.h"

namespace parts_test {
namespace {

using PARTS::CPartialTSCreatorLib;

// PAT, PMT and a few elementary packets of service 0x0400: every packet routes; the output is
// the rebuilt PAT and PMT and the elementary packets.
Bytes small_stream() {
  uint8_t cc = 0;
  Bytes ts = table(0, {pat(0, {{0, 0x0010}, {0x0400, 0x01F0}})}, &cc);
  append(ts, table(0x01F0, {pmt(0x0400, 0, 0x0111, {}, {{0x02, 0x0111, {}}, {0x0F, 0x0112, {}}})}, &cc));
  for (uint8_t i = 0; i < 4; ++i) {
    Bytes payload(184, static_cast<uint8_t>(0x47 + i));  // sync-like bytes inside payloads
    append(ts, packet(i % 2 ? 0x0112 : 0x0111, i < 2, payload, i));
  }
  return ts;
}

// What the creator makes of a stream fed whole in one chunk.
Bytes created(const Bytes& ts, uint32_t mode = 1) {
  Creator run(mode);
  EXPECT_EQ(run.feed(ts, PARTS::kChunkLast), 0);
  // The elementary packets pass unchanged, after the rebuilt PAT and PMT.
  EXPECT_EQ(run.out.size(), ts.size());
  if (run.out.size() == ts.size())
    EXPECT_TRUE(std::equal(ts.begin() + 2 * 188, ts.end(), run.out.begin() + 2 * 188));
  return run.out;
}

// The stream with a 4-byte prefix before every packet; `prefix_sync` puts 0x47 in the
// prefixes (all of them, or all but the first).
Bytes with_prefix(const Bytes& ts, bool first_too) {
  Bytes out;
  for (size_t at = 0; at < ts.size(); at += 188) {
    if (first_too || at > 0)
      append(out, {0x47, 0x47, 0x00, static_cast<uint8_t>(at)});
    else
      append(out, {0x12, 0x34, 0x00, 0x00});
    out.insert(out.end(), ts.begin() + static_cast<long>(at), ts.begin() + static_cast<long>(at + 188));
  }
  return out;
}

TEST(CreatorFraming, PacketSplitAtEveryOffsetIsOutputOnceAndWhole) {
  const Bytes ts = small_stream();
  const Bytes whole = created(ts);
  for (uint32_t offset = 0; offset < 188; ++offset) {
    SCOPED_TRACE(offset);
    Creator run;
    const uint32_t cut = 2 * 188 + offset;
    ASSERT_EQ(run.feed(ts.data(), cut), 0);
    EXPECT_EQ(run.out.size(), 2 * 188u);
    ASSERT_EQ(run.feed(ts.data() + cut, static_cast<uint32_t>(ts.size() - cut)), 0);
    ASSERT_EQ(run.out, whole);
    EXPECT_EQ(run.creator().packet_count(), ts.size() / 188);
  }
}

TEST(CreatorFraming, ZeroByteChunksAndTwoGetStreams) {
  const Bytes ts = small_stream();
  Creator run;
  EXPECT_EQ(run.feed(ts.data(), 0), 0);
  EXPECT_TRUE(run.out.empty());
  ASSERT_EQ(CPartialTSCreatorLib::PARTS_createStream(run.handle, ts.data(), static_cast<uint32_t>(ts.size()), 0), 0);
  uint8_t* out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(CPartialTSCreatorLib::PARTS_getStream(run.handle, &out, &length), 0);
  EXPECT_EQ(length, ts.size());
  ASSERT_EQ(CPartialTSCreatorLib::PARTS_getStream(run.handle, &out, &length), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(run.feed(ts.data(), 0), 0);
  EXPECT_TRUE(run.out.empty());
}

TEST(CreatorFraming, Input192InModes1And6) {
  const Bytes ts = small_stream();
  struct Case {
    uint32_t mode;
    bool first_prefix_sync;
  } cases[] = {{1, false}, {6, true}, {5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const Bytes input = with_prefix(ts, c.first_prefix_sync);
    // Mode 1 takes the packet size from its first packet, so any chunk size does; modes 5 and 6
    // look at 192-byte units of the first chunk, so it must hold one.
    for (uint32_t chunk : {static_cast<uint32_t>(input.size()), 1000u, c.mode == 1 ? 191u : 197u}) {
      SCOPED_TRACE(chunk);
      Creator run(c.mode);
      for (uint32_t at = 0; at < input.size(); at += chunk)
        ASSERT_EQ(run.feed(input.data() + at, std::min<uint32_t>(chunk, static_cast<uint32_t>(input.size() - at)),
                           at + chunk >= input.size() ? 1 : 0),
                  0);
      EXPECT_EQ(run.creator().packet_size(), 192u);
      EXPECT_EQ(run.out, created(ts, c.mode));
      EXPECT_EQ(run.creator().packet_count(), ts.size() / 188);
    }
  }
}

TEST(CreatorFraming, ZeroFilledHoleKeepsTheCarryOverAt4Bytes) {
  const Bytes ts = small_stream();
  Creator run;
  const Bytes zeros(640 * 3008 / 2, 0);  // about 1 MB in a few chunks
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(run.feed(zeros), 0);
    EXPECT_EQ(run.creator().carry_length(), 4u);
  }
  ASSERT_EQ(run.feed(ts.data(), 100), 0);  // a sync byte with fewer than 188 bytes after it
  EXPECT_EQ(run.creator().carry_length(), 4u + 100u);  // from where a prefix would start
  ASSERT_EQ(run.feed(ts.data() + 100, static_cast<uint32_t>(ts.size() - 100)), 0);
  EXPECT_EQ(run.out, created(ts));
  EXPECT_EQ(run.creator().carry_length(), 0u);
}

TEST(CreatorInterface, ResultsOfTheOperations) {
  EXPECT_EQ(CPartialTSCreatorLib::PARTS_getLibVersion(), 0x01000221u);
  uint8_t* out = nullptr;
  uint32_t length = 0;
  PARTS::_PARTS_INIT_PARAMS p;
  p.mode = 1;
  EXPECT_EQ(CPartialTSCreatorLib::PARTS_initCreator(nullptr, &p), -20001);
  EXPECT_EQ(CPartialTSCreatorLib::PARTS_createStream(nullptr, nullptr, 0, 0), -20001);
  EXPECT_EQ(CPartialTSCreatorLib::PARTS_getStream(nullptr, &out, &length), -20001);
  EXPECT_EQ(CPartialTSCreatorLib::PARTS_releaseCreator(nullptr), -20001);
  EXPECT_EQ(CPartialTSCreatorLib::PARTS_deleteCreator(nullptr), 0);
  void* handle = reinterpret_cast<void*>(1);
  ASSERT_EQ(CPartialTSCreatorLib::PARTS_createHandle(&handle), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(CPartialTSCreatorLib::PARTS_initCreator(handle, nullptr), -20001);
  p.mode = 4;
  EXPECT_EQ(CPartialTSCreatorLib::PARTS_initCreator(handle, &p), -20201);
  // A given PMT PID that the first complete PAT does not list.
  p.mode = 1;
  p.pmt_pid = 0x01F7;
  ASSERT_EQ(CPartialTSCreatorLib::PARTS_initCreator(handle, &p), 0);
  const Bytes ts = small_stream();
  EXPECT_EQ(CPartialTSCreatorLib::PARTS_createStream(handle, ts.data(), static_cast<uint32_t>(ts.size()), 0), -20201);
  // Released, then initialised again: the stream goes through.
  EXPECT_EQ(CPartialTSCreatorLib::PARTS_releaseCreator(handle), 0);
  p.pmt_pid = 0x01F0;
  ASSERT_EQ(CPartialTSCreatorLib::PARTS_initCreator(handle, &p), 0);
  EXPECT_EQ(CPartialTSCreatorLib::PARTS_createStream(handle, ts.data(), static_cast<uint32_t>(ts.size()), 0), 0);
  ASSERT_EQ(CPartialTSCreatorLib::PARTS_getStream(handle, &out, &length), 0);
  EXPECT_EQ(length, ts.size());
  EXPECT_EQ(CPartialTSCreatorLib::PARTS_deleteCreator(handle), 0);
}

TEST(CreatorInterface, RefusedAllocationEndsTheChunkWithWhatWasWritten) {
  const Bytes ts = small_stream();
  Creator run;
  ASSERT_EQ(run.feed(ts.data(), 3 * 188 + 10), 0);  // a carry-over to join
  PARTS::CUMEUtility::FailAllocationsAfter(0);
  const int32_t r = run.feed(ts.data() + 3 * 188 + 10, static_cast<uint32_t>(ts.size() - 3 * 188 - 10));
  PARTS::CUMEUtility::FailAllocationsAfter(-1);
  EXPECT_EQ(r, -20000);
}

}  // namespace
}  // namespace parts_test
