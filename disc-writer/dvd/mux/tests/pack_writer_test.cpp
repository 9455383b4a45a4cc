// The DVD-VR pack writer: pack, system and RDI headers byte for byte, the payload room of a pack
// with and without time stamps and P-STD extension, stuffing and padding, the private-stream
// headers, and the packs it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "disc-writer/dvd/mux/audio_util.h"
#include "disc-writer/dvd/mux/mpeg_headers.h"
#include "disc-writer/dvd/mux/output_pin.h"
#include "disc-writer/dvd/mux/pack_writer.h"
#include "tools/dvd-probe/video_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

using MemoryVideo = dvd_probe::PlainVideoStream;

// The pack writer over an output pin, and a few inputs in memory.
class PackWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t r = -1;
    pin_ = std::make_unique<CPSMuxOutputPin>(&r);
    ASSERT_EQ(r, 0);
    core_ = std::make_unique<CMuxCoreFileWriter>(pin_->Stream(), &r);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(writer_.InitPackWriter(ETM_ENCTYP_DVDVR, core_.get()), 0);
    Bytes es(100000);
    for (size_t i = 0; i < es.size(); ++i) es[i] = static_cast<uint8_t>(i % 251);
    es[0] = 0, es[1] = 0, es[2] = 1, es[3] = 0xB3;
    video_bytes_.Add(es.data(), static_cast<uint32_t>(es.size()));
    for (CBufferUtil& b : audio_bytes_) b.Add(es.data() + 4, 60000);
    video_ = std::make_unique<MemoryVideo>(&video_stream_, &r);
    ASSERT_EQ(r, 0);
    stMultiPlexInputFile ac3(nullptr, &audio_stream_[0], MPB_MPINPUT_AC3, ETM_ENCTYP_DVDVR, 0);
    ac3_ = std::make_unique<CDolbyAc3Util>(&ac3, &counter_, &consumed_, &r);
    ASSERT_EQ(r, 0);
    stMultiPlexInputFile pcm(nullptr, &audio_stream_[1], MPB_MPINPUT_LPCM_BE, ETM_ENCTYP_DVDVR, 1);
    pcm.raw_pcm = 1;
    pcm.pcm_channel_code = 1;  // two channels
    pcm_ = std::make_unique<CAiffUtil>(&pcm, &counter_, &consumed_, &r);
    ASSERT_EQ(r, 0);
    stMultiPlexInputFile mpa(nullptr, &audio_stream_[2], MPB_MPINPUT_MPEGAUDIO, ETM_ENCTYP_DVDVR, 0);
    mpa_ = std::make_unique<CMpegAudioUtil>(&mpa, &counter_, &consumed_, &r);
    ASSERT_EQ(r, 0);
  }
  Bytes Delivered() {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(pin_->DeliverBytes(&data, &length), 0);
    return Bytes(data, data + length);
  }
  // One elementary-stream pack: its bytes, or empty with *result when refused.
  Bytes Pack(const PS_PACKET_DESC& d, int32_t* result = nullptr) {
    EXPECT_EQ(writer_.MakePack(), 0);
    const int32_t r = writer_.MakePacket(d);
    if (result) *result = r;
    else EXPECT_EQ(r, 0);
    return Delivered();
  }
  PS_PACKET_DESC Video(uint32_t payload) {
    PS_PACKET_DESC d;
    d.stream_id = 0xE0;
    d.stream = video_.get();
    d.payload_length = payload;
    return d;
  }
  static uint32_t be16(const Bytes& b, size_t at) { return uint32_t{b[at]} << 8 | b[at + 1]; }

  std::unique_ptr<CPSMuxOutputPin> pin_;
  std::unique_ptr<CMuxCoreFileWriter> core_;
  CPSPackWriter writer_;
  // Each input has a stream of its own (a stream drops what its utility has taken).
  CBufferUtil video_bytes_, audio_bytes_[3];
  CFileWrapper video_stream_{&video_bytes_};
  CFileWrapper audio_stream_[3] = {CFileWrapper(&audio_bytes_[0]), CFileWrapper(&audio_bytes_[1]),
                                   CFileWrapper(&audio_bytes_[2])};
  int32_t counter_ = 0;
  uint32_t consumed_ = UINT32_MAX;
  std::unique_ptr<MemoryVideo> video_;
  std::unique_ptr<CDolbyAc3Util> ac3_;
  std::unique_ptr<CAiffUtil> pcm_;
  std::unique_ptr<CMpegAudioUtil> mpa_;
};

TEST_F(PackWriter, PackHeadersOfTheSlots) {
  const Bytes slot0 = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  const Bytes slot1 = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x04, 0x94, 0xAD, 0x01, 0x89, 0xC3, 0xF8};
  const Bytes slot300 = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x0D, 0x5B, 0x74, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  for (uint32_t slot = 0; slot <= 300; ++slot) {
    ASSERT_EQ(writer_.MakePack(), 0);
    const Bytes header = Delivered();
    if (slot == 0) {
      EXPECT_EQ(header, slot0);
    }
    if (slot == 1) {
      EXPECT_EQ(header, slot1);
    }
    if (slot == 300) {
      EXPECT_EQ(header, slot300);
    }
    ASSERT_EQ(writer_.ProceedSCR(2048), 0);
  }
  uint64_t base = 0;
  uint32_t ext = 0;
  CPSPackWriter::SCRFields(300.0 * 43886 / 300, &base, &ext);
  EXPECT_EQ(base, 43886u);
  EXPECT_EQ(ext, 0u);
  EXPECT_EQ(writer_.ProceedSCR(2047), kMuxParamErr);
  EXPECT_EQ(writer_.SlotCount(), 301u);
  CPSPackWriter other;
  EXPECT_EQ(other.InitPackWriter(6, core_.get()), kMuxParamErr);  // only DVD-VR has a format here
}

TEST_F(PackWriter, RdiPackWithItsSystemHeader) {
  ASSERT_EQ(writer_.MakePack(), 0);
  ASSERT_EQ(writer_.MakeSystem(1, 1), 0);
  PS_PACKET_DESC rdi;
  rdi.stream_id = 0xBF;
  rdi.opens_vobu = true;
  ASSERT_EQ(writer_.MakePacket(rdi), 0);
  const Bytes pack = Delivered();
  ASSERT_EQ(pack.size(), 2048u);
  const Bytes system = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4, 0xE1, 0x04, 0xE1, 0x7F,
                        0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
  EXPECT_EQ(Bytes(pack.begin() + 14, pack.begin() + 38), system);
  EXPECT_EQ(Bytes(pack.begin() + 38, pack.begin() + 44), (Bytes{0x00, 0x00, 0x01, 0xBF, 0x07, 0xD4}));
  EXPECT_EQ(pack[44], 0x50);
  EXPECT_EQ(std::count(pack.begin() + 45, pack.end(), 0), 2003);
  EXPECT_EQ(writer_.SlotCount(), 1u);
  // An RDI pack without its system header misses the pack size.
  ASSERT_EQ(writer_.MakePack(), 0);
  EXPECT_EQ(writer_.MakePacket(rdi), kMuxParamErr);
}

TEST_F(PackWriter, PayloadRoomStuffingAndPadding) {
  // The first video pack of the VOBU: PTS, DTS and the P-STD extension leave 2,012 bytes.
  EXPECT_TRUE(writer_.NeedsPSTDExtension(video_.get()));
  EXPECT_EQ(writer_.PayloadRoom(video_.get(), true, true, true), 2012u);
  PS_PACKET_DESC first = Video(2012);
  first.has_pts = first.has_dts = true;
  first.pts = 0x15F90;
  first.dts = 0x146A0;
  Bytes pack = Pack(first);
  ASSERT_EQ(pack.size(), 2048u);
  EXPECT_EQ(pack[21], 0xC1);  // PTS and DTS, PES extension
  EXPECT_EQ(pack[22], 13);
  EXPECT_EQ(Bytes(pack.begin() + 33, pack.begin() + 36), (Bytes{0x1E, 0x60, 0xE8}));
  MPEG_PACKET_DATA pd;
  ASSERT_EQ(ParseMpegProgramPacketHeader(pack.data() + 14, 2034, &pd), 0);
  EXPECT_EQ(pd.pts, 0x15F90);
  EXPECT_EQ(pd.dts, 0x146A0);
  EXPECT_EQ(pd.header_length, 22u);
  EXPECT_TRUE(writer_.SequenceHeaderWritten());

  // Later packs of the VOBU: no extension; 2,025 bytes without time stamps.
  EXPECT_FALSE(writer_.NeedsPSTDExtension(video_.get()));
  EXPECT_EQ(writer_.PayloadRoom(video_.get(), false, false, false), 2025u);
  pack = Pack(Video(2025));
  EXPECT_EQ(be16(pack, 18), 0x07ECu);
  EXPECT_EQ(pack[22], 0);

  struct Case {
    uint32_t payload;
    uint32_t pes_length, header_data_length, padding_length;
  };
  const Case cases[] = {
      {2018, 2028, 7, 0},  // seven left over: stuffing in the header
      {2017, 2020, 0, 2},  // eight: a padding packet of length 2
      {1, 2028 - 2024, 0, 2018},
  };
  for (const Case& c : cases) {
    pack = Pack(Video(c.payload));
    ASSERT_EQ(pack.size(), 2048u) << c.payload;
    EXPECT_EQ(be16(pack, 18), c.pes_length) << c.payload;
    EXPECT_EQ(pack[22], c.header_data_length) << c.payload;
    if (c.header_data_length) {
      EXPECT_EQ(std::count(pack.begin() + 23, pack.begin() + 30, 0xFF), 7);
    }
    if (c.padding_length) {
      const size_t at = 2048 - c.padding_length - 6;
      EXPECT_EQ(Bytes(pack.begin() + at, pack.begin() + at + 4), (Bytes{0, 0, 1, 0xBE})) << c.payload;
      EXPECT_EQ(be16(pack, at + 4), c.padding_length) << c.payload;
      EXPECT_EQ(std::count(pack.begin() + at + 6, pack.end(), 0xFF), c.padding_length) << c.payload;
    }
  }
  // A new VOBU (an RDI pack) asks for the extension again.
  ASSERT_EQ(writer_.MakePack(), 0);
  ASSERT_EQ(writer_.MakeSystem(1, 1), 0);
  PS_PACKET_DESC rdi;
  rdi.stream_id = 0xBF;
  ASSERT_EQ(writer_.MakePacket(rdi), 0);
  Delivered();
  EXPECT_TRUE(writer_.NeedsPSTDExtension(video_.get()));
}

TEST_F(PackWriter, PrivateStreamHeaders) {
  // AC-3: sub-stream id, frame headers, first access unit pointer; P-STD 58 x 1024.
  PS_PACKET_DESC ac3;
  ac3.stream_id = 0xBD;
  ac3.sub_stream_id = 0x80;
  ac3.stream = ac3_.get();
  ac3.has_pts = true;
  ac3.pts = 90000;
  ac3.frame_headers = 2;
  ac3.first_access_unit = 0x0123;
  EXPECT_EQ(writer_.PayloadRoom(ac3_.get(), true, false, true), 2025u - 5 - 3 - 4);
  ac3.payload_length = 2013;
  Bytes pack = Pack(ac3);
  ASSERT_EQ(pack.size(), 2048u);
  EXPECT_EQ(Bytes(pack.begin() + 28, pack.begin() + 31), (Bytes{0x1E, 0x60, 0x3A}));
  EXPECT_EQ(Bytes(pack.begin() + 31, pack.begin() + 35), (Bytes{0x80, 0x02, 0x01, 0x23}));

  // Linear PCM, 16-bit stereo at 48 kHz: the room is whole pairs of sample frames (8 bytes).
  PS_PACKET_DESC pcm;
  pcm.stream_id = 0xBD;
  pcm.sub_stream_id = 0xA1;
  pcm.stream = pcm_.get();
  pcm.frame_headers = 0;  // no frame starts: pointer 0, frame number 31
  const uint32_t room = writer_.PayloadRoom(pcm_.get(), false, false, true);
  EXPECT_EQ(room, 2008u);  // 2025 - 3 - 7 = 2015, down to a multiple of 8
  pcm.payload_length = room;
  pack = Pack(pcm);
  ASSERT_EQ(pack.size(), 2048u);
  EXPECT_EQ(pack[22], 3 + 7);  // the extension and the 7 bytes the room left over
  EXPECT_EQ(Bytes(pack.begin() + 33, pack.begin() + 40), (Bytes{0xA1, 0x00, 0x00, 0x00, 0x1F, 0x01, 0x80}));

  // MPEG audio: P-STD 32 x 128, no private header.
  PS_PACKET_DESC mpa;
  mpa.stream_id = 0xC0;
  mpa.stream = mpa_.get();
  mpa.payload_length = 2022;
  pack = Pack(mpa);
  EXPECT_EQ(Bytes(pack.begin() + 23, pack.begin() + 26), (Bytes{0x1E, 0x40, 0x20}));
}

TEST_F(PackWriter, RefusedPacks) {
  struct Case {
    const char* what;
    uint32_t stream_id;
    uint8_t sub;
    int which;  // 0 video, 1 AC-3, 2 linear PCM, 3 MPEG audio
    uint32_t payload;
    bool pack_header;
    int32_t result;
  };
  const Case cases[] = {
      {"a packet without its pack header", 0xE0, 0, 0, 100, false, kMuxParamErr},
      {"AC-3 on sub-stream 0x88", 0xBD, 0x88, 1, 100, true, kMuxInvalid},
      {"linear PCM on 0x80", 0xBD, 0x80, 2, 100, true, kMuxInvalid},
      {"MPEG audio on private stream 1", 0xBD, 0xA0, 3, 100, true, kMuxInvalid},
      {"a payload above the room", 0xE0, 0, 0, 2023, true, kMuxParamErr},
  };
  CFileUtil* streams[] = {video_.get(), ac3_.get(), pcm_.get(), mpa_.get()};
  for (const Case& c : cases) {
    PS_PACKET_DESC d;
    d.stream_id = c.stream_id;
    d.sub_stream_id = c.sub;
    d.stream = streams[c.which];
    d.payload_length = c.payload;
    if (c.pack_header) {
      ASSERT_EQ(writer_.MakePack(), 0);
    }
    EXPECT_EQ(writer_.MakePacket(d), c.result) << c.what;
    Delivered();
  }
  EXPECT_EQ(writer_.SlotCount(), 0u);  // none advanced the SCR
  // A stream that runs dry: a short read.
  CBufferUtil few;
  few.Add("abc", 3);
  CFileWrapper stream(&few);
  int32_t r = -1;
  MemoryVideo small(&stream, &r);
  PS_PACKET_DESC d = Video(10);
  d.stream = &small;
  ASSERT_EQ(writer_.MakePack(), 0);
  EXPECT_EQ(writer_.MakePacket(d), kMuxFailed);
}

}  // namespace
