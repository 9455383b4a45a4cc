// The DVD kinds' burns and writes, each checked in the commands the simulated drive received:
// the write type of the write parameters page, the track reservations, the formats, the
// padding and the lead-out wait.
#include <gtest/gtest.h>

#include "disc-writer/drive/media/dvd_media.h"
#include "disc-writer/drive/media/tests/media_fixture.h"

namespace media_test {
namespace {

class DvdMedia : public MediaTest {
 protected:
  ODFS_ERROR burn(IMedium* m, IImageStream* image, ODFS_MEDIUM_FORMAT_TYPE type, IProgressListener* listener) {
    ODFS_MEDIUM_BURNING_PARAMS params{type, 0, 0, 0};
    return dynamic_cast<IMediumBurning*>(m)->Burn(image, &params, listener);
  }
  // The write types that MODE SELECT set, in order.
  static std::vector<int> write_types(const std::vector<SimDrive::Received>& got) {
    std::vector<int> out;
    for (const auto& r : of(got, op::kModeSelect))
      if (r.data_out.size() > 10 && (r.data_out[8] & 0x3F) == 0x05) out.push_back(r.data_out[10] & 0x0F);
    return out;
  }
  // RESERVE TRACK: {by address, size or address}.
  static std::vector<std::pair<bool, uint32_t>> reservations(const std::vector<SimDrive::Received>& got) {
    std::vector<std::pair<bool, uint32_t>> out;
    for (const auto& r : of(got, op::kReserveTrack)) {
      const bool byLBA = r.cdb[1] & 1;
      out.emplace_back(byLBA, be32(r.cdb.data() + (byLBA ? 2 : 5)));
    }
    return out;
  }
  // FORMAT UNIT: {format type, blocks}.
  static std::vector<std::pair<int, uint32_t>> formats(const std::vector<SimDrive::Received>& got) {
    std::vector<std::pair<int, uint32_t>> out;
    for (const auto& r : of(got, op::kFormatUnit))
      if (r.data_out.size() >= 12) out.emplace_back(r.data_out[8] >> 2, be32(r.data_out.data() + 4));
    return out;
  }
  static std::vector<uint32_t> range(uint32_t from, uint32_t to, uint32_t step) {
    std::vector<uint32_t> out;
    for (uint32_t x = from; x < to; x += step) out.push_back(x);
    return out;
  }
};

TEST_F(DvdMedia, DvdRAtOnceReservesTheImageWritesPadsAndWaitsForTheLeadOut) {
  CAutoRefPtr<MemoryImage> image(new MemoryImage({MemoryImage::Track(1, 0, 1000, 200)}));
  IMedium* m = medium(kDvdR);
  // A mode a DVD-R does not know is refused before anything is written.
  EXPECT_EQ(burn(m, image, 0x00, nullptr), ODFS_E_INVALID_FORMAT_FOR_MEDIUM);
  EXPECT_TRUE(writes(sim(kDvdR).take_received()).empty());
  Events events;
  ASSERT_EQ(burn(m, image, 0xFF, &events), 0u);
  const auto got = sim(kDvdR).take_received();
  EXPECT_EQ(write_types(got), (std::vector<int>{2, 0}));  // session at once, then incremental again
  EXPECT_EQ(reservations(got), (std::vector<std::pair<bool, uint32_t>>{{false, 1000}}));
  // The data (800 sectors), then zero packets to the end of the reserved track.
  EXPECT_EQ(writes(got), range(0, 1000, 16));
  EXPECT_TRUE(all_zero(sectors(kDvdR, 800, 208)));
  // The lead-out: the drive is polled until it is written, and the disc is complete.
  size_t last_write = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i].cdb[0] == op::kWrite12) last_write = i;
  EXPECT_GT(std::count_if(got.begin() + static_cast<long>(last_write), got.end(),
                          [](const SimDrive::Received& r) { return r.cdb[0] == op::kTestUnitReady; }),
            1);
  EXPECT_EQ(events.finished(3), std::vector<uint32_t>{0});
  EXPECT_EQ(sim(kDvdR).disc()->disc_status(), 2);
  // Progress is measured against the end of the last image track: 80 % after the data.
  const std::vector<uint32_t> p = events.percents(2);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  EXPECT_NE(std::find(p.begin(), p.end(), 80u), p.end());
  EXPECT_EQ(p.back(), 100u);
}

TEST_F(DvdMedia, DvdRTrackByTrackReservesTheNextTrackAfterALinkGapAndClosesFullTracks) {
  CAutoRefPtr<MemoryImage> image(
      new MemoryImage({MemoryImage::Track(1, 0, 1008, 208), MemoryImage::Track(2, 1024, 1024, 0)}));
  IMedium* m = medium(kDvdR);
  ASSERT_EQ(burn(m, image, 0x81, nullptr), 0u);
  const auto got = sim(kDvdR).take_received();
  EXPECT_EQ(write_types(got), std::vector<int>{0});
  // Track 1 keeps free blocks: the next is reserved 16 sectors after its end; track 2 is full,
  // reserved by its size before its data and closed after it.
  EXPECT_EQ(reservations(got), (std::vector<std::pair<bool, uint32_t>>{{true, 1024}, {false, 1024}}));
  std::vector<uint32_t> expected = range(0, 800, 16), second = range(1024, 2048, 16);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(writes(got), expected);
  const auto closes = of(got, op::kCloseTrackSession);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].cdb[2] & 7, 1);
  EXPECT_EQ(closes[0].cdb[5], 2);
}

TEST_F(DvdMedia, DvdRwAtOnceNeedsABlankDiscAndAutomaticBurnsQuickFormatFirst) {
  CAutoRefPtr<MemoryImage> image(MemoryImage::Of(160));
  IMedium* m = medium(kDvdRw);
  std::vector<unsigned char> packet(16 * 2048, 3);
  ASSERT_EQ(dynamic_cast<CMedium*>(m)->WritePacket(0, packet.data(), 0, 0), 0u);
  EXPECT_EQ(burn(m, image, 0x80, nullptr), ODFS_E_INVALID_MEDIUM_STATUS);
  EXPECT_FALSE(log_.starting("Invalid Status in CDVDRW::PreBurningImage()!!").empty());
  ASSERT_EQ(dynamic_cast<CMedium*>(m)->BlankMedium(1, nullptr), 0u);
  sim(kDvdRw).take_received();
  Events events;
  ASSERT_EQ(burn(m, image, 0xFF, &events), 0u);
  const auto got = sim(kDvdRw).take_received();
  EXPECT_EQ(formats(got), (std::vector<std::pair<int, uint32_t>>{{0x15, 256}}));
  EXPECT_EQ(write_types(got), std::vector<int>{0});
  EXPECT_EQ(writes(got), range(0, 160, 16));
  EXPECT_EQ(events.finished(0), std::vector<uint32_t>{0});
  EXPECT_EQ(sim(kDvdRw).disc()->profile, 0x13);  // restricted overwrite after the quick format
}

TEST_F(DvdMedia, DvdPlusRwIsFormattedInTheBackgroundUnlessItsFormatIsComplete) {
  CAutoRefPtr<MemoryImage> image(MemoryImage::Of(16 * 40));
  IMedium* m = medium(kDvdPlusRw);
  ASSERT_EQ(burn(m, image, 0xFF, nullptr), 0u);
  EXPECT_EQ(formats(sim(kDvdPlusRw).take_received()), (std::vector<std::pair<int, uint32_t>>{{0x26, 256}}));
  // The disc reports its background format complete: the next burn writes at once.
  sim(kDvdPlusRw).set_answer_filter([](const ScsiRequest& request, ScsiResult* result) {
    if (request.cdb[0] == op::kReadDiscInformation && result->status == 0)
      static_cast<uint8_t*>(request.buffer)[7] |= 3;
  });
  IMedium* again = medium(kDvdPlusRw);
  ASSERT_EQ(burn(again, image, 0xFF, nullptr), 0u);
  const auto got = sim(kDvdPlusRw).take_received();
  EXPECT_TRUE(formats(got).empty());
  EXPECT_EQ(writes(got), range(0, 16 * 40, 16));
  sim(kDvdPlusRw).set_answer_filter(nullptr);
}

TEST_F(DvdMedia, DvdPlusRReservesEachTrackBeforeItsData) {
  CAutoRefPtr<MemoryImage> image(MemoryImage::Of(320));
  IMedium* m = medium(kDvdPlusR);
  ASSERT_EQ(burn(m, image, 0xFF, nullptr), 0u);
  const auto got = sim(kDvdPlusR).take_received();
  EXPECT_EQ(reservations(got), (std::vector<std::pair<bool, uint32_t>>{{false, 320}}));
  EXPECT_EQ(writes(got), range(0, 320, 16));
  EXPECT_EQ(of(got, op::kSynchronizeCache).size(), 1u);
}

TEST_F(DvdMedia, OnASonyDriveALastRecordedAddressIsCorrectedToPrecedeTheNextWritable) {
  // The drive reports a last recorded address that lags 5 sectors behind the data.
  const auto lagging = [](const ScsiRequest& request, ScsiResult* result) {
    if (request.cdb[0] != op::kReadTrackInformation || result->status != 0) return;
    uint8_t* data = static_cast<uint8_t*>(request.buffer);
    if ((data[7] & 3) == 3) put32(data + 28, be32(data + 12) - 5);
  };
  const struct {
    const char* vendor;
    uint32_t lra;
  } rows[] = {{"QUARN", 27}, {"SONY", 31}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.vendor);
    script(kDvdRw, std::string(R"({"inquiry":{"vendor":")") + r.vendor + R"("}})");
    IMMDrive* d = nullptr;
    ASSERT_EQ(IMMDrive::CreateInstance(id(kDvdRw).c_str(), &d), 0u);
    IMedium* m = nullptr;
    ASSERT_EQ(d->GetMedium(0, &m), 0u);
    std::vector<unsigned char> packet(16 * 2048, 4);
    if (sim(kDvdRw).disc()->disc_status() == 0)
      for (uint32_t lba : {0u, 16u}) ASSERT_EQ(dynamic_cast<CMedium*>(m)->WritePacket(lba, packet.data(), 0, 0), 0u);
    sim(kDvdRw).set_answer_filter(lagging);
    ODFS_MEDIUM_TRACK_INFO t{};
    ASSERT_EQ(m->GetTrackInfo(1, &t), 0u);
    EXPECT_EQ(t.uNextWritableLBA, 32u);
    EXPECT_EQ(t.uLastRecordedLBA, r.lra);
    sim(kDvdRw).set_answer_filter(nullptr);
    m->Release();
    d->Release();
  }
}

TEST_F(DvdMedia, ASkippableDvdRwWriteFailureIsUnskippableAtTheNextWritableAddress) {
  CMedium* m = dynamic_cast<CMedium*>(medium(kDvdRw));
  std::vector<unsigned char> packet(16 * 2048, 6);
  for (uint32_t lba : {0u, 16u}) ASSERT_EQ(m->WritePacket(lba, packet.data(), 0, 0), 0u);
  // Below the next writable address the sequential disc refuses the write; the caller may skip it.
  EXPECT_EQ(m->RawWritePacket(0, packet.data(), ODFS_WRITE_SKIPPABLE), 0x87E02102u);
  // At the next writable address a failure cannot be skipped.
  script(kDvdRw, R"({"sense":"3/0C/00","opcode":"AA","times":-1})");
  EXPECT_EQ(m->RawWritePacket(32, packet.data(), ODFS_WRITE_SKIPPABLE), ODFS_E_UNSKIPPABLE_WRITE_ERROR);
  EXPECT_TRUE(log_.has("Unskippable Write Error in CDVDRW::RawWritePacket()!!: uLBA = 0x00000020, uNWA = 0x00000020"));
  EXPECT_EQ(m->RawWritePacket(32, packet.data(), 0), 0x87E00C00u);
  script(kDvdRw, R"({"clear":"sense"})");
  // The streaming bit never reaches the drive.
  sim(kDvdRw).take_received();
  ASSERT_EQ(m->RawWritePacket(32, packet.data(), ODFS_WRITE_STREAMING), 0u);
  const auto w = of(sim(kDvdRw).take_received(), op::kWrite12);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].cdb[10] & 0x80, 0);
}

}  // namespace
}  // namespace media_test
