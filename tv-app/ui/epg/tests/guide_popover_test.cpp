// The information popover's immediate reservation against the reservation manager over a fake
// tuner: the reservation it builds, each refusal's message key in order, no second reservation
// of a reserved programme, and overlaps refused on a one-tuner model only.
#include "platform/foundation/value.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/ui/epg/epg_item_info.h"
#include "tv-app/ui/reservations/tests/reservation_fixture.h"

namespace reservation_test {
namespace {

using mirsk::epgReserveWithoutConfirmation;

class Popover : public Reservations {
 protected:
  int64_t number(const quarn::Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? -1 : it->second.to_integer();
  }
};

TEST_F(Popover, TheImmediateReservationIsBuiltCheckedAndStoredOnce) {
  const auto wednesday = programme(jst(2, 21), 3600, 100, "番組");
  const struct {
    uint8_t storage;
    const char* key;
  } refusals[] = {{0, "RS-EA-002"}, {1, "RS-EA-007"}};
  for (const auto& r : refusals) {
    tuner.storageState = r.storage;
    EXPECT_EQ(epgReserveWithoutConfirmation(wednesday, manager(), false), r.key);
  }
  EXPECT_EQ(manager().count(), 0u);
  tuner.storageState = 2;
  tuner.freeMegabytes = 1;
  EXPECT_EQ(epgReserveWithoutConfirmation(wednesday, manager(), false), "RS-EA-001");
  tuner.freeMegabytes = 1000000;
  tuner.refuse = true;
  EXPECT_EQ(epgReserveWithoutConfirmation(wednesday, manager(), false), "RS-EA-xxx");
  tuner.refuse = false;

  EXPECT_EQ(epgReserveWithoutConfirmation(wednesday, manager(), false), "");
  ASSERT_EQ(manager().count(), 1u);
  const quarn::Dictionary info = manager().reservationItems().front()->info();
  EXPECT_EQ(number(info, "type"), 2);
  EXPECT_EQ(number(info, "eventId"), 100);
  EXPECT_EQ(number(info, "repeatWeekDay"), 8);  // Wednesday
  EXPECT_EQ(number(info, "repeatCount"), 1);
  EXPECT_EQ(number(info, "timeMigration"), 1);
  EXPECT_EQ(number(info, "serviceId"), kSid);
  // Reserved already: nothing more, no message.
  const size_t calls = tuner.calls.size();
  EXPECT_EQ(epgReserveWithoutConfirmation(wednesday, manager(), false), "");
  EXPECT_EQ(manager().count(), 1u);
  EXPECT_EQ(tuner.calls.size(), calls);
}

TEST_F(Popover, OverlapsAreRefusedOnOneTunerOnly) {
  tuner.storageState = 2;
  ASSERT_EQ(epgReserveWithoutConfirmation(programme(jst(2, 21), 3600, 100, "番組"), manager(), false), "");
  // Another service at the same time.
  const auto other = programme(jst(2, 21), 3600, 200, "裏番組", 0x0408);
  EXPECT_EQ(epgReserveWithoutConfirmation(other, manager(), false), "RS-EA-004");
  EXPECT_EQ(manager().count(), 1u);
  pair("NTX-B900T");
  ASSERT_TRUE(mirsk::ProductNameManager::sharedInstance().isMultiRecSupported());
  EXPECT_EQ(epgReserveWithoutConfirmation(other, manager(), true), "");
  EXPECT_EQ(manager().count(), 2u);
  mirsk::ProductNameManager::resetSharedInstance();
}

}  // namespace
}  // namespace reservation_test
