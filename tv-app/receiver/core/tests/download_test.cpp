// The download component and the module formats: state refusals, trigger slots by key and
// variant, logos collected from the SDT and CDT into the downloaded logo module (with the
// stream's transport stream id), converted to PNG files that pngcheck accepts and whose
// pixels libpng decodes to what tsgen drew; the refused CDTs (section 6, data type, size);
// the reader classes' offsets and bounds; the palette chunks and the conversion's limits.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/broadcast/common_fixed_colours.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/png.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_download.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/vantor/download_modules.h"

namespace {

using core_test::Bytes;
using core_test::CoreRig;
using core_test::Note;
using core_test::NoteRecorder;
namespace tsgen = quarn::tsgen;

constexpr uint16_t kSdtPid = 0x0011, kSdttPid = 0x0023, kCdtPid = 0x0029;
// The three ids share one value, so a test that needs a mismatch has to bring its own number, as
// the unknown download id 0x1234 does in RefusedCdts.
constexpr uint16_t kTsid = 0x7FE0, kOnid = 0x7FE0, kDownloadDataId = 0x7FE0;

// Three services for two logo ids. Services 0x0400 and 0x0401 both end up on logo 5, so a
// downloaded module for it lists two services. 0x0402 names logo 9, which no descriptor ties to a
// download data id, so it gets no entry. In the hand-written descriptors the logo id is the low 9
// bits of the last two bytes: 0xFE05 gives 5.
Bytes sdtWithLogos() {
  std::vector<tsgen::SdtService> services(3);
  services[0].service_id = 0x0400;
  services[0].descriptors = tsgen::logo_transmission_descriptor_cdt(5, 2, kDownloadDataId);
  services[1].service_id = 0x0401;
  // Type 2 (logo id only) joins the entry of logo 5; an unknown logo id adds nothing.
  services[1].descriptors = {0xCF, 3, 0x02, 0xFE, 0x05};
  services[2].service_id = 0x0402;
  services[2].descriptors = {0xCF, 3, 0x02, 0xFE, 0x09};
  return tsgen::sdt(true, kTsid, kOnid, 1, services)[0];
}

// The section number is passed apart from the module, so a case can pair section 6 with a module
// whose own logo type is 5.
Bytes cdtSection(uint8_t number, uint8_t dataType, const Bytes& module) {
  return tsgen::cdt(kDownloadDataId, kOnid, 0, number, 5, dataType, {}, module);
}

// A width and height of 0 mean that decoding failed; decode() sets them after the pixels have been
// read.
struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

Png decode(const uint8_t* data, size_t size) {
  Png out;
  png_image image{};
  // libpng's simplified read interface requires the version to be set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return out;
  // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer from it: RGBA takes
  // 4 bytes a pixel, so a 64x36 logo needs 9216.
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  return out;
}

// The logo tsgen draws: a white two-pixel frame around a field of the nearest common colour.
void expectDrawnLogo(const Png& png, int w, int h, uint32_t rgb) {
  // These two stop the helper before the pixel loop. After a failed decode rgba may be empty, and
  // indexing it would read out of bounds.
  ASSERT_EQ(png.width, w);
  ASSERT_EQ(png.height, h);
  // The image is palette-based, so the expected field is the common colour nearest to rgb and not
  // rgb itself.
  const auto field = quarn::broadcast::common_fixed_colour(tsgen::common_colour_index(rgb));
  // Mismatches are counted and checked once, so a wrong image gives one failure instead of up to
  // 2304 for 64x36.
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // For 64x36 the field is x 2 to 61 and y 2 to 33; everything outside it is frame.
      const bool frame = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
      const uint8_t* p = &png.rgba[4 * (y * w + x)];
      const uint8_t want[4] = {frame ? uint8_t(255) : field.r, frame ? uint8_t(255) : field.g,
                               frame ? uint8_t(255) : field.b, 255};
      wrong += p[0] != want[0] || p[1] != want[1] || p[2] != want[2] || p[3] != want[3];
    }
  EXPECT_EQ(wrong, 0);
}

void expectPngcheck(const std::vector<uint8_t>& png, const std::string& name) {
  const std::string path = quarn::testing::home() + "/" + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // pngcheck opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  // The verbose run on the right is evaluated when the check fails, so a passing test starts
  // pngcheck once.
  EXPECT_EQ(std::system(("pngcheck -q '" + path + "' > /dev/null").c_str()), 0)
      << quarn::testing::command_output("pngcheck -v '" + path + "' 2>&1");
}

struct Rig {
  Rig() {
    download = rig.get<ICoreAribDownload>(16);
    notes = std::make_unique<NoteRecorder>(download->getNotificationCenter(), 4);
  }
  ~Rig() {
    // A test may have stopped the component already, and stop() on an idle one is refused with
    // 0xC0030008.
    if (download->isRunning()) download->stop();
  }
  // Declared first and so destroyed last: the recorder in notes goes before the rig that supplied
  // its notification center.
  CoreRig rig;
  ICoreAribDownload* download = nullptr;
  std::unique_ptr<NoteRecorder> notes;
};

// stop() before a start and a second start() give the same refusal, 0xC0030008, while a first
// argument of 4 gets 0xC0030004. The refused start(4) leaves the component idle, so the start(0)
// after it succeeds.
TEST(CoreDownload, StateRefusalsAndTriggerSlotsByVariant) {
  Rig r;
  ICoreAribDownload* d = r.download;
  EXPECT_EQ(d->stop(), 0xC0030008u);
  EXPECT_EQ(d->start(4, false), 0xC0030004u);
  ASSERT_EQ(d->start(0, false), 0u);
  EXPECT_EQ(d->start(0, false), 0xC0030008u);

  // Variant false: 0xFFF9 (odd) is ignored, 0xFFFA stored; the strong table takes 0xFFF8.
  tsgen::SdttContent content;
  content.target_version = 3;
  content.new_version = 4;
  content.download_level = 1;
  content.version_indicator = 2;
  // The two bytes after the builder's opening parenthesis form the key: 0xFF, 0xF9 is 0xFFF9 and
  // 0xFF, 0xFA is 0xFFFA. The two sections are otherwise built alike, so the key alone decides
  // which is taken.
  const Bytes odd = tsgen::sdtt(0xFF, 0xF9, 0, kTsid, kOnid, 0x0400, {&content, 1});
  const Bytes even = tsgen::sdtt(0xFF, 0xFA, 0, kTsid, kOnid, 0x0400, {&content, 1});
  r.rig.feed({{kSdttPid, odd}});
  EXPECT_TRUE(r.notes->notes().empty());
  r.rig.feed({{kSdttPid, even}});
  // An assertion and not an expectation, because the next lines index the first note.
  ASSERT_EQ(r.notes->notes().size(), 1u);
  EXPECT_EQ(r.notes->notes()[0].type, 2u);
  EXPECT_EQ(r.notes->notes()[0].value, 0xFFFAu);

  CDownloadTriggerInfo* trigger = nullptr;
  ASSERT_EQ(d->getDownloadTriggerInfo(0, false, &trigger), 0u);
  ASSERT_NE(trigger, nullptr);
  // The trigger holds the whole section as it was sent, and the getters below read their fields
  // back from it.
  EXPECT_EQ(std::vector<uint8_t>(trigger->data(), trigger->data() + trigger->size()), even);
  EXPECT_EQ(trigger->getServiceId(), 0x0400);
  EXPECT_EQ(trigger->getTargetVersion(), 3);
  EXPECT_EQ(trigger->getNewVersion(), 4);
  EXPECT_EQ(trigger->getDownloadLevel(), 1);
  EXPECT_EQ(trigger->getVersionIndicator(), 2);
  CDownloadContentDescriptor descriptor;
  // No content descriptor was put into the content above, so asking for the first one fails.
  EXPECT_EQ(trigger->getDownloadContentDescriptor(0, &descriptor), 0xC0020028u);
  // The caller owns the returned trigger. The pointer keeps its old address after the delete, so
  // the null check below proves that the failing call clears its output.
  delete trigger;
  EXPECT_EQ(d->getDownloadTriggerInfo(1, false, &trigger), 0xC003F000u);
  EXPECT_EQ(trigger, nullptr);
  ASSERT_EQ(d->stop(), 0u);
  EXPECT_FALSE(d->isRunning());
}

TEST(CoreDownload, TerrestrialLogosBecomePngsOfWhatWasDrawn) {
  Rig r;
  ICoreAribDownload* d = r.download;
  ASSERT_EQ(d->start(0, false), 0u);
  // The SDT has to come before the CDTs: it creates the entry for logo 5 and supplies the services
  // that are written in front of the logo data.
  r.rig.feed({{kSdtPid, sdtWithLogos()}});
  const uint32_t rgb = 0x336699;
  // Same size but different colours, so a mix-up between the slots for types 2 and 5 shows in the
  // pixels.
  const Bytes logo2 = tsgen::logo_png(64, 36, rgb), logo5 = tsgen::logo_png(64, 36, 0xFF0000);
  r.rig.feed({{kCdtPid, cdtSection(2, 1, tsgen::logo_data_module(2, 5, 2, logo2))}});
  r.rig.feed({{kCdtPid, cdtSection(5, 1, tsgen::logo_data_module(5, 5, 2, logo5))}});
  const auto notes = r.notes->notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].type, 3u);
  // The logo type is in the low bits, the version starts at bit 10 and the logo id at bit 22. This
  // gives 0x01400902, and 0x01400905 for the second note.
  EXPECT_EQ(notes[0].value, 2u | 1u << 8 | 2u << 10 | 5u << 22);
  EXPECT_EQ(notes[1].value, 5u | 1u << 8 | 2u << 10 | 5u << 22);

  uint32_t size = 0;
  EXPECT_EQ(d->getDownloadedModuleSize(0, &size, 5), 0xC0030028u);  // type 0 never sent
  // Logo 9 was named by service 0x0402 but never got an entry, so it is answered like a type that
  // was not received.
  EXPECT_EQ(d->getDownloadedModuleSize(2, &size, 9), 0xC0030028u);
  ASSERT_EQ(d->getDownloadedModuleSize(2, &size, 5), 0u);
  const uint32_t dataModule = 7 + static_cast<uint32_t>(logo2.size());
  // The stored module is larger than the one in the CDT: 6 bytes for each of the two services
  // (network, stream and service id) and 3 more. 3 + 12 = 15 is also where
  // ModuleCopyAndReaderOffsets puts the logo type.
  EXPECT_EQ(size, dataModule + 6 * 2 + 3);

  CLogoDataModuleT module(2);
  ASSERT_EQ(d->getDownloadedModule(2, &module, 5), 0u);
  ASSERT_EQ(module.getNumberOfServices(), 2);
  for (uint8_t i = 0; i < 2; ++i) {
    EXPECT_EQ(module.getOriginalNetworkId(i), kOnid);
    EXPECT_EQ(module.getTransportStreamId(i), kTsid);
  }
  // Services keep their SDT order.
  EXPECT_EQ(module.getServiceId(0), 0x0400);
  EXPECT_EQ(module.getServiceId(1), 0x0401);
  EXPECT_EQ(module.getLogoType(), 2);
  EXPECT_EQ(module.getLogoId(), 5);
  EXPECT_EQ(module.getLogoVersion(), 2);
  uint16_t n = 0;
  // With a null buffer the call reports the size needed. In the second call n is the room in the
  // buffer, so the two calls belong together.
  ASSERT_EQ(module.convertLogoDataToPng(nullptr, &n), 0u);
  // 1048 bytes are the two inserted chunks: 780 for PLTE (12 + 768) and 268 for tRNS (12 + 256).
  EXPECT_EQ(n, logo2.size() + 1048);
  std::vector<uint8_t> png(n);
  ASSERT_EQ(module.convertLogoDataToPng(png.data(), &n), 0u);
  expectPngcheck(png, "logo-5-2.png");
  expectDrawnLogo(decode(png.data(), png.size()), 64, 36, rgb);

  CLogoDataModuleT other(5);
  ASSERT_EQ(d->getDownloadedModule(5, &other, 5), 0u);
  ASSERT_EQ(other.convertLogoDataToPng(nullptr, &n), 0u);
  // The second logo may compress to another length, so the buffer is resized to the n just
  // reported.
  png.assign(n, 0);
  ASSERT_EQ(other.convertLogoDataToPng(png.data(), &n), 0u);
  expectDrawnLogo(decode(png.data(), png.size()), 64, 36, 0xFF0000);

  ASSERT_EQ(d->stop(), 0u);
  EXPECT_EQ(d->getDownloadedModuleSize(2, &size, 5), 0xC0030028u);  // stop deleted the entries
}

// This component is created by hand and not taken from the rig, so the test itself runs init()
// before start() and ends with stop(), fin() and release().
TEST(CoreDownload, RefusedCdts) {
  CoreRig rig;
  // The component itself, to hand it sections its CDT manager would not keep.
  CCoreComponentBase* base = CCoreAribDownload::create(rig.factory, rig.server);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->init(), 0u);
  auto* c = static_cast<CCoreAribDownload*>(base);
  ASSERT_EQ(c->start(0, false), 0u);
  const Bytes sdt = sdtWithLogos();
  // CSdt takes the addresses of a pointer and of a length, so both have to be named variables.
  const uint8_t* sdtBytes = sdt.data();
  const uint32_t sdtLength = static_cast<uint32_t>(sdt.size());
  CSdt sdtView(&sdtBytes, &sdtLength);
  ASSERT_EQ(c->updateSdt(&sdtView), 0u);

  auto update = [&](const Bytes& section) {
    const uint8_t* p = section.data();
    const uint32_t n = static_cast<uint32_t>(section.size());
    CCdt view(&p, &n);
    return c->updateCdt(&view);
  };
  const Bytes logo = tsgen::logo_png(48, 27, 0x00FF00);
  // The cases share one component and run in order, so state carries over. The 1500-byte module is
  // stored for type 1, and the refused cases after it must leave it in place, which the size check
  // below the loop confirms.
  struct Case {
    const char* what;
    Bytes section;
    uint32_t result;
  } cases[] = {
      {"section 5", cdtSection(5, 1, tsgen::logo_data_module(5, 5, 2, logo)), 0},
      {"section 6 (no seventh slot)", cdtSection(6, 1, tsgen::logo_data_module(5, 5, 2, logo)), 0xC0030007u},
      {"data type 2", cdtSection(1, 2, tsgen::logo_data_module(1, 5, 2, logo)), 0xC0030002u},
      // A data module is the 7-byte logo header and the logo data.
      {"1500 bytes", cdtSection(1, 1, tsgen::logo_data_module(1, 5, 2, Bytes(1493, 0x11))), 0},
      {"1501 bytes", cdtSection(1, 1, tsgen::logo_data_module(1, 5, 2, Bytes(1494, 0x11))), 0xC0030007u},
      {"empty module", cdtSection(1, 1, {}), 0xC0030028u},
      {"unknown download id", tsgen::cdt(0x1234, kOnid, 0, 1, 5, 1, {}, tsgen::logo_data_module(1, 5, 2, logo)), 0xC003F000u},
  };
  for (const Case& k : cases) EXPECT_EQ(update(k.section), k.result) << k.what;
  uint32_t size = 0;
  ASSERT_EQ(c->getDownloadedModuleSize(1, &size, 5), 0u);
  // The limit of 1500 applies to the module in the CDT; the stored one grows to 1515 with the 12
  // service bytes and the 3 others.
  EXPECT_EQ(size, 1500u + 12 + 3);
  EXPECT_EQ(c->getDownloadedModuleSize(6, &size, 5), 0xC0030028u);
  EXPECT_EQ(c->getDownloadedModuleSize(1, nullptr, 5), 0xC0030005u);
  EXPECT_EQ(c->getDownloadedModule(1, nullptr, 5), 0xC0030005u);
  ASSERT_EQ(c->stop(), 0u);
  c->fin();
  c->release();
}

// ---- module formats ----

template <class Module>
void fill(Module& m, const Bytes& bytes) {
  // initialize() sets the size and must precede copy(). A failed assertion here leaves this helper
  // but not the calling test. A module can be filled again, as logoT is below.
  ASSERT_EQ(m.initialize(static_cast<uint32_t>(bytes.size())), 0u);
  ASSERT_EQ(m.copy(bytes.data(), static_cast<uint32_t>(bytes.size()), 0), 0u);
}

TEST(DownloadModules, ModuleCopyAndReaderOffsets) {
  CDownloadedModule plain(8);
  ASSERT_EQ(plain.initialize(4), 0u);
  const uint8_t four[4] = {1, 2, 3, 4};
  EXPECT_EQ(plain.copy(four, 4, 0), 0u);
  // Two bytes at offset 3 would end at 5, past the 4 that were initialized.
  EXPECT_EQ(plain.copy(four, 2, 3), 0xC006000Au);

  // Terrestrial logo module with N = 2: logo type at 15, data size at 20-21.
  Bytes t(30, 0);
  t[0] = 2;
  t[15] = 0x05;
  t[16] = 0xFE, t[17] = 0x23;  // logo id 0x023 in the low 9 bits
  // The version is the low 12 bits: 0xF102 reads as 0x102.
  t[18] = 0xF1, t[19] = 0x02;
  // The data starts at 22, after the 7-byte logo header, and 22 + 8 = 30 is the whole module. A
  // size of 9 therefore fails.
  t[20] = 0, t[21] = 8;
  // Constructed with type 0 while the bytes say 5: the getter reads the bytes.
  CLogoDataModuleT logoT(0);
  fill(logoT, t);
  EXPECT_EQ(logoT.getLogoType(), 5);
  EXPECT_EQ(logoT.getLogoId(), 0x023);
  EXPECT_EQ(logoT.getLogoVersion(), 0x102);
  uint16_t size = 0;
  ASSERT_NE(logoT.getLogoData(&size), nullptr);
  EXPECT_EQ(size, 8);
  t[21] = 9;  // one byte more than there is
  fill(logoT, t);
  EXPECT_EQ(logoT.getLogoData(&size), nullptr);

  // The loop count is the third byte, so a two-byte module reads as having no loops.
  CLogoDataModuleS two(11);
  fill(two, Bytes{0x02, 0x00});
  EXPECT_EQ(two.getNumberOfLoop(), 0);

  // Satellite module: two loops, the second after the first's services and data.
  const Bytes s = {0x02, 0x00, 0x02,
                   0x00, 0x07, 0x01, 0x00, 0x04, 0x40, 0x86, 0x00, 0x65, 0x00, 0x02, 0xAA, 0xBB,
                   0x01, 0x08, 0x00, 0x00, 0x01, 0xCC};
  CLogoDataModuleS sat(11);
  fill(sat, s);
  EXPECT_EQ(sat.getNumberOfLoop(), 2);
  // The count ends at 3; the first loop adds 3 bytes of logo id and service count, 6 for its
  // service, 2 for the size and 2 of data: 16.
  EXPECT_EQ(sat.getLoopHeadOffset(1), 16u);
  EXPECT_EQ(sat.getLogoId(0), 7);
  EXPECT_EQ(sat.getTransportStreamId(0, 0), 0x4086);
  EXPECT_EQ(sat.getServiceId(0, 0), 0x0065);
  EXPECT_EQ(sat.getLogoId(1), 0x108);
  ASSERT_NE(sat.getLogoData(1, &size), nullptr);
  EXPECT_EQ(size, 1);
  // An index past the last loop gives 0 and does not read on.
  EXPECT_EQ(sat.getLogoId(2), 0);
  CLogoDataModuleS cut(11);
  fill(cut, Bytes(s.begin(), s.begin() + 14));  // the first loop's data runs past the end
  // Offset 0 means that there is no such loop; a real one starts at 3 or later.
  EXPECT_EQ(cut.getLoopHeadOffset(1), 0u);
  EXPECT_EQ(cut.getLogoData(0, &size), nullptr);

  // Keyword loops of lengths 3 and 5: loop 1's name is the 5 bytes from offset 6.
  CKeywordTableDataModule keywords(10);
  fill(keywords, Bytes{2, 3, 'a', 'b', 'c', 5, 'v', 'w', 'x', 'y', 'z'});
  uint8_t length = 0;
  const uint8_t* name = keywords.getNameChar(1, &length);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(name - keywords.data(), 6);
  EXPECT_EQ(keywords.getNameChar(2, &length), nullptr);
  CKeywordTableDataModule shortKeywords(10);
  // One byte of the five announced is left, so the name is refused and not shortened.
  fill(shortKeywords, Bytes{2, 3, 'a', 'b', 'c', 5, 'v'});
  EXPECT_EQ(shortKeywords.getNameChar(1, &length), nullptr);

  CCommonTableDataModule genre(8);
  // Each entry is a code, then two names with a length byte before each. Entry 1 starts at 7 and
  // has an empty first name, so its second name is found after a zero length.
  fill(genre, Bytes{2, 0x10, 1, 'A', 2, 'B', 'C', 0x20, 0, 1, 'D'});
  EXPECT_EQ(genre.getTableCode(1), 0x20);
  name = genre.getLevel2Name(0, &length);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(name[0], 'B');
  name = genre.getLevel1Name(1, &length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(genre.getLevel2Name(1, &length)[0], 'D');
  EXPECT_EQ(genre.getTableCode(2), 0);
}

// Builds one network loop of 32 + 8 * unchanged + text bytes: 11 up to the schedule count, 18 for
// the schedule, 2 for the transmitter count and 1 for the text length. The first loop in the test
// below is 2434 bytes.
Bytes networkLoop(uint16_t nid, uint16_t unchanged, uint8_t text) {
  Bytes b = {uint8_t(nid >> 8), uint8_t(nid), 0x7F, 0xE0, 3, 0x00, 0x10, 0xF2, 0xAA, 0xBB, 1};
  // One schedule with one detail entry.
  const Bytes schedule = {0xE5, 0x01, 7, 0, 1, 1, 2, 3, 4, 5, 6, 10, 11, 12, 20, 21, 22, 23};
  b.insert(b.end(), schedule.begin(), schedule.end());
  // High byte first: 300 is 0x01, 0x2C. Taking the low byte alone would skip 44 entries, 352 bytes
  // instead of 2400, and land inside the list.
  b.push_back(uint8_t(unchanged >> 8));
  b.push_back(uint8_t(unchanged));
  for (uint16_t u = 0; u < unchanged; ++u) {
    // The remainder keeps the channel between 30 and 229, so it fits in a byte for any count.
    const Bytes entry = {0, 0, uint8_t(u), 9, 9, 9, uint8_t(30 + u % 200), 1};
    b.insert(b.end(), entry.begin(), entry.end());
  }
  b.push_back(text);
  for (uint8_t i = 0; i < text; ++i) b.push_back('t');
  return b;
}

TEST(DownloadModules, TerrestrialFrequencyInformationWalk) {
  // The first network loop has 300 unchanged transmitters: the walk to the second one takes
  // the two-byte count, as the accessor does.
  Bytes m = {0x17, 0x00, 0x00, 0x04, 0xF0, 0x02};
  const Bytes first = networkLoop(0x7FE0, 300, 2), second = networkLoop(0x7FE8, 1, 3);
  m.insert(m.end(), first.begin(), first.end());
  m.insert(m.end(), second.begin(), second.end());
  CTerrestrialFrequencyInformationModule f(6);
  fill(f, m);
  EXPECT_EQ(f.getAreaCode(), 0x17);
  EXPECT_EQ(f.getModuleDataVersion(), 4);
  EXPECT_EQ(f.getNumOfNetworkLoop(), 2);
  EXPECT_EQ(f.getNetworkLoopHeadOffset(1), 6u + first.size());
  EXPECT_EQ(f.getNetworkId(1), 0x7FE8);
  EXPECT_EQ(f.getNumOfUnchangeTransmitter(0), 300);
  // The last of the 300 entries: 30 + 99 = 129.
  EXPECT_EQ(f.getPhysicalCh(0, 299), 30 + 299 % 200);
  EXPECT_EQ(f.getNumberOfAffiliationId(0), 2);
  EXPECT_EQ(f.getAffiliationId(0, 1), 0xBB);
  EXPECT_EQ(f.getNumOfSchedule(1), 1);
  EXPECT_EQ(f.getStartDate(1, 0), 0xE501);
  EXPECT_EQ(f.getDuration(1, 0), 7);
  EXPECT_EQ(f.getNumOfDetailInformation(1, 0), 1);
  EXPECT_EQ(f.getTransmitterId(1, 0, 0), 0x010203u);
  EXPECT_EQ(f.getNewTransmissionPower(1, 0, 0), 23);
  EXPECT_EQ(f.getTransmitterId(1, 0, 1), 0u);  // no second detail entry
  uint8_t length = 0;
  ASSERT_NE(f.getTextChar(1, &length), nullptr);
  EXPECT_EQ(length, 3);
  CTerrestrialFrequencyInformationModule cut(6);
  // Dropping two bytes leaves one of the second loop's three text bytes, so the text is refused as
  // a whole.
  fill(cut, Bytes(m.begin(), m.end() - 2));
  EXPECT_EQ(cut.getTextChar(1, &length), nullptr);
  CTerrestrialFrequencyInformationModule tiny(6);
  fill(tiny, Bytes{1, 2});
  EXPECT_EQ(tiny.getModuleLength(), 0);
  EXPECT_EQ(tiny.getNumOfNetworkLoop(), 0);
}

TEST(DownloadModules, LogoConversionLimitsAndPaletteChunks) {
  Bytes logo(500, 0);
  uint16_t size = 0;
  ASSERT_EQ(LogoConvertToPng(logo.data(), 500, nullptr, &size), 0u);
  EXPECT_EQ(size, 1548);
  std::vector<uint8_t> out(1548);
  // On input size is the room in the buffer; one byte less than the 1548 needed is refused.
  size = 1547;
  EXPECT_EQ(LogoConvertToPng(logo.data(), 500, out.data(), &size), 0xC0040004u);
  size = 1548;
  EXPECT_EQ(LogoConvertToPng(logo.data(), 500, out.data(), &size), 0u);
  // The signature (8) and the IHDR chunk (25) take 33 bytes, so 32 cannot hold them.
  EXPECT_EQ(LogoConvertToPng(logo.data(), 32, nullptr, &size), 0xC0040004u);  // shorter than the IHDR
  // 64488 bytes, one more than the largest logo whose result fits the 16-bit size. Adding 1048
  // gives 65536, which would wrap to 0, so it has to be refused; 64487 gives exactly 65535.
  Bytes big(65535 - 1048 + 1, 0);
  EXPECT_EQ(LogoConvertToPng(big.data(), static_cast<uint32_t>(big.size()), nullptr, &size), 0xC0040004u);
  EXPECT_EQ(LogoConvertToPng(big.data(), static_cast<uint32_t>(big.size()) - 1, nullptr, &size), 0u);
  EXPECT_EQ(size, 65535);

  const uint8_t* c = LogoPaletteChunks();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + 4), 4), "PLTE");
  EXPECT_EQ(c[3], 0x00);
  // The chunk length is big-endian: 0x0300 is 256 entries of 3 bytes.
  EXPECT_EQ(c[2], 0x03);  // 768 bytes
  const auto red = quarn::broadcast::common_fixed_colour(1);
  // The entries start after 4 bytes of length and 4 of type, and colour 1 is 3 bytes further on.
  EXPECT_EQ(c[8 + 3], red.r);
  EXPECT_EQ(c[8 + 3 * 200], 0);  // entries from 128 on are black
  // PLTE takes 4 + 4 + 768 + 4 = 780 bytes, so tRNS follows it directly.
  const uint8_t* t = c + 780;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 4), 4), "tRNS");
  const uint8_t* alpha = t + 8;
  // The checks sit on both sides of each change: opaque at 7 and clear at 8, opaque at 64 and half
  // transparent at 65, half transparent at 127 and clear at 128.
  EXPECT_EQ(alpha[7], 255);
  EXPECT_EQ(alpha[8], 0);
  EXPECT_EQ(alpha[64], 255);
  EXPECT_EQ(alpha[65], 128);
  EXPECT_EQ(alpha[127], 128);
  EXPECT_EQ(alpha[128], 0);
  for (const uint8_t* chunk : {c, t}) {
    const uint32_t n = uint32_t(chunk[0]) << 24 | chunk[1] << 16 | chunk[2] << 8 | chunk[3];
    // A PNG chunk's CRC covers the type and the data but not the length field: 4 + 768 = 772 bytes
    // for PLTE. It is stored right after the data, at 8 + n.
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), chunk + 4, 4 + n));
    const uint8_t* stored = chunk + 8 + n;
    EXPECT_EQ(uint32_t(stored[0]) << 24 | stored[1] << 16 | stored[2] << 8 | stored[3], crc);
  }
}

}  // namespace
