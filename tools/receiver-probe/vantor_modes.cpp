#include "tools/receiver-probe/vantor_modes.h"

#include <errno.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/receiver-probe/args.h"
#include "tools/receiver-probe/probe_platform.h"
#include "tools/receiver-probe/probe_transport.h"
#include "tools/receiver-probe/servicescan.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/vantor/vantor_channel_scanner.h"
#include "tv-app/receiver/vantor/vantor_layer.h"
#include "tv-app/receiver/vantor/vantor_preference_manager.h"
#include "tv-app/receiver/vantor/vantor_program_scanner.h"
#include "tv-app/receiver/vantor/vantor_program_table_impl.h"
#include "tv-app/receiver/vantor/vantor_stream.h"

namespace quarn::receiver_probe {
namespace {

constexpr int32_t kScanTimeoutMs = 8000;
constexpr eAreaCode kDefaultArea = 23;

bool failed(uint32_t r) { return (r & 0xC0000000u) == 0xC0000000u; }

void print_line(const std::string& line) { print_json_line(line); }

// Prints the notifications of a set of types; counts what it saw.
// Watches the programme tables as the receiver's own observer would: a table nobody watches
// marks no segment, so its judge would never find it complete.
class TableWatcher : public IVantorProgramTableObserver {
 public:
  uint32_t notify(IVantorProgramSegment*, eEventType, IVantorProgramTable*) override { return 0; }
  void clearTable() override {}
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
};

class NotePrinter {
 public:
  NotePrinter(IUNotificationCenter* centre, uint32_t first, uint32_t last) : centre_(centre), first_(first), last_(last) {
    for (uint32_t t = first_; t <= last_; ++t) centre_->addObserver(note, this, t);
  }
  ~NotePrinter() {
    for (uint32_t t = first_; t <= last_; ++t) centre_->removeObserver(note, this, t);
  }
  bool waitFor(uint32_t type, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, limit, [&] { return seen_[type] != 0; });
  }

 private:
  static void note(void* self, IUNotification* n) {
    auto* p = static_cast<NotePrinter*>(self);
    print_line("{\"notification\":" + std::to_string(n->getType()) + ",\"value\":" + std::to_string(n->getValue()) + "}");
    std::lock_guard<std::mutex> hold(p->mutex_);
    if (n->getType() < 64) p->seen_[n->getType()]++;
    p->cv_.notify_all();
  }
  IUNotificationCenter* centre_;
  uint32_t first_, last_;
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned seen_[64] = {};
};

// A layer on the probe's platform adapter (the PD layer over the probe transport).
class LayerRig {
 public:
  ~LayerRig() {
    if (layer_ != nullptr) {
      layer_->unsetPDLayer();
      layer_->finalize();
      layer_->release();
    }
    platform_.close();
  }
  // Exactly one of url and map (a file of the map names the map).
  bool start(const std::string& url, const std::map<int32_t, MappedStream>& map) {
    const std::string path = url.empty() && !map.empty() ? map.begin()->second.path : "";
    if (!platform_.open(url, path, false)) return false;
    IVantorLayer* made = nullptr;
    if (VantorRoot::createVantorLayer(&made) != 0) return false;
    layer_ = static_cast<CVantorLayer*>(made);
    uint32_t r = layer_->initialize(0);
    if (r == 0) r = layer_->setPDLayer(platform_.layer());
    if (r != 0) {
      std::fprintf(stderr, "receiver-probe: the Vantor layer answers 0x%08X\n", r);
      return false;
    }
    return true;
  }
  CVantorLayer* layer() { return layer_; }
  template <class Interface>
  Interface* query(uint32_t (IVantorLayer::*q)(Interface**)) {
    Interface* out = nullptr;
    (layer_->*q)(&out);
    return out;
  }

 private:
  ProbePlatform platform_;
  CVantorLayer* layer_ = nullptr;
};

// Runs the channel scanner over the map's frequencies of one wave; the stored list afterwards
// is the preference manager's. Prints the stored channels when asked.
int scan_wave(LayerRig& rig, const std::map<int32_t, MappedStream>& map, int type, eAreaCode area, bool print) {
  IVantorChannelScanner* scanner = rig.query(&IVantorLayer::queryChannelScannerInterface);
  IVantorPreferenceManager* prefs = rig.query(&IVantorLayer::queryPreferenceManager);
  if (scanner == nullptr || prefs == nullptr) return 1;
  prefs->setAreaCode(area);
  uint32_t r = scanner->start(type, 1, nullptr, 0);
  if (failed(r)) {
    std::fprintf(stderr, "receiver-probe: channel scan start answers 0x%08X\n", r);
    scanner->release();
    prefs->release();
    return 1;
  }
  for (const auto& [frequency, stream] : map) {
    if (stream.wave != type) continue;
    CUList found;
    found.initialize(true);
    r = scanner->doScan(static_cast<uint32_t>(frequency), stream.tsid, kScanTimeoutMs, &found, nullptr);
    if (r != 0) std::fprintf(stderr, "receiver-probe: doScan %d answers 0x%08X\n", frequency, r);
  }
  r = scanner->stop();
  if (failed(r)) std::fprintf(stderr, "receiver-probe: channel scan stop answers 0x%08X\n", r);
  if (print) {
    prefs->lockChannelList(type);
    IUList* list = nullptr;
    prefs->getChannelList(type, &list);
    IUIteratorHandle* it = list ? list->createIterator() : nullptr;
    while (it != nullptr) {
      const auto* c = static_cast<const CVantorChannel*>(list->getIteratorObject(it));
      if (c != nullptr)
        print_channel(*c, nullptr,
                      ",\"branch\":" + std::to_string(c->branch_number) + ",\"frequency\":" +
                          std::to_string(c->physical_frequency));
      if (list->iteratorNext(&it) != 0) break;
    }
    if (it) list->disposeIterator(it);
    prefs->unlockChannelList(type);
  }
  scanner->release();
  prefs->release();
  return 0;
}

// The probe transport tunes by its map's keys; the satellite NIT gives the stored channels an
// intermediate frequency instead. Each stored channel of a transport stream the map lists is
// given that stream's key, so that the layer's tunings reach the file.
void tune_by_map(LayerRig& rig, const std::map<int32_t, MappedStream>& map, int type) {
  IVantorPreferenceManager* prefs = rig.query(&IVantorLayer::queryPreferenceManager);
  if (prefs == nullptr) return;
  CUList copy;
  copy.initialize(true);
  prefs->lockChannelList(type);
  IUList* list = nullptr;
  prefs->getChannelList(type, &list);
  IUIteratorHandle* it = list ? list->createIterator() : nullptr;
  while (it != nullptr) {
    const auto* c = static_cast<const CVantorChannel*>(list->getIteratorObject(it));
    if (c != nullptr) {
      auto* moved = new CVantorChannel(*c);
      for (const auto& [key, stream] : map)
        if (stream.wave == type && stream.tsid == c->transport_stream_id) moved->physical_frequency = key;
      copy.addObjectAtLast(moved);
    }
    if (list->iteratorNext(&it) != 0) break;
  }
  if (it) list->disposeIterator(it);
  prefs->unlockChannelList(type);
  if (copy.getSize() != 0) prefs->setChannelList(type, &copy);
  prefs->release();
}

int wave_of(const std::string& name) {
  if (name == "terrestrial") return 0;
  if (name == "bs") return 2;
  if (name == "cs") return 3;
  return -1;
}

}  // namespace

int live_command(int argc, char** argv) {
  auto usage = [] {
    std::fprintf(stderr,
                 "usage: receiver-probe live (--url URL | --map channels.json) --wave terrestrial|bs|cs --service SID "
                 "[--seconds N] [--until TYPE]\n");
    return 2;
  };
  std::string url, map_path;
  int wave = -1;
  unsigned long service = 0x10000, seconds = 10, until = 0;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--url") url = value;
    else if (flag == "--map") map_path = value;
    else if (flag == "--wave") wave = wave_of(value);
    else if (flag == "--service") {
      if (!number(value, 0xFFFF, &service)) return usage();
    } else if (flag == "--seconds") {
      if (!number(value, 3600, &seconds) || seconds == 0) return usage();
    } else if (flag == "--until") {
      if (!number(value, kVantorNoteLiveChannelInfo, &until) || until < kVantorNoteSelected) return usage();
    } else {
      return usage();
    }
  }
  if (url.empty() == map_path.empty() || wave < 0 || service > 0xFFFF) return usage();
  std::map<int32_t, MappedStream> map;
  if (!map_path.empty() && !load_channel_map(map_path, &map)) {
    std::fprintf(stderr, "receiver-probe: cannot read %s\n", map_path.c_str());
    return 1;
  }
  LayerRig rig;
  if (!rig.start(url, map)) return 1;
  VantorChannelSelectInfo info;
  info.broadcastType = wave;
  if (url.empty()) {
    if (scan_wave(rig, map, wave, kDefaultArea, false) != 0) return 1;
    tune_by_map(rig, map, wave);
    info.mode = 1;
    info.value = static_cast<uint32_t>(service);
  } else {
    // Directly: any tuning of the URL locks; service id 0 takes the PAT's first programme.
    info.mode = 3;
    info.value = 1;
    info.serviceId = static_cast<uint16_t>(service);
  }
  IVantorLiveStream* live = rig.query(&IVantorLayer::queryLiveStreamInterface);
  if (live == nullptr) return 1;
  int status = 0;
  {
    NotePrinter notes(rig.layer()->getNotificationCenter(), kVantorNoteSelected, kVantorNoteLiveChannelInfo);
    live->stopStream();
    uint32_t r = live->selectChannel(info, nullptr, nullptr);
    if (r == 0) r = live->startStream(false, false);
    if (r != 0) {
      std::fprintf(stderr, "receiver-probe: live selection answers 0x%08X\n", r);
      status = 1;
    } else if (until != 0) {
      notes.waitFor(static_cast<uint32_t>(until), std::chrono::seconds(seconds));
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    live->stopStream();
  }
  live->release();
  return status;
}

int channelscan_command(int argc, char** argv) {
  auto usage = [] {
    std::fprintf(stderr, "usage: receiver-probe channelscan --map channels.json --type 0|2|3 [--area CODE]\n");
    return 2;
  };
  std::string map_path;
  unsigned long type = 99, area = kDefaultArea;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--map") map_path = value;
    else if (flag == "--type") {
      if (!number(value, 3, &type) || type == 1) return usage();
    } else if (flag == "--area") {
      if (!number(value, 62, &area)) return usage();
    } else {
      return usage();
    }
  }
  if (map_path.empty() || type > 3) return usage();
  std::map<int32_t, MappedStream> map;
  if (!load_channel_map(map_path, &map)) {
    std::fprintf(stderr, "receiver-probe: cannot read %s\n", map_path.c_str());
    return 1;
  }
  LayerRig rig;
  if (!rig.start("", map)) return 1;
  return scan_wave(rig, map, static_cast<int>(type), static_cast<eAreaCode>(area), true);
}

int epgscan_command(int argc, char** argv) {
  auto usage = [] {
    std::fprintf(stderr, "usage: receiver-probe epgscan --map channels.json --seconds N\n");
    return 2;
  };
  std::string map_path;
  unsigned long seconds = 0;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string flag = argv[i];
    if (flag == "--map") map_path = argv[i + 1];
    else if (flag == "--seconds") {
      if (!number(argv[i + 1], 3600, &seconds) || seconds == 0) return usage();
    } else {
      return usage();
    }
  }
  if (map_path.empty() || seconds == 0) return usage();
  std::map<int32_t, MappedStream> map;
  if (!load_channel_map(map_path, &map)) {
    std::fprintf(stderr, "receiver-probe: cannot read %s\n", map_path.c_str());
    return 1;
  }
  LayerRig rig;
  if (!rig.start("", map)) return 1;
  for (int type : {0, 2, 3}) {
    if (scan_wave(rig, map, type, kDefaultArea, false) != 0) return 1;
    tune_by_map(rig, map, type);
  }
  IVantorPreferenceManager* prefs = rig.query(&IVantorLayer::queryPreferenceManager);
  IVantorProgramScanner* face = rig.query(&IVantorLayer::queryProgramScannerInterface);
  if (prefs == nullptr || face == nullptr) return 1;
  auto* scanner = static_cast<CVantorProgramScanner*>(face);
  std::vector<IVantorProgramTable*> tables;
  TableWatcher watcher;
  for (int type : {0, 2, 3}) {
    prefs->lockChannelList(type);
    IUList* list = nullptr;
    prefs->getChannelList(type, &list);
    IUIteratorHandle* it = list ? list->createIterator() : nullptr;
    while (it != nullptr) {
      const auto* c = static_cast<const CVantorChannel*>(list->getIteratorObject(it));
      IVantorProgramTable* t = nullptr;
      if (c != nullptr && VantorProgramTableAllocate(type, c->transport_stream_id, c->service_id,
                                                     kVantorProgramTableBothHalves, false, &t) == 0) {
        tables.push_back(t);
        t->addObserver(&watcher);
        scanner->registerTableFor(c, t);
      }
      if (list->iteratorNext(&it) != 0) break;
    }
    if (it) list->disposeIterator(it);
    prefs->unlockChannelList(type);
  }
  int status = 0;
  {
    NotePrinter notes(rig.layer()->getNotificationCenter(), kVantorNoteNothingToScan, kVantorNoteScanFinished);
    const uint32_t r = scanner->start(static_cast<uint32_t>(seconds));
    if (failed(r)) {
      std::fprintf(stderr, "receiver-probe: programme scan answers 0x%08X\n", r);
      status = 1;
    } else if (!notes.waitFor(kVantorNoteScanFinished, std::chrono::seconds(seconds * (tables.size() + 2) + 30))) {
      std::fprintf(stderr, "receiver-probe: the programme scan did not finish\n");
      status = 1;
    }
    scanner->stop();
  }
  for (IVantorProgramTable* t : tables) {
    uint32_t events = 0;
    for (eVantorProgramTableDuration half : {kVantorProgramTableFirstHalf, kVantorProgramTableSecondHalf})
      for (uint32_t i = 0; i < 32; ++i) {
        IVantorProgramSegment* s = t->getSegmentFor(half, i);
        if (s == nullptr) continue;
        s->lock();
        for (uint32_t k = 0; k < s->getCountOfSections(); ++k) events += s->getSectionAt(k)->events()->getSize();
        s->unlock();
      }
    auto* table = dynamic_cast<CVantorProgramTable*>(t);
    const CUDateTime midnight;  // judged over whole days
    const bool complete = table != nullptr && table->judge()->IsComplete(t, &midnight);
    print_line("{\"table\":{\"service_id\":" + std::to_string(t->getServiceId()) + ",\"transport_stream_id\":" +
               std::to_string(t->getTransportStreamId()) + ",\"complete\":" + (complete ? "true" : "false") +
               ",\"events\":" + std::to_string(events) + "}}");
  }
  scanner->unregisterAllTables();
  for (IVantorProgramTable* t : tables) {
    t->removeObserver(&watcher);
    VantorProgramTableDeallocate(t);
  }
  scanner->release();
  prefs->release();
  return status;
}

}  // namespace quarn::receiver_probe
