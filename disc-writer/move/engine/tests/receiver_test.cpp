// The receiver threads over a scripted move filter: each chunk through the real partial-TS
// creator, a chunk with no output, progress, a suspension while a chunk is in flight, write
// failures between and during chunks; and the pull receiver behind the real interface (an
// empty file, progress at most once a second, a resume made from inside the pause event).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/move/engine/move_core.h"
#include "disc-writer/move/engine/qvmc_internal.h"
#include "disc-writer/move/partial-ts/tests/ts_packets.h"
#include "tools/testing/testing.h"

namespace {

using namespace parts_test;
using namespace std::chrono_literals;

constexpr uint16_t kService = 0x0400;
constexpr int32_t kDiscFullCode = static_cast<int32_t>(0x80080BBEu);

// PAT, PMT and `n` video packets of the service, continuity counters running on from `cc`.
Bytes Stream(int n, uint8_t* cc) {
  Bytes ts = table(0, {pat(0, {{kService, 0x01F0}})}, cc);
  append(ts, table(0x01F0, {pmt(kService, 0, 0x0111, {}, {{0x02, 0x0111, {}}})}, cc));
  for (int i = 0; i < n; ++i) append(ts, packet(0x0111, i == 0, Bytes(184, uint8_t(i)), uint8_t(i)));
  return ts;
}

// A move filter whose PutStream the test scripts; every other operation succeeds.
class ScriptedFilter : public IQvMoveFilter {
 public:
  explicit ScriptedFilter(IMoveFilterImplMgr* manager = nullptr) : m_manager(manager) {}
  // Notices go to the receiver directly, or to the core's manager.
  IMoveReceiver* receiver = nullptr;
  std::function<HRESULT(uint32_t)> put = [](uint32_t) { return S_OK; };
  std::atomic<int> puts{0};
  std::vector<uint32_t> lengths;
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;

  void Notify(int32_t code, int64_t v1, int64_t v2) {
    if (receiver) receiver->FilterNotifyEvent(code, v1, v2);
    if (m_manager) m_manager->FilterNotifyEvent(code, v1, v2);
  }
  // Holds the calling PutStream until Release.
  void Hold() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return released; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
  }

  HRESULT PutStream(const uint8_t*, uint32_t length) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      lengths.push_back(length);
    }
    ++puts;
    return put(length);
  }
  HRESULT ResumeMove(uint32_t, uint32_t*) override {
    Release();
    return S_OK;
  }

#define OK_(sig) HRESULT sig override { return S_OK; }
  OK_(SetEventSink(IQvBurningEvent*))
  OK_(GetAvailableDrives(uint32_t, uint32_t*))
  OK_(GetDriveName(uint32_t, uint32_t, char*, uint32_t))
  OK_(GetDriveInformation(uint32_t, uint32_t, uint8_t*))
  OK_(LoadEjectDisc(int32_t))
  OK_(GetCurrentDiscInfo(uint32_t*, uint32_t*, uint32_t*, int32_t*, uint8_t*))
  OK_(GetCurrentDiscInfo3(uint32_t*, uint32_t*, int32_t*))
  OK_(CheckFormatStatus(uint32_t*, uint32_t*))
  OK_(GetFreeSize(uint64_t*))
  OK_(GetTotalSize(uint64_t*))
  OK_(GetAvailableWriteSpeeds(uint32_t*))
  OK_(GetAVFormatType(uint32_t*))
  OK_(GetExtendedFileEntry(const char*, int32_t*))
  OK_(GetDiscTitle(uint8_t*, uint32_t*, uint32_t*, uint8_t*, uint32_t*))
  OK_(GetNumPlaylists(int32_t, uint32_t*))
  OK_(GetNumPlayitems(int32_t, uint32_t*))
  OK_(GetNumChapters(int32_t, uint32_t*))
  OK_(CheckIsTitleOutOfLimit(int32_t*))
  OK_(SelectDrive(uint32_t, uint32_t, uint32_t, int32_t*))
  OK_(SetSplitPoint(uint32_t))
  OK_(SetDVDRTempPath(const char*))
  OK_(GetDVDRTempPath(char*, uint32_t, uint32_t*))
  OK_(SetDrivePollingInterval(uint32_t))
  OK_(GetDrivePollingInterval(int32_t*))
  OK_(SetDiscCloseType(int32_t))
  OK_(CloseDisc())
  OK_(InitializeMove(int32_t, const QV_STREAM_CONFIG&, uint32_t*))
  OK_(PrepareRunning())
  OK_(FlushAllData())
  OK_(SuspendMove(uint32_t, const QV_WROTE_INFO*))
  OK_(FinalizeMove(uint32_t))
  OK_(TerminateMove())
#undef OK_

 private:
  IMoveFilterImplMgr* m_manager;
};

struct Answer {
  HRESULT result;
  uint32_t event = 99;
  int64_t param1 = 99, param2 = 99;
};

Answer Receive(IMoveReceiver& r, const Bytes& chunk) {
  Answer a{};
  a.result = r.Receive(chunk.data(), uint32_t(chunk.size()), false, &a.event, &a.param1, &a.param2);
  return a;
}

TEST(Receiver, ChunksThroughTheCreator) {
  ScriptedFilter filter;
  auto receiver = CreateMoveReceiver(&filter, kService);
  filter.receiver = receiver.get();
  // Nothing of the service yet: no output, the thread is not woken.
  const Bytes nothing = packet(0x1FFF, false, Bytes(184, 0xFF));
  Answer a = Receive(*receiver, nothing);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.event, 0u);
  EXPECT_EQ(a.param1, 0);
  EXPECT_EQ(filter.puts, 0);
  a = Receive(*receiver, {});
  EXPECT_EQ(a.event, 99u);  // length 0: out values untouched
  // PAT, PMT and four packets: all six reach the filter; progress is capped at 99.
  filter.put = [&](uint32_t) {
    filter.Notify(static_cast<int32_t>(0x80080BC0u), 150, 0);
    return S_OK;
  };
  uint8_t cc = 0;
  a = Receive(*receiver, Stream(4, &cc));
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.event, 15u);
  EXPECT_EQ(a.param1, 99);
  ASSERT_EQ(filter.lengths.size(), 1u);
  EXPECT_EQ(filter.lengths[0], 6 * 188u);

  // A write failure between two chunks: the next chunk is refused at once, unconverted.
  filter.Notify(3, 0, static_cast<int32_t>(0x80043AA2u));
  a = Receive(*receiver, Stream(2, &cc));
  EXPECT_EQ(a.result, static_cast<HRESULT>(0x80004005u));
  EXPECT_EQ(a.event, 16u);
  EXPECT_EQ(a.param2, static_cast<int32_t>(0x80043AA2u));
  EXPECT_EQ(filter.puts, 1);

  // A write failure while Receive waits comes back with that chunk.
  filter.put = [&](uint32_t) {
    filter.Notify(3, 0, static_cast<int32_t>(0x80000008u));
    return S_OK;
  };
  a = Receive(*receiver, Stream(2, &cc));
  EXPECT_EQ(a.result, static_cast<HRESULT>(0x80004005u));
  EXPECT_EQ(a.event, 16u);
  EXPECT_EQ(a.param2, static_cast<int32_t>(0x80000008u));
  receiver->Stop();
  receiver->Join();
}

// The pause is reported while the chunk is still in the filter; the chunk is finished after
// the resume, before the next one goes in.
TEST(Receiver, SuspensionWhileAChunkIsInFlight) {
  ScriptedFilter filter;
  auto receiver = CreateMoveReceiver(&filter, kService);
  filter.receiver = receiver.get();
  std::atomic<bool> finished{false};
  filter.put = [&](uint32_t) {
    if (filter.puts == 1) {
      filter.Notify(kDiscFullCode, reinterpret_cast<int64_t>(new QV_WROTE_INFO{270000000, 27000000}), 0);
      filter.Hold();
      finished = true;
    }
    return S_OK;
  };
  uint8_t cc = 0;
  Answer a = Receive(*receiver, Stream(4, &cc));
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.event, 5u);
  EXPECT_EQ(a.param1, 270000000);
  EXPECT_EQ(receiver->WroteInfo().overlap, 27000000);
  EXPECT_FALSE(finished);
  std::thread resume([&] {
    std::this_thread::sleep_for(10ms);
    filter.Release();
  });
  a = Receive(*receiver, Stream(2, &cc));
  EXPECT_TRUE(finished);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(filter.puts, 2);
  resume.join();
}

// The pull receiver behind the real interface, with a clock of its own.
class Pull : public ::testing::Test {
 protected:
  struct Events {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<uint32_t, int64_t>> got;
    std::function<void(uint32_t)> on;
  };
  static void Callback(uint32_t event, int64_t param1, int64_t, void* user) {
    auto* e = static_cast<Events*>(user);
    if (e->on) e->on(event);
    std::lock_guard<std::mutex> hold(e->lock);
    e->got.push_back({event, param1});
    e->changed.notify_all();
  }
  void SetUp() override {
    MoveCore::Parts parts;
    parts.filter = [this](IMoveFilterImplMgr* manager, CCritSec*, HRESULT* r) -> std::unique_ptr<IQvMoveFilter> {
      *r = S_OK;
      auto f = std::make_unique<ScriptedFilter>(manager);
      filter = f.get();
      return f;
    };
    ASSERT_EQ(QvmcCreateHandleWith(parts, &handle), 0);
    QVMC_SetEventSink(handle, Callback, &events);
    QVMC_STREAM_CONFIG c{};
    c.serviceId = kService;
    ASSERT_EQ(QVMC_StartMove(handle, 0, &c, 4, &move), 0);
  }
  void TearDown() override {
    QVMC_EndMove(move, 0);
    QVMC_DestroyHandle(handle);
  }
  // Waits for the event 15 with 100 that ends a pull (a pause raises one too).
  bool WaitForEnd(int count = 1) {
    std::unique_lock<std::mutex> hold(events.lock);
    return events.changed.wait_for(hold, 20s, [&] {
      int n = 0;
      for (auto& e : events.got) n += e.first == 15 && e.second == 100;
      return n >= count;
    });
  }
  std::string File(const Bytes& bytes) {
    const std::string path = dir.path() + "/in.ts";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

  tolva::FakeClock clock;
  tolva::ScopedClock installed{clock};
  quarn::testing::TempDir dir;
  Events events;
  QVMC_HANDLE handle = nullptr;
  _QVMC_MoveHandle_tag* move = nullptr;
  ScriptedFilter* filter = nullptr;
};

TEST_F(Pull, EmptyFileEnds) {
  ASSERT_EQ(QVMC_PullMoveStream(handle, Wide(File({})).c_str()), 0);
  ASSERT_TRUE(WaitForEnd());
  std::lock_guard<std::mutex> hold(events.lock);
  EXPECT_EQ(events.got.back(), (std::pair<uint32_t, int64_t>{15, 100}));
}

// Five reads, each 600 ms apart on the clock: progress is raised on the first, third and fifth.
TEST_F(Pull, ProgressAtMostOnceASecond) {
  clock.advance(1h);  // past any time an earlier test's pull raised progress at
  filter->put = [this](uint32_t) {
    clock.advance(600ms);
    return S_OK;
  };
  // Each read of 6,400 packets holds one of the service's packets; the rest are null packets.
  uint8_t cc = 0;
  Bytes ts = Stream(0, &cc);
  while (ts.size() < 5 * 1203200 - 188)
    append(ts, ts.size() % 1203200 == 188 * 4 ? packet(0x0111, false, Bytes(184, 1), cc++)
                                              : packet(0x1FFF, false, Bytes(184, 0xFF)));
  ASSERT_EQ(QVMC_PullMoveStream(handle, Wide(File(ts)).c_str()), 0);
  ASSERT_TRUE(WaitForEnd());
  std::lock_guard<std::mutex> hold(events.lock);
  int progress = 0;
  for (auto& e : events.got) progress += e.first == 15 && e.second != 100;
  EXPECT_EQ(filter->puts, 5);
  EXPECT_EQ(progress, 3);
}

// A pause met by the pull thread is resumed from inside its event; the pull goes on to the end.
TEST_F(Pull, ResumeFromInsideThePauseEvent) {
  filter->put = [this](uint32_t) {
    if (filter->puts == 1) {
      filter->Notify(kDiscFullCode, reinterpret_cast<int64_t>(new QV_WROTE_INFO{1, 0}), 0);
      filter->Hold();
    }
    return S_OK;
  };
  events.on = [this](uint32_t event) {
    if (event != 5) return;
    EXPECT_EQ(QVMC_PauseMove(move, 0), 0);
    EXPECT_EQ(QVMC_ResumeMove(move, 0), 0);
  };
  uint8_t cc = 0;
  ASSERT_EQ(QVMC_PullMoveStream(handle, Wide(File(Stream(10, &cc))).c_str()), 0);
  ASSERT_TRUE(WaitForEnd(2));
  EXPECT_EQ(filter->puts, 1);
  std::lock_guard<std::mutex> hold(events.lock);
  std::vector<uint32_t> got;
  for (auto& e : events.got) got.push_back(e.first);
  // The start; the pause's events (recorded before the pause event that called for them); the
  // end, read after the resume.
  EXPECT_EQ(got, (std::vector<uint32_t>{6, 20, 15, 12, 3, 6, 5, 15}));
}

}  // namespace
