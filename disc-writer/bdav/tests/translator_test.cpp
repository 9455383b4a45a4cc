// The BDAV stream translator driven as the move engine drives it: a receiver thread puts
// chunks, a writer thread takes the blocks, and the events of the pause position, the split
// point and the play-item limits stop the flow until Resume. The 100 ms drains and the 1 s
// waits run on the fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/bdav/bdav_translator.h"
#include "disc-writer/bdav/testing/recording.h"
#include "disc-writer/bdav/tests/ts_builders.h"
#include "tools/testing/testing.h"

namespace {

using namespace bdav_test;
using namespace std::chrono;

// Chunks of 2,048 packets: a few recorded seconds make several.
constexpr uint32_t kChunk = 188 * 2048;

struct Event {
  int32_t code;
  int64_t time;
  size_t discontinuities;
};

// The event callback: records each event and, unless told to wait for the test's own Resume,
// resumes at once with `go_on` from inside the callback.
struct Events {
  CBDAVTranslator* translator = nullptr;
  bool resume_inside = true;
  bool lift_pause = false;  // the first event moves the pause position out of reach
  int32_t go_on = 1;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> seen;

  static int32_t callback(void* user, int32_t code, int64_t record, int64_t second) {
    auto* self = static_cast<Events*>(user);
    auto* wrote = reinterpret_cast<QV_WROTE_INFO*>(record);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(wrote->overlap, 0);
    {
      std::lock_guard<std::mutex> hold(self->lock);
      self->seen.push_back({code, wrote->elapsed, self->translator->GetDiscontinuityTimes().size()});
    }
    delete wrote;  // the callee owns it
    if (self->lift_pause) self->translator->SetPausePos(INT64_MAX, 0, callback, user);
    self->changed.notify_all();
    if (self->resume_inside) self->translator->Resume(self->go_on);
    return 0;
  }
  std::vector<Event> all() {
    std::lock_guard<std::mutex> hold(lock);
    return seen;
  }
};

// A translator with its writer thread, which takes every block, keeps its bytes and gives the
// buffer back, until told to stop.
class Chain {
 public:
  explicit Chain(QV_STREAM_CONFIG* config = nullptr) {
    HRESULT made = E_FAIL;
    translator = new CBDAVTranslator(nullptr, config, &made);
    translator->AddRef();
    EXPECT_EQ(made, S_OK);
    events.translator = translator;
    writer = std::thread([this] {
      while (!stopping) {
        QVST_DATA_BUFFER* block = nullptr;
        if (translator->GetStream(&block) != S_OK) continue;
        {
          std::lock_guard<std::mutex> hold(lock);
          sizes.push_back(block->length);
          bytes.insert(bytes.end(), block->data, block->data + block->length);
        }
        translator->ReleaseBuffer(block);
      }
    });
  }
  ~Chain() {
    finish();
    translator->Release();
  }
  // Ends the writer thread once it has kept the block it holds: what the translator handed out
  // before is then all in written() (a drain of the translator only says the writer took it).
  void finish() {
    stopping = true;
    if (writer.joinable()) writer.join();
  }
  // Waits (in real time, at most 20 s) until the writer has kept blocks that `done` accepts.
  bool wait_for_blocks(const std::function<bool(const std::vector<uint32_t>&)>& done) {
    return quarn::testing::wait_for([&] { return done(blocks()); }, 20);
  }

  // Puts the stream in chunks as the receiver thread does: the first result that is not 0.
  HRESULT put(const std::vector<uint8_t>& stream, size_t from = 0, size_t to = SIZE_MAX, uint32_t chunk = kChunk) {
    to = std::min(to, stream.size());
    for (size_t at = from; at < to; at += chunk) {
      const uint32_t n = uint32_t(std::min<size_t>(chunk, to - at));
      QVST_DATA_BUFFER* buffer = nullptr;
      while (translator->RequireBufferForInput(&buffer, n) != S_OK) {
      }
      std::memcpy(buffer->data, stream.data() + at, n);
      buffer->length = n;
      const HRESULT hr = translator->PutStream(buffer);
      if (hr < 0) translator->ReleaseBuffer(buffer);
      if (hr != S_OK) return hr;
    }
    return S_OK;
  }
  std::vector<uint8_t> written() {
    std::lock_guard<std::mutex> hold(lock);
    return bytes;
  }
  std::vector<uint32_t> blocks() {
    std::lock_guard<std::mutex> hold(lock);
    return sizes;
  }
  CBDAVTranslator* translator;
  Events events;

 private:
  std::atomic<bool> stopping{false};
  std::thread writer;
  std::mutex lock;
  std::vector<uint32_t> sizes;
  std::vector<uint8_t> bytes;
};

// What the packetizer makes of a stream in one go.
std::vector<uint8_t> reference(const std::vector<uint8_t>& stream) { return source_packets(stream, kChunk); }

const std::vector<uint8_t>& recording() {
  bdav_testing::RecordingSpec spec;
  spec.seconds = 6;
  const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
  EXPECT_TRUE(r.error.empty()) << r.error;
  return r.packets;
}

// A stream with the first packet of a DIT every `spacing` packets after a PCR.
std::vector<uint8_t> discontinuous_stream(int dits, int spacing) {
  std::vector<uint8_t> s;
  const Packet pair_first = packet(0x001E, false, 0, false);
  for (int k = 0; k < dits + 1; ++k) {
    for (int half = 0; half < 2; ++half) {
      append(s, pcr_packet(kPcrPid, 27000000 + (2 * k + half) * 1080000));  // every 40 ms
      for (int i = 1; i < spacing / 2; ++i) append(s, packet(kFillPid, false, 0, true, uint8_t(i)));
    }
    if (k < dits) append(s, pair_first);
  }
  return s;
}

class Translator : public ::testing::Test {
 protected:
  tolva::FakeClock clock;
  tolva::ScopedClock installed{clock};
};

TEST_F(Translator, BlocksAreWholeOrEmptyAndTheFlushCarriesTheRest) {
  const std::vector<uint8_t>& stream = recording();
  Chain chain;
  chain.translator->SetPausePos(INT64_MAX, 0, Events::callback, &chain.events);
  chain.translator->Resume(1);
  ASSERT_EQ(chain.put(stream), S_OK);
  ASSERT_EQ(chain.translator->FlushAllData(), S_OK);
  chain.finish();
  const std::vector<uint32_t> sizes = chain.blocks();
  ASSERT_GE(sizes.size(), 2u);
  // Whole blocks of 196,608 bytes (as many as the chunk made), or nothing.
  for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i] % 196608, 0u) << i << ": " << sizes[i];
  EXPECT_GT(sizes.back(), 0u);
  EXPECT_EQ(sizes.back() % 6144, 0u);
  EXPECT_EQ(chain.written(), reference(stream));
  EXPECT_TRUE(chain.events.all().empty());
}

TEST_F(Translator, APausePositionOfZeroStopsAtTheFirstChunk) {
  const std::vector<uint8_t>& stream = recording();
  Chain chain;
  chain.translator->Resume(1);
  chain.translator->SetPausePos(0, 0, Events::callback, &chain.events);
  // Resumed from inside the callback: the resume is kept for the wait that follows.
  ASSERT_EQ(chain.put(stream, 0, kChunk), S_OK);
  const std::vector<Event> events = chain.events.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, QV_PAUSE_POSITION_REACHED);
  EXPECT_EQ(events[0].time, 0);
}

TEST_F(Translator, ResumeZeroAtThePausePositionKeepsTheChunkFromTheDisc) {
  const std::vector<uint8_t>& stream = recording();
  ASSERT_GT(stream.size(), 2u * kChunk);
  Chain chain;
  chain.events.go_on = 0;
  chain.translator->SetPausePos(kChunk * 3 / 2, 0, Events::callback, &chain.events);
  chain.translator->Resume(1);
  EXPECT_EQ(chain.put(stream), CBDAVTranslator::kStop);
  chain.finish();
  const std::vector<Event> events = chain.events.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, QV_PAUSE_POSITION_REACHED);
  // Only blocks of the first chunk went out; the event's time is where the next disc starts:
  // the arrival time of the first packet not written.
  const std::vector<uint8_t> written = chain.written();
  const std::vector<uint8_t> all = reference(stream);
  ASSERT_GT(written.size(), 0u);
  EXPECT_LE(written.size(), kChunk / 188 * 192);
  EXPECT_EQ(std::memcmp(written.data(), all.data(), written.size()), 0);
  EXPECT_EQ(events[0].time, int64_t{ats(all.data(), written.size() / 192)});
  // Every buffer is back in reserve.
  std::vector<QVST_DATA_BUFFER*> taken;
  for (uint32_t i = 0; i < CBDAVTranslator::kBufferCount; ++i) {
    QVST_DATA_BUFFER* b = nullptr;
    ASSERT_EQ(chain.translator->RequireBufferForInput(&b, 16), S_OK) << i;
    taken.push_back(b);
  }
  for (QVST_DATA_BUFFER* b : taken) chain.translator->ReleaseBuffer(b);
}

TEST_F(Translator, ASplitPointMovedBelowTheProgressSplitsAtTheNextChunk) {
  const std::vector<uint8_t>& stream = recording();
  Chain chain;
  const int64_t far = int64_t{27000000} * 3600;
  chain.translator->SetPausePos(INT64_MAX, far, Events::callback, &chain.events);
  chain.translator->Resume(1);
  ASSERT_EQ(chain.put(stream, 0, kChunk), S_OK);
  const int64_t progress = chain.translator->GetProgressTime();
  ASSERT_GT(progress, 0);
  chain.translator->ScootOverPausePos(far - progress / 2);
  EXPECT_TRUE(chain.events.all().empty());
  ASSERT_EQ(chain.put(stream, kChunk, 2 * kChunk), S_OK);
  const std::vector<Event> events = chain.events.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, QV_PAUSE_SPLIT_POINT);
  // Everything packetized went out, the last part shorter than a block.
  const std::vector<uint8_t> all = reference(stream);
  ASSERT_TRUE(chain.wait_for_blocks([](const std::vector<uint32_t>& sizes) {
    return !sizes.empty() && sizes.back() % 196608 != 0;
  }));
  const std::vector<uint8_t> written = chain.written();
  EXPECT_EQ(std::memcmp(written.data(), all.data(), written.size()), 0);
  EXPECT_EQ(events[0].time, int64_t{ats(all.data(), written.size() / 192 - 1)});
  // Going on, the stream continues whole: the split lost nothing.
  ASSERT_EQ(chain.put(stream, 2 * kChunk), S_OK);
  ASSERT_EQ(chain.translator->FlushAllData(), S_OK);
  chain.finish();
  EXPECT_EQ(chain.written(), all);
}

// A format object of a disc that holds some play items already.
struct FormatFake : IVideoFormat {
  uint16_t original = 0, user = 0;
  HRESULT failure = S_OK;
  HRESULT GetDiscTitle(QV_REPR_TEXT_INFO*) override { return S_OK; }
  HRESULT GetOriginalPlayListCount(uint16_t* n) override { return *n = 1, S_OK; }
  HRESULT GetOriginalPlayItemCount(uint16_t* n) override { return *n = original, failure; }
  HRESULT GetOriginalPlayListChaptorCount(uint16_t* n) override { return *n = 0, S_OK; }
  HRESULT GetUserDefinedPlayListCount(uint16_t* n) override { return *n = 0, S_OK; }
  HRESULT GetUserDefinedPlayItemCount(uint16_t* n) override { return *n = user, S_OK; }
  HRESULT GetUserDefinedPlayListChaptorCount(uint16_t* n) override { return *n = 0, S_OK; }
  HRESULT CanAppendOneOriginalPlayList(int32_t* fits) override { return *fits = 1, S_OK; }
  HRESULT CanAppendStream(QV_STREAM_CONFIG*) override { return S_OK; }
};

TEST_F(Translator, DiscontinuitiesCountTowardsThePlayItemLimits) {
  const std::vector<uint8_t> stream = discontinuous_stream(256, 200);
  struct Case {
    const char* name;
    uint16_t disc_original, disc_user;
    size_t user_items;  // a user playlist of this many play items (0: none)
    int32_t code;
    size_t at;  // the discontinuities counted when it comes
  } const cases[] = {
      {"the recording's playlist holds 255 play items", 0, 0, 0, QV_PAUSE_ORIGINAL_PLAY_ITEMS, 255},
      {"a user playlist reaches 256 play items", 0, 0, 250, QV_PAUSE_USER_PLAY_ITEMS, 6},
      {"the disc reaches 2,000 play items", 1985, 5, 0, QV_PAUSE_DISC_PLAY_ITEMS, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QV_STREAM_CONFIG config{};
    if (c.user_items) {
      QV_STREAM_CONFIG::UD_PLST playlist{};
      // Tiny items at the start, and one that holds every discontinuity.
      for (size_t i = 1; i < c.user_items; ++i) playlist.playItems.push_back({0, int64_t(i), int64_t(i)});
      playlist.playItems.push_back({0, 1000, TIME_NONE});
      config.userPlaylists.push_back(playlist);
    }
    FormatFake format;
    format.original = c.disc_original;
    format.user = c.disc_user;
    Chain chain(&config);
    ASSERT_EQ(chain.translator->SetVideoFormatInfo(&format), S_OK);
    chain.translator->SetPausePos(INT64_MAX, 0, Events::callback, &chain.events);
    chain.translator->Resume(1);
    ASSERT_EQ(chain.put(stream, 0, SIZE_MAX, 6016), S_OK);
    const std::vector<Event> events = chain.events.all();
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].code, c.code);
    EXPECT_EQ(events[0].discontinuities, c.at);
    // Every DIT before it counted once, however many chunks saw the same last discontinuity
    // time. (The event restarts the progress time, which later times are measured from: none
    // of them is later than the last one counted.)
    const std::vector<int64_t> times = chain.translator->GetDiscontinuityTimes();
    EXPECT_EQ(times.size(), c.at);
    for (size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]);
  }
  // A format object that cannot answer is answered with its failure.
  FormatFake broken;
  broken.failure = E_UNEXPECTED;
  Chain chain;
  EXPECT_EQ(chain.translator->SetVideoFormatInfo(&broken), E_UNEXPECTED);
}

TEST_F(Translator, AnIdleTranslatorAnswersAfterOneSecond) {
  HRESULT made = E_FAIL;
  CBDAVTranslator* idle = new CBDAVTranslator(nullptr, nullptr, &made);
  idle->AddRef();
  QVST_DATA_BUFFER* block = nullptr;
  const auto start = clock.steady();
  EXPECT_EQ(idle->GetStream(&block), E_FAIL);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(clock.steady() - start, milliseconds(1000));
  EXPECT_EQ(idle->GetStream(nullptr), E_POINTER);
  EXPECT_EQ(idle->PutStream(nullptr), E_POINTER);
  idle->Release();
}

TEST_F(Translator, AResumeFromThirdThreadWaitsForThePutItEnds) {
  const std::vector<uint8_t>& stream = recording();
  Chain chain;
  chain.events.resume_inside = false;
  chain.events.lift_pause = true;
  chain.translator->SetPausePos(kChunk * 3 / 2, 0, Events::callback, &chain.events);
  chain.translator->Resume(1);
  std::atomic<HRESULT> put{12345};
  std::atomic<bool> put_done{false};
  std::thread receiver([&] {
    put = chain.put(stream);
    put_done = true;
  });
  {
    std::unique_lock<std::mutex> hold(chain.events.lock);
    ASSERT_TRUE(chain.events.changed.wait_for(hold, seconds(60), [&] { return !chain.events.seen.empty(); }));
  }
  EXPECT_FALSE(put_done);
  chain.translator->Resume(1);  // returns once the suspended PutStream has ended
  receiver.join();
  EXPECT_EQ(put, S_OK);
  ASSERT_EQ(chain.translator->FlushAllData(), S_OK);
  chain.finish();
  EXPECT_EQ(chain.written(), reference(stream)) << "a pause that goes on loses nothing";
}

TEST_F(Translator, EventsOfConsecutiveChunksAnsweredFromAnotherThreadNeverHang) {
  // A split point of one tick is reached by every chunk: each PutStream stops at an event of
  // its own, which another thread answers while the receiver goes straight on to the next.
  const std::vector<uint8_t>& stream = recording();
  Chain chain;
  chain.events.resume_inside = false;
  chain.translator->SetPausePos(INT64_MAX, 1, Events::callback, &chain.events);
  chain.translator->Resume(1);
  std::atomic<bool> put_done{false};
  std::atomic<size_t> answered{0};
  std::thread receiver([&] {
    EXPECT_EQ(chain.put(stream, 0, SIZE_MAX, 188 * 256), S_OK);
    put_done = true;
    chain.events.changed.notify_all();
  });
  std::thread answerer([&] {
    while (!put_done) {
      std::unique_lock<std::mutex> hold(chain.events.lock);
      if (!chain.events.changed.wait_for(hold, milliseconds(50), [&] { return chain.events.seen.size() > answered; }))
        continue;
      hold.unlock();
      ++answered;
      chain.translator->Resume(1);
    }
  });
  if (!quarn::testing::wait_for([&] { return put_done.load(); }, 60)) {
    ADD_FAILURE() << "the chain hung after " << answered << " events";
    std::_Exit(1);  // its threads cannot be joined
  }
  receiver.join();
  answerer.join();
  EXPECT_GE(answered, stream.size() / (188 * 256) - 1);
}

}  // namespace
