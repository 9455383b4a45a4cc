// The move filter over a disc in memory with test stages: the set-up checks of a move, the
// pull stream's writes (BDAV whole buffers, DVD-VR 32 KiB alignment), suspension and
// resumption, closing, and the data path's failures (a seek that fails, a medium that takes
// nothing, a translator whose flush hands on its last buffers late).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/move/engine/move_filter.h"
#include "disc-writer/move/engine/null_stages.h"
#include "disc-writer/move/engine/tests/test_disc.h"

namespace {

using namespace std::chrono_literals;
using move_test::TestDisc;
using move_test::TestFormat;

constexpr HRESULT kDiscFull = static_cast<HRESULT>(0x80043AA2u);
constexpr HRESULT kWrongDisc = static_cast<HRESULT>(0x80000008u);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80000003u);
constexpr char kClip[] = "\\clip.m2ts";

// A file object that keeps the length of every write and can take nothing from some write on.
class RecordingFile : public IQvFileObject {
 public:
  explicit RecordingFile(IQvFileObject* inner) : m_inner(inner) {}
  HRESULT QueryInterface(CFUUIDBytes, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++m_count; }
  ULONG Release() override {
    const ULONG left = --m_count;
    if (left == 0) {
      m_inner->Release();
      delete this;
    }
    return left;
  }
  HRESULT GetSize(uint64_t* size) override;
  HRESULT SetSize(uint64_t size) override;
  HRESULT Read(uint8_t* b, uint32_t n, uint32_t* r) override { return m_inner->Read(b, n, r); }
  HRESULT Write(const uint8_t* data, uint32_t length, uint32_t* written) override;
  HRESULT SetPosition(int64_t offset, int32_t origin, uint64_t* position) override {
    return m_inner->SetPosition(offset, origin, position);
  }

 private:
  virtual ~RecordingFile() = default;
  IQvFileObject* m_inner;
  std::atomic<ULONG> m_count{1};
  uint64_t m_room = 0;
};

// What the test stages saw, and how they misbehave.
struct Log {
  std::mutex lock;
  std::vector<uint32_t> writes;
  int takeNothingFrom = 0;  // the Nth write (from 1) and every later one take 0 bytes
  int seekFailsAt = 0;      // the Nth SeekStream fails
  int seeks = 0;
  int64_t pauseBytes = -1;
  QV_STRMCUT_PROGRESS_PARAMS progress{};
  std::vector<QV_STRMCUT_DURATION> timeList;
  bool refusePause = false;
  int cancels = 0;
  QV_STREAM_CONFIG flushed{};
  bool lateFlush = false;
  std::atomic<int> idleGets{0};
  std::atomic<bool> stallGets{false};  // the writer waits to take a buffer while set
  uint64_t room = 0x8200000;           // what SetSize(-1) grows a file by
  std::vector<std::pair<int32_t, int64_t>> notices;  // (code, value2) but progress
  HRESULT canAppend = S_OK;
};

Log* g_log = nullptr;  // the running test's, set and cleared by the fixture

HRESULT RecordingFile::Write(const uint8_t* data, uint32_t length, uint32_t* written) {
  {
    std::lock_guard<std::mutex> hold(g_log->lock);
    g_log->writes.push_back(length);
    if (g_log->takeNothingFrom && int(g_log->writes.size()) >= g_log->takeNothingFrom) {
      *written = 0;
      return 1;
    }
  }
  return m_inner->Write(data, length, written);
}

// The file's growth to all the room is only counted (the writes grow the file in memory as
// they come), so that no test holds the disc's 128 MiB of room in memory.
HRESULT RecordingFile::SetSize(uint64_t size) {
  if (size == ~uint64_t(0)) {
    m_room = g_log->room;
    return S_OK;
  }
  m_room = 0;
  return m_inner->SetSize(size);
}

HRESULT RecordingFile::GetSize(uint64_t* size) {
  HRESULT r = m_inner->GetSize(size);
  if (r >= 0 && m_room) *size += m_room;
  return r;
}

uint64_t Written() {
  std::lock_guard<std::mutex> hold(g_log->lock);
  uint64_t sum = 0;
  for (uint32_t n : g_log->writes) sum += n;
  return sum;
}

class TestCutter : public CNullCutter {
 public:
  TestCutter() : CNullCutter(nullptr, &m_made) {}
  HRESULT m_made = S_OK;
  HRESULT SetTimeList(uint32_t count, const QV_STRMCUT_DURATION* ranges) override {
    g_log->timeList.assign(ranges, ranges + count);
    return S_OK;
  }
  HRESULT SetProgressParams(const QV_STRMCUT_PROGRESS_PARAMS* params) override {
    g_log->progress = *params;
    return S_OK;
  }
};

class TestTranslator : public CNullTranslator {
 public:
  TestTranslator() : CNullTranslator(nullptr, nullptr) {}
  HRESULT SetPausePos(int64_t pauseBytes, int64_t split, QV_STREAM_EVENT_CALLBACK callback, void* user) override {
    g_log->pauseBytes = pauseBytes;
    if (g_log->refusePause) return E_FAIL;
    return CNullTranslator::SetPausePos(pauseBytes, split, callback, user);
  }
  HRESULT PutStream(QVST_DATA_BUFFER* buffer) override {
    if (m_holding) {
      m_held.push_back(buffer);
      return S_OK;
    }
    return CNullTranslator::PutStream(buffer);
  }
  HRESULT GetStream(QVST_DATA_BUFFER** buffer) override {
    while (g_log->stallGets) std::this_thread::sleep_for(1ms);
    HRESULT r = CNullTranslator::GetStream(buffer);
    if (r < 0) {
      ++g_log->idleGets;
      // The fake clock ends the wait for a buffer at once: a real millisecond keeps the
      // writer's idle polls from spinning.
      std::this_thread::sleep_for(1ms);
    }
    return r;
  }
  // With a late flush the last buffers are held back until the writer has found the output
  // empty twice (each time telling the flush it is idle), and only then handed on.
  HRESULT FlushAllData() override {
    if (!m_held.empty()) {
      const int idle = g_log->idleGets;
      while (g_log->idleGets < idle + 2) std::this_thread::sleep_for(1ms);
      m_holding = false;
      for (QVST_DATA_BUFFER* b : m_held) CNullTranslator::PutStream(b);
      m_held.clear();
    }
    return S_OK;
  }
  void HoldFrom() { m_holding = g_log->lateFlush; }

 private:
  bool m_holding = false;
  std::vector<QVST_DATA_BUFFER*> m_held;
};

class TestSeeker : public CNullSeeker {
 public:
  TestSeeker() : CNullSeeker(nullptr, &m_made) {}
  HRESULT m_made = S_OK;
  HRESULT OpenTargetFile(IQvFileSystem* fs, IQvFileObject** file) override {
    IQvFileObject* inner = nullptr;
    HRESULT r = fs->GetFileObject(kClip, QV_FILE_CREATE | QV_FILE_REALTIME, &inner);
    if (r < 0) return r;
    *file = new RecordingFile(inner);
    return S_OK;
  }
  HRESULT SeekStream(uint8_t*, uint32_t, const QVST_DATA_BUFFER::Ext*) override {
    std::lock_guard<std::mutex> hold(g_log->lock);
    return ++g_log->seeks == g_log->seekFailsAt ? static_cast<HRESULT>(0x80000008u) : S_OK;
  }
  HRESULT FlushInformation(IQvFileSystem*, QV_STREAM_CONFIG* config, QV_WROTE_INFO*) override {
    g_log->flushed = *config;
    return S_OK;
  }
  HRESULT CancelTargetFile(IQvFileSystem* fs) override {
    ++g_log->cancels;
    return fs->Remove(kClip);
  }
};


class TestMaker : public IMoveStageMaker {
 public:
  TestMaker(TestDisc* disc, TestTranslator** last) : m_disc(disc), m_last(last) {}
  HRESULT NewFileSystem(IQvFileSystem** out) override {
    m_disc->AddRef();
    *out = m_disc;
    return S_OK;
  }
  HRESULT NewChain(uint32_t type, QV_STREAM_CONFIG* config, Chain* out) override {
    out->cutter = new TestCutter;
    HRESULT made = S_OK;
    out->decryptor = new CNullDecryptor(nullptr, &made);
    auto* translator = new TestTranslator;
    *m_last = translator;
    out->translator = translator;
    return NewSeeker(type, config, &out->seeker);
  }
  HRESULT NewSeeker(uint32_t, QV_STREAM_CONFIG*, CComPtr<IQvStreamSeeker>* out) override {
    *out = new TestSeeker;
    return S_OK;
  }
  IVideoFormat* NewFormat(uint32_t, IQvFileSystem*, HRESULT* result) override {
    *result = S_OK;
    return new TestFormat(&g_log->canAppend);
  }
  HRESULT CheckMax(uint32_t, QV_STREAM_CONFIG*) override { return S_OK; }

 private:
  TestDisc* m_disc;
  TestTranslator** m_last;
};

class Manager : public IMoveFilterImplMgr {
 public:
  HRESULT FilterNotifyEvent(int32_t code, int64_t value1, int64_t value2) override {
    if (code == static_cast<int32_t>(0x80080BC0u)) return S_OK;
    std::lock_guard<std::mutex> hold(g_log->lock);
    if (code == static_cast<int32_t>(0x80080BBEu)) delete reinterpret_cast<QV_WROTE_INFO*>(value1);
    g_log->notices.push_back({code, value2});
    return S_OK;
  }
};

class Sink : public IQvBurningEvent {
 public:
  HRESULT QueryInterface(CFUUIDBytes, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  int32_t OnMoveEvent(int32_t event, int64_t param1, int64_t, int32_t*) override {
    std::lock_guard<std::mutex> hold(m_lock);
    events.push_back({event, param1});
    return 0;
  }
  std::vector<std::pair<int32_t, int64_t>> Events() {
    std::lock_guard<std::mutex> hold(m_lock);
    return events;
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<int32_t, int64_t>> events;
};

class MoveFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log;
    disc.set_free_space(0x9000000);
    filter = CreateQvMoveFilterWith(&manager, &lock, &made, std::make_unique<TestMaker>(&disc, &translator));
    filter->SetEventSink(&sink);
  }
  void TearDown() override {
    filter.reset();
    g_log = nullptr;
  }
  HRESULT Start(uint32_t formatType, QV_STREAM_CONFIG config = {}) {
    disc.formatType = formatType;
    int32_t select = 0;
    EXPECT_EQ(filter->SelectDrive(4, 0, 0, &select), S_OK);
    uint32_t av = 0;
    HRESULT r = filter->InitializeMove(0, config, &av);
    if (r >= 0) filter->PrepareRunning();
    return r;
  }
  std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
  }

  tolva::FakeClock clock;
  tolva::ScopedClock installed{clock};
  Log log;
  TestDisc disc;
  Manager manager;
  Sink sink;
  CCritSec lock;
  HRESULT made = E_FAIL;
  TestTranslator* translator = nullptr;
  std::unique_ptr<IQvMoveFilter> filter;
};

TEST_F(MoveFilter, SetUpChecks) {
  EXPECT_EQ(made, S_OK);
  uint32_t count = 9;
  EXPECT_EQ(filter->GetNumChapters(2, &count), kInvalidArg);
  EXPECT_EQ(filter->InitializeMove(0, {}, nullptr), static_cast<HRESULT>(0x8000FFFFu));  // no drive
  EXPECT_EQ(filter->SetSplitPoint(1000), kInvalidArg);  // 27,000,000 ticks: below two seconds
  EXPECT_EQ(filter->SetSplitPoint(2000), S_OK);
  EXPECT_EQ(filter->SetSplitPoint(0), S_OK);
  struct Case {
    uint64_t free;
    HRESULT result;
  };
  for (const Case& c : {Case{0x8200000, kDiscFull}, Case{0x8200001, S_OK}}) {
    disc.set_free_space(c.free);
    EXPECT_EQ(Start(1), c.result) << std::hex << c.free;
    filter->TerminateMove();
    disc.Remove(kClip);
  }
  int32_t select = 0;
  ASSERT_EQ(filter->SelectDrive(4, 0, 0, &select), S_OK);
  EXPECT_EQ(filter->GetNumChapters(1, &count), S_OK);
  EXPECT_EQ(count, 6u);
  log.canAppend = static_cast<HRESULT>(0x80043A9Bu);
  EXPECT_EQ(Start(1), static_cast<HRESULT>(0x80043A9Bu));
  EXPECT_EQ(disc.lock_calls().back(), 0);  // a failed start unlocks the drive
}

// Room behind the target file of 0x8100000 bytes: the pause position 0x100000 is raised to each
// format's least; a DVD-VR file of 0x12345 bytes is first topped up to 32 KiB.
TEST_F(MoveFilter, PausePositionAndFirstChunk) {
  struct Case {
    uint32_t type;
    int64_t pause;
  };
  for (const Case& c : {Case{1, 0xC00000}, Case{0, 0x200000}}) {
    disc.Remove(kClip);
    disc.put_file(kClip, std::vector<uint8_t>(c.type == 0 ? 0x12345 : 0));
    log.room = 0x8100000;
    ASSERT_EQ(Start(c.type), S_OK);
    EXPECT_EQ(log.pauseBytes, c.pause);
    ASSERT_EQ(filter->FinalizeMove(0), S_OK);
    filter->TerminateMove();
  }
}

// K = T when the play items add up to more than the recording; the time list in ms.
TEST_F(MoveFilter, ProgressParametersAndTimeList) {
  QV_STREAM_CONFIG config{};
  config.recordStartTime = 1000;
  config.recordEndTime = 1010;  // T = 10 s
  config.playItems = {{1, 0, 8000 * 27000LL}, {0, 9000 * 27000LL, TIME_NONE}};
  ASSERT_EQ(Start(1, config), S_OK);
  EXPECT_EQ(log.progress.totalTime, 10000);
  EXPECT_EQ(log.progress.keptTime, 9000);
  EXPECT_EQ(log.progress.skippedWeight, 71930);
  ASSERT_EQ(log.timeList.size(), 2u);
  EXPECT_EQ(log.timeList[1].start, 9000);
  EXPECT_EQ(log.timeList[1].end, TIME_NONE);
  filter->TerminateMove();

  config.playItems = {{0, 0, 8000 * 27000LL}, {0, 8500 * 27000LL, 12000 * 27000LL}};  // 11.5 s of 10
  disc.Remove(kClip);
  ASSERT_EQ(Start(0, config), S_OK);
  EXPECT_EQ(log.progress.keptTime, 10000);
  EXPECT_EQ(log.progress.skippedWeight, 11080);
  filter->TerminateMove();
}

// BDAV: every buffer whole. DVD-VR after a file of 0x12345 bytes: 0x5CBB bytes first, then whole
// multiples of 0x8000, and the rest when the pull stream stops.
TEST_F(MoveFilter, PullStreamWrites) {
  const auto data = Bytes(0x10000, 3);
  ASSERT_EQ(Start(1), S_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(filter->PutStream(data.data(), 0x10000), S_OK);
  ASSERT_EQ(filter->FlushAllData(), S_OK);
  ASSERT_EQ(filter->FinalizeMove(0), S_OK);
  ASSERT_NE(disc.file(kClip), nullptr);
  EXPECT_EQ(disc.file(kClip)->size(), 0x30000u);  // truncated to what was written
  filter->TerminateMove();

  disc.Remove(kClip);
  std::vector<uint8_t> old(0x12345, 0xEE);
  disc.put_file(kClip, old);
  ASSERT_EQ(Start(0), S_OK);
  ASSERT_EQ(filter->PutStream(data.data(), 0x10000), S_OK);
  const auto more = Bytes(0x9000, 5);
  ASSERT_EQ(filter->PutStream(more.data(), 0x9000), S_OK);
  ASSERT_EQ(filter->FlushAllData(), S_OK);
  ASSERT_EQ(filter->FinalizeMove(0), S_OK);
  const std::vector<uint8_t>* f = disc.file(kClip);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->size(), 0x12345u + 0x19000u);
  // The BDAV move's three whole buffers, then the DVD-VR move's aligned writes.
  EXPECT_EQ(log.writes, (std::vector<uint32_t>{0x10000, 0x10000, 0x10000, 0x5CBB, 0x10000, 0x3345}));
  EXPECT_EQ(std::memcmp(f->data() + 0x12345, data.data(), 0x10000), 0);
  EXPECT_EQ(std::memcmp(f->data() + 0x22345, more.data(), 0x9000), 0);
  filter->TerminateMove();
}

// The chapters of the next disc move back by elapsed − overlap; those before go, and so does a
// user playlist whose items all lay on this disc.
TEST_F(MoveFilter, SuspensionShiftsTheConfiguration) {
  QV_STREAM_CONFIG config{};
  config.chapters = {100000000, 300000000, 600000000};
  QV_STREAM_CONFIG::UD_PLST early{}, late{};
  early.playItems = {{0, 0, 200000000}};
  late.playItems = {{0, 250000000, 500000000}};
  late.chapters = {260000000};
  config.userPlaylists = {early, late};
  ASSERT_EQ(Start(1, config), S_OK);
  const QV_WROTE_INFO wrote{270000000, 27000000};
  ASSERT_EQ(filter->SuspendMove(0, &wrote), S_OK);
  EXPECT_EQ(log.flushed.chapters.size(), 3u);  // this disc's database sees them all
  EXPECT_EQ(disc.lock_calls().back(), 0);
  EXPECT_EQ(disc.fixups, 0);

  // The next disc: the move goes on; its configuration is the shifted one.
  disc.Remove(kClip);
  uint32_t av = 9;
  ASSERT_EQ(filter->ResumeMove(0, &av), S_OK);
  EXPECT_EQ(av, 1u);
  ASSERT_EQ(filter->FinalizeMove(0), S_OK);
  EXPECT_EQ(log.flushed.chapters, (std::vector<int64_t>{57000000, 357000000}));
  ASSERT_EQ(log.flushed.userPlaylists.size(), 1u);
  EXPECT_EQ(log.flushed.userPlaylists[0].playItems[0].start, 7000000);
  EXPECT_EQ(log.flushed.userPlaylists[0].playItems[0].end, 257000000);
  EXPECT_EQ(log.flushed.userPlaylists[0].chapters, (std::vector<int64_t>{17000000}));
  filter->TerminateMove();
}

// A resume on a disc of the other family is refused; one whose pause position is refused gives
// the grown target file back and unlocks the drive, so the disc keeps its room.
TEST_F(MoveFilter, ResumeRefusals) {
  disc.discType = 3;  // DVD-R
  ASSERT_EQ(Start(1), S_OK);
  const QV_WROTE_INFO wrote{60 * 27000000LL, 0};
  ASSERT_EQ(filter->SuspendMove(0, &wrote), S_OK);
  disc.discType = 12;  // BD-R
  uint32_t av = 0;
  EXPECT_EQ(filter->ResumeMove(0, &av), kWrongDisc);
  disc.discType = 4;  // DVD-RW
  disc.Remove(kClip);
  log.refusePause = true;
  EXPECT_EQ(filter->ResumeMove(0, &av), E_FAIL);
  EXPECT_EQ(disc.file(kClip), nullptr);
  EXPECT_EQ(log.cancels, 1);
  EXPECT_EQ(disc.lock_calls().back(), 0);
  filter->TerminateMove();
}

// A close while a move writes is refused; a close still running when the filter goes is waited for.
TEST_F(MoveFilter, CloseDisc) {
  ASSERT_EQ(Start(1), S_OK);
  ASSERT_EQ(filter->CloseDisc(), S_OK);
  for (int i = 0; i < 2000 && sink.Events().empty(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(sink.Events().size(), 1u);
  EXPECT_EQ(sink.Events()[0], (std::pair<int32_t, int64_t>{151, static_cast<int32_t>(0x80040227u)}));
  ASSERT_EQ(filter->FinalizeMove(0), S_OK);
  filter->TerminateMove();
  disc.slowFixup = true;
  ASSERT_EQ(filter->CloseDisc(), S_OK);
  filter.reset();
  EXPECT_EQ(disc.fixups, 1);
  ASSERT_EQ(sink.Events().size(), 2u);
  EXPECT_EQ(sink.Events()[1], (std::pair<int32_t, int64_t>{151, 0}));
}

// A seek failing on the third buffer: reported once, nothing more written, and the writer still
// gives every buffer back, so forty more chunks (more than the translator has buffers) pass and
// the flush returns.
TEST_F(MoveFilter, SeekFailureKeepsTheBuffersGoing) {
  log.seekFailsAt = 3;
  const auto data = Bytes(0x10000, 1);
  ASSERT_EQ(Start(1), S_OK);
  for (int i = 0; i < 43; ++i) ASSERT_EQ(filter->PutStream(data.data(), 0x10000), S_OK);
  ASSERT_EQ(filter->FlushAllData(), S_OK);
  {
    std::lock_guard<std::mutex> hold(log.lock);
    ASSERT_EQ(log.notices.size(), 1u);
    EXPECT_EQ(log.notices[0], (std::pair<int32_t, int64_t>{3, static_cast<int32_t>(0x80000008u)}));
  }
  ASSERT_EQ(filter->FinalizeMove(0), S_OK);
  EXPECT_EQ(disc.file(kClip)->size(), 0x20000u);
  filter->TerminateMove();
}

// A medium that takes no byte of a write: a write failure with the disc-full code, nothing
// more written, instead of a retry without end.
TEST_F(MoveFilter, WriteOfNothingIsAFailure) {
  log.takeNothingFrom = 2;
  const auto data = Bytes(0x10000, 2);
  ASSERT_EQ(Start(1), S_OK);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(filter->PutStream(data.data(), 0x10000), S_OK);
  ASSERT_EQ(filter->FlushAllData(), S_OK);
  {
    std::lock_guard<std::mutex> hold(log.lock);
    EXPECT_EQ(log.writes.size(), 2u);
    ASSERT_EQ(log.notices.size(), 1u);
    EXPECT_EQ(log.notices[0], (std::pair<int32_t, int64_t>{3, kDiscFull}));
  }
  ASSERT_EQ(filter->FinalizeMove(0), S_OK);
  EXPECT_EQ(disc.file(kClip)->size(), 0x10000u);
  filter->TerminateMove();
}

// Buffers still in the translator's output queue when the writer is told to stop belong on
// this disc: they are written before the pending bytes, and the truncation keeps them.
TEST_F(MoveFilter, StopWritesWhatTheQueueHolds) {
  const auto data = Bytes(0x10000, 6);
  ASSERT_EQ(Start(1), S_OK);
  log.stallGets = true;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(filter->PutStream(data.data(), 0x10000), S_OK);
  std::thread unstall([this] {
    std::this_thread::sleep_for(20ms);
    log.stallGets = false;
  });
  const QV_WROTE_INFO wrote{0, 0};
  EXPECT_EQ(filter->SuspendMove(0, &wrote), S_OK);
  unstall.join();
  EXPECT_EQ(Written(), 0x30000u);
  EXPECT_EQ(disc.file(kClip)->size(), 0x30000u);
  filter->TerminateMove();
}

// The last buffers a translator's flush hands on after the writer found the queue empty are
// written before FlushAllData returns.
TEST_F(MoveFilter, FlushWaitsForTheLastBuffers) {
  log.lateFlush = true;
  const auto data = Bytes(0x10000, 4);
  ASSERT_EQ(Start(1), S_OK);
  ASSERT_EQ(filter->PutStream(data.data(), 0x10000), S_OK);
  translator->HoldFrom();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(filter->PutStream(data.data(), 0x10000), S_OK);
  ASSERT_EQ(filter->FlushAllData(), S_OK);
  EXPECT_EQ(Written(), 0x40000u);
  ASSERT_EQ(filter->FinalizeMove(0), S_OK);
  filter->TerminateMove();
}

}  // namespace
