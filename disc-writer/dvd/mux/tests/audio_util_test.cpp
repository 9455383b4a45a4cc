// The audio stream utilities: MPEG audio and AC-3 headers, frame sync infos made from file
// inputs and from a pin's pending frames, and the answers each kind gives the core. The frames
// of ffmpeg-made streams are compared with ffprobe's in the dvd-probe tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/dvd/mux/audio_util.h"
#include "disc-writer/dvd/mux/bit_stream.h"
#include "tools/testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An MPEG-1 Layer II frame at 48 kHz and 192 kbit/s, without CRC: 576 bytes (577 padded).
Bytes mp2_frame(bool padded, uint8_t fill) {
  Bytes f(padded ? 577 : 576, fill);
  f[0] = 0xFF, f[1] = 0xFD, f[2] = padded ? 0xA6 : 0xA4, f[3] = 0x44;
  return f;
}

// An AC-3 frame: 48 kHz (or the fscod given), frmsizecod 28 (384 kbit/s, 1,536 bytes), 2/0.
Bytes ac3_frame(uint32_t fscod = 0) {
  CWriteBitStream w;
  const _BITSTREAM_DATA fields[] = {{0x0B77, 16}, {0x1234, 16}, {fscod, 2}, {28, 6}, {8, 5}, {0, 3},
                                    {2, 3}, {0, 2}, {0, 1}, {27, 5}, {0, 1}, {0, 1}, {0, 1}};
  w.WriteMulti(fields, sizeof fields / sizeof fields[0]);
  w.Finalize();
  Bytes f(w.Data(), w.Data() + w.ByteIndex());
  f.resize(1536, 0x00);
  return f;
}

std::string write(const std::string& name, const std::vector<Bytes>& parts) {
  const std::string path = quarn::testing::home() + "/" + name;
  std::ofstream out(path, std::ios::binary);
  for (const Bytes& p : parts) out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  return path;
}

// What a multiplexer does with a file input: analyse ahead, take the frames' bytes, repeat.
std::vector<_FRAME_INFO> drain(CAudioUtil& u) {
  std::vector<_FRAME_INFO> frames;
  std::vector<uint8_t> bytes(8192);
  for (int rounds = 0; rounds < 10000; ++rounds) {
    EXPECT_EQ(u.MakeSyncInfo(), 0);
    if (u.NumSyncInfos() == 0 && u.EndOfData()) break;
    while (u.NumSyncInfos()) {
      const auto* f = static_cast<const _FRAME_INFO*>(u.GetSyncInfo(0));
      frames.push_back(*f);
      uint32_t n = 0;
      EXPECT_EQ(u.ReadFile(bytes.data(), static_cast<uint32_t>(f->end - u.FilePos()), &n), 0);
      u.RemoveSyncInfo(0, 1);
    }
  }
  return frames;
}

TEST(AudioHeaders, MpegAudio) {
  struct Case {
    const char* what;
    Bytes header;
    uint32_t length;
    int32_t result;
    int32_t frame;
  };
  const Case cases[] = {
      {"Layer II 48 kHz 192 kbit/s", {0xFF, 0xFD, 0xA4, 0x44}, 576, 0, 576},
      {"the same padded", {0xFF, 0xFD, 0xA6, 0x44}, 577, 0, 577},
      {"one byte short of its frame", {0xFF, 0xFD, 0xA4, 0x44}, 575, kMuxMoreData, 576},
      {"Layer I 48 kHz 384 kbit/s", {0xFF, 0xFF, 0xC4, 0x00}, 384, 0, 384},
      {"Layer II 44.1 kHz 192 kbit/s", {0xFF, 0xFD, 0xA0, 0x00}, 626, 0, 626},
      {"Layer III", {0xFF, 0xFB, 0xA4, 0x44}, 576, -1, 0},
      {"free format", {0xFF, 0xFD, 0x04, 0x44}, 576, -1, 0},
      {"bit-rate index 15", {0xFF, 0xFD, 0xF4, 0x44}, 576, -1, 0},
      {"sampling index 3", {0xFF, 0xFD, 0xAC, 0x44}, 576, -1, 0},
      {"no sync", {0xFF, 0xE5, 0xA4, 0x44}, 576, -1, 0},
      {"three bytes", {0xFF, 0xFD, 0xA4}, 3, kMuxMoreData, 0},
  };
  for (const Case& c : cases) {
    Bytes data = c.header;
    data.resize(std::max<size_t>(c.length, data.size()), 0);
    aud_info f{};
    EXPECT_EQ(NS_MPEGAUDIO::ParseMpegAudioHeader(data.data(), c.length, &f), c.result) << c.what;
    if (c.frame) {
      EXPECT_EQ(NS_MPEGAUDIO::GetMpegAudioFrameLength(f), c.frame) << c.what;
    }
  }
  _MPB_ST_MPEGAUDIO_INFO a{}, b{};
  a.padding = 1;
  EXPECT_TRUE(a == b);  // the padding does not count
  b.mode = 3;
  EXPECT_TRUE(a != b);
}

TEST(AudioHeaders, Ac3) {
  _MPB_ST_DOLBY_AC3_INFO info{};
  const Bytes frame = ac3_frame();
  ASSERT_EQ(info.SetFromStream(frame.data(), 64), 0);
  EXPECT_EQ(info.SamplingFrequency(), 48000u);
  EXPECT_EQ(info.FrameSize(), 1536u);
  EXPECT_EQ(info.BitRate(), 384u);
  EXPECT_EQ(info.acmod, 2);
  EXPECT_EQ(info.ChannelCode(), 1u);
  EXPECT_EQ(info.dialnorm, 27);
  // A reserved sampling rate code has no rate and no frame size: not a header.
  const Bytes reserved = ac3_frame(3);
  EXPECT_EQ(info.SetFromStream(reserved.data(), 64), -1);
  EXPECT_EQ(info.SetFromStream(frame.data(), 5), -1);
  Bytes nosync = frame;
  nosync[1] = 0x78;
  EXPECT_EQ(info.SetFromStream(nosync.data(), 64), -1);
  Bytes big = frame;
  big[4] = 38;  // frmsizecod 38
  EXPECT_EQ(info.SetFromStream(big.data(), 64), -1);
  // Two headers are the same stream kind when rate, channels and LFE agree.
  _MPB_ST_DOLBY_AC3_INFO one{}, two{};
  ASSERT_EQ(one.SetFromStream(frame.data(), 64), 0);
  ASSERT_EQ(two.SetFromStream(frame.data(), 64), 0);
  two.dialnorm = 1;
  EXPECT_TRUE(one == two);
  two.lfeon = 1;
  EXPECT_TRUE(one != two);
}

TEST(AudioUtil, MpegAudioFileInput) {
  // Five frames (the second padded) and a stray tail; the input is opened for reading only.
  const std::string path = write("in.mp2", {mp2_frame(false, 1), mp2_frame(true, 2), mp2_frame(false, 3),
                                            mp2_frame(false, 4), mp2_frame(false, 5), Bytes(100, 0x11)});
  CFileWrapper file{CFSSpec(path), CFileWrapper::kRead};
  int32_t status = -1, counter = 0;
  uint32_t consumed = UINT32_MAX;
  stMultiPlexInputFile d(&file, MPB_MPINPUT_MPEGAUDIO, ETM_ENCTYP_DVDVR, &status, 0);
  std::unique_ptr<CAudioUtil> u(CreateAudioUtil(&d, ETM_AUDFMT_MPEG1, &counter, &consumed, &status));
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(u->IsMpegAudio() && u->IsAudio() && !u->IsLinearPcm());
  EXPECT_EQ(u->StreamId(), 0x1C0u);
  EXPECT_EQ(u->TimePerSyncInfo(90000), 2160);
  EXPECT_EQ(u->ByteRate(), 24000u);
  EXPECT_EQ(u->SamplingFurequency(), 48000u);
  EXPECT_EQ(u->NumOfChannels(), 2u);
  EXPECT_EQ(u->PSTDBufferLimit(), 4096u);
  EXPECT_EQ(u->PrivateDataAreaLen(), 0u);
  const std::vector<_FRAME_INFO> frames = drain(*u);
  ASSERT_EQ(frames.size(), 5u);
  const int64_t starts[] = {0, 576, 1153, 1729, 2305};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(frames[i].start, starts[i]);
    EXPECT_EQ(frames[i].end, starts[i] + (i == 1 ? 577 : 576));
    EXPECT_EQ(frames[i].pts, 30000 + 2160 * i);  // the first frame at one third of a second
    EXPECT_EQ(frames[i].frame_index, i + 1);
  }
  // The tail is cut from the input as the utility sees it, never from the file itself.
  EXPECT_EQ(u->CachedFileSize(), 2881);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2981);
  EXPECT_GT(u->GetTotalTime(), 0);

  // A Layer III header after a sync pattern stops the analysis.
  const std::string mp3 = write("in.mp3", {{0xFF, 0xFB, 0x90, 0x44}, Bytes(500, 0)});
  CFileWrapper bad{CFSSpec(mp3), CFileWrapper::kRead};
  stMultiPlexInputFile bd(&bad, MPB_MPINPUT_MPEGAUDIO, ETM_ENCTYP_DVDVR, &status, 0);
  std::unique_ptr<CAudioUtil> refused(CreateAudioUtil(&bd, ETM_AUDFMT_MPEG1, &counter, &consumed, &status));
  EXPECT_EQ(status, kMuxInvalid);
}

TEST(AudioUtil, Ac3FileInput) {
  const std::string path = write("in.ac3", {ac3_frame(), ac3_frame(), ac3_frame()});
  CFileWrapper file{CFSSpec(path), CFileWrapper::kRead};
  int32_t status = -1, counter = 0;
  uint32_t consumed = UINT32_MAX;
  stMultiPlexInputFile d(&file, MPB_MPINPUT_AC3, ETM_ENCTYP_DVDVR, &status, 1);
  std::unique_ptr<CAudioUtil> u(CreateAudioUtil(&d, ETM_AUDFMT_AC3, &counter, &consumed, &status));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(u->SubStreamId(), 0x81);
  EXPECT_EQ(u->TimePerSyncInfo(90000), 2880);
  EXPECT_EQ(u->ByteRate(), 48000u);
  EXPECT_EQ(u->SizeOfCurrFrame(), 1536u);
  EXPECT_EQ(u->PrivateDataAreaLen(), 4u);
  EXPECT_EQ(u->PSTDBufferLimit(), 4096u);  // the DVD kinds fix the audio buffer
  const std::vector<_FRAME_INFO> frames = drain(*u);
  ASSERT_EQ(frames.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].start, 1536 * i);
    EXPECT_EQ(frames[i].pts, 30000 + 2880 * i);
  }

  // Frames with the reserved sampling rate code are skipped, never divided by.
  const std::string reserved = write("fs3.ac3", {ac3_frame(3), ac3_frame(3)});
  CFileWrapper rf{CFSSpec(reserved), CFileWrapper::kRead};
  stMultiPlexInputFile rd(&rf, MPB_MPINPUT_AC3, ETM_ENCTYP_DVDVR, &status, 0);
  std::unique_ptr<CAudioUtil> r(CreateAudioUtil(&rd, ETM_AUDFMT_AC3, &counter, &consumed, &status));
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(drain(*r).empty());
  EXPECT_EQ(r->TimePerSyncInfo(90000), 0);
}

TEST(AudioUtil, PendingFramesOfAPin) {
  CBufferUtil bytes;
  CMemStreamWrapper stream(&bytes);
  int32_t status = -1, counter = 0;
  uint32_t consumed = UINT32_MAX;
  stMultiPlexInputFile d(nullptr, &stream, MPB_MPINPUT_MPEGAUDIO, ETM_ENCTYP_DVDVR, 0);
  CMpegAudioUtil u(&d, &counter, &consumed, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(u.GetTotalTime(), -1);  // the stream's end is not known yet
  _FRAME_INFO& f = u.PendingFrame();
  f.start = 0;
  f.frame_size = 576;
  f.pts = 0;
  u.SetPending(true);
  EXPECT_EQ(u.AddInfoIfExists(500), kMuxInvalid);  // incomplete before the end of the input
  EXPECT_EQ(u.AddInfoIfExists(576), 0);
  ASSERT_EQ(u.NumSyncInfos(), 1u);
  EXPECT_EQ(u.GetSyncInfo(0)->pts, 30000);  // no presentation time: one third of a second
  EXPECT_TRUE(u.GetSyncInfo(0)->has_pts);
  EXPECT_FALSE(u.Pending());
  f.start = 576;
  f.pts = 2160;
  u.SetPending(true);
  EXPECT_EQ(u.AddInfoIfExists(1200), kMuxInvalid);  // more bytes than the frame holds
  u.SetInitialTimeStamp(-1);
  EXPECT_EQ(u.AddInfoIfExists(1152), 0);
  EXPECT_EQ(u.GetSyncInfo(1)->pts, 30000 + 2160);
  EXPECT_EQ(u.GetBytesProceeded(), 576);  // the last start minus the mux position
}

TEST(AudioUtil, LinearPcmAndKinds) {
  CBufferUtil bytes;
  CMemStreamWrapper stream(&bytes);
  int32_t status = -1, counter = 0;
  uint32_t consumed = UINT32_MAX;
  stMultiPlexInputFile d(nullptr, &stream, MPB_MPINPUT_LPCM_BE, ETM_ENCTYP_DVDVR, 2);
  d.raw_pcm = 1;
  d.pcm_channel_code = 1;
  std::unique_ptr<CAudioUtil> u(CreateAudioUtil(&d, ETM_AUDFMT_AIFF, &counter, &consumed, &status));
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(u->IsAiff() && u->IsLinearPcm() && !u->IsWave());
  EXPECT_EQ(u->SubStreamId(), 0xA2);
  EXPECT_EQ(u->Params().coded.pcm.block_align, 4);
  EXPECT_EQ(u->SizeOfCurrFrame(), 320u);
  EXPECT_EQ(u->TimePerSyncInfo(90000), 150);
  EXPECT_EQ(u->Align(), 8u);
  EXPECT_EQ(u->ByteRate(), 192000u);
  EXPECT_EQ(u->SampleBitLength(), 16u);
  EXPECT_EQ(u->PrivateDataAreaLen(), 7u);
  EXPECT_EQ(u->ShortenFileFromEnd(10), -1);  // only at the end of the data

  EXPECT_EQ(CreateAudioUtil(&d, ETM_AUDFMT_MPEG2EXT, &counter, &consumed, &status), nullptr);
  EXPECT_EQ(status, kMuxParamErr);

  struct Channel {
    uint32_t code, lfe;
    int num, sub;
  };
  const Channel channels[] = {{0, 1, 1, 1}, {5, 1, 6, 1}, {6, 0, 7, 0}, {7, 1, 8, 0},
                              {8, 1, 0, 0}, {9, 1, 2, 0}, {99, 1, 0, 0}};
  for (const Channel& c : channels) {
    _ETM_ST_AUDCHANNEL_LFE ch;
    ch.channel.code = c.code;
    ch.lfe = c.lfe;
    EXPECT_EQ(ch.channel.num(), c.num) << c.code;
    EXPECT_EQ(EtmAudioChannelHasSubWoofer(&ch), c.sub) << c.code;
  }
  EXPECT_EQ(EtmAudioChannelHasSubWoofer(nullptr), 0);
  const uint32_t coding[] = {1, 4, 2, 3, 0, 4, 4, 6, 7, 1};
  for (uint32_t format = 0; format < 10; ++format) {
    _ETM_ST_AUDFORMAT f;
    f.value = format;
    EXPECT_EQ(f.VRFAudioCocing(), coding[format]) << format;
  }
}

}  // namespace
