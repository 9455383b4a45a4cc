#include "tools/receiver-probe/core_mode.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/receiver-probe/probe_platform.h"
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

namespace quarn::receiver_probe {
namespace {

int usage() {
  std::fprintf(stderr, "usage: receiver-probe core (--url URL | --file FILE) --service SID [--seconds N]\n");
  return 2;
}

void line(const std::string& text) { print_json_line(text); }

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

  // The real platform layer on the probe's transport, as the `platform` mode runs it.
  ProbePlatform platform;
  if (!platform.open(url, file, false)) return 1;
  const MappedStream& tuned = platform.stream();

  CCoreAribFactory* factory = CCoreAribFactory::create(0);
  if (factory == nullptr || factory->initialize() != 0 || factory->setPDLayer(platform.layer()) != 0) {
    std::fprintf(stderr, "receiver-probe: the core factory did not start\n");
    if (factory != nullptr) {
      factory->finalize();
      factory->release();
    }
    platform.close();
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
  channel.physical_frequency = tuned.frequency;
  channel.transport_stream_id = tuned.tsid;
  const uint32_t tunedResult = tuner->setChannel(tuned.wave, &channel, false);
  if (tunedResult != 0) std::fprintf(stderr, "receiver-probe: setChannel answers 0x%08X\n", tunedResult);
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
  // A URL is followed for N seconds (default 10); a file for N seconds or to its end.
  const std::chrono::milliseconds limit(
      static_cast<long long>(1000 * (seconds > 0 ? seconds : url.empty() ? 86400 : 10)));
  std::thread waiter([&] {
    if (status == 0) platform.waitEnd(limit);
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
  for (Probe::Handler& h : probe.handlers)
    h.face->getNotificationCenter()->removeObserver(on_handler, &h, CCorePesHandlerBase::kNoteComponents);
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
  platform.close();
  return status;
}

}  // namespace quarn::receiver_probe
