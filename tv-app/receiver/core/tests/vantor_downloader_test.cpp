// The Vantor downloader and what it takes from the channel scanner (the wide area of a narrow
// area code). The downloader runs on a core factory whose tuner and stream are recording
// fakes (the file-fed layer has no tuner): tsgen's BS logo carousels collected module by
// module (42 once per module) with the logos' pixels as drawn, budgets counted down by
// injected TOTs across midnight with 43 once per run, the trigger version-indicator table, and
// the module bytes taken after a DSM-CC adaptation header and never past the module size.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "platform/broadcast/common_fixed_colours.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/downloads.h"
#include "tools/tsgen/jst.h"
#include "tools/tsgen/png.h"
#include "tools/tsgen/sections.h"
#include "tools/tsgen/tests/ts_reader.h"
#include "tv-app/receiver/core/arib_download.h"
#include "tv-app/receiver/core/arib_service_data_storage.h"
#include "tv-app/receiver/core/arib_stream.h"
#include "tv-app/receiver/core/arib_tuner.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/vantor/vantor_area.h"
#include "tv-app/receiver/vantor/vantor_downloader.h"

namespace {

using core_test::Bytes;
using core_test::CoreRig;
using core_test::Note;
using core_test::NoteRecorder;
namespace tsgen = quarn::tsgen;

constexpr uint16_t kSdttPid = 0x0023, kTotPid = 0x0014;

TEST(VantorArea, WideAreaOfNarrowArea) {
  const struct {
    eAreaCode narrow, wide;
  } cases[] = {{9, 63},  {10, 4}, {16, 4}, {17, 0}, {23, 1}, {29, 1}, {30, 0}, {33, 3}, {34, 0}, {38, 3},
               {39, 3},  {40, 2}, {45, 2}, {46, 0}, {47, 5}, {48, 6}, {49, 6}, {50, 0}, {52, 5}, {53, 0},
               {62, 0},  {63, 63}, {-1, 63}, {0, 63}};
  for (const auto& c : cases) EXPECT_EQ(wideAreaContainingNarrowArea(c.narrow), c.wide) << c.narrow;
}

struct FakeTuner : ICoreAribTuner {
  const CCoreComponentType& type() const override { return kind; }
  bool isRunning() override { return false; }
  CLMutex* getLock() override { return &lock; }
  uint32_t setChannel(VantorBroadcastType t, const CVantorChannel* c, bool) override {
    tuned.push_back({t, c ? c->service_id : uint16_t(0)});
    return 0;
  }
  uint32_t start(void (*)(void*), void*, uint32_t) override { return 0; }
  uint32_t stop() override { return 0; }
  uint32_t getSignalIntensity(uint32_t*) override { return 0; }
  uint32_t getSyncState(bool& locked) override {
    locked = true;
    return 0;
  }
  CCoreComponentType kind{0, 1, "fake tuner"};
  CLMutex lock;
  std::vector<std::pair<VantorBroadcastType, uint16_t>> tuned;
};

struct FakeStream : ICoreAribStream {
  const CCoreComponentType& type() const override { return kind; }
  bool isRunning() override { return running; }
  CLMutex* getLock() override { return &lock; }
  uint32_t start() override {
    running = true;
    ++starts;
    return 0;
  }
  uint32_t stop() override {
    running = false;
    return 0;
  }
  CCoreComponentType kind{0, 0, "fake stream"};
  CLMutex lock;
  bool running = false;
  int starts = 0;
};

// The rig's components, with the tuner and the stream replaced by the fakes.
struct Factory : ICoreFactory {
  explicit Factory(ICoreFactory* real) : real(real) {}
  void release() override {}
  uint32_t initialize() override { return 0; }
  void finalize() override {}
  uint32_t setPDLayer(IPDLayer*) override { return 0; }
  uint32_t unsetPDLayer() override { return 0; }
  VantorStandard getVantorStandard() override { return 0; }
  uint32_t getCoreComponentInterfaceWithType(const CCoreComponentType& type, ICoreComponentBase** out) override {
    if (type.componentId == 1) *out = &tuner;
    else if (type.componentId == 0) *out = &stream;
    else return real->getCoreComponentInterfaceWithType(type, out);
    return 0;
  }
  ICoreFactory* real;
  FakeTuner tuner;
  FakeStream stream;
};

struct Rig {
  Rig() : factory(rig.factory) {
    EXPECT_EQ(centre.initialize(44, 0), 0u);
    notes = std::make_unique<NoteRecorder>(&centre, 44);
    downloader = new CVantorDownloader(&status);
    EXPECT_EQ(downloader->initialize(&factory, &centre), 0u);
  }
  ~Rig() {
    downloader->stop();
    downloader->finalize();
    downloader->release();
  }
  // The stored channel list of a type: one TV service and the engineering service.
  void storeChannels(VantorBroadcastType type, uint16_t engineeringSid) {
    auto* storage = rig.get<ICoreAribServiceDataStorage>(4);
    CUList list;
    list.initialize(true);
    auto* tv = new CVantorChannel();
    tv->service_id = 0x0065;
    tv->service_type = 0;
    auto* engineering = new CVantorChannel();
    engineering->service_id = engineeringSid;
    engineering->service_type = 6;
    list.addObjectAtLast(tv);
    list.addObjectAtLast(engineering);
    EXPECT_EQ(storage->setChannelList(type, &list), 0u);
  }
  std::vector<Note> of(uint32_t type) {
    std::vector<Note> out;
    for (const Note& n : notes->notes())
      if (n.type == type) out.push_back(n);
    return out;
  }
  void tot(int64_t jst) { rig.feed({{kTotPid, tsgen::tot(jst, {})}}); }

  CoreRig rig;
  Factory factory;
  CUNotificationCenter centre;
  std::unique_ptr<NoteRecorder> notes;
  CVantorStatus status;
  CVantorDownloader* downloader = nullptr;
};

struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

Png decode(const std::vector<uint8_t>& data) {
  Png out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
  out.width = int(image.width);
  out.height = int(image.height);
  return out;
}

// The first repetition of every distinct section of a PID, in arrival order.
std::vector<Bytes> distinct(const std::vector<tsgen::testing::Packet>& packets, uint16_t pid) {
  std::vector<Bytes> out;
  for (auto& s : tsgen::testing::sections_of(packets, pid))
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  return out;
}

TEST(VantorDownloader, CollectsTheBsLogoCarouselsOfTsgen) {
  const int64_t now = 1797000000;  // a fixed broadcast time
  const tsgen::BroadcastSpec spec = tsgen::default_preset(now);
  tsgen::GenerateOptions options;
  options.seconds = 3;
  options.media = false;
  options.downloads = true;
  const size_t index = 2;  // BS-1, the carrier of the logo carousels
  const tsgen::GeneratedStream stream = tsgen::generate_transport_stream(spec, index, options);
  ASSERT_EQ(stream.error, "");
  std::vector<tsgen::testing::Packet> packets;
  ASSERT_TRUE(tsgen::testing::split_packets(stream.data, 188, packets));
  const tsgen::TransportStreamSpec& ts = spec.streams[index];
  const tsgen::ServiceSpec& carrier = ts.services[1];

  Rig r;
  r.storeChannels(2, 0x0FFF);
  ASSERT_EQ(r.downloader->start(true, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 13, false), 0u);
  ASSERT_EQ(r.factory.tuner.tuned.size(), 1u);
  EXPECT_EQ(r.factory.tuner.tuned[0].second, 0x0FFF);  // the engineering service
  EXPECT_EQ(r.factory.stream.starts, 1);
  r.rig.server->setPmtPid(carrier.pmt_pid);
  r.rig.feed({{carrier.pmt_pid, distinct(packets, carrier.pmt_pid).front()}});
  for (const Bytes& s : distinct(packets, kSdttPid)) r.rig.feed({{kSdttPid, s}});
  // Both logo triggers were accepted (download level 1).
  const auto accepted = r.of(41);
  ASSERT_EQ(accepted.size(), 2u);
  for (const Note& n : accepted) EXPECT_EQ(n.value, 1u << 8);
  for (uint16_t pid : {tsgen::kLogoCarouselPid, tsgen::kCsLogoCarouselPid})
    for (const Bytes& s : distinct(packets, pid)) r.rig.feed({{pid, s}});

  // Notification 42 once per module: the kind, the level and the trigger's new version (1).
  std::multiset<uint32_t> kinds;
  for (const Note& n : r.of(42)) {
    kinds.insert(n.value & 0xFF);
    EXPECT_EQ(n.value >> 8, 1u | 1u << 2) << n.value;
  }
  EXPECT_EQ(kinds, (std::multiset<uint32_t>{11, 13, 16, 19, 21, 24}));
  // Fed again, nothing is reported twice.
  for (const Bytes& s : distinct(packets, tsgen::kLogoCarouselPid)) r.rig.feed({{tsgen::kLogoCarouselPid, s}});
  EXPECT_EQ(r.of(42).size(), 6u);

  // LOGO-02 (48 x 27): one loop per BS service, each the logo tsgen drew for it.
  CLogoDataModuleS module(13);
  ASSERT_EQ(r.downloader->getDownloadedModule(13, &module, 0), 0u);
  EXPECT_EQ(module.getLogoType(), 2);
  std::vector<const tsgen::ServiceSpec*> bs;
  for (const auto& t : spec.streams)
    if (t.wave == tsgen::Wave::kBs)
      for (const auto& s : t.services) bs.push_back(&s);
  ASSERT_EQ(module.getNumberOfLoop(), bs.size());
  for (uint16_t loop = 0; loop < module.getNumberOfLoop(); ++loop) {
    EXPECT_EQ(module.getServiceId(loop, 0), bs[loop]->service_id);
    uint16_t size = 0;
    ASSERT_EQ(module.convertLogoDataToPng(loop, nullptr, &size), 0u);
    std::vector<uint8_t> png(size);
    ASSERT_EQ(module.convertLogoDataToPng(loop, png.data(), &size), 0u);
    const std::string file = quarn::testing::home() + "/logo-" + std::to_string(loop) + ".png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    EXPECT_EQ(std::system(("pngcheck -q '" + file + "' > /dev/null").c_str()), 0);
    const Png picture = decode(png);
    ASSERT_EQ(picture.width, 48);
    ASSERT_EQ(picture.height, 27);
    const auto field = quarn::broadcast::common_fixed_colour(tsgen::common_colour_index(bs[loop]->logo_rgb));
    const uint8_t* centre = &picture.rgba[4 * (13 * 48 + 24)];
    EXPECT_EQ(centre[0], field.r);
    EXPECT_EQ(centre[1], field.g);
    EXPECT_EQ(centre[2], field.b);
    EXPECT_EQ(centre[3], 255);
    EXPECT_EQ(picture.rgba[0], 255);  // the white frame
  }
  uint32_t size = 0;
  EXPECT_EQ(r.downloader->getDownloadedModuleSize(8, &size, 0), 0xC0040028u);  // GENRE never announced
  EXPECT_EQ(r.downloader->getDownloadedModuleSize(25, &size, 0), 0xC004F000u);

  // The kinds never announced keep their 1200 s: 43 comes when the TOTs have counted them
  // down, across midnight (23:50 to 00:10 is 1200 s), and only once.
  const int64_t evening = tsgen::jst_seconds(now) / 86400 * 86400 + 23 * 3600 + 50 * 60;
  r.tot(evening);
  r.tot(evening + 1199);
  EXPECT_TRUE(r.of(43).empty());
  r.tot(evening + 1200);
  EXPECT_EQ(r.of(43).size(), 1u);
  r.tot(evening + 1300);
  EXPECT_EQ(r.of(43).size(), 1u);
  EXPECT_EQ(r.of(43)[0].value, 0u);
  EXPECT_EQ(r.downloader->stop(), 0u);
  EXPECT_FALSE(r.factory.stream.running);
}

// Triggers that arrive before the engineering service's PMT name carousels the DSM-CC
// component cannot follow yet: the PMT, when it comes, starts their collection.
TEST(VantorDownloader, TriggersBeforeThePmtAreCollectedOnceThePmtArrives) {
  const tsgen::BroadcastSpec spec = tsgen::default_preset(1797000000);
  tsgen::GenerateOptions options;
  options.seconds = 3;
  options.media = false;
  options.downloads = true;
  const size_t index = 2;  // BS-1
  const tsgen::GeneratedStream stream = tsgen::generate_transport_stream(spec, index, options);
  ASSERT_EQ(stream.error, "");
  std::vector<tsgen::testing::Packet> packets;
  ASSERT_TRUE(tsgen::testing::split_packets(stream.data, 188, packets));
  const tsgen::ServiceSpec& carrier = spec.streams[index].services[1];

  Rig r;
  r.storeChannels(2, 0x0FFF);
  ASSERT_EQ(r.downloader->start(true, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 13, false), 0u);
  for (const Bytes& s : distinct(packets, kSdttPid)) r.rig.feed({{kSdttPid, s}});
  ASSERT_EQ(r.of(41).size(), 2u);
  for (uint16_t pid : {tsgen::kLogoCarouselPid, tsgen::kCsLogoCarouselPid})
    for (const Bytes& s : distinct(packets, pid)) r.rig.feed({{pid, s}});
  EXPECT_TRUE(r.of(42).empty());  // no carousel followed without the PMT

  r.rig.server->setPmtPid(carrier.pmt_pid);
  r.rig.feed({{carrier.pmt_pid, distinct(packets, carrier.pmt_pid).front()}});
  for (uint16_t pid : {tsgen::kLogoCarouselPid, tsgen::kCsLogoCarouselPid})
    for (const Bytes& s : distinct(packets, pid)) r.rig.feed({{pid, s}});
  std::multiset<uint32_t> kinds;
  for (const Note& n : r.of(42)) kinds.insert(n.value & 0xFF);
  EXPECT_EQ(kinds, (std::multiset<uint32_t>{11, 13, 16, 19, 21, 24}));
}

TEST(VantorDownloader, TriggerVersionIndicators) {
  struct Case {
    uint16_t current;
    uint8_t indicator;
    uint16_t target;
    bool applies;
  } cases[] = {
      {0xFFFF, 3, 5, true}, {4, 0, 5, true},  {4, 1, 5, false}, {6, 1, 5, true}, {5, 1, 5, true},
      {4, 2, 5, true},      {6, 2, 5, false}, {5, 3, 5, true},  {4, 3, 5, false},
  };
  Rig r;
  uint8_t version = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.current << " " << int(c.indicator) << " " << c.target);
    r.notes->clear();
    ASSERT_EQ(r.downloader->start(false, 2, c.current, 0xFFFF, 0xFFFF, 0xFFFF, 13, false), 0u);
    tsgen::SdttContent content;
    content.target_version = c.target;
    content.new_version = 9;
    content.download_level = 1;
    content.version_indicator = c.indicator;
    r.rig.feed({{kSdttPid, tsgen::sdtt(0xFF, 0xFE, version++ & 0x1F, 0x4010, 4, 0x0066, {&content, 1})}});
    EXPECT_EQ(r.of(41).size(), c.applies ? 1u : 0u);
    // A trigger that does not apply gives up the group's kinds: nothing is left, 43 at once.
    EXPECT_EQ(r.of(43).size(), c.applies ? 0u : 1u);
    ASSERT_EQ(r.downloader->stop(), 0u);
  }
  EXPECT_EQ(r.downloader->start(false, 1, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 13, false), 0xC004F000u);
}

// Once finalised and released, the downloader is no longer called by the components, which
// others may still start.
TEST(VantorDownloader, FinalizeWithdrawsTheHandlers) {
  CoreRig rig;
  Factory factory(rig.factory);
  CUNotificationCenter centre;
  ASSERT_EQ(centre.initialize(44, 0), 0u);
  NoteRecorder notes(&centre, 44);
  CVantorStatus status;
  auto* downloader = new CVantorDownloader(&status);
  ASSERT_EQ(downloader->initialize(&factory, &centre), 0u);
  downloader->finalize();
  downloader->release();
  auto* download = rig.get<ICoreAribDownload>(16);
  ASSERT_EQ(download->start(2, false), 0u);
  tsgen::SdttContent content;
  rig.feed({{kSdttPid, tsgen::sdtt(0xFF, 0xFE, 1, 0x4010, 4, 0x0066, {&content, 1})}});
  EXPECT_TRUE(notes.notes().empty());
  EXPECT_EQ(download->stop(), 0u);
}

// One LOGO-02 module on a carousel of its own, its blocks with or without adaptation bytes.
Bytes collectLogoModule(uint8_t adaptation, uint32_t announcedSize, const Bytes& data) {
  constexpr uint16_t kPmtPid = 0x01F1, kCarouselPid = 0x0121;
  constexpr uint8_t kTag = 0x7A;
  constexpr uint32_t kDownloadId = 0x00020001;
  Rig r;
  r.storeChannels(2, 0x0FFF);
  EXPECT_EQ(r.downloader->start(true, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 13, false), 0u);
  r.rig.server->setPmtPid(kPmtPid);
  const tsgen::PmtStream streams[] = {{0x0D, kCarouselPid, tsgen::stream_identifier_descriptor(kTag)}};
  r.rig.feed({{kPmtPid, tsgen::pmt(0x0066, 0, 0x1FFF, {}, streams)}});
  const tsgen::DownloadModuleInfo named[] = {{0x0001, announcedSize, tsgen::module_name_info("LOGO-02")}};
  tsgen::SdttContent content;
  content.descriptors = tsgen::download_content_descriptor_info(kDownloadId, kTag, named);
  r.rig.feed({{kSdttPid, tsgen::sdtt(0xFF, 0xFE, 1, 0x4010, 4, 0x0066, {&content, 1})}});
  const uint16_t block = static_cast<uint16_t>(1024 - adaptation);
  const tsgen::CarouselModule module{0x0001, 1, data, tsgen::module_name_info("LOGO-02")};
  const tsgen::DiiCompatibility compat[] = {{0xFFFE, 0}};
  r.rig.feed({{kCarouselPid, tsgen::dii_compatible(kDownloadId, kDownloadId, block, compat, {&module, 1})}});
  for (const Bytes& s : tsgen::ddb(kDownloadId, block, module, adaptation)) r.rig.feed({{kCarouselPid, s}});
  EXPECT_EQ(r.of(42).size(), 1u);
  CDownloadedModule out(13);
  EXPECT_EQ(r.downloader->getDownloadedModule(13, &out, 0), 0u);
  return Bytes(out.data(), out.data() + out.size());
}

TEST(VantorDownloader, ModuleBytesSkipTheAdaptationHeaderAndStopAtTheModuleSize) {
  Bytes data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  const uint32_t size = static_cast<uint32_t>(data.size());
  EXPECT_EQ(collectLogoModule(0, size, data), data);
  EXPECT_EQ(collectLogoModule(4, size, data), data);
  // A trigger that announces less than the carousel carries: the module ends at its size.
  EXPECT_EQ(collectLogoModule(4, size - 10, data), Bytes(data.begin(), data.end() - 10));
}

}  // namespace
