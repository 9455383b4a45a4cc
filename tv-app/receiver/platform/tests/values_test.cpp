// Geometry values, the control settings' section time-out, the component holder's default
// component and the transcode settings' order check.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tv-app/receiver/platform/component_holder.h"
#include "tv-app/receiver/platform/control_setting_loader.h"
#include "tv-app/receiver/platform/geometry.h"
#include "tv-app/receiver/platform/transcode_settings.h"

namespace {

TEST(Geometry, RectFromPointAndSizeEqualsRectFromValues) {
  EXPECT_EQ(CURect(CUPoint(1, 2), CUSize(3, 4)), CURect(1, 2, 3, 4));
  EXPECT_NE(CURect(1, 2, 3, 4), CURect(1, 2, 4, 3));
  EXPECT_EQ(CURect(), CURect(0, 0, 0, 0));
  EXPECT_NE(CURange(1, 2), CURange(2, 1));
  CUPoint p(5, 6);
  CUPoint q = p;
  EXPECT_EQ(q, p);
  EXPECT_NE(CUSize(1, 2), CUSize(2, 1));
}

TEST(ControlSettingLoader, HoldsSevenSeconds) {
  ControlSettingLoader loader;
  EXPECT_EQ(loader.GetSectionTimeout(), 7000u);
}

TEST(ComponentHolder, DefaultIsLowestTagAmongTheFirstEight) {
  ComponentHolder holder;
  EXPECT_FALSE(holder.isDefaultComponent(0x100));  // empty holder

  const VantorComponent three[] = {{0x12, 0x112}, {0x10, 0x110}, {0x11, 0x111}};
  holder.setComponent(three, 3);
  EXPECT_TRUE(holder.isDefaultComponent(0x110));
  EXPECT_FALSE(holder.isDefaultComponent(0x112));
  EXPECT_FALSE(holder.isDefaultComponent(0x111));
  EXPECT_FALSE(holder.isDefaultComponent(0x200));  // not held

  // Ten records: the last two (with the lowest tags) are dropped.
  std::vector<VantorComponent> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({static_cast<uint8_t>(0x20 - i), static_cast<uint16_t>(0x300 + i)});
  holder.setComponent(ten.data(), 10);
  EXPECT_TRUE(holder.isDefaultComponent(0x307));   // tag 0x19, lowest of the first eight
  EXPECT_FALSE(holder.isDefaultComponent(0x309));  // ninth and tenth are not held
  EXPECT_FALSE(holder.isDefaultComponent(0x308));

  // Replacing with fewer records forgets the old ones.
  holder.setComponent(three, 1);
  EXPECT_TRUE(holder.isDefaultComponent(0x112));
  EXPECT_FALSE(holder.isDefaultComponent(0x307));
  holder.setComponent(nullptr, 0);
  EXPECT_FALSE(holder.isDefaultComponent(0x112));
}

TEST(ComponentHolder, ConcurrentWriterAndReaders) {
  ComponentHolder holder;
  const VantorComponent a[] = {{0x10, 0x110}, {0x11, 0x111}};
  const VantorComponent b[] = {{0x11, 0x111}, {0x10, 0x110}};
  std::vector<std::thread> readers;
  std::atomic<bool> stop{false};
  for (int i = 0; i < 2; ++i)
    readers.emplace_back([&] {
      while (!stop) (void)holder.isDefaultComponent(0x111);
    });
  for (int i = 0; i < 2000; ++i) holder.setComponent(i % 2 ? a : b, 2);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_TRUE(holder.isDefaultComponent(0x110));
}

TEST(TranscodeSettings, QualityOrderIsChecked) {
  TranscodeSettings s;
  uint32_t a = 0, b = 0, c = 0, d = 0;
  TranscodeResolution r = -1;
  ASSERT_EQ(s.getVideoQualInRaw(&a, &b, &c, &d, &r), 0u);
  EXPECT_EQ((std::vector<uint32_t>{a, b, c, d}), (std::vector<uint32_t>{6000, 6000, 5000, 5500}));
  EXPECT_EQ(r, 0);
  AudioDualMono_t mono = 0;
  ASSERT_EQ(s.getAudioDualMono(&mono), 0u);
  EXPECT_EQ(mono, 1);

  const struct {
    uint32_t a, b, c, d;
    bool accepted;
  } cases[] = {
      {6000, 6000, 5000, 5500, true},  {7000, 6000, 5000, 5500, false}, {6000, 6000, 5500, 5500, false},
      {6000, 6000, 5000, 6000, false}, {100, 9000, 1, 2, true},         {0, 0, 0, 0, false},
  };
  for (const auto& k : cases) {
    TranscodeSettings t;
    EXPECT_EQ(t.setVideoQualInRaw(k.a, k.b, k.c, k.d, 2), k.accepted ? 0u : TranscodeSettings::kInvalid)
        << k.a << " " << k.b << " " << k.c << " " << k.d;
    ASSERT_EQ(t.getVideoQualInRaw(&a, &b, &c, &d, &r), 0u);
    if (k.accepted) {
      EXPECT_EQ((std::vector<uint32_t>{a, b, c, d}), (std::vector<uint32_t>{k.a, k.b, k.c, k.d}));
      EXPECT_EQ(r, 2);
    } else {
      EXPECT_EQ(a, 6000u);  // nothing changed
      EXPECT_EQ(d, 5500u);
      EXPECT_EQ(r, 0);
    }
  }
  EXPECT_EQ(s.getVideoQualInRaw(&a, nullptr, &c, &d, &r), TranscodeSettings::kInvalid);
}

}  // namespace
