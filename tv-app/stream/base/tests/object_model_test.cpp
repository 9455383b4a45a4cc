// The stream layer's object model: result codes, the attribute store, media buffers and the
// pooled allocator, across threads where the allocator waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tv-app/stream/base/media_object.h"

namespace {

constexpr StreamResult kOk = 0x10000;

struct Owned {
  IMediaSample* s = nullptr;
  Owned() { EXPECT_EQ(CreateMediaSample(&s, nullptr), kOk); }
  ~Owned() { s->Release(); }
};

TEST(StreamResultTest, SuccessBoundaryAndBuilders) {
  EXPECT_TRUE(StreamSucceeded(0x3FFFFFFF));
  EXPECT_FALSE(StreamSucceeded(0x40000000));
  EXPECT_FALSE(StreamSucceeded(0x80000000));
  EXPECT_EQ(MakeStreamError(3, 7), 0xC0030007u);
  EXPECT_EQ(MakeStreamSuccess(4, 3), 0x40003u);
  EXPECT_EQ(ConvertPts27MDiffToUs(27, 0), 1);
  // One 33-bit wrap is added to a negative difference.
  EXPECT_EQ(ConvertPts27MDiffToUs(0, 27), 95443717688);  // (2^33 * 300 - 27) / 27, rounded
  EXPECT_EQ(IID_IAttributes.Data1, 0x5D0EB5BFu);
  EXPECT_EQ(IID_IAttributes.Data4[0], 0x92);
  EXPECT_EQ(IID_IAttributes.Data4[7], 0x29);
}

// References held, counted by the next AddRef's answer.
int32_t refsOf(IMediaSample* s) {
  const int32_t n = s->AddRef() - 1;
  s->Release();
  return n;
}

TEST(CComPtrTest, MoveAssignmentTakesOverTheReference) {
  Owned o;
  Owned other;
  CComPtr<IMediaSample> a(o.s);
  CComPtr<IMediaSample> b(other.s);
  EXPECT_EQ(refsOf(o.s), 2);
  b = std::move(a);  // b's old object loses its reference, a's moves over without a new one
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.get(), o.s);
  EXPECT_EQ(refsOf(o.s), 2);
  EXPECT_EQ(refsOf(other.s), 1);
  CComPtr<IMediaSample>& same = b;
  b = std::move(same);  // onto itself: kept
  EXPECT_EQ(b.get(), o.s);
  EXPECT_EQ(refsOf(o.s), 2);
  b = CComPtr<IMediaSample>();
  EXPECT_EQ(refsOf(o.s), 1);
}

TEST(StreamResultTest, AlignedMallocPlacesAndZeroes) {
  for (size_t align : {1u, 8u, 16u, 64u, 4096u}) {
    auto* p = static_cast<uint8_t*>(_aligned_malloc(100, align));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
    _aligned_free(p);
  }
  EXPECT_EQ(_aligned_malloc(10, 0), nullptr);
  _aligned_free(nullptr);
}

// The attribute store's edge cases as one table of (operation, expected result).
TEST(AttributesTest, EdgeCases) {
  Owned o;
  IMediaSample* s = o.s;
  const GUID k = kHasPesHeader;
  uint32_t u32 = 0;
  char str[8];
  size_t n = 0;
  uint8_t blob[8];
  const uint8_t three[3] = {1, 2, 3};
  void* iface = nullptr;
  struct Case {
    const char* what;
    std::function<StreamResult()> op;
    StreamResult want;
  } cases[] = {
      {"set u64", [&] { return s->SetUint64(k, 5); }, kOk},
      {"u32 of a u64-only key", [&] { return s->GetUint32(k, &u32); }, 0xC0010028},
      {"null out", [&] { return s->GetUint32(k, nullptr); }, 0xC0010004},
      {"set string", [&] { return s->SetString(k, "abcdefg"); }, kOk},
      {"string exactly as long", [&] { return s->GetString(k, str, 7, &n); }, 0xC0010009},
      {"string one more", [&] { return s->GetString(k, str, 8, &n); }, kOk},
      {"null string", [&] { return s->SetString(k, nullptr); }, 0xC0010004},
      {"blob of length 0", [&] { return s->SetBlob(k, three, 0); }, 0xC0010004},
      {"blob 3", [&] { return s->SetBlob(k, three, 3); }, kOk},
      {"blob 2 shrinks", [&] { return s->SetBlob(k, three, 2); }, kOk},
      {"blob size", [&] { return s->GetBlobSize(k, &n) == kOk && n == 2 ? kOk : 1; }, kOk},
      {"blob into 1 byte", [&] { return s->GetBlob(k, blob, 1, &n); }, 0xC0010009},
      {"sample asked for a buffer", [&] { return s->QueryInterface(IID_IMediaBuffer, &iface); }, 0xC0010003},
      {"discontinuity absent", [&] { bool b = true; return s->GetDiscontinuity(&b); }, 0xC0010028},
      {"discontinuity null", [&] { return s->GetDiscontinuity(nullptr); }, 0xC0010004},
  };
  for (const auto& c : cases) EXPECT_EQ(c.op(), c.want) << c.what;
  EXPECT_STREQ(str, "abcdefg");
  EXPECT_EQ(n, 2u);

  IMediaBuffer* b = nullptr;
  uint8_t data[16];
  ASSERT_EQ(CreateMediaBuffer(&b, data, sizeof(data), nullptr), kOk);
  EXPECT_EQ(b->QueryInterface(IID_IAttributes, &iface), 0xC0010028u);
  EXPECT_EQ(b->Resize(32), 0xC0010002u);  // no allocator
  EXPECT_EQ(b->SetCurrentLength(17), 0xC0010004u);
  b->Release();
}

TEST(AttributesTest, CopyToInKeyOrderAndHoldsObjects) {
  Owned a, b;
  IMediaBuffer* buf = nullptr;
  uint8_t data[4];
  ASSERT_EQ(CreateMediaBuffer(&buf, data, 4, nullptr), kOk);
  a.s->SetBuffer(buf);
  EXPECT_EQ(buf->AddRef(), 3);  // creator, sample, this
  buf->Release();
  a.s->SetSampleTime(1234);
  a.s->SetDiscontinuity(true);
  a.s->SetString(kAudioChannel, "x");
  EXPECT_EQ(a.s->CopyTo(b.s), kOk);
  int64_t t = 0;
  bool d = false;
  IMediaBuffer* got = nullptr;
  EXPECT_EQ(b.s->GetSampleTime(&t), kOk);
  EXPECT_EQ(t, 1234);
  EXPECT_EQ(b.s->GetDiscontinuity(&d), kOk);
  EXPECT_TRUE(d);
  EXPECT_EQ(b.s->GetBuffer(&got), kOk);
  EXPECT_EQ(got, buf);
  got->Release();
  EXPECT_EQ(buf->Release(), 2);  // both samples still hold it
}

// A commit of two 64-byte blocks at 32-byte alignment, for the allocator tests.
struct Pool {
  IMediaAllocator* a = nullptr;
  explicit Pool(size_t count = 2) {
    EXPECT_EQ(CreateMediaAllocator(&a, "a name that is longer than twenty-three"), kOk);
    EXPECT_EQ(a->SetProperties(count, 64, 32), kOk);
    EXPECT_EQ(a->Commit(), kOk);
  }
  ~Pool() { a->Release(); }
};

TEST(AllocatorTest, StatesAndResize) {
  IMediaAllocator* a = nullptr;
  ASSERT_EQ(CreateMediaAllocator(&a, "x"), kOk);
  IMediaBuffer* b = nullptr;
  EXPECT_EQ(a->GetBuffer(&b, false), 0xC0010008u);  // not committed
  EXPECT_EQ(a->SetProperties(2, 64, 0), kOk);
  EXPECT_EQ(a->Commit(), 0xC0010023u);  // alignment 0
  EXPECT_EQ(a->SetProperties(2, 64, 16), kOk);
  EXPECT_EQ(a->Commit(), kOk);
  EXPECT_EQ(a->Commit(), 0xC0010008u);
  EXPECT_EQ(a->SetProperties(1, 1, 1), 0xC0010008u);
  EXPECT_EQ(static_cast<MediaAllocator*>(a)->name(), std::string("x"));

  ASSERT_EQ(a->GetBuffer(&b, false), kOk);
  uint8_t* p = nullptr;
  size_t max = 0, cur = 0;
  ASSERT_EQ(b->Lock(&p, &max, &cur), kOk);
  EXPECT_EQ(b->Lock(&p, &max, &cur), 0xC0010008u);
  EXPECT_EQ(max, 64u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  std::memset(p, 0xAB, 64);
  EXPECT_EQ(b->Resize(32), 0xC0010008u);  // locked
  b->Unlock();
  ASSERT_EQ(b->Resize(32), kOk);  // not larger: same block
  ASSERT_EQ(b->Lock(&p, &max, &cur), kOk);
  uint8_t* same = p;
  b->Unlock();
  ASSERT_EQ(b->Resize(200), kOk);  // larger: old contents at the start of a new block
  ASSERT_EQ(b->Lock(&p, &max, &cur), kOk);
  EXPECT_NE(p, same);
  EXPECT_EQ(max, 200u);
  EXPECT_EQ(p[0], 0xAB);
  EXPECT_EQ(p[63], 0xAB);
  b->Unlock();

  EXPECT_EQ(a->Decommit(), 0xC0010023u);  // one lent
  IMediaBuffer* other = nullptr;
  EXPECT_EQ(a->GetBuffer(&other, false), kOk);
  other->Release();
  b->Release();
  EXPECT_EQ(a->Decommit(), kOk);
  EXPECT_EQ(a->Decommit(), 0xC0010008u);
  a->Release();
}

TEST(AllocatorTest, NameIsCut) {
  Pool pool;
  EXPECT_EQ(std::strlen(static_cast<MediaAllocator*>(pool.a)->name()), 23u);
}

TEST(AllocatorTest, WaitReturnsWhenAnotherThreadReleases) {
  Pool pool(1);
  IMediaBuffer* held = nullptr;
  ASSERT_EQ(pool.a->GetBuffer(&held, false), kOk);
  IMediaBuffer* none = nullptr;
  EXPECT_EQ(pool.a->GetBuffer(&none, false), 0xC0010028u);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held->Release();
  });
  IMediaBuffer* got = nullptr;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pool.a->GetBuffer(&got, true), kOk);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  releaser.join();
  got->Release();
}

// Without a cancel, a worker waiting for an output block could never be stopped.
TEST(AllocatorTest, CancelEndsTheWaitUntilTheNextCommit) {
  Pool pool(1);
  IMediaBuffer* held = nullptr;
  ASSERT_EQ(pool.a->GetBuffer(&held, false), kOk);
  std::atomic<StreamResult> waited{0};
  std::thread worker([&] {
    IMediaBuffer* b = nullptr;
    waited = pool.a->GetBuffer(&b, true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pool.a->CancelWait();
  worker.join();
  EXPECT_EQ(waited.load(), 0xC0010027u);
  held->Release();
  ASSERT_EQ(pool.a->Decommit(), kOk);
  ASSERT_EQ(pool.a->Commit(), kOk);  // clears the cancel
  ASSERT_EQ(pool.a->GetBuffer(&held, false), kOk);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    held->Release();
  });
  IMediaBuffer* b = nullptr;
  EXPECT_EQ(pool.a->GetBuffer(&b, true), kOk);
  releaser.join();
  b->Release();
}

// Destroying the allocator's owner reference while a buffer is lent must not free the block
// under that buffer: the buffer keeps the allocator alive until it is handed back.
TEST(AllocatorTest, LentBufferOutlivesOwnerRelease) {
  IMediaAllocator* a = nullptr;
  ASSERT_EQ(CreateMediaAllocator(&a, "late"), kOk);
  ASSERT_EQ(a->SetProperties(1, 64, 8), kOk);
  ASSERT_EQ(a->Commit(), kOk);
  IMediaBuffer* b = nullptr;
  ASSERT_EQ(a->GetBuffer(&b, false), kOk);
  EXPECT_EQ(a->Release(), 1);  // the lent buffer's hold
  uint8_t* p = nullptr;
  size_t max = 0, cur = 0;
  ASSERT_EQ(b->Lock(&p, &max, &cur), kOk);
  std::memset(p, 1, max);  // still owned memory
  b->Unlock();
  EXPECT_EQ(b->Release(), 0);  // hands the block back, then the allocator goes
}

TEST(AllocatorTest, BlocksReusedFirstInFirstOut) {
  Pool pool(2);
  IMediaBuffer *x = nullptr, *y = nullptr, *z = nullptr;
  ASSERT_EQ(pool.a->GetBuffer(&x, false), kOk);
  ASSERT_EQ(pool.a->GetBuffer(&y, false), kOk);
  uint8_t *px, *py, *pz;
  size_t m, c;
  x->Lock(&px, &m, &c), x->Unlock();
  y->Lock(&py, &m, &c), y->Unlock();
  y->Release();
  x->Release();
  ASSERT_EQ(pool.a->GetBuffer(&z, false), kOk);
  z->Lock(&pz, &m, &c), z->Unlock();
  EXPECT_EQ(pz, py);
  z->Release();
}

}  // namespace
