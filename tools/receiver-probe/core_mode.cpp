#include "tools/receiver-probe/core_mode.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/receiver-probe/file_demuxer.h"
#include "tools/testing/json_text.h"
#include "tv-app/receiver/core/aac_audio_pes_handler.h"
#include "tv-app/receiver/core/arib_eit_collector.h"
#include "tv-app/receiver/core/arib_service.h"
#include "tv-app/receiver/core/arib_stream.h"
#include "tv-app/receiver/core/arib_tot_receiver.h"
#include "tv-app/receiver/core/arib_tuner.h"
#include "tv-app/receiver/core/arib_video_pes_handler.h"
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/text_super_pes_handler.h"
#include "tv-app/receiver/runtime/udate.h"
#include "tv-app/receiver/sections/descriptors.h"
#include "tv-app/receiver/sections/section_server.h"
#include "tv-app/receiver/vantor/epg_event.h"
#include "tv-app/stream/source/http_stream_receiver.h"
#include "tv-app/stream/source/ts_queue.h"

namespace quarn::receiver_probe {
namespace {

int usage() {
  std::fprintf(stderr, "usage: receiver-probe core (--url URL | --file FILE) --service SID [--seconds N]\n");
  return 2;
}

std::mutex g_print;

void line(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_print);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

std::string hex(const uint8_t* bytes, uint32_t n) {
  std::string out;
  char b[3];
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    out += b;
  }
  return out;
}

// Five MJD/BCD bytes as an ISO date and time (the broadcast's Japan time), or "" when unset.
std::string mjd_text(const uint8_t* t) {
  int year = 0, month = 0, day = 0, weekday = 0, hour = 0, minute = 0, second = 0;
  if (MJD_toDate(static_cast<uint16_t>((t[0] << 8) | t[1]), &year, &month, &day, &weekday) < 0) return "";
  if (BCD_getTime(t + 2, &hour, &minute, &second) < 0) return "";
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  return b;
}

int bcd_seconds(const uint8_t* d) {
  int hour = 0, minute = 0, second = 0;
  if (BCD_getTime(d, &hour, &minute, &second) < 0) return -1;
  return hour * 3600 + minute * 60 + second;
}

// The probe's platform layer: the file-fed section demuxer, a streamer that starts and stops
// its delivery, and a tuner, decoders, a recorder and output controls that accept every call.
class ProbeLayer : public IPDLayer {
 public:
  explicit ProbeLayer(FileDemuxer* demuxer) : demuxer_(demuxer), streamer_(demuxer) {}
  uint32_t addRef() override { return 1; }
  uint32_t release() override { return 1; }
  uint32_t getRefCount() override { return 1; }
  uint32_t queryIPDStreamer(IPDStreamer** out) override { return hand(&streamer_, out); }
  uint32_t queryIPDRecorder(IPDRecorder** out) override { return hand(&recorder_, out); }
  uint32_t queryIPDVideoDecoder(VantorMediaType, IPDVideoDecoder** out) override { return hand(&video_, out); }
  uint32_t queryIPDAudioDecoder(VantorMediaType, IPDAudioDecoder** out) override { return hand(&audio_, out); }
  uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder**) override { return 0xC0010002u; }
  uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder** out) override { return hand(&text_, out); }
  uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer** out) override { return demuxer_->queryIPDSectionDemuxer(out); }
  uint32_t queryIPDTuner(IPDTuner** out) override { return hand(&tuner_, out); }
  uint32_t queryIPDVideoOutControl(IPDVideoOutControl** out) override { return hand(&video_out_, out); }
  uint32_t queryIPDAudioOutControl(IPDAudioOutControl** out) override { return hand(&audio_out_, out); }
  uint32_t queryIPDMpegOutControl(IPDMpegOutControl**) override { return 0xC0010002u; }

 private:
  template <class Base>
  struct Fixed : Base {
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    uint32_t getRefCount() override { return 1; }
  };
  struct Streamer : Fixed<IPDStreamer> {
    explicit Streamer(FileDemuxer* d) : demuxer(d) {}
    uint32_t start() override {
      demuxer->start();
      return 0;
    }
    uint32_t stop() override { return 0; }  // the delivery ends with the probe
    FileDemuxer* demuxer;
  };
  struct Recorder : Fixed<IPDRecorder> {
    uint32_t start() override { return 0; }
    uint32_t stop() override { return 0; }
    uint32_t setVideoPid(uint32_t, uint16_t*) override { return 0; }
    uint32_t setAudioPid(uint32_t, uint16_t*) override { return 0; }
    uint32_t setSubtitlePid(uint32_t, uint16_t*) override { return 0; }
    uint32_t setTextSuperPid(uint32_t, uint16_t*) override { return 0; }
    uint32_t setDsmccPid(uint32_t, uint16_t*) override { return 0; }
  };
  struct Tuner : Fixed<IPDTuner> {
    uint32_t setChannel(PdChannel*, bool) override { return 0; }
    uint32_t getSynchronous(bool& locked) override {
      locked = true;
      return 0;
    }
    uint32_t getIntensity(uint32_t* level) override {
      *level = 100;
      return 0;
    }
  };
  struct Audio : Fixed<IPDAudioDecoder> {
    uint32_t setPid(uint16_t) override { return 0; }
    uint32_t addObserver(IPDAudioDecoderObserver*) override { return 0; }
    uint32_t setDualMono(VantorDualMonoMode) override { return 0; }
  };
  struct Video : Fixed<IPDVideoDecoder> {
    uint32_t setPid(uint16_t) override { return 0; }
    uint32_t addObserver(IPDVideoDecoderObserver*) override { return 0; }
  };
  struct Text : Fixed<IPDTextSuperDecoder> {
    uint32_t setPid(uint16_t) override { return 0; }
    uint32_t addObserver(IPDCaptionDecoderObserver*) override { return 0; }
    uint32_t setLanguage(uint8_t) override { return 0; }
    uint32_t setNeedsDisplay(bool) override { return 0; }
  };
  struct AudioOut : Fixed<IPDAudioOutControl> {
    uint32_t setNeedsDisplay(eControlType, bool) override { return 0; }
  };
  struct VideoOut : Fixed<IPDVideoOutControl> {
    uint32_t setNeedsDisplay(eControlType, bool) override { return 0; }
  };
  template <class Interface, class Device>
  static uint32_t hand(Device* device, Interface** out) {
    *out = device;
    return 0;
  }

  FileDemuxer* demuxer_;
  Streamer streamer_;
  Recorder recorder_;
  Tuner tuner_;
  Audio audio_;
  Video video_;
  Text text_;
  AudioOut audio_out_;
  VideoOut video_out_;
};

const char* state_name(int32_t state) {
  static const char* const names[] = {"Invalid", "NotSubmit", "Idle", "Tuning", "Playing", "NotFound"};
  return state >= 0 && state < 6 ? names[state] : "?";
}

// What the notification callbacks hand to the probe's main thread.
struct Work {
  enum Kind { kHandler, kPlaying, kDone } kind;
  int index = 0;
};

struct Probe {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Work> work;
  void push(Work w) {
    std::lock_guard<std::mutex> hold(mutex);
    work.push_back(w);
    cv.notify_all();
  }

  ICoreAribService* service = nullptr;
  ICoreAribTotReceiver* tot = nullptr;
  ICoreAribEitCollector* eit = nullptr;
  struct Handler {
    const char* name;
    ICorePesHandler* face;
    Probe* probe;
    int index;
  };
  std::vector<Handler> handlers;
  std::string last_event[2];  // dispatcher thread
};

void on_service(void* user, IUNotification* n) {
  auto* p = static_cast<Probe*>(user);
  if (n->getType() == 0) {
    const int32_t state = p->service->getCurrentState();
    line(std::string("{\"state\":\"") + state_name(state) + "\",\"error\":" + std::to_string(n->getValue()) + "}");
    if (state != ICoreAribService::kPlaying) return;
    // Playing follows the PMT; the selection record holds the service found by then.
    CVantorChannel current;
    p->service->getCurrentService(&current);
    line("{\"service_id\":" + std::to_string(current.service_id) + ",\"pcr_pid\":" +
         std::to_string(p->service->getPcrPid()) + "}");
    p->push({Work::kPlaying});
  }
}

void on_handler(void* user, IUNotification* n) {
  auto* h = static_cast<Probe::Handler*>(user);
  if (n->getType() == CCorePesHandlerBase::kNoteComponents) h->probe->push({Work::kHandler, h->index});
}

void on_tot(void* user, IUNotification* n) {
  auto* p = static_cast<Probe*>(user);
  if (n->getType() != 0) return;
  CCoreAribDateTimeInformation* time = nullptr;
  if (p->tot->getLatestDateTimeInformation(&time) != 0 || time == nullptr) return;
  std::string text;
  {
    CLLocker guard(p->tot->getLock());
    text = mjd_text(time->bytes);
  }
  if (!text.empty()) line("{\"tot\":\"" + text + "\"}");
}

void print_event(Probe* p, int which, const CEPGEvent& e) {
  std::string name;
  if (const CShortEventDescriptor* d = e.getShortEventDescriptor()) {
    uint32_t size = 0;
    const uint8_t* bytes = d->getEventName(&size);
    if (bytes != nullptr) name = hex(bytes, size);
  }
  const std::string text = std::string("{\"event\":{\"which\":\"") + (which == 0 ? "present" : "following") +
                           "\",\"event_id\":" + std::to_string(e.eventId) + ",\"start\":" +
                           testing::json_quote(mjd_text(e.startTime)) + ",\"duration\":" +
                           std::to_string(bcd_seconds(e.duration)) + ",\"name_hex\":\"" + name + "\"}}";
  // Each collected segment is announced; only a changed event is printed again.
  if (text == p->last_event[which]) return;
  p->last_event[which] = text;
  line(text);
}

void on_eit(void* user, IUNotification* n) {
  auto* p = static_cast<Probe*>(user);
  if (n->getType() != 0) return;
  const auto sid = static_cast<unsigned short>(n->getValue());
  CEPGEvent present, following;
  present.initialize();
  following.initialize();
  if (p->eit->createCurrentEventInformation(sid, &present) == 0) print_event(p, 0, present);
  if (p->eit->createNextEventInformation(sid, &following) == 0) print_event(p, 1, following);
}

// The handler's default component as it stands, and the same made current.
void follow_default(Probe::Handler& h) {
  CLLocker guard(h.face->getLock());
  const CPESComponent* def = h.face->getDefaultComponent();
  if (def == nullptr || !def->isValid()) return;
  line(std::string("{\"component\":{\"handler\":\"") + h.name + "\",\"kind\":\"default\",\"pid\":" +
       std::to_string(def->getPID()) + ",\"tag\":" + std::to_string(def->getComponentTag()) + "}}");
  const CPESComponent* current = h.face->getCurrentComponent();
  if (current != nullptr && current->isEqualTo(def)) return;
  const CPESComponent wanted(def->getPID(), def->getComponentTag(), def->getQualityLevel(), def->getMediaType());
  if (h.face->setCurrentComponent(&wanted) != 0) return;
  current = h.face->getCurrentComponent();
  line(std::string("{\"component\":{\"handler\":\"") + h.name + "\",\"kind\":\"current\",\"pid\":" +
       std::to_string(current->getPID()) + ",\"tag\":" + std::to_string(current->getComponentTag()) + "}}");
}

bool read_url(const std::string& url, double seconds, std::vector<uint8_t>* out) {
  auto queue = std::make_unique<TsQueue>(30080, 8192);
  HttpStreamReceiver receiver;
  if (receiver.start(url.c_str(), static_cast<unsigned>(url.size()), queue.get(), 0) != 0) return false;
  std::vector<uint8_t> unit(30080);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    unsigned long n = 0;
    const uint32_t r = queue->getData(unit.data(), static_cast<int>(unit.size()), &n, true, 200);
    if (r == TsQueue::kEndOfStream) break;
    if (r <= TsQueue::kLevelLow) out->insert(out->end(), unit.begin(), unit.begin() + static_cast<long>(n));
  }
  queue->finish();  // frees a receiver blocked on a full queue
  receiver.stop();
  return !out->empty();
}

template <class Interface>
Interface* component(ICoreFactory* factory, int32_t id) {
  ICoreComponentBase* face = nullptr;
  factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, id, ""), &face);
  return static_cast<Interface*>(face);
}

class Nobody : public IEventObserver {
 public:
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return 0; }
};

}  // namespace

int core_command(int argc, char** argv) {
  std::string url, file;
  long service_id = -1;
  double seconds = 0;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string option = argv[i];
    char* end = nullptr;
    if (option == "--url") {
      url = argv[i + 1];
    } else if (option == "--file") {
      file = argv[i + 1];
    } else if (option == "--service") {
      service_id = std::strtol(argv[i + 1], &end, 0);
      if (*end != '\0' || service_id < 0 || service_id > 0xFFFF) return usage();
    } else if (option == "--seconds") {
      seconds = std::strtod(argv[i + 1], &end);
      if (*end != '\0' || !(seconds > 0) || seconds > 86400) return usage();
    } else {
      return usage();
    }
  }
  if (url.empty() == file.empty() || service_id < 0) return usage();

  std::vector<uint8_t> bytes;
  if (!url.empty()) {
    if (!read_url(url, seconds > 0 ? seconds : 10, &bytes)) {
      std::fprintf(stderr, "receiver-probe: nothing read from %s\n", url.c_str());
      return 1;
    }
  } else {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) bytes.clear();
    if (bytes.empty()) {
      std::fprintf(stderr, "receiver-probe: cannot read %s\n", file.c_str());
      return 1;
    }
  }
  FileDemuxer::Options options;
  options.paced = true;
  options.seconds = url.empty() ? seconds : 0;
  FileDemuxer demuxer(std::move(bytes), options);
  ProbeLayer layer(&demuxer);

  CCoreAribFactory* factory = CCoreAribFactory::create(0);
  if (factory == nullptr || factory->initialize() != 0 || factory->setPDLayer(&layer) != 0) {
    std::fprintf(stderr, "receiver-probe: the core factory did not start\n");
    if (factory != nullptr) {
      factory->finalize();
      factory->release();
    }
    return 1;
  }
  Probe probe;
  probe.service = component<ICoreAribService>(factory, 2);
  probe.tot = component<ICoreAribTotReceiver>(factory, 10);
  probe.eit = component<ICoreAribEitCollector>(factory, 8);
  auto* stream = component<ICoreAribStream>(factory, 0);
  auto* tuner = component<ICoreAribTuner>(factory, 1);
  probe.handlers = {{"audio", component<ICorePesHandler>(factory, 19), &probe, 0},
                    {"video", component<ICorePesHandler>(factory, 20), &probe, 1},
                    {"textsuper", component<ICorePesHandler>(factory, 22), &probe, 2},
                    {"caption", component<ICorePesHandler>(factory, 21), &probe, 3}};

  IUNotificationCenter* service_centre = probe.service->getNotificationCenter();
  for (uint32_t t = 0; t < 4; ++t) service_centre->addObserver(on_service, &probe, t);
  for (Probe::Handler& h : probe.handlers)
    h.face->getNotificationCenter()->addObserver(on_handler, &h, CCorePesHandlerBase::kNoteComponents);
  const uint32_t zero = 0;
  probe.tot->getNotificationCenter()->addObserver(on_tot, &probe, zero);
  probe.eit->getNotificationCenter()->addObserver(on_eit, &probe, zero);

  // As the live-stream delegate selects a channel: tune, name the service, start the
  // components that follow it, then let the stream flow.
  CVantorChannel channel;
  channel.service_id = static_cast<uint16_t>(service_id);
  tuner->setChannel(0, &channel, false);
  probe.service->setService(&channel, nullptr);
  probe.service->submit();
  probe.service->start();
  for (Probe::Handler& h : probe.handlers) h.face->start();
  probe.tot->startReceive();
  int status = 0;
  if (stream->start() != 0) {
    std::fprintf(stderr, "receiver-probe: the stream did not start\n");
    status = 1;
  }
  std::thread waiter([&] {
    if (status == 0) demuxer.wait_done();
    probe.push({Work::kDone});
  });
  unsigned short collecting = 0;
  bool collecting_started = false;
  for (bool done = false; !done;) {
    Work w;
    {
      std::unique_lock<std::mutex> hold(probe.mutex);
      probe.cv.wait(hold, [&] { return !probe.work.empty(); });
      w = probe.work.front();
      probe.work.pop_front();
    }
    switch (w.kind) {
      case Work::kHandler:
        follow_default(probe.handlers[static_cast<size_t>(w.index)]);
        break;
      case Work::kPlaying: {
        CVantorChannel current;
        probe.service->getCurrentService(&current);
        if (collecting_started && current.service_id != collecting) probe.eit->stopCollection(collecting);
        if (!collecting_started || current.service_id != collecting) {
          collecting = current.service_id;
          collecting_started = probe.eit->startCollection(collecting, false) == 0;
        }
        break;
      }
      case Work::kDone:
        done = true;
        break;
    }
  }
  waiter.join();
  Nobody nobody;
  factory->sectionServer()->removeEventAtEventObserver(&nobody);

  if (collecting_started) probe.eit->stopCollection(collecting);
  probe.tot->stopReceive();
  for (Probe::Handler& h : probe.handlers) h.face->stop();
  probe.service->stop();
  probe.service->unsubmit();
  stream->stop();
  demuxer.stop();
  for (Probe::Handler& h : probe.handlers)
    h.face->getNotificationCenter()->removeObserver(on_handler, &h, CCorePesHandlerBase::kNoteComponents);
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
  return status;
}

}  // namespace quarn::receiver_probe
