// The stream layer's player chain on generated broadcasts: the device factories, the caption
// decoder objects, the AV player's start rules, the stream player's run loop, workers and
// events, and the root's segment switching. Playback is paced by the streams' PCR, so each
// played file takes its own length in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/testing/caption_entry_sink.h"
#include "tools/testing/testing.h"
#if __has_include("tv-app/stream/decode/video_decoder_h264_mphp.h")
#include "tv-app/stream/decode/video_decoder_h264_mphp.h"
#endif
#include "tv-app/stream/player/stream.h"
#include "tv-app/stream/source/tests/file_transport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// ---- generated broadcast and what it carries ----

const std::string& broadcastDir() {
  static const std::string dir = [] {
    const std::string d = quarn::testing::make_temp_dir("player-ts");
    const std::string bin = quarn::testing::bin_dir();
    const std::string cmd = bin + "/tsgen --preset default --seconds 4 --out '" + d + "' --cache '" +
                            bin + "/tsgen-cache' >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return d;
  }();
  return dir;
}

const Bytes& file(const std::string& name) {
  static std::map<std::string, Bytes> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, quarn::testing::read_bytes(broadcastDir() + "/" + name)).first;
  return it->second;
}

uint16_t pidOf(const uint8_t* p) { return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]); }

// The payload of a 188-byte packet (null when it has none).
const uint8_t* payloadOf(const uint8_t* p, size_t* n) {
  const int afc = (p[3] >> 4) & 3;
  size_t at = 4;
  if (afc == 2 || afc == 0) return nullptr;
  if (afc == 3) at += 1 + p[4];
  if (at >= 188) return nullptr;
  *n = 188 - at;
  return p + at;
}

// Every PES packet of a PID, whole, in file order (a packet is complete at the next start).
std::vector<Bytes> pesOf(const Bytes& ts, uint16_t pid) {
  std::vector<Bytes> out;
  bool open = false;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    if (p[0] != 0x47 || pidOf(p) != pid) continue;
    size_t n = 0;
    const uint8_t* pl = payloadOf(p, &n);
    if (!pl) continue;
    if (p[1] & 0x40) {
      out.emplace_back();
      open = true;
    }
    if (open) out.back().insert(out.back().end(), pl, pl + n);
  }
  // Trim each to its PES length when it gives one (the rest is stuffing of the last packet).
  for (auto& pes : out) {
    if (pes.size() >= 6) {
      const size_t len = static_cast<size_t>(pes[4] << 8 | pes[5]);
      if (len && pes.size() > len + 6) pes.resize(len + 6);
    }
  }
  return out;
}

struct Service {
  uint16_t pcr = 0xFFFF, video = 0xFFFF, audio = 0xFFFF, caption = 0xFFFF, textsuper = 0xFFFF;
};

// The PIDs of one service from the file's PAT and PMT.
Service serviceOf(const Bytes& ts, uint16_t sid) {
  uint16_t pmt = 0xFFFF;
  Service s;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    if (!(p[1] & 0x40)) continue;
    size_t n = 0;
    const uint8_t* pl = payloadOf(p, &n);
    if (!pl || n < 2) continue;
    const uint8_t* sec = pl + 1 + pl[0];
    const size_t len = static_cast<size_t>((sec[1] & 0x0F) << 8 | sec[2]);
    if (pidOf(p) == 0 && sec[0] == 0x00 && pmt == 0xFFFF) {
      for (size_t i = 8; i + 4 <= 3 + len - 4; i += 4)
        if ((sec[i] << 8 | sec[i + 1]) == sid) pmt = static_cast<uint16_t>((sec[i + 2] & 0x1F) << 8 | sec[i + 3]);
    } else if (pmt != 0xFFFF && pidOf(p) == pmt && sec[0] == 0x02) {
      s.pcr = static_cast<uint16_t>((sec[8] & 0x1F) << 8 | sec[9]);
      size_t i = 12 + static_cast<size_t>((sec[10] & 0x0F) << 8 | sec[11]);
      while (i + 5 <= 3 + len - 4) {
        const uint8_t type = sec[i];
        const uint16_t pid = static_cast<uint16_t>((sec[i + 1] & 0x1F) << 8 | sec[i + 2]);
        const size_t info = static_cast<size_t>((sec[i + 3] & 0x0F) << 8 | sec[i + 4]);
        uint8_t tag = 0xFF;
        for (size_t d = i + 5; d + 2 <= i + 5 + info; d += 2 + sec[d + 1])
          if (sec[d] == 0x52) tag = sec[d + 2];
        if ((type == 0x02 || type == 0x1B) && s.video == 0xFFFF) s.video = pid;
        if (type == 0x0F && s.audio == 0xFFFF) s.audio = pid;
        if (type == 0x06 && (tag == 0x30 || tag == 0x87)) s.caption = pid;
        if (type == 0x06 && tag == 0x38) s.textsuper = pid;
        i += 5 + info;
      }
      return s;
    }
  }
  return s;
}

// ---- what reaches the client and the viewer ----

struct Events {
  std::mutex m;
  std::vector<int> codes;
  static void on(void* self, int code, void*) {
    auto* e = static_cast<Events*>(self);
    std::lock_guard<std::mutex> hold(e->m);
    e->codes.push_back(code);
  }
  int count(int code) {
    std::lock_guard<std::mutex> hold(m);
    int n = 0;
    for (int c : codes) n += c == code;
    return n;
  }
  bool waitFor(int code, int times, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (count(code) >= times) return true;
      std::this_thread::sleep_for(20ms);
    }
    std::lock_guard<std::mutex> hold(m);
    std::string seen;
    for (int c : codes) seen += std::to_string(c) + " ";
    ADD_FAILURE() << "event " << code << " not seen " << times << " times; seen: " << seen;
    return false;
  }
};

struct Captions {
  std::mutex m;
  struct Packet {
    Bytes bytes;
    int32_t kind, filter;
  };
  std::vector<Packet> got;
  static void on(void* self, const uint8_t* d, size_t n, int32_t kind, int32_t filter) {
    auto* c = static_cast<Captions*>(self);
    std::lock_guard<std::mutex> hold(c->m);
    c->got.push_back({Bytes(d, d + n), kind, filter});
  }
  std::vector<Packet> of(int32_t kind) {
    std::lock_guard<std::mutex> hold(m);
    std::vector<Packet> out;
    for (auto& p : got)
      if (p.kind == kind) out.push_back(p);
    return out;
  }
};

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QUARN_AUDIO_SINK", "null", 1); }
  void TearDown() override {
    SetCaptionEntrySink(nullptr, nullptr);
    unsetenv("QUARN_AUDIO_SINK");
  }
};

// A player of `mode` reading `name` through the local tuner source and the test transport.
struct FilePlay {
  FileTransport transport;
  LocalTunerSource* source = LocalTunerSource::CreateInstance();
  StreamPlayer* player = nullptr;
  Events events;

  FilePlay(const std::string& name, StreamLayerMode mode) : transport(file(name)) {
    source->SetTunerOptionalObject(&transport);
    EXPECT_EQ(StreamPlayer::CreateInstance(mode, &player), 0x40000u);
    player->SetCallBack(&Events::on, &events);
    EXPECT_TRUE(StreamSucceeded(player->SetStreamSource(source)));
  }
  ~FilePlay() {
    if (player) player->Release();
    LocalTunerSource::DestroyInstance(source);
  }
  void select(const Service& s) {
    player->SetPcrPid(s.pcr);
    player->SetAudioPid(s.audio);
    player->SetVideoPid(s.video);
    if (s.caption != 0xFFFF) player->SetSubtitlePid(s.caption);
    if (s.textsuper != 0xFFFF) player->SetTextSuperPid(s.textsuper);
  }
};

void expectAllThreadsEnded(StreamPlayer* p) {
  EXPECT_FALSE(p->runLoopRunning());
  EXPECT_EQ(p->runningWorkers(), 0);
}

// A stream source whose reads fail with a given code a number of times, then find no data.
class ScriptedSource : public IStreamSource, public RefCountedObject {
 public:
  explicit ScriptedSource(int failures, StreamResult failure = 0xC0020059u) : failures_(failures), failure_(failure) {}
  StreamResult QueryInterface(const GUID&, void**) override { return 0xC0010003u; }
  int32_t AddRef() override { return addRefCount(); }
  int32_t Release() override { return releaseRefCount(); }
  StreamResult Init() override { return 0x20000; }
  StreamResult Terminate() override { return 0x20000; }
  StreamResult SetCallBack(Callback, void*) override { return 0x20000; }
  StreamResult GetPacketType(TsPacketType* t) override {
    *t = kTsPacket188;
    return 0x20000;
  }
  StreamResult GetStream(uint8_t*, size_t, size_t* got, void*) override {
    *got = 0;
    reads_++;
    if (failures_.fetch_sub(1) > 0) return failure_;
    std::this_thread::sleep_for(1ms);
    return 0x20053;
  }
  StreamResult StartStreaming() override { return 0x20000; }
  StreamResult StopStreaming() override { return 0x20000; }
  StreamResult PrepareToDecode(size_t) override { return 0x20000; }
  std::atomic<int> reads_{0};

 private:
  std::atomic<int> failures_;
  StreamResult failure_;
};

// ---- device factories and caption decoder objects ----

TEST(AVDeviceFactory, ModeChoosesTheVideoDecoder) {
  struct Case {
    StreamLayerMode mode;
    bool tmm;
  } cases[] = {{1, false}, {2, false}, {100, false}, {101, false}, {4, true}};
  for (const auto& c : cases) {
    AVDeviceFactory* f = AVDeviceFactory::CreateInstance(c.mode);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dynamic_cast<AVDeviceFactoryTavrelTmm*>(f) != nullptr, c.tmm) << c.mode;
    VideoDecoder* v = f->CreateVideoDecoder();
    if (!c.tmm) {
      EXPECT_NE(dynamic_cast<VideoDecoderTavrelCpu*>(v), nullptr) << c.mode;
    } else {
      // The main and high profile wrapper, never the one-segment one.
      EXPECT_EQ(dynamic_cast<VideoDecoderTavrelCpu*>(v), nullptr);
#if __has_include("tv-app/stream/decode/video_decoder_h264_mphp.h")
      EXPECT_NE(dynamic_cast<VideoDecoderTavrelCpuH264MPHP*>(v), nullptr);
#endif
    }
    VideoDecoder::DestroyInstance(v);
    EXPECT_EQ(AVDeviceFactory::DestroyInstance(f), 0x40000u);
  }
  EXPECT_EQ(AVDeviceFactory::DestroyInstance(nullptr), 0x40000u);
}

TEST_F(PlayerTest, CaptionDecoderHandsThePacketToTheViewerEntry) {
  Captions caps;
  SetCaptionEntrySink(&Captions::on, &caps);
  ICaptionDecoder* d = ICaptionDecoder::CreateInstance();
  d->stream_kind = 2;
  d->segment_filter = 1;
  // No buffer: the buffer's failure and nothing handed on.
  IMediaSample* empty = nullptr;
  ASSERT_TRUE(StreamSucceeded(CreateMediaSample(&empty, nullptr)));
  EXPECT_TRUE(StreamFailed(d->Present(empty)));
  EXPECT_TRUE(caps.got.empty());
  uint8_t bytes[] = {0x00, 0x00, 0x01, 0xBF, 0x00, 0x02, 0xAA, 0xBB};
  IMediaBuffer* buffer = nullptr;
  ASSERT_TRUE(StreamSucceeded(CreateMediaBuffer(&buffer, bytes, sizeof bytes, nullptr)));
  buffer->SetCurrentLength(sizeof bytes);
  IMediaSample* sample = nullptr;
  ASSERT_TRUE(StreamSucceeded(CreateMediaSample(&sample, buffer)));
  EXPECT_EQ(d->Present(sample), 0x10000u);
  ASSERT_EQ(caps.got.size(), 1u);
  EXPECT_EQ(caps.got[0].bytes, Bytes(bytes, bytes + sizeof bytes));
  EXPECT_EQ(caps.got[0].kind, 2);
  EXPECT_EQ(caps.got[0].filter, 1);
  sample->Release();
  buffer->Release();
  empty->Release();
  ICaptionDecoder::DestroyInstance(d);
}

// ---- AV player ----

TEST_F(PlayerTest, AvPlayerStartRules) {
  AVPlayer* p = AVPlayerFactory::CreateInstance(2);
  auto* av = static_cast<AVPlayerImple*>(p);
  EXPECT_EQ(p->Init(3), 0xC0040004u);  // the pair is built from players of modes 1 and 100
  ASSERT_TRUE(StreamSucceeded(p->Init(2)));
  // Deactivated decoders: the start only becomes pending.
  p->ActivateDecoders(false);
  p->StartStreaming();
  EXPECT_FALSE(av->started());
  EXPECT_TRUE(av->startPending());
  p->ActivateDecoders(true);
  EXPECT_TRUE(av->started());
  EXPECT_FALSE(av->startPending());
  // Deactivating a started player stops it and leaves a start pending.
  p->ActivateDecoders(false);
  EXPECT_FALSE(av->started());
  EXPECT_TRUE(av->startPending());
  p->ActivateDecoders(true);
  EXPECT_TRUE(av->started());
  p->StopStreaming();
  p->Terminate();
  AVPlayer::Destroy(p);
}

// ---- stream player ----

TEST_F(PlayerTest, OneSegmentPlaysWithFirstPictureAndEndOfStreamOncePerStart) {
  const Bytes& ts = file("terrestrial-ch27.ts");
  const Service s = serviceOf(ts, 0x0598);
  ASSERT_NE(s.video, 0xFFFF);
  ASSERT_NE(s.audio, 0xFFFF);
  FilePlay play("terrestrial-ch27.ts", 2);
  const QvRect r{0, 0, 320, 180};
  play.player->SetVideoOutputPosition(reinterpret_cast<void*>(1), r, r, r, kVideoAngle0);
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    if (start == 2) {
      // A new served recording for the second start.
      play.transport.~FileTransport();
      new (&play.transport) FileTransport(ts);
    }
    play.select(s);
    ASSERT_TRUE(StreamSucceeded(play.player->StartStreaming()));
    EXPECT_TRUE(play.player->IsStreaming());
    ASSERT_TRUE(play.events.waitFor(7, start, 20s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(play.events.count(0), start);
    EXPECT_EQ(play.events.count(7), start);
    EXPECT_EQ(play.player->StopStreaming(true), 0x20000u);
    expectAllThreadsEnded(play.player);
    EXPECT_FALSE(play.player->IsStreaming());
    // A stop of a stopped player changes nothing.
    EXPECT_EQ(play.player->StopStreaming(true), 0x20000u);
  }
}

// A decoded PCM block as the audio decoder hands it over.
CComPtr<IMediaSample> pcmBlock(std::vector<uint8_t>& bytes, int64_t time) {
  IMediaBuffer* buffer = nullptr;
  CreateMediaBuffer(&buffer, bytes.data(), bytes.size(), nullptr);
  buffer->SetCurrentLength(bytes.size());
  IMediaSample* raw = nullptr;
  CreateMediaSample(&raw, buffer);
  buffer->Release();
  CComPtr<IMediaSample> s;
  s.Attach(raw);
  s->SetSampleTime(time);
  s->SetUint32(kAudioChannel, 2);
  s->SetUint32(kAudioFrequency, 48000);
  return s;
}

TEST_F(PlayerTest, AvPlayerFirstAudioFrameAndFirstPresentedPicture) {
  AVPlayer* p = AVPlayerFactory::CreateInstance(2);
  auto* av = static_cast<AVPlayerImple*>(p);
  Events events;
  p->SetCallBack(&Events::on, &events);
  ASSERT_TRUE(StreamSucceeded(p->Init(2)));
  // Muted before any audio: only stored, and picked up by the renderer at the first frame.
  EXPECT_TRUE(StreamSucceeded(p->SetMute(true)));
  p->StartStreaming();
  std::vector<uint8_t> pcm(1024 * 4, 0);
  for (int i = 0; i < 3; ++i) AVPlayerImple::onAudioPcm(av, pcmBlock(pcm, 27000000 + i * 576000), true);
  EXPECT_EQ(events.count(12), 1);
  EXPECT_EQ(av->audioState(), 2);
  OpenSlesRenderer& out = static_cast<AudioRendererX*>(av->audioRenderer())->output();
  EXPECT_EQ(out.queue_gain(), 0.0f);
  EXPECT_TRUE(StreamSucceeded(p->SetMute(false)));
  EXPECT_EQ(out.queue_gain(), 1.0f);
  // 0.5 reaches the renderer as 127 of 255 on both channels.
  EXPECT_TRUE(StreamSucceeded(p->SetVolume(0.5f)));
  EXPECT_FLOAT_EQ(out.queue_gain(), 127.0f / 255.0f);

  // A picture whose frame status is 0 is taken but not presented: no first-picture event
  // until a presented one follows.
  std::vector<uint8_t> none, yuv(320 * 180 * 3 / 2, 0x80);
  p->SetPcr(pcmBlock(none, 27000000));  // anchors the clock
  CComPtr<IMediaSample> hidden = pcmBlock(yuv, 27000000);
  hidden->SetUint32(kDovrelDecoderFrameStatus, 0);
  AVPlayerImple::onVideoPicture(av, hidden);
  EXPECT_EQ(events.count(0), 0);
  EXPECT_EQ(av->videoState(), 2);
  for (int i = 1; i <= 2; ++i) AVPlayerImple::onVideoPicture(av, pcmBlock(yuv, 27000000 + i * 13500000));
  EXPECT_EQ(events.count(0), 1);

  p->StopStreaming();
  p->Terminate();
  AVPlayer::Destroy(p);
}

// The AV player with its picture path reachable, for the frame step.
struct SteppedAvPlayer : AVPlayerTavrel {
  explicit SteppedAvPlayer(StreamLayerMode mode) : AVPlayerTavrel(mode) {}
  using AVPlayerImple::videoPicture;
};

// Trick play: the play rates the components take (tenths, 10 to 20: the audio decoder's
// time-scaler bounds them), a refused rate leaving every component at the one it had; a skip
// decode run that shows one picture at a time while paused; seeks that refresh the decoders
// and the position counted from the seek; the operations that do nothing.
TEST_F(PlayerTest, AvPlayerTrickPlay) {
  auto* av = new SteppedAvPlayer(1);
  AVPlayer* p = av;
  ASSERT_TRUE(StreamSucceeded(p->Init(1)));
  p->StartStreaming();
  struct Rate {
    uint32_t asked;
    bool taken;
  } rates[] = {{20, true}, {15, true}, {5, false}, {30, false}, {0, false}, {10, true}};
  uint32_t now = 10, rate = 0;
  for (const Rate& r : rates) {
    EXPECT_EQ(StreamSucceeded(p->SetPlayRate(r.asked)), r.taken) << r.asked;
    if (r.taken) now = r.asked;
    ASSERT_EQ(p->GetPlayRate(&rate), 0x40000u);
    EXPECT_EQ(rate, now) << r.asked;
  }
  EXPECT_EQ(p->GetPlayRate(nullptr), 0xC0040004u);

  // A skip decode run: the decoders start afresh, both states skip; a step pauses and lets one
  // picture through untimed (the renderer, without a surface, answers its refusal), the next
  // waits for the next step; the run's end plays on.
  std::vector<uint8_t> none, yuv(720 * 480 * 3 / 2, 0x80);
  p->SetPcr(pcmBlock(none, 27000000));
  EXPECT_EQ(p->StartSkipDecode(), 0x40000u);
  EXPECT_EQ(av->audioState(), 3);
  EXPECT_EQ(av->videoState(), 3);
  EXPECT_FALSE(av->paused());
  EXPECT_EQ(p->PresentOnePicture(), 0x40000u);
  EXPECT_TRUE(av->paused());
  EXPECT_EQ(av->videoPicture(pcmBlock(yuv, 27000000)), 0xC0040000u);  // presented (and refused)
  EXPECT_EQ(av->videoPicture(pcmBlock(yuv, 27900900)), 0x40000u);     // held until the next step
  p->PresentOnePicture();
  EXPECT_EQ(av->videoPicture(pcmBlock(yuv, 28801800)), 0xC0040000u);
  EXPECT_EQ(p->StopSkipDecode(), 0x40000u);
  EXPECT_FALSE(av->paused());
  EXPECT_EQ(av->audioState(), 1);

  // A seek refreshes the decoders and plays; the position counts from the seek.
  p->Pause();
  EXPECT_EQ(p->Seek(kSeekFromBeginning, 60000), 0x40000u);
  EXPECT_FALSE(av->paused());
  EXPECT_EQ(p->SetSeekMsec(60000, 0), 0x40000u);
  for (int64_t t : {int64_t{27000000} * 100, int64_t{27000000} * 100 + 40 * 27000}) p->SetPcr(pcmBlock(none, t));
  int64_t at = 0;
  ASSERT_EQ(p->GetCurrentPosition(&at), 0x40000u);
  EXPECT_EQ(at, 60040);

  // The first presented frame's time as set, INT64_MIN until then.
  EXPECT_EQ(p->GetFirstPresentFrameTime(), INT64_MIN);
  EXPECT_EQ(p->EnableRecordFirstPresentFrameTime(true), 0x40000u);
  EXPECT_EQ(p->SetFirstPresentFrameTime(AVPlayer::kFirstFramePresented, 1234), 0x40000u);
  EXPECT_EQ(p->GetFirstPresentFrameTime(), 1234);

  // The operations that do nothing.
  bool flag = true;
  uint32_t ms = 7;
  const StreamResult nothing[] = {p->Resume(), p->FastForward(20), p->SetPlaybackStartInfo(0, AVPlayer::kPlayStatePlay),
                                  p->GetCurrentContentDurationMsec(&ms), p->GetVideoOutputPosition(),
                                  p->GetFullsegSubtitleOutputPosition(), p->GetFullsegTextSuperOutputPosition(),
                                  p->GetOnesegSubtitleOutputPosition(), p->SetAudioDownMix(true),
                                  p->GetAudioDownMix(&flag)};
  for (StreamResult r : nothing) EXPECT_EQ(r, 0x40000u);
  EXPECT_EQ(ms, 7u);
  EXPECT_EQ(p->SetRecordTsId(0x7FE1), 0x10000u);
  EXPECT_FALSE(p->IsWritingState());
  EXPECT_EQ(p->RefreshDecoder(), 0x10000u);

  p->StopStreaming();
  uint32_t after = 0;
  p->GetPlayRate(&after);
  EXPECT_EQ(after, 10u);  // a stop goes back to normal speed
  p->Terminate();
  AVPlayer::Destroy(p);
}

TEST_F(PlayerTest, EveryCaptionAndSuperimposedTextPacketReachesTheViewerWhole) {
  struct Case {
    const char* file;
    uint16_t sid;
    bool textsuper;
  } cases[] = {{"bs-01.ts", 101, false}, {"terrestrial-ch27.ts", 0x0400, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes& ts = file(c.file);
    const Service s = serviceOf(ts, c.sid);
    ASSERT_NE(s.caption, 0xFFFF);
    Captions caps;
    SetCaptionEntrySink(&Captions::on, &caps);
    {
      FilePlay play(c.file, 1);
      play.player->SetCaptionDecoderSegment(1);
      play.select(s);
      ASSERT_TRUE(StreamSucceeded(play.player->StartStreaming()));
      ASSERT_TRUE(play.events.waitFor(7, 1, 20s));
      std::this_thread::sleep_for(300ms);
      play.player->StopStreaming(true);
      expectAllThreadsEnded(play.player);
    }
    SetCaptionEntrySink(nullptr, nullptr);
    const std::vector<Bytes> want = pesOf(ts, s.caption);
    ASSERT_FALSE(want.empty());
    const auto got = caps.of(1);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, want[i]) << i;
      EXPECT_EQ(got[i].filter, 1);
    }
    if (c.textsuper) {
      ASSERT_NE(s.textsuper, 0xFFFF);
      const std::vector<Bytes> wantSup = pesOf(ts, s.textsuper);
      const auto gotSup = caps.of(2);
      ASSERT_EQ(gotSup.size(), wantSup.size());
      for (size_t i = 0; i < gotSup.size(); ++i) {
        EXPECT_EQ(gotSup[i].bytes, wantSup[i]) << i;
        EXPECT_EQ(gotSup[i].filter, 0);  // the segment filter is the caption decoder's only
      }
    }
  }
}

TEST_F(PlayerTest, SourceFailuresRaisePlayErrorsAndStopAlwaysFinishes) {
  auto* source = new ScriptedSource(5);
  StreamPlayer* p = nullptr;
  ASSERT_EQ(StreamPlayer::CreateInstance(2, &p), 0x40000u);
  Events events;
  p->SetCallBack(&Events::on, &events);
  p->SetStreamSource(source);
  // PIDs the stream does not carry.
  p->SetVideoPid(0x1234);
  p->SetAudioPid(0x1235);
  ASSERT_TRUE(StreamSucceeded(p->StartStreaming()));
  ASSERT_TRUE(events.waitFor(13, 5, 10s));
  // With nothing ever read and every queue empty, the end of the stream is reported once.
  ASSERT_TRUE(events.waitFor(7, 1, 10s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events.count(13), 5);
  EXPECT_EQ(events.count(7), 1);
  EXPECT_EQ(p->StopStreaming(true), 0x20000u);
  expectAllThreadsEnded(p);
  p->Release();
  source->Release();
}

TEST_F(PlayerTest, StopFinishesWhileTheDemultiplexerPoolsAreFull) {
  // The source serves a whole broadcast at once while the workers are held by the PCR pacing:
  // the output pools fill, the demultiplexer's worker waits, its input pool fills and the run
  // loop waits for an input sample when the stop comes.
  const Bytes& ts = file("bs-01.ts");
  const Service s = serviceOf(ts, 101);
  for (int round = 0; round < 3; ++round) {
    FilePlay play("bs-01.ts", 1);
    play.select(s);
    ASSERT_TRUE(StreamSucceeded(play.player->StartStreaming()));
    std::this_thread::sleep_for(400ms);
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      play.player->StopStreaming(true);
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(done.load()) << "StopStreaming did not return";
    if (!done) {
      play.player->demuxer()->CancelGetInputSample(true);  // let the test end
    }
    stopper.join();
    expectAllThreadsEnded(play.player);
  }
}

TEST_F(PlayerTest, PauseAndPlay) {
  auto* source = new ScriptedSource(0);
  StreamPlayer* p = nullptr;
  ASSERT_EQ(StreamPlayer::CreateInstance(2, &p), 0x40000u);
  p->SetStreamSource(source);
  EXPECT_EQ(p->StopStreaming(true), 0x20000u);  // never started
  EXPECT_EQ(p->Pause(), 0x40000u);              // stopped: stays stopped
  EXPECT_EQ(p->state(), 2);
  ASSERT_TRUE(StreamSucceeded(p->StartStreaming()));
  EXPECT_EQ(p->Play(), 0x20000u);  // already playing
  EXPECT_EQ(p->Pause(), 0x40000u);
  EXPECT_EQ(p->state(), 1);
  EXPECT_FALSE(p->runLoopRunning());
  const int reads = source->reads_.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(source->reads_.load(), reads);
  ASSERT_TRUE(StreamSucceeded(p->Play()));
  EXPECT_EQ(p->state(), 0);
  EXPECT_TRUE(p->runLoopRunning());
  std::this_thread::sleep_for(50ms);
  EXPECT_GT(source->reads_.load(), reads);
  EXPECT_EQ(p->StopStreaming(true), 0x20000u);
  expectAllThreadsEnded(p);
  EXPECT_EQ(p->state(), 2);
  p->Release();
  source->Release();
}

TEST_F(PlayerTest, ClearedVideoPidKeepsTheRecordedOneForTheNextStart) {
  auto* source = new ScriptedSource(0);
  StreamPlayer* p = nullptr;
  ASSERT_EQ(StreamPlayer::CreateInstance(2, &p), 0x40000u);
  p->SetStreamSource(source);
  uint16_t pid = 0;
  p->SetVideoPid(0x0181);
  p->SetVideoPid(0xFFFF);
  p->demuxer()->GetVideoPid(&pid);
  EXPECT_EQ(pid, 0xFFFF);
  ASSERT_TRUE(StreamSucceeded(p->StartStreaming()));
  p->demuxer()->GetVideoPid(&pid);
  EXPECT_EQ(pid, 0x0181);
  p->StopStreaming(true);
  p->demuxer()->GetVideoPid(&pid);
  EXPECT_EQ(pid, 0xFFFF);
  p->Release();
  source->Release();
}

TEST_F(PlayerTest, MuteWithoutSurfaceDeactivatesTheDecodersAndASurfaceBringsThemBack) {
  auto* source = new ScriptedSource(0);
  StreamPlayer* p = nullptr;
  ASSERT_EQ(StreamPlayer::CreateInstance(2, &p), 0x40000u);
  p->SetStreamSource(source);
  ASSERT_TRUE(StreamSucceeded(p->StartStreaming()));
  EXPECT_TRUE(p->avPlayer()->started());
  p->SetMute(true);
  EXPECT_FALSE(p->avPlayer()->started());
  EXPECT_TRUE(p->avPlayer()->startPending());
  const QvRect r{0, 0, 320, 180};
  p->SetVideoOutputPosition(reinterpret_cast<void*>(1), r, r, r, kVideoAngle0);
  EXPECT_TRUE(p->avPlayer()->started());
  p->StopStreaming(true);
  expectAllThreadsEnded(p);
  p->Release();
  source->Release();
}

TEST_F(PlayerTest, DestroyingARunningPlayerStopsItFirst) {
  auto* source = new ScriptedSource(0);
  StreamPlayer* p = nullptr;
  ASSERT_EQ(StreamPlayer::CreateInstance(2, &p), 0x40000u);
  p->SetStreamSource(source);
  ASSERT_TRUE(StreamSucceeded(p->StartStreaming()));
  ASSERT_TRUE(p->runLoopRunning());
  p->Release();  // the run loop and the workers must be gone before the memory
  std::this_thread::sleep_for(50ms);
  const int reads = source->reads_.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(source->reads_.load(), reads);
  source->Release();
}

// ---- stream-layer root ----

TEST_F(PlayerTest, RootRefusesModesAndHasASubPlayerOnlyInModeThree) {
  for (StreamLayerMode m : {0, 50, 51, 7}) {
    IStream* s = reinterpret_cast<IStream*>(1);
    EXPECT_TRUE(StreamFailed(IStream::CreateInstance(m, &s))) << m;
    EXPECT_EQ(s, nullptr);
  }
  IStream* s = nullptr;
  EXPECT_EQ(IStream::CreateInstance(0, &s), 0xC0010004u);
  for (StreamLayerMode m : {1, 2, 3, 4, 100}) {
    ASSERT_EQ(IStream::CreateInstance(m, &s), 0x10000u) << m;
    IStreamPlayer* sub = nullptr;
    IStreamPlayer* main = nullptr;
    EXPECT_EQ(s->GetStreamPlayer(&main, false), 0x10000u);
    EXPECT_NE(main, nullptr);
    if (m == 3) {
      EXPECT_EQ(s->GetStreamPlayer(&sub, true), 0x10000u);
      EXPECT_EQ(static_cast<StreamPlayer*>(sub)->mode(), 100);
      EXPECT_EQ(static_cast<StreamPlayer*>(main)->mode(), 1);
    } else {
      EXPECT_EQ(s->GetStreamPlayer(&sub, true), 0xC0010002u);
    }
    float v = 0;
    s->SetVolume(0.25f, 1);
    s->GetVolume(&v);
    EXPECT_EQ(v, 1.0f);
    s->Release();
  }
}

TEST_F(PlayerTest, RootSwitchesSegmentsInModeThree) {
  FileTransport transport(file("terrestrial-ch27.ts"));
  IStream* s = nullptr;
  ASSERT_EQ(IStream::CreateInstance(3, &s), 0x10000u);
  ILocalTuner* tuner = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_ILocalTuner, reinterpret_cast<void**>(&tuner)), 0x10000u);
  tuner->SetTunerOptionalObject(&transport);
  tuner->Release();
  auto* root = static_cast<Stream*>(s);
  StreamPlayer* main = root->mainPlayer();
  StreamPlayer* sub = root->subPlayer();
  auto muted = [](StreamPlayer* p) {
    bool m = false;
    p->GetMute(&m);
    return m;
  };
  // Not streaming: the mode is only recorded.
  EXPECT_EQ(s->SetSegmentChangeMode(0), 0x10000u);
  ASSERT_TRUE(StreamSucceeded(s->StartStreaming()));
  EXPECT_EQ(s->StartStreaming(), 0xC0010005u);
  EXPECT_TRUE(main->IsStreaming());
  EXPECT_FALSE(sub->IsStreaming());
  EXPECT_EQ(main->avPlayer()->audioSource(), 2);
  EXPECT_TRUE(main->avPlayer()->front());
  EXPECT_FALSE(sub->avPlayer()->front());

  struct Step {
    StreamLayerSegmentChangeMode m;
    bool mainRuns, subRuns, subFront;
    int source;
  } steps[] = {{2, true, true, true, 1}, {3, false, true, true, 1}, {4, false, false, false, 0}};
  for (const auto& st : steps) {
    SCOPED_TRACE(st.m);
    EXPECT_TRUE(StreamSucceeded(s->SetSegmentChangeMode(st.m)));
    EXPECT_EQ(root->segmentChangeMode(), st.m);
    EXPECT_EQ(main->IsStreaming(), st.mainRuns);
    EXPECT_EQ(sub->IsStreaming(), st.subRuns);
    EXPECT_EQ(sub->avPlayer()->front(), st.subFront);
    EXPECT_EQ(main->avPlayer()->front(), !st.subFront);
    EXPECT_EQ(muted(main), st.subFront);  // the background player is muted
    EXPECT_EQ(main->avPlayer()->audioSource(), st.source);
    EXPECT_EQ(sub->avPlayer()->audioSource(), st.source);
    EXPECT_EQ(main->avPlayer()->videoSource(), st.source);
    if (!st.mainRuns) expectAllThreadsEnded(main);
  }
  EXPECT_EQ(s->StopStreaming(), 0x20000u);
  EXPECT_FALSE(main->IsStreaming());
  EXPECT_FALSE(sub->IsStreaming());
  expectAllThreadsEnded(main);
  expectAllThreadsEnded(sub);
  EXPECT_EQ(s->StopStreaming(), 0x20000u);
  s->Release();
}

TEST_F(PlayerTest, RootStartThatFailsToApplyTheSegmentModeCanBeRetried) {
  FileTransport transport(file("terrestrial-ch27.ts"));
  IStream* s = nullptr;
  ASSERT_EQ(IStream::CreateInstance(3, &s), 0x10000u);
  ILocalTuner* tuner = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_ILocalTuner, reinterpret_cast<void**>(&tuner)), 0x10000u);
  tuner->SetTunerOptionalObject(&transport);
  tuner->Release();
  // Recorded while not streaming; applying it at the start fails (above 4 in mode 3).
  EXPECT_EQ(s->SetSegmentChangeMode(5), 0x10000u);
  EXPECT_EQ(s->StartStreaming(), 0xC0010004u);
  EXPECT_FALSE(static_cast<Stream*>(s)->streaming());
  EXPECT_EQ(s->SetSegmentChangeMode(3), 0x10000u);
  ASSERT_TRUE(StreamSucceeded(s->StartStreaming()));  // not 0xC0010005
  EXPECT_TRUE(static_cast<Stream*>(s)->subPlayer()->IsStreaming());
  EXPECT_FALSE(static_cast<Stream*>(s)->mainPlayer()->IsStreaming());
  EXPECT_EQ(s->StopStreaming(), 0x20000u);
  s->Release();
}

TEST_F(PlayerTest, RootReleasedWhileStreamingStopsItsPlayers) {
  FileTransport transport(file("terrestrial-ch27.ts"));
  IStream* s = nullptr;
  ASSERT_EQ(IStream::CreateInstance(3, &s), 0x10000u);
  ILocalTuner* tuner = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_ILocalTuner, reinterpret_cast<void**>(&tuner)), 0x10000u);
  tuner->SetTunerOptionalObject(&transport);
  tuner->Release();
  s->SetSegmentChangeMode(1);
  ASSERT_TRUE(StreamSucceeded(s->StartStreaming()));
  EXPECT_TRUE(static_cast<Stream*>(s)->subPlayer()->runLoopRunning());
  std::this_thread::sleep_for(200ms);
  s->Release();  // both players' threads end before their memory goes (the sanitizers check)
}

TEST_F(PlayerTest, RootMuteSelectionInModeTwo) {
  IStream* s = nullptr;
  ASSERT_EQ(IStream::CreateInstance(2, &s), 0x10000u);
  StreamPlayer* main = static_cast<Stream*>(s)->mainPlayer();
  // No full-segment player in mode 2: nothing happens.
  EXPECT_EQ(s->SetMute(true, 2), 0x10000u);
  bool m = true;
  main->GetMute(&m);
  EXPECT_FALSE(m);
  EXPECT_TRUE(StreamSucceeded(s->SetMute(true, 0)));
  main->GetMute(&m);
  EXPECT_TRUE(m);
  s->GetMute(&m);
  EXPECT_FALSE(m);  // the root's own flag
  EXPECT_EQ(s->StopStreaming(), 0x20000u);  // nothing was streaming
  s->Release();
}

}  // namespace

namespace {

// A file-system recording control that only counts its references.
class CountedFsControl : public IFSRecControl {
 public:
  StreamResult QueryInterface(const GUID&, void**) override { return 0xC0010003u; }
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override { return --refs; }
  StreamResult Initialize(const FSRecInitInfo*) override { return 0x40000u; }
  StreamResult UnInitialize() override { return 0x40000u; }
  StreamResult GetDeviceLimitedState(SdLimitedState*, uint32_t) override { return 0x40000u; }
  StreamResult Refresh(uint32_t) override { return 0x40000u; }
  StreamResult GetDeviceState(SdCardState*) override { return 0x40000u; }
  StreamResult GetNumOfProgram(uint32_t, uint32_t*) override { return 0x40000u; }
  StreamResult GetProgramInfo(uint32_t, FSRecProgramInfo*) override { return 0x40000u; }
  StreamResult SetNewTitleName(uint32_t, const SdExtInfo*) override { return 0x40000u; }
  StreamResult DeleteProgram(uint32_t, uint32_t) override { return 0x40000u; }
  StreamResult SetWriteProtect(uint32_t, uint32_t, uint32_t) override { return 0x40000u; }
  StreamResult SetProgramNo(uint32_t, uint32_t, uint32_t) override { return 0x40000u; }
  StreamResult StartRecord(const FSRecStartInfo*, uint32_t, uint32_t) override { return 0x40000u; }
  StreamResult StopRecord(const FSRecEndInfo*) override { return 0x40000u; }
  int32_t refs = 1;
};

}  // namespace

// The root passes recording identifiers to its player: the recording configuration always, a
// recording control only once one was set (the product sets none).
TEST_F(PlayerTest, RootAnswersTheRecordingFacesOfItsPlayer) {
  IStream* s = nullptr;
  ASSERT_EQ(IStream::CreateInstance(3, &s), 0x10000u);
  StreamPlayer* main = static_cast<Stream*>(s)->mainPlayer();
  void* out = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IConfigRecTS, &out), 0x10000u);
  EXPECT_EQ(out, static_cast<IConfigRecTS*>(main));
  static_cast<IConfigRecTS*>(out)->Release();
  EXPECT_EQ(s->QueryInterface(IID_IFSRecControl, &out), 0xC0010003u);
  EXPECT_EQ(s->QueryInterface(IID_ISdControl, &out), 0xC0010003u);
  CountedFsControl control;
  EXPECT_EQ(main->SetFSRecControl(&control), 0x40000u);
  EXPECT_EQ(control.refs, 2);
  ASSERT_EQ(s->QueryInterface(IID_IFSRecControl, &out), 0x10000u);
  EXPECT_EQ(out, static_cast<IFSRecControl*>(&control));
  EXPECT_EQ(control.refs, 3);
  control.Release();
  main->SetFSRecControl(nullptr);
  EXPECT_EQ(control.refs, 1);
  EXPECT_EQ(s->QueryInterface(IID_IFSRecControl, &out), 0xC0010003u);
  s->Release();
}
