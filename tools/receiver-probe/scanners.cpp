/*
 * Runs the receiver's channel and programme scanners against recorded streams listed in a JSON map
 * and prints what they report as JSON lines. scan_command puts FileTuner where the scanner expects
 * a tuner: a doScan call picks a map entry, collects the channels of its file and hands copies to
 * the caller and to ProbePrefs. programs_command plays one file through the schedule collector
 * into the programme scanner's tables, then reads the event list back. Both commands block on a
 * printer object that receives the scanner's notes and wakes them. Parsed streams are shared by
 * reference or pointer, so the vector must stay unchanged while a command runs.
 */
#include "tools/receiver-probe/scanners.h"

#include <picojson.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/broadcast/civil_date.h"
#include "tools/receiver-probe/file_demuxer.h"
#include "tools/receiver-probe/servicescan.h"
#include "tools/receiver-probe/si_text.h"
#include "tools/receiver-probe/ts_reader.h"
#include "tools/testing/json_text.h"
#include "tv-app/receiver-control/scanners/channel_scanner.h"
#include "tv-app/receiver-control/scanners/program_scanner.h"
#include "tv-app/receiver/core/arib_eit_schedule_collector.h"
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/runtime/frequency_tr.h"
#include "tv-app/receiver/runtime/udate.h"
#include "tv-app/receiver/sections/section_server.h"
#include "tv-app/receiver/vantor/epg_parser.h"

namespace quarn::receiver_probe {
namespace {

using quarn::testing::json_quote;

// One entry of the map. channel and tsid stay 0 and services stays empty when the map leaves them
// out; a terrestrial entry without a channel is then never tuned, since FileTuner asks for channel
// > 0.
struct Stream {
  std::string path, wave;
  int channel = 0;
  uint16_t tsid = 0;
  std::vector<uint16_t> services;
};

// Appends to out as it goes and returns false at the first malformed entry, with the entries
// before it already appended, so a caller must not use out after false. An entry needs "file" and
// "wave"; the other fields are optional.
bool read_map(const std::string& map, std::vector<Stream>* out) {
  std::ifstream in(map);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  picojson::value root;
  // picojson::parse returns its error text, so an empty result means success.
  if (!picojson::parse(root, text.str()).empty() || !root.is<picojson::object>()) return false;
  // File names are relative to the map, not to the working directory: "data/channels.json" gives
  // "data", so "a.ts" becomes "data/a.ts"; a bare "channels.json" gives ".".
  const std::string dir = map.find('/') == std::string::npos ? "." : map.substr(0, map.rfind('/'));
  const picojson::value& streams = root.get("transport_streams");
  if (!streams.is<picojson::array>()) return false;
  for (const picojson::value& t : streams.get<picojson::array>()) {
    if (!t.get("file").is<std::string>() || !t.get("wave").is<std::string>()) return false;
    Stream s;
    s.path = dir + "/" + t.get("file").get<std::string>();
    s.wave = t.get("wave").get<std::string>();
    if (t.get("channel").is<double>()) s.channel = int(t.get("channel").get<double>());
    if (t.get("transport_stream_id").is<double>()) s.tsid = uint16_t(t.get("transport_stream_id").get<double>());
    if (t.get("services").is<picojson::array>())
      for (const picojson::value& v : t.get("services").get<picojson::array>())
        if (v.get("service_id").is<double>()) s.services.push_back(uint16_t(v.get("service_id").get<double>()));
    out->push_back(std::move(s));
  }
  return true;
}

std::string utf8(const uint8_t* bytes, unsigned n) {
  std::string text;
  si_text_utf8(bytes, n, &text);
  return text;
}

// The preference manager: a channel list per broadcast type and the area code.
class ProbePrefs final : public VantorUncounted<IVantorPreferenceManager> {
 public:
  uint32_t getAreaCode(eAreaCode* out) override {
    CLLocker hold(&lock_);
    *out = area_;
    return 0;
  }
  uint32_t setAreaCode(eAreaCode code) override {
    CLLocker hold(&lock_);
    area_ = code;
    return 0;
  }
  // The lock taken here stays held until unlockChannelList, so a caller can walk the list it got
  // while add and the other writers wait. A successful call has to be paired with an unlock.
  uint32_t lockChannelList(VantorBroadcastType) override { return lock_.lock() ? 0 : 0xC0040008u; }
  uint32_t getChannelList(VantorBroadcastType t, IUList** out) override {
    // Types 0 to 3 index lists_. The result is the stored list itself, not a copy, so its use
    // belongs between lockChannelList and unlockChannelList.
    if (t < 0 || t > 3 || out == nullptr) return 0xC0040004u;
    *out = &lists_[t];
    return 0;
  }
  uint32_t unlockChannelList(VantorBroadcastType) override {
    lock_.unlock();
    return 0;
  }
  uint32_t clearChannelList(VantorBroadcastType t) override {
    if (t < 0 || t > 3) return 0xC0040004u;
    CLLocker hold(&lock_);
    lists_[t].clearAllObjects();
    return 0;
  }
  uint32_t setChannelList(VantorBroadcastType t, IUList* list) override {
    if (t < 0 || t > 3 || list == nullptr) return 0xC0040004u;
    CLLocker hold(&lock_);
    lists_[t].clearAllObjects();
    for (IUIteratorHandle* h = list->createIterator(); h != nullptr;) {
      // add takes lock_ again while this method holds it, which relies on CLMutex letting its
      // owner lock it twice.
      add(t, *static_cast<CVantorChannel*>(list->getIteratorObject(h)));
      if (list->iteratorNext(&h) != 0) break;
    }
    return 0;
  }
  void add(VantorBroadcastType t, const CVantorChannel& c) {
    CLLocker hold(&lock_);
    // A heap copy goes in, so the caller's channel may be a local, as it is in doScan.
    lists_[t].addObjectAtLast(new CVantorChannel(c));
  }

 private:
  CLMutex lock_;
  // As long as this value stands, FileTuner refuses to start a terrestrial scan.
  eAreaCode area_ = kAreaCodeUnset;
  CUList lists_[4];
};

// Stands in for the Vantor layer's channel scanner: "tunes" a frequency by running the
// library's service scanner over the map's file of that frequency.
class FileTuner final : public VantorUncounted<IVantorChannelScanner> {
 public:
  // Keeps a reference and a pointer and copies neither, so both arguments must outlive the tuner.
  FileTuner(const std::vector<Stream>& streams, ProbePrefs* prefs) : streams_(streams), prefs_(prefs) {}
  uint32_t start(VantorBroadcastType type, int32_t, const RemoconTable*, uint32_t) override {
    // mutex_ is taken before the preferences' lock, here and in end(); doScan lets go of mutex_
    // before it calls add. Code taking the two in the opposite order could deadlock with these.
    std::lock_guard<std::mutex> hold(mutex_);
    if (active_) return 0xC0040023u;
    eAreaCode area = kAreaCodeUnset;
    // Checked before active_ is set, so a start refused for want of an area code leaves the tuner
    // idle and can be repeated once the code is known.
    if (type == 0 && (prefs_->getAreaCode(&area) != 0 || area == kAreaCodeUnset)) return kVantorAreaCodeUnset;
    active_ = true;
    type_ = type;
    return 0;
  }
  uint32_t stop() override { return end(false); }
  uint32_t cancel() override { return end(true); }
  uint32_t doScan(uint32_t frequency, uint16_t tsid, int32_t timeoutMs, IUList* found, IUList*) override {
    // timeoutMs is tested against zero and has no further effect: the call lasts as long as the
    // scan of the file.
    if (found == nullptr || timeoutMs == 0) return kVantorScanBadArgument;
    VantorBroadcastType type;
    {
      // The type is copied out and the lock released before the file is scanned; holding it longer
      // would block stop and cancel until the scan was over.
      std::lock_guard<std::mutex> hold(mutex_);
      if (!active_) return kVantorScanNotActive;
      type = type_;
    }
    const Stream* stream = nullptr;
    const char* wave = type == 2 ? "bs" : type == 3 ? "cs" : "terrestrial";
    for (const Stream& s : streams_) {
      if (s.wave != wave) continue;
      if (type == 0 && s.channel > 0 && uint32_t(s.channel) == getChannelNumber(frequency)) stream = &s;
      // On satellite the first stream of the wave serves as a fallback that a stream with the
      // requested tsid replaces. With entries 10 and 20, a request for 20 picks 10, then 20, and
      // breaks; a request for 30 stays with 10.
      if ((type == 2 || type == 3) && (stream == nullptr || s.tsid == tsid)) stream = &s;
      if (stream == &s && (type == 0 || s.tsid == tsid)) break;
    }
    // Type 1 meets neither condition in the loop, so it ends here whatever the map holds.
    if (stream == nullptr || type == 1) return kVantorScanNoLock;
    std::vector<CVantorChannel> channels;
    // A scan that works but finds no channel also gives true; doScan then returns 0 and adds
    // nothing.
    if (!collect_channels(stream->path.c_str(), type, &channels)) return kVantorScanNoLock;
    for (CVantorChannel& c : channels) {
      // For terrestrial, channels of a transport stream other than the map entry's are dropped;
      // the satellite types keep all that the scan collected.
      if (type == 0 && c.getTransportStreamID() != stream->tsid) continue;
      // Set before the two copies are made, so that both the caller's list and the preferences
      // carry the tuned frequency.
      c.physical_frequency = int32_t(frequency);
      found->addObjectAtLast(new CVantorChannel(c));
      prefs_->add(type, c);
    }
    return 0;
  }

 private:
  // Shared by stop and cancel: cancel also empties the preference list of the type being scanned,
  // stop keeps what doScan added. Without a running scan nothing is cleared.
  uint32_t end(bool drop) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!active_) return kVantorScanNotActive;
    active_ = false;
    if (drop) prefs_->clearChannelList(type_);
    return 0;
  }
  const std::vector<Stream>& streams_;
  ProbePrefs* prefs_;
  std::mutex mutex_;
  bool active_ = false;
  VantorBroadcastType type_ = 0;
};

class ScanPrinter final : public IReceiverObserver {
 public:
  uint32_t notify(const note_msg_t* n) override {
    std::string channels = "[";
    // A progress note hands over an array of word3 channels in pointer2, which is freed here after
    // printing. Other notes, or a null pointer, print an empty "channels" array.
    if (n->type == ChannelScanner::kNoteScanProgress && n->pointer2 != nullptr) {
      auto* found = static_cast<CVantorChannel*>(n->pointer2);
      for (uint32_t i = 0; i < n->word3; ++i) {
        const CVantorChannel& c = found[i];
        channels += (i ? "," : "") + std::string("{\"service_id\":") + std::to_string(c.getServiceID()) +
                    ",\"frequency\":" + std::to_string(n->count) +
                    ",\"ts_name\":" + json_quote(utf8(c.getTSName(), c.getTsNameLength())) +
                    ",\"name\":" + json_quote(utf8(c.getServiceName(), c.getServiceNameLength())) + "}";
      }
      delete[] found;
    }
    channels += "]";
    std::printf("{\"note\":%d,\"sub\":%u,\"word1\":%d,\"word2\":%d,\"count\":%u,\"word3\":%u,\"channels\":%s}\n",
                n->type, n->sub, int32_t(n->word1), int32_t(n->word2), n->count, n->word3, channels.c_str());
    std::fflush(stdout);
    // sub 3 is what ends wait(). done_ is set under the mutex and stays set, so a final note that
    // arrives before wait() is called is not lost.
    if (n->sub == 3) {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
      changed_.notify_all();
    }
    return 0;
  }
  // False means that the time ran out before the final note.
  bool wait(int seconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(seconds), [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

// Returns the exit code for a wrong command line, so that callers can print and leave in one
// statement.
int scan_usage() {
  std::fprintf(stderr, "usage: receiver-probe scan --map channels.json --waves MASK [--search]\n");
  return 2;
}

int programs_usage() {
  std::fprintf(stderr, "usage: receiver-probe programs --map channels.json --service SID\n");
  return 2;
}

class EpgPrinter final : public IReceiverObserver {
 public:
  uint32_t notify(const note_msg_t* n) override {
    // Other notes return before noted_ is touched, so they cannot end wait() early.
    if (n->type != ProgramScanner::kNoteEpg) return 0;
    std::printf("{\"epg_note\":{\"wave\":%u,\"tsid\":%u}}\n", n->word1, n->word2);
    std::fflush(stdout);
    std::lock_guard<std::mutex> hold(mutex_);
    noted_ = true;
    changed_.notify_all();
    return 0;
  }
  bool wait(int seconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(seconds), [&] { return noted_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool noted_ = false;
};

// Gives ProgramScanner::init a library object while overriding none of its calls; in
// programs_command the schedule collector fills the tables instead.
struct NoLibraryScanner final : VantorUncounted<IVantorProgramScanner> {};

// The first TOT (or TDT) of the file: its Japan time as seconds read as UTC; 0 when none.
uint32_t stream_time(const std::string& path) {
  // Doubles as the "found" mark: once it is set, later sections are passed over. A section whose
  // date does not decode leaves it at 0, so the next one is tried.
  int64_t t = 0;
  read_sections(path, 0x0014, [&](const Bytes& s) {
    // 0x73 is the TOT and 0x70 the TDT. Both carry five bytes of date and time after the
    // three-byte section header, hence the minimum of 8.
    if (t != 0 || s.size() < 8 || (s[0] != 0x73 && s[0] != 0x70)) return;
    int y, mo, d, wd, h, mi, sec;
    if (MJD_BCD_getDateTime(s.data() + 3, &y, &mo, &d, &wd, &h, &mi, &sec) != 0) return;
    // For 2024-01-01 09:30:00 this is 19723 * 86400 + 9 * 3600 + 30 * 60 = 1704101400, with no
    // shift for the time zone.
    t = quarn::broadcast::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec;
  });
  return uint32_t(t);
}

// Never registered with the section server: programs_command asks for its removal because that
// call waits for the dispatcher, not to remove anything.
class Nobody final : public IEventObserver {
 public:
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return 0; }
};

}  // namespace

int scan_command(int argc, char** argv) {
  std::string map;
  long waves = -1;
  bool search = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--search") {
      search = true;
    } else if (i + 1 < argc && flag == "--map") {
      map = argv[++i];
    } else if (i + 1 < argc && flag == "--waves") {
      char* end = nullptr;
      // Base 0 accepts hexadecimal as well, so "0xF" is 15; trailing text as in "3x" is refused by
      // the next line.
      waves = std::strtol(argv[++i], &end, 0);
      if (*end != '\0') return scan_usage();
    } else {
      return scan_usage();
    }
  }
  // Four wave bits allow masks 1 to 15. The initial -1 makes a missing --waves fail here too.
  if (map.empty() || waves <= 0 || waves > 15) return scan_usage();
  std::vector<Stream> streams;
  if (!read_map(map, &streams)) {
    std::fprintf(stderr, "receiver-probe: cannot read the channel map %s\n", map.c_str());
    return 1;
  }
  // The order of these locals matters: they are destroyed in reverse, so the scanner goes before
  // the printer, tuner and preferences whose addresses it was given.
  ProbePrefs prefs;
  FileTuner tuner(streams, &prefs);
  ScanPrinter printer;
  ChannelScanner scanner(ReceiverInitParam{0, 1, 0, 0, 0});
  if (scanner.init(0, &tuner, &prefs) != 0 || scanner.addObserver(&printer) != 0) return 1;
  // The mask bits do not follow the order of the broadcast types: mask 5 prepares types 0 and 3,
  // mask 8 type 1. All the chosen types are prepared before the one start().
  const struct { long bit; VantorBroadcastType type; } kWaves[] = {{1, 0}, {8, 1}, {2, 2}, {4, 3}};
  for (auto w : kWaves)
    if ((waves & w.bit) != 0 && scanner.prepare(w.type, -1, nullptr, 0, search, false) != 0) return 1;
  int status = 0;
  const uint32_t r = scanner.start();
  if (r != 0) {
    std::fprintf(stderr, "receiver-probe: the channel scan does not start (0x%08X)\n", r);
    status = 1;
  } else if (!printer.wait(600)) {
    std::fprintf(stderr, "receiver-probe: the channel scan did not finish\n");
    status = 1;
  }
  // Also reached after a failed start or a timeout.
  scanner.term();
  return status;
}

int programs_command(int argc, char** argv) {
  std::string map;
  long sid = -1;
  // Takes flags and values in pairs. A last flag without a value is not looked at by the loop; the
  // parity test below catches it.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--map") {
      map = argv[i + 1];
    } else if (flag == "--service") {
      char* end = nullptr;
      sid = std::strtol(argv[i + 1], &end, 0);
      if (*end != '\0') return programs_usage();
    } else {
      return programs_usage();
    }
  }
  // argc counts the command's name, so complete pairs make it odd: "programs --map m --service 1"
  // is 5, and dropping the final value gives 4.
  if (argc % 2 == 0 || map.empty() || sid < 0 || sid > 0xFFFF) return programs_usage();
  std::vector<Stream> streams;
  if (!read_map(map, &streams)) {
    std::fprintf(stderr, "receiver-probe: cannot read the channel map %s\n", map.c_str());
    return 1;
  }
  const Stream* stream = nullptr;
  for (const Stream& s : streams)
    for (uint16_t id : s.services)
      if (s.wave == "terrestrial" && id == sid) stream = &s;
  if (stream == nullptr) {
    std::fprintf(stderr, "receiver-probe: no terrestrial stream carries service %ld\n", sid);
    return 1;
  }
  auto demuxer = FileDemuxer::open(stream->path, FileDemuxer::Options{});
  if (!demuxer) {
    std::fprintf(stderr, "receiver-probe: cannot read %s\n", stream->path.c_str());
    return 1;
  }
  CCoreAribFactory* factory = CCoreAribFactory::create(0);
  // The factory gets a raw pointer. The demuxer stays owned here and has to live until
  // unsetPDLayer below.
  if (factory == nullptr || factory->initialize() != 0 || factory->setPDLayer(demuxer.get()) != 0) {
    std::fprintf(stderr, "receiver-probe: the core factory does not start\n");
    if (factory) factory->release();
    return 1;
  }
  ICoreComponentBase* face = nullptr;
  // face stays null when nothing is filled in; collector is tested for that before its first use.
  factory->getCoreComponentInterfaceWithType(CCoreAribEitScheduleCollector::s_componentType_, &face);
  auto* collector = static_cast<ICoreAribEitScheduleCollector*>(face);

  NoLibraryScanner library;
  ProbePrefs prefs;
  EpgPrinter printer;
  ProgramScanner scanner;
  scanner.init(&library, &prefs);
  scanner.addObserver(&printer);
  // Gives the scanner the recording's time instead of the machine's, so that an old file's events
  // are judged against the time of their broadcast.
  scanner.setTOT(stream_time(stream->path));
  std::vector<CVantorChannel> channels(stream->services.size());
  for (size_t i = 0; i < channels.size(); ++i) {
    // The map carries no network id, so the transport stream id fills both fields.
    channels[i].network_id = stream->tsid;
    channels[i].transport_stream_id = stream->tsid;
    channels[i].service_id = stream->services[i];
  }
  int status = 0;
  CProgramTable* tables = nullptr;
  uint32_t count = 0;
  // The channel list is set before the tables are asked for. A failure at one step skips the later
  // ones and falls through to the common teardown.
  if (scanner.setChannelList(channels.data(), uint32_t(channels.size())) != 0 ||
      scanner.getProgramTable(0, &tables, count) != 0 || collector == nullptr || collector->setBroadcastType(0) != 0) {
    std::fprintf(stderr, "receiver-probe: the programme scanner does not start\n");
    status = 1;
  }
  // All tables must be collecting before the demuxer starts, or sections at the head of the file
  // could go by uncollected.
  for (uint32_t k = 0; status == 0 && k < count; ++k) {
    const uint32_t r = collector->start(tables[k].vantorTable(), false);
    if (r != 0) {
      std::fprintf(stderr, "receiver-probe: the schedule collection does not start (0x%08X)\n", r);
      status = 1;
    }
  }
  if (status == 0) {
    demuxer->start();
    demuxer->wait_done();
    // Waits for the dispatcher to hand out what it queued, then for the EPG note.
    Nobody nobody;
    factory->sectionServer()->removeEventAtEventObserver(&nobody);
    // The result is ignored on purpose: without a note in 5 seconds the list is still read, and
    // that call decides the exit status.
    printer.wait(5);
    for (uint32_t k = 0; k < count; ++k) collector->stop(tables[k].vantorTable());
    ProgramScanner::_EpgEvents* list = nullptr;
    // The list is the caller's to free, hence the delete after printing.
    if (scanner.getProgramList(0, &list, uint16_t(sid), 0, 0, 0) != 0 || list == nullptr) {
      status = 1;
    } else {
      for (uint32_t i = 0; i < list->count; ++i) {
        const CEPGEvent* e = list->events[i];
        CEPGParser parser;
        parser.setEpgEvent(e);
        const int64_t start = ProgramScanner::eventStart(e);
        const int64_t end = ProgramScanner::eventEnd(e);
        // start holds Japan time counted as if it were UTC, so splitting it gives local fields and
        // "+09:00" is fixed text: 90000 prints as 1970-01-02T01:00:00+09:00.
        const auto t = quarn::broadcast::split_seconds(start);
        char when[40];
        std::snprintf(when, sizeof when, "%04lld-%02u-%02uT%02u:%02u:%02u+09:00", static_cast<long long>(t.date.year),
                      t.date.month, t.date.day, t.hour, t.minute, t.second);
        std::printf("{\"program\":{\"event_id\":%u,\"start\":\"%s\",\"duration\":%lld,\"title\":%s}}\n", e->eventId,
                    when, static_cast<long long>(end - start),
                    json_quote(utf8(parser.eventName, parser.eventNameLength)).c_str());
      }
      delete list;
    }
  }
  scanner.term();
  // The demuxer is stopped before it is detached, so that it no longer delivers when the factory
  // lets go of it.
  demuxer->stop();
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
  return status;
}

}  // namespace quarn::receiver_probe
