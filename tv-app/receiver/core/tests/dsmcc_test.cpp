// The DSM-CC carousel component: which PMT streams are carousels, state refusals, a module
// announced by the DII and taken from its DDB sections (notified once, renewed on a version
// change), the same block data with and without a DSM-CC adaptation header, a later PMT that
// drops a stream, the size-then-copy calls, the DDB message fields, and the carousel PIDs
// handed to the platform recorder.
#include <gtest/gtest.h>

#include <vector>

#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_dsmcc.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/core/tests/device_layer.h"

namespace {

using core_test::Bytes;
using core_test::CoreRig;
using core_test::Note;
using core_test::NoteRecorder;
using core_test::Part;
namespace tsgen = quarn::tsgen;

constexpr uint16_t kPmtPid = 0x01F0, kProgramme = 0x0408;
constexpr uint16_t kCarousel = 0x0140, kOther = 0x0141, kNotCarousel = 0x0142;

Bytes dataComponent(uint16_t id) { return {0xFD, 2, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}; }
Bytes tag(uint8_t t) { return {0x52, 1, t}; }
Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes pmt(uint8_t version, bool withOther) {
  std::vector<tsgen::PmtStream> streams = {
      {0x02, 0x0111, {}},
      {0x0D, kCarousel, join(tag(0x40), dataComponent(0x0C))},
      {0x0D, kNotCarousel, join(tag(0x41), dataComponent(0x08))},
  };
  if (withOther) streams.push_back({0x0D, kOther, tag(0x42)});  // no data component descriptor
  return tsgen::pmt(kProgramme, version, 0x0111, {}, streams);
}

struct Rig {
  Rig() {
    dsmcc = rig.get<ICoreAribDsmcc>(15);
    notes = std::make_unique<NoteRecorder>(dsmcc->getNotificationCenter(), 4);
    EXPECT_EQ(dsmcc->start(), 0u);
    rig.server->setPmtPid(kPmtPid);
  }
  ~Rig() { dsmcc->stop(); }
  size_t count(uint32_t type, uint32_t value) {
    size_t n = 0;
    for (const Note& note : notes->notes()) n += note.type == type && note.value == value;
    return n;
  }
  CoreRig rig;
  ICoreAribDsmcc* dsmcc = nullptr;
  std::unique_ptr<NoteRecorder> notes;
};

TEST(CoreDsmcc, PmtStreamsAndStateRefusals) {
  Rig r;
  auto* d = r.dsmcc;
  EXPECT_EQ(d->start(), 0xC0030006u);
  uint32_t size = 7;
  EXPECT_EQ(d->getPmtSize(&size, kProgramme), 0xC0030006u);  // no PMT yet
  const Bytes section = pmt(1, true);
  r.rig.feed({{kPmtPid, section}});
  EXPECT_EQ(r.count(0, kProgramme), 1u);
  ASSERT_EQ(d->getPmtSize(&size, kProgramme), 0u);
  EXPECT_EQ(size, section.size());
  EXPECT_EQ(d->getPmtSize(&size, kProgramme + 1), 0xC0030004u);
  // Size-then-copy: one byte too small gives the needed size.
  std::vector<uint8_t> buffer(section.size());
  uint32_t room = static_cast<uint32_t>(section.size() - 1);
  EXPECT_EQ(d->copyPmtData(buffer.data(), &room, kProgramme), 0xC0030004u);
  EXPECT_EQ(room, section.size());
  ASSERT_EQ(d->copyPmtData(buffer.data(), &room, kProgramme), 0u);
  EXPECT_EQ(buffer, section);

  // Data component 0x08 is no carousel: its tag is not in the table.
  EXPECT_EQ(d->subscribe(uint8_t{0x41}), 0x40030006u);
  ASSERT_EQ(d->subscribe(uint8_t{0x40}), 0u);
  EXPECT_EQ(d->subscribe(kCarousel), 0u);  // already followed
  EXPECT_EQ(d->unsubscribe(kOther), 0x40030004u);
  ASSERT_EQ(d->unsubscribe(uint8_t{0x40}), 0u);
  ASSERT_EQ(d->startCollect(), 0u);
  EXPECT_EQ(d->subscribe(kNotCarousel), 0x40030006u);  // not while collecting
  EXPECT_EQ(d->unsubscribe(kCarousel), 0x40030006u);
  ASSERT_EQ(d->stopCollect(), 0u);
  ASSERT_EQ(d->stop(), 0u);
  EXPECT_FALSE(d->isRunning());
  EXPECT_EQ(d->getPmtSize(&size, kProgramme), 0x40030006u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(d->startCollect(), 0x40030006u);
  EXPECT_EQ(d->stop(), 0u);
}

tsgen::CarouselModule module(uint8_t version, size_t bytes, uint8_t fill) {
  Bytes data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(fill + i);
  return {3, version, data, {}};
}

// The DII announcing the module, then its DDB sections (the DDB manager collects a module by
// the table the DII gave it).
Part announce(const tsgen::CarouselModule& m) {
  const tsgen::CarouselModule modules[] = {m};
  return {{kCarousel, tsgen::dii(0x80000000u | m.version, 0x00000010, 1000, modules)}};
}
Part blocks(const tsgen::CarouselModule& m, uint8_t adaptation) {
  Part p;
  for (auto& s : tsgen::ddb(0x00000010, 1000, m, adaptation)) p.push_back({kCarousel, s});
  return p;
}
void carousel(CoreRig& rig, const tsgen::CarouselModule& m, uint8_t adaptation) {
  rig.feed(announce(m));
  rig.feed(blocks(m, adaptation));
}

// The block data of concatenated DDB sections, read through the message fields.
Bytes blockData(const std::vector<uint8_t>& sections) {
  Bytes out;
  for (size_t at = 0; at + 3 <= sections.size();) {
    const size_t length = 3 + ((sections[at + 1] & 0x0F) << 8 | sections[at + 2]);
    const uint8_t* message = sections.data() + at + 8;
    const uint32_t size = static_cast<uint32_t>(length - 8 - 4);
    EXPECT_EQ(DDB_checkValidity(message, size), 0);
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(DDB_getBlockData(message, size, &data, &n), 0);
    out.insert(out.end(), data, data + n);
    at += length;
  }
  return out;
}

TEST(CoreDsmcc, ModulesFromTheCarousel) {
  for (uint8_t adaptation : {uint8_t{0}, uint8_t{6}}) {
    SCOPED_TRACE(int(adaptation));
    Rig r;
    auto* d = r.dsmcc;
    r.rig.feed({{kPmtPid, pmt(1, true)}});
    ASSERT_EQ(d->startCollect(), 0u);
    const uint32_t value = kCarousel | 0x30000u;
    const auto v2 = module(2, 2500, 0x10);
    carousel(r.rig, v2, adaptation);
    EXPECT_EQ(r.count(1, kCarousel), 1u);
    EXPECT_EQ(r.count(2, value), 1u);
    uint32_t size = 0;
    ASSERT_EQ(d->getDsmccDdbSize(&size, kCarousel, 3), 0u);
    std::vector<uint8_t> bytes(size);
    ASSERT_EQ(d->copyDsmccDdbData(bytes.data(), &size, kCarousel, 3), 0u);
    EXPECT_EQ(blockData(bytes), v2.data);  // the adaptation header never reaches the data
    EXPECT_EQ(d->getDsmccDdbSize(&size, uint8_t{0x40}, 3), 0u);
    EXPECT_EQ(d->getDsmccDdbSize(&size, kCarousel, 4), 0xC0030004u);
    ASSERT_EQ(d->getDsmccDiiSize(&size, kCarousel), 0u);
    EXPECT_GT(size, 0u);

    // A new version is announced: the old data goes, the new blocks are notified once more.
    const auto v3 = module(3, 1200, 0x80);
    r.rig.feed(announce(v3));
    EXPECT_EQ(r.count(2, value), 1u);
    std::vector<uint8_t> none(8);
    uint32_t room = 8;
    EXPECT_EQ(d->copyDsmccDdbData(none.data(), &room, kCarousel, 3), 0xC0030004u);
    r.rig.feed(blocks(v3, adaptation));
    EXPECT_EQ(r.count(2, value), 2u);
    ASSERT_EQ(d->getDsmccDdbSize(&size, kCarousel, 3), 0u);
    bytes.assign(size, 0);
    ASSERT_EQ(d->copyDsmccDdbData(bytes.data(), &size, kCarousel, 3), 0u);
    EXPECT_EQ(blockData(bytes), v3.data);

    // A PMT version without the second carousel stream keeps this one's data.
    r.rig.feed({{kPmtPid, pmt(2, false)}});
    EXPECT_EQ(d->getDsmccDdbSize(&size, kCarousel, 3), 0u);
    EXPECT_EQ(d->getDsmccDiiSize(&size, kOther), 0xC0030004u);
  }
}

// A later PMT that drops the stream being collected clears its data and stops following it.
TEST(CoreDsmcc, PmtDroppingAStream) {
  Rig r;
  auto* d = r.dsmcc;
  r.rig.feed({{kPmtPid, pmt(1, true)}});
  ASSERT_EQ(d->startCollect(), 0u);
  std::vector<tsgen::PmtStream> streams = {{0x0D, kOther, tag(0x42)}};
  r.rig.feed({{kPmtPid, tsgen::pmt(kProgramme, 2, 0x0111, {}, streams)}});
  uint32_t size = 0;
  const auto v2 = module(2, 500, 0);
  carousel(r.rig, v2, 0);
  EXPECT_EQ(r.count(1, kCarousel), 0u);
  EXPECT_EQ(r.count(2, kCarousel | 0x30000u), 0u);
  EXPECT_EQ(d->getDsmccDdbSize(&size, kCarousel, 3), 0xC0030004u);
  EXPECT_EQ(d->getDsmccDiiSize(&size, uint8_t{0x40}), 0x40030006u);
}

TEST(CoreDsmcc, DdbMessageFields) {
  const uint8_t data[] = {0xDE, 0xAD, 0xBE};
  const tsgen::CarouselModule m{0x0102, 7, Bytes(data, data + 3), {}};
  for (uint8_t a : {uint8_t{0}, uint8_t{3}}) {
    const auto s = tsgen::ddb(0x12345678, 16, m, a)[0];
    const uint8_t* msg = s.data() + 8;
    const uint32_t length = static_cast<uint32_t>(s.size() - 12);
    EXPECT_EQ(DDB_checkValidity(msg, length), 0);
    uint8_t adaptation = 0xFF, version = 0;
    uint16_t module = 0, block = 0xFFFF, ml = 0;
    uint32_t id = 0;
    EXPECT_EQ(DDB_getAdaptationLength(msg, length, &adaptation), 0);
    EXPECT_EQ(adaptation, a);
    EXPECT_EQ(DDB_getMessageLength(msg, length, &ml), 0);
    EXPECT_EQ(ml, a + 6 + 3);
    EXPECT_EQ(DDB_getDownloadId(msg, length, &id), 0);
    EXPECT_EQ(id, 0x12345678u);
    EXPECT_EQ(DDB_getModuleId(msg, length, &module), 0);
    EXPECT_EQ(module, 0x0102);
    EXPECT_EQ(DDB_getModuleVersion(msg, length, &version), 0);
    EXPECT_EQ(version, 7);
    EXPECT_EQ(DDB_getBlockNumber(msg, length, &block), 0);
    EXPECT_EQ(block, 0);
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(DDB_getBlockData(msg, length, &p, &n), 0);
    EXPECT_EQ(Bytes(p, p + n), m.data);
    // Cut inside the block data, or a wrong message id: refused.
    EXPECT_EQ(DDB_getBlockData(msg, length - 1, &p, &n), -1);
    EXPECT_EQ(DDB_checkValidity(msg, length - 1), -1);
    Bytes wrong(msg, msg + length);
    wrong[3] = 0x02;
    EXPECT_EQ(DDB_checkValidity(wrong.data(), length), -1);
  }
}

}  // namespace

namespace {

// With a platform layer set the component tells its recorder which PIDs carry DSM-CC data:
// each PMT's carousel streams, none after stop; a second layer is refused while one recorder
// is held, and unsetting the layer gives the recorder back.
TEST(CoreDsmcc, RecorderKeepsTheCarouselPids) {
  core_test::DeviceRig rig;
  core_test::DeviceLayer* layer = rig.layer;
  auto* dsmcc = rig.get<ICoreAribDsmcc>(15);
  ASSERT_EQ(dsmcc->start(), 0u);
  rig.server->setPmtPid(kPmtPid);
  rig.feed({{kPmtPid, pmt(1, true)}});
  EXPECT_EQ(layer->recorded("dsmcc"), (std::vector<uint16_t>{kCarousel, kOther}));
  rig.feed({{kPmtPid, pmt(2, false)}});
  EXPECT_EQ(layer->recorded("dsmcc"), (std::vector<uint16_t>{kCarousel}));
  ASSERT_EQ(dsmcc->stop(), 0u);
  EXPECT_TRUE(layer->recorded("dsmcc").empty());

  // The component behind the interface: one recorder at a time.
  CCoreComponentBase* component = nullptr;
  for (uint32_t i = 0; i < rig.factory->componentCount(); ++i)
    if (CCoreComponentBase* c = rig.factory->getCoreComponentAtIndex(i); c && c->type().componentId == 15) component = c;
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(component->setPDLayer(layer), 0xC0030005u);
  const int held = layer->recorder.count.load();
  EXPECT_GE(held, 1);
  EXPECT_EQ(component->unsetPDLayer(), 0u);
  EXPECT_EQ(layer->recorder.count.load(), held - 1);
  EXPECT_EQ(component->setPDLayer(layer), 0u);  // the layer's own teardown releases it again
}

}  // namespace
