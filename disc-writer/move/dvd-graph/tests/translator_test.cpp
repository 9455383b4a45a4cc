// The output filter's pauses and play-item limits, and the DVD-VR translator driven as the
// move filter drives it (input on one thread, output drained on another), on a broadcast-like
// stream: the program stream it writes is read by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "disc-writer/move/dvd-graph/tests/graph_support.h"
#include "disc-writer/move/dvd-graph/translator.h"

namespace {

using dvdg::Bytes;

// A VOBU of `packs` packs whose second pack is a video pack with the PTS (none: no PTS).
Bytes vobu(std::optional<int64_t> pts, size_t packs = 2) {
  Bytes b(packs * 2048, 0);
  b[14] = 0, b[15] = 0, b[16] = 1, b[17] = 0xBB;
  b[38] = 0, b[39] = 0, b[40] = 1, b[41] = 0xBF;
  uint8_t* v = b.data() + 2048;
  v[14] = 0, v[15] = 0, v[16] = 1, v[17] = 0xE0;
  if (pts) {
    const Bytes header = dvdg::pes(0xE0, *pts, {});
    std::copy(header.begin(), header.end(), v + 14);
  }
  return b;
}

struct Pause {
  int32_t code;
  int64_t elapsed, overlap;
};

// An output filter over its two queues, fed on a thread of its own; the test drains the
// output queue and answers pauses as the move filter would.
struct Output {
  CSyncQueue<QVST_DATA_BUFFER> reserve{"reserve", ReleaseDataBuffer}, output{"output", ReleaseDataBuffer};
  QV_STREAM_CONFIG config{};
  TCD::FilterOutput out{&reserve, &output, &config};
  std::mutex lock;
  std::vector<Pause> pauses;
  Output() {
    for (int i = 0; i < 4; ++i) reserve.Put(NewDataBuffer(4096));
    out.setPausePos(TIME_NONE, TIME_NONE, &Output::callback, this);
  }
  static int32_t callback(void* user, int32_t code, int64_t value1, int64_t) {
    auto* self = static_cast<Output*>(user);
    auto* record = reinterpret_cast<QV_WROTE_INFO*>(value1);
    std::lock_guard<std::mutex> hold(self->lock);
    self->pauses.push_back({code, record->elapsed, record->overlap});
    delete record;
    return 0;
  }
  // Feeds the VOBUs (flush(FLUSH_NEW_VOB) before those marked), answering each pause with
  // `resume`; the buffers handed on, as (time of their first video PTS or -1, new-VOB flag),
  // and whether the feeding ended with the suspension's error.
  struct Result {
    std::vector<std::pair<Bytes, uint32_t>> buffers;
    bool givenUp = false;
  };
  Result run(const std::vector<std::pair<Bytes, bool>>& vobus, bool resume) {
    Result result;
    std::atomic<bool> done{false};
    std::thread feeder([&] {
      try {
        for (const auto& [bytes, newVob] : vobus) {
          if (newVob) out.flush(TCD::IFilter::FLUSH_NEW_VOB);
          out.receive(TCD::StreamData(TIME_NONE, bytes.data(), bytes.size()));
        }
      } catch (const TCD::FilterErr& e) {
        result.givenUp = e.code() == 1 && e.result() == 1;
      }
      done = true;
    });
    size_t answered = 0;
    while (!done || output.GetCount()) {
      if (QVST_DATA_BUFFER* b = output.Get(20)) {
        result.buffers.emplace_back(Bytes(b->data, b->data + b->length), b->ext.flags);
        b->length = 0;
        reserve.Put(b);
      }
      std::lock_guard<std::mutex> hold(lock);
      if (pauses.size() > answered) {
        ++answered;
        out.resume(resume);
      }
    }
    feeder.join();
    return result;
  }
};

TEST(Output, PausePositionHandsTheKeptVobuOnAgain) {
  Output o;
  o.out.setPausePos(2 * 4096 + 1, TIME_NONE, &Output::callback, &o);
  const auto r = o.run({{vobu(90000), false}, {vobu(93003), false}, {vobu(std::nullopt), false}, {vobu(99009), false}}, true);
  ASSERT_EQ(o.pauses.size(), 1u);
  EXPECT_EQ(o.pauses[0].code, static_cast<int32_t>(0x80080BBE));
  // The VOBU without PTS takes the start time (90000): elapsed 0, overlap back to the kept one.
  EXPECT_EQ(o.pauses[0].elapsed, 0);
  EXPECT_EQ(o.pauses[0].overlap, (90000 - 93003) * 300);
  ASSERT_EQ(r.buffers.size(), 5u);
  EXPECT_EQ(r.buffers[2].first, vobu(93003));  // the kept VOBU again, on the next disc
  EXPECT_EQ(r.buffers[2].second, 0u);
  EXPECT_EQ(r.buffers[3].first, vobu(std::nullopt));
}

TEST(Output, ResumeZeroGivesUp) {
  Output o;
  o.out.setPausePos(4096, TIME_NONE, &Output::callback, &o);
  const auto r = o.run({{vobu(90000), false}, {vobu(93003), false}, {vobu(96006), false}}, false);
  EXPECT_TRUE(r.givenUp);
  EXPECT_EQ(r.buffers.size(), 1u);
}

struct Format : IVideoFormat {
  uint16_t original = 0, user = 0;
  HRESULT failing = 0;
  HRESULT GetDiscTitle(QV_REPR_TEXT_INFO*) override { return 0; }
  HRESULT GetOriginalPlayListCount(uint16_t* c) override { return *c = 0; }
  HRESULT GetOriginalPlayItemCount(uint16_t* c) override {
    *c = original;
    return failing;
  }
  HRESULT GetOriginalPlayListChaptorCount(uint16_t* c) override { return *c = 0; }
  HRESULT GetUserDefinedPlayListCount(uint16_t* c) override { return *c = 0; }
  HRESULT GetUserDefinedPlayItemCount(uint16_t* c) override {
    *c = user;
    return 0;
  }
  HRESULT GetUserDefinedPlayListChaptorCount(uint16_t* c) override { return *c = 0; }
  HRESULT CanAppendOneOriginalPlayList(int32_t* f) override { return *f = 1, 0; }
  HRESULT CanAppendStream(QV_STREAM_CONFIG*) override { return 0; }
};

TEST(Output, PlayItemLimitsSuspendBeforeTheVobuGoesOut) {
  {
    Output o;
    Format f;
    f.original = 999;
    o.out.setVideoFormatInfo(&f);
    const auto r = o.run({{vobu(90000), false}, {vobu(93003), true}}, true);
    ASSERT_EQ(o.pauses.size(), 1u);
    EXPECT_EQ(o.pauses[0].code, static_cast<int32_t>(0x80080B91));
    EXPECT_EQ(o.pauses[0].elapsed, 3003 * 300);
    // The VOBU that opens the new VOB goes out only after the pause, on the next disc.
    ASSERT_EQ(r.buffers.size(), 2u);
    EXPECT_EQ(r.buffers[1].first, vobu(93003));
  }
  {
    // A user-defined play item starting between two VOBUs (27 MHz ticks of the recording,
    // 300 to the graph's tick) needs an entry.
    Output o;
    Format f;
    f.user = 999;
    o.out.setVideoFormatInfo(&f);
    QV_STREAM_CONFIG::UD_PLST list{};
    list.playItems = {{0, 91000 * 300, 200000 * 300}};
    o.config.userPlaylists = {list};
    const auto r = o.run({{vobu(90000), false}, {vobu(93003), false}}, true);
    ASSERT_EQ(o.pauses.size(), 1u);
    EXPECT_EQ(o.pauses[0].code, static_cast<int32_t>(0x80080B92));
    EXPECT_EQ(o.pauses[0].elapsed, 0);
  }
  Format failing;
  failing.failing = -5;
  Output o;
  EXPECT_THROW(o.out.setVideoFormatInfo(&failing), TCD::FilterErr);
  QV_STREAM_CONFIG config{};
  config.audioType = 1;
  config.videoBitRate = 6000000;
  HRESULT made = -1;
  CSDPSTranslator translator(nullptr, &config, &made);
  EXPECT_EQ(translator.SetVideoFormatInfo(&failing), -5);  // handed back, not thrown
}

TEST(Output, ClosedReserveQueueEndsAWaitingHandOn) {
  CSyncQueue<QVST_DATA_BUFFER> reserve{"reserve", ReleaseDataBuffer}, output{"output", ReleaseDataBuffer};
  TCD::FilterOutput out{&reserve, &output, nullptr};
  std::thread closer([&] { reserve.Close(); });
  const Bytes v = vobu(90000);
  try {
    out.receive(TCD::StreamData(TIME_NONE, v.data(), v.size()));  // no free buffer: waits
    ADD_FAILURE();
  } catch (const TCD::FilterErr& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.result()), 0x80000008u);
  }
  closer.join();
}

// ---- The translator on a broadcast-like stream ----

struct Move {
  QV_STREAM_CONFIG config{};
  std::unique_ptr<CSDPSTranslator> translator;
  std::mutex lock;
  std::vector<Pause> pauses;
  explicit Move(uint32_t audioType = 1) {
    config.videoBitRate = 6000000;
    config.audioType = audioType;
    config.audioDownmix = 1;
    config.audioComponentTag = 255;
    HRESULT result = -1;
    translator = std::make_unique<CSDPSTranslator>(nullptr, &config, &result);
    EXPECT_EQ(result, 0);
  }
  // Pauses are answered from the control path, as the move filter does: Resume on a thread of
  // its own (it returns once the suspended PutStream has finished).
  static int32_t callback(void* user, int32_t code, int64_t value1, int64_t) {
    auto* self = static_cast<Move*>(user);
    auto* record = reinterpret_cast<QV_WROTE_INFO*>(value1);
    std::lock_guard<std::mutex> hold(self->lock);
    self->pauses.push_back({code, record->elapsed, record->overlap});
    delete record;
    // The next disc has room for the rest.
    self->translator->SetPausePos(0, 0, &Move::callback, self);
    self->resumers.emplace_back([self] { self->translator->Resume(self->resume); });
    return 0;
  }
  std::vector<std::thread> resumers;
  int32_t resume = 1;
  // Input in chunks on this thread, output drained (and pauses answered with `resume`) on
  // another; the last PutStream result.
  HRESULT run(const Bytes& ts, size_t chunk, int32_t answer, std::vector<Bytes>* vobus, std::vector<uint32_t>* flags) {
    resume = answer;
    std::atomic<bool> done{false};
    std::thread drain([&] {
      for (;;) {
        QVST_DATA_BUFFER* b = nullptr;
        const bool finished = done;
        if (translator->GetStream(&b) == 0) {
          vobus->emplace_back(b->data, b->data + b->length);
          flags->push_back(b->ext.flags);
          translator->ReleaseBuffer(b);
        } else if (finished) {
          break;
        }
      }
    });
    HRESULT last = 0;
    for (size_t at = 0; at < ts.size() && last == 0; at += chunk) {
      QVST_DATA_BUFFER* b = nullptr;
      const uint32_t n = static_cast<uint32_t>(std::min(chunk, ts.size() - at));
      EXPECT_EQ(translator->RequireBufferForInput(&b, n), 0);
      std::copy(ts.begin() + at, ts.begin() + at + n, b->data);
      b->length = n;
      last = translator->PutStream(b);
    }
    if (last == 0) {
      EXPECT_EQ(translator->FlushAllData(), 0);
    }
    done = true;
    drain.join();
    for (std::thread& t : resumers) t.join();
    return last;
  }
};

class Translator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new dvdg::TempDir;
    ts = new Bytes(dvdg::tsgenBroadcast(3.0));
  }
  static void TearDownTestSuite() {
    delete ts;
    delete dir;
  }
  static dvdg::TempDir* dir;
  static Bytes* ts;
};
dvdg::TempDir* Translator::dir = nullptr;
Bytes* Translator::ts = nullptr;

int64_t firstVideoPts(const Bytes& v) {
  for (size_t p = 0; p + 28 <= v.size(); p += 2048)
    if (v[p + 14] == 0 && v[p + 17] == 0xE0 && (v[p + 21] & 0x80)) return TCD::readPts(v.data() + p + 23);
  return -1;
}

TEST_F(Translator, ConvertsABroadcastThatOutsideToolsRead) {
  ASSERT_FALSE(ts->empty());
  Move m;
  m.translator->SetVideoFormatInfo(nullptr);
  m.translator->SetPausePos(0, 299, &Move::callback, &m);  // 0 and 299 ticks: no pause, no split
  std::vector<Bytes> vobus;
  std::vector<uint32_t> flags;
  EXPECT_EQ(m.run(*ts, 47 * 188, 1, &vobus, &flags), 0);
  EXPECT_TRUE(m.pauses.empty());
  ASSERT_GE(vobus.size(), 5u);  // one per GOP
  Bytes stream;
  for (const Bytes& v : vobus) stream.insert(stream.end(), v.begin(), v.end());
  const std::string vob = dir->path("out.vob"), probe = dir->path("probe.txt");
  dvdg::writeFile(vob, stream);
  ASSERT_TRUE(dvdg::run("ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate -of csv=p=0 '" + vob +
                        "' > '" + probe + "'"));
  const Bytes text = dvdg::readFile(probe);
  const std::string got(text.begin(), text.end());
  EXPECT_NE(got.find("mpeg2video,720,480"), std::string::npos) << got;
  EXPECT_NE(got.find("mp2,48000"), std::string::npos) << got;
  // The audio decodes with its CRCs checked; audio and video last about as long.
  EXPECT_TRUE(dvdg::run("ffmpeg -v error -nostdin -xerror -err_detect crccheck+explode -i '" + vob +
                        "' -map 0:a -f null - 2>&1"));
  ASSERT_TRUE(dvdg::run("ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames -of csv=p=0 '" +
                        vob + "' > '" + probe + "'"));
  const Bytes counts = dvdg::readFile(probe);
  const std::string c(counts.begin(), counts.end());
  int video = 0, audio = 0;
  for (size_t at = 0; at < c.size();) {
    const size_t end = c.find('\n', at);
    const std::string line = c.substr(at, end - at);
    if (line.rfind("video,", 0) == 0) video = std::stoi(line.substr(6));
    if (line.rfind("audio,", 0) == 0) audio = std::stoi(line.substr(6));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_GE(video, 3 * 30 - 15 - 1) << c;
  // The transcoder's pictures decode cleanly, as many as the input service has from its first
  // frame on, missing at most the last (the last PES, unbounded, is never complete).
  EXPECT_TRUE(dvdg::run("ffmpeg -v error -nostdin -xerror -i '" + vob + "' -map 0:v -f null - 2>&1"));
  dvdg::writeFile(dir->path("in.ts"), *ts);
  ASSERT_TRUE(dvdg::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                        "-of csv=p=0 '" + dir->path("in.ts") + "' > '" + probe + "'"));
  const Bytes sourceCount = dvdg::readFile(probe);
  const int source = std::stoi(std::string(sourceCount.begin(), sourceCount.end()));
  EXPECT_LE(video, source);
  EXPECT_GE(video, source - 1);
  EXPECT_NEAR(audio * 2160.0, video * 3003.0, 15 * 3003.0) << c;
}

// The pictures of each VOBU's video packs: a VOBU must not last longer than the 63 fields
// its management entry can hold, also at the end, where the audio (multiplexed ahead of the
// video) has ended before the last GOPs. Four seconds of broadcast with AC-3 left three GOPs
// behind the audio's last VOBU, which all joined it.
TEST_F(Translator, NoVobuHoldsMoreThanASecondOfVideo) {
#if defined(__SANITIZE_THREAD__)
  // The VOBUs' lengths, not the threads: the conversion's threads are the other tests' (this
  // one's two four-second conversions took half the program's time under ThreadSanitizer).
  GTEST_SKIP();
#endif
  const Bytes longer = dvdg::tsgenBroadcast(4.0);
  ASSERT_FALSE(longer.empty());
  for (const uint32_t audioType : {0u, 1u}) {
    SCOPED_TRACE(audioType == 0 ? "AC-3" : "MPEG audio");
    Move m(audioType);
    m.translator->SetVideoFormatInfo(nullptr);
    m.translator->SetPausePos(0, 299, &Move::callback, &m);
    std::vector<Bytes> vobus;
    std::vector<uint32_t> flags;
    EXPECT_EQ(m.run(longer, 47 * 188, 1, &vobus, &flags), 0);
    ASSERT_GE(vobus.size(), 7u);
    for (size_t i = 0; i < vobus.size(); ++i) {
      const Bytes& v = vobus[i];
      Bytes video;
      for (size_t p = 0; p + 2048 <= v.size(); p += 2048)
        if (v[p + 14] == 0 && v[p + 15] == 0 && v[p + 16] == 1 && v[p + 17] == 0xE0)
          video.insert(video.end(), v.begin() + p + 23 + v[p + 22], v.begin() + p + 2048);
      int pictures = 0;
      for (size_t k = 0; k + 4 <= video.size(); ++k)
        pictures += video[k] == 0 && video[k + 1] == 0 && video[k + 2] == 1 && video[k + 3] == 0;
      EXPECT_LE(pictures * 2, 63) << "VOBU " << i << " of " << vobus.size();
    }
  }
}

TEST_F(Translator, PauseResumeAndGivingUp) {
  ASSERT_FALSE(ts->empty());
  constexpr size_t kPause = 200000;
  for (int32_t resume : {1, 0}) {
    Move m;
    // Past the first VOBU of the transcoder's output.
    m.translator->SetPausePos(kPause, 0, &Move::callback, &m);
    std::vector<Bytes> vobus;
    std::vector<uint32_t> flags;
    const HRESULT last = m.run(*ts, 47 * 188, resume, &vobus, &flags);
    ASSERT_EQ(m.pauses.size(), 1u) << resume;
    EXPECT_EQ(m.pauses[0].code, static_cast<int32_t>(0x80080BBE));
    if (resume == 0) {
      EXPECT_EQ(last, 1);  // the suspended PutStream gives up
      continue;
    }
    EXPECT_EQ(last, 0);
    // The pause came at the VOBU that would pass the position; the one before it is handed on
    // again after the pause: its time and the paused one's give the elapsed and overlap.
    // The pause came at the VOBU that would pass the position; the one before it is handed on
    // again after the pause, with its new-VOB flag clear.
    size_t k = 1;
    while (k < vobus.size() && vobus[k] != vobus[k - 1]) ++k;
    std::string sizes;
    for (const Bytes& v : vobus) sizes += std::to_string(v.size()) + " ";
    ASSERT_LT(k + 1, vobus.size()) << sizes;
    size_t bytes = 0;
    for (size_t i = 0; i < k; ++i) bytes += vobus[i].size();
    EXPECT_LE(bytes, kPause);
    EXPECT_GT(bytes + vobus[k + 1].size(), kPause);
    EXPECT_EQ(flags[k], 0u);
    const int64_t start = firstVideoPts(vobus[0]), kept = firstVideoPts(vobus[k - 1]), paused = firstVideoPts(vobus[k + 1]);
    EXPECT_EQ(m.pauses[0].elapsed, (paused - start) * 300);
    EXPECT_EQ(m.pauses[0].overlap, (paused - kept) * 300);
  }
}

TEST_F(Translator, ArgumentsAndClosedQueues) {
  Move m;
  EXPECT_EQ(m.translator->PutStream(nullptr), static_cast<HRESULT>(0x80000005));
  EXPECT_EQ(m.translator->GetStream(nullptr), static_cast<HRESULT>(0x80000005));
  EXPECT_EQ(m.translator->RequireBufferForInput(nullptr, 1), static_cast<HRESULT>(0x80000005));
  EXPECT_EQ(m.translator->ReleaseBuffer(nullptr), static_cast<HRESULT>(0x80000005));
  QVST_DATA_BUFFER* b = nullptr;
  ASSERT_EQ(m.translator->RequireBufferForInput(&b, 100000), 0);
  EXPECT_GE(b->capacity, 100000u);
  EXPECT_EQ(m.translator->ReleaseBuffer(b), 0);
  m.translator->CloseQueues();
  EXPECT_EQ(m.translator->RequireBufferForInput(&b, 10), static_cast<HRESULT>(0x80000008));
}

}  // namespace
