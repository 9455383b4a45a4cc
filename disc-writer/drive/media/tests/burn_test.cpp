// The burning engine on simulated drives: tracks without data, zero packets skipped, a
// cancellation and a write error during the data, a short last read, and two burns at once with
// the drives' polling threads running beside them.
#include <dirent.h>

#include <gtest/gtest.h>

#include <thread>

#include "disc-writer/drive/media/tests/media_fixture.h"

namespace media_test {
namespace {

class Burning : public MediaTest {
 protected:
  ODFS_ERROR burn(Kind k, IImageStream* image, ODFS_MEDIUM_BURNING_PARAMS params, IProgressListener* listener) {
    IMedium* m = medium(k);
    IMediumBurning* burning = nullptr;
    EXPECT_EQ(m->GetMediumBurning(&burning), 0u);
    if (!burning) return ODFS_E_FAIL;
    const ODFS_ERROR err = burning->Burn(image, &params, listener);
    burning->Release();
    return err;
  }
  static ODFS_MEDIUM_BURNING_PARAMS automatic() { return {ODFS_MEDIUM_FORMAT_AUTO, 0, 0, 0}; }
  // The image's sectors as the image file of the drive holds them.
  bool holds(Kind k, MemoryImage& image, uint32_t from, uint32_t count) {
    const std::string s = sectors(k, from, count);
    for (uint32_t n = 0; n < count; ++n)
      for (size_t i = 0; i < 2048; i += 97)
        if (static_cast<uint8_t>(s[n * 2048 + i]) != (image.zero && image.zero(from + n) ? 0 : MemoryImage::Byte(from + n, i)))
          return false;
    return true;
  }
};

TEST(BurningPercent, CappedAndZeroWithoutATotal) {
  const struct {
    uint64_t written, total;
    unsigned percent;
  } rows[] = {{0, 0, 0}, {500, 0, 0}, {50, 100, 50}, {100, 100, 100}, {1008, 1000, 100}, {1, 3, 33}};
  for (const auto& r : rows) EXPECT_EQ(CMediumImpl::Percent(r.written, r.total), r.percent) << r.written << "/" << r.total;
}

TEST_F(Burning, TracksWithoutDataOnlyRunTheirFinishingSteps) {
  CAutoRefPtr<MemoryImage> image(new MemoryImage({MemoryImage::Track(1, 0, 64, 64), MemoryImage::Track(2, 64, 64, 64)}));
  Events events;
  sim(kBdRe).take_received();
  ASSERT_EQ(burn(kBdRe, image, automatic(), &events), 0u);
  EXPECT_EQ(events.percents(2), (std::vector<uint32_t>{0, 100}));
  EXPECT_EQ(events.finished(2), std::vector<uint32_t>{0});
  const auto got = sim(kBdRe).take_received();
  EXPECT_TRUE(writes(got).empty());
  EXPECT_EQ(of(got, op::kSynchronizeCache).size(), 2u);  // one flush after each track
}

TEST_F(Burning, ZeroPacketsAreSkippedButCounted) {
  for (unsigned char skip : {1, 0}) {
    SCOPED_TRACE(int(skip));
    CAutoRefPtr<MemoryImage> image(MemoryImage::Of(128));
    image->zero = [](uint32_t lba) { return lba >= 32 && lba < 64; };
    Events events;
    ODFS_MEDIUM_BURNING_PARAMS params = automatic();
    params.bSkipZeroPackets = skip;
    sim(kBdRe).take_received();
    ASSERT_EQ(burn(kBdRe, image, params, &events), 0u);
    EXPECT_EQ(writes(sim(kBdRe).take_received()),
              skip ? std::vector<uint32_t>({0, 64, 96}) : std::vector<uint32_t>({0, 32, 64, 96}));
    EXPECT_EQ(events.percents(2).back(), 100u);
    EXPECT_TRUE(holds(kBdRe, *image, 0, 128));
  }
}

TEST_F(Burning, ACancelDuringTheDataStopsTheWriterAndSkipsTheFinishingSteps) {
  CAutoRefPtr<MemoryImage> image(MemoryImage::Of(32 * 200));
  Events events;
  events.answer = [](ODFS_MEDIUM_TASK task, unsigned percent) { return !(task == 2 && percent >= 30); };
  sim(kBdRe).take_received();
  EXPECT_EQ(burn(kBdRe, image, automatic(), &events), ODFS_E_CANCELLED);
  EXPECT_EQ(events.finished(2), std::vector<uint32_t>{ODFS_E_CANCELLED});
  EXPECT_LT(events.percents(2).back(), 100u);
  // Burn returned with the writer joined: no write came after it, and no flush was made.
  const auto got = sim(kBdRe).take_received();
  const size_t written = writes(got).size();
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 200u);
  EXPECT_TRUE(of(got, op::kSynchronizeCache).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(sim(kBdRe).take_received().empty());
}

TEST_F(Burning, AWriteErrorEndsTheBurnWithItAndLaterPacketsAreNotWritten) {
  CAutoRefPtr<MemoryImage> image(MemoryImage::Of(32 * 100));
  ASSERT_EQ(dynamic_cast<CMedium*>(medium(kBdRe))->PhysicalFormat(0x00, 0, 0, nullptr, 0), 0u);
  sim(kBdRe).set_answer_filter([](const ScsiRequest& request, ScsiResult* result) {
    if (request.cdb[0] == op::kWrite12 && be32(request.cdb + 2) == 32 * 40) fail_with(result, 3, 0x0C, 0x00);
  });
  Events events;
  sim(kBdRe).take_received();
  EXPECT_EQ(burn(kBdRe, image, automatic(), &events), 0x87E00C00u);
  EXPECT_EQ(events.finished(2), std::vector<uint32_t>{0x87E00C00u});
  const auto got = sim(kBdRe).take_received();
  const std::vector<uint32_t> good = writes(got);
  ASSERT_FALSE(good.empty());
  EXPECT_LT(good.back(), 32u * 40);
  for (const auto& w : of(got, op::kWrite12)) EXPECT_LE(be32(w.cdb.data() + 2), 32u * 40);
}

TEST_F(Burning, AShortLastReadIsWrittenAsAWholePacketPaddedWithZeros) {
  CAutoRefPtr<MemoryImage> image(MemoryImage::Of(40));
  sim(kBdRe).take_received();
  ASSERT_EQ(burn(kBdRe, image, automatic(), nullptr), 0u);
  EXPECT_EQ(writes(sim(kBdRe).take_received()), (std::vector<uint32_t>{0, 32}));
  EXPECT_TRUE(holds(kBdRe, *image, 0, 40));
  EXPECT_TRUE(all_zero(sectors(kBdRe, 40, 24)));
}

// The names a named semaphore of the queues would have in /dev/shm.
std::vector<std::string> medium_semaphores() {
  std::vector<std::string> out;
  if (DIR* d = opendir("/dev/shm")) {
    while (dirent* e = readdir(d))
      if (std::strstr(e->d_name, "ODFS_MEDIUM")) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

TEST_F(Burning, TwoBurnsAtOnceBesideTheirDrivesPollingThreads) {
  CAutoRefPtr<MemoryImage> bd(MemoryImage::Of(32 * 150)), dvd(MemoryImage::Of(16 * 300 + 5));
  IMedium* bdMedium = medium(kBdRe);
  IMedium* dvdMedium = medium(kDvdPlusRw);
  for (Kind k : {kBdRe, kDvdPlusRw}) {
    drive(k)->SetEventPollingInterval(1);
    ASSERT_EQ(drive(k)->StartEventThread(), 0u);
  }
  ODFS_ERROR results[2] = {1, 1};
  std::vector<std::string> during;
  Events events[2];
  // Each listener looks at /dev/shm while the burns run.
  events[0].answer = [&during](ODFS_MEDIUM_TASK, unsigned percent) {
    if (percent == 50) during = medium_semaphores();
    return true;
  };
  const auto run = [&](int i, IMedium* m, IImageStream* image) {
    IMediumBurning* burning = nullptr;
    results[i] = m->GetMediumBurning(&burning);
    ODFS_MEDIUM_BURNING_PARAMS params = automatic();
    if (burning) results[i] = burning->Burn(image, &params, &events[i]);
    if (burning) burning->Release();
  };
  std::thread first(run, 0, bdMedium, bd.get()), second(run, 1, dvdMedium, dvd.get());
  first.join();
  second.join();
  for (Kind k : {kBdRe, kDvdPlusRw}) drive(k)->StopEventThread();
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1], 0u);
  EXPECT_TRUE(holds(kBdRe, *bd, 0, 32 * 150));
  EXPECT_TRUE(holds(kDvdPlusRw, *dvd, 0, 16 * 300 + 5));
  EXPECT_TRUE(during.empty());
  EXPECT_TRUE(medium_semaphores().empty());
}

}  // namespace
}  // namespace media_test
