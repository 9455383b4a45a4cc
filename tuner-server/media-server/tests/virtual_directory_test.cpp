// The virtual files: names, the programme-guide export, logos completed with the common
// palette (checked with pngcheck and decoded with ffmpeg), thumbnails, and the read-out.
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "tools/testing/testing.h"
#include "tuner-server/media-server/plte_chunk.h"
#include "tuner-server/media-server/tests/dms_fixture.h"

namespace {

struct Doubles {
  int locks = 0, unlocks = 0, releases = 0;
  uint8_t wave = 0;
  uint16_t tsid = 0;
  std::vector<uint8_t> logo;
  std::vector<uint8_t> thumbnail;
  int replaced = 0;  // the data call answers "replaced" this many times
  uint32_t reported = 0;  // a size the size call reports instead of the thumbnail's
  int data_calls = 0;
};
Doubles g;

uint32_t lock() { return ++g.locks, 0; }
uint32_t unlock() { return ++g.unlocks, 0; }
uint32_t stream(uint8_t wave, uint16_t tsid, std::vector<uint8_t>* out) {
  g.wave = wave;
  g.tsid = tsid;
  // The export's first section marker, then the wave and the stream id as bytes.
  *out = {0xAA, 0xAA, 0xAA, 0xAA, wave, uint8_t(tsid >> 8), uint8_t(tsid)};
  return 0;
}
uint32_t logo_get(uint16_t, uint32_t type, const uint8_t** data, int32_t) {
  *data = g.logo.empty() ? nullptr : g.logo.data();
  return type == 5 ? static_cast<uint32_t>(g.logo.size()) : 0;
}
void logo_release(int32_t) { ++g.releases; }
uint32_t thumb_size(uint32_t, uint32_t* size) {
  *size = g.reported ? g.reported : static_cast<uint32_t>(g.thumbnail.size());
  return 0;
}
uint32_t thumb_data(uint32_t, uint8_t* buffer, uint32_t* length, uint32_t size) {
  ++g.data_calls;
  if (g.replaced > 0) {
    --g.replaced;
    return 0x80000005u;
  }
  std::memcpy(buffer, g.thumbnail.data(), std::min<size_t>(size, g.thumbnail.size()));
  *length = static_cast<uint32_t>(g.thumbnail.size());
  return 0;
}

void be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}
void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  be32(png, static_cast<uint32_t>(data.size()));
  size_t at = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  be32(png, static_cast<uint32_t>(crc32(0, png.data() + at, static_cast<uInt>(png.size() - at))));
}
// A broadcast logo: an 8-bit palette PNG whose palette is left out.
std::vector<uint8_t> logo_without_palette(uint32_t w, uint32_t h) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < w; ++x) raw.push_back(uint8_t((x + y) % 128));
  }
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(n);
  compress(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
  z.resize(n);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

std::vector<uint8_t> read_all(void* h) {
  std::vector<uint8_t> out;
  uint8_t buf[1000];
  for (uint32_t n; (n = VirtualDirectory_Read(h, buf, sizeof buf)) > 0;)
    out.insert(out.end(), buf, buf + n);
  return out;
}

class VirtualDirectory : public DmsTest {
 protected:
  void SetUp() override {
    DmsTest::SetUp();
    g = Doubles{};
    dms_peers_t d{};
    d.epg_lock = lock;
    d.epg_unlock = unlock;
    d.epg_get_stream = stream;
    d.logo_get = logo_get;
    d.logo_release = logo_release;
    d.thumbnail_size = thumb_size;
    d.thumbnail_data = thumb_data;
    DRTPF_Model_Dms_SetPeers(d);
  }
};

TEST_F(VirtualDirectory, NamesParseAsTheResourcePathsWriteThem) {
  struct Case {
    const char* name;
    int valid, kind, wave;
    uint32_t id;
  } cases[] = {
      {"epg", 1, 0, 0, 0},          {"epg/tb", 1, 0, 1, 0},        {"/epg//bs/0x4010", 1, 0, 2, 0x4010},
      {"epg/cs/010", 1, 0, 3, 8},   {"logo", 1, 1, 0, 0},          {"logo/bs/0x0101/x", 1, 1, 2, 0x101},
      {"thumbnail", 1, 2, 0, 0xFFFFFFFFu}, {"thumbnail/0x00000012", 1, 2, 0, 0x12},
      {"epg/xx", 0, 0, 0, 0},       {"movie/tb", 0, 0, 0, 0},      {"logo/bs/zz", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},             {"epg/tb/0x10000", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VirtualDirectory_IsValid(c.name), c.valid) << c.name;
    VirtualDirectoryName n;
    if (!c.valid) {
      EXPECT_NE(parse_filename(c.name, &n), 0) << c.name;
      EXPECT_EQ(VirtualDirectory_Open(c.name), nullptr) << c.name;
      continue;
    }
    ASSERT_EQ(parse_filename(c.name, &n), 0) << c.name;
    EXPECT_EQ(n.kind, c.kind) << c.name;
    EXPECT_EQ(n.wave, c.wave) << c.name;
    EXPECT_EQ(n.kind == 2 ? n.uid : n.id, c.id) << c.name;
  }
}

TEST_F(VirtualDirectory, TheGuideFileIsTheExportUnderTheGuideLock) {
  void* h = VirtualDirectory_Open("epg");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(read_all(h), (std::vector<uint8_t>{'E', 'P', 'G'}));
  VirtualDirectory_Close(h);
  EXPECT_EQ(g.locks, 0);
  h = VirtualDirectory_Open("epg/bs/0x4010");
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> expected;
  stream(2, 0x4010, &expected);
  EXPECT_EQ(read_all(h), expected);
  VirtualDirectory_Close(h);
  EXPECT_EQ(g.locks, 1);
  EXPECT_EQ(g.unlocks, 1);
  h = VirtualDirectory_Open("epg/tb/0");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(g.wave, 1);
  EXPECT_EQ(g.tsid, 0);
  VirtualDirectory_Close(h);
  h = VirtualDirectory_Open("logo");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(read_all(h), (std::vector<uint8_t>{'L', 'O', 'G', 'O'}));
  VirtualDirectory_Close(h);
  // No guide yet: an empty file, whose first read is the end.
  DRTPF_Model_Dms_ResetPeers();
  h = VirtualDirectory_Open("epg/cs");
  ASSERT_NE(h, nullptr);
  uint8_t b[16];
  EXPECT_EQ(VirtualDirectory_Read(h, b, sizeof b), 0u);
  VirtualDirectory_Close(h);
}

TEST_F(VirtualDirectory, LogosGetThePaletteAndDecode) {
  g.logo = logo_without_palette(36, 27);
  void* h = VirtualDirectory_Open("logo/bs/0x0101");
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> png = read_all(h);
  VirtualDirectory_Close(h);
  EXPECT_EQ(g.releases, 1);
  std::vector<uint8_t> palette = DmsCommonPaletteChunk();
  ASSERT_EQ(png.size(), g.logo.size() + palette.size());
  EXPECT_TRUE(std::equal(palette.begin(), palette.end(), png.begin() + 33));
  std::string path = quarn::testing::home() + "/logo.png";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                              static_cast<std::streamsize>(png.size()));
  EXPECT_EQ(std::system(("pngcheck -q '" + path + "' > /dev/null").c_str()), 0)
      << quarn::testing::command_output("pngcheck -v '" + path + "' 2>&1");
  std::string rgb = quarn::testing::home() + "/logo.rgb";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + path + "' -f rawvideo -pix_fmt rgb24 '" + rgb +
                         "' < /dev/null").c_str()),
            0);
  std::vector<uint8_t> pixels = quarn::testing::read_bytes(rgb);
  ASSERT_EQ(pixels.size(), 36u * 27u * 3u);
  // Pixel (x, y) has colour index (x + y) % 128: (1, 0) is red, (9, 0) two-thirds red.
  auto at = [&](int x, int y) {
    size_t i = (size_t(y) * 36 + x) * 3;
    return std::vector<int>{pixels[i], pixels[i + 1], pixels[i + 2]};
  };
  EXPECT_EQ(at(1, 0), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(at(9, 0), (std::vector<int>{170, 0, 0}));
  EXPECT_EQ(at(16, 0), (std::vector<int>{0, 0, 85}));
  EXPECT_EQ(at(33, 1), (std::vector<int>{85, 170, 85}));  // 34, among the level mixtures
}

TEST_F(VirtualDirectory, ALogoTooShortOrNotAPngFailsTheOpen) {
  g.logo.assign(20, 0x89);
  EXPECT_EQ(VirtualDirectory_Open("logo/tb/0x0400"), nullptr);
  EXPECT_EQ(g.releases, 1);
  g.logo = logo_without_palette(2, 2);
  g.logo[12] = 'X';  // the first chunk is no IHDR
  EXPECT_EQ(VirtualDirectory_Open("logo/tb/0x0400"), nullptr);
  g.logo.clear();
  EXPECT_EQ(VirtualDirectory_Open("logo/tb/0x0400"), nullptr);
  EXPECT_EQ(g.releases, 3);
  // The directory is free again after failed opens.
  void* h = VirtualDirectory_Open("epg");
  ASSERT_NE(h, nullptr);
  VirtualDirectory_Close(h);
}

TEST_F(VirtualDirectory, ThumbnailsAreReadAgainOnceWhenReplaced) {
  g.thumbnail.resize(262144);
  for (size_t i = 0; i < g.thumbnail.size(); ++i) g.thumbnail[i] = uint8_t(i * 7);
  g.replaced = 1;
  void* h = VirtualDirectory_Open("thumbnail/0x00000003");
  ASSERT_NE(h, nullptr);
  // A file of exactly one piece: the piece, then an empty read.
  std::vector<uint8_t> piece(262144);
  EXPECT_EQ(VirtualDirectory_Read(h, piece.data(), 262144), 262144u);
  EXPECT_EQ(piece, g.thumbnail);
  EXPECT_EQ(VirtualDirectory_Read(h, piece.data(), 262144), 0u);
  VirtualDirectory_Close(h);
  g.replaced = 2;
  EXPECT_EQ(VirtualDirectory_Open("thumbnail/3"), nullptr);
}

TEST_F(VirtualDirectory, AThumbnailAboveTheLimitIsRefusedWithoutItsBuffer) {
  // A recorder that reports a size far beyond any thumbnail: nothing is allocated or read.
  g.thumbnail.assign(16, 1);
  g.reported = 0xFFFFFF00u;
  g.data_calls = 0;
  EXPECT_EQ(VirtualDirectory_Open("thumbnail/0x00000003"), nullptr);
  EXPECT_EQ(g.data_calls, 0);
  g.reported = 4u * 1024 * 1024;  // the limit itself is served
  void* h = VirtualDirectory_Open("thumbnail/0x00000003");
  ASSERT_NE(h, nullptr);
  VirtualDirectory_Close(h);
  g.reported = 0;
}

TEST_F(VirtualDirectory, ASecondOpenWaitsForTheClose) {
  void* h = VirtualDirectory_Open("epg");
  ASSERT_NE(h, nullptr);
  std::atomic<bool> opened{false};
  std::thread other([&] {
    void* h2 = VirtualDirectory_Open("logo");
    opened = true;
    VirtualDirectory_Close(h2);
  });
  for (int i = 0; i < 50; ++i) pmo_task_yield();
  EXPECT_FALSE(opened.load());
  VirtualDirectory_Close(h);
  other.join();
  EXPECT_TRUE(opened.load());
}

}  // namespace
