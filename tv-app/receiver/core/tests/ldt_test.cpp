// Linked description collection: the LDT collector handing complete LDTs to the scan, the scan
// appending an array per original service and rebuilding it in place, the inactive scan, the
// 16-descriptor cut and the unreadable-descriptor failure of the description builder, and the
// bounds of the system management descriptor's identification info.
#include <gtest/gtest.h>

#include <vector>

#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_ldt_collector.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/sections/descriptor_parsers.h"

namespace {

using core_test::Bytes;
using core_test::CoreRig;
namespace tsgen = quarn::tsgen;

constexpr uint16_t kTsid = 0x7FE1, kOnid = 0x0004;

struct Handler : CVantorLdtUpdateHandler {
  void update(uint16_t osid) override { calls.push_back(osid); }
  std::vector<uint16_t> calls;
};

Bytes extended(uint8_t number, char text) {
  return {0x4E, 8, static_cast<uint8_t>(number << 4), 'j', 'p', 'n', 0, 2, static_cast<uint8_t>(text), 'x'};
}

Bytes descriptors(int n) {
  Bytes d;
  for (int i = 0; i < n; ++i) {
    const Bytes one = extended(static_cast<uint8_t>(i & 0x0F), static_cast<char>('a' + i));
    d.insert(d.end(), one.begin(), one.end());
  }
  return d;
}

Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The text byte of descriptor i of a description.
uint8_t textOf(const CVantorLdtDescription* d, uint32_t i) {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  d->descriptor(i)->getPrivateData(&bytes, &size);
  return size > 8 ? bytes[8] : 0;
}

TEST(CoreLdtCollector, CollectsIntoTheScanAndRebuildsInPlace) {
  CoreRig rig;
  auto* c = rig.get<ICoreAribLdtCollector>(18);
  ASSERT_NE(c, nullptr);
  Handler handler;
  CVantorLdtScan scan(&handler);
  ASSERT_EQ(scan.initialize(), 0u);
  EXPECT_EQ(c->stop(), 0xC0030008u);
  ASSERT_EQ(c->start(kTsid, &scan), 0u);
  EXPECT_TRUE(c->isRunning());
  EXPECT_EQ(c->start(kTsid, &scan), 0xC0030008u);

  const tsgen::LdtDescription first[] = {{0x0001, descriptors(2)}, {0x0002, descriptors(1)}};
  // Inactive: nothing is kept and no handler is called.
  rig.feed({{0x0025, tsgen::ldt(0x0400, kTsid, kOnid, 1, first)}});
  EXPECT_EQ(scan.getLdtArray(0x0400), nullptr);
  EXPECT_TRUE(handler.calls.empty());

  scan.setActive(true);
  rig.feed({{0x0025, tsgen::ldt(0x0400, kTsid, kOnid, 2, first)}});
  ASSERT_EQ(handler.calls, (std::vector<uint16_t>{0x0400}));
  CVantorLdtArray* array = nullptr;
  {
    CLLocker list(scan.listLock());
    array = scan.getLdtArray(0x0400);
    ASSERT_NE(array, nullptr);
    CLLocker guard(array->lock());
    EXPECT_EQ(array->getCountOfLdtDescription(), 2u);
    const CVantorLdtDescription* d = array->getDescriptionWith(0x0001);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->getCount(), 2u);
    EXPECT_EQ(textOf(d, 1), 'b');
    EXPECT_EQ(array->getDescriptionWith(0x0009), nullptr);
  }

  // A new version of the same table rebuilds the same array; another service gets its own.
  const tsgen::LdtDescription second[] = {{0x0003, descriptors(3)}};
  rig.feed({{0x0025, tsgen::ldt(0x0400, kTsid, kOnid, 3, second)}});
  rig.feed({{0x0025, tsgen::ldt(0x0401, kTsid, kOnid, 1, first)}});
  EXPECT_EQ(handler.calls, (std::vector<uint16_t>{0x0400, 0x0400, 0x0401}));
  {
    CLLocker list(scan.listLock());
    EXPECT_EQ(scan.getLdtArray(0x0400), array);
    EXPECT_EQ(array->getCountOfLdtDescription(), 1u);
    EXPECT_EQ(array->getDescriptionWith(0x0001), nullptr);
    ASSERT_NE(array->getDescriptionWith(0x0003), nullptr);
    EXPECT_EQ(array->getDescriptionWith(0x0003)->getCount(), 3u);
    ASSERT_NE(scan.getLdtArray(0x0401), nullptr);
  }
  ASSERT_EQ(c->stop(), 0u);
  EXPECT_FALSE(c->isRunning());
  rig.feed({{0x0025, tsgen::ldt(0x0402, kTsid, kOnid, 1, first)}});
  EXPECT_EQ(handler.calls.size(), 3u);
  scan.clear();
  EXPECT_EQ(scan.getLdtArray(0x0400), nullptr);
  scan.finalize();
}

// The builder over sections held here: the 16-descriptor cut, and an entry whose first
// descriptor does not fit its loop failing the whole set.
TEST(CoreLdtCollector, BuildingDescriptions) {
  struct Case {
    const char* name;
    std::vector<tsgen::LdtDescription> entries;
    uint32_t result, descriptions, first_count;
  };
  const Bytes truncated = {0x4E, 0x20, 0x00, 'j'};
  const std::vector<Case> cases = {
      {"twenty descriptors keep sixteen", {{0x0010, descriptors(20)}}, 0, 1, 16},
      {"unreadable first descriptor", {{0x0010, descriptors(2)}, {0x0011, truncated}}, 0xC0040008u, 0, 0},
      {"reading stops at the first that does not fit", {{0x0010, join(descriptors(3), truncated)}}, 0, 1, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes section = tsgen::ldt(0x0400, kTsid, kOnid, 1, k.entries);
    const uint8_t* address = section.data();
    const uint32_t length = static_cast<uint32_t>(section.size());
    const CLdt view(&address, &length);
    const CLdt* views[] = {&view};
    CVantorLdtArray array(0x0400);
    ASSERT_EQ(array.init(), 0u);
    EXPECT_EQ(array.set(views, 1), k.result);
    EXPECT_EQ(array.getCountOfLdtDescription(), k.descriptions);
    if (k.descriptions > 0) {
      const CVantorLdtDescription* d = array.getDescriptionWith(0x0010);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->getCount(), k.first_count);
      EXPECT_EQ(textOf(d, k.first_count - 1), 'a' + k.first_count - 1);
    }
    EXPECT_EQ(array.set(views, 0), 0u);  // no sections: emptied
    EXPECT_EQ(array.getCountOfLdtDescription(), 0u);
  }
  CVantorLdtDescription none(1, 0);
  EXPECT_EQ(none.alloc(), 0xC0040008u);
}

TEST(CoreLdtCollector, SystemManagementIdentificationInfo) {
  const uint8_t d[] = {0xFE, 4, 0x41, 0x02, 0xAA, 0xBB};
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(SystemManagementDescriptor_getAdditionalIdentificationInfo(d, 6, &p, &n), 0);
  EXPECT_EQ(p, d + 4);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(SystemManagementDescriptor_getAdditionalIdentificationInfo(d, 5, &p, &n), -1);
}

}  // namespace
