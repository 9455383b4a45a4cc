// cp-probe: the network tuner's control point from the command line, as the tuner link drives
// it in local mode (the search manager, starting on the interface of 127.0.0.1 or --address A,
// with its model table).
//
//   cp-probe find [--seconds N]             one JSON line per accepted device
//   cp-probe browse ID [--children]         the parsed records of a Browse, as JSON
//   cp-probe invoke SERVICE ACTION name=value...  [--wait N]
//                                           the action's out-arguments as JSON; with --wait,
//                                           the events of the next N seconds, one line each
//   cp-probe schedules                      the recording schedules, as JSON
//   cp-probe guide --wave tb|bs|cs [--ts ID]  the content loader fetches the wave's (or the
//                                           transport stream's) guide into the store: one JSON
//                                           line per event of the wave's channels (start
//                                           in Japan time, as the guide holds it)
//   cp-probe recordings                     the content finder's list of recordings, one JSON
//                                           line each
//   cp-probe channels --wave tb|bs|cs       the service provider's channel records, one JSON
//                                           line each
//   cp-probe scan --type channel|epg|board --waves tb,bs,cs
//                                           the scan's events until it finishes (or the tuner
//                                           cancels it: exit 1), then its stop
//   cp-probe events [--seconds N]           every provider event, one JSON line each
//   cp-probe contents                       the provider's recordings, one JSON line each
//   cp-probe program [--wave W] SID         the programme on air of the viewed service
//   cp-probe logo [--wave W] [--out F] SID  the service's logo through the provider; --out
//                                           writes its bytes to F
//   cp-probe tune --wave W --sid SID [--seconds N] --out F
//                                           the channel through the network-tuner transport
//                                           (its URL with "&transcode=no"): the player queue's
//                                           units for N seconds into F, a JSON summary (with
//                                           the longest pause between units, longest_gap_ms,
//                                           and whether the stream ended early, ended)
//   cp-probe record-quality [0-4]           sets the recording quality when given, then
//                                           prints the tuner's, as JSON
//
// SERVICE is ContentDirectory, X_ScheduledRecording or X_BriscaControl. The first accepted
// device is the one browsed and invoked; its events are subscribed. Exit 0 on success, 1 when
// the action failed, 2 for bad usage, 3 when no device was found.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <upnp/upnp.h>
#include <upnp/upnptools.h>

#include "platform/broadcast/civil_date.h"
#include "tools/testing/json_text.h"
#include "tools/testing/tuner_link.h"
#include "tv-app/network-tuner/cds_item_parser.h"
#include "tv-app/network-tuner/content_finder.h"
#include "tv-app/network-tuner/content_loader.h"
#include "tv-app/network-tuner/dev_finder.h"
#include "tv-app/network-tuner/dms_cache.h"
#include "tv-app/network-tuner/guide/epg_store.h"
#include "tv-app/network-tuner/item_parser.h"
#include "tv-app/network-tuner/xml_text.h"
#include "tools/cp-probe/provider_commands.h"
#include "tools/cp-probe/transport_commands.h"
#include "tv-app/remote/search_manager.h"
#include "tv-app/receiver/runtime/cmc.h"

namespace {

std::string json(const std::string& s) { return quarn::testing::json_quote(s); }

std::string object(const CdsItemParser::FieldList& fields, const std::vector<std::string>& lists) {
  std::string out = "{";
  for (const auto& [name, values] : fields) {
    if (out.size() > 1) out += ",";
    out += json(name) + ":";
    bool list = false;
    for (const auto& l : lists) list = list || l == name;
    if (!list) {
      out += json(values.empty() ? "" : values.front());
      continue;
    }
    out += "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + json(values[i]);
    out += "]";
  }
  return out + "}";
}

std::string device_json(const DevFinder::DmsDevice& d) {
  return "{\"udn\":" + json(d.udn) + ",\"friendlyName\":" + json(d.friendlyName) +
         ",\"manufacturer\":" + json(d.manufacturer) + ",\"modelName\":" + json(d.modelName) +
         ",\"modelNumber\":" + json(d.modelNumber) + ",\"serialNumber\":" + json(d.serialNumber) + "}";
}

// Prints every evented variable as one JSON line. While an action is under way (held) the
// lines are kept, so that the action's answer is always the first line printed: they follow
// it with release(true), or are dropped with release(false).
class PrintingObserver : public IServiceEventObserver {
 public:
  void changedStateVariable(const char* serviceId, const std::string& name,
                            const std::string& value) override {
    std::lock_guard<std::mutex> g(lock_);
    if (mode_ == kOff) return;
    const std::string line = "{\"event\":" + json(serviceId) + ",\"name\":" + json(name) +
                             ",\"value\":" + json(value) + "}\n";
    if (mode_ == kHeld) {
      held_ += line;
      return;
    }
    fputs(line.c_str(), stdout);
    fflush(stdout);
  }
  void registerResubscribe() override {}
  void hold() {
    std::lock_guard<std::mutex> g(lock_);
    held_.clear();
    mode_ = kHeld;
  }
  // Prints (print) or drops what was held; then prints every later event when print is set.
  void release(bool print) {
    std::lock_guard<std::mutex> g(lock_);
    if (print) fputs(held_.c_str(), stdout);
    fflush(stdout);
    held_.clear();
    mode_ = print ? kPrinting : kOff;
  }
  void stop() {
    std::lock_guard<std::mutex> g(lock_);
    mode_ = kOff;
  }

 private:
  enum Mode { kOff, kHeld, kPrinting };
  std::mutex lock_;
  Mode mode_ = kOff;
  std::string held_;
};

int usage() {
  fprintf(stderr,
          "usage: cp-probe [--address A] find [--seconds N]\n"
          "       cp-probe [--address A] browse ID [--children]\n"
          "       cp-probe [--address A] invoke SERVICE ACTION [name=value...] [--wait N]\n"
          "       cp-probe [--address A] schedules\n"
          "       cp-probe [--address A] guide --wave tb|bs|cs [--ts ID]\n"
          "       cp-probe [--address A] recordings\n"
          "       cp-probe [--address A] channels --wave tb|bs|cs\n"
          "       cp-probe [--address A] scan --type channel|epg|board --waves tb,bs,cs\n"
          "       cp-probe [--address A] events [--seconds N]\n"
          "       cp-probe [--address A] contents\n"
          "       cp-probe [--address A] program [--wave W] SID\n"
          "       cp-probe [--address A] logo [--wave W] [--out F] SID\n"
          "       cp-probe [--address A] tune --wave tb|bs|cs --sid SID [--seconds N] --out F\n"
          "       cp-probe [--address A] record-quality [0-4]\n");
  return 2;
}

// Waits for the first accepted device, running the main loop meanwhile: up to seconds, and at
// least 30 s whatever the listening time asked (events --seconds 3 listens 3 s, but finding the
// device and reading its descriptions can take longer on a loaded host).
bool first_device(quarn::testing::LinkDelegate& delegate, int seconds, mirsk::TunerDevice* out) {
  const bool found = quarn::testing::pump_main_until([&] { return !delegate.addedDevices().empty(); },
                                                     std::chrono::seconds(std::max(seconds, 30)));
  if (found) *out = delegate.addedDevices().front();
  return found;
}

// The out-argument names of an action, from the service description of the chosen device.
std::vector<std::string> out_arguments(DevFinder& finder, const std::string& serviceId,
                                       const char* action) {
  std::vector<std::string> names;
  char udn[256] = {}, location[1024] = {};
  if (finder.getDeviceLocation(udn, sizeof udn, location, sizeof location) != 0 || !location[0])
    return names;
  IXML_Document* desc = nullptr;
  if (UpnpDownloadXmlDoc(location, &desc) != UPNP_E_SUCCESS || !desc) return names;
  bool found = false;
  std::string base = xml_text::first_text(desc, "URLBase", &found);
  if (!found || base.empty()) base = location;
  std::string scpd;
  IXML_NodeList* services = ixmlDocument_getElementsByTagName(desc, "service");
  for (unsigned long i = 0; services && i < ixmlNodeList_length(services); ++i) {
    auto* s = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(services, i));
    const char* id = ItemParser::getElementValueByTag(s, "serviceId");
    const char* path = ItemParser::getElementValueByTag(s, "SCPDURL");
    if (id && serviceId == id && path) scpd = path;
  }
  if (services) ixmlNodeList_free(services);
  ixmlDocument_free(desc);
  char* url = nullptr;
  if (scpd.empty() || UpnpResolveURL2(base.c_str(), scpd.c_str(), &url) != UPNP_E_SUCCESS) return names;
  IXML_Document* doc = nullptr;
  const int rc = UpnpDownloadXmlDoc(url, &doc);
  free(url);
  if (rc != UPNP_E_SUCCESS || !doc) return names;
  IXML_NodeList* actions = ixmlDocument_getElementsByTagName(doc, "action");
  for (unsigned long i = 0; actions && i < ixmlNodeList_length(actions); ++i) {
    auto* a = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(actions, i));
    IXML_Node* child = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(a));
    const char* name = nullptr;
    for (; child; child = ixmlNode_getNextSibling(child))
      if (ixmlNode_getNodeName(child) && strcmp(ixmlNode_getNodeName(child), "name") == 0)
        name = xml_text::node_text(child).empty() ? nullptr : ixmlNode_getNodeValue(ixmlNode_getFirstChild(child));
    if (!name || strcmp(name, action) != 0) continue;
    IXML_NodeList* args = ixmlElement_getElementsByTagName(a, "argument");
    for (unsigned long k = 0; args && k < ixmlNodeList_length(args); ++k) {
      auto* arg = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(args, k));
      const char* dir = ItemParser::getElementValueByTag(arg, "direction");
      const char* n = ItemParser::getElementValueByTag(arg, "name");
      if (dir && n && strcmp(dir, "out") == 0) names.emplace_back(n);
    }
    if (args) ixmlNodeList_free(args);
  }
  if (actions) ixmlNodeList_free(actions);
  ixmlDocument_free(doc);
  return names;
}

void print_out(const ActionArguments& out, int rc) {
  std::string s = "{\"result\":" + std::to_string(rc);
  for (const auto& [name, value] : out) s += "," + json(name) + ":" + json(value);
  printf("%s}\n", s.c_str());
  fflush(stdout);
}

std::string item_class(IXML_Element* item) {
  const char* c = ItemParser::getElementValueByTag(item, "upnp:class");
  return c ? c : "";
}

void print_browse(const std::string& result) {
  std::vector<BzObject> containers;
  CdsItemParser::getContainerItems(result.c_str(), containers);
  std::vector<BzVideoBroadcast> broadcasts;
  std::vector<BzVideoItem> recordings;
  CdsItemParser::getVideoBroadcasts(result.c_str(), broadcasts);
  CdsItemParser::getVideoItems(result.c_str(), recordings, false);
  // The class of each item with an id, in document order, picks its record.
  std::vector<std::string> classes;
  if (IXML_Document* doc = ixmlParseBuffer(result.c_str())) {
    IXML_NodeList* items = ixmlDocument_getElementsByTagName(doc, "item");
    for (unsigned long i = 0; items && i < ixmlNodeList_length(items); ++i) {
      auto* e = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(items, i));
      if (ixmlElement_getAttribute(e, "id")) classes.push_back(item_class(e));
    }
    if (items) ixmlNodeList_free(items);
    ixmlDocument_free(doc);
  }
  const std::vector<std::string> lists{"upnp_genre", "arib_longDescription", "arib_videoComponentType",
                                       "arib_audioComponentType", "bz_affiliationID"};
  std::string out = "{\"containers\":[";
  for (size_t i = 0; i < containers.size(); ++i)
    out += (i ? "," : "") + object(CdsItemParser::fieldsOf(containers[i]), lists);
  out += "],\"items\":[";
  for (size_t i = 0; i < classes.size() && i < broadcasts.size(); ++i) {
    out += i ? "," : "";
    if (classes[i] == "object.item.videoItem.videoBroadcast")
      out += object(CdsItemParser::fieldsOf(broadcasts[i]), lists);
    else if (classes[i].rfind("object.item.videoItem", 0) == 0)
      out += object(CdsItemParser::fieldsOf(recordings[i]), lists);
    else
      out += object(CdsItemParser::fieldsOf(static_cast<const BzObject&>(broadcasts[i])), lists);
  }
  printf("%s]}\n", out.c_str());
}

void print_schedules(const std::string& result) {
  std::vector<BzRecordSchedule> list;
  XsrsItemParser::getRecordSchedules(result.c_str(), list);
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    const BzRecordSchedule& r = list[i];
    const std::pair<const char*, const std::string*> f[] = {
        {"id", &r.id}, {"class", &r.upnp_class}, {"title", &r.title}, {"label", &r.label},
        {"desiredPriority", &r.desiredPriority}, {"desiredRecordQuality", &r.desiredRecordQuality},
        {"scheduledEventID", &r.scheduledEventID}, {"scheduledNetworkID", &r.scheduledNetworkID},
        {"scheduledTransportStreamID", &r.scheduledTransportStreamID},
        {"scheduledServiceID", &r.scheduledServiceID}, {"arib:objectType", &r.arib_objectType},
        {"scheduledStartDateTime", &r.scheduledStartDateTime}, {"scheduledDuration", &r.scheduledDuration},
        {"totalDesiredRecordCount", &r.totalDesiredRecordCount}, {"timeMigration", &r.timeMigration},
        {"scheduleState", &r.scheduleState}, {"currentRecordCount", &r.currentRecordCount},
        {"failRecordCount", &r.failRecordCount}, {"failRecordState", &r.failRecordState},
        {"repeatDayOfTheWeek", &r.repeatDayOfTheWeek}, {"keyword", &r.keyword},
        {"genreCode", &r.genreCode}, {"detachableRec", &r.detachableRec},
        {"useCloudStorage", &r.useCloudStorage}};
    out += i ? ",{" : "{";
    for (size_t k = 0; k < sizeof f / sizeof f[0]; ++k)
      out += (k ? "," : "") + json(f[k].first) + ":" + json(*f[k].second);
    out += "}";
  }
  printf("%s]\n", out.c_str());
}


// UTF-16LE bytes as UTF-8, to the first NUL (the guide's texts end with one).
std::string utf8_of(const uint8_t* bytes, size_t length) {
  std::string out;
  for (size_t i = 0; i + 1 < length; i += 2) {
    uint32_t cp = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8;
    if (cp == 0) break;
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < length) {
      const uint32_t low = uint32_t(bytes[i + 2]) | uint32_t(bytes[i + 3]) << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | cp >> 12), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | cp >> 18), out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// A guide event's start as the store holds it: the guide stream's times are Japan time
// already (the tuner server's clock), so they are printed with no zone offset.
std::string storedTimeText(int64_t seconds) {
  const quarn::broadcast::CivilDateTime c = quarn::broadcast::split_seconds(seconds);
  char b[40];
  snprintf(b, sizeof b, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(c.date.year), c.date.month, c.date.day,
           c.hour, c.minute, c.second);
  return b;
}

struct GuideDone {
  std::mutex lock;
  int loads = 0;
  static void loaded(void* self, _ContentLoaderEventArg) {
    auto* d = static_cast<GuideDone*>(self);
    std::lock_guard<std::mutex> g(d->lock);
    ++d->loads;
  }
  int count() {
    std::lock_guard<std::mutex> g(lock);
    return loads;
  }
};

// Browses the wave's channel container into the cache, has the loader fetch its guide and
// prints the broadcast events of the wave's services.
int run_guide(DevFinder& finder, int wave, uint16_t ts, int seconds) {
  DmsCacheManager cache;
  ActionArguments out{{"Result", ""}, {"NumberReturned", ""}, {"TotalMatches", ""}, {"UpdateID", ""}};
  const CdsContainerType container = CdsContainerType(kCdsTerrestrial + wave - 1);
  if (int rc = finder.browseDirectChildren(std::to_string(container).c_str(), 0, 0, "*", out); rc != 0) {
    fprintf(stderr, "cp-probe: the channel list cannot be read: %d\n", rc);
    return 1;
  }
  cache.update(container, out[0].second.c_str(), out[3].second.c_str(), 0, false);
  std::vector<BzVideoBroadcast> channels;
  cache.getChannelList(channels, wave == 3 ? 4 : wave);
  ContentLoader loader;
  GuideDone done;
  loader.init(&cache, &GuideDone::loaded, &done, finder.actionLock(), finder.isViaTunnel(), 0);
  // Through the tunnel a whole wave comes as one load per transport stream.
  int expected = 1;
  if (ts == 0 && finder.isViaTunnel()) {
    std::vector<std::string> seen;
    for (const auto& c : channels) {
      bool dup = false;
      for (const auto& t : seen) dup = dup || t == c.bz_transportStreamID;
      if (!dup) seen.push_back(c.bz_transportStreamID);
    }
    expected = int(seen.size());
  }
  loader.downloadEpg(ContentLoader::BroadcastType(wave), ts);
  for (int i = 0; i < seconds * 10 && done.count() < expected; ++i) cmc_time_sleep(100);
  loader.term();
  if (done.count() < expected) {
    fprintf(stderr, "cp-probe: no guide was loaded within %d s\n", seconds);
    return 1;
  }
  std::vector<uint16_t> services;
  for (const auto& c : channels) {
    const uint16_t sid = uint16_t(strtoul(c.bz_serviceID.c_str(), nullptr, 16));
    bool dup = false;
    for (uint16_t s : services) dup = dup || s == sid;
    if (!dup) services.push_back(sid);
  }
  for (uint16_t sid : services) {
    NtEpgService* service = nullptr;
    if (NtEpg_DRTPF_Model_EPG_GetEpgService(uint8_t(wave), sid, &service) != 0) continue;
    if (NtEpgEvent* first = service->first) {
      NtEpgEvent* e = first;
      do {
        if (e->event_id_state != 0)
          printf("{\"service_id\":%u,\"event_id\":%u,\"start\":%s,\"duration\":%d,\"name\":%s}\n",
                 e->service_id, e->event_id, json(storedTimeText(e->start)).c_str(), e->duration,
                 json(e->name ? utf8_of(e->name, e->name_length) : "").c_str());
        e = e->next;
      } while (e && e != first);
    }
    NtEpg_DRTPF_Model_EPG_ReleaseEpgService(uint8_t(wave));
  }
  fflush(stdout);
  return 0;
}

// The base finder reads the recordings container once; one line per recording.
int run_recordings(DevFinder& finder) {
  DmsCacheManager cache;
  ContentFinder contents;
  contents.init(&finder, &cache, nullptr, nullptr);
  contents.update("20", 0);
  contents.flush();
  contents.term();
  BzRecContainer& c = cache.storageSystem().recordings;
  Lock l(c.lock);
  if (c.updateId == "-1") {
    fprintf(stderr, "cp-probe: the recordings could not be read\n");
    return 1;
  }
  for (const BzVideoItem& item : c.items) printf("%s\n", object(CdsItemParser::fieldsOf(item), {}).c_str());
  fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string address = "127.0.0.1";
  if (args.size() >= 2 && args[0] == "--address") {
    address = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  const std::string mode = args[0];
  int seconds = 6, wait = 0;
  bool children = false;
  int wave = 0;
  uint16_t ts = 0;
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--seconds" && i + 1 < args.size()) seconds = atoi(args[++i].c_str());
    else if (args[i] == "--wave" && i + 1 < args.size()) {
      const std::string w = args[++i];
      wave = w == "tb" ? 1 : w == "bs" ? 2 : w == "cs" ? 3 : -1;
    } else if (args[i] == "--ts" && i + 1 < args.size()) ts = uint16_t(strtoul(args[++i].c_str(), nullptr, 0));
    else if (args[i] == "--wait" && i + 1 < args.size()) wait = atoi(args[++i].c_str());
    else if (args[i] == "--children") children = true;
    else rest.push_back(args[i]);
  }
  if (is_transport_mode(mode)) {
    const int rc = run_transport(address, mode, rest, wave, seconds);
    return rc == 2 ? usage() : rc;
  }
  if (mode != "find" && mode != "browse" && mode != "invoke" && mode != "schedules" && mode != "guide" &&
      mode != "recordings" && !is_provider_mode(mode))
    return usage();
  if (mode == "channels" && wave <= 0) return usage();
  if (mode == "guide" && wave <= 0) return usage();
  if ((mode == "browse" && rest.size() != 1) || (mode == "invoke" && rest.size() < 2)) return usage();

  auto finder = std::make_shared<DevFinder>();
  // The search manager in local mode, starting on the interface of the address.
  quarn::testing::search_on(address);
  std::unique_ptr<ServiceEventObserver> provider;
  if (is_provider_mode(mode)) provider = std::make_unique<ServiceEventObserver>();
  quarn::testing::LinkTransport transport(finder, provider.get());
  quarn::testing::LinkDelegate delegate;
  auto manager = mirsk::BZSearchManager::create();
  manager->setConnectionDelegate(&delegate);
  manager->setNativeTransportImpl(&transport);
  if (!delegate.failed().empty()) {
    fprintf(stderr, "cp-probe: the control point cannot start on %s: %d\n", address.c_str(),
            delegate.failed().front());
    return 1;
  }
  int status = 0;
  if (mode == "find") {
    std::vector<std::string> printed;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& found : delegate.addedDevices()) {
        bool seen = false;
        for (const auto& p : printed) seen = seen || p == found.udn();
        DevFinder::DmsDevice d;
        if (seen || !quarn::testing::device_record(*finder, found, &d)) continue;
        printed.emplace_back(found.udn());
        printf("%s\n", device_json(d).c_str());
        fflush(stdout);
      }
      quarn::testing::pump_main_until([] { return false; }, std::chrono::milliseconds(100));
    }
  } else {
    PrintingObserver observer;
    mirsk::TunerDevice device;
    if (!first_device(delegate, seconds, &device)) {
      fprintf(stderr, "cp-probe: no accepted device within %d s\n", std::max(seconds, 30));
      manager->term();
      return 3;
    }
    if (is_provider_mode(mode)) {
      // events listens for as long as asked; the others wait at least 30 s for their answers.
      status = run_provider(mode, *manager, *provider, device, rest, wave,
                            mode == "events" || seconds >= 30 ? seconds : 30);
      manager->term();
      return status;
    }
    // The other modes subscribe an observer of their own to the device's events.
    manager->stop();
    if (int rc = finder->subscribeStateVariables(&observer, device.udn().c_str(), nullptr); rc != 0)
      fprintf(stderr, "cp-probe: subscribing failed: %d\n", rc);
    ActionArguments out{{"Result", ""}, {"NumberReturned", ""}, {"TotalMatches", ""}, {"UpdateID", ""}};
    int rc = 0;
    if (mode == "guide") {
      status = run_guide(*finder, wave, ts, seconds < 30 ? 30 : seconds);
    } else if (mode == "recordings") {
      status = run_recordings(*finder);
    } else if (mode == "browse") {
      rc = children ? finder->browseDirectChildren(rest[0].c_str(), 0, 0, "*", out)
                    : finder->browseMetadata(rest[0].c_str(), out);
      if (rc == 0) print_browse(out[0].second);
    } else if (mode == "schedules") {
      rc = finder->browseRecordSchedules(0, 0, out);
      if (rc == 0) print_schedules(out[0].second);
    } else {
      const std::string service = rest[0] == "ContentDirectory" ? DevFinder::kContentDirectory
                                  : finder->vendorServiceId(rest[0].c_str());
      ActionArguments in;
      for (size_t i = 2; i < rest.size(); ++i) {
        const size_t eq = rest[i].find('=');
        if (eq == std::string::npos) return usage();
        in.emplace_back(rest[i].substr(0, eq), rest[i].substr(eq + 1));
      }
      out.clear();
      for (const auto& name : out_arguments(*finder, service, rest[1].c_str())) out.emplace_back(name, "");
      // Events of the action itself (a scan's first updates) come with --wait, after its answer.
      observer.hold();
      rc = finder->invoke(nullptr, service.c_str(), rest[1].c_str(), in, out);
      print_out(out, rc);
      observer.release(wait > 0);
      for (int i = 0; i < wait * 10; ++i) cmc_time_sleep(100);
      observer.stop();
    }
    if (rc != 0) {
      fprintf(stderr, "cp-probe: the action failed: %d\n", rc);
      status = 1;
    }
    finder->unsubscribeStateVariables(nullptr, nullptr);
  }
  manager->term();
  return status;
}
