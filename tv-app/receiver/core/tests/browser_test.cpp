// The data-broadcast browser over the DSM-CC component: updates become types 30-33 only while
// the browser is started, operations answer 0xC0040021 without a component, a factory's lookup
// failure is answered; the synchronised PES checks.
#include <gtest/gtest.h>

#include <vector>

#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_dsmcc.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/vantor/vantor_browser.h"

namespace {

using core_test::Bytes;
using core_test::CoreRig;
using core_test::Note;
using core_test::NoteRecorder;
namespace tsgen = quarn::tsgen;

constexpr uint16_t kPmtPid = 0x01F0, kProgramme = 0x0408;

Bytes pmt(uint8_t version) {
  std::vector<tsgen::PmtStream> streams = {{0x0D, 0x0140, {0x52, 1, 0x40}}};
  return tsgen::pmt(kProgramme, version, 0x0111, {}, streams);
}

TEST(VantorBrowser, UpdatesPostOnlyWhileStarted) {
  CoreRig rig;
  CUNotificationCenter centre;
  ASSERT_EQ(centre.initialize(40, 0), 0u);
  NoteRecorder notes(&centre, 40);
  CVantorStatus status;
  auto* browser = new CVantorBrowser(&status);
  ASSERT_EQ(browser->initialize(rig.factory, &centre), 0u);
  rig.server->setPmtPid(kPmtPid);

  // The component runs before the browser starts: its PMT posts nothing.
  auto* dsmcc = rig.get<ICoreAribDsmcc>(15);
  NoteRecorder component(dsmcc->getNotificationCenter(), 4);
  ASSERT_EQ(dsmcc->start(), 0u);
  rig.server->setPmtPid(kPmtPid);
  rig.feed({{kPmtPid, pmt(1)}});
  EXPECT_TRUE(notes.notes().empty());

  // start sets the flag, then starts the component (already running here: its answer).
  EXPECT_EQ(browser->start(), 0xC0030006u);
  rig.feed({{kPmtPid, pmt(2)}});
  auto got = notes.notes();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, 30u);
  EXPECT_EQ(got[0].value, kProgramme);
  unsigned size = 0;
  EXPECT_EQ(browser->getPmtSize(&size, kProgramme), 0u);
  EXPECT_EQ(size, pmt(2).size());
  std::vector<uint8_t> copy(size);
  EXPECT_EQ(browser->copyPmtData(copy.data(), &size, kProgramme), 0u);
  EXPECT_EQ(copy, pmt(2));
  EXPECT_EQ(browser->getDsmccDiiSize(&size, 0x0140), dsmcc->getDsmccDiiSize(&size, uint16_t(0x0140)));

  // After stop (which stops the component) updates post nothing.
  ASSERT_EQ(browser->stop(), 0u);
  EXPECT_FALSE(dsmcc->isRunning());
  ASSERT_EQ(dsmcc->start(), 0u);
  rig.server->setPmtPid(kPmtPid);
  rig.feed({{kPmtPid, pmt(3)}});
  EXPECT_EQ(component.notes().size(), 3u);  // the component did post all three
  EXPECT_EQ(notes.notes().size(), 1u);

  // After finalize the component no longer calls the browser.
  browser->finalize();
  browser->release();
  rig.feed({{kPmtPid, pmt(4)}});
  EXPECT_EQ(notes.notes().size(), 1u);
  dsmcc->stop();
}

struct NoDsmccFactory : ICoreFactory {
  void release() override {}
  uint32_t initialize() override { return 0; }
  void finalize() override {}
  uint32_t setPDLayer(IPDLayer*) override { return 0; }
  uint32_t unsetPDLayer() override { return 0; }
  VantorStandard getVantorStandard() override { return 0; }
  uint32_t getCoreComponentInterfaceWithType(const CCoreComponentType&, ICoreComponentBase** out) override {
    *out = nullptr;
    return answer;
  }
  uint32_t answer = 0xC0030002u;
};

TEST(VantorBrowser, WithoutComponent) {
  CVantorStatus status;
  CUNotificationCenter centre;
  ASSERT_EQ(centre.initialize(40, 0), 0u);
  NoDsmccFactory factory;
  CVantorBrowser failing(&status);
  EXPECT_EQ(failing.initialize(&factory, &centre), 0xC0030002u);
  factory.answer = 0;
  CVantorBrowser missing(&status);
  EXPECT_EQ(missing.initialize(&factory, &centre), 0xC0040005u);
  unsigned size = 0;
  uint8_t byte = 0;
  EXPECT_EQ(missing.getPmtSize(&size, 1), 0xC0040021u);
  EXPECT_EQ(missing.start(), 0xC0040021u);
  EXPECT_EQ(missing.stop(), 0xC0040021u);
  EXPECT_EQ(missing.copyDsmccDdbData(&byte, &size, 1, 2), 0xC0040021u);
  EXPECT_EQ(missing.subscribe(uint16_t(0x100)), 0xC0040021u);
  EXPECT_EQ(missing.finalize(), 0u);
}

TEST(VantorBrowser, SynchronizedPesData) {
  struct Case {
    Bytes data;
    int32_t valid;
    int32_t bytesAnswer;
    uint32_t count;
  } cases[] = {
      {{0x80, 0xFF, 0x00}, 0, 1, 0},           // header only: valid, no data bytes
      {{0x81, 0xFF, 0x01, 0xAA, 0x42}, 0, 0, 1},
      {{0x82, 0xFF, 0x00, 0x42}, -1, 0, 1},    // another data identifier
      {{0x80, 0xFF, 0x03, 0x00}, -1, 1, 0},    // the header does not fit
      {{0x80, 0xFF}, -1, 1, 0},
  };
  for (const Case& c : cases) {
    int32_t result = 7;
    EXPECT_EQ(SynchronizedPesData_checkValidity(c.data.data(), uint32_t(c.data.size()), &result), 0);
    EXPECT_EQ(result, c.valid);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    uint32_t count = 9;
    EXPECT_EQ(SynchronizedPesData_getSynchronizedPesDataByte(c.data.data(), uint32_t(c.data.size()), &bytes, &count),
              c.bytesAnswer);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(bytes == nullptr, c.count == 0);
  }
  int32_t result = 0;
  EXPECT_EQ(SynchronizedPesData_checkValidity(nullptr, 3, &result), -1);
  const uint8_t one = 0x80;
  EXPECT_EQ(SynchronizedPesData_checkValidity(&one, 0, &result), -1);

}

}  // namespace
