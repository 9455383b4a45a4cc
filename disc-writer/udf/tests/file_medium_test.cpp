// The test medium itself: what later UDF tests rely on of it.
#include <gtest/gtest.h>

#include "disc-writer/udf/tests/udf_test_image.h"

namespace {

using udf_testing::FileMedium;

std::vector<unsigned char> packet_of(unsigned sectors, unsigned char value) {
  return std::vector<unsigned char>(sectors * 2048u, value);
}

// The profile alone decides the packet length: 16 sectors for the DVD types, 32 for the BD types,
// over the same image of 64 sectors.
TEST(FileMedium, PacketLengthByProfileAndSparseZeros) {
  const std::string path = udf_test::image_path("medium.img");
  udf_test::make_image(path, 64);
  struct Case {
    ODFS_MEDIUM_TYPE profile;
    unsigned packet;
  } cases[] = {{ODFS_MEDIUM_TYPE_DVD_RAM, 16}, {ODFS_MEDIUM_TYPE_DVD_RW_RO, 16}, {ODFS_MEDIUM_TYPE_DVD_PLUS_RW, 16},
               {ODFS_MEDIUM_TYPE_BD_R_SRM, 32}, {ODFS_MEDIUM_TYPE_BD_RE, 32}};
  for (const Case& c : cases) {
    ODFS_ERROR err = ODFS_E_FAIL;
    CAutoRefPtr<FileMedium> m(new FileMedium(path, false, c.profile, err));
    ASSERT_EQ(err, ODFS_SUCCESS);
    EXPECT_EQ(m->GetPacketLength(), c.packet);
    ODFS_MEDIUM_INFO info{};
    ASSERT_EQ(m->GetMediumInfo(&info), ODFS_SUCCESS);
    EXPECT_EQ(info.eMediumType, c.profile);
    EXPECT_EQ(info.uMaximumSize, 64u);
  }
  ODFS_ERROR err = ODFS_E_FAIL;
  CAutoRefPtr<FileMedium> m(new FileMedium(path, false, ODFS_MEDIUM_TYPE_DVD_RAM, err));
  m->SetSizes(64, 128);  // beyond the file: unwritten sectors read as zeros
  // Filled with 0xEE first, so that zeros afterwards prove the read wrote them and did not merely
  // leave the buffer alone.
  std::vector<unsigned char> data = packet_of(16, 0xEE);
  ASSERT_EQ(m->ReadPacket(96, data.data(), 0), ODFS_SUCCESS);
  EXPECT_EQ(data, packet_of(16, 0));
  EXPECT_EQ(m->ReadPacket(8, data.data(), 0), ODFS_E_INVALID_ARG);  // not a packet's start
  // Sectors run from 0 to 127 after SetSizes, so 128 is the first address outside.
  EXPECT_EQ(m->ReadPacket(128, data.data(), 0), ODFS_E_INVALID_MEDIUM_ADDRESS);
  EXPECT_EQ(m->CanBlank(), ODFS_E_NOT_IMPLEMENTED);
  IMediumPacketAccess* access = nullptr;
  ASSERT_EQ(m->GetMediumPacketAccess(&access), ODFS_SUCCESS);
  EXPECT_EQ(access, static_cast<IMediumPacketAccess*>(m.get()));
  // GetMediumPacketAccess counted a reference on the same object, and it has to be given back
  // here.
  access->Release();
}

TEST(FileMedium, SequentialWritesFailuresAndReadOnly) {
  const std::string path = udf_test::image_path("seq.img");
  udf_test::make_image(path, 128);
  ODFS_ERROR err = ODFS_E_FAIL;
  CAutoRefPtr<FileMedium> m(new FileMedium(path, false, ODFS_MEDIUM_TYPE_DVD_R, err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  // Sectors below 32 count as written and 32 is the next writable address; on this sequential
  // medium a write must start exactly there.
  m->SetSizes(32, 128);
  ODFS_MEDIUM_TRACK_INFO t{};
  ASSERT_EQ(m->GetTrackInfoFromLBA(40, t), ODFS_SUCCESS);
  EXPECT_EQ(t.uNextWritableLBA, 32u);
  std::vector<unsigned char> data = packet_of(16, 0x11);
  EXPECT_EQ(m->ReadPacket(32, data.data(), 0), udf_testing::kUnwrittenRead);
  EXPECT_EQ(m->WritePacket(48, data.data(), 0, 0), ODFS_E_INVALID_MEDIUM_ADDRESS);  // past the address
  EXPECT_EQ(m->WritePacket(16, data.data(), 0, 0), ODFS_E_INVALID_MEDIUM_ADDRESS);  // before it
  ASSERT_EQ(m->WritePacket(32, data.data(), 0, 0), ODFS_SUCCESS);
  ASSERT_EQ(m->GetTrackInfoFromLBA(40, t), ODFS_SUCCESS);
  // A packet of 16 sectors moves the address from 32 to 48 and makes 47 the last one recorded.
  EXPECT_EQ(t.uNextWritableLBA, 48u);
  EXPECT_EQ(t.uLastRecordedLBA, 47u);
  std::vector<unsigned char> back = packet_of(16, 0);
  ASSERT_EQ(m->ReadPacket(32, back.data(), 0), ODFS_SUCCESS);
  EXPECT_EQ(back, data);
  // Read from the image file directly, past the medium object, to show that the data really
  // arrived there.
  EXPECT_EQ(udf_test::get(path, 32, 4), (std::vector<unsigned char>(4, 0x11)));

  m->FailWritesAt(48);
  EXPECT_EQ(m->WritePacket(48, data.data(), 0, 0), ODFS_E_WRITE_ERROR);
  ASSERT_EQ(m->GetTrackInfoFromLBA(48, t), ODFS_SUCCESS);
  // A failed write does not advance the address, so the same packet can be tried again.
  EXPECT_EQ(t.uNextWritableLBA, 48u);
  // The log contains the write that failed at 48 but not the two refused for their address.
  EXPECT_EQ(m->Writes(), (std::vector<unsigned>{32, 48}));
  m->SetReadOnly(true);
  // With the planned failure gone, the refusal that follows can come only from the read-only
  // state.
  m->ClearFailures();
  EXPECT_EQ(m->WritePacket(48, data.data(), 0, 0), ODFS_E_READ_ONLY_MEDIUM);
  EXPECT_EQ(m->IsReadOnlyMedium(), 1);
}

}  // namespace
