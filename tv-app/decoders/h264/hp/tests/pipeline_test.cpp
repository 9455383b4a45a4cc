// The worker pipeline through the test seam: task order against reference pictures, the
// in-flight limit, display order through the output list and destruction with pictures in
// flight; run with 1, 2 and 8 workers (also built with ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tools/testing/testing.h"
#include "tv-app/decoders/h264/hp/tests/seam.h"

namespace {

class Pipeline : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Pipeline, BPictureWaitsForBothReferencesBeforeItsReconstruct) {
  seam::Decoder d(GetParam());
  StorablePicture* i0 = d.frame(0, 0);
  StorablePicture* p3 = d.frame(6, 1, {i0});
  StorablePicture* b1 = d.frame(2, 2, {i0}, {p3}, 0);
  d.stages.hold(6);
  for (auto* p : {i0, p3, b1}) ASSERT_EQ(StartDecode(d.c->threadManager, p), 0);
  ASSERT_TRUE(d.stages.wait_for('R', 6));
  // Motion vectors need only the references' decode-complete (with one worker, that worker is
  // the one held in P's reconstruct).
  if (GetParam() > 1) {
    ASSERT_TRUE(d.stages.wait_for('c', 2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(d.stages.index('R', 2), -1) << "B reconstructs while its list 1 reference is unfinished";
  d.stages.release(6);
  ASSERT_EQ(WaitProcessEnd(d.c->threadManager), 1);
  const auto ev = d.stages.events();
  EXPECT_GT(d.stages.index('R', 2), d.stages.index('r', 6));
  EXPECT_GT(d.stages.index('R', 2), d.stages.index('r', 0));
  EXPECT_GT(d.stages.index('d', 6), -1);
  EXPECT_GT(d.stages.index('c', 6), d.stages.index('c', 0));  // P's decode-complete after its reference's
  for (auto* p : {i0, p3, b1}) {
    EXPECT_EQ(p->taskState, 3);
    EXPECT_EQ(IsPictureReconstructed(d.c, p), 1);
    EXPECT_EQ(p->pictureBuffer, nullptr);  // returned by the reconstruct task
    // Only the test's own reference is left once the worker has dropped its own (just after
    // it freed the in-flight slot).
    EXPECT_TRUE(quarn::testing::wait_for([&] {
      ScopedMutex lock(d.c->pictureMutex);
      return p->refCount == 1;
    }));
  }
}

TEST_P(Pipeline, InFlightLimitBlocksAndFreesInDecodingOrder) {
  seam::Decoder d(GetParam());
  const uint32_t limit = d.c->threadManager->inFlightLimit;
  ASSERT_EQ(limit, GetParam() + 4);
  std::vector<StorablePicture*> pics;
  for (uint32_t i = 0; i <= limit; ++i) pics.push_back(d.frame(static_cast<int>(2 * i), 0));
  d.stages.hold(0);
  for (uint32_t i = 0; i < limit; ++i) ASSERT_EQ(StartDecode(d.c->threadManager, pics[i]), 0);
  std::atomic<bool> handedOver{false};
  std::thread caller([&] {
    EXPECT_EQ(StartDecode(d.c->threadManager, pics[limit]), 0);
    handedOver = true;
  });
  // With more than one worker every later picture finishes, but the slot of the oldest one
  // comes first: the next hand-over stays blocked.
  if (GetParam() > 1) {
    for (uint32_t i = 1; i < limit; ++i) ASSERT_TRUE(d.stages.wait_for('r', static_cast<int>(2 * i)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(handedOver.load());
  d.stages.release(0);
  caller.join();
  EXPECT_TRUE(handedOver.load());
  ASSERT_EQ(WaitProcessEnd(d.c->threadManager), 1);
  EXPECT_EQ(d.stages.count('r'), static_cast<int>(limit + 1));
}

TEST_P(Pipeline, DisplayOrderThroughTheOutputList) {
  seam::Decoder d(GetParam());
  // Decoding order I0 P3 B1 B2, picture order counts 0, 6, 2, 4.
  StorablePicture* i0 = d.frame(0, 0);
  StorablePicture* p3 = d.frame(6, 1, {i0});
  StorablePicture* b1 = d.frame(2, 2, {i0}, {p3}, 0);
  StorablePicture* b2 = d.frame(4, 2, {i0}, {p3}, 0);
  for (auto* p : {i0, p3, b1, b2}) {
    d.output(p);
    ASSERT_EQ(StartDecode(d.c->threadManager, p), 0);
  }
  int ready = -1;
  ASSERT_EQ(QvxH264HPDec_FinishDecode(d.h, 1, &ready), 0u);
  EXPECT_EQ(ready, 4);
  std::vector<uint32_t> order;
  QvxH264HPDecPictureInfo info;
  while (QvxH264HPDec_Lock(d.h, &info) == 0) {
    order.push_back(info.poc);
    EXPECT_EQ(info.width, 32);
    EXPECT_EQ(info.broken, 0u);
    ASSERT_EQ(QvxH264HPDec_Unlock(d.h, info.accessUnitNumber), 0u);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 2, 4, 6}));
}

TEST_P(Pipeline, DrainByModeZeroRefusesDecodeUntilNothingIsReady) {
  seam::Decoder d(GetParam());
  StorablePicture* i0 = d.frame(0, 0);
  d.output(i0);
  d.stages.hold(0);
  ASSERT_EQ(StartDecode(d.c->threadManager, i0), 0);
  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    d.stages.release(0);
  });
  int ready = -1;
  ASSERT_EQ(QvxH264HPDec_FinishDecode(d.h, 0, &ready), 0u);  // waits for the head's reconstruction
  letGo.join();
  EXPECT_EQ(ready, 1);
  const uint8_t aud[2] = {0x09, 0xf0};
  EXPECT_EQ(QvxH264HPDec_Decode(d.h, aud, 2, &ready, 0), 0x8000000bu);
  EXPECT_EQ(ready, 0);
  QvxH264HPDecPictureInfo info;
  ASSERT_EQ(QvxH264HPDec_Lock(d.h, &info), 0u);
  ASSERT_EQ(QvxH264HPDec_Unlock(d.h, 0), 0u);
  ASSERT_EQ(QvxH264HPDec_FinishDecode(d.h, 0, &ready), 0u);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(QvxH264HPDec_Decode(d.h, aud, 2, &ready, 0), 0u);
}

TEST_P(Pipeline, DestructionWithPicturesInFlightJoinsEveryWorker) {
  auto* d = new seam::Decoder(GetParam());
  d->stages.delayMs = 2;
  StorablePicture* ref = nullptr;
  for (int i = 0; i < 12; ++i) {
    StorablePicture* p = ref ? d->frame(2 * i, 1, {ref}) : d->frame(2 * i, 0);
    ASSERT_EQ(StartDecode(d->c->threadManager, p), 0);
    ref = p;
  }
  // Destruction waits for the twelve pictures, then stops and joins the workers; the pools go
  // with the decoder, so the seam's references go too.
  QvxH264HPDec_DestroyHandle(d->h);
  d->h = nullptr;
  d->kept.clear();
  EXPECT_EQ(d->stages.count('r'), 12);
  delete d;
}

INSTANTIATE_TEST_SUITE_P(Workers, Pipeline, ::testing::Values(1u, 2u, 8u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) { return std::to_string(i.param); });

}  // namespace

namespace {

// Many slice payloads held at once (pictures of several slices queued behind busy workers):
// each request gets its own record, the arrays grow only when every slot is taken, and the
// records come back for reuse.
TEST(SlicePayloadPool, ManyHeldAtOnceThenReused) {
  SliceNALUManager* m = AllocateSliceNALUManager();
  ASSERT_NE(m, nullptr);
  const uint8_t payload[3] = {1, 2, 3};
  std::vector<SliceNALU*> held(300, nullptr);
  for (auto& r : held) ASSERT_EQ(GetSliceNALU(m, payload, sizeof payload, &r), 1);
  EXPECT_EQ(m->count, 300);
  EXPECT_LE(m->capacity, 512);
  for (size_t i = 1; i < held.size(); ++i) ASSERT_NE(held[i], held[i - 1]);
  EXPECT_EQ(held.back()->len, 3u);
  for (auto& r : held) ASSERT_EQ(ReturnSliceNALU(m, &r), 1);
  for (auto& r : held) ASSERT_EQ(GetSliceNALU(m, payload, sizeof payload, &r), 1);
  EXPECT_EQ(m->count, 300);
  for (auto& r : held) ReturnSliceNALU(m, &r);
  FreeSliceNALUManager(m);
}

}  // namespace
