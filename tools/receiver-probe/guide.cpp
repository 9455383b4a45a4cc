#include "tools/receiver-probe/guide.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/receiver-probe/file_demuxer.h"
#include "tv-app/receiver/core/arib_eit_schedule_collector.h"
#include "tv-app/receiver/core/arib_tot_receiver.h"
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/runtime/udate.h"
#include "tv-app/receiver/sections/section_server.h"
#include "tv-app/receiver/vantor/epg_event.h"
#include "tv-app/receiver/vantor/vantor_program_table_impl.h"

namespace quarn::receiver_probe {
namespace {

class Nobody : public IEventObserver {
 public:
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return 0; }
};

// Watches the table so that its judge records the segments that arrive.
class Watcher : public IVantorProgramTableObserver {
 public:
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  uint32_t notify(IVantorProgramSegment*, eEventType, IVantorProgramTable*) override { return 0; }
  void clearTable() override {}
};

int usage() {
  std::fprintf(stderr, "usage: receiver-probe guide --file FILE.ts --service SID [--other] [--type 0|2|3]\n");
  return 2;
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

void print_event(const CEPGEvent& e, int day, int segment, uint32_t section, bool extended) {
  int year = 0, month = 0, mday = 0, weekday = 0, hour = 0, minute = 0, second = 0;
  char start[32] = "";
  if (MJD_BCD_getDateTime(e.startTime, &year, &month, &mday, &weekday, &hour, &minute, &second) == 0)
    std::snprintf(start, sizeof start, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, mday, hour, minute, second);
  int dh = 0, dm = 0, ds = 0;
  const long duration = BCD_getTime(e.duration, &dh, &dm, &ds) == 0 ? dh * 3600L + dm * 60L + ds : -1;
  std::string name;
  if (const CShortEventDescriptor* d = e.getShortEventDescriptor()) {
    uint32_t n = 0;
    if (const uint8_t* bytes = d->getEventName(&n)) name = hex(bytes, n);
  }
  std::printf(
      "{\"event\":{\"day\":%d,\"segment\":%d,\"section\":%u,\"extended\":%s,\"event_id\":%u,\"start\":\"%s\","
      "\"duration\":%ld,\"name_hex\":\"%s\"}}\n",
      day, segment, section, extended ? "true" : "false", e.eventId, start, duration, name.c_str());
}

void print_list(IUList* list, int day, int segment, uint32_t section, bool extended) {
  if (list == nullptr) return;
  IUIteratorHandle* it = list->createIterator();
  for (IUIteratorHandle* h = it; h != nullptr;) {
    if (auto* e = static_cast<CEPGEvent*>(list->getIteratorObject(h))) print_event(*e, day, segment, section, extended);
    if (list->iteratorNext(&h) != 0) break;
  }
  if (it != nullptr) list->disposeIterator(it);
}

}  // namespace

int guide_command(int argc, char** argv) {
  const char* path = nullptr;
  long service = -1;
  bool other = false;
  int type = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--other") {
      other = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    char* end = nullptr;
    if (flag == "--file") {
      path = argv[++i];
    } else if (flag == "--service") {
      service = std::strtol(argv[++i], &end, 0);
      if (*end != 0 || service < 0 || service > 0xFFFF) return usage();
    } else if (flag == "--type") {
      type = static_cast<int>(std::strtol(argv[++i], &end, 0));
      if (*end != 0 || !(type == 0 || type == 2 || type == 3)) return usage();
    } else {
      return usage();
    }
  }
  if (path == nullptr || service < 0) return usage();
  if (type < 0) type = other ? 2 : 0;
  auto demuxer = FileDemuxer::open(path, FileDemuxer::Options{});
  if (!demuxer) {
    std::fprintf(stderr, "receiver-probe: cannot read %s\n", path);
    return 1;
  }
  CCoreAribFactory* factory = CCoreAribFactory::create(0);
  if (factory == nullptr || factory->initialize() != 0 || factory->setPDLayer(demuxer.get()) != 0) {
    std::fprintf(stderr, "receiver-probe: the core factory does not start\n");
    if (factory) factory->release();
    return 1;
  }
  ICoreComponentBase* face = nullptr;
  factory->getCoreComponentInterfaceWithType(CCoreAribEitScheduleCollector::s_componentType_, &face);
  auto* collector = static_cast<ICoreAribEitScheduleCollector*>(face);
  factory->getCoreComponentInterfaceWithType(CCoreAribTotReceiver::s_componentType_, &face);
  auto* tot = static_cast<ICoreAribTotReceiver*>(face);

  IVantorProgramTable* table = nullptr;
  int status = 0;
  // The table's transport stream id is not used by the collector (it filters by service).
  uint32_t r = VantorProgramTableAllocate(type, 0, static_cast<uint16_t>(service), kVantorProgramTableBothHalves,
                                          true, &table);
  Watcher watcher;
  if (r == 0) r = table->addObserver(&watcher);
  if (r == 0) r = collector->setBroadcastType(type);
  if (r == 0) r = tot->startReceive();
  if (r == 0) r = collector->start(table, other);
  if (r != 0) {
    std::fprintf(stderr, "receiver-probe: collection does not start (0x%08X)\n", r);
    status = 1;
  } else {
    demuxer->start();
    demuxer->wait_done();
    Nobody nobody;
    factory->sectionServer()->removeEventAtEventObserver(&nobody);  // waits for what was queued
    collector->stop(table);
  }
  tot->stopReceive();
  if (status == 0) {
    auto* vantor = static_cast<CVantorProgramTable*>(table);
    for (uint32_t position = 0; position < CVantorProgramTable::kSegments; ++position) {
      IVantorProgramSegment* segment = vantor->getSegmentFor(position);
      segment->lock();
      for (uint32_t s = 0; s < segment->getCountOfSections(); ++s) {
        IVantorProgramSection* slot = segment->getSectionAt(s);
        print_list(slot->events(), segment->getDate(), segment->getTimeInterval(), s, false);
        print_list(slot->extensions(), segment->getDate(), segment->getTimeInterval(), s, true);
      }
      segment->unlock();
    }
    CCoreAribDateTimeInformation* latest = nullptr;
    CLLocker guard(tot->getLock());
    const bool have = tot->getLatestDateTimeInformation(&latest) == 0 && latest != nullptr && latest->bytes[0] != 0xFF;
    const CUDateTime now = have ? CUDateTime(latest->bytes, kCUDateTypeMJDBCDTime) : CUDateTime();
    vantor->judge()->setServiceType(0);
    const bool complete = vantor->judge()->IsComplete(table, have ? &now : nullptr);
    std::printf("{\"complete\":%s}\n", complete ? "true" : "false");
  }
  std::fflush(stdout);
  demuxer->stop();
  if (table) {
    table->removeObserver(&watcher);
    VantorProgramTableDeallocate(table);
  }
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
  return status;
}

}  // namespace quarn::receiver_probe
