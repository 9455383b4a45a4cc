// The scheduled-recording item: its byte layout as the media server reads it, and the
// conversions from and to reservation records, as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tuner-server/media-server/scheduled_recording_item.h"

namespace {

template <typename T>
T at(const X_ScheduledRecordingItem& item, size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&item) + offset, sizeof v);
  return v;
}

ReservationInfo sample_reservation() {
  ReservationInfo r;
  std::memset(&r, 0, sizeof r);
  r.reservationId = 0x0123;
  r.startTime = 1'800'000'000;
  r.endTime = 1'800'003'600;
  r.source = 2;
  r.serviceId = 0x0101;
  r.eventId = 0xABCD;
  r.tracksEpg = 7;  // any non-zero value
  r.repeat = 0x41;
  ReservationXSrsInfo& x = r.xsrsInfo;
  x.networkId = 4;
  x.tsId = 0x4010;
  std::memcpy(x.title, "news", 4);
  x.titleLength = 4;
  std::memcpy(x.label, "daily", 5);
  x.labelLength = 5;
  x.protects = 9;
  x.quality = 2;
  x.maxRecordCount = 10;
  x.currentRecordCount = 3;
  x.failRecordCount = 1;
  x.recErr = REC_ERR_NOTIFY_TYPE_HDD_FULL;
  x.recErrDate = 1'799'000'000;
  r.detachableRec = 5;
  return r;
}

X_ScheduledRecordingItem sample_item() {
  X_ScheduledRecordingItem item;
  std::memset(&item, 0, sizeof item);
  item.id = 0x0042;
  item.kind = kSrsKindProgramme;
  std::memcpy(item.title, "film", 4);
  item.titleLength = 4;
  std::memcpy(item.label, "late", 4);
  item.labelLength = 4;
  item.inputSource = 1;
  item.networkId = 0x7FE0;
  item.tsId = 0x7FE1;
  item.serviceId = 0x0400;
  item.eventId = 0x5555;
  item.startTime = 1'800'000'000;
  item.duration = 5400;
  item.timeMigration = 1;
  item.repeatDayOfTheWeek = 0x7F;
  item.protects = 1;
  item.quality = 1;
  item.totalDesiredRecordCount = 4;
  item.detachableRec = 0;
  return item;
}

TEST(SrsItem, FailRecordStateByErrorType) {
  const struct {
    uint32_t rec_err, want;
  } cases[] = {
      {0, 0},
      {REC_ERR_NOTIFY_TYPE_NOERR, 0},
      {REC_ERR_NOTIFY_TYPE_NO_HDD, 0x4},
      {REC_ERR_NOTIFY_TYPE_HDD_FAILURE, 0x4},
      {REC_ERR_NOTIFY_TYPE_HDD_FULL, 0x2},
      {REC_ERR_NOTIFY_TYPE_HDD_DETECTING, 0x4},
      {REC_ERR_NOTIFY_TYPE_TITLE_NUM_MAX, 0x8},
      {REC_ERR_NOTIFY_TYPE_NO_SYNC, 0x80},
      {REC_ERR_NOTIFY_TYPE_NO_TOT, 0x80},
      {REC_ERR_NOTIFY_TYPE_SERVICE, 0x20},
      {REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME, 0x1},
      {REC_ERR_NOTIFY_TYPE_RES_MIDDLE_OF_PERIOD, 0x1},
      {REC_ERR_NOTIFY_TYPE_RES_ABORTED, 0x400},
      {REC_ERR_NOTIFY_TYPE_ON_REC_RESV, 0x80000000},
      {REC_ERR_NOTIFY_TYPE_REC_RSRV_START, 0x80000000},
      {99, 0x80000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(X_ScheduledRecordingItem_FailRecordState(c.rec_err), c.want) << c.rec_err;
}

TEST(SrsItem, ScheduleStateOfRecordingState) {
  const struct {
    uint32_t state, want;
  } cases[] = {{0, 0}, {99, 0}, {100, 1}, {101, 1}, {102, 1}, {103, 2},
               {104, 2}, {105, 1}, {106, 0}, {0xFFFFFFFF, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(X_ScheduledRecordingItem_StateOfRecording(c.state), c.want) << c.state;
}

// Every field at the offset the media server reads it from.
TEST(SrsItem, FromReservationFieldByField) {
  const ReservationInfo r = sample_reservation();
  X_ScheduledRecordingItem item;
  std::memset(&item, 0xA5, sizeof item);  // every pad must come out zero
  EXPECT_EQ(X_ScheduledRecordingItem_FromReservation(&r, kSrsScheduleRecording, &item), 1u);

  EXPECT_EQ(at<uint32_t>(item, 0), 0x0123u);
  EXPECT_EQ(at<uint32_t>(item, 4), 2u);
  EXPECT_EQ(at<uint32_t>(item, 8), 3u);  // has an event: programme reservation
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&item) + 12), "news");
  EXPECT_EQ(at<uint8_t>(item, 204), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&item) + 205), "daily");
  EXPECT_EQ(at<uint8_t>(item, 397), 5u);
  EXPECT_EQ(at<uint16_t>(item, 398), 0u);
  EXPECT_EQ(at<uint32_t>(item, 400), 2u);
  EXPECT_EQ(at<uint16_t>(item, 404), 4u);
  EXPECT_EQ(at<uint16_t>(item, 406), 0x4010u);
  EXPECT_EQ(at<uint16_t>(item, 408), 0x0101u);
  EXPECT_EQ(at<uint16_t>(item, 410), 0u);
  EXPECT_EQ(at<uint32_t>(item, 412), 0xABCDu);
  EXPECT_EQ(at<int64_t>(item, 416), 1'800'000'000);
  EXPECT_EQ(at<uint32_t>(item, 424), 3600u);
  EXPECT_EQ(at<uint8_t>(item, 428), 1u);
  EXPECT_EQ(at<uint32_t>(item, 432), 0x41u);
  EXPECT_EQ(at<uint8_t>(item, 436), 1u);
  EXPECT_EQ(at<uint32_t>(item, 440), 2u);
  EXPECT_EQ(at<uint32_t>(item, 444), 10u);
  EXPECT_EQ(at<uint32_t>(item, 448), 3u);
  EXPECT_EQ(at<uint32_t>(item, 452), 1u);
  EXPECT_EQ(at<uint32_t>(item, 456), 0x2u);
  EXPECT_EQ(at<uint32_t>(item, 460), 0u);
  EXPECT_EQ(at<int64_t>(item, 464), 1'799'000'000);
  EXPECT_EQ(at<uint32_t>(item, 472), 1u);
  EXPECT_EQ(at<uint32_t>(item, 476), 0u);
  for (size_t i = 12 + 5; i < 204; i++) ASSERT_EQ(at<uint8_t>(item, i), 0) << i;
  for (size_t i = 205 + 6; i < 397; i++) ASSERT_EQ(at<uint8_t>(item, i), 0) << i;
  for (size_t i : {429, 430, 431, 437, 438, 439}) EXPECT_EQ(at<uint8_t>(item, i), 0) << i;
}

TEST(SrsItem, FromReservationCases) {
  struct Case {
    const char* name;
    void (*edit)(ReservationInfo&);
    void (*check)(const X_ScheduledRecordingItem&);
  };
  const Case cases[] = {
      {"no event is a timer reservation", [](ReservationInfo& r) { r.eventId = kReservationEventNone; },
       [](const X_ScheduledRecordingItem& i) {
         EXPECT_EQ(i.kind, kSrsKindTimer);
         EXPECT_EQ(i.eventId, kSrsItemEventNone);
       }},
      {"source 0 reads terrestrial", [](ReservationInfo& r) { r.source = 0; },
       [](const X_ScheduledRecordingItem& i) { EXPECT_EQ(i.inputSource, 1u); }},
      {"source 4 reads terrestrial", [](ReservationInfo& r) { r.source = 4; },
       [](const X_ScheduledRecordingItem& i) { EXPECT_EQ(i.inputSource, 1u); }},
      {"source 3 kept", [](ReservationInfo& r) { r.source = 3; },
       [](const X_ScheduledRecordingItem& i) { EXPECT_EQ(i.inputSource, 3u); }},
      {"long texts cut at 160 and terminated",
       [](ReservationInfo& r) {
         std::memset(r.xsrsInfo.title, 'T', sizeof r.xsrsInfo.title);
         r.xsrsInfo.titleLength = 191;
         std::memset(r.xsrsInfo.label, 'L', sizeof r.xsrsInfo.label);
         r.xsrsInfo.labelLength = 255;  // beyond the field: never read past it
       },
       [](const X_ScheduledRecordingItem& i) {
         EXPECT_EQ(i.titleLength, 160u);
         EXPECT_EQ(i.labelLength, 160u);
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(i.title)), std::string(160, 'T'));
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(i.label)), std::string(160, 'L'));
       }},
      {"no error, not protected, not detachable",
       [](ReservationInfo& r) {
         r.xsrsInfo.recErr = 0;
         r.xsrsInfo.recErrDate = 0;
         r.xsrsInfo.protects = 0;
         r.detachableRec = 0;
         r.tracksEpg = 0;
       },
       [](const X_ScheduledRecordingItem& i) {
         EXPECT_EQ(i.failRecordState, 0u);
         EXPECT_EQ(i.failRecordTime, 0);
         EXPECT_EQ(i.protects, 0u);
         EXPECT_EQ(i.detachableRec, 0);
         EXPECT_EQ(i.timeMigration, 0u);
       }},
      {"negative start time kept signed", [](ReservationInfo& r) {
         r.startTime = -100;
         r.endTime = 500;
       },
       [](const X_ScheduledRecordingItem& i) {
         EXPECT_EQ(i.startTime, -100);
         EXPECT_EQ(i.duration, 600u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReservationInfo r = sample_reservation();
    c.edit(r);
    X_ScheduledRecordingItem item;
    X_ScheduledRecordingItem_FromReservation(&r, 0, &item);
    c.check(item);
  }
}

TEST(SrsItem, ToReservationFieldByField) {
  const X_ScheduledRecordingItem item = sample_item();
  ReservationInfo r;
  std::memset(&r, 0xA5, sizeof r);
  ASSERT_EQ(X_ScheduledRecordingItem_ToReservation(&item, 0, &r), kRsvOk);
  EXPECT_EQ(r.reservationId, 0x0042u);
  EXPECT_EQ(r.startTime, 1'800'000'000);
  EXPECT_EQ(r.endTime, 1'800'005'400);
  EXPECT_EQ(r.source, 1u);
  EXPECT_EQ(r.serviceId, 0x0400u);
  EXPECT_EQ(r.eventId, 0x5555u);
  EXPECT_EQ(r.tracksEpg, 1u);
  EXPECT_EQ(r.repeat, 0x7Fu);
  EXPECT_EQ(r.xsrsInfo.networkId, 0x7FE0u);
  EXPECT_EQ(r.xsrsInfo.tsId, 0x7FE1u);
  EXPECT_STREQ(r.xsrsInfo.title, "film");
  EXPECT_EQ(r.xsrsInfo.titleLength, 4u);
  EXPECT_STREQ(r.xsrsInfo.label, "late");
  EXPECT_EQ(r.xsrsInfo.labelLength, 4u);
  EXPECT_EQ(r.xsrsInfo.protects, 1u);
  EXPECT_EQ(r.xsrsInfo.quality, 1u);
  EXPECT_EQ(r.xsrsInfo.maxRecordCount, 4u);
  EXPECT_EQ(r.xsrsInfo.currentRecordCount, 0u);
  EXPECT_EQ(r.xsrsInfo.recErr, uint32_t(REC_ERR_NOTIFY_TYPE_NOERR));
  EXPECT_EQ(r.detachableRec, 0u);
  EXPECT_EQ(r.modifiedStartTime, 0);
  EXPECT_EQ(r.modifiedEndTime, 0);
}

TEST(SrsItem, ToReservationCases) {
  struct Case {
    const char* name;
    void (*edit)(X_ScheduledRecordingItem&);
    uint8_t stored_detachable;
    void (*check)(const ReservationInfo&);
  };
  const Case cases[] = {
      {"id 0 makes a new reservation", [](X_ScheduledRecordingItem& i) { i.id = 0; }, 0,
       [](const ReservationInfo& r) { EXPECT_EQ(r.reservationId, kReservationIdNone); }},
      {"id none makes a new reservation", [](X_ScheduledRecordingItem& i) { i.id = 0xFFFF; }, 0,
       [](const ReservationInfo& r) { EXPECT_EQ(r.reservationId, kReservationIdNone); }},
      {"timer reservation has no event",
       [](X_ScheduledRecordingItem& i) {
         i.kind = kSrsKindTimer;
         i.eventId = 0x1234;
         i.timeMigration = 0;
       },
       0, [](const ReservationInfo& r) { EXPECT_EQ(r.eventId, kReservationEventNone); }},
      {"event 0 is none", [](X_ScheduledRecordingItem& i) { i.eventId = 0; }, 0,
       [](const ReservationInfo& r) { EXPECT_EQ(r.eventId, kReservationEventNone); }},
      {"event none stays none", [](X_ScheduledRecordingItem& i) { i.eventId = 0xFFFFFFFF; }, 0,
       [](const ReservationInfo& r) { EXPECT_EQ(r.eventId, kReservationEventNone); }},
      {"detachable -1 takes the setting (on)", [](X_ScheduledRecordingItem& i) { i.detachableRec = -1; },
       1, [](const ReservationInfo& r) { EXPECT_EQ(r.detachableRec, 1u); }},
      {"detachable -1 takes the setting (off)", [](X_ScheduledRecordingItem& i) { i.detachableRec = -1; },
       0, [](const ReservationInfo& r) { EXPECT_EQ(r.detachableRec, 0u); }},
      {"detachable 1", [](X_ScheduledRecordingItem& i) { i.detachableRec = 1; }, 0,
       [](const ReservationInfo& r) { EXPECT_EQ(r.detachableRec, 1u); }},
      {"detachable 2 is off", [](X_ScheduledRecordingItem& i) { i.detachableRec = 2; }, 1,
       [](const ReservationInfo& r) { EXPECT_EQ(r.detachableRec, 0u); }},
      {"quality 3 kept", [](X_ScheduledRecordingItem& i) { i.quality = 3; }, 0,
       [](const ReservationInfo& r) { EXPECT_EQ(r.xsrsInfo.quality, 3u); }},
      {"quality 4 keeps the setting", [](X_ScheduledRecordingItem& i) { i.quality = 4; }, 0,
       [](const ReservationInfo& r) { EXPECT_EQ(r.xsrsInfo.quality, kSrsQualityKeepSetting); }},
      {"quality 0xFFFFFFFF keeps the setting", [](X_ScheduledRecordingItem& i) { i.quality = 0xFFFFFFFF; },
       0, [](const ReservationInfo& r) { EXPECT_EQ(r.xsrsInfo.quality, kSrsQualityKeepSetting); }},
      {"input source low byte", [](X_ScheduledRecordingItem& i) { i.inputSource = 0x0103; }, 0,
       [](const ReservationInfo& r) { EXPECT_EQ(r.source, 3u); }},
      {"long texts cut at 160 and terminated",
       [](X_ScheduledRecordingItem& i) {
         std::memset(i.title, 'x', sizeof i.title);  // no terminator at all
         i.titleLength = 255;
         std::memset(i.label, 'y', sizeof i.label);
         i.labelLength = 170;
       },
       0,
       [](const ReservationInfo& r) {
         EXPECT_EQ(r.xsrsInfo.titleLength, 160u);
         EXPECT_EQ(std::string(r.xsrsInfo.title), std::string(160, 'x'));
         EXPECT_EQ(r.xsrsInfo.labelLength, 160u);
         EXPECT_EQ(std::string(r.xsrsInfo.label), std::string(160, 'y'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X_ScheduledRecordingItem item = sample_item();
    c.edit(item);
    ReservationInfo r;
    ASSERT_EQ(X_ScheduledRecordingItem_ToReservation(&item, c.stored_detachable, &r), kRsvOk);
    c.check(r);
  }
}

// Times the record cannot hold are refused rather than wrapped into another date.
TEST(SrsItem, ToReservationRefusesTimesOutOfRange) {
  const struct {
    int64_t start;
    uint32_t duration;
    uint32_t want;
  } cases[] = {
      {0x7FFFFFFFLL - 3600, 3600, kRsvOk},
      {0x7FFFFFFFLL - 3600, 3601, kRsvBadArgument},
      {0x80000000LL, 60, kRsvBadArgument},
      {-0x80000000LL, 60, kRsvOk},
      {-0x80000001LL, 60, kRsvBadArgument},
  };
  for (const auto& c : cases) {
    X_ScheduledRecordingItem item = sample_item();
    item.startTime = c.start;
    item.duration = c.duration;
    ReservationInfo r;
    EXPECT_EQ(X_ScheduledRecordingItem_ToReservation(&item, 0, &r), c.want) << c.start;
  }
  ReservationInfo r;
  EXPECT_EQ(X_ScheduledRecordingItem_ToReservation(nullptr, 0, &r), kRsvBadArgument);
}

// A reservation sent as an item and made again from it keeps what the item carries.
TEST(SrsItem, RoundTripKeepsTheItemsFields) {
  ReservationInfo r = sample_reservation();
  r.detachableRec = 1;
  r.tracksEpg = 1;
  r.xsrsInfo.protects = 1;
  X_ScheduledRecordingItem item;
  X_ScheduledRecordingItem_FromReservation(&r, 0, &item);
  ReservationInfo back;
  ASSERT_EQ(X_ScheduledRecordingItem_ToReservation(&item, 0, &back), kRsvOk);
  X_ScheduledRecordingItem again;
  X_ScheduledRecordingItem_FromReservation(&back, 0, &again);
  item.currentRecordCount = item.failRecordCount = item.failRecordState = 0;  // recorder-owned
  item.failRecordTime = 0;
  EXPECT_EQ(std::memcmp(&item, &again, sizeof item), 0);
}

TEST(SrsItem, ListedStateOfTheNearestReservation) {
  const struct {
    const char* name;
    uint32_t nearest_id, recording_state;
    int32_t end_time, modified_end;
    uint32_t want;
  } cases[] = {
      {"another reservation is idle", 0x0999, 103, 1'800'003'600, 0, kSrsScheduleIdle},
      {"no nearest reservation", kReservationIdNone, 103, 1'800'003'600, 0, kSrsScheduleIdle},
      {"nearest, waiting", 0x0123, 101, 1'800'003'600, 0, kSrsScheduleAboutToRecord},
      {"nearest, recording", 0x0123, 103, 1'800'003'600, 0, kSrsScheduleRecording},
      {"nearest, idle state", 0x0123, 0, 1'800'003'600, 0, kSrsScheduleIdle},
      {"nearest, open end", 0x0123, 103, -1, 0, kSrsScheduleRecordingOpenEnd},
      {"nearest, end made open", 0x0123, 101, 1'800'003'600, -1, kSrsScheduleRecordingOpenEnd},
      {"another reservation with an open end", 0x0999, 103, -1, 0, kSrsScheduleIdle},
  };
  for (const auto& c : cases) {
    ReservationInfo r = sample_reservation();
    r.endTime = c.end_time;
    r.modifiedEndTime = c.modified_end;
    EXPECT_EQ(X_ScheduledRecordingItem_ListedState(&r, c.nearest_id, c.recording_state), c.want)
        << c.name;
  }
}

TEST(SrsItem, RecordStateFromTheRecordersStatus) {
  const struct {
    uint32_t status, wave, service;
    bool moving;
    uint32_t want_result;
    int32_t recording, want_wave;
    uint32_t want_service;
  } cases[] = {
      {0, 2, 0x101, false, 0, 0, -1, 0},
      {5, 1, 0x101, true, 0, 0, -1, 0},
      {1, 1, 0x400, false, 0, 1, 1, 0x400},
      {4, 3, 0x0C8, true, 0, 1, 3, 0x0C8},
      {2, 0, 0x400, false, 501, -1, -1, 0},  // recording on no wave
      {3, 4, 0x400, false, 501, -1, -1, 0},
      {6, 1, 0x400, false, 501, -1, -1, 0},
      {0xFFFFFFFF, 1, 1, false, 501, -1, -1, 0},
  };
  for (const auto& c : cases) {
    X_ScheduledRecordingRecordState s;
    std::memset(&s, 0x5A, sizeof s);
    EXPECT_EQ(X_ScheduledRecordingItem_RecordState(c.status, c.wave, c.service, c.moving, &s),
              c.want_result)
        << c.status;
    EXPECT_EQ(s.recording, c.recording) << c.status;
    EXPECT_EQ(s.wave, c.want_wave) << c.status;
    EXPECT_EQ(s.serviceId, c.want_service) << c.status;
    EXPECT_EQ(s.moving, c.moving ? 1u : 0u) << c.status;
  }
}

}  // namespace
