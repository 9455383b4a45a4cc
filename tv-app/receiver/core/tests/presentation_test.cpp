// The Vantor presentation: its five objects created by initialize (the browser's answer is
// the presentation's, even when the media objects find no handler), handed out with a
// reference by the queries, started and stopped together, and given up by finalize.
#include <gtest/gtest.h>

#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/core/tests/device_layer.h"
#include "tv-app/receiver/vantor/vantor_presentation.h"

namespace {

TEST(VantorPresentation, ObjectsQueriesAndStartStop) {
  core_test::DeviceRig rig;
  CUNotificationCenter centre;
  ASSERT_EQ(centre.initialize(40, 0), 0u);
  CVantorStatus status;
  auto* p = new CVantorPresentation(&status);
  IVantorAudio* audio = nullptr;
  EXPECT_EQ(p->queryAudioInterface(&audio), 0xC0040005u);  // nothing before initialize
  ASSERT_EQ(p->initialize(rig.factory, &centre), 0u);

  ASSERT_EQ(p->queryAudioInterface(&audio), 0u);
  EXPECT_EQ(audio->getRefCount(), 2u);
  IVantorVideo* video = nullptr;
  IVantorSubtitle* subtitle = nullptr;
  IVantorTextSuper* text = nullptr;
  IVantorBrowser* browser = nullptr;
  ASSERT_EQ(p->queryVideoInterface(&video), 0u);
  ASSERT_EQ(p->querySubtitleInterface(&subtitle), 0u);
  ASSERT_EQ(p->queryTextSuperInterface(&text), 0u);
  ASSERT_EQ(p->queryBrowserInterface(&browser), 0u);
  EXPECT_EQ(browser->getRefCount(), 2u);

  EXPECT_EQ(p->startPresentation(), 0u);
  EXPECT_EQ(p->stopPresentation(), 0u);

  // finalize gives up the presentation's references; the callers' stay valid until released.
  EXPECT_EQ(p->finalize(), 0u);
  EXPECT_EQ(audio->getRefCount(), 1u);
  EXPECT_EQ(browser->getRefCount(), 1u);
  EXPECT_EQ(p->queryVideoInterface(&video), 0xC0040005u);
  for (auto* o : {static_cast<CVantorUnknown*>(static_cast<CVantorAudio*>(audio)),
                  static_cast<CVantorUnknown*>(static_cast<CVantorVideo*>(video)),
                  static_cast<CVantorUnknown*>(static_cast<CVantorSubtitle*>(subtitle)),
                  static_cast<CVantorUnknown*>(static_cast<CVantorTextSuper*>(text)),
                  static_cast<CVantorUnknown*>(static_cast<CVantorBrowser*>(browser))})
    o->release();
  p->release();
}

struct EmptyFactory : ICoreFactory {
  void release() override {}
  uint32_t initialize() override { return 0; }
  void finalize() override {}
  uint32_t setPDLayer(IPDLayer*) override { return 0; }
  uint32_t unsetPDLayer() override { return 0; }
  VantorStandard getVantorStandard() override { return 0; }
  uint32_t getCoreComponentInterfaceWithType(const CCoreComponentType&, ICoreComponentBase** out) override {
    *out = nullptr;
    return 0xC0030002u;
  }
};

TEST(VantorPresentation, TheBrowsersAnswerWithoutComponents) {
  EmptyFactory factory;
  CUNotificationCenter centre;
  ASSERT_EQ(centre.initialize(40, 0), 0u);
  CVantorStatus status;
  CVantorPresentation p(&status);
  EXPECT_EQ(p.initialize(&factory, &centre), 0xC0030002u);
  IVantorTextSuper* text = nullptr;
  ASSERT_EQ(p.queryTextSuperInterface(&text), 0u);  // created all the same
  text->release();
  IVantorBrowser* browser = nullptr;
  ASSERT_EQ(p.queryBrowserInterface(&browser), 0u);
  unsigned size = 0;
  EXPECT_EQ(browser->getPmtSize(&size, 1), 0xC0040021u);
  browser->release();
}

}  // namespace
