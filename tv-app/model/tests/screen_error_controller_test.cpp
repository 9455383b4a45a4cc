// The screen-error controller fed by the engine's notifications on the default centre, its
// timers on a hand-driven scheduler: the list by priority, the self-dismissing errors (also
// when reported again, and when reported from a thread without a run loop), the no-contract
// flag, refused one-segment reports, the held E202 of the "NTX-A220CW" tuner, the receiver
// information messages and the notifications that empty the list.
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/screen_error_controller.h"
#include "tv-app/remote/product_name_manager.h"

using namespace mirsk;

namespace {

class ScreenErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::NotificationCenter::reset_default();
    ProductNameManager::resetSharedInstance();
    errors_.emplace(nullptr, clock);
    errors_->observeCurrentError([this](const std::optional<ScreenError>&, const std::optional<ScreenError>& now) {
      shown.push_back(now ? now->mainCode() : 0);
    });
  }
  void TearDown() override {
    errors_.reset();
    ProductNameManager::resetSharedInstance();
    quarn::NotificationCenter::reset_default();
  }

  ScreenErrorController& errors() { return *errors_; }
  // The code of the error to show, 0 for none.
  uint32_t current() {
    const std::optional<ScreenError> e = errors().currentError();
    return e ? e->mainCode() : 0;
  }
  static void tunerReports(std::vector<uint32_t> codes, bool oneseg = false) {
    quarn::Array list;
    for (uint32_t c : codes) list.emplace_back(int64_t{c});
    quarn::NotificationCenter::default_center().post(
        kTunerErrorStateUpdateNotification, nullptr,
        quarn::Dictionary{{"InfoType", 3}, {"MainCodes", std::move(list)}, {"Action", 0}, {"isFromOneseg", oneseg}});
  }
  static void information(const char* name, uint32_t code, int action) {
    quarn::NotificationCenter::default_center().post(
        name, nullptr, quarn::Dictionary{{"MainCode", code}, {"Action", action}, {"isFromOneseg", false}});
  }

  quarn::ui::ManualScheduler clock;
  std::optional<ScreenErrorController> errors_;
  // The error to show at each assignment (0 for none).
  std::vector<uint32_t> shown;
};

TEST_F(ScreenErrors, TheMostImportantErrorShowsAndSelfDismissingOnesLeaveFiveSecondsAfterListing) {
  errors().pushErrorWithMainCode(0xE200, false);
  clock.advance(1);
  errors().pushErrorWithMainCode(0xE202, false);
  EXPECT_EQ(current(), 0xE202u);
  EXPECT_EQ(errors().errorCodes(), (std::vector<uint32_t>{0xE202, 0xE200}));
  clock.advance(3.9);
  EXPECT_EQ(errors().errorCodes().size(), 2u);
  clock.advance(0.1);
  EXPECT_EQ(errors().errorCodes(), std::vector<uint32_t>{0xE202});
  EXPECT_EQ(current(), 0xE202u);
  // E202 stays; E204 and E210 leave too, each five seconds after it was listed.
  errors().pushErrorWithMainCode(0xE210, false);
  errors().pushErrorWithMainCode(0xE204, false);
  errors().pushErrorWithMainCode(0xE201, false);
  EXPECT_EQ(errors().errorCodes(), (std::vector<uint32_t>{0xE202, 0xE204, 0xE210, 0xE201}));
  clock.advance(10);
  EXPECT_EQ(errors().errorCodes(), (std::vector<uint32_t>{0xE202, 0xE201}));
  EXPECT_EQ(clock.pendingTimers(), 0u);
  // Removing the shown error shows the next one.
  errors().removeErrorWithMainCode(0xE202);
  EXPECT_EQ(current(), 0xE201u);
}

TEST_F(ScreenErrors, AnErrorReportedAgainStaysFiveSecondsFromTheLaterReport) {
  tunerReports({0xE200});
  clock.advance(3);
  tunerReports({0xE200});
  // The first report's timer does not take the later listing of its code.
  clock.advance(2);
  EXPECT_EQ(current(), 0xE200u);
  clock.advance(2.9);
  EXPECT_EQ(current(), 0xE200u);
  clock.advance(0.1);
  EXPECT_EQ(current(), 0u);
  EXPECT_TRUE(errors().errorCodes().empty());
}

TEST_F(ScreenErrors, ReportsFromAThreadWithoutARunLoopDismissOnTheMainScheduler) {
  std::thread engine([] { tunerReports({0xE204, 0xE203}); });
  engine.join();
  EXPECT_EQ(current(), 0xE204u);
  clock.advance(5);
  EXPECT_EQ(current(), 0xE203u);
  EXPECT_EQ(errors().errorCodes(), std::vector<uint32_t>{0xE203});
}

TEST_F(ScreenErrors, NoContractErrorsAreFlaggedButNotShown) {
  tunerReports({0xA103});
  EXPECT_EQ(current(), 0u);
  EXPECT_TRUE(errors().isNoContract());
  tunerReports({0xA103, 0xE200});
  EXPECT_EQ(current(), 0xE200u);
  EXPECT_TRUE(errors().isNoContract());
  // E200 leaves: the first error left is shown whatever its kind, and the flag stays.
  clock.advance(5);
  EXPECT_EQ(current(), 0xA103u);
  EXPECT_TRUE(errors().isNoContract());
  tunerReports({0xA102});
  EXPECT_EQ(current(), 0xA102u);
  EXPECT_FALSE(errors().isNoContract());
  // A code outside the table is listed with no message and the lowest priority.
  tunerReports({0x1234, 0xE203});
  EXPECT_EQ(current(), 0xE203u);
  EXPECT_EQ(errors().errorCodes(), (std::vector<uint32_t>{0xE203, 0x1234}));
}

TEST_F(ScreenErrors, OneSegmentReportsAndCodesAlreadyListedChangeNothing) {
  EXPECT_FALSE(errors().isValidErrorCode(0xEC21, true));
  EXPECT_FALSE(errors().isValidErrorCode(0xE202, true));
  EXPECT_TRUE(errors().isValidErrorCode(0xEC21, false));
  errors().pushErrorWithMainCode(0xE202, true);
  tunerReports({0xE202, 0xEC22}, true);
  EXPECT_TRUE(errors().errorCodes().empty());
  errors().pushErrorWithMainCode(0xE203, false);
  const size_t told = shown.size();
  errors().pushErrorWithMainCode(0xE203, false);
  EXPECT_EQ(shown.size(), told);
  // An update lists a code once for each time the array holds it.
  tunerReports({0xE201, 0xE201});
  EXPECT_EQ(errors().errorCodes(), (std::vector<uint32_t>{0xE201, 0xE201}));
  // A report without codes is ignored.
  quarn::NotificationCenter::default_center().post(kTunerErrorStateUpdateNotification, nullptr,
                                                   quarn::Dictionary{{"InfoType", 3}});
  EXPECT_EQ(errors().errorCodes().size(), 2u);
}

TEST_F(ScreenErrors, TheNtxA220cwTunerHoldsAnE202ReportForEightSeconds) {
  ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-A220CW");
  tunerReports({0xE202, 0xE201});
  clock.advance(7.9);
  EXPECT_TRUE(errors().errorCodes().empty());
  clock.advance(0.1);
  EXPECT_EQ(current(), 0xE202u);
  EXPECT_EQ(errors().errorCodes(), (std::vector<uint32_t>{0xE202, 0xE201}));

  // A report without errors in between drops the held one; a later E202 starts anew.
  errors().removeAllErros();
  tunerReports({0xE202});
  clock.advance(4);
  tunerReports({});
  clock.advance(10);
  EXPECT_EQ(current(), 0u);
  tunerReports({0xE202});
  clock.advance(4);
  tunerReports({0xE202});
  clock.advance(7);
  EXPECT_EQ(current(), 0u);
  clock.advance(1);
  EXPECT_EQ(current(), 0xE202u);
  // Reports whose first error is another code are applied at once.
  tunerReports({0xE203});
  EXPECT_EQ(current(), 0xE203u);

  // Any other model applies the E202 report at once.
  ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-A200W");
  tunerReports({0xE202});
  EXPECT_EQ(current(), 0xE202u);
}

TEST_F(ScreenErrors, ReceiverInformationPushesAndRemovesOtherErrors) {
  information("VelmoraInformation::CAUTION", 0x0200, 0);
  EXPECT_EQ(current(), 0x0200u);
  ASSERT_TRUE(errors().currentError()->message());
  information("VelmoraInformation::TUNER", 0xE402, 0);
  EXPECT_EQ(errors().errorCodes(), (std::vector<uint32_t>{0x0200, 0xE402}));
  information("VelmoraInformation::TUNER", 0x0200, 1);
  EXPECT_EQ(current(), 0xE402u);
  // Signal and conditional-access codes come through the tuner's error states only.
  information("VelmoraInformation::TUNER", 0xE202, 0);
  information("VelmoraInformation::CAUTION", 0xEC01, 0);
  EXPECT_EQ(errors().errorCodes(), std::vector<uint32_t>{0xE402});
}

TEST_F(ScreenErrors, ASelectionASegmentChangeAndTheFirstFrameEmptyTheList) {
  for (const char* name : {"WillSelectChannelNotification", "WillChangeSegmentNotification", "kFIRST_FRAME_DISPLAYED"}) {
    tunerReports({0xA103, 0xE202, 0xE200});
    ASSERT_EQ(current(), 0xE202u);
    shown.clear();
    quarn::NotificationCenter::default_center().post(name);
    EXPECT_EQ(current(), 0u) << name;
    EXPECT_FALSE(errors().isNoContract()) << name;
    EXPECT_TRUE(errors().errorCodes().empty()) << name;
    EXPECT_EQ(shown, std::vector<uint32_t>{0}) << name;
  }
  // The listing's pending timers went with it.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
