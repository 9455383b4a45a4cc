// Doubles of the recordings tests: a service provider that answers the contents, guide,
// reservation, mail, message and state questions from fields the test fills and records what
// it is sent; a receiver engine that records selections and answers trick play; a content
// transport that records what it opens. Record builders fill the fixed-layout records.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tv-app/model/tests/null_receiver.h"
#include "tv-app/model/control_model.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tv-app/receiver-control/control/receiver_param.h"

namespace recordings_test {

// Stands in for the tuner's service, the receiver engine and the content transport, so a test can
// set answers in public fields and read back what the model sent. Answers come straight from those
// fields: an edit, removal or reservation sent to the provider is recorded but does not change the
// lists it returns. Lists and pictures go out as fresh new[] arrays which the provider does not
// keep, so releasing them falls to the caller. The builders zero a whole record before filling it,
// so a test sets just the members it cares about.
template <size_t N>
void fill(char (&field)[N], const std::string& text) {
  // Zeroing the whole field first supplies the terminating zero and leaves no old bytes behind the
  // text.
  std::memset(field, 0, N);
  // Longer text is cut to leave room for the zero: "abcdef" in a field of 4 becomes "abc".
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Derives the title and URL from the id, so "V1" gives "Title V1" and a URL ending in V1.ts.
// Members not set here stay 0.
inline DMXParam::DmsContent content(const std::string& id) {
  DMXParam::DmsContent c;
  std::memset(&c, 0, sizeof c);
  fill(c.object_id, id);
  fill(c.dc_title, "Title " + id);
  fill(c.res, "http://192.168.0.9:50125/content/" + id + ".ts");
  c.broadcastWave = 1;
  c.res_duration = 3600;
  return c;
}

inline DMXParam::DmsReservation reservation(const std::string& id) {
  DMXParam::DmsReservation r;
  std::memset(&r, 0, sizeof r);
  fill(r.object_id, id);
  fill(r.title, "Reserved " + id);
  r.type = 1;
  r.broadcastWave = 2;
  return r;
}

// Calls without a field behind them answer a constant and record nothing. Several answer 1 and
// leave their output untouched, which callers must take as having no data.
class Provider : public IServiceProvider {
 public:
  void setObserver(void*, ServiceEventCallback, std::shared_ptr<DevFinder>, bool, uint16_t) override {}
  void changeMultiDirRecMode(bool, bool) override {}
  void prepareTerminate() override {}
  uint32_t startScan(DMXParam::ScanType t, int32_t waves, uint8_t, bool) override {
    log("scan " + std::to_string(t) + " " + std::to_string(waves));
    return 0;
  }
  uint32_t cancelScan(DMXParam::ScanType) override { return 0; }
  uint32_t stopScan(DMXParam::ScanType t) override {
    log("stop " + std::to_string(t));
    return 0;
  }
  uint32_t startRelayStationSearch(uint8_t) override { return 0; }
  uint32_t startDmsCache(const char*) override { return 0; }
  void stopDmsCache() override {}
  uint32_t updateEpgCache() override {
    log("epg cache");
    return 0;
  }
  void flush() override {}
  uint32_t updateDmsCache(CdsContainerType, const char*, const char*, uint32_t, bool) override { return 0; }
  uint32_t updateViewChannel(DMXParam::BroadcastWave, uint16_t) override { return 0; }
  ServiceEventObserver* asServiceEventObserver() override { return nullptr; }
  uint32_t getChannelList(CChannelList&, bool) override { return 1; }
  uint32_t getProgram(CProgram*) override { return 1; }

  // Asks are counted before the answer is chosen, so refused ones count too. A refusal leaves both
  // outputs untouched; an empty list gives a null pointer and count 0.
  uint32_t getContentList(DMXParam::DmsContent** out, size_t* count) override {
    std::lock_guard<std::mutex> g(lock);
    ++contentListAsks;
    if (contentListAnswer != 0) return contentListAnswer;
    *count = contents.size();
    *out = contents.empty() ? nullptr : new DMXParam::DmsContent[contents.size()];
    for (size_t i = 0; i < contents.size(); ++i) (*out)[i] = contents[i];
    return 0;
  }
  // Only logs the id; the recording stays in contents until the test takes it out.
  uint32_t removeContent(const char* id) override {
    log(std::string("remove ") + id);
    return 0;
  }
  // Copies both values at once, so the caller's structures may go away afterwards. Neither pointer
  // may be null.
  uint32_t editContent(const char* id, const DMXParam::DmsContentEditable* current,
                       const DMXParam::DmsContentEditable* edited) override {
    std::lock_guard<std::mutex> g(lock);
    edits.push_back({id, *current, *edited});
    return 0;
  }
  // Returns every program whatever wave, service or period was asked for; the question itself is
  // in the log, such as "event 1 101 0 3600" for wave 1, service 101, from 0, length 3600.
  uint32_t getEvent(DMXParam::BroadcastWave wave, uint16_t sid, int64_t from, int64_t length,
                    DMXParam::Program** out, int32_t* count) override {
    log("event " + std::to_string(wave) + " " + std::to_string(sid) + " " + std::to_string(from) + " " +
        std::to_string(length));
    *count = int32_t(programs.size());
    *out = programs.empty() ? nullptr : new DMXParam::Program[programs.size()];
    for (size_t i = 0; i < programs.size(); ++i) (*out)[i] = programs[i];
    return 0;
  }
  uint32_t getLogo(uint8_t** out, uint32_t* size, DMXParam::BroadcastWave, uint16_t) override {
    if (logo.empty()) return 1;
    *out = new uint8_t[logo.size()];
    std::memcpy(*out, logo.data(), logo.size());
    *size = uint32_t(logo.size());
    return 0;
  }
  // Counts asks per id, but the not-ready answers are shared by all ids: with 2 set, the first two
  // asks get 0x80000007 and the third gets the picture, or 1 if there is none.
  uint32_t getThumbnail(uint8_t** out, uint32_t* size, DMXParam::ThumbnailSource, const char* id) override {
    std::lock_guard<std::mutex> g(lock);
    ++thumbnailAsks[id];
    if (notReadyAnswers > 0) {
      --notReadyAnswers;
      return 0x80000007u;
    }
    if (thumbnail.empty()) return 1;
    *out = new uint8_t[thumbnail.size()];
    std::memcpy(*out, thumbnail.data(), thumbnail.size());
    *size = uint32_t(thumbnail.size());
    return 0;
  }
  uint32_t getCurrentProgramInfo(DMXParam::BroadcastWave, uint16_t, uint16_t, DMXParam::Program*) override {
    return 1;
  }

  uint32_t getReservationList(DMXParam::DmsReservation** out, size_t* count) override {
    if (reservationAnswer != 0) return reservationAnswer;
    *count = reservations.size();
    *out = reservations.empty() ? nullptr : new DMXParam::DmsReservation[reservations.size()];
    for (size_t i = 0; i < reservations.size(); ++i) (*out)[i] = reservations[i];
    return 0;
  }
  // The request is recorded before the answer is chosen, so a refused one can still be checked. On
  // a refusal or a deletion, stored is not written, so the caller must have set it beforehand.
  uint32_t editReservation(DMXParam::ReservationActionType action, DMXParam::DmsReservation* record,
                           DMXParam::DmsReservation** stored) override {
    sentReservations.push_back({action, *record});
    if (editAnswer != 0) return editAnswer;
    // As the network tuner does, an accepted deletion sends no record back.
    if (action == DMXParam::kReservationDelete) return 0;
    DMXParam::DmsReservation back = *record;
    // The new id carries the number of requests so far, this one included: a creation sent third
    // becomes "RS:3". Other actions get their record back unchanged.
    if (action == DMXParam::kReservationCreate) fill(back.object_id, "RS:" + std::to_string(sentReservations.size()));
    *stored = new DMXParam::DmsReservation(back);
    return 0;
  }
  uint32_t getEmmMail(CEmmMail* out) override {
    if (mailAnswer != 0) return mailAnswer;
    out->count = mails.size();
    out->entries = mails.empty() ? nullptr : new DMXParam::EmmContent[mails.size()];
    for (size_t i = 0; i < mails.size(); ++i) out->entries[i] = mails[i];
    return 0;
  }
  uint32_t getReceiverMessage(CReceiverMessage* out) override {
    out->count = messages.size();
    out->entries = messages.empty() ? nullptr : new DMXParam::ReceiverMessageContent[messages.size()];
    for (size_t i = 0; i < messages.size(); ++i) out->entries[i] = messages[i];
    return 0;
  }
  // Fails until the test sets versatileAnswer to 0, and counts the failed asks as well.
  uint32_t getStateVarsatile(DMXParam::StateVarsatile* out) override {
    ++versatileAsks;
    if (versatileAnswer != 0) return versatileAnswer;
    *out = versatile;
    return 0;
  }
  uint32_t getRecordState(DMXParam::RecordState* state, DMXParam::BroadcastWave* wave, uint16_t* sid) override {
    ++recordStateAsks;
    *state = recordState;
    *wave = recordWave;
    *sid = recordServiceId;
    return 0;
  }

  // Takes the lock itself, and the mutex is not recursive: a method that already holds it must
  // write to its list directly, as editContent does.
  void log(std::string s) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(std::move(s));
  }

  struct Edit {
    std::string id;
    DMXParam::DmsContentEditable current, edited;
  };
  struct SentReservation {
    DMXParam::ReservationActionType action;
    DMXParam::DmsReservation record;
  };

  // Held for the log, the edits, the content list and the thumbnails. The other fields are used
  // without it, so fill them before the model can ask.
  std::mutex lock;
  std::vector<std::string> calls;
  std::vector<DMXParam::DmsContent> contents;
  uint32_t contentListAnswer = 0;
  int contentListAsks = 0;
  std::vector<Edit> edits;
  std::vector<DMXParam::Program> programs;
  std::vector<uint8_t> logo, thumbnail;
  int notReadyAnswers = 0;
  std::map<std::string, int> thumbnailAsks;
  std::vector<DMXParam::DmsReservation> reservations;
  uint32_t reservationAnswer = 0, editAnswer = 0;
  std::vector<SentReservation> sentReservations;
  std::vector<DMXParam::EmmContent> mails;
  uint32_t mailAnswer = 0;
  std::vector<DMXParam::ReceiverMessageContent> messages;
  DMXParam::StateVarsatile versatile{};
  uint32_t versatileAnswer = 0x80000005u;
  int versatileAsks = 0, recordStateAsks = 0;
  DMXParam::RecordState recordState = DMXParam::kRecordReady;
  DMXParam::BroadcastWave recordWave = DMXParam::BroadcastWave(0);
  uint16_t recordServiceId = 0;
};

// Records the content selections and answers trick play (the position in milliseconds).
class Receiver : public mirsk_test::NullReceiver {
 public:
  // Parameters passed to execute are told apart by their dynamic type, and one of any other type
  // is noted as "x" with its number. Values passed to set leave no trace, since the base answers
  // those.
  uint32_t execute(IReceiverParam* p) override {
    std::lock_guard<std::mutex> g(lock);
    if (auto* t = dynamic_cast<CReceiverTrickPlay*>(p)) {
      ops.push_back("trick " + std::to_string(t->operation));
      // Operation 4 is the position query. The position is written even when trickAnswer refuses,
      // so a caller has to go by the answer and not by the value.
      if (t->operation == 4) t->position = positionMs;
      return trickAnswer;
    }
    if (auto* s = dynamic_cast<CReceiverSelectContent*>(p)) {
      // A null source is noted as empty text, because a string cannot be built from a null
      // pointer.
      ops.push_back(std::string("select ") + (s->source ? s->source : "") + " at " +
                    std::to_string(s->sourceArgument));
      return selectAnswer;
    }
    ops.push_back("x" + std::to_string(p->getType()));
    return 0;
  }
  std::mutex lock;
  std::vector<std::string> ops;
  int64_t positionMs = 0;
  uint32_t trickAnswer = 0, selectAnswer = 0;
};

// Quality and the record parameter are read back as last set, so a test can check a round trip
// through the model.
class Transport : public mirsk::ContentTransport {
 public:
  uint32_t setDualMonoMode(uint8_t) override { return 0; }
  // Noted before openAnswer is returned, so refused openings are listed too. The id is read up to
  // its terminating zero, and the offset is in ticks.
  uint32_t setMediaContent(const DMXParam::DmsContent& c, uint64_t offset) override {
    opened.push_back(std::string(c.object_id) + " at " + std::to_string(offset));
    return openAnswer;
  }
  uint32_t pauseStreamRecv(bool pause) override {
    pauses.push_back(pause);
    return 0;
  }
  uint32_t setRecordQuality(int32_t q) override {
    quality = q;
    return 0;
  }
  uint32_t getRecordQuality(int32_t* q) override {
    *q = quality;
    return 0;
  }
  uint32_t setRecordParameter(bool d) override {
    detachable = d;
    return 0;
  }
  // Writes the value even when parameterAnswer reports a failure.
  uint32_t getRecordParameter(bool* d) override {
    *d = detachable;
    return parameterAnswer;
  }
  std::vector<std::string> opened;
  std::vector<bool> pauses;
  uint32_t openAnswer = 0, parameterAnswer = 0;
  int32_t quality = 0;
  bool detachable = false;
};

}  // namespace recordings_test
