// The receiver model's recordings, guide, reservations, storage and mail against a recording
// service provider: the recording, guide-item, reservation and mail dictionaries of the
// fixed-layout records (times the same in every host zone), the list, edit, position and
// thumbnail operations, reservations in both directions with the texts that do not fit, the
// direct recording, the recording and storage state with their fall-backs, and the mail.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/run_loop.h"
#include "tools/testing/testing.h"
#include "tv-app/model/broadcast_mail.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/receiver_message.h"
#include "tv-app/model/recording_records.h"
#include "tv-app/model/tests/model_values.h"
#include "tv-app/model/tests/recordings_fakes.h"
#include "tv-app/remote/connection_manager.h"

using namespace mirsk;
using namespace recordings_test;

namespace {

// Runs the body under each host zone, restoring the zone afterwards.
template <typename F>
void inEachZone(F body) {
  const char* old = std::getenv("TZ");
  // The zone is copied because later setenv calls may overwrite the text getenv pointed to. An
  // unset zone also gives an empty string here, so the restore below asks whether there was a
  // value at all, not what it was.
  const std::string saved = old ? old : "";
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    // The C library takes up the new zone for its local time conversions here. An ASSERT that
    // fails in a body passed as a lambda leaves just that lambda, so the other zones still run and
    // the old zone still comes back.
    tzset();
    body();
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Answers the connected tuner's information from a plain field. Until a test fills info the answer
// is empty, which is the no-tuner case the storage tests begin with.
struct Manager : ConnectionManager {
  void getConnectedTunerInfo(std::optional<quarn::Dictionary>* out) override { *out = info; }
  std::optional<quarn::Dictionary> info;
};

// Puts a ControlModel on top of a fake provider, transport and connection manager. The model is
// given the addresses of manager and transport, so they are declared before it and outlive it.
class Recordings : public model_test::ModelValues {
 protected:
  void SetUp() override {
    ModelValues::SetUp();
    provider = std::make_shared<Provider>();
    model = std::make_unique<ControlModel>(&manager, nullptr, nullptr);
    model->setServiceProviderForTesting(provider);
    model->setContentTransport(&transport);
    // The model's waits are written down instead of slept, so retry tests finish at once and can
    // check the length and number of the pauses.
    model->setSleep([this](std::chrono::milliseconds d) { sleeps.push_back(d); });
  }
  void TearDown() override {
    // The model goes first, while the provider, transport and manager it was given still exist and
    // before the base class undoes its own set-up.
    model.reset();
    ModelValues::TearDown();
  }
  Manager manager;
  std::shared_ptr<Provider> provider;
  Transport transport;
  std::unique_ptr<ControlModel> model;
  std::vector<std::chrono::milliseconds> sleeps;
};

const quarn::Value& at(const quarn::Dictionary& d, const char* key) { return d.at(key); }

}  // namespace

TEST(RecordingRecords, ContentDictionaryKeepsWhatTheRecordSays) {
  // A thumbnail key appears just for the http address. The wave turns into an index: 2 gives 1, 4
  // gives 2, and 8, which has no index, gives 0 with the key still present.
  struct Case {
    const char* name;
    std::string thumbnail;
    int32_t wave;
    bool hasThumbnail;
    int64_t waveIndex;
  } cases[] = {
      {"http thumbnail, BS", "http://192.168.0.9/t/1.jpg", 2, true, 1},
      {"https thumbnail is not taken", "https://192.168.0.9/t/1.jpg", 4, false, 2},
      {"no thumbnail, unknown wave", "", 8, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DMXParam::DmsContent c = content("C1");
    fill(c.thumbnail.image.url, k.thumbnail);
    c.broadcastWave = k.wave;
    const quarn::Dictionary d = mediaContentInfoFromDmsContent(c);
    EXPECT_EQ(d.count("thumbnail") == 1, k.hasThumbnail);
    EXPECT_EQ(at(d, "broadcastWave").to_integer(), k.waveIndex);
  }
}

TEST(RecordingRecords, ContentTextsTimesAndExtendedItems) {
  DMXParam::DmsContent c = content("C2");
  c.dc_date = 1800000000;
  c.dc_title[0] = char(0xFF);  // not UTF-8: the key is left out
  // Slots 0 and 3 are filled, whatever the item count says.
  c.program.itemCount = 1;
  // Lengths count the closing zero byte: a name of two Japanese characters is 6 bytes of UTF-8, so
  // nameLength is 7.
  auto item = [&](int i, const char* name, const char* text) {
    fill(c.program.item[i].nameUtf8, name);
    c.program.item[i].nameLength = uint32_t(strlen(name) + 1);
    fill(c.program.item[i].textUtf8, text);
    c.program.item[i].textLength = uint32_t(strlen(text) + 1);
  };
  item(0, "出演", "山田");
  item(3, "内容", "旅");
  inEachZone([&] {
    const quarn::Dictionary d = mediaContentInfoFromDmsContent(c);
    EXPECT_EQ(d.count("dc_title"), 0u);
    ASSERT_TRUE(at(d, "dc_date").date());
    EXPECT_EQ(at(d, "dc_date").date()->seconds, 1800000000);
    const quarn::Array* extended = at(d, "program").dictionary()->at("eventExtendedDescriptions").array();
    ASSERT_NE(extended, nullptr);
    // Two filled slots give four strings, name then text for each, with the empty slots between
    // them skipped. Index 0 is therefore the name of slot 0 and index 3 the text of slot 3.
    ASSERT_EQ(extended->size(), 4u);
    EXPECT_EQ(*(*extended)[0].string(), "出演");
    EXPECT_EQ(*(*extended)[3].string(), "旅");
    // The date goes back to the record's seconds in every zone.
    EXPECT_EQ(recordTimeFromDate(*at(d, "dc_date").date()), 1800000000);
  });
}

TEST_F(Recordings, ContentListFailureAndEmptyAnswerLeaveTheOutAsItWas) {
  // The out begins as a present but empty set, so a failure that cleared it would show up in the
  // checks below.
  std::optional<MediaContentSet> out = MediaContentSet{};
  provider->contentListAnswer = 0x80000007u;  // not cached yet
  EXPECT_EQ(uint32_t(model->getMediaContentList(&out)), 0x80000007u);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
  provider->contentListAnswer = 0;
  // Cleared this time, so that an empty answer which wrote an empty list could be told from one
  // that wrote nothing.
  out.reset();
  EXPECT_EQ(model->getMediaContentList(&out), 0);
  EXPECT_FALSE(out);  // an empty answer does not write
  provider->contents = {content("A"), content("B")};
  EXPECT_EQ(model->getMediaContentList(&out), 0);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[1]->object_id(), "B");
}

TEST_F(Recordings, EditSendsTheStoredValuesWithTheEditedOnesReplaced) {
  // Each stored value differs from the edited one sent later, which lets the checks tell a value
  // carried over from one replaced.
  auto c = MediaContent::initWithInfo(quarn::Dictionary{{"object_id", "E1"},
                                                        {"label", "old"},
                                                        {"protection", true},
                                                        {"resumeOffset", int64_t{900}},
                                                        {"viewingState", int64_t{1}}});
  ASSERT_EQ(model->editMediaContent(*c, quarn::Dictionary{{"viewingState", int64_t{2}}}), 0);
  // The label field takes 120 bytes. 119 letters plus a three-byte character make 122, and a cut
  // at 120 would keep one byte of that character, so the text ends at 119. A reservation's label
  // that is too long is refused instead.
  const std::string longLabel = std::string(119, 'a') + "あ";  // 122 bytes: the last character goes whole
  // The offset needs 33 bits while the record has 32 for it; it arrives as 0xFFFFFFFF.
  ASSERT_EQ(model->editMediaContent(*c, quarn::Dictionary{{"label", longLabel}, {"resumeOffset", int64_t{0x1FFFFFFFF}}}),
            0);
  // The edit call can return before the provider has been told, so the test polls for both edits,
  // for about 2.5 seconds at most (500 rounds of 5 ms). The lock is let go before each sleep, or
  // the provider could not add the edit being waited for.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> g(provider->lock);
      if (provider->edits.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Held to the end of the test, because the pointers below point into the provider's vector.
  std::lock_guard<std::mutex> g(provider->lock);
  ASSERT_EQ(provider->edits.size(), 2u);
  const Provider::Edit* state = &provider->edits[0];
  // The two edits may arrive in either order. The viewing state tells them apart: the first edit
  // sends 2, and the second sends the stored 1, since editing did not change the object c.
  if (state->edited.viewingState != 2) state = &provider->edits[1];
  EXPECT_EQ(state->id, "E1");
  EXPECT_EQ(std::string(state->current.label), "old");
  // Each edit carries two records: current with the values before the change, and edited with the
  // full set after it.
  EXPECT_EQ(state->current.viewingState, 1);
  EXPECT_EQ(state->edited.viewingState, 2);
  // Values that were not edited go along with their stored contents, so the label, protection and
  // offset are not blanked by a change of viewing state.
  EXPECT_EQ(std::string(state->edited.label), "old");
  EXPECT_EQ(state->edited.protection, 1);
  EXPECT_EQ(state->edited.resumeOffset, 900u);
  const Provider::Edit* label = state == &provider->edits[0] ? &provider->edits[1] : &provider->edits[0];
  EXPECT_EQ(std::string(label->edited.label), std::string(119, 'a'));
  EXPECT_EQ(label->edited.resumeOffset, 0xFFFFFFFFu);
}

TEST_F(Recordings, PositionIsTheEnginesMillisecondsInTicksPlusTheStart) {
  Receiver receiver;
  model->setReceiverControlForTesting(&receiver);
  auto c = MediaContent::initWithInfo(quarn::Dictionary{{"object_id", "P1"}, {"res", "http://h:50125/p1.ts"}});
  // The second argument is the start in ticks, which the position is later added to.
  ASSERT_EQ(model->selectMediaContentToPlay(c, 900000, -1, false), 0);
  receiver.positionMs = 1000;
  // At 90 ticks to the millisecond, 1000 ms is 90000 ticks, and 900000 + 90000 = 990000.
  EXPECT_EQ(model->getCurrentPositionOfMedia(), 990000);
  // When the engine answers with an error the position is -1, not the start alone.
  receiver.trickAnswer = 1;
  EXPECT_EQ(model->getCurrentPositionOfMedia(), -1);
  // The receiver is local to this test and is gone before TearDown destroys the model, so the
  // model must let go of it here.
  model->setReceiverControlForTesting(nullptr);
}

TEST_F(Recordings, ThumbnailNotReadyIsAskedSixTimesOneSecondApart) {
  // More refusals than the model will sit through, so it is the model's own limit that ends the
  // asking.
  provider->notReadyAnswers = 10;
  EXPECT_FALSE(model->thumbnailWithObjectId("T1"));
  EXPECT_EQ(provider->thumbnailAsks["T1"], 6);
  // Six asks and six pauses: a pause follows each not-ready answer, the last one included.
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(6, std::chrono::seconds(1)));
  provider->notReadyAnswers = 2;
  provider->thumbnail = {1, 2, 3};
  sleeps.clear();
  EXPECT_EQ(model->thumbnailWithObjectId("T2"), quarn::Data({1, 2, 3}));
  // Two refusals and then the picture make three asks with two pauses; a successful answer is not
  // followed by a pause.
  EXPECT_EQ(provider->thumbnailAsks["T2"], 3);
  EXPECT_EQ(sleeps.size(), 2u);
}

TEST_F(Recordings, ProgramListOfOneMissingRecordIsNone) {
  DMXParam::Program none;
  // Zeroing the record leaves exist at 0, which marks a programme that is not there.
  std::memset(&none, 0, sizeof none);
  provider->programs = {none};
  // Starts as a present list so that the call can be seen to clear it. This differs from the
  // content list, where an empty answer leaves the out alone.
  std::optional<std::vector<EPGItemRef>> out = std::vector<EPGItemRef>{};
  EXPECT_EQ(model->getProgramList(&out, 4, 0x0101), 0u);
  EXPECT_FALSE(out);
  // The BS network id asks the BS wave for eight days.
  EXPECT_EQ(provider->calls.back(), "event 2 257 0 691200");

  DMXParam::Program p = none;
  p.exist = 1;
  p.eventId = 0x1234;
  p.startTime = 1800000000 + kJapanOffsetSeconds;  // the guide's times are Japan wall-clock seconds
  p.duration = 1800;
  // A missing record beside a real one stays in the list, so the size is 2. Just the list made of
  // a single missing record counts as none.
  provider->programs = {p, none};
  inEachZone([&] {
    EXPECT_EQ(model->getProgramList(&out, 4, 0x0101), 0u);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0]->eventId(), 0x1234);
    ASSERT_TRUE((*out)[0]->startTime());
    // The Japan offset added to the record above has been taken off again. It is a fixed number of
    // seconds, so the host's zone must not enter into it.
    EXPECT_EQ((*out)[0]->startTime()->seconds, 1800000000);
    EXPECT_EQ((*out)[0]->duration(), 1800);
  });
}

TEST_F(Recordings, ReservationRecordsBecomeItemsWithoutWhatTheyDoNotHave) {
  DMXParam::DmsReservation bare = reservation("R1");
  // This wave has no index. A reservation then leaves the key out, where a content record writes
  // index 0 for the same wave.
  bare.broadcastWave = 8;
  DMXParam::DmsReservation full = reservation("R2");
  full.startTime = 1800000000;
  full.duration = 600;
  full.scheduleState = 2;
  provider->reservations = {bare, full};
  const quarn::Dictionary d = reservationInfoFromRecord(bare);
  // Counts cannot be negative, so a sum of 0 means that none of the three keys is there.
  EXPECT_EQ(d.count("startTime") + d.count("duration") + d.count("broadcastWave"), 0u);
  std::optional<std::vector<ReservationItemRef>> out;
  ASSERT_EQ(model->getReservationList(&out), 0u);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[1]->object_id(), "R2");
  EXPECT_EQ((*out)[1]->broadcastWave(), 1);
  EXPECT_EQ((*out)[1]->scheduleState(), 2);
  // A failure leaves the out untouched; an empty list is a list.
  provider->reservationAnswer = 0x80000007u;
  EXPECT_EQ(model->getReservationList(&out), 0x80000007u);
  // The two items from the earlier success are still held after the failure.
  EXPECT_EQ(out->size(), 2u);
  provider->reservationAnswer = 0;
  provider->reservations.clear();
  ASSERT_EQ(model->getReservationList(&out), 0u);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
}

TEST_F(Recordings, CreateUpdateAndDeleteSendWhatEachActionNeeds) {
  // One item with an id, a title and a label goes through all three actions, so the differences
  // between the sent records come from the action alone.
  auto item = ReservationItem::reservationItemWithInfo(quarn::Dictionary{{"object_id", "RS:7"},
                                                                         {"type", int64_t{2}},
                                                                         {"title", "Night news"},
                                                                         {"label", "news"},
                                                                         {"startTime", quarn::Date{1800000000}},
                                                                         {"duration", int64_t{900}},
                                                                         {"broadcastWave", int64_t{3}}});
  ReservationItemRef created, updated, deleted;
  ASSERT_EQ(model->createReservation(*item, &created), 0u);
  ASSERT_EQ(model->updateReservation(*item, &updated), 0u);
  ASSERT_EQ(model->deleteReservation(*item, &deleted), 0u);
  // Accepted without a record back, the deletion still answers the reservation it deleted.
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->object_id().value_or(""), "RS:7");
  ASSERT_EQ(provider->sentReservations.size(), 3u);
  const auto& sent = provider->sentReservations;
  EXPECT_EQ(sent[0].action, DMXParam::kReservationCreate);
  // A creation drops the id the item came with, as the new one is given by the service: RS:7 goes
  // in and RS:1 comes back.
  EXPECT_EQ(std::string(sent[0].record.object_id), "");
  EXPECT_EQ(std::string(sent[0].record.title), "Night news");
  EXPECT_EQ(std::string(sent[1].record.object_id), "RS:7");
  EXPECT_EQ(std::string(sent[1].record.title), "Night news");
  EXPECT_EQ(std::string(sent[2].record.object_id), "RS:7");
  // A deletion sends the id and the label but leaves the title empty.
  EXPECT_EQ(std::string(sent[2].record.title), "");
  EXPECT_EQ(std::string(sent[2].record.label), "news");
  EXPECT_EQ(sent[0].record.broadcastWave, 0);  // index 3 has no wave
  ASSERT_TRUE(created);
  EXPECT_EQ(created->object_id(), "RS:1");
  // A failure leaves the out item as it was.
  provider->editAnswer = 0x80000002u;
  // Starting from an item already held makes it visible if a failed update cleared or replaced it.
  ReservationItemRef kept = created;
  EXPECT_EQ(model->updateReservation(*item, &kept), 0x80000002u);
  EXPECT_EQ(kept, created);
}

TEST_F(Recordings, TextsThatDoNotFitAreRefusedOrCut) {
  auto make = [](quarn::Dictionary d) { return ReservationItem::reservationItemWithInfo(d); };
  ReservationItemRef out;
  // Limits are tested on both sides. An id may have 511 bytes and a label 120; one byte more
  // refuses the whole reservation with 0x80000001. An action of 2 without an id is refused in the
  // same way, as there is nothing to name the reservation to delete.
  struct Case {
    const char* name;
    quarn::Dictionary info;
    int32_t action;
    uint32_t result;
  } cases[] = {
      {"id of 512 bytes", {{"object_id", std::string(512, 'i')}}, 1, 0x80000001u},
      {"id of 511 bytes", {{"object_id", std::string(511, 'i')}}, 1, 0},
      {"label of 121 bytes", {{"object_id", "x"}, {"label", std::string(121, 'l')}}, 1, 0x80000001u},
      {"label of 120 bytes", {{"object_id", "x"}, {"label", std::string(120, 'l')}}, 1, 0},
      {"delete without id", {{"title", "t"}}, 2, 0x80000001u},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t before = provider->sentReservations.size();
    EXPECT_EQ(model->reserveWithReservationItem(*make(k.info), k.action, &out), k.result);
    // A refusal must happen before anything reaches the provider, so the number of sent records
    // grows just for the accepted cases.
    EXPECT_EQ(provider->sentReservations.size(), before + (k.result == 0 ? 1 : 0));
  }
  // A title over 240 bytes loses its last characters whole.
  std::string title;
  // Each character has 3 bytes, so 81 of them are 243 and the 240 that fit are exactly 80
  // characters. Unlike the label, a long title does not stop the reservation.
  for (int i = 0; i < 81; ++i) title += "番";  // 243 bytes
  ASSERT_EQ(model->createReservation(*make({{"title", title}}), &out), 0u);
  EXPECT_EQ(std::string(provider->sentReservations.back().record.title), title.substr(0, 240));
}

TEST_F(Recordings, ReservationTimesComeBackTheSameInEveryZone) {
  inEachZone([&] {
    for (int64_t type : {1, 2}) {
      SCOPED_TRACE(type);
      auto item = ReservationItem::reservationItemWithInfo(
          quarn::Dictionary{{"type", type}, {"startTime", quarn::Date{1800000123}}, {"duration", int64_t{60}}});
      ReservationItemRef back;
      ASSERT_EQ(model->createReservation(*item, &back), 0u);
      // Reservation records hold the plain seconds of the date. The Japan offset of the guide's
      // programme records does not apply here.
      EXPECT_EQ(provider->sentReservations.back().record.startTime, 1800000123);
      ASSERT_TRUE(back && back->startTime());
      EXPECT_EQ(back->startTime()->seconds, 1800000123);
    }
  });
}

TEST_F(Recordings, DirectRecordingNeedsOneCompleteProgrammeAndKeepsTheNewId) {
  auto channel = model_test::make({.onid = 4, .sid = 0x0101});
  // With neither a watched event nor a guide item there is no programme to record, so the call is
  // refused.
  EXPECT_EQ(model->startDirectRecordingWithChannel(*channel, std::nullopt, nullptr, false), 0x80000001u);
  Event partial;
  // An event with just an id has no start and no duration, which counts as incomplete and is
  // refused too.
  partial.eventId = 5;
  EXPECT_EQ(model->startDirectRecordingWithChannel(*channel, partial, nullptr, false), 0x80000001u);
  EXPECT_TRUE(provider->sentReservations.empty());

  // The guide item and the watched event are both complete but have different ids, so the sent
  // eventId shows which one was used.
  EPGItemRef guide = EPGItem::epgItemWithInfo(quarn::Dictionary{{"exist", true},
                                                                 {"eventId", int64_t{0x2222}},
                                                                 {"startTime", quarn::Date{1800000000}},
                                                                 {"duration", int64_t{3600}}});
  Event watched;
  watched.eventId = 0x1111;
  watched.startDate = quarn::Date{1700000000};
  watched.duration = 1800;
  transport.detachable = true;
  ASSERT_EQ(model->startDirectRecordingWithChannel(*channel, watched, guide, true), 0u);
  const DMXParam::DmsReservation& r = provider->sentReservations.back().record;
  EXPECT_EQ(r.eventId, 0x2222);  // the guide item wins
  // The wave is worked out from the channel's network id: 4 gives wave 2, as in the guide request.
  EXPECT_EQ(r.broadcastWave, 2);
  EXPECT_EQ(r.serviceId, 0x0101);
  EXPECT_EQ(r.timeMigration, 1);
  EXPECT_EQ(r.repeatCount, 1);
  EXPECT_EQ(r.detachableRec, 1);
  EXPECT_EQ(r.useCloudStorage, 1);
  EXPECT_EQ(r.desiredRecordQuality, 1);  // the cloud quality's default
  // The id from the provider's answer is stored in the user defaults, where it can be found again
  // to stop the recording.
  EXPECT_EQ(quarn::UserDefaults::standard().string(kDmsReservationObjectIdKey), "RS:1");

  // Without a guide item the watched event is used, and with the last argument false the quality
  // sent is 0.
  ASSERT_EQ(model->startDirectRecordingWithChannel(*channel, watched, nullptr, false), 0u);
  EXPECT_EQ(provider->sentReservations.back().record.eventId, 0x1111);
  EXPECT_EQ(provider->sentReservations.back().record.desiredRecordQuality, 0);

  // Stopping deletes by the id alone; none is refused unsent.
  ASSERT_EQ(model->stopRecordingWithObjectId(std::string("RS:1")), 0u);
  EXPECT_EQ(provider->sentReservations.back().action, DMXParam::kReservationDelete);
  EXPECT_EQ(std::string(provider->sentReservations.back().record.object_id), "RS:1");
  const size_t sent = provider->sentReservations.size();
  EXPECT_NE(model->stopRecordingWithObjectId(std::nullopt), 0u);
  EXPECT_EQ(provider->sentReservations.size(), sent);
}

TEST_F(Recordings, RecordAndStorageStateFallBackWhereTheVersatileStateIsMissing) {
  // The provider's versatile state has not been set up yet, so the model turns to the plain record
  // state, and the ask count below records that one fall-back.
  provider->recordState = DMXParam::kRecordRecording;
  provider->recordWave = DMXParam::kWaveBs;
  provider->recordServiceId = 0x0101;
  int32_t state = -1, wave = -1;
  uint16_t sid = 0;
  ASSERT_EQ(model->getRecordStateVarsatile(&state, &wave, &sid), 0u);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(wave, 2);
  EXPECT_EQ(sid, 0x0101);
  EXPECT_EQ(provider->recordStateAsks, 1);

  provider->versatileAnswer = 0;
  provider->versatile.recordState = 0;
  provider->versatile.broadcastWave = 4;
  provider->versatile.serviceId = 7;
  provider->versatile.storageState = 1;
  ASSERT_EQ(model->getRecordStateVarsatile(&state, &wave, &sid), 0u);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(wave, 4);
  // Still 1: when the versatile state answers, the older question is not asked again.
  EXPECT_EQ(provider->recordStateAsks, 1);
  // Any other failure answers 0 and leaves the outs.
  provider->versatileAnswer = 0x80000002u;
  // A result of 0 therefore does not prove that the outs were written; here they keep the values
  // of the call before.
  EXPECT_EQ(model->getRecordStateVarsatile(&state, &wave, &sid), 0u);
  EXPECT_EQ(wave, 4);

  // 9 is not used as a state here, so the check below cannot pass on a value left over.
  uint8_t storage = 9;
  provider->versatileAnswer = 0;
  ASSERT_EQ(model->getStorageStateStateVarsatile(&storage), 0u);
  EXPECT_EQ(storage, 1);
  provider->versatileAnswer = 0x80000002u;
  // Here a failure is reported, but as the general 0x80000000 and not with the provider's own
  // code.
  EXPECT_EQ(model->getStorageStateStateVarsatile(&storage), 0x80000000u);
  // This answer is the one that sends the model to the connected tuner's information. That is
  // still empty, hence 0x80000003; once it holds a storage state, the state is taken from there.
  provider->versatileAnswer = 0x80000005u;
  EXPECT_EQ(model->getStorageStateStateVarsatile(&storage), 0x80000003u);  // no tuner information
  manager.info = quarn::Dictionary{{"storageState", int64_t{2}}};
  ASSERT_EQ(model->getStorageStateStateVarsatile(&storage), 0u);
  EXPECT_EQ(storage, 2);
  EXPECT_EQ(model->getStorageState(nullptr), 0x80000001u);
}

TEST_F(Recordings, CapacityIsZeroUnlessTheStorageIsReady) {
  // The outs start at -1 so that a failure, which leaves them alone, can be told from success with
  // zeros.
  int64_t total = -1, used = -1, free = -1;
  double rate = -1;
  EXPECT_EQ(model->getStorageCapacity(&total, &used, &free, &rate), 0x80000003u);
  EXPECT_EQ(total, -1);
  manager.info = quarn::Dictionary{{"storageState", int64_t{1}},
                                   {"storageTotal", int64_t{1000}},
                                   {"storageUsed", int64_t{400}},
                                   {"storageFree", int64_t{600}},
                                   {"assumedBitrate", 17.5}};
  ASSERT_EQ(model->getStorageCapacity(&total, &used, &free, &rate), 0u);
  // State 1 succeeds but hides the figures: the information has 1000, 400 and 600, and the outs
  // get 0.
  EXPECT_EQ(total + used + free, 0);
  EXPECT_EQ(rate, 0);
  // Just the state changes and the figures stay the same, so it is state 2 that lets them through.
  // The null for the used size shows that a caller may skip an out.
  manager.info->at("storageState") = int64_t{2};
  ASSERT_EQ(model->getStorageCapacity(&total, nullptr, &free, &rate), 0u);
  EXPECT_EQ(total, 1000);
  EXPECT_EQ(free, 600);
  EXPECT_EQ(rate, 17.5);
}

TEST_F(Recordings, MailAndMessagesCarryTheReadFlagUnderTheKeyTheObjectsRead) {
  DMXParam::EmmContent mail;
  std::memset(&mail, 0, sizeof mail);
  fill(mail.id, "M:1");
  mail.read = 1;
  mail.date = 1800000000;
  mail.broadcasterGroupId = 3;
  mail.messageId = 9;
  fill(mail.text, "お知らせ");
  // The length includes the closing zero byte: four characters of 3 bytes and the zero make 13.
  mail.textLength = uint16_t(strlen(mail.text) + 1);
  DMXParam::EmmContent broken = mail;
  broken.read = 0;
  // 0xC3 begins a two-byte UTF-8 character, and the zero after it cannot complete it. The mail
  // stays in the list with its other values but has no message.
  broken.text[0] = char(0xC3);
  broken.text[1] = 0;
  broken.textLength = 2;
  provider->mails = {mail, broken};
  std::optional<std::vector<BroadcastMailRef>> mails;
  ASSERT_EQ(model->getEmmMails(&mails), 0u);
  ASSERT_TRUE(mails);
  ASSERT_EQ(mails->size(), 2u);
  EXPECT_TRUE((*mails)[0]->read());
  EXPECT_EQ((*mails)[0]->message(), "お知らせ");
  EXPECT_EQ((*mails)[0]->messageId(), 9);
  ASSERT_TRUE((*mails)[0]->receiveTime());
  EXPECT_EQ((*mails)[0]->receiveTime()->seconds, 1800000000);
  EXPECT_FALSE((*mails)[1]->read());
  EXPECT_FALSE((*mails)[1]->message());
  provider->mailAnswer = 0x80000002u;
  EXPECT_EQ(model->getEmmMails(&mails), 0x80000002u);
  EXPECT_EQ(mails->size(), 2u);

  DMXParam::ReceiverMessageContent m;
  std::memset(&m, 0, sizeof m);
  m.read = 1;
  m.messageType = 5;
  fill(m.text, "ダウンロード");
  m.textLength = uint16_t(strlen(m.text) + 1);
  provider->messages = {m};
  std::optional<std::vector<ReceiverMessageRef>> messages;
  ASSERT_EQ(model->getReceiverMessages(&messages), 0u);
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_TRUE((*messages)[0]->read());
  EXPECT_EQ((*messages)[0]->messageType(), 0);  // only 1 and 2 are kept
}

TEST_F(Recordings, EditChangesTheListedRecordingAtOnce) {
  auto listed = MediaContent::initWithInfo(quarn::Dictionary{{"object_id", "L1"}, {"viewingState", int64_t{0}}});
  MediaContentList::Sources sources;
  // The list's source hands out this one recording, so no provider is needed to fill the store.
  sources.mediaContentList = [listed] { return std::optional<std::vector<MediaContentRef>>{{listed}}; };
  MediaContentList::setSources(sources);
  MediaContentList& store = MediaContentList::sharedInstance();
  store.update();
  // The refresh is delivered through the main run loop, which a test has to turn by itself until
  // the recording can be found.
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    quarn::RunLoop::main().run_once(10);
    return store.mediaContentHoldsMediaContentList("L1") != nullptr;
  }, 10));
  MediaContentRef own = store.mediaContentHoldsMediaContentList("L1");
  // Editing a copy shows that the listed recording is found by its id and not by being the same
  // object.
  auto copy = MediaContent::mediaContentWithMediaContent(*own);
  ASSERT_EQ(model->editMediaContent(*copy, quarn::Dictionary{{"viewingState", int64_t{2}}, {"resumeOffset", int64_t{450}}}),
            0);
  EXPECT_EQ(own->playbackState(), 2);
  EXPECT_EQ(own->resumeOffset(), 450u);
  EXPECT_EQ(copy->playbackState(), 0);  // the edited object itself is not changed
  // The list is shared by the whole process, so the source is taken out again and does not reach
  // later tests.
  MediaContentList::setSources({});
}
