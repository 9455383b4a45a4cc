// The BD kinds: formatting for a burn, reservations between image tracks, the layer count and
// sizes, the defect list in logical addresses, and the disc write protect PAC.
#include <gtest/gtest.h>

#include "disc-writer/drive/media/bd_media.h"
#include "disc-writer/drive/media/tests/media_fixture.h"

namespace media_test {
namespace {

class BdMedia : public MediaTest {
 protected:
  ODFS_ERROR burn(IMedium* m, IImageStream* image, ODFS_MEDIUM_FORMAT_TYPE type, uint32_t size = 0) {
    ODFS_MEDIUM_BURNING_PARAMS params{type, size, 0, 0};
    return dynamic_cast<IMediumBurning*>(m)->Burn(image, &params, nullptr);
  }
  static std::vector<std::pair<int, uint32_t>> formats(const std::vector<SimDrive::Received>& got) {
    std::vector<std::pair<int, uint32_t>> out;
    for (const auto& r : of(got, op::kFormatUnit))
      if (r.data_out.size() >= 12) out.emplace_back(r.data_out[8] >> 2, be32(r.data_out.data() + 4));
    return out;
  }
  // The physical format structure reports `layers` (upper nibble of byte 12 of its data); with
  // equalSpares the disc definition's inner spare area of layer 1 is that of layer 0.
  void report_layers(Kind k, uint8_t layers, bool equalSpares = false) {
    sim(k).set_answer_filter([=](const ScsiRequest& request, ScsiResult* result) {
      if (request.cdb[0] != op::kReadDiscStructure || result->status != 0) return;
      uint8_t* data = static_cast<uint8_t*>(request.buffer) + 4;
      if (request.cdb[7] == 0x00) data[12] = static_cast<uint8_t>(layers << 4 | (data[12] & 0x0F));
      if (request.cdb[7] == 0x08 && equalSpares) std::memcpy(data + 48, data + 40, 4);
    });
  }
};

TEST_F(BdMedia, ABdReFormattedToTheImagesSizeIsBurntWithoutFormatting) {
  CAutoRefPtr<MemoryImage> small(MemoryImage::Of(2048)), large(MemoryImage::Of(4096));
  const struct {
    const char* name;
    MemoryImage* image;
    ODFS_MEDIUM_FORMAT_TYPE type;
    std::vector<std::pair<int, uint32_t>> formats;
  } rows[] = {
      {"blank: formatted with spare areas to the image", small.get(), 0x30, {{0x30, 2048}}},
      {"formatted to the image's size", small.get(), 0x30, {}},
      {"another size: the full format", large.get(), 0xFF, {{0x00, 0}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    IMedium* m = medium(kBdRe);
    ASSERT_EQ(burn(m, r.image, r.type), 0u);
    EXPECT_EQ(formats(sim(kBdRe).take_received()), r.formats);
  }
  ODFS_MEDIUM_INFO info{};
  ASSERT_EQ(medium(kBdRe)->GetMediumInfo(&info), 0u);
  EXPECT_EQ(info.uMaximumSize, 11826176u);
}

TEST_F(BdMedia, ABlankBdRTooLargeForTheFullFormatGetsSpareAreasToTheLargerOfImageAndFormatSize) {
  // The full format offers only 64 sectors.
  sim(kBdR).set_answer_filter([](const ScsiRequest& request, ScsiResult* result) {
    if (request.cdb[0] != op::kReadFormatCapacities || result->status != 0) return;
    uint8_t* data = static_cast<uint8_t*>(request.buffer);
    for (unsigned at = 12; at + 8 <= 4u + data[3]; at += 8)
      if ((data[at + 4] >> 2) == 0x00) put32(data + at, 64);
  });
  CAutoRefPtr<MemoryImage> image(MemoryImage::Of(96));
  IMedium* m = medium(kBdR);
  ASSERT_EQ(burn(m, image, 0xFF, 128), 0u);
  EXPECT_EQ(formats(sim(kBdR).take_received()), (std::vector<std::pair<int, uint32_t>>{{0x32, 128}}));
  EXPECT_TRUE(sim(kBdR).disc()->pow);
  sim(kBdR).set_answer_filter(nullptr);
  // Burnt once, a BD-R takes no second image.
  EXPECT_EQ(burn(medium(kBdR), image, 0xFF), ODFS_E_INVALID_MEDIUM_STATUS);
}

TEST_F(BdMedia, AThreeTrackImageOnBdRReservesATrackAfterEachOfTheFirstTwo) {
  CAutoRefPtr<MemoryImage> image(new MemoryImage(
      {MemoryImage::Track(1, 0, 320, 0), MemoryImage::Track(2, 320, 320, 64), MemoryImage::Track(3, 640, 320, 0)}));
  IMedium* m = medium(kBdR);
  ASSERT_EQ(burn(m, image, 0xFF), 0u);
  const auto got = sim(kBdR).take_received();
  std::vector<uint32_t> reserved;
  for (const auto& r : of(got, op::kReserveTrack)) {
    EXPECT_EQ(r.cdb[1] & 1, 1);
    reserved.push_back(be32(r.cdb.data() + 2));
  }
  EXPECT_EQ(reserved, (std::vector<uint32_t>{320, 640}));
  const quarn::scsi::SimDisc disc = *sim(kBdR).disc();
  ASSERT_EQ(disc.tracks.size(), 3u);
  EXPECT_EQ(disc.tracks[1].start, 320u);
  EXPECT_EQ(disc.tracks[1].nwa, 576u);
  EXPECT_EQ(disc.tracks[2].start, 640u);
  EXPECT_EQ(disc.tracks[2].nwa, 960u);
  ODFS_MEDIUM_INFO info{};
  ASSERT_EQ(m->GetMediumInfo(&info), 0u);
  EXPECT_EQ(info.eStatus, ODFS_MEDIUM_STATUS_INCOMPLETE);  // open until the disc is closed
}

TEST_F(BdMedia, LayerCountsOutOfRangeAreRefusedAndLayersShareTheCapacity) {
  const struct {
    uint8_t layers;
    ODFS_ERROR err;
  } rows[] = {{0, ODFS_E_TOO_MANY_LAYERS}, {1, 0}, {2, 0}, {8, 0}, {9, ODFS_E_TOO_MANY_LAYERS}};
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.layers));
    report_layers(kBdRe, r.layers);
    IMedium* m = medium(kBdRe);
    ODFS_MEDIUM_INFO info{};
    log_.clear();
    ASSERT_EQ(m->GetMediumInfo(&info), r.err);
    if (r.err) {
      EXPECT_TRUE(log_.has(ODFS::FormatText("Too many Layers in CMedium::GetMediumInfoInternal()!!: layers = %d", r.layers)));
      continue;
    }
    EXPECT_EQ(info.uLayerCount, r.layers);
    uint64_t sum = 0;
    for (unsigned l = 0; l < r.layers; ++l) sum += info.auLayerSize[l];
    EXPECT_LE(sum, info.uMaximumSize);
    EXPECT_GT(sum + r.layers, IMedium::GetMediumMaximumSize(&info, 0xFE));
  }
  // A two-layer BD-RE whose inner spare areas are equal: two equal halves.
  ASSERT_EQ(dynamic_cast<CMedium*>(medium(kBdRe))->PhysicalFormat(0x00, 0, 0, nullptr, 0), 0u);
  report_layers(kBdRe, 2, true);
  ODFS_MEDIUM_INFO info{};
  ASSERT_EQ(medium(kBdRe)->GetMediumInfo(&info), 0u);
  EXPECT_EQ(info.auLayerSize[0], info.uRecordedSize / 2);
  EXPECT_EQ(info.auLayerSize[1], info.uRecordedSize / 2);
  sim(kBdRe).set_answer_filter(nullptr);
}

TEST(BdDefectMap, EachLayersUserDataMapsToItsLogicalAddresses) {
  const uint32_t U[3] = {0x100000, 0x100000, 0x100000}, I0 = 0x1000, I1 = 0x800;
  const int64_t no = -1;
  const struct {
    unsigned layers;
    uint32_t psn;
    int64_t lba;
  } rows[] = {
      // Layer 0 from the inner spare area on.
      {1, 0x100FFF, no},  {1, 0x101000, 0},        {1, 0x200FFF, 0xFFFFF},  {1, 0x201000, no},
      // Two layers: layer 1 runs back from t = 0x2000000 - s - U0 to its inner spare area.
      {2, 0x101000, 0},   {2, 0x1DFEFFF, no},      {2, 0x1DFF000, 0x100000}, {2, 0x1EFF7FF, 0x2007FF},
      {2, 0x1EFF800, no},
      // Three layers: layer 1 to 0x3EFFFFF - I0, layer 2 from I0 + 0x4100000.
      {3, 0x3DFEFFF, no}, {3, 0x3DFF000, 0x100000}, {3, 0x3EFEFFF, 0x1FFFFF}, {3, 0x3EFF000, no},
      {3, 0x4100FFF, no}, {3, 0x4101000, 0x200000}, {3, 0x4200FFF, 0x2FFFFF}, {3, 0x4201000, no},
      // Four layers: layer 3 runs back from 0x8000000 - (s + U0) to 0x7EFFFFF - I1.
      {4, 0x101000, 0},   {4, 0x3DFF000, 0x100000}, {4, 0x4101000, 0x200000}, {4, 0x7DFEFFF, no},
      {4, 0x7DFF000, 0x300000}, {4, 0x7EFF7FF, 0x4007FF}, {4, 0x7EFF800, no},
      // No map for more layers.
      {5, 0x101000, no},
  };
  for (const auto& r : rows) {
    uint32_t lba = 0xDEADBEEF;
    const bool mapped = CBDMedium::DefectToLBA(r.psn, r.layers, U, I0, I1, &lba);
    EXPECT_EQ(mapped, r.lba != no) << r.layers << " layers, PSN " << std::hex << r.psn;
    if (mapped) EXPECT_EQ(lba, static_cast<uint32_t>(r.lba)) << r.layers << " layers, PSN " << std::hex << r.psn;
  }
}

class BdDefects : public BdMedia {
 protected:
  // A formatted BD-RE: inner and outer spare areas of 196,608 sectors each, one layer of user
  // data from PSN 0x100000 + 196,608.
  static constexpr uint32_t s = 0x100000 + 196608;
  BdDefects() {
    const uint32_t list[][2] = {
        {s + 64, 0x00500000},                              // replaced
        {s + 96, 0x00500020},                              // replaced, right after
        {s + 1024, 0x10600000}, {s + 1088, 0x00600020},    // a range of 96, replaced by 64
        {s + 4096, 0x10700000}, {s + 2048, 0x00700000},    // a range whose end lies before its start
        {0x10000000 | (s + 8192), 0},                      // not replaced
        {0x100, 0x00800000},                               // outside the user data
        {0xFFFFFFFFu, 0},                                  // the end of the list
    };
    std::string defects;
    for (const auto& e : list) defects += (defects.empty() ? "" : ",") + ODFS::FormatText("[%u,%u]", e[0], e[1]);
    plant(kBdRe, R"({"kind":"bd-re","formatted":true,"format_type":0,"formatted_blocks":11826176,"defects":[)" +
                     defects + "]}");
  }
};

TEST_F(BdDefects, TheDefectListInLogicalAddressesAndTheRunsHandedToTheFileSystem) {
  IMedium* m = medium(kBdRe);
  unsigned count = 0;
  log_.clear();
  ASSERT_EQ(m->GetBDDFLEntries(nullptr, 0, &count), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(log_.starting("The size of defective and replaced regions are mismatching!!(D=96, R=64)", 2).size(), 1u);
  EXPECT_EQ(log_.starting("Invalid defective address is found(2)!!", 2).size(), 1u);  // the reversed range
  EXPECT_EQ(log_.starting("Invalid defective address is found(1)!!", 2).size(), 1u);  // outside
  std::vector<ODFS_MEDIUM_BD_DFL_ENTRY> entries(count);
  ASSERT_EQ(m->GetBDDFLEntries(entries.data(), count, &count), 0u);
  const struct {
    uint32_t lba, replacement, length;
  } expected[] = {{64, 0x500000, 32}, {96, 0x500020, 32}, {1024, 0x600000, 96}, {8192, 0xFFFFFFFF, 32}};
  ASSERT_EQ(count, 4u);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].uDefectiveLBA, expected[i].lba) << i;
    EXPECT_EQ(entries[i].uReplacementLBA, expected[i].replacement) << i;
    EXPECT_EQ(entries[i].uLength, expected[i].length) << i;
  }
  // Capacity for one: all are counted, one is stored.
  ODFS_MEDIUM_BD_DFL_ENTRY one{};
  ASSERT_EQ(m->GetBDDFLEntries(&one, 1, &count), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(one.uDefectiveLBA, 64u);
  // The file system gets the defects as runs; the reversed range is in none of them.
  IMediumPacketAccess* access = nullptr;
  ASSERT_EQ(m->GetMediumPacketAccess(&access), 0u);
  ODFS::CMyArray<USB_SECTOR_BLOCK> runs;
  ASSERT_EQ(access->GetDefectiveBlocks(runs), 0u);
  access->Release();
  ASSERT_EQ(runs.GetSize(), 3u);
  EXPECT_EQ(runs[0], (USB_SECTOR_BLOCK{64, 64}));
  EXPECT_EQ(runs[1], (USB_SECTOR_BLOCK{1024, 96}));
  EXPECT_EQ(runs[2], (USB_SECTOR_BLOCK{8192, 32}));
  ODFS_MEDIUM_INFO info{};
  ASSERT_EQ(m->GetMediumInfo(&info), 0u);
  ODFS_MEDIUM_EXTRA_INFO_BD_RE extra{};
  std::memcpy(&extra, info.abExtraInfo, sizeof extra);
  EXPECT_EQ(extra.uDefectCount, 9u);  // the list header's count
  // A DVD has no defect list of this kind.
  EXPECT_EQ(medium(kDvdRam)->GetBDDFLEntries(nullptr, 0, &count), ODFS_E_INVALID_MEDIUM_OPERATION);
}

// The 432 bytes of a new PAC as the drive gets them.
std::vector<uint8_t> NewPac(const uint8_t rules[4], uint8_t medium, uint8_t control, const std::string& password) {
  std::vector<uint8_t> pac(432, 0);
  pac[0] = 0x01;  // data length 430
  pac[1] = 0xAE;
  uint8_t* data = pac.data() + 4;
  std::memcpy(data, "DWP", 3);
  std::memcpy(data + 8, rules, 4);
  data[12] = 1;
  data[384] = medium;
  data[388] = control;
  std::memcpy(data + 392, password.data(), password.size());
  return pac;
}

TEST_F(BdMedia, TheDiscWriteProtectPacAsWrittenAndItsRefusals) {
  IMedium* bdr = medium(kBdR);
  IMedium* bdre = medium(kBdRe);
  EXPECT_EQ(bdre->SetWriteProtectionStatus(4, nullptr), ODFS_E_INVALID_ARG);
  EXPECT_EQ(bdre->SetWriteProtectionStatus(1, std::string(33, 'x').c_str()), ODFS_E_INVALID_ARG);
  EXPECT_TRUE(log_.has("Invalid Arg in CBDMedium::SetWriteProtectionStatus(4)!!"));

  const uint8_t bdrRules[4] = {0x00, 0x28, 0x00, 0xEB}, bdreRules[4] = {0x00, 0x28, 0x2A, 0x03};
  ASSERT_EQ(bdr->SetWriteProtectionStatus(1, "secret"), 0u);
  EXPECT_EQ(sim(kBdR).disc()->dwp_pac, NewPac(bdrRules, 1, 1, "secret"));
  ASSERT_EQ(bdre->SetWriteProtectionStatus(6, "tiger"), 0u);
  EXPECT_EQ(sim(kBdRe).disc()->dwp_pac, NewPac(bdreRules, 0, 6, "tiger"));
  // BD-RE's fourth rule byte follows bit 0 of the new control bits.
  uint8_t header[428] = {};
  ASSERT_EQ(dynamic_cast<CBDRE*>(bdre)->SetDWPPACHeader(header, 1), 0u);
  EXPECT_EQ(header[11], 0xEB);

  // An existing PAC: its password is needed while bit 2 is set; a rewrite counts itself.
  EXPECT_EQ(bdre->SetWriteProtectionStatus(0, nullptr), ODFS_E_PASSWORD_REQUIRED);
  ASSERT_EQ(bdre->SetWriteProtectionStatus(1, "tiger"), 0u);
  std::vector<uint8_t> pac = sim(kBdRe).disc()->dwp_pac;
  EXPECT_EQ(be32(pac.data() + 4 + 4), 1u);
  EXPECT_EQ(pac[4 + 388], 1);
  EXPECT_EQ(pac[4 + 11], 0x03);  // the rules stay those of the PAC
  ODFS_MEDIUM_INFO info{};
  ASSERT_EQ(bdre->GetMediumInfo(&info), 0u);
  ODFS_MEDIUM_EXTRA_INFO_BD_RE extra{};
  std::memcpy(&extra, info.abExtraInfo, sizeof extra);
  EXPECT_EQ(extra.bPACControl, 1);

  // A password of 0xFF bytes marks the disc as protected for good.
  ASSERT_EQ(bdr->SetWriteProtectionStatus(0, std::string(32, '\xFF').c_str()), 0u);
  EXPECT_EQ(bdr->SetWriteProtectionStatus(0, "secret"), ODFS_E_PERMANENTLY_PROTECTED);
  // No password reached the log.
  for (const char* word : {"secret", "tiger"})
    for (int level = 1; level <= 3; ++level) EXPECT_TRUE(log_.containing(word, level).empty()) << word;
}

}  // namespace
}  // namespace media_test
