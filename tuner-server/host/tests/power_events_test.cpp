// Power events of the tuner server over the power-management framework's file backend.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/defaults/user_defaults.h"
#include "platform/power/wakeward.h"
#include "tools/testing/testing.h"
#include "tuner-server/host/power_events.h"

using quarn::Array;
using quarn::Date;
using quarn::Dictionary;
namespace power = quarn::power;

namespace {

// 2026-03-10 00:00:00 UTC.
constexpr double kDay = 1773100800;
// Nine hours in seconds, 9 * 3600.
constexpr double kJapan = 32400;

class PowerEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = std::make_unique<quarn::UserDefaults>("tavrel.Quarn-Server", dir_.path());
    wakeward_ = std::make_unique<power::Wakeward>("Quarn", dir_.path() + "/events.json",
                                                  power::make_file_backend());
    events_ = std::make_unique<brisca::PowerEvents>(wakeward_.get(), *defaults_);
    // Without this registEventWithDate would answer kNotReady and schedule nothing.
    events_->wakewardIsReady = true;
    // The lambda reads now_ at each call, so a test moves time simply by assigning to it.
    events_->set_clock([this] { return now_; });
  }

  // One recording in the schedule list; start is the instant, written as Japan wall-clock.
  void schedule(double start, int state) {
    // Replaces the whole list, so there is one recording at a time. A start at 12:00 UTC is stored
    // as 21:00, and PowerEvents has to take the nine hours off again.
    defaults_->set("list", Array{Dictionary{{"scheduleState", state},
                                            {"startTime", Date{start + kJapan}}}});
    defaults_->synchronize();
  }
  std::vector<power::ScheduledEvent> of_type(const std::string& type) {
    std::vector<power::ScheduledEvent> out;
    for (auto& e : wakeward_->scheduled())
      if (e.type == type) out.push_back(e);
    return out;
  }

  // First, so that it goes last: the defaults write their pending changes when destroyed.
  quarn::testing::TempDir dir_{"power-events"};
  double now_ = kDay;
  // Members are destroyed in reverse order, so events_ goes before the wakeward and the defaults
  // it refers to.
  std::unique_ptr<quarn::UserDefaults> defaults_;
  std::unique_ptr<power::Wakeward> wakeward_;
  std::unique_ptr<brisca::PowerEvents> events_;
};

TEST_F(PowerEventsTest, RegistEventResults) {
  EXPECT_EQ(events_->registEventWithDate(std::nullopt, power::kWake), brisca::kRegistInvalid);
  EXPECT_EQ(events_->registEventWithDate(Date{now_ + 100}, 3), brisca::kRegistInvalid);
  EXPECT_EQ(events_->registEventWithDate(Date{now_ + 100}, 0x84), 0);  // nothing to cancel
  // One second beyond 3650 days (3650 * 86400 = 315360000). The result is still 0, but nothing is
  // scheduled, as the next check shows.
  EXPECT_EQ(events_->registEventWithDate(Date{now_ + 315360001}, power::kWake), 0);
  EXPECT_TRUE(wakeward_->scheduled().empty());

  EXPECT_EQ(events_->registEventWithDate(Date{now_ + 1000}, power::kWake), 0);
  EXPECT_EQ(events_->registEventWithDate(Date{now_ + 1059}, power::kWake), 0);  // within 60 s
  ASSERT_EQ(of_type("wake").size(), 1u);
  // The second request was 59 s later and counted as the same event, so the first date stays.
  EXPECT_EQ(of_type("wake")[0].time.seconds, now_ + 1000);
  EXPECT_EQ(events_->registEventWithDate(Date{now_ + 2000}, power::kWake), 0);  // replaces
  ASSERT_EQ(of_type("wake").size(), 1u);
  EXPECT_EQ(of_type("wake")[0].time.seconds, now_ + 2000);
  // 30 s away from the listed date, yet it still cancels that event.
  EXPECT_EQ(events_->registEventWithDate(Date{now_ + 2030}, power::kWake | power::kCancel), 0);
  EXPECT_TRUE(of_type("wake").empty());

  events_->wakewardIsReady = false;
  EXPECT_EQ(events_->registEventWithDate(Date{now_ + 100}, power::kWake), brisca::kNotReady);
  // Without a framework object the answer is kNotReady even though the flag is set.
  brisca::PowerEvents instance1(nullptr, *defaults_);
  instance1.wakewardIsReady = true;
  EXPECT_EQ(instance1.registEventWithDate(Date{now_ + 100}, power::kWake), brisca::kNotReady);
}

// A recording at 21:00 Japan time (12:00 UTC): next fire 11:57, wake-up 11:56, power-on 11:52.
TEST_F(PowerEventsTest, WakeAndPowerOnBeforeARecording) {
  double start = kDay + 12 * 3600;
  schedule(start, 0);
  ASSERT_TRUE(events_->nextFireDate());
  // The next fire lies 3 minutes before the start, and already in real time: the nine hours of the
  // stored date are gone.
  EXPECT_EQ(events_->nextFireDate()->seconds, start - 180);

  events_->systemWillSleep();
  ASSERT_EQ(of_type("wake").size(), 1u);
  EXPECT_EQ(of_type("wake")[0].time.seconds, start - 240);
  // The date is also kept in the defaults, where read_launch_markers compares it with the time of
  // the next launch.
  EXPECT_EQ(defaults_->object(brisca::kNextAwakeDate), quarn::Value(Date{start - 240}));

  EXPECT_TRUE(events_->registNextBootEvent());
  ASSERT_EQ(of_type("poweron").size(), 1u);
  // 480 s is 8 minutes, so the power-on comes 4 minutes before the wake-up date.
  EXPECT_EQ(of_type("poweron")[0].time.seconds, start - 480);
  EXPECT_EQ(defaults_->object(brisca::kNextBootDate), quarn::Value(Date{start - 480}));

  // 30 s before the wake-up date: the wake-up goes 90 s ahead instead.
  now_ = start - 270;
  events_->systemWillSleep();
  ASSERT_EQ(of_type("wake").size(), 1u);
  EXPECT_EQ(of_type("wake")[0].time.seconds, now_ + 90);

  // No waiting recording: shutting down removes every power-on.
  defaults_->set("list", Array{});
  defaults_->synchronize();
  events_->systemWillShutdown();
  EXPECT_TRUE(of_type("poweron").empty());
}

TEST_F(PowerEventsTest, FiredRecordingWakesIn90Seconds) {
  // The start is already 10 s past, so no date before the recording can be used; going to sleep
  // still leaves a wake-up 90 s ahead.
  schedule(now_ - 10, 2);
  events_->systemWillSleep();
  ASSERT_EQ(of_type("wake").size(), 1u);
  EXPECT_EQ(of_type("wake")[0].time.seconds, now_ + 90);
}

// The next recording starts in 20 minutes (its next fire 17 minutes away).
TEST_F(PowerEventsTest, EndOfRecordingMargins) {
  struct Case {
    bool sleep, shutdown;
    // Only a sleep request on its own leads to an event with this gap; a shutdown request, alone
    // or together with sleep, leads to none.
    const char* expected;  // the event type scheduled 120 s ahead, "" for none
  } cases[] = {{true, false, "sleep"}, {false, true, ""}, {true, true, ""}, {false, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("sleep ") + (c.sleep ? "1" : "0") + " shutdown " +
                 (c.shutdown ? "1" : "0"));
    // All four cases share one fixture, so whatever the previous case scheduled has to go first.
    for (auto& e : wakeward_->scheduled()) wakeward_->removeEventWithDate(e.time, power::event_kind(e.type));
    schedule(now_ + 1200, 0);
    events_->needsSleep = c.sleep;
    events_->needsShutdown = c.shutdown;
    events_->isRecording = true;
    events_->scheduleChanged();  // running → not running: the end of a recording
    auto all = wakeward_->scheduled();
    std::vector<power::ScheduledEvent> others;
    // A power-on for the coming recording may be listed as well and is not what this test is
    // about.
    for (auto& e : all)
      if (e.type != "poweron") others.push_back(e);
    if (*c.expected) {
      ASSERT_EQ(others.size(), 1u);
      EXPECT_EQ(others[0].type, c.expected);
      EXPECT_EQ(others[0].time.seconds, now_ + 120);
      // Scheduling the sleep uses up the request, so it is not acted on a second time.
      EXPECT_FALSE(events_->needsSleep);
    } else {
      EXPECT_TRUE(others.empty());
    }
    EXPECT_FALSE(events_->isRecording);
  }
}

TEST_F(PowerEventsTest, RegisteredClientCancelsSleepKeepsPowerOn) {
  ASSERT_EQ(wakeward_->addEventWithDate(Date{now_ + 500}, power::kSleep), 0);
  ASSERT_EQ(wakeward_->addEventWithDate(Date{now_ + 900}, power::kPowerOn), 0);
  events_->needsSleep = events_->needsShutdown = true;
  // Withdraws both requests and the sleep at 500 s, but the power-on at 900 s must survive for
  // later recordings.
  events_->clientRegistered();
  auto left = wakeward_->scheduled();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].type, "poweron");
  EXPECT_FALSE(events_->needsSleep);
  EXPECT_FALSE(events_->needsShutdown);
}

TEST_F(PowerEventsTest, LaunchMarkers) {
  struct Case {
    // Seconds by which the stored wake-up date lies before now_; a negative value puts it ahead. A
    // launch 60 s after or 80 s before that date counts as caused by the wake-up, one 100 s after
    // does not.
    double awake_ago;
    bool needs_sleep;
  } cases[] = {{60, true}, {100, false}, {-80, true}};
  for (const Case& c : cases) {
    defaults_->set(brisca::kNextAwakeDate, Date{now_ - c.awake_ago});
    events_->read_launch_markers(0);
    EXPECT_EQ(events_->needsSleep, c.needs_sleep) << c.awake_ago;
  }
  defaults_->set(brisca::kNextBootDate, Date{now_ - 1000});
  events_->read_launch_markers(900);  // switched on 100 s after the scheduled power-on
  EXPECT_TRUE(events_->needsShutdown);
  // Switched on at now_ - 700, which is 300 s after the stored date of now_ - 1000: too late to
  // count as the scheduled power-on, so the earlier true is taken back.
  events_->read_launch_markers(700);
  EXPECT_FALSE(events_->needsShutdown);
}

}  // namespace
