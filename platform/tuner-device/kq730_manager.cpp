#include "platform/tuner-device/kq730_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/tuner-device/sim_tuner.h"
#include "platform/tuner-device/title_store.h"
#include "platform/tuner-device/ts_stream.h"
#include "platform/tuner-device/tuner_backend.h"

using namespace quarn::tuner_device;

namespace {

bool valid_sys(int32_t sys) { return sys == 0 || sys == 1; }

// Length of a UTF-8 text in UTF-16 code units, as the title records count their texts.
uint32_t utf16_length(const char* s) {
  uint32_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if ((*p & 0xc0) == 0x80) continue;  // continuation byte
    n += (*p >= 0xf0) ? 2 : 1;          // four-byte forms need a surrogate pair
  }
  return n;
}

TranscodeSettings_t make_settings(bool isTranscode, bool isCABAC, uint32_t bitrate, uint32_t maxBitrate,
                                  uint32_t aveBitrate, uint32_t minBitrate, int32_t dualMono,
                                  int32_t width, int32_t height) {
  TranscodeSettings_t t{};
  t.isTranscode = isTranscode;
  t.isCABAC = isCABAC;
  t.bitrate = bitrate;
  t.maxBitrate = maxBitrate;
  t.aveBitrate = aveBitrate;
  t.minBitrate = minBitrate;
  t.dualMono = dualMono;
  t.screenWidth = width;
  t.screenHeight = height;
  return t;
}

// One started stream. Its own lock serialises reads of that stream only, so reads of
// different streams run side by side.
struct Stream {
  std::mutex mu;
  int32_t sys = 0;
  bool partial = false;  // keep only the service's packets
  std::unique_ptr<TsSource> source;
  uint64_t gen = ~uint64_t(0);  // tuning the source belongs to
  PartialStreamFilter filter{0};
  std::unique_ptr<TsFileReader> file;  // playback
  std::vector<uint8_t> held;           // playback bytes read from the file, not yet handed out
};

// Tracks the PCR of the first PID that carries one, to measure a recording's length.
// The stream time a recording holds: the sum of the steps between successive PCRs of the
// first PCR PID seen. A step backwards or of more than a second (the looping channel file
// starting again) is a discontinuity and adds nothing, so a recording across the loop keeps
// its length.
struct PcrSpan {
  static constexpr int64_t kMaxStep = int64_t(kPcrHz);  // one second of the 27 MHz clock
  int pid = -1;
  int64_t last = -1;
  uint64_t total = 0;  // 27 MHz ticks
  void scan(const uint8_t* data, size_t length) {
    for (size_t pos = 0; pos + kTtsPacket <= length; pos += kTtsPacket) {
      const uint8_t* ts = data + pos + 4;
      const int64_t pcr = packet_pcr(ts);
      if (pcr < 0) continue;
      const int p = packet_pid(ts);
      if (pid < 0) pid = p;
      if (p != pid) continue;
      if (last >= 0 && pcr > last && pcr - last <= kMaxStep) total += uint64_t(pcr - last);
      last = pcr;
    }
  }
  uint64_t length_90k() const { return total / 300; }
};

struct Recorder {
  uint32_t id = 0;
  int64_t started = 0;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  PcrSpan span;  // written by the thread, read after it is joined
};

}  // namespace

struct KQ730ManagerImpl::Impl : DeviceListener {
  struct SysState {
    bool tuned = false;
    int32_t wave = 0;
    uint64_t frequency = 0;
    uint16_t ts_id = 0;
    uint16_t service_id = 0;
    uint64_t gen = 0;
    bool through = false;
    TranscodeSettings_t transcode{};
    bool rec_info = false;
    uint32_t rec_id = 0;
    uint8_t rec_flag = 0;
    TranscodeSettings_t rec_settings{};
  };

  KQ730Delegate* delegate;
  std::unique_ptr<TunerBackend> backend;
  std::atomic<bool> started{false};

  std::mutex tune_mu;  // orders tunings; taken before mu, never while holding it
  std::mutex mu;
  SysState sys[2];
  int32_t sys1_sys = 0;  // the system whose channel the transcoder takes
  std::shared_ptr<Stream> sys1, sys2, play;
  bool play_info = false;
  uint32_t play_id = 0;
  TitleStore titles;
  std::unique_ptr<Recorder> rec[2];

  Impl(KQ730Delegate* d, std::unique_ptr<TunerBackend> b) : delegate(d), backend(std::move(b)) {}

  void device_arrived(uint32_t idx, const DeviceInfo& info) override {
    if (delegate) delegate->OnDeviceConnected(info.serial.c_str(), idx, info.vendor_id, info.product_id);
  }
  void device_removed(uint32_t idx, const std::string& serial) override {
    if (delegate) delegate->OnDeviceDisconnected(serial.c_str(), idx);
  }

  bool present(uint32_t idx) { return idx < backend->device_count(); }

  bool ensure_titles_locked() {
    return titles.is_open() || titles.open(quarn::paths::join(quarn::paths::data_dir(), "recordings"));
  }

  // Whether a unique id is spoken for, as seen from system `own`: it names a title, or the
  // other system has set a recording up under it or records under it. The two tuner servers
  // each pick the first free id and set it up a moment later, so the second of two recordings
  // set up at once would otherwise take the id of the first.
  bool id_taken_locked(uint32_t id, int32_t own) {
    for (int32_t other = 0; other < 2; ++other) {
      if (other == own) continue;
      if ((sys[other].rec_info && sys[other].rec_id == id) || (rec[other] && rec[other]->id == id)) return true;
    }
    return ensure_titles_locked() && titles.contains(id);
  }

  int32_t read_live(std::shared_ptr<Stream> Impl::*which, uint32_t idx, void* segment, uint64_t length,
                    uint64_t* count) {
    if (!segment || !count) return kq730::kErrArgument;
    *count = 0;
    std::shared_ptr<Stream> s;
    uint64_t gen = 0;
    uint16_t sid = 0;
    {
      std::lock_guard<std::mutex> lk(mu);
      if (!present(idx)) return kq730::kErrNoDevice;
      s = this->*which;
      if (!s) return kq730::kErrState;
      gen = sys[s->sys].gen;
      sid = sys[s->sys].service_id;
    }
    std::lock_guard<std::mutex> sl(s->mu);
    if (!s->source || s->gen != gen || !s->source->alive()) {
      s->source = backend->open_stream(idx, s->sys);
      s->gen = gen;
      s->filter = PartialStreamFilter(sid);
    }
    if (!s->source) return kq730::kOk;  // not locked yet: nothing ready
    const size_t max = size_t(std::min<uint64_t>(length, kq730::kSegmentSize)) / kTtsPacket * kTtsPacket;
    uint8_t* dst = static_cast<uint8_t*>(segment);
    size_t got = s->source->read(dst, max);
    if (s->partial) {
      s->filter.set_service(sid);
      got = s->filter.filter(dst, got);
    }
    *count = got;
    return kq730::kOk;
  }

  // Copies the system's stream into the title file until told to stop. In fast mode the
  // recording holds exactly one pass of the channel's file, so it waits for that pass.
  void record_loop(Recorder* r, uint32_t idx, int32_t sysi, bool partial, uint16_t sid, std::FILE* out) {
    const bool fast = backend->fast_mode();
    std::vector<uint8_t> buf(kTtsPacket * 2048);
    std::unique_ptr<TsSource> source;
    PartialStreamFilter filter(sid);
    bool idle = false;  // the last read found nothing: a stop is honoured even in fast mode
    for (;;) {
      if (source && !source->alive()) source.reset();
      if (!source) source = backend->open_stream(idx, sysi);
      {
        std::unique_lock<std::mutex> lk(r->mu);
        if (r->stop && (!fast || !source || idle)) break;
      }
      const size_t raw = source ? source->read(buf.data(), buf.size()) : 0;
      if (source && fast && source->passes() > 0) break;
      idle = raw == 0;
      const size_t got = partial ? filter.filter(buf.data(), raw) : raw;
      if (got > 0) {
        r->span.scan(buf.data(), got);
        if (std::fwrite(buf.data(), 1, got, out) != got) break;
      }
      if (!idle) continue;
      std::unique_lock<std::mutex> lk(r->mu);
      r->cv.wait_for(lk, std::chrono::milliseconds(20), [&] { return r->stop; });
    }
    std::fclose(out);
  }

  void finish_recording(std::unique_ptr<Recorder> r) {
    {
      std::lock_guard<std::mutex> lk(r->mu);
      r->stop = true;
    }
    r->cv.notify_all();
    if (r->thread.joinable()) r->thread.join();
    std::lock_guard<std::mutex> lk(mu);
    const KQ730_ContentInfo_t* cur = titles.find(r->id);
    if (!cur) return;  // deleted meanwhile
    auto rec = std::make_unique<KQ730_ContentInfo_t>(*cur);
    // The length is the stream time the title holds (to the nearest second), so that it agrees
    // with its file however late the stream's first packets came; the wall time from the start
    // only for a title without PCRs.
    rec->titleLength90k = r->span.length_90k();
    rec->recordedSeconds = rec->titleLength90k > 0
                               ? int32_t((rec->titleLength90k + 45000) / 90000)
                               : int32_t(std::max<int64_t>(0, int64_t(std::time(nullptr)) - r->started));
    // Its size in timestamped packets: the stream file's whole packets.
    struct stat st {};
    if (::stat(titles.stream_path(r->id).c_str(), &st) == 0)
      rec->value18396 = uint32_t(uint64_t(st.st_size) / kTtsPacket);
    rec->refreshFlag = 1;
    titles.put(*rec);
  }
};

KQ730ManagerImpl::KQ730ManagerImpl(KQ730Delegate* delegate)
    : KQ730ManagerImpl(delegate, quarn::tuner_sim::make_backend()) {}

KQ730ManagerImpl::KQ730ManagerImpl(KQ730Delegate* delegate, std::unique_ptr<TunerBackend> backend)
    : impl_(std::make_unique<Impl>(delegate, std::move(backend))) {}

KQ730ManagerImpl::~KQ730ManagerImpl() {
  impl_->backend->stop();
  for (auto& r : impl_->rec) {
    std::unique_ptr<Recorder> taken;
    {
      std::lock_guard<std::mutex> lk(impl_->mu);
      taken = std::move(r);
    }
    if (taken) impl_->finish_recording(std::move(taken));
  }
}

int32_t KQ730ManagerImpl::start(bool /*olderSystem*/) {
  if (impl_->started.exchange(true)) return kq730::kOk;
  impl_->backend->start(impl_.get());
  return kq730::kOk;
}

// ---- Tuner ----

uint32_t KQ730ManagerImpl::getCountOfTuner() { return impl_->backend->device_count(); }

int32_t KQ730ManagerImpl::getSerialStr(uint32_t idx, char* buffer) {
  if (!buffer) return kq730::kErrArgument;
  DeviceInfo info;
  if (!impl_->backend->device_info(idx, &info)) return kq730::kErrNoDevice;
  const size_t n = std::min<size_t>(info.serial.size(), kq730::kSerialSize - 1);
  std::memcpy(buffer, info.serial.data(), n);
  buffer[n] = '\0';
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::getVendorAndProductId(uint32_t idx, uint16_t* vendorId, uint16_t* productId) {
  if (!vendorId || !productId) return kq730::kErrArgument;
  DeviceInfo info;
  if (!impl_->backend->device_info(idx, &info)) return kq730::kErrNoDevice;
  *vendorId = info.vendor_id;
  *productId = info.product_id;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::getTunerStatus(uint32_t idx, int32_t sys, TunerStatus_t* status) {
  if (!status || !valid_sys(sys)) return kq730::kErrArgument;
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  const bool transcoding = impl_->sys1 && impl_->sys1->sys == sys;
  status->isPreviewing = transcoding || (impl_->sys2 && impl_->sys2->sys == sys);
  status->recordingState = impl_->rec[sys] ? 1 : 0;
  status->isPlaying = impl_->play != nullptr;
  status->isTranscoding = transcoding;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::getSignalLevel(uint32_t idx, int32_t sys, uint32_t* lockState, uint32_t* agc,
                                         uint32_t* value3, uint32_t* cn, uint32_t* value5, float* value6,
                                         float* ber, float* value8, void*, void*, void*) {
  if (!valid_sys(sys)) return kq730::kErrArgument;
  SignalLevel_t l{};
  if (!impl_->backend->signal_level(idx, sys, &l)) return kq730::kErrNoDevice;
  if (lockState) *lockState = l.lockState;
  if (agc) *agc = l.agcLevel;
  if (value3) *value3 = l.value3;
  if (cn) *cn = l.cn;
  if (value5) *value5 = l.value5;
  if (value6) *value6 = l.value6;
  if (ber) *ber = l.ber;
  if (value8) *value8 = l.value8;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::selectChannel(uint32_t idx, int32_t sys, int32_t wave, uint64_t frequency,
                                        uint16_t tsId, uint16_t serviceId) {
  if (!valid_sys(sys)) return kq730::kErrArgument;
  // Tuning may take long (the first one may have to make the broadcast); it holds only the
  // tuning lock, so stream reads and title calls go on meanwhile.
  std::lock_guard<std::mutex> tl(impl_->tune_mu);
  const int32_t r = impl_->backend->tune(idx, sys, wave, frequency, tsId);
  if (r != 0) return r;
  std::lock_guard<std::mutex> lk(impl_->mu);
  Impl::SysState& s = impl_->sys[sys];
  s.tuned = true;
  s.wave = wave;
  s.frequency = frequency;
  s.ts_id = tsId;
  s.service_id = serviceId;
  ++s.gen;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::setServiceID(uint32_t idx, int32_t sys, uint16_t serviceId) {
  if (!valid_sys(sys)) return kq730::kErrArgument;
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  impl_->sys[sys].service_id = serviceId;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::sleepTuner(uint32_t idx) {
  std::lock_guard<std::mutex> tl(impl_->tune_mu);
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  impl_->backend->sleep(idx);
  for (Impl::SysState& s : impl_->sys) {
    s.tuned = false;
    ++s.gen;
  }
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::setLNAState(uint32_t idx, int32_t sys, int32_t wave, bool on) {
  if (!valid_sys(sys)) return kq730::kErrArgument;
  return impl_->backend->set_lna(idx, sys, wave, on);
}

bool KQ730ManagerImpl::isSupportLNA(uint32_t idx) { return impl_->backend->supports_lna(idx); }

// ---- Streams ----

int32_t KQ730ManagerImpl::setSys2ThroughSettings(uint32_t idx, int32_t sys) {
  if (!valid_sys(sys)) return kq730::kErrArgument;
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  impl_->sys[sys].through = true;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::setSys1TranscodeSettings(uint32_t idx, int32_t sys, bool isTranscode, bool isCABAC,
                                                   uint32_t bitrate, uint32_t maxBitrate, uint32_t aveBitrate,
                                                   uint32_t minBitrate, int32_t dualMono, int32_t screenWidth,
                                                   int32_t screenHeight, bool forRec, bool forLocalMac) {
  if (!valid_sys(sys)) return kq730::kErrArgument;
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  TranscodeSettings_t t = make_settings(isTranscode, isCABAC, bitrate, maxBitrate, aveBitrate, minBitrate,
                                        dualMono, screenWidth, screenHeight);
  t.forRec = forRec;
  t.forLocalMac = forLocalMac;
  impl_->sys[sys].transcode = t;
  impl_->sys1_sys = sys;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::startSys1Recv(uint32_t idx) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  auto s = std::make_shared<Stream>();
  s->sys = impl_->sys1_sys;
  s->partial = true;
  impl_->sys1 = std::move(s);
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::startSys2Recv(uint32_t idx, int32_t sys) {
  if (!valid_sys(sys)) return kq730::kErrArgument;
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  auto s = std::make_shared<Stream>();
  s->sys = sys;
  impl_->sys2 = std::move(s);
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::startPlay(uint32_t idx, uint64_t offset90k) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  if (!impl_->play_info) return kq730::kErrState;
  if (!impl_->ensure_titles_locked() || !impl_->titles.contains(impl_->play_id)) return kq730::kErrNotFound;
  // A title plays from the disc as fast as it is taken: its reader paces nothing (the player
  // that shows it, or the media server's client, sets the pace), unless the backend's disc is
  // a slow one.
  auto reader = TsFileReader::open(impl_->titles.stream_path(impl_->play_id), /*loop=*/false,
                                   /*fast=*/!impl_->backend->play_paced());
  if (!reader) return kq730::kErrIo;
  reader->seek_90k(offset90k);
  auto s = std::make_shared<Stream>();
  s->file = std::move(reader);
  impl_->play = std::move(s);
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::stopSys1Recv(uint32_t idx) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  impl_->sys1.reset();
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::stopSys2Recv(uint32_t idx) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  impl_->sys2.reset();
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::stopPlay(uint32_t idx) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  impl_->play.reset();
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::getSys1Stream(uint32_t idx, void* segment, uint64_t length, uint64_t* count, uint8_t) {
  return impl_->read_live(&Impl::sys1, idx, segment, length, count);
}

int32_t KQ730ManagerImpl::getSys2Stream(uint32_t idx, void* segment, uint64_t length, uint64_t* count, uint8_t) {
  return impl_->read_live(&Impl::sys2, idx, segment, length, count);
}

int32_t KQ730ManagerImpl::getPlayStream(uint32_t idx, void* segment, uint64_t length, uint64_t* count, uint8_t) {
  if (!segment || !count) return kq730::kErrArgument;
  *count = 0;
  std::shared_ptr<Stream> s;
  bool recording = false;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    if (!impl_->present(idx)) return kq730::kErrNoDevice;
    s = impl_->play;
    for (const auto& r : impl_->rec) recording = recording || (r && r->id == impl_->play_id);
  }
  if (!s) return kq730::kErrState;
  const uint32_t cut = impl_->backend->play_read_bytes();
  std::lock_guard<std::mutex> sl(s->mu);
  auto* out = static_cast<uint8_t*>(segment);
  if (cut == 0) {
    const size_t max = size_t(std::min<uint64_t>(length, kq730::kSegmentSize)) / kTtsPacket * kTtsPacket;
    *count = s->file->read(out, max);
  } else {
    // At most `cut` bytes: what the last read left over first, then whole packets from the
    // file, the part beyond the cut kept for the next read.
    const size_t want = size_t(std::min<uint64_t>({length, kq730::kSegmentSize, uint64_t(cut)}));
    size_t n = std::min(want, s->held.size());
    // memcpy's pointers must be valid even for no bytes, and an empty vector has none.
    if (n > 0) std::memcpy(out, s->held.data(), n);
    s->held.erase(s->held.begin(), s->held.begin() + std::ptrdiff_t(n));
    if (n < want) {
      std::vector<uint8_t> more((want - n + kTtsPacket - 1) / kTtsPacket * kTtsPacket);
      const size_t got = s->file->read(more.data(), more.size());
      const size_t take = std::min(want - n, got);
      if (take > 0) std::memcpy(out + n, more.data(), take);
      s->held.assign(more.begin() + std::ptrdiff_t(take), more.begin() + std::ptrdiff_t(got));
      n += take;
    }
    *count = n;
  }
  // The title's end: the read that reached it and every read after it answer the end code
  // (with the last bytes, if any). A title still being recorded has no end yet.
  if (s->file->at_end() && s->held.empty() && !recording) return kq730::kEndOfTitle;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::pushSys1Stream(uint32_t idx) {
  // The transcoder hands its output on as it makes it; nothing is held back to flush.
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->present(idx) ? kq730::kOk : kq730::kErrNoDevice;
}

// ---- Titles ----

int32_t KQ730ManagerImpl::setRecContentSavePath(const char* path, uint64_t length) {
  if (!path) return kq730::kErrArgument;
  const size_t n = strnlen(path, size_t(std::min<uint64_t>(length, 4096)));
  const std::string dir(path, n);
  if (dir.empty() || dir[0] != '/') return kq730::kErrArgument;
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (impl_->rec[0] || impl_->rec[1]) return kq730::kErrState;
  if (impl_->titles.is_open() && impl_->titles.dir() == dir) return kq730::kOk;
  return impl_->titles.open(dir) ? kq730::kOk : kq730::kErrIo;
}

int32_t KQ730ManagerImpl::setRecInfo(uint32_t idx, int32_t sys, uint32_t uniqueId, uint8_t flag, bool isTranscode,
                                     bool isCABAC, uint32_t bitrate, uint32_t maxBitrate, uint32_t aveBitrate,
                                     uint32_t minBitrate, int32_t dualMono, int32_t screenWidth,
                                     int32_t screenHeight) {
  if (!valid_sys(sys)) return kq730::kErrArgument;
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  // An id of 0 asks for the next free one when the recording starts.
  if (uniqueId != 0 && impl_->id_taken_locked(uniqueId, sys)) return kq730::kErrInUse;
  Impl::SysState& s = impl_->sys[sys];
  s.rec_info = true;
  s.rec_id = uniqueId;
  s.rec_flag = flag;
  s.rec_settings = make_settings(isTranscode, isCABAC, bitrate, maxBitrate, aveBitrate, minBitrate, dualMono,
                                 screenWidth, screenHeight);
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::startRecord(uint32_t idx, int32_t sys) {
  if (!valid_sys(sys)) return kq730::kErrArgument;
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  Impl::SysState& s = impl_->sys[sys];
  if (!s.rec_info || !s.tuned || impl_->rec[sys]) return kq730::kErrState;
  if (!impl_->ensure_titles_locked()) return kq730::kErrIo;
  uint32_t id = s.rec_id;
  if (id == 0) id = impl_->titles.next_free_id();
  if (id == 0) return kq730::kErrIo;  // every id taken
  if (impl_->id_taken_locked(id, sys)) return kq730::kErrInUse;

  auto rec = std::make_unique<KQ730_ContentInfo_t>();
  std::memset(rec.get(), 0, sizeof *rec);
  rec->uniqueId = id;
  rec->wave = s.wave;
  rec->source = uint32_t(s.wave + 1);
  rec->serviceId = s.service_id;
  rec->startTime = int64_t(std::time(nullptr));
  rec->recFlag = s.rec_flag;
  rec->refreshFlag = 1;
  const std::string name = impl_->backend->service_name(idx, sys, s.service_id);
  std::snprintf(rec->name, sizeof rec->name, "%s", name.c_str());
  rec->nameLength = uint16_t(utf16_length(rec->name));

  std::FILE* out = std::fopen(impl_->titles.stream_path(id).c_str(), "wb");
  if (!out) return kq730::kErrIo;
  if (!impl_->titles.put(*rec)) {
    std::fclose(out);
    ::unlink(impl_->titles.stream_path(id).c_str());
    return kq730::kErrIo;
  }
  auto r = std::make_unique<Recorder>();
  r->id = id;
  r->started = rec->startTime;
  Recorder* raw = r.get();
  const bool partial = s.rec_settings.isTranscode;
  const uint16_t sid = s.service_id;
  Impl* impl = impl_.get();
  r->thread = std::thread([=] { impl->record_loop(raw, idx, sys, partial, sid, out); });
  impl_->rec[sys] = std::move(r);
  s.rec_info = false;  // each recording is set up anew
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::stopRecord(uint32_t idx, int32_t sys) {
  if (!valid_sys(sys)) return kq730::kErrArgument;
  std::unique_ptr<Recorder> r;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    if (!impl_->rec[sys]) return kq730::kErrState;
    r = std::move(impl_->rec[sys]);
  }
  (void)idx;  // a recording is stopped even when its tuner has gone
  impl_->finish_recording(std::move(r));
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::setPlayInfo(uint32_t idx, uint32_t uniqueId, bool, bool, uint32_t, uint32_t, uint32_t,
                                      uint32_t, int32_t, int32_t, int32_t) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->present(idx)) return kq730::kErrNoDevice;
  if (!impl_->ensure_titles_locked() || !impl_->titles.contains(uniqueId)) return kq730::kErrNotFound;
  impl_->play_info = true;
  impl_->play_id = uniqueId;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::getRecDateListCount(uint32_t* count) {
  if (!count) return kq730::kErrArgument;
  std::lock_guard<std::mutex> lk(impl_->mu);
  *count = impl_->ensure_titles_locked() ? uint32_t(impl_->titles.dates().size()) : 0;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::getRecDateList(KQ730_RecDateInfo_t* dates, uint32_t* count) {
  if (!count) return kq730::kErrArgument;
  const uint32_t capacity = dates ? *count : 0;
  std::lock_guard<std::mutex> lk(impl_->mu);
  std::vector<KQ730_RecDateInfo_t> all;
  if (impl_->ensure_titles_locked()) all = impl_->titles.dates();
  const uint32_t n = uint32_t(std::min<size_t>(capacity, all.size()));
  if (n) std::memcpy(dates, all.data(), n * sizeof(KQ730_RecDateInfo_t));
  *count = n;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::getRecInfoCount(KQ730_RecDateInfo_t date) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->ensure_titles_locked()) return 0;
  int32_t n = 0;
  for (uint32_t id : impl_->titles.ids())
    if (TitleStore::date_matches(TitleStore::date_of(*impl_->titles.find(id)), date)) ++n;
  return n;
}

int32_t KQ730ManagerImpl::getRecInfoList(KQ730_ContentInfo_t* titles, uint32_t maximum, uint32_t* count,
                                         KQ730_RecDateInfo_t date) {
  if (!count || (!titles && maximum > 0)) return kq730::kErrArgument;
  std::lock_guard<std::mutex> lk(impl_->mu);
  uint32_t n = 0;
  if (impl_->ensure_titles_locked()) {
    for (uint32_t id : impl_->titles.ids()) {
      if (n >= maximum) break;
      const KQ730_ContentInfo_t* rec = impl_->titles.find(id);
      if (TitleStore::date_matches(TitleStore::date_of(*rec), date)) titles[n++] = *rec;
    }
  }
  *count = n;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::getContentInfo(uint32_t uniqueId, KQ730_ContentInfo_t* record) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  const KQ730_ContentInfo_t* rec = impl_->ensure_titles_locked() ? impl_->titles.find(uniqueId) : nullptr;
  if (!rec) return kq730::kErrNotFound;
  if (record) *record = *rec;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::updateContentInfo(uint32_t, uint32_t uniqueId, KQ730_ContentInfo_t record) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->ensure_titles_locked() || !impl_->titles.contains(uniqueId)) return kq730::kErrNotFound;
  record.uniqueId = uniqueId;
  return impl_->titles.put(record) ? kq730::kOk : kq730::kErrIo;
}

int32_t KQ730ManagerImpl::deleteContent(uint32_t, uint32_t uniqueId) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->ensure_titles_locked() || !impl_->titles.contains(uniqueId)) return kq730::kErrNotFound;
  for (const auto& r : impl_->rec)
    if (r && r->id == uniqueId) return kq730::kErrState;  // still being recorded
  impl_->titles.remove(uniqueId);
  if (impl_->play_info && impl_->play_id == uniqueId) impl_->play_info = false;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::deleteAllContent(uint32_t) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->ensure_titles_locked()) return kq730::kErrIo;
  for (uint32_t id : impl_->titles.ids()) {
    bool recording = false;
    for (const auto& r : impl_->rec) recording = recording || (r && r->id == id);
    if (!recording) impl_->titles.remove(id);
  }
  impl_->play_info = false;
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::setThumbnailData(uint32_t, uint32_t uniqueId, const uint8_t* bytes, uint32_t length) {
  if (!bytes && length > 0) return kq730::kErrArgument;
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (!impl_->ensure_titles_locked() || !impl_->titles.contains(uniqueId)) return kq730::kErrNotFound;
  return impl_->titles.write_thumbnail(uniqueId, bytes, length) ? kq730::kOk : kq730::kErrIo;
}

int32_t KQ730ManagerImpl::getThumbnailOfRecContent(uint32_t uniqueId, uint8_t* buffer, uint64_t length,
                                                   uint64_t* outLength) {
  if (!outLength || (!buffer && length > 0)) return kq730::kErrArgument;
  std::vector<uint8_t> thumb;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    if (!impl_->ensure_titles_locked() || !impl_->titles.contains(uniqueId)) return kq730::kErrNotFound;
    thumb = impl_->titles.read_thumbnail(uniqueId);
  }
  *outLength = thumb.size();
  if (thumb.size() > length) return kq730::kErrBufferSmall;
  if (!thumb.empty()) std::memcpy(buffer, thumb.data(), thumb.size());
  return kq730::kOk;
}

int32_t KQ730ManagerImpl::adjustPcrOffset(uint32_t uniqueId, uint64_t offset, uint64_t* adjusted) {
  if (!adjusted) return kq730::kErrArgument;
  std::string path;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    if (!impl_->ensure_titles_locked() || !impl_->titles.contains(uniqueId)) return kq730::kErrNotFound;
    path = impl_->titles.stream_path(uniqueId);
  }
  auto reader = TsFileReader::open(path, /*loop=*/false, /*fast=*/true);
  if (!reader) return kq730::kErrIo;
  // Playback from an offset starts at the first PCR at or after it; that is the adjusted one.
  *adjusted = reader->seek_90k(offset);
  return kq730::kOk;
}
