// WAV and AIFF file inputs: sox-made files are framed in 1/600 s frames whose samples equal
// sox's own big-endian rendering, and damaged headers (no block align, no sample size, an odd
// chunk before the samples, a rate that is not framed) are met as the header says.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/dvd/mux/audio_util.h"
#include "disc-writer/dvd/mux/tests/dvd_fixtures.h"
#include "tools/testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvd_fixtures::read_bytes;
using dvd_fixtures::write_bytes;

// A sox file of `samples` stereo 16-bit samples at the rate, and sox's big-endian raw copy.
std::string sox_file(uint32_t rate, uint32_t samples, const char* ext) {
  return dvd_fixtures::made("sox -n -r " + std::to_string(rate) + " -c 2 -b 16 -t " + std::string(ext + 1) + " @OUT@ synth " +
                                std::to_string(samples) + "s sine 440",
                            ext);
}
Bytes big_endian_samples(const std::string& file) {
  const std::string raw = dvd_fixtures::made("sox '" + file + "' -t raw -e signed -b 16 -B @OUT@", ".raw");
  return read_bytes(raw);
}

struct Framed {
  int32_t status = 1;
  uint32_t fs = 0;
  std::vector<_FRAME_INFO> frames;
  Bytes samples;  // what the multiplexer reads of the input, frame by frame
};

// Drives a file input as the multiplexer does: analyse ahead, read each frame's bytes.
Framed frame_file(const std::string& path, ETM_AUDFORMATTYP format) {
  Framed out;
  CFileWrapper file{CFSSpec(path), CFileWrapper::kRead};
  int32_t counter = 0;
  uint32_t consumed = 0;
  stMultiPlexInputFile d(nullptr, &file, format == ETM_AUDFMT_WAV ? MPB_MPINPUT_LPCM_LE : MPB_MPINPUT_LPCM_BE,
                         ETM_ENCTYP_DVDVR, 0);
  std::unique_ptr<CAudioUtil> u(CreateAudioUtil(&d, format, &counter, &consumed, &out.status));
  if (!u || out.status != 0) return out;
  out.fs = u->Params().fs;
  Bytes bytes(8192);
  for (int rounds = 0; rounds < 100000; ++rounds) {
    EXPECT_EQ(u->MakeSyncInfo(), 0);
    if (u->NumSyncInfos() == 0) {
      if (u->EndOfData()) break;
      continue;
    }
    while (u->NumSyncInfos()) {
      const auto* f = static_cast<const _FRAME_INFO*>(u->GetSyncInfo(0));
      out.frames.push_back(*f);
      uint32_t n = 0;
      EXPECT_EQ(u->ReadFile(bytes.data(), static_cast<uint32_t>(f->end - u->FilePos()), &n), 0);
      out.samples.insert(out.samples.end(), bytes.begin(), bytes.begin() + n);
      u->RemoveSyncInfo(0, 1);
    }
  }
  return out;
}

TEST(PcmFiles, SoxFilesAreFramedToTheLastWholeFrame) {
  // 24,050 samples of 4 bytes: 300 whole frames of 320 bytes, 200 bytes left over.
  for (const char* ext : {".wav", ".aiff"}) {
    SCOPED_TRACE(ext);
    const std::string path = sox_file(48000, 24050, ext);
    ASSERT_FALSE(path.empty());
    const Framed f = frame_file(path, std::string(ext) == ".wav" ? ETM_AUDFMT_WAV : ETM_AUDFMT_AIFF);
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.fs, 48000u);
    ASSERT_EQ(f.frames.size(), 300u);
    for (size_t i = 0; i < f.frames.size(); ++i) {
      EXPECT_EQ(f.frames[i].frame_size, 320u);
      EXPECT_EQ(f.frames[i].start, static_cast<int64_t>(i) * 320);
      EXPECT_EQ(f.frames[i].pts, 30000 + static_cast<int64_t>(i) * 150);  // 1/600 s apart
    }
    // WAV samples come out byte-swapped, AIFF samples as they are: both equal sox's
    // big-endian samples.
    Bytes want = big_endian_samples(path);
    ASSERT_GE(want.size(), 96000u);
    want.resize(96000);
    EXPECT_EQ(f.samples, want);
  }
}

TEST(PcmFiles, RatesThatAreNotFramed) {
  // 44.1 kHz: the rate is read but no frames are made.
  const Framed f = frame_file(sox_file(44100, 4410, ".aiff"), ETM_AUDFMT_AIFF);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.fs, 44100u);
  EXPECT_TRUE(f.frames.empty());
}

// A WAV of the given chunks between "WAVE" and "data" (8,000 bytes of samples, 25 frames).
Bytes wav(uint16_t channels, uint16_t block_align, const Bytes& before_data) {
  Bytes b;
  const auto id = [&](const char* s) { b.insert(b.end(), s, s + 4); };
  const auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t data = 8000;
  id("RIFF"), le(static_cast<uint32_t>(4 + 24 + before_data.size() + 8 + data), 4), id("WAVE");
  id("fmt "), le(16, 4), le(1, 2), le(channels, 2), le(48000, 4), le(48000u * block_align, 4), le(block_align, 2),
      le(16, 2);
  b.insert(b.end(), before_data.begin(), before_data.end());
  id("data"), le(data, 4);
  for (uint32_t i = 0; i < data; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

// An AIFF with the COMM fields given (rate 48,000 unless the exponent is changed).
Bytes aiff(uint16_t channels, uint16_t bits, uint8_t exponent_low = 0x0E) {
  Bytes b;
  const auto id = [&](const char* s) { b.insert(b.end(), s, s + 4); };
  const auto be = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t data = 8000;
  id("FORM"), be(4 + 26 + 16 + data, 4), id("AIFF");
  id("COMM"), be(18, 4), be(channels, 2), be(data / 4, 4), be(bits, 2);
  b.push_back(0x40), b.push_back(exponent_low), be(0xBB800000u, 4), be(0, 4);
  id("SSND"), be(8 + data, 4), be(0, 4), be(0, 4);
  for (uint32_t i = 0; i < data; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

TEST(PcmFiles, DamagedHeaders) {
  const Bytes list_odd = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};  // 3 bytes and the pad
  const struct {
    const char* what;
    Bytes file;
    ETM_AUDFORMATTYP format;
    int32_t status;
    size_t frames;
    uint32_t fs;
  } cases[] = {
      {"WAV", wav(2, 4, {}), ETM_AUDFMT_WAV, 0, 25, 48000},
      {"WAV with block align 0", wav(2, 0, {}), ETM_AUDFMT_WAV, -50, 0, 0},
      {"WAV with no channels", wav(0, 4, {}), ETM_AUDFMT_WAV, -50, 0, 0},
      {"WAV with an odd LIST chunk before data", wav(2, 4, list_odd), ETM_AUDFMT_WAV, 0, 25, 48000},
      {"AIFF", aiff(2, 16), ETM_AUDFMT_AIFF, 0, 25, 48000},
      {"AIFF with sample size 0", aiff(2, 0), ETM_AUDFMT_AIFF, -50, 0, 0},
      {"AIFF with no channels", aiff(0, 16), ETM_AUDFMT_AIFF, -50, 0, 0},
      {"AIFF whose exponent makes the shift negative", aiff(2, 16, 0x2F), ETM_AUDFMT_AIFF, 0, 0, 0},
      {"AIFF whose exponent makes the shift 32", aiff(2, 16, 0xFE), ETM_AUDFMT_AIFF, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Framed f = frame_file(write_bytes("in", c.file), c.format);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.frames.size(), c.frames);
    if (c.status == 0) EXPECT_EQ(f.fs, c.fs);
    if (c.frames) {
      // The samples handed over are the data chunk's, whatever came before it.
      ASSERT_EQ(f.samples.size(), 8000u);
      const bool swapped = c.format == ETM_AUDFMT_WAV;
      EXPECT_EQ(f.samples[0], swapped ? 1 : 0);
      EXPECT_EQ(f.samples[1], swapped ? 0 : 1);
    }
  }
}

}  // namespace
