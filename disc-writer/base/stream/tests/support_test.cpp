// The move chain's support layer: the last error, events, self-freeing threads, the
// reference-counting base and the debug log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/stream/event.h"
#include "disc-writer/base/stream/file_system.h"
#include "disc-writer/base/stream/last_error.h"
#include "disc-writer/base/stream/qv_dprintf.h"
#include "disc-writer/base/stream/unknown.h"
#include "platform/defaults/user_defaults.h"
#include "tools/testing/testing.h"

namespace {

using namespace std::chrono;

// Exercises the layer under the move chain, from the per-thread error value to the log file. The
// event and thread tests run on real time, with lower bounds that catch a wait ending early and
// looser upper ones that allow for scheduling. The log test installs a fake clock so that its time
// stamps are exact. Object lifetimes are checked through return values, counters and the order in
// which handles are closed and threads end.
int64_t elapsed_ms(steady_clock::time_point since) {
  return duration_cast<milliseconds>(steady_clock::now() - since).count();
}

TEST(MoveSupport, LastErrorIsPerThreadAndMapsToAResult) {
  EXPECT_EQ(LastErrorInit(), 0);
  EXPECT_EQ(LastErrorInit(), 0);  // a second handle
  SetLastError(5);
  // Starts at 99 so that the 0 expected below must have come from the other thread.
  uint32_t elsewhere = 99;
  std::thread([&] { elsewhere = GetLastError(); }).join();
  EXPECT_EQ(elsewhere, 0u);
  LastErrorFin();  // one handle gone: the other's value stays
  EXPECT_EQ(GetLastError(), 5u);
  LastErrorFin();
  EXPECT_EQ(HRESULT_FROM_WIN32(5), static_cast<HRESULT>(0x80070005u));
  // Only the low 16 bits of a code are kept under 0x8007: 0x12345 gives 0x80072345. Zero stays
  // success, and a code that is negative as a signed number passes through unchanged, as
  // 0xFFFFFFFF does.
  EXPECT_EQ(HRESULT_FROM_WIN32(0x12345), static_cast<HRESULT>(0x80072345u));
  EXPECT_EQ(HRESULT_FROM_WIN32(0), 0);
  EXPECT_EQ(HRESULT_FROM_WIN32(0xFFFFFFFFu), -1);
}

TEST(MoveSupport, EventWaitsForTheFlagOrTheDeadline) {
  CEvent event;
  auto start = steady_clock::now();
  EXPECT_EQ(event.Wait(150), WAIT_TIMEOUT);
  EXPECT_GE(elapsed_ms(start), 150);
  EXPECT_LT(elapsed_ms(start), 1000);

  ASSERT_TRUE(event.Signal());
  start = steady_clock::now();
  EXPECT_EQ(event.Wait(INFINITE), 0);  // at once, and the signal is consumed
  EXPECT_LT(elapsed_ms(start), 100);
  EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
  event.Signal();
  event.Reset();
  EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);

  // Wake-ups of the condition without a signal do not end the wait.
  std::atomic<int32_t> result{1};
  std::thread waiter([&] { result = event.Wait(400); });
  // About 20 broadcasts, 10 ms apart, fall well within the 400 ms wait. A wait that took a wake-up
  // for a signal would return 0.
  for (int i = 0; i < 20 && result == 1; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    pthread_mutex_lock(&event.m_mutex);
    pthread_cond_broadcast(&event.m_cond);
    pthread_mutex_unlock(&event.m_mutex);
  }
  waiter.join();
  EXPECT_EQ(result, WAIT_TIMEOUT);

  CEvent manual(true);
  manual.Signal();
  EXPECT_EQ(manual.Wait(0), 0);
  EXPECT_EQ(manual.Wait(0), 0);  // a manual-reset event keeps its flag

  QvHandle* record = CreateEvent(0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kind, QV_HANDLE_EVENT);
  EXPECT_EQ(static_cast<CEvent*>(record->object)->m_manualReset, 0);
  delete static_cast<CEvent*>(record->object);
  CloseHandle(record);
}

std::atomic<bool> g_release{false};
std::atomic<int> g_done{0};
// Stays in its loop until the test sets `g_release`, which lets the test close the handle while
// the thread is certainly still running.
uint32_t held_thread(void*) {
  while (!g_release) std::this_thread::sleep_for(milliseconds(1));
  ++g_done;
  return 0;
}
uint32_t quick_thread(void*) {
  ++g_done;
  return 0;
}

TEST(MoveSupport, ThreadObjectsFreeThemselves) {
  // The handle closed while the thread runs: the thread frees its object when it returns
  // (a leak or a double free shows under AddressSanitizer).
  g_release = false;
  g_done = 0;
  pthread_t id{};
  QvHandle* running = CreateThread(held_thread, nullptr, &id);
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->kind, QV_HANDLE_THREAD);
  EXPECT_FALSE(pthread_equal(id, pthread_t{}));
  CloseHandle(running);
  g_release = true;
  // With the handle closed there is nothing left to join, so the end of the thread is seen through
  // the counter.
  ASSERT_TRUE(quarn::testing::wait_for([] { return g_done == 1; }, 5));

  // Joined before the handle is closed, and the thread returned first.
  QvHandle* joined = CreateThread(quick_thread, nullptr, nullptr);
  ASSERT_NE(joined, nullptr);
  static_cast<CThreadImpl*>(joined->object)->Join();
  // The held thread counted 1 and this one makes it 2; the join ensures that the increment has
  // happened.
  EXPECT_EQ(g_done, 2);
  EXPECT_TRUE(pthread_equal(static_cast<CThreadImpl*>(joined->object)->ThreadId(), pthread_t{}));  // returned
  CloseHandle(joined);
  QvHandle* none = new QvHandle{QV_HANDLE_NONE, nullptr};
  // A record of no kind is reported as closed but not freed, so the test deletes it itself.
  EXPECT_EQ(CloseHandle(none), 1);  // left alone
  delete none;
  EXPECT_EQ(CloseHandle(nullptr), 0);
}

class Counted : public CUnknown {
 public:
  explicit Counted(int* deleted) : deleted_(deleted) {}
  ~Counted() override {
    // A release nested in the destruction never destroys twice.
    NonDelegeteAddRef();
    NonDelegeteRelease();
    // Counted after the nested pair, so a second destruction would show as more than 1.
    ++*deleted_;
  }

 private:
  int* deleted_;
};

TEST(MoveSupport, UnknownAnswersOnlyIUnknown) {
  int deleted = 0;
  Counted* object = new Counted(&deleted);
  // A new object starts at 0, so the first reference must be taken explicitly.
  EXPECT_EQ(object->NonDelegeteAddRef(), 1u);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->NonDelegatingQueryInterface(GUIDToBytes(IID_IUnknown), &out), S_OK);
  EXPECT_EQ(out, object);
  EXPECT_EQ(object->NonDelegatingQueryInterface(GUIDToBytes(IID_IQvFileSystem), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object->NonDelegatingQueryInterface(GUIDToBytes(IID_IUnknown), nullptr), E_POINTER);
  // The successful query added a reference and the two failed ones did not: the count is 2 here,
  // and the second release destroys the object.
  EXPECT_EQ(object->NonDelegeteRelease(), 1u);
  EXPECT_EQ(object->NonDelegeteRelease(), 0u);
  EXPECT_EQ(deleted, 1);
  const CFUUIDBytes bytes = GUIDToBytes(IID_IQvFileSystem);
  // The first and last bytes pin down the order in which the identifier is laid out.
  EXPECT_EQ(bytes.byte[0], 0x6F);
  EXPECT_EQ(bytes.byte[15], 0xC8);
}

TEST(MoveSupport, DebugLogWritesOnlyWhenTheDefaultIsOn) {
  tolva::qv_dprintf_reset();
  const std::string log = quarn::testing::home() + "/QvMoveFilter_log.txt";
  EXPECT_EQ(qv_dprintf("off by default %d", 1), 0);
  EXPECT_NE(access(log.c_str(), F_OK), 0);

  {
    quarn::UserDefaults defaults(tolva::kDefaultsDomain);
    defaults.set(tolva::kMoveFilterDebugLogKey, quarn::Value(true));
    ASSERT_TRUE(defaults.synchronize());
  }
  // Comes after the default has been stored, so the next log call starts from a reset state with
  // the new setting in place.
  tolva::qv_dprintf_reset();
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  // 2024-03-05 07:08:09.123 in Tokyo.
  tolva::FakeClock clock(system_clock::from_time_t(1709590089) + milliseconds(123));
  tolva::ScopedClock installed(clock);
  // The result counts the message alone: "move started" has 12 characters, without the time stamp
  // and the line end.
  EXPECT_EQ(qv_dprintf("move %s", "started"), 12);
  EXPECT_EQ(qv_dprintf("%d", 2), 1);
  // No separator follows the time stamp, so the second line ends in .123 and then the message 2.
  EXPECT_EQ(quarn::testing::read_text(log), "2024-03-05 07:08:09.123move started\n2024-03-05 07:08:09.1232\n");
  tolva::qv_dprintf_reset();
  unsetenv("TZ");
  tzset();
}

}  // namespace
