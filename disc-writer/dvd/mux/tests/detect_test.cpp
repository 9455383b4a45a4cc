// The input type detection over files made by ffmpeg and sox, over hand-made headers at the
// edges of each analyser, and over memory streams (which are never read).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "disc-writer/dvd/mux/detect_file_type.h"
#include "disc-writer/dvd/mux/input_descriptor.h"
#include "disc-writer/dvd/mux/tests/dvd_fixtures.h"
#include "tools/testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvd_fixtures::read_bytes;
using dvd_fixtures::write_bytes;

void append(Bytes& to, std::initializer_list<uint8_t> bytes) { to.insert(to.end(), bytes); }

// 720x480 MPEG-2 sequence header and extension, a group header and an I picture.
Bytes mpeg2_sequence() {
  Bytes b;
  append(b, {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF, 0xE0, 0x00});
  append(b, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
  return b;
}
Bytes gop_and_picture() {
  Bytes b;
  append(b, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00});
  append(b, {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8});
  return b;
}

struct Detected {
  int32_t status;
  ETM_FILETYP category;
  uint32_t format;
  MPB_MPINPUT_TYPE kind;
};

Detected detect(const std::string& path) {
  int32_t status = 1;
  CDetectFileType d(CFSSpec(path), &status);
  return {status, d.Category(), d.Format(), static_cast<MPB_MPINPUT_TYPE>(d)};
}

std::string sox(const std::string& args, const char* ext) {
  return dvd_fixtures::made("sox -n " + args + " -t " + std::string(ext + 1) + " @OUT@ synth 0.2 sine 440", ext);
}

TEST(Detect, FilesOfEachKind) {
  const struct {
    const char* what;
    std::string path;
    Detected want;
  } cases[] = {
      {"MPEG-2 video", dvd_fixtures::made("ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 "
                                          "-t 0.5 -c:v mpeg2video -f mpeg2video @OUT@",
                                          ".m2v"),
       {0, 1, 2, 2}},
      {"MPEG-1 video", dvd_fixtures::made("ffmpeg -v error -y -f lavfi -i testsrc=size=352x240:rate=30000/1001 "
                                          "-t 0.5 -c:v mpeg1video -f mpeg1video @OUT@",
                                          ".m1v"),
       {0, 1, 1, 1}},
      {"MP2", dvd_fixtures::audio_es("-c:a mp2 -b:a 192k -ar 48000 -f mp2", ".mp2"), {0, 2, 2, 3}},
      {"AC-3", dvd_fixtures::audio_es("-c:a ac3 -b:a 192k -ar 48000 -f ac3", ".ac3"), {0, 2, 4, 4}},
      {"WAV", sox("-r 48000 -c 2 -b 16", ".wav"), {0, 2, 5, 5}},
      {"AIFF", sox("-r 48000 -c 2 -b 16", ".aiff"), {0, 2, 6, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.path.empty());
    const Detected d = detect(c.path);
    EXPECT_EQ(d.status, c.want.status);
    EXPECT_EQ(d.category, c.want.category);
    EXPECT_EQ(d.format, c.want.format);
    EXPECT_EQ(d.kind, c.want.kind);
  }
}

TEST(Detect, EdgesOfTheAnalysers) {
  // WAV with a "data" chunk of size 0; AIFF whose FORM size is not the file size - 8.
  Bytes wav = read_bytes(sox("-r 48000 -c 2 -b 16", ".wav"));
  Bytes aiff = read_bytes(sox("-r 48000 -c 2 -b 16", ".aiff"));
  ASSERT_GT(wav.size(), 44u);
  ASSERT_GT(aiff.size(), 54u);
  Bytes empty_data = wav;
  for (size_t i = 12; i + 8 <= empty_data.size(); ++i)
    if (std::string(empty_data.begin() + i, empty_data.begin() + i + 4) == "data") {
      empty_data[i + 4] = empty_data[i + 5] = empty_data[i + 6] = empty_data[i + 7] = 0;
      break;
    }
  Bytes wrong_form = aiff;
  wrong_form[7] ^= 0x02;

  // One MP2 frame alone, then two.
  Bytes mp2_one(576, 0x55), mp2_two;
  mp2_one[0] = 0xFF, mp2_one[1] = 0xFD, mp2_one[2] = 0xA4, mp2_one[3] = 0x44;
  mp2_two = mp2_one;
  mp2_two.insert(mp2_two.end(), mp2_one.begin(), mp2_one.end());

  // A sequence header whose first group and picture lie behind 2,000,000 zero bytes (found)
  // or 2,300,000 (beyond the 17 steps of 128 KiB: not found).
  const auto video_after = [](size_t zeros) {
    Bytes b = mpeg2_sequence();
    b.resize(b.size() + zeros, 0);
    const Bytes g = gop_and_picture();
    b.insert(b.end(), g.begin(), g.end());
    return b;
  };

  // Subpicture units: a chain of two sequences, the second pointing to itself; and a chain
  // whose pointers loop (A -> B -> A), which must end the walk rather than hold the caller.
  const auto unit = [](uint16_t second_next) {
    Bytes b(32, 0xFF);
    b[0] = 0, b[1] = 32;           // size
    b[2] = 0, b[3] = 8;            // the table at 8
    b[8 + 2] = 0, b[8 + 3] = 16;   // first sequence: next at 16
    b[16 + 2] = 0, b[16 + 3] = static_cast<uint8_t>(second_next);
    return b;
  };

  const struct {
    const char* what;
    Bytes data;
    int32_t status;
    ETM_FILETYP category;
    uint32_t format;
  } cases[] = {
      {"WAV with an empty data chunk", empty_data, -1, 0, 0},
      {"AIFF whose FORM size is wrong", wrong_form, -1, 0, 0},
      {"a single MP2 frame", mp2_one, -1, 0, 0},
      {"two MP2 frames", mp2_two, 0, 2, 2},
      {"first picture within 2 MiB", video_after(2'000'000), 0, 1, 2},
      {"first picture beyond 2,228,224 bytes", video_after(2'300'000), -1, 0, 0},
      {"subpicture unit", unit(16), 0, 8, 0},
      {"subpicture chain that loops", unit(8), -1, 0, 0},
      {"empty file", {}, -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Detected d = detect(write_bytes("in", c.data));
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.category, c.category);
    EXPECT_EQ(d.format, c.format);
  }
}

TEST(Detect, MemoryStreamsAreNotRead) {
  CBufferUtil buffer;  // empty: the answer can only come from the kind given
  CMemStreamWrapper stream(&buffer);
  const struct {
    MPB_MPINPUT_TYPE kind;
    ETM_FILETYP category;
    uint32_t format;
  } cases[] = {{1, 1, 1}, {2, 1, 2}, {3, 2, 2}, {4, 2, 4}, {5, 2, 5}, {6, 2, 6}, {7, 8, 0}, {9, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    stMultiPlexInputFile d(nullptr, &stream, c.kind, ETM_ENCTYP_DVDVR, 0);
    int32_t status = 1;
    CDetectFileType t(&d, &status, ETM_FILETYP_NONE);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(t.Category(), c.category);
    EXPECT_EQ(t.Format(), c.format);
    EXPECT_EQ(static_cast<MPB_MPINPUT_TYPE>(t), c.kind == 9 ? 0u : c.kind);
  }
}

TEST(Detect, AudioHintPassesOverVideoAndFilePositionIsKept) {
  // A file that is both a video detection and an MPEG audio one cannot be made; a video file
  // with the audio hint is simply not detected, and its descriptor stays inactive.
  const std::string video = write_bytes("v", [] {
    Bytes b = mpeg2_sequence();
    const Bytes g = gop_and_picture();
    b.insert(b.end(), g.begin(), g.end());
    return b;
  }());
  CFileWrapper stream{CFSSpec(video), CFileWrapper::kRead};
  stMultiPlexInputFile d(nullptr, &stream, MPB_MPINPUT_UNKNOWN, ETM_ENCTYP_DVDVR, 0);
  int32_t status = 1;
  CDetectFileType audio_only(&d, &status, ETM_FILETYP_AUDIO);
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(stream.IsActive());
  CDetectFileType any(&d, &status, ETM_FILETYP_NONE);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(static_cast<MPB_MPINPUT_TYPE>(any), MPB_MPINPUT_MPEG2VIDEO);

  // Over an open handle the position is restored.
  CFWFileHandle h = CFWCreateFile(video.c_str(), 1);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(CFWSetFilePointer(h, 5, 1), 0);
  CDetectFileType open(h, &status);
  EXPECT_EQ(status, 0);
  int64_t at = -1;
  EXPECT_EQ(CFWGetFilePointer(h, &at), 0);
  EXPECT_EQ(at, 5);
  CFWCloseHandle(h);
}

}  // namespace
