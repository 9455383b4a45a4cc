// The descriptor extension: HDMV registrations, list bounds, the system management descriptor,
// caption services and short bodies.
#include <gtest/gtest.h>

#include "disc-writer/move/partial-ts/mpg_extension.h"

namespace PARTS {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds the descriptor body alone; callers pass its length, the stream type and the tag 0x05
// separately. Format and rate share the seventh byte, so 4 and 4 give 0x44, and the aspect fills
// the high half of the eighth, so 3 gives 0x3F.
Bytes hdmv_video(uint8_t coding, uint8_t format, uint8_t rate, uint8_t aspect, uint32_t id = kFormatHDMV) {
  return {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id), 0xFF, coding, static_cast<uint8_t>(format << 4 | rate),
          static_cast<uint8_t>(aspect << 4 | 0x0F)};
}

TEST(DescriptorExtension, VideoRegistrationNeedsHdmvAndKeepsTheNewest20) {
  CBDMpgExtension x;
  const Bytes other = hdmv_video(0x1B, 4, 4, 3, 0x47413934);
  x.HDMV_PMT_2ndLoop(other.data(), 8, 0x1B, 0x05);
  EXPECT_TRUE(x.hdmv_video.empty());
  // Codings 0 to 20 make one entry more than the list holds. The coding number tells the entries
  // apart, so a front of 1 and a back of 20 prove that the oldest was dropped and not the newest
  // refused.
  for (uint8_t i = 0; i < 21; ++i) {
    const Bytes d = hdmv_video(i, 4, 4, 3);
    x.HDMV_PMT_2ndLoop(d.data(), 8, 0x02, 0x05);
  }
  ASSERT_EQ(x.hdmv_video.size(), 20u);
  EXPECT_EQ(x.hdmv_video.front().stream_coding_type, 1);  // the first one went
  EXPECT_EQ(x.hdmv_video.back().stream_coding_type, 20);
  EXPECT_EQ(x.hdmv_video.back().video_format, 4);
  EXPECT_EQ(x.hdmv_video.back().frame_rate, 4);
  EXPECT_EQ(x.hdmv_video.back().aspect_ratio, 3);
  // The same descriptor on an unrelated stream type is not a video registration.
  const Bytes d = hdmv_video(9, 4, 4, 3);
  x.HDMV_PMT_2ndLoop(d.data(), 8, 0xEA, 0x05);
  EXPECT_EQ(x.hdmv_video.back().stream_coding_type, 20);
}

TEST(DescriptorExtension, AudioAndCaptionListsAreBoundedToo) {
  // A PMT repeats ten times a second: the lists must not grow with every repetition.
  CBDMpgExtension x;
  // In bits, 0x48 is 010 01000, which is sample_rate_code 2 and bsid 8, and 0xF1 is 111100 01,
  // which is bit_rate_code 0x3C and surround_mode 1.
  const Bytes ac3 = {0x48, 0xF1, 0x0F, 0x00};
  const Bytes reg = {'A', 'C', '-', '3'};
  // The low five bits of the first byte count the services, here 1. After the language, 0x81 sets
  // digital_cc and service number 1, and the clear top bits of 0x3F give easy_reader 0 and
  // wide_aspect_ratio 0.
  const Bytes caption = {0x01, 'j', 'p', 'n', 0x81, 0x3F, 0xFF};
  for (int i = 0; i < 30; ++i) {
    x.HDMV_PMT_2ndLoop(ac3.data(), 4, 0x81, 0x81);
    x.HDMV_PMT_2ndLoop(reg.data(), 4, 0x84, 0x05);
    x.HDMV_PMT_2ndLoop(caption.data(), 7, 0x02, 0x86);
    // These bytes do not begin with the HDMV identifier, yet an entry in hdmv_lpcm is expected:
    // for tag 0x05, stream type 0x80 is enough to choose that list.
    x.HDMV_PMT_2ndLoop(ac3.data(), 4, 0x80, 0x05);
  }
  EXPECT_EQ(x.ac3_audio.size(), 20u);
  EXPECT_EQ(x.ac3_registration.size(), 20u);
  EXPECT_EQ(x.caption_service.size(), 20u);
  EXPECT_EQ(x.hdmv_lpcm.size(), 20u);
  const auto& a = x.ac3_audio.back();
  EXPECT_EQ(a.sample_rate_code, 2);
  EXPECT_EQ(a.bsid, 8);
  EXPECT_EQ(a.bit_rate_code, 0x3C);
  EXPECT_EQ(a.surround_mode, 1);
  EXPECT_EQ(x.ac3_registration.back().format_identifier, 0x41432D33u);
  const auto& c = x.caption_service.back();
  ASSERT_EQ(c.services.size(), 1u);
  EXPECT_EQ(c.services[0].digital_cc, 1);
  EXPECT_EQ(c.services[0].caption_service_number, 1);
  EXPECT_EQ(c.services[0].easy_reader, 0);
  EXPECT_EQ(c.services[0].wide_aspect_ratio, 0);
  x.ReleaseMember(0);
  EXPECT_TRUE(x.ac3_audio.empty());
}

TEST(DescriptorExtension, FirstSystemManagementDescriptorStaysUntilInit) {
  CBDMpgExtension x;
  // The top two bits of the first byte are the flag and the low six the identifier, so 0x43 gives
  // 1 and 3, and 0x80 gives flag 2.
  const Bytes first = {0x43, 0x01}, second = {0x80, 0x02};
  x.HDMV_PMT_1stLoop(first.data(), 2, 0xFE);
  x.ParseSystemManagementDescriptor(second.data(), 2, 0xFE);  // from the NIT after the PMT
  EXPECT_EQ(x.system_management.broadcasting_flag, 1);
  EXPECT_EQ(x.system_management.broadcasting_identifier, 3);
  EXPECT_EQ(x.system_management.additional_broadcasting_identification, 1);
  // Without this reset the second descriptor would be ignored again, since the first one is held
  // whichever of the two calls delivered it.
  x.InitMpgExtension();
  x.ParseSystemManagementDescriptor(second.data(), 2, 0xFE);
  EXPECT_EQ(x.system_management.broadcasting_flag, 2);
  EXPECT_EQ(x.system_management.additional_broadcasting_identification, 2);
}

TEST(DescriptorExtension, EmptyCaptionListAndShortBodies) {
  CBDMpgExtension x;
  // The low five bits are 0, so no service follows; the descriptor still adds an entry of its own.
  const Bytes none = {0xE0};
  x.HDMV_PMT_2ndLoop(none.data(), 1, 0x1B, 0x86);
  ASSERT_EQ(x.caption_service.size(), 1u);
  EXPECT_TRUE(x.caption_service[0].services.empty());
  // Bodies shorter than their fields: the missing fields read as 0.
  const Bytes short_reg = {0x48, 0x44, 0x4D, 0x56, 0xFF, 0x1B};  // the second word cut
  // The coding byte 0x1B lies inside the six bytes, but it belongs to a 32-bit word that is not
  // complete, so the whole word reads as 0.
  x.HDMV_PMT_2ndLoop(short_reg.data(), static_cast<uint8_t>(short_reg.size()), 0x1B, 0x05);
  ASSERT_EQ(x.hdmv_video.size(), 1u);
  EXPECT_EQ(x.hdmv_video[0].stream_coding_type, 0);
  const Bytes short_ca = {0x00, 0x05};
  x.HDMV_PMT_1stLoop(short_ca.data(), 2, 0x09);
  EXPECT_EQ(x.program_ca.CA_system_ID, 5);
  EXPECT_EQ(x.program_ca.CA_PID, 0);
  // Two reserved bits precede each 22-bit rate, so 0xFFFFFF gives 0x3FFFFF. The next rate has two
  // of its three bytes and reads as 0, not as the part that is there.
  const Bytes pts = {0xFF, 0xFF, 0xFF, 0x00, 0x10};  // peak_rate, then the rest cut
  x.HDMV_SIT_1stLoop(pts.data(), 5, 0x63);
  EXPECT_EQ(x.partial_transport_stream.peak_rate, 0x3FFFFFu);
  EXPECT_EQ(x.partial_transport_stream.minimum_overall_smoothing_rate, 0u);
  const Bytes network = {'J', 'P', 'N', 0x00, 0x03, 0x7F, 0xE1};
  // The length passed is 6 although the array holds 7 bytes, so the last byte must not be used to
  // complete network_id.
  x.HDMV_SIT_1stLoop(network.data(), 6, 0xC2);
  EXPECT_EQ(x.network_identification.country_code, 0x4A504Eu);
  EXPECT_EQ(x.network_identification.network_id, 0);  // its 32 bits run past the body
}

}  // namespace
}  // namespace PARTS
