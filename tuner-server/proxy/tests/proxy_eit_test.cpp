#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tuner-server/proxy/eit_record.h"
#include "tuner-server/proxy/tests/proxy_eit_sample.h"

using TunerIFProxy::DataSerializer;

namespace {

std::vector<uint8_t> encode(const _eit_t* eit, uint8_t wave = 2) {
  DataSerializer ds;
  EXPECT_EQ(WriteDataSerializeByEitUpdate(eit, wave, &ds), 0u);
  return ds.Bytes();
}

DataSerializer payload(const std::vector<uint8_t>& bytes, size_t n) {
  DataSerializer ds;
  ds.Write(bytes.data(), n);
  return ds;
}

struct EitDeleter {
  void operator()(_eit_t* e) const { TunerIFProxy_FreeEitRecord(e); }
};
using EitPtr = std::unique_ptr<_eit_t, EitDeleter>;

TEST(ProxyEit, SizesOfEmptyRecordAndBareEvent) {
  EitPtr eit(static_cast<_eit_t*>(std::calloc(1, sizeof(_eit_t))));
  EXPECT_EQ(encode(eit.get()).size(), 1u + 16u);
  eit->event_count = 1;
  eit->events[0] = static_cast<_eit_event_t*>(std::calloc(1, sizeof(_eit_event_t)));
  EXPECT_EQ(encode(eit.get()).size(), 1u + 16u + 2 + 5 + 3 + 8 + 2 + 48);
}

TEST(ProxyEit, RebuiltRecordMatchesOriginal) {
  EitPtr original(proxy_test::make_sample_eit());
  std::vector<uint8_t> bytes = encode(original.get(), 3);
  DataSerializer in = payload(bytes, bytes.size());
  uint8_t wave = 0;
  EitPtr rebuilt(TunerIFProxy_ReadEitRecord(in, &wave));
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(wave, 3);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(std::memcmp(rebuilt.get(), original.get(), offsetof(_eit_t, events)), 0);
  EXPECT_EQ(encode(rebuilt.get(), 3), bytes);

  // Spot checks on the rebuilt references: a fixed block, a list entry, a block 2 item, the
  // present but empty list, and the event without blocks.
  const _eit_event_t* a = original->events[0];
  const _eit_event_t* b = rebuilt->events[0];
  EXPECT_EQ(std::memcmp(a, b, offsetof(_eit_event_t, blocks)), 0);
  EXPECT_EQ(std::memcmp(a->blocks[9], b->blocks[9], 3008), 0);
  EXPECT_EQ(std::memcmp(static_cast<void**>(a->blocks[8])[1], static_cast<void**>(b->blocks[8])[1],
                        320),
            0);
  auto item = [](const _eit_event_t* ev, int entry, int k) {
    auto* e = static_cast<uint8_t*>(static_cast<void**>(ev->blocks[1])[entry]);
    return reinterpret_cast<void**>(e + kEitBlock2ItemsOffset)[k];
  };
  EXPECT_EQ(std::memcmp(item(a, 1, 1), item(b, 1, 1), kEitBlock2ItemSize), 0);
  EXPECT_NE(b->blocks[2], nullptr);
  for (void* block : rebuilt->events[1]->blocks) EXPECT_EQ(block, nullptr);
}

TEST(ProxyEit, EveryTruncationIsDiscarded) {
  EitPtr original(proxy_test::make_sample_eit());
  std::vector<uint8_t> bytes = encode(original.get());
  for (size_t n = 0; n < bytes.size(); ++n) {
    DataSerializer in = payload(bytes, n);
    uint8_t wave = 0;
    _eit_t* eit = TunerIFProxy_ReadEitRecord(in, &wave);
    EXPECT_EQ(eit, nullptr) << "cut at " << n;
    TunerIFProxy_FreeEitRecord(eit);
  }
}

TEST(ProxyEit, RecordsNoParserProducesAreRefused) {
  // Writing: missing record or payload, too many events, a block 2 entry beyond its room.
  DataSerializer ds;
  EXPECT_EQ(WriteDataSerializeByEitUpdate(nullptr, 1, &ds), 2u);
  EitPtr eit(proxy_test::make_sample_eit());
  EXPECT_EQ(WriteDataSerializeByEitUpdate(eit.get(), 1, nullptr), 2u);
  auto* entry = static_cast<uint8_t*>(static_cast<void**>(eit->events[0]->blocks[1])[0]);
  entry[kEitBlock2CountOffset] = kEitBlock2MaxItems + 1;
  EXPECT_EQ(WriteDataSerializeByEitUpdate(eit.get(), 1, &ds), 2u);
  entry[kEitBlock2CountOffset] = 1;
  eit->event_count = kEitMaxEvents + 1;
  EXPECT_EQ(WriteDataSerializeByEitUpdate(eit.get(), 1, &ds), 2u);
  eit->event_count = 2;
  EXPECT_EQ(ds.length, 0u);

  // Reading: a payload announcing more than a record holds.
  std::vector<uint8_t> bytes = encode(eit.get());
  std::vector<uint8_t> too_many = bytes;
  too_many[1 + 14] = kEitMaxEvents + 1;
  DataSerializer in = payload(too_many, too_many.size());
  uint8_t wave = 0;
  EXPECT_EQ(TunerIFProxy_ReadEitRecord(in, &wave), nullptr);

  // Block 2's first entry sits right after the event's fixed bytes, the first two presence
  // words and the 292-byte block 1.
  size_t entry_at = 1 + 16 + 20 + 4 + 292 + 4;
  std::vector<uint8_t> crowded = bytes;
  crowded[entry_at + kEitBlock2CountOffset] = kEitBlock2MaxItems + 1;
  DataSerializer in2 = payload(crowded, crowded.size());
  EXPECT_EQ(TunerIFProxy_ReadEitRecord(in2, &wave), nullptr);
}

}  // namespace
