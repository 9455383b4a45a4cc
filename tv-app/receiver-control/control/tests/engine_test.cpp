// The receiver engine without a stream: the receiver factory's table, the single receiver's id
// dispatch and fixed answers, observer registration, the note messages of the task thread and
// the notes they become, the bounded post of a full queue, the notification adapter's mapping
// of library notifications, the broadcast clock and the receiver's settings.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/receiver-control/control/client_main_control.h"
#include "tv-app/receiver-control/control/receiver_control_lt.h"
#include "tv-app/receiver-control/control/vantor_observer.h"
#include "tv-app/receiver-control/control/velmora_notes.h"
#include "tv-app/receiver-control/control/vantor_client.h"
#include "tv-app/receiver/vantor/vantor_layer.h"

namespace {

// What a note carried, copied on the task thread.
struct Seen {
  int32_t type;
  int32_t a = 0, b = 0, c = 0, d = 0;
  std::vector<int32_t> values;
  bool onTaskThread = false;
};

class Recorder : public IVelmoraObserver {
 public:
  int32_t notify(const IVelmoraNote* note) override {
    Seen s{note->getType()};
    switch (note->getType()) {
      case VelmoraInformation::kType: {
        const auto* n = static_cast<const VelmoraInformation*>(note);
        s.a = n->kind;
        s.b = n->cleared;
        s.c = n->code;
        s.d = n->subcode;
        s.values.assign(n->values, n->values + n->count);
        break;
      }
      case VelmoraParentalLock::kType: s.a = static_cast<const VelmoraParentalLock*>(note)->locked; break;
      case VelmoraSegmentChange::kType: {
        const auto* n = static_cast<const VelmoraSegmentChange*>(note);
        s.a = n->first;
        s.b = n->second;
        break;
      }
      case VelmoraStreamMessage::kType: {
        const auto* n = static_cast<const VelmoraStreamMessage*>(note);
        s.a = n->event;
        s.b = n->cleared;
        s.c = n->value;
        s.values.assign(n->values, n->values + n->count);
        break;
      }
      case VelmoraFirmwareProgress::kType: {
        const auto* n = static_cast<const VelmoraFirmwareProgress*>(note);
        s.a = n->kind;
        s.b = n->value;
        break;
      }
      case VelmoraEpgProgress::kType: {
        const auto* n = static_cast<const VelmoraEpgProgress*>(note);
        s.a = n->stage;
        s.b = static_cast<int32_t>(n->value);
        s.c = n->waves;
        break;
      }
      case VelmoraSearch::kType: {
        const auto* n = static_cast<const VelmoraSearch*>(note);
        s.a = n->kind;
        s.b = static_cast<int32_t>(n->value);
        s.c = n->found;
        s.d = n->last;
        break;
      }
      case VelmoraTOT::kType: s.a = static_cast<int32_t>(static_cast<const VelmoraTOT*>(note)->time); break;
      case VelmoraComponentCount::kType: {
        const auto* n = static_cast<const VelmoraComponentCount*>(note);
        s.a = n->kind;
        s.b = n->count;
        break;
      }
      case VelmoraRequestDeleteNvram::kType: {
        const auto* n = static_cast<const VelmoraRequestDeleteNvram*>(note);
        s.a = n->flag;
        s.b = n->value;
        break;
      }
      case VelmoraCaAlternative::kType: s.a = static_cast<const VelmoraCaAlternative*>(note)->flag; break;
      case VelmoraProgramUpdate::kType: s.a = static_cast<const VelmoraProgramUpdate*>(note)->serviceId; break;
      default: break;
    }
    s.onTaskThread = std::this_thread::get_id() != caller_;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      seen_.push_back(s);
    }
    cv_.notify_all();
    if (gate_) {
      std::unique_lock<std::mutex> hold(gate_mutex_);
      gate_cv_.wait(hold, [&] { return !gate_closed_; });
    }
    return 0;
  }
  // Waits until n notes came (true) or 10 s passed.
  bool waitCount(size_t n) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, std::chrono::seconds(10), [&] { return seen_.size() >= n; });
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_;
  }
  // While closed, a delivery blocks the task thread.
  void closeGate() {
    gate_ = true;
    gate_closed_ = true;
  }
  void openGate() {
    {
      std::lock_guard<std::mutex> hold(gate_mutex_);
      gate_closed_ = false;
    }
    gate_cv_.notify_all();
  }

 private:
  std::thread::id caller_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::atomic<bool> gate_{false};
  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  bool gate_closed_ = false;
};

note_msg_t message(int32_t type, uint32_t sub = 0, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t count = 0,
                   uint32_t w3 = 0, void* p2 = nullptr) {
  note_msg_t m{};
  m.type = type;
  m.sub = sub;
  m.word1 = w1;
  m.word2 = w2;
  m.count = count;
  m.word3 = w3;
  m.pointer2 = p2;
  return m;
}

int32_t* words(std::initializer_list<int32_t> v) {
  auto* p = static_cast<int32_t*>(malloc(v.size() * sizeof(int32_t)));
  int i = 0;
  for (int32_t x : v) p[i++] = x;
  return p;
}

// ---- the receiver factory ----

TEST(ClientMainControl, EightSlotsTheTypesOfTheTableAndTheLowestFreeSlot) {
  ClientMainControl* table = ClientMainControl::create();
  ASSERT_NE(table, nullptr);
  struct {
    int32_t type;
    bool made;
    int32_t fullseg;  // -1 for the pair
  } cases[] = {{257, true, 0}, {258, true, 1}, {259, true, -1}, {260, true, 1}, {1284, true, 0}, {20485, true, 1},
               {256, false, 0}, {0, false, 0}};
  std::vector<IReceiverControl*> made;
  for (const auto& c : cases) {
    ReceiverCreateParam p{c.type, 0, 1};
    IReceiverControl* r = table->createReceiver(p);
    EXPECT_EQ(r != nullptr, c.made) << c.type;
    if (r == nullptr) continue;
    made.push_back(r);
    if (c.fullseg < 0) {
      auto* pair = dynamic_cast<ReceiverControlClient*>(r);
      ASSERT_NE(pair, nullptr);
      EXPECT_EQ(pair->fullseg()->initParam().isFullseg, 1);
      EXPECT_EQ(pair->oneseg()->initParam().isFullseg, 0);
      EXPECT_EQ(pair->oneseg()->initParam().isSub, 1);
    } else {
      auto* single = dynamic_cast<ReceiverControlLT*>(r);
      ASSERT_NE(single, nullptr);
      EXPECT_EQ(single->initParam().isFullseg, c.fullseg) << c.type;
      EXPECT_EQ(single->initParam().type, c.type);
      EXPECT_EQ(single->initParam().standard, 1);
    }
  }
  // The pair takes one slot: six made, two more fit, a ninth does not.
  EXPECT_EQ(table->getReceiverCount(), 6);
  ReceiverCreateParam p{258, 0, 0};
  made.push_back(table->createReceiver(p));
  made.push_back(table->createReceiver(p));
  EXPECT_EQ(table->getReceiverCount(), 8);
  EXPECT_EQ(table->createReceiver(p), nullptr);
  EXPECT_EQ(table->getEmptyReceiver(), nullptr);
  // Freeing slot 3 makes it the next one taken.
  EXPECT_EQ(table->getReceiver(made[2])->number, 3);
  EXPECT_EQ(table->destroyReceiver(made[2]), nullptr);
  EXPECT_EQ(table->getEmptyReceiver()->number, 3);
  IReceiverControl* again = table->createReceiver(p);
  EXPECT_EQ(table->getReceiver(again)->number, 3);
  // A receiver the table does not hold, and null, change nothing.
  ReceiverInitParam other{258, 1, 0, 0, 0};
  ReceiverControlLT stranger(other);
  EXPECT_EQ(table->destroyReceiver(&stranger), nullptr);
  EXPECT_EQ(table->destroyReceiver(nullptr), nullptr);
  EXPECT_EQ(table->getReceiverCount(), 8);
  EXPECT_EQ(table->term(), 0u);
  EXPECT_EQ(table->getReceiverCount(), 0);
  EXPECT_EQ(ClientMainControl::destroy(table), nullptr);
  EXPECT_EQ(ClientMainControl::destroy(nullptr), nullptr);
}

// ---- the id dispatch's fixed answers (no library objects are needed for them) ----

TEST(ReceiverControlLT, IdsOutsideTheTablesAndFixedAnswers) {
  ReceiverInitParam p{258, 1, 0, 0, 0};
  ReceiverControlLT r(p);
  struct Case {
    int id;
    int op;  // 0 get, 1 set, 2 execute
    uint32_t answer;
  } cases[] = {
      {100, 0, 0x80000001}, {102, 0, 0x80000005}, {119, 0, 0x80000005}, {120, 0, 0x80000005}, {121, 0, 0x80000005},
      {123, 0, 0x80000005}, {129, 0, 0},          {201, 0, 0x80000005}, {202, 0, 0x80000006}, {204, 0, 0x80000006},
      {216, 0, 0x80000005}, {235, 0, 0x80000001}, {301, 0, 0x80000001}, {202, 1, 0x80000006}, {213, 1, 0x80000005},
      {215, 1, 0x80000005}, {218, 1, 0x80000001}, {224, 1, 0x80000001}, {220, 1, 0},          {226, 1, 0},
      {241, 1, 0},          {101, 1, 0x80000001}, {246, 1, 0x80000001}, {302, 2, 0x80000005}, {305, 2, 0x80000006},
      {304, 2, 0x80000005}, {312, 2, 0x80000005}, {324, 2, 0},          {329, 2, 0},          {331, 2, 0x80000001},
      {232, 2, 0x80000001},
  };
  // A parameter object of any id: only the id is read for these answers.
  class AnyId : public IReceiverParam {
   public:
    explicit AnyId(int id) : id_(id) {}
    int getType() const override { return id_; }

   private:
    int id_;
  };
  for (const Case& c : cases) {
    AnyId param(c.id);
    const uint32_t got = c.op == 0 ? r.get(&param) : c.op == 1 ? r.set(&param) : r.execute(&param);
    EXPECT_EQ(got, c.answer) << "id " << c.id << " op " << c.op;
  }
  EXPECT_EQ(r.get(nullptr), 0x80000001u);
  CReceiverTrickPlay trick;
  trick.operation = 7;
  EXPECT_EQ(r.execute(&trick), 0xF001u);
}

TEST(ReceiverControlLT, OneObserverAtATime) {
  ReceiverInitParam p{258, 1, 0, 0, 0};
  ReceiverControlLT r(p);
  Recorder a, b;
  EXPECT_EQ(r.addObserver(nullptr), 0x80000001u);
  EXPECT_EQ(r.addObserver(&a), 0u);
  EXPECT_EQ(r.addObserver(&a), 0x80000002u);
  EXPECT_EQ(r.addObserver(&b), 0x80000002u);
  EXPECT_EQ(r.removeObserver(&b), 0x80000001u);
  EXPECT_EQ(r.removeObserver(&a), 0u);
  EXPECT_EQ(r.addObserver(&b), 0u);
  EXPECT_EQ(r.removeObserver(&b), 0u);
}

TEST(ReceiverControlLT, BeforeInitAndAfterTermMessagesAreRefused) {
  ReceiverInitParam p{258, 1, 0, 0, 0};
  ReceiverControlLT r(p);
  const note_msg_t m = message(18);
  EXPECT_EQ(r.notify(&m), 0x80000004u);
  ASSERT_EQ(r.init(), 0u);
  EXPECT_EQ(r.notify(nullptr), 0x80000001u);
  EXPECT_EQ(r.notify(&m), 0u);
  EXPECT_EQ(r.term(), 0u);
  EXPECT_EQ(r.notify(&m), 0x80000004u);
}

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// A running receiver has its task thread, device monitor and channel scanner (and the
// library's); term ends and joins every one of them, for a single receiver and for the pair,
// which starts no thread of its own.
TEST(ReceiverControlLT, TermJoinsEveryThreadItStarted) {
  const int before = threadCount();
  ClientMainControl* table = ClientMainControl::create();
  for (int32_t type : {258, 259}) {
    ReceiverCreateParam p{type, 0, 0};
    IReceiverControl* r = table->createReceiver(p);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->init(), 0u) << type;
    EXPECT_GE(threadCount(), before + (type == 259 ? 2 : 1)) << type;
    EXPECT_EQ(r->term(), 0u) << type;
    EXPECT_EQ(threadCount(), before) << type;
    table->destroyReceiver(r);
  }
  ClientMainControl::destroy(table);
}

// ---- notes ----

class Notes : public ::testing::Test {
 protected:
  void SetUp() override {
    ReceiverInitParam p{258, 1, 0, 0, 0};
    receiver_ = std::make_unique<ReceiverControlLT>(p);
    ASSERT_EQ(receiver_->init(), 0u);
    ASSERT_EQ(receiver_->addObserver(&recorder_), 0u);
  }
  void TearDown() override {
    recorder_.openGate();
    receiver_->removeObserver(&recorder_);
    EXPECT_EQ(receiver_->term(), 0u);
  }
  void post(note_msg_t m) { ASSERT_EQ(receiver_->notify(&m), 0u); }
  std::unique_ptr<ReceiverControlLT> receiver_;
  Recorder recorder_;
};

TEST_F(Notes, EachMessageTypeBecomesItsNoteOnTheTaskThreadInPostingOrder) {
  struct Case {
    note_msg_t m;
    Seen expect;
  };
  std::vector<Case> cases = {
      {message(1, 100, 0x202, 1), {0, 1, 0, 0x202, 1}},       // reception error shown
      {message(1, 101, 0xE202), {0, 1, 1, 0xE202, 0}},        // and cleared
      {message(7, 0, 5), {3, 1}},                             // CA alternative
      {message(10, 3), {7}},                                  // board
      {message(11), {5}},                                     // broadcaster mail
      {message(12, 2, 77), {9, 1, 77}},                       // firmware progress
      {message(15, 3, 9, 0, 2), {16, 2, 9, 2}},               // EPG progress: stage 2, waves 2
      {message(15, 1, 1, 0, 5), {16, 1, 1, 7}},               // any other count: all waves
      {message(18), {12}},                                    // reservation
      {message(19), {11}},                                    // content
      {message(20, 0, 2, 0, 0, 0, words({7, 9})), {0, 3, 0, 0, 0, {7, 9}}},  // tuner error
      {message(21, 100, 4, 3, 2, 0, words({1, 2})), {17, 4, 0, 3, 0, {1, 2}}},  // stream message
      {message(21, 101, 5, 0), {17, 5, 1, 0}},
      {message(23), {18}},                                    // receiver message
      {message(37, 0, 123456), {32, 123456}},                 // TOT
      {message(38, 0, 1, 4), {31, 13, 10}},                   // segment change: 14 - value
      {message(38, 0, 2, 3), {31, 12, 11}},
      {message(40), {33}},                                    // data-broadcast authorisation
      {message(42, 3, 50, 0, 1, 1), {34, 2, 50, 1, 1}},       // search end
      {message(43, 0, 0x1FF, 6), {35, 0xFF, 6}},              // NVRAM request: low byte
      {message(3, 11), {19, 2, 0}},                           // components without a stream
      {message(5, 0, 8), {4, 0}},                             // no age limit: never locked
  };
  for (const Case& c : cases) post(c.m);
  // Messages that make no note: unknown types, a segment change of 0, data-broadcast types,
  // a sub value outside a list, the current position.
  for (note_msg_t m : {message(44), message(38, 0, 0, 4), message(22), message(12, 9), message(34), message(1, 7),
                       message(21, 100, 11), message(0x7FFF)})
    post(m);
  post(message(18));  // a last note: everything before it has been handled
  ASSERT_TRUE(recorder_.waitCount(cases.size() + 1));
  const std::vector<Seen> seen = recorder_.seen();
  ASSERT_EQ(seen.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Seen& e = cases[i].expect;
    EXPECT_EQ(seen[i].type, e.type) << i;
    EXPECT_EQ(seen[i].a, e.a) << i;
    EXPECT_EQ(seen[i].b, e.b) << i;
    EXPECT_EQ(seen[i].c, e.c) << i;
    EXPECT_EQ(seen[i].d, e.d) << i;
    EXPECT_EQ(seen[i].values, e.values) << i;
    EXPECT_TRUE(seen[i].onTaskThread) << i;
  }
}

TEST_F(Notes, ParentalLockAsksForTheRatingPlusThree) {
  struct {
    int8_t age;
    uint32_t rating;
    int32_t locked;
  } cases[] = {{10, 8, 1}, {11, 8, 0}, {10, 0, 0}, {4, 2, 1}, {20, 17, 0}, {-1, 17, 0}};
  size_t n = 0;
  for (const auto& c : cases) {
    CReceiverParentalAge age;
    age.age = c.age;
    receiver_->set(&age);  // no live stream: the value is stored, the answer is "not available"
    post(message(5, 0, c.rating));
    // The handler reads the age when it runs: one message at a time.
    ASSERT_TRUE(recorder_.waitCount(++n));
  }
  const auto seen = recorder_.seen();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(seen[i].a, cases[i].locked) << i;
}

TEST_F(Notes, TrickPlayHidesReceptionErrors) {
  CReceiverTrickPlay pause;
  pause.operation = 2;
  receiver_->execute(&pause);  // no stream: the platform refuses, the flag is set anyway
  post(message(1, 100, 1, 1));
  post(message(19));  // handled after the error: the flag was still set for it
  ASSERT_TRUE(recorder_.waitCount(1));
  CReceiverTrickPlay play;
  play.operation = 3;
  receiver_->execute(&play);
  post(message(1, 100, 2, 2));
  post(message(18));
  ASSERT_TRUE(recorder_.waitCount(3));
  const auto seen = recorder_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].type, 11);
  EXPECT_EQ(seen[1].type, 0);
  EXPECT_EQ(seen[1].c, 2);
  EXPECT_EQ(seen[2].type, 12);
}

// set 219 keeps the records' display names per wave; get 219 reads the scanner's list in the
// wave order 1, 8, 2, 4 with those names.
TEST_F(Notes, ChannelListsKeepTheirDisplayNames) {
  IReceiverParam::Channel records[2] = {};
  const uint8_t name[] = {'A', 0, 'B', 0};
  for (int i = 0; i < 2; ++i) {
    records[i].charCode = IReceiverParam::kCharUtf16Le;
    records[i].networkId = 32737;
    records[i].transportStreamId = 32737;
    records[i].serviceId = static_cast<uint16_t>(1024 + i);
    records[i].serviceType = 1;
    records[i].frequency = 557143000;
    memcpy(records[i].serviceName, name, sizeof name);
    records[i].serviceNameLength = i == 0 ? sizeof name : 62;  // above 61: kept as length 0
  }
  CReceiverChannelList set;
  set.wave = IReceiverParam::kWaveTerrestrial;
  set.count = 2;
  set.channels = records;
  ASSERT_EQ(receiver_->set(&set), 0u);
  set.wave = 3;
  EXPECT_EQ(receiver_->set(&set), 0x80000002u);
  set.wave = IReceiverParam::kWaveTerrestrial;
  set.count = 0;
  EXPECT_EQ(receiver_->set(&set), 0x80000002u);
  set.channels = nullptr;

  CReceiverChannelList get;
  get.wave = IReceiverParam::kWaveTerrestrial | IReceiverParam::kWaveMobile;
  ASSERT_EQ(receiver_->get(&get), 0u);
  ASSERT_EQ(get.count, 2u);
  EXPECT_EQ(get.channels[0].serviceId, 1024);
  EXPECT_EQ(get.channels[1].serviceId, 1025);
  EXPECT_EQ(get.channels[0].serviceNameLength, sizeof name);
  EXPECT_EQ(memcmp(get.channels[0].serviceName, name, sizeof name), 0);
  EXPECT_EQ(get.channels[1].serviceNameLength, 0);
  delete[] get.channels;
  CReceiverChannelList none;
  none.wave = IReceiverParam::kWaveBs;
  EXPECT_EQ(receiver_->get(&none), 0u);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.channels, nullptr);
}

// A full queue: the poster waits two seconds, then the message is dropped and its buffer freed;
// the task thread goes on afterwards.
TEST_F(Notes, APosterOfAFullQueueGivesUpAfterTwoSeconds) {
  recorder_.closeGate();
  post(message(18));
  ASSERT_TRUE(recorder_.waitCount(1));  // the task thread is held inside this delivery
  for (int i = 0; i < ReceiverControl::kQueueMessages; ++i) post(message(19));
  const note_msg_t extra = message(21, 100, 3, 0, 1, 0, words({1}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver_->notify(&extra), 0x80000000u);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 1.9);
  EXPECT_LT(waited, 5.0);
  EXPECT_EQ(receiver_->droppedMessages(), 1u);
  recorder_.openGate();
  ASSERT_TRUE(recorder_.waitCount(1 + ReceiverControl::kQueueMessages));
  post(message(23));
  ASSERT_TRUE(recorder_.waitCount(2 + ReceiverControl::kQueueMessages));
  EXPECT_EQ(recorder_.seen().back().type, 18);
}

// An observer that, on its first note, waits at a gate and then posts from the task thread
// itself (as a handler's library call or a setter called from a note does).
class PostingObserver : public IVelmoraObserver {
 public:
  explicit PostingObserver(int posts) : posts_(posts) {}
  int32_t notify(const IVelmoraNote*) override {
    if (receiver_ == nullptr || posted_) return 0;
    posted_ = true;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      entered_ = true;
      cv_.notify_all();
      cv_.wait(hold, [&] { return open_; });
    }
    const auto start = std::chrono::steady_clock::now();
    const note_msg_t m = message(18);
    for (int i = 0; i < posts_; ++i) answers_.push_back(receiver_->notify(&m));
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 0;
  }
  void attach(ReceiverControl* r) { receiver_ = r; }
  void waitEntered() {
    std::unique_lock<std::mutex> hold(mutex_);
    cv_.wait(hold, [&] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Read after the task thread has ended (term joined it).
  const std::vector<uint32_t>& answers() const { return answers_; }
  double seconds() const { return seconds_; }

 private:
  const int posts_;
  ReceiverControl* receiver_ = nullptr;
  bool posted_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false, open_ = false;
  std::vector<uint32_t> answers_;
  double seconds_ = 0;
};

// The task thread is its queue's only reader: posting into its own full queue answers at once
// (the message is dropped) instead of waiting for room that only it could make.
TEST(ReceiverControlLT, TheTaskThreadNeverWaitsOnItsOwnFullQueue) {
  PostingObserver observer(ReceiverControl::kQueueMessages + 1);
  ReceiverInitParam p{258, 1, 0, 0, 0};
  ReceiverControlLT r(p);
  ASSERT_EQ(r.init(), 0u);
  observer.attach(&r);
  ASSERT_EQ(r.addObserver(&observer), 0u);
  const note_msg_t first = message(18);
  ASSERT_EQ(r.notify(&first), 0u);
  observer.waitEntered();
  observer.open();
  r.removeObserver(&observer);  // waits for the delivery, and so for the posts
  EXPECT_EQ(r.term(), 0u);
  ASSERT_EQ(observer.answers().size(), size_t{ReceiverControl::kQueueMessages + 1});
  EXPECT_EQ(observer.answers().back(), 0x80000000u);
  EXPECT_EQ(r.droppedMessages(), 1u);
  EXPECT_LT(observer.seconds(), 1.0);  // a poster of another thread would wait 2 s
}

// term's end message waits for room in a full queue; meanwhile the task thread, freed from a
// delivery, posts itself before it reads on. term ends.
TEST(ReceiverControlLT, TermWithAFullQueueEndsWhileTheTaskThreadPosts) {
  PostingObserver observer(1);
  ReceiverInitParam p{258, 1, 0, 0, 0};
  auto r = std::make_unique<ReceiverControlLT>(p);
  ASSERT_EQ(r->init(), 0u);
  observer.attach(r.get());
  ASSERT_EQ(r->addObserver(&observer), 0u);
  const note_msg_t m = message(18);
  ASSERT_EQ(r->notify(&m), 0u);
  observer.waitEntered();  // the task thread is held inside the first delivery
  for (int i = 0; i < ReceiverControl::kQueueMessages; ++i) ASSERT_EQ(r->notify(&m), 0u);
  std::promise<uint32_t> termed;
  std::future<uint32_t> result = termed.get_future();
  std::thread terminator([&] { termed.set_value(r->term()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // term is waiting for room
  observer.open();
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "term did not end";
    std::_Exit(1);  // the threads are stuck for good
  }
  terminator.join();
  EXPECT_EQ(result.get(), 0u);
  EXPECT_EQ(r->notify(&m), 0x80000004u);
}

// ---- the notification adapter ----

class Posts : public IReceiverObserver {
 public:
  uint32_t notify(const note_msg_t* m) override {
    got.push_back(*m);
    return 0;
  }
  std::vector<note_msg_t> got;
};

// A library layer that refuses the platform layer and counts what the client does with it.
struct RefusingLayer : VantorUncounted<IVantorLayer> {
  static RefusingLayer* made;
  static uint32_t make(IVantorLayer** out) {
    *out = made;
    return 0;
  }
  uint32_t release() override {
    ++releases;
    return 0;
  }
  uint32_t initialize(VantorStandard) override { return 0; }
  uint32_t finalize() override {
    ++finalizes;
    return 0;
  }
  uint32_t setPDLayer(IPDLayer*) override { return 0xC0040008u; }
  uint32_t unsetPDLayer() override {
    ++unsets;
    return 0;
  }
  IUNotificationCenter* getNotificationCenter() override { return nullptr; }
  template <class T>
  uint32_t none(T** out) {
    ++queries;
    *out = nullptr;
    return 0xC0040003u;
  }
  uint32_t queryPreferenceManager(IVantorPreferenceManager** out) override { return none(out); }
  uint32_t queryLiveStreamInterface(IVantorLiveStream** out) override { return none(out); }
  uint32_t queryStoredStreamInterface(IVantorStoredStream** out) override { return none(out); }
  uint32_t queryChannelScannerInterface(IVantorChannelScanner** out) override { return none(out); }
  uint32_t queryProgramScannerInterface(IVantorProgramScanner** out) override { return none(out); }
  uint32_t queryDownloaderInterface(IVantorDownloader** out) override { return none(out); }
  uint32_t queryBoardScannerInterface(IVantorBoardScanner** out) override { return none(out); }
  int releases = 0, finalizes = 0, unsets = 0, queries = 0;
};
RefusingLayer* RefusingLayer::made = nullptr;

// The platform layer cannot be attached: init answers the converted library failure, queries
// nothing and tears the client down (the layer finalised and released).
TEST(VantorClient, AFailedAttachOfThePlatformLayerAnswersTheConvertedFailureAndTearsDown) {
  RefusingLayer layer;
  RefusingLayer::made = &layer;
  ReceiverInitParam p{258, 1, 0, 0, 0};
  VantorClient client(p);
  client.useLayerMaker(&RefusingLayer::make);
  VantorUseProperty use;
  use.liveStream = use.storedStream = use.channelScanner = 1;
  Posts observer;
  // The double never reads the platform layer; init only refuses a null one.
  IPDLayer* pd = reinterpret_cast<IPDLayer*>(&observer);
  EXPECT_EQ(client.init(pd, &observer, use, p), receiverErrorFromVantorError(0xC0040008u));
  EXPECT_EQ(layer.queries, 0);
  EXPECT_EQ(layer.unsets, 0);
  EXPECT_EQ(layer.finalizes, 1);
  EXPECT_EQ(layer.releases, 1);
  EXPECT_EQ(client.layer(), nullptr);
  EXPECT_EQ(client.liveStream(), nullptr);
  RefusingLayer::made = nullptr;
}

TEST(VantorObserver, LibraryNotificationsBecomeMessages) {
  VantorObserver observer;
  Posts posts;
  VantorNotifyProperty property;
  for (int i : {0, 2, 3, 4}) property.bytes[i] = 1;
  EXPECT_EQ(observer.addObserver(nullptr, property), 0x80000001u);
  ASSERT_EQ(observer.addObserver(&posts, property), 0u);
  EXPECT_EQ(observer.addObserver(&posts, property), 0x80000002u);
  auto send = [&](uint32_t type, uint32_t value) {
    CUNotification n(nullptr, type, value);
    VantorObserver::staticReceiveNotify(&observer, &n);
  };
  send(4, 0);  // a completion without an error before: nothing
  send(10, 0x2021);
  send(10, 0x1FFF);
  send(4, 0);  // two clear messages, once
  send(4, 0);
  send(11, 8);  // 8 alone: nothing
  send(11, 1);  // 1 with 8 before: the NIT message and the channel message
  send(11, 1);  // 1 again (bits cleared): only the NIT message
  send(12, 0);
  send(14, 0);
  send(16, 3);
  send(18, 4);
  send(20, 0x400);
  send(44, 0);
  send(45, 0);  // beyond the library's types
  struct {
    int32_t type;
    uint32_t sub, word1, word2;
  } expect[] = {{1, 100, 0x202, 1}, {1, 100, 0, 0}, {1, 101, 0xE202, 0}, {1, 101, 0xE203, 0}, {26, 0, 0, 0},
                {16, 0, 0, 0},      {26, 0, 0, 0},  {3, 11, 0, 0},       {3, 12, 0, 0},       {3, 13, 3, 0},
                {3, 14, 4, 0},      {4, 0, 0x400, 0}, {10, 3, 0, 0}};
  ASSERT_EQ(posts.got.size(), std::size(expect));
  for (size_t i = 0; i < std::size(expect); ++i) {
    EXPECT_EQ(posts.got[i].type, expect[i].type) << i;
    EXPECT_EQ(posts.got[i].sub, expect[i].sub) << i;
    EXPECT_EQ(posts.got[i].word1, expect[i].word1) << i;
    EXPECT_EQ(posts.got[i].word2, expect[i].word2) << i;
  }
  Posts other;
  EXPECT_EQ(observer.removeObserver(&other), 0x80000001u);
  EXPECT_EQ(observer.removeObserver(&posts), 0u);
}

TEST(VantorObserver, ErrorAndEventNotificationsFollowTheirFlags) {
  VantorObserver observer;
  Posts posts;
  VantorNotifyProperty property;  // every flag byte clear
  ASSERT_EQ(observer.addObserver(&posts, property), 0u);
  for (uint32_t type : {10u, 4u, 11u, 20u, 26u}) {
    CUNotification n(nullptr, type, 1);
    observer.receiveNotify(&n);
  }
  EXPECT_TRUE(posts.got.empty());
}

// The broadcast clock: Japan wall-clock fields counted as seconds since 1970, whatever the
// host's zone.
TEST(VantorObserver, BroadcastTimeIgnoresTheHostZone) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    setenv("TZ", zone, 1);
    tzset();
    // MJD 0xC079 = 1993-10-13, 12:45:00 (the ARIB example).
    const uint8_t example[5] = {0xC0, 0x79, 0x12, 0x45, 0x00};
    EXPECT_EQ(VantorObserver::broadcastSeconds(example), 750516300) << zone;
    // 2026-12-17 15:30:08 (MJD 61391 = 0xEFCF).
    const uint8_t now[5] = {0xEF, 0xCF, 0x15, 0x30, 0x08};
    EXPECT_EQ(VantorObserver::broadcastSeconds(now), 1797521408) << zone;
    const uint8_t undefined[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(VantorObserver::broadcastSeconds(undefined), -1) << zone;
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// ---- settings ----

TEST(ReceiverProperty, AgesAndDualMono) {
  ReceiverProperty p;
  EXPECT_EQ(p.videoIndex(), 1);
  EXPECT_EQ(p.textSuper(), 1);
  EXPECT_EQ(p.pin(), -1);
  EXPECT_EQ(p.age(), -1);
  struct {
    int8_t age;
    uint32_t answer;
    int8_t stored;
  } ages[] = {{0, 0, 0}, {4, 0, 4}, {20, 0, 20}, {3, 0x80000001, 20}, {21, 0x80000001, 20}, {-1, 0, -1}, {-5, 0, -1}};
  for (const auto& a : ages) {
    EXPECT_EQ(p.setAge(a.age), a.answer) << int(a.age);
    EXPECT_EQ(p.age(), a.stored) << int(a.age);
  }
  EXPECT_EQ(p.setDualMono(0), 0x80000001u);
  EXPECT_EQ(p.setDualMono(3), 0u);
  EXPECT_EQ(p.dualMono(), 3);
  p.setIsRecording(1, 0);
  EXPECT_FALSE(p.getIsFullsegRecording());
  p.setIsRecording(1, 1);
  EXPECT_TRUE(p.getIsFullsegRecording());
}

TEST(ReceiverControlLT, SettingsWithoutAStream) {
  ReceiverInitParam p{258, 1, 0, 0, 0};
  ReceiverControlLT r(p);
  CReceiverParentalPin pin;
  pin.pin = 10000;
  EXPECT_EQ(r.set(&pin), 0x80000001u);
  pin.pin = -7;  // counts as -1, unchanged
  EXPECT_EQ(r.set(&pin), 0u);
  CReceiverParentalUnlock unlock;
  unlock.pin = 1234;
  EXPECT_EQ(r.execute(&unlock), 0x80000003u);  // no PIN stored
  pin.pin = 1234;
  EXPECT_EQ(r.set(&pin), 0u);
  pin.reevaluate = 1;
  pin.pin = 4321;
  EXPECT_EQ(r.set(&pin), 0x80000003u);  // re-evaluation needs the live stream
  CReceiverParentalPin got;
  EXPECT_EQ(r.get(&got), 0u);
  EXPECT_EQ(got.pin, 4321);
  unlock.pin = -1;
  EXPECT_EQ(r.execute(&unlock), 0x80000001u);
  unlock.pin = 4321;
  EXPECT_EQ(r.execute(&unlock), 0u);
  unlock.pin = 4322;
  EXPECT_EQ(r.execute(&unlock), 0x80000000u);
  // The age is re-evaluated although the property refuses 25.
  CReceiverParentalAge age;
  age.age = 25;
  EXPECT_EQ(r.set(&age), 0x80000003u);
  CReceiverSubtitle subtitle;
  subtitle.selection = 3;
  EXPECT_EQ(r.set(&subtitle), 0x80000001u);
  subtitle.selection = 2;
  EXPECT_EQ(r.set(&subtitle), 0x80000003u);
  CReceiverSubtitle read;
  r.get(&read);
  EXPECT_EQ(read.selection, 2);
  CReceiverDualMono mono;
  mono.output = 4;
  EXPECT_EQ(r.set(&mono), 0x80000001u);
  CReceiverAreaCode area;
  area.areaCode = 9;
  EXPECT_EQ(r.set(&area), 0x80000001u);
  area.areaCode = 63;
  EXPECT_EQ(r.set(&area), 0x80000001u);
  CReceiverVideoEs video;
  video.index = 0;
  EXPECT_EQ(r.set(&video), 0x80000006u);
  CReceiverVideoEs readVideo;
  r.get(&readVideo);
  EXPECT_EQ(readVideo.index, 0);
  video.index = 9;  // reapplies the stored index (0)
  EXPECT_EQ(r.set(&video), 0x80000006u);
  CReceiverPhysicalChannel physical;
  physical.frequency = 557142857;
  EXPECT_EQ(r.get(&physical), 0u);
  EXPECT_EQ(physical.channelNumber, 27);
  physical.frequency = 5;
  EXPECT_EQ(r.get(&physical), 0x80000001u);
  CReceiverInternalNotify internal;
  internal.flag = 1;
  EXPECT_EQ(r.set(&internal), 0x80000005u);
  CReceiverSurface surface;
  surface.kind = 4;
  EXPECT_EQ(r.set(&surface), 0x80000001u);
  CReceiverFont font;
  font.slot = 2;
  EXPECT_EQ(r.set(&font), 0x80000001u);
  font.slot = 1;
  font.path = "/nonexistent/font.ttf";
  EXPECT_EQ(r.set(&font), 0x80000002u);
  CReceiverTunerAdvancedSetting tuner;
  tuner.item = 2;
  EXPECT_EQ(r.set(&tuner), 0x80000001u);  // no pointer
  tuner.item = 4;
  EXPECT_EQ(r.get(&tuner), 0x80000003u);
  tuner.item = 7;
  EXPECT_EQ(r.get(&tuner), 0x80000001u);
  CReceiverAntennaLevel antenna;
  antenna.mode = 2;
  EXPECT_EQ(r.get(&antenna), 0x80000001u);
  CReceiverProgram program;
  program.kind = 1;
  EXPECT_EQ(r.get(&program), 0x80000001u);
  CReceiverChannelList list;
  list.wave = 3;
  list.count = 1;
  IReceiverParam::Channel one{};
  list.channels = &one;
  EXPECT_EQ(r.set(&list), 0x80000002u);
  list.channels = nullptr;
}

}  // namespace

// ---- recording storage and recording on a receiver without recording clients ----

// A type-258 receiver has no SD or file-system client: every platform call answers 0x80000004.
// Refreshes that fail answer 0x80000003 before anything is read, other calls pass the platform's
// code on, a medium other than SD or file system answers 0 for queries and 0x80000005 for
// commands, and a recording that did not start leaves the recording flags clear.
TEST(ReceiverControlLT, RecordingStorageWithoutRecordingClients) {
  ClientMainControl* table = ClientMainControl::create();
  ReceiverCreateParam create{258, 0, 0};
  IReceiverControl* r = table->createReceiver(create);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->init(), 0u);
  auto* engine = static_cast<ReceiverControlLT*>(r);
  alignas(8) unsigned char record[1024] = {};
  const int32_t kOther = 2;

  struct Query {
    int32_t medium;
    uint32_t content, card, limited;
  } queries[] = {
      {kMediumSd, 0x80000003u, 0x80000003u, 0x80000004u},
      {kMediumFileSystem, 0x80000003u, 0x80000003u, 0x80000004u},
      {kOther, 0u, 0u, 0u},
  };
  for (const Query& q : queries) {
    CReceiverSdContent content;
    content.medium = q.medium;
    EXPECT_EQ(r->get(&content), q.content) << q.medium;
    EXPECT_EQ(content.recordings, nullptr);
    EXPECT_EQ(content.count, 0);
    CReceiverSdCardInfo card;
    card.medium = q.medium;
    card.state = record;
    EXPECT_EQ(r->get(&card), q.card) << q.medium;
    CReceiverSdCardLimitedInfo limited;
    limited.medium = q.medium;
    limited.limits[0] = 7;
    EXPECT_EQ(r->get(&limited), q.limited) << q.medium;
    EXPECT_EQ(limited.limits[0], 7u);
  }

  struct Edit {
    int32_t medium, action;
    uint32_t answer;
  } edits[] = {
      {kMediumSd, 0, 0x80000003u}, {kMediumSd, 1, 0x80000003u}, {kMediumFileSystem, 2, 0x80000003u},
      {kMediumSd, 3, 0x80000005u}, {kOther, 1, 0x80000005u},
  };
  for (const Edit& e : edits) {
    CReceiverSdEditContent edit;
    edit.medium = e.medium;
    edit.action = e.action;
    edit.record = record;
    EXPECT_EQ(r->execute(&edit), e.answer) << e.medium << " " << e.action;
  }

  CReceiverSdRoot root;
  root.rootPath = "/nowhere";
  EXPECT_EQ(r->set(&root), 0x80000004u);
  root.rootPath = nullptr;
  root.fsSetup = record;
  EXPECT_EQ(r->set(&root), 0x80000004u);

  struct Record {
    int32_t medium, action;
    uint32_t storage;
    bool withRecord;
    uint32_t answer;
  } records[] = {
      {kMediumSd, 0, 1, true, 0x80000004u},         {kMediumSd, 1, 2, true, 0x80000004u},
      {kMediumFileSystem, 0, 2, true, 0x80000004u}, {kMediumFileSystem, 1, 1, true, 0x80000004u},
      {kMediumSd, 0, 1, false, 0x80000001u},        {kMediumFileSystem, 1, 1, false, 0x80000001u},
      {kMediumSd, 0, 3, true, 0x80000005u},         {kMediumFileSystem, 2, 1, true, 0x80000005u},
      {kOther, 0, 1, true, 0x80000005u},
  };
  for (const Record& c : records) {
    CReceiverRecord rec;
    rec.medium = c.medium;
    rec.action = c.action;
    rec.storageType = c.storage;
    void* given = c.withRecord ? record : nullptr;
    rec.sdStart = rec.sdEnd = rec.fsStart = rec.fsEnd = given;
    EXPECT_EQ(r->execute(&rec), c.answer) << c.medium << " " << c.action << " " << c.storage;
    EXPECT_EQ(engine->property().isRecording(), 0);
    EXPECT_FALSE(engine->property().getIsFullsegRecording());
  }

  EXPECT_EQ(r->term(), 0u);
  table->destroyReceiver(r);
  ClientMainControl::destroy(table);
}
