// The record-schedule vocabulary both ways between the control point and quarn-dms: what the
// media server writes, the control point reads; what the control point writes for a create,
// the media server reads. quarn-dms counts times in the runtime's local (Japan) seconds; the
// control point in seconds since the epoch.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tuner-server/media-server/dms/dms_app.h"
#include "tuner-server/media-server/scheduled_recording_item.h"
#include "tv-app/network-tuner/item_parser.h"

namespace {

constexpr int64_t kJapan = 9 * 3600;
constexpr int64_t kStart = 1797508800;  // 2026-12-17 12:00 UTC, 21:00 in Japan

X_ScheduledRecordingItem dms_item(uint32_t kind, uint32_t wave) {
  X_ScheduledRecordingItem item;
  memset(&item, 0, sizeof item);
  item.id = 42;
  item.kind = kind;
  item.scheduleState = kSrsScheduleRecording;
  memcpy(item.title, "News & <Weather>", 16);
  item.titleLength = 16;
  memcpy(item.label, "mine", 4);
  item.labelLength = 4;
  item.inputSource = wave;
  item.networkId = 0x7fe0;
  item.tsId = 0x7fe1;
  item.serviceId = 0x0400;
  item.eventId = 0x1a2b;
  item.startTime = kStart + kJapan;
  item.duration = 3600;
  item.timeMigration = 1;
  item.repeatDayOfTheWeek = 0x7f;
  item.quality = 2;
  item.totalDesiredRecordCount = 3;
  item.currentRecordCount = 1;
  item.failRecordCount = 0;
  return item;
}

TEST(XsrsWithDms, TheMediaServersItemsReadAsReservations) {
  struct Case {
    uint32_t kind, wave;
    int type, broadcastWave;
    uint16_t eventId;
  };
  const Case cases[] = {
      {kSrsKindProgramme, 2, 2, 2, 0x1a2b},
      {kSrsKindTimer, 1, 1, 1, 0},
      {kSrsKindOneTouch, 3, 0, 4, 0x1a2b},
  };
  for (const Case& c : cases) {
    const std::string doc = quarn::dms_app::XsrsDocument({dms_item(c.kind, c.wave)});
    DMXParam::DmsReservation r;
    ASSERT_EQ(XsrsItemParser::getReservation(doc.c_str(), &r, 1), 0u) << doc;
    EXPECT_STREQ(r.object_id, "42");
    EXPECT_EQ(r.type, c.type);
    EXPECT_STREQ(r.title, "News & <Weather>");
    EXPECT_STREQ(r.label, "mine");
    EXPECT_EQ(r.broadcastWave, c.broadcastWave);
    EXPECT_EQ(r.eventId, c.eventId);
    EXPECT_EQ(r.originalNetworkId, 0x7fe0);
    EXPECT_EQ(r.transportStreamId, 0x7fe1);
    EXPECT_EQ(r.serviceId, 0x0400);
    EXPECT_EQ(r.startTime, kStart);
    EXPECT_EQ(r.duration, 3600);
    EXPECT_EQ(r.timeMigration, 1);
    EXPECT_EQ(r.repeatWeekDay, 0x7f);
    EXPECT_EQ(r.desiredRecordQuality, 2);
    EXPECT_EQ(r.repeatCount, 3);
    EXPECT_EQ(r.scheduleState, 2);
    EXPECT_EQ(r.currentRecordCount, 1);

    std::vector<BzRecordSchedule> list;
    XsrsItemParser::getRecordSchedules(doc.c_str(), list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].scheduledStartDateTime, "2026-12-17T21:00:00");
    EXPECT_EQ(list[0].useCloudStorage, "0");
  }
}

TEST(XsrsWithDms, TheControlPointsCreateElementsReadByTheMediaServer) {
  struct Case {
    int type, broadcastWave, quality;
    uint32_t kind, inputSource, dmsQuality, eventId;
    int64_t startTime;
  };
  const Case cases[] = {
      {1, 2, 90, kSrsKindTimer, 2, kSrsQualityKeepSetting, kSrsItemEventNone, kStart + kJapan},
      {2, 1, 0, kSrsKindProgramme, 1, 0, 0x12, kStart + kJapan},
      {0, 4, 3, kSrsKindOneTouch, 3, 3, 0x12, 0},
  };
  for (const Case& c : cases) {
    DMXParam::DmsReservation r;
    memset(&r, 0, sizeof r);
    r.type = c.type;
    strcpy(r.title, "Drama & <3>");
    r.desiredRecordQuality = c.quality;
    r.eventId = 0x12;
    r.startTime = kStart;
    r.duration = 1800;
    r.originalNetworkId = 4;
    r.transportStreamId = 0x4010;
    r.serviceId = 0x0400;
    r.broadcastWave = c.broadcastWave;
    r.repeatWeekDay = 0x41;
    r.repeatCount = 2;
    r.timeMigration = 1;
    std::string elements;
    ASSERT_EQ(XsrsItemParser::makeElements(&r, elements), 0u);
    X_ScheduledRecordingItem item;
    ASSERT_TRUE(quarn::dms_app::XsrsParseElements(elements, &item)) << elements;
    EXPECT_EQ(item.kind, c.kind);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(item.title), item.titleLength), "Drama & <3>");
    EXPECT_EQ(item.inputSource, c.inputSource);
    EXPECT_EQ(item.quality, c.dmsQuality);
    EXPECT_EQ(item.eventId, c.eventId);
    EXPECT_EQ(item.startTime, c.startTime) << elements;
    EXPECT_EQ(item.duration, c.type == 0 ? 0u : 1800u);
    EXPECT_EQ(item.networkId, 4);
    EXPECT_EQ(item.tsId, 0x4010);
    EXPECT_EQ(item.serviceId, 0x0400);
    EXPECT_EQ(item.repeatDayOfTheWeek, 0x41u);
    EXPECT_EQ(item.totalDesiredRecordCount, 2u);
    EXPECT_EQ(item.timeMigration, 1);
    EXPECT_EQ(item.id, 0xFFFFu);  // an empty id asks for a new reservation
  }
}

}  // namespace
