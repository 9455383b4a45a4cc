#include "tuner-server/media-server/dms/dms_app.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/framing/proxy_link.h"
#include "tuner-server/proxy/cds_records.h"
#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace quarn::dms_app {

using media_server::ActionArgs;
using media_server::ActionResult;
using media_server::DidlObject;
using media_server::DidlResource;
using TunerIFProxy::DataSerializer;

namespace {

// UPnP errors of the content directory.
constexpr int kNoSuchObject = 701;
constexpr int kInvalidArgs = 402;
constexpr int kActionFailed = 501;
constexpr int kNotAuthorized = 606;

struct ContainerInfo {
  const char* id;
  const char* title;
  uint8_t source;  // channel containers: the input source; 0 otherwise
};
const ContainerInfo kContainers[] = {
    {"10", "TB", 1},        {"11", "BS", 2},          {"12", "CS", 3},
    {"20", "REC", 0},       {"30", "EMM", 0},         {"31", "MESSAGE", 0},
    {"32", "INFO", 0},      {"33", "STATE", 0},       {"34", "NONE_TS", 0},
};
constexpr const char* kRecordingsContainer = "20";
const ContainerInfo* container(const std::string& id) {
  for (const ContainerInfo& c : kContainers)
    if (id == c.id) return &c;
  return nullptr;
}

// The TV application's control point browses the channel containers of every model but a few
// older ones through the shared-event objects "SHOWSHAREDEVENT/10" to "SHOWSHAREDEVENT/12";
// they name the same containers as "10" to "12".
std::string ChannelContainerAlias(const std::string& id) {
  static const std::string kPrefix = "SHOWSHAREDEVENT/";
  if (id.compare(0, kPrefix.size(), kPrefix) != 0) return id;
  const std::string rest = id.substr(kPrefix.size());
  const ContainerInfo* c = container(rest);
  return c && c->source != 0 ? rest : id;
}

const char* object_type(uint32_t source) {
  return source == 1 ? "ARIB_TB" : source == 2 ? "ARIB_BS" : "ARIB_CS";
}

// The protocol of the one resource of each channel and title: the TV application's control
// point takes the resource whose protocolInfo is exactly this, and a channel's URL only from
// an item with a single resource.
constexpr const char* kControlPointProtocol = "http-get:*:video/X-bzd1:*";

// The tuner server's storage state (0 none, 1 not formatted, 2 ready, 3 detecting) in the
// words of the versatile state, which the control point also reads in the tuner information.
const char* storage_state_word(uint32_t state) {
  switch (state) {
    case 1: return "UNINITIALIZED";
    case 2: return "READY";
    case 3: return "DETECTING";
    default: return "UNCONNECTED";
  }
}

// Ids and codes as the control point reads them: hexadecimal with "0x".
std::string hex(uint32_t value, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*x", digits, value);
  return b;
}

// A date-time of seven 32-bit numbers as year-month-dayThh:mm:ss.
std::string date_time(const uint8_t raw[28]) {
  int32_t t[7];
  std::memcpy(t, raw, sizeof t);
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", t[0], t[1], t[2], t[3], t[4], t[5]);
  return b;
}

// The programme fields of a channel's present event or a title's description, when present.
void Programme(const VideoEPGBaseProperty& e, const VideoBZStreamProperty& bz,
               media_server::DidlObject* o) {
  if (!e.f1) return;
  o->properties.push_back({"upnp:scheduledStartTime", date_time(e.f2a)});
  if (static_cast<int32_t>(e.f3) >= 0) o->properties.push_back({"upnp:scheduledEndTime", date_time(e.f2b)});
  if (!e.f4.empty()) o->properties.push_back({"dc:description", e.f4});
  for (const std::string& item : e.f5) o->properties.push_back({"arib:longDescription", item});
  o->properties.push_back({"upnp:rating", std::to_string(e.f6)});
  for (uint8_t v : e.f7) o->properties.push_back({"arib:videoComponentType", std::to_string(v)});
  for (const auto& a : e.f8) o->properties.push_back({"arib:audioComponentType", std::to_string(a.b[0])});
  o->properties.push_back({"arib:captionInfo", e.f10[2] ? "1" : "0"});
  if (bz.w7 >> 24) o->properties.push_back({"bz:genreCode", hex(bz.w7 & 0xFFFFFF, 6)});
  if (bz.h8) o->properties.push_back({"bz:presentEventID", hex(bz.h8, 4)});
  if (bz.h9) o->properties.push_back({"bz:followingEventID", hex(bz.h9, 4)});
}

bool parse_uint(const std::string& s, uint32_t* out, int base = 10) {
  if (s.empty() || s.size() > 10) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, base);
  if (!end || *end || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace


void ParseConfigText(const std::string& text, Settings* s) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon), value = line.substr(colon + 1);
    uint32_t n = 0;
    if (key == "HttpdPort" && parse_uint(value, &n) && n > 0 && n < 65536)
      s->httpd_port = static_cast<uint16_t>(n);
    else if (key == "MaxConn" && parse_uint(value, &n) && n > 0 && n < 64)
      s->max_connections = static_cast<int>(n);
    else if (key == "ServerName" && !value.empty())
      s->server_name = value;
  }
}

bool MediaServerApp::Start(const std::function<Settings()>& load_settings,
                           const std::atomic<bool>& stop, std::string* error) {
  // Tuner server 0 serves its proxy once its start-up has released the media-server task.
  while (!stop && cds_.Open(TUNER_IF_PROXY_TYPE_CONTENT_DIRECTORY_INFORMATION) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (stop) return false;
  while (!stop && vdir_.Open(TUNER_IF_PROXY_TYPE_VIRTUAL_DIRECTORY) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (stop) return false;
  vendor_.Open(TUNER_IF_PROXY_TYPE_X_BRISCA_CONTROL);
  settings_ = load_settings();
  DataSerializer reply;
  cds_.Call(TunerIFProxy::kCdsInitialize, reply);

  // The updates arrive on the listener's own thread, which acknowledges each at once and
  // only then counts it: the tuner server waits for the answer with its manager lock held.
  listener_ = std::make_unique<dms::CallbackListener>(
      dms::CallbackListener::kContainerUpdates, "cdsi_event_notify_" + std::to_string(::getpid()));
  listener_->set_sink([this](const dms::CallbackListener::Message& m) { OnContainerUpdate(m.text); });
  if (!listener_->Start()) {
    if (error) *error = "cannot listen on " + listener_->path();
    return false;
  }
  uint32_t r = dms::SetContainerUpdateCallback(cds_, listener_->path());
  if (r != 0) std::fprintf(stderr, "quarn-dms: container updates not registered (%u)\n", r);
  // Instance 1's recordings: only its recordings container is counted (its broadcast and
  // information containers are instance 0's to announce).
  listener1_ = std::make_unique<dms::CallbackListener>(
      dms::CallbackListener::kContainerUpdates, "cdsi1_event_notify_" + std::to_string(::getpid()));
  listener1_->set_sink([this](const dms::CallbackListener::Message& m) {
    if (m.text == kRecordingsContainer) OnContainerUpdate(m.text);
  });
  if (listener1_->Start()) {
    {
      std::lock_guard<std::mutex> lock(follow1_lock_);
      follow1_stop_ = false;
    }
    follow1_ = std::thread([this] { FollowSecondInstance(); });
  } else {
    std::fprintf(stderr, "quarn-dms: cannot listen on %s\n", listener1_->path().c_str());
    listener1_.reset();
  }
  // Changes of the reservation list come as events of type 256 with the new update id.
  schedule_.Open(TUNER_IF_PROXY_TYPE_X_SCHEDULED_RECORDING);
  schedule_events_ = std::make_unique<dms::CallbackListener>(
      dms::CallbackListener::kEvents, "x_sched_rec_event_notify_" + std::to_string(::getpid()));
  schedule_events_->set_sink([this](const dms::CallbackListener::Message& m) {
    if (m.type != TunerIFProxy::kScheduleStateChangeEvent) return;
    {
      std::lock_guard<std::mutex> lock(lock_);
      state_change_ = m.text;
    }
    upnp_.Notify(kScheduledRecording, {{"StateChange", m.text}});
  });
  if (schedule_events_->Start() && schedule_.is_open()) {
    std::lock_guard<std::mutex> lock(schedule_lock_);
    if (const uint32_t e = dms::RegisterEventCallback(schedule_, schedule_events_->path()); e != 0)
      std::fprintf(stderr, "quarn-dms: reservation changes not registered (%u)\n", e);
  }

  http_.SetStreamSource({"/live.", "/livenotrace.", "/rec."},
                        [this](const media_server::StreamRequest& request,
                               media_server::StreamResponse* response) {
                          return OpenStream(request, response);
                        });
  const std::vector<std::string> files = {"/epg/", "/logo/", "/thumbnail/"};
  const media_server::HttpFileServer::Source file_source =
      [this](const std::string& path, std::string* body, std::string* type, int* status) {
        return VirtualFile(path, body, type, status);
      };
  if (!http_.Start(settings_.listen_address, settings_.httpd_port, settings_.max_connections,
                   files, file_source, error))
    return false;

  media_server::DeviceConfig device;
  device.address = settings_.listen_address;
  device.udn = Udn();
  device.friendly_name = settings_.server_name;
  device.model_name = settings_.model_name.empty() ? ProductName() : settings_.model_name;
  device.model_number = device.model_name;
  device.firmware_version = QUARN_VERSION;
  // The files on the device's port too: a viewer away reaches the tuner through a tunnel to
  // this port and asks there for the resources the content directory publishes.
  device.file_prefixes = files;
  device.file_source = file_source;
  const std::string domain = "urn:" + settings_.vendor_domain;
  device.extra_services.push_back({kScheduledRecording, domain + ":service:X_ScheduledRecording:1",
                                   domain + ":serviceId:X_ScheduledRecording",
                                   ScheduledRecordingScpd()});
  device.extra_services.push_back({kBriscaControl, domain + ":service:X_BriscaControl:1",
                                   domain + ":serviceId:X_BriscaControl", BriscaControlScpd()});
  // The interface may not be up yet (or not any more): try again every 2 s rather than end,
  // which would make the launcher restart every process.
  for (bool said = false; !upnp_.Start(device, this, error);) {
    if (!said) std::fprintf(stderr, "quarn-dms: %s; trying again\n", error ? error->c_str() : "");
    said = true;
    for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (stop) return false;
  }
  std::printf("quarn-dms: %s on %s, files on port %u\n", device.udn.c_str(),
              upnp_.description_url().c_str(), http_.port());
  std::fflush(stdout);
  started_ = true;
  return true;
}

void MediaServerApp::FollowSecondInstance() {
  size_t closed = 0;
  std::unique_lock<std::mutex> lock(follow1_lock_);
  while (!follow1_stop_) {
    lock.unlock();
    bool registered = cds1_.is_open();
    if (!registered && cds1_.Open(TUNER_IF_PROXY_TYPE_CONTENT_DIRECTORY_INFORMATION, 1) == 0) {
      registered = dms::SetContainerUpdateCallback(cds1_, listener1_->path()) == 0;
      if (!registered) cds1_.Close();
    }
    // Registered: instance 1 closes its callback connection when it ends, and is then
    // connected again once it serves again.
    if (registered && listener1_->WaitForClosed(closed + 1, 1000)) {
      ++closed;
      cds1_.Close();
    }
    lock.lock();
    if (!registered) follow1_wake_.wait_for(lock, std::chrono::seconds(1), [this] { return follow1_stop_; });
  }
}

void MediaServerApp::Stop() {
  {
    std::lock_guard<std::mutex> lock(follow1_lock_);
    follow1_stop_ = true;
  }
  follow1_wake_.notify_all();
  if (follow1_.joinable()) follow1_.join();
  if (cds1_.is_open() && listener1_) dms::SetContainerUpdateCallback(cds1_, "");
  cds1_.Close();
  if (listener1_) listener1_->Stop();
  listener1_.reset();
  upnp_.Stop();
  http_.Stop();
  if (cds_.is_open() && listener_) dms::SetContainerUpdateCallback(cds_, "");
  if (listener_) listener_->Stop();  // removes its socket
  listener_.reset();
  if (schedule_.is_open() && schedule_events_) dms::UnregisterEventCallback(schedule_);
  if (schedule_events_) schedule_events_->Stop();
  schedule_events_.reset();
  schedule_.Close();
  cds_.Close();
  vdir_.Close();
  vendor_.Close();
  started_ = false;
}

std::string MediaServerApp::Udn() {
  // The server id the vendor control gives, else the machine's id.
  if (vendor_.is_open()) {
    DataSerializer reply;
    if (vendor_.Call(TunerIFProxy::kBcGetUDN, reply) == 0) {
      std::string udn;
      if (reply.ReadCString(udn) && !udn.empty())
        return udn.rfind("uuid:", 0) == 0 ? udn : "uuid:" + udn;
    }
  }
  char id[64] = {};
  MacPD_getPlatformUUID(id, sizeof id);
  std::string s = id;
  if (s.empty()) s = "00000000-0000-0000-0000-000000000000";
  return "uuid:" + s;
}

std::string MediaServerApp::ProductName() {
  // The product information of the tuner server's initial settings.
  DataSerializer reply;
  TunerInfoProperty info;
  if (cds_.Call(TunerIFProxy::kCdsGetTunerInfoProperty, reply) == 0 &&
      TunerIFProxy::ReadRecord(reply, info) && !info.f2.empty() && info.f2 != "Unknown")
    return info.f2;
  return "NTX-M100";
}

std::string MediaServerApp::ProtocolInfoList() {
  dms::Request r;
  r.text("").put(uint16_t(0));
  DataSerializer reply;
  cds_.Call(TunerIFProxy::kCdsGetProtocolInfoStringList, r, reply);
  std::string info;
  reply.ReadCString(info);
  // The resources carry the protocol the control point looks for.
  return info.empty() ? kControlPointProtocol : info + "," + kControlPointProtocol;
}

void MediaServerApp::OnContainerUpdate(const std::string& container) {
  uint32_t dummy = 0;
  if (container.empty() || !parse_uint(container, &dummy)) return;
  std::vector<std::pair<std::string, std::string>> vars;
  {
    std::lock_guard<std::mutex> lock(lock_);
    ++system_update_id_;
    uint32_t n = ++container_update_ids_[container];
    vars.push_back({"ContainerUpdateIDs", container + "," + std::to_string(n)});
    vars.push_back({"SystemUpdateID", std::to_string(system_update_id_)});
  }
  std::printf("quarn-dms: container %s changed (%s)\n", container.c_str(), vars[0].second.c_str());
  std::fflush(stdout);
  upnp_.Notify(media_server::kContentDirectory, vars);
}

std::string MediaServerApp::ContainerUpdateIDs_locked() const {
  std::string out;
  for (const auto& [id, n] : container_update_ids_) {
    if (!out.empty()) out += ",";
    out += id + "," + std::to_string(n);
  }
  return out;
}

// The recordings container answers its own update id, the one ContainerUpdateIDs announces
// for it: the control point reads the container for an announced id and drops the read when
// the container answers another id (it takes the answer as a change made while it read), so a
// deletion or a finished recording reached its list only by its 10 s poll whenever any other
// container had changed since. Every other object answers SystemUpdateID, which moves with
// every change: the control point's channel, information and state lists are also read
// without an announcement (at its start, after a scan) and kept only under an id they have
// not stored yet.
uint32_t MediaServerApp::BrowseUpdateId_locked(const std::string& id) const {
  if (id != kRecordingsContainer) return system_update_id_;
  const auto it = container_update_ids_.find(id);
  return it == container_update_ids_.end() ? 0 : it->second;
}

std::vector<std::pair<std::string, std::string>> MediaServerApp::EventedState(
    const std::string& service) {
  if (service == media_server::kContentDirectory) {
    std::lock_guard<std::mutex> lock(lock_);
    return {{"SystemUpdateID", std::to_string(system_update_id_)},
            {"ContainerUpdateIDs", ContainerUpdateIDs_locked()}};
  }
  if (service == kScheduledRecording) {
    std::lock_guard<std::mutex> lock(lock_);
    return {{"StateChange", state_change_}};
  }
  if (service == kBriscaControl) return {};
  return {{"SourceProtocolInfo", ProtocolInfoList()},
          {"SinkProtocolInfo", ""},
          {"CurrentConnectionIDs", "0"}};
}

bool MediaServerApp::VirtualFile(const std::string& path, std::string* body, std::string* type,
                                 int* status) {
  dms::Request r;
  r.text(path.substr(1));  // "epg/bs/0x4010": the name the virtual directory parses
  DataSerializer reply;
  if (vdir_.Call(TunerIFProxy::kVdGetFile, r, reply) != 0) {
    // A published thumbnail that the tuner server does not hand out (a failed read, or one
    // above its size limit) is a failure of the server, not a missing file.
    if (path.rfind("/thumbnail/", 0) == 0) *status = 501;
    return false;
  }
  std::vector<uint8_t> bytes = reply.Bytes();
  body->assign(bytes.begin(), bytes.end());
  *type = path.rfind("/logo/", 0) == 0        ? "image/png"
          : path.rfind("/thumbnail/", 0) == 0 ? "image/jpeg"
                                              : "application/octet-stream";
  return true;
}

// ---- Content directory ----

std::string MediaServerApp::UrlHost(const media_server::ControlPeer& peer) const {
  // The address the control point connected to: the listening address for the LAN, 127.0.0.1
  // for the tuner's end of a remote-viewing tunnel, whose far end then reaches the same port
  // through its own tunnel (the stream URL's port replaced by its local one).
  if (peer.local.ss_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer.local);
    if (in->sin_addr.s_addr != 0 && ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
  }
  return settings_.listen_address;
}

bool MediaServerApp::ChildrenOf(const std::string& id, const std::string& host, std::vector<DidlObject>* out,
                                int* error) {
  out->clear();
  const uint16_t port = http_.port();
  if (id == "0") {
    for (const ContainerInfo& c : kContainers) {
      DidlObject o;
      o.id = c.id;
      o.parent_id = "0";
      o.container = true;
      o.title = c.title;
      o.upnp_class = "object.container";
      out->push_back(o);
    }
    return true;
  }
  const ContainerInfo* c = container(id);
  if (!c) {
    *error = kNoSuchObject;
    return false;
  }
  if (c->source != 0) {
    dms::Request r;
    uint8_t block[TunerIFProxy::kCdsBroadcastBlockSize] = {};
    std::memcpy(block + 4, &port, 2);
    block[8] = c->source;
    uint32_t all = 1;
    std::memcpy(block + 12, &all, 4);
    std::memcpy(block + 28, &port, 2);
    uint8_t snapshot[20] = {};
    uint16_t none = 0xFFFF;
    std::memcpy(snapshot + 2, &none, 2);
    r.bytes(block, sizeof block).text(host).text(host).bytes(snapshot, sizeof snapshot);
    DataSerializer reply;
    uint32_t result = cds_.Call(TunerIFProxy::kCdsGetVideoBroadcastProperty, r, reply);
    std::vector<VideoBroadcastProperty> list;
    if (result != 0 || !TunerIFProxy::ReadRecordList(reply, list)) {
      // No channel list yet (no scan): an empty container.
      return true;
    }
    for (const VideoBroadcastProperty& v : list) {
      DidlObject o;
      char oid[32];
      std::snprintf(oid, sizeof oid, "%s_%04x", c->id, v.bz.w5 & 0xFFFF);
      o.id = oid;
      o.parent_id = c->id;
      o.title = v.f1;
      o.upnp_class = "object.item.videoItem.videoBroadcast";
      o.properties.push_back({"arib:objectType", object_type(v.f4)});
      o.properties.push_back({"upnp:channelName", v.f5});
      o.properties.push_back({"upnp:channelNr", std::to_string(v.f6a * 10)});
      o.properties.push_back({"upnp:icon", v.icon.t1});
      Programme(v.epg, v.bz, &o);
      o.properties.push_back({"bz:epg", v.bz.t1});
      o.properties.push_back({"bz:networkID", hex(v.network_id, 4)});
      o.properties.push_back({"bz:transportStreamID", hex(v.bz.h3, 4)});
      o.properties.push_back({"bz:serviceID", hex(v.bz.w5, 4)});
      o.properties.push_back({"bz:serviceType", hex(v.bz.h6, 2)});
      // A live resource that says "transcode=no" carries the broadcast's own stream, whose
      // full-segment video is MPEG-2: the control point then plays it with the MPEG-2 decoder
      // instead of the transcoder's H.264 one (which shows no picture of it).
      const bool untranscoded = !v.res.empty() && v.res.front().t1.find("transcode=no") != std::string::npos;
      o.properties.push_back({"bz:originalMpeg2", untranscoded ? "1" : "0"});
      // The channel's frequency in MHz, as the live URL gives it (0: the list keeps none).
      if (v.f6e) o.properties.push_back({"bz:frequency", std::to_string(v.f6e)});
      if (!v.bz.t4.empty()) o.properties.push_back({"bz:transportStreamName", v.bz.t4});
      // The tuner's reading, for the service being played only.
      o.properties.push_back({"upnp:tuned", v.tuned ? "1" : "0"});
      if (v.tuned && v.f9c) {
        o.properties.push_back({"upnp:signalStrength", std::to_string(v.level)});
        o.properties.push_back({"upnp:signalLocked", v.f9b ? "1" : "0"});
      }
      // One resource, in the protocol the TV application's control point looks for.
      for (const auto& res : v.res) o.resources.push_back({res.t1, kControlPointProtocol, "", ""});
      if (o.resources.size() > 1) o.resources.resize(1);
      out->push_back(std::move(o));
    }
    return true;
  }
  if (id == "20") {
    dms::Request r;
    uint8_t block[TunerIFProxy::kCdsItemBlockSize] = {};
    std::memcpy(block + 4, &port, 2);
    std::memcpy(block + 20, &port, 2);
    r.bytes(block, sizeof block).text(host).text(host);
    DataSerializer reply;
    std::vector<VideoItemProperty> list;
    if (cds_.Call(TunerIFProxy::kCdsGetVideoItemProperty, r, reply) != 0 ||
        !TunerIFProxy::ReadRecordList(reply, list))
      return true;
    for (const VideoItemProperty& v : list) {
      DidlObject o;
      o.id = "20_" + std::to_string(v.object_id);
      o.parent_id = "20";
      o.restricted = false;
      o.title = v.f2;
      o.upnp_class = "object.item.videoItem";
      o.properties.push_back({"arib:objectType", object_type(v.f4)});
      o.properties.push_back({"upnp:channelName", v.f5});
      o.properties.push_back({"upnp:icon", v.icon.t1});
      Programme(v.epg, v.bz, &o);
      // The recording's date, which the TV application lists it by: when it started.
      if (v.epg.f1) o.properties.push_back({"dc:date", date_time(v.epg.f2a)});
      o.properties.push_back({"bz:transportStreamID", hex(v.bz.h3, 4)});
      o.properties.push_back({"bz:serviceID", hex(v.bz.w5, 4)});
      o.properties.push_back({"bz:protection", v.f11a ? "1" : "0"});
      o.properties.push_back({"bz:label", v.f12});
      o.properties.push_back({"bz:recordedQuality", v.f10a});
      o.properties.push_back({"bz:recordedSize", v.f10b});
      // Being recorded: the tuner server's recording flag stays set after the end (it follows
      // the device's reread flag), so a title whose length is written is finished.
      const bool lengthWritten = !v.res.empty() && v.res.front().w5 > 0;
      o.properties.push_back({"bz:recordingState", v.f14 && !lengthWritten ? "1" : "0"});
      for (const auto& t : v.thumbnails) o.properties.push_back({"bz:thumbnail", t.t1});
      // The resource's size is the title's in bytes once its recording has ended (what its URL
      // answers); the resource record carries none (0), which would say an empty title.
      const bool sized = lengthWritten && !v.f10b.empty() && v.f10b != "0";
      for (const auto& res : v.res)
        o.resources.push_back({res.t1, kControlPointProtocol, ResourceDuration(res.w5), sized ? v.f10b : ""});
      if (o.resources.size() > 1) o.resources.resize(1);
      out->push_back(std::move(o));
    }
    return true;
  }
  return InformationItems(c->id, out);
}

// The information containers: mail, messages, the tuner's information and state objects.
bool MediaServerApp::InformationItems(const std::string& parent, std::vector<DidlObject>* out) {
  auto item = [&](const std::string& suffix, const std::string& title, const char* cls) {
    DidlObject o;
    o.id = parent + "_" + suffix;
    o.parent_id = parent;
    o.title = title;
    o.upnp_class = cls;
    return o;
  };
  const auto date = date_time;
  DataSerializer reply;
  if (parent == "30") {
    std::vector<EmmMailProperty> list;
    if (cds_.Call(TunerIFProxy::kCdsGetEmmMailProperty, reply) != 0 ||
        !TunerIFProxy::ReadRecordList(reply, list))
      return true;
    for (const EmmMailProperty& m : list) {
      DidlObject o = item(std::to_string(m.f1), m.f2, "object.item.textItem.emmMail");
      o.properties = {{"dc:date", date(m.f3)}, {"dc:description", m.f4},
                      {"bz:reading", m.f7 ? "1" : "0"}, {"bz:messageID", std::to_string(m.f1)}};
      out->push_back(std::move(o));
    }
  } else if (parent == "31") {
    std::vector<ReceiverMessageProperty> list;
    if (cds_.Call(TunerIFProxy::kCdsGetReceiverMessageProperty, reply) != 0 ||
        !TunerIFProxy::ReadRecordList(reply, list))
      return true;
    for (const ReceiverMessageProperty& m : list) {
      DidlObject o = item(std::to_string(m.f1), m.f2, "object.item.textItem.receiverMessage");
      o.properties = {{"dc:date", date(m.f3)}, {"dc:description", m.f4},
                      {"bz:reading", m.f5 ? "1" : "0"},
                      {"bz:receiverMessageType", std::to_string(m.f6)}};
      out->push_back(std::move(o));
    }
  } else if (parent == "32") {
    TunerInfoProperty info;
    if (cds_.Call(TunerIFProxy::kCdsGetTunerInfoProperty, reply) != 0 ||
        !TunerIFProxy::ReadRecord(reply, info))
      return true;
    DidlObject o = item("0", "TunerInfo", "object.item.textItem.tunerInfo");
    o.properties = {{"bz:deviceName", info.f2},
                    {"bz:serialNumber", info.f3},
                    {"bz:fwVersion", QUARN_VERSION},
                    {"bz:attenuator", info.f8 ? "1" : "0"},
                    {"bz:powerSupply", info.f9 ? "1" : "0"},
                    {"bz:storageState", storage_state_word(info.f10)},
                    {"bz:storageTotal", info.f11[0]},
                    {"bz:storageUsed", info.f11[1]},
                    {"bz:storageFree", info.f11[2]},
                    {"bz:storageAssumedBitrate", info.f11[6]},
                    {"bz:areaCode", std::to_string(info.f18)}};
    for (const auto& remote : info.remote) {
      o.properties.push_back({"bz:remoteControl", remote.t1});
      break;  // the control point reads the first one
    }
    out->push_back(std::move(o));
    // The wired interface of the tuner (the first entry of its list): its hardware address in
    // the form the control point reads. The two wireless entries are a station and an access
    // point, not the bands the control point's interface kinds name, so they are not listed.
    DataSerializer network_reply;
    std::vector<NetworkInfoProperty> networks;
    if (cds_.Call(TunerIFProxy::kCdsGetNetworkInfoProperty, network_reply) == 0 &&
        TunerIFProxy::ReadRecordList(network_reply, networks) && !networks.empty() &&
        networks[0].f4 == 0) {
      const uint8_t* m = networks[0].f1;
      char mac[18];
      std::snprintf(mac, sizeof mac, "%02x-%02x-%02x-%02x-%02x-%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
      DidlObject n = item("1", "NetworkInfo", "object.item.textItem.networkInfo");
      n.properties = {{"bz:lanType", "WIRED"}, {"bz:macAddress", mac}};
      out->push_back(std::move(n));
    }
  } else if (parent == "33") {
    std::vector<ProgressInfoProperty> list;
    if (cds_.Call(TunerIFProxy::kCdsGetProgressInfoProperty, reply) == 0 &&
        TunerIFProxy::ReadRecordList(reply, list)) {
      for (const ProgressInfoProperty& p : list) {
        uint32_t w[4];
        std::memcpy(w, p.bytes, sizeof w);
        DidlObject o = item("progress" + std::to_string(w[0]), "ProgressInfo",
                            "object.item.textItem.progressInfo");
        // Kinds and states in the words the control point reads.
        static const char* const kKinds[] = {"EPG_SCAN", "CHANNEL_SCAN", "BOARD_SCAN"};
        static const char* const kStates[] = {"IN_PROGRESS", "COMPLETED", "CANCELED", "NOT_STARTED"};
        o.properties = {{"bz:progressType", w[0] < 3 ? kKinds[w[0]] : std::to_string(w[0])},
                        {"bz:progressState", w[1] < 4 ? kStates[w[1]] : std::to_string(w[1])},
                        {"bz:progressCurrent", std::to_string(static_cast<int32_t>(w[2]))},
                        {"bz:progressTotal", std::to_string(w[3])}};
        out->push_back(std::move(o));
      }
    }
    DataSerializer state_reply;
    TunerStateProperty state;
    if (cds_.Call(TunerIFProxy::kCdsGetTunerStateProperty, state_reply) == 0 &&
        TunerIFProxy::ReadRecord(state_reply, state)) {
      DidlObject o = item("state", "TunerState", "object.item.textItem.tunerState");
      for (uint32_t code : state.f2) o.properties.push_back({"bz:stateCode", hex(code, 8)});
      o.properties.push_back({"bz:updateState", std::to_string(state.f3)});
      o.properties.push_back({"bz:recplayStateCode", hex(state.f4, 8)});
      out->push_back(std::move(o));
    }
  }
  return true;
}

bool MediaServerApp::ObjectOf(const std::string& id, const std::string& host, DidlObject* out, int* error) {
  if (id == "0") {
    out->id = "0";
    out->parent_id = "-1";
    out->container = true;
    out->title = settings_.server_name;
    out->upnp_class = "object.container";
    out->child_count = static_cast<int>(std::size(kContainers));
    return true;
  }
  if (const ContainerInfo* c = container(id)) {
    std::vector<DidlObject> children;
    int e = 0;
    ChildrenOf(id, host, &children, &e);
    out->id = c->id;
    out->parent_id = "0";
    out->container = true;
    out->title = c->title;
    out->upnp_class = "object.container";
    out->child_count = static_cast<int>(children.size());
    return true;
  }
  size_t us = id.find('_');
  if (us == std::string::npos || !container(id.substr(0, us))) {
    *error = kNoSuchObject;
    return false;
  }
  std::vector<DidlObject> siblings;
  ChildrenOf(id.substr(0, us), host, &siblings, error);
  for (DidlObject& o : siblings)
    if (o.id == id) {
      *out = std::move(o);
      return true;
    }
  *error = kNoSuchObject;
  return false;
}

ActionResult MediaServerApp::Browse(const ActionArgs& in, const std::string& host) {
  ActionResult r;
  auto get = [&](const char* k) {
    auto it = in.find(k);
    return it == in.end() ? std::string() : it->second;
  };
  const std::string id = ChannelContainerAlias(get("ObjectID")), flag = get("BrowseFlag");
  uint32_t start = 0, count = 0;
  if (!parse_uint(get("StartingIndex").empty() ? "0" : get("StartingIndex"), &start) ||
      !parse_uint(get("RequestedCount").empty() ? "0" : get("RequestedCount"), &count)) {
    r.error = kInvalidArgs;
    return r;
  }
  // The update id is read before the objects are gathered. Read after them, a change landing
  // in between would answer the old objects under the change's id; the control point, which
  // reads a container again only for an id it has not seen, would then never see the change
  // (a channel scan's last progress, and so its end, was lost that way).
  uint32_t update_id;
  {
    std::lock_guard<std::mutex> lock(lock_);
    update_id = BrowseUpdateId_locked(id);
  }
  std::vector<DidlObject> objects;
  uint32_t total = 0;
  int error = 0;
  if (flag == "BrowseMetadata") {
    DidlObject o;
    if (!ObjectOf(id, host, &o, &error)) {
      r.error = error;
      return r;
    }
    objects.push_back(std::move(o));
    total = 1;
  } else if (flag == "BrowseDirectChildren") {
    std::vector<DidlObject> all;
    if (!ChildrenOf(id, host, &all, &error)) {
      r.error = error;
      return r;
    }
    total = static_cast<uint32_t>(all.size());
    for (uint32_t i = start; i < all.size() && (count == 0 || objects.size() < count); ++i)
      objects.push_back(std::move(all[i]));
  } else {
    r.error = kInvalidArgs;
    return r;
  }
  r.out = {{"Result", media_server::DidlLite(objects)},
           {"NumberReturned", std::to_string(objects.size())},
           {"TotalMatches", std::to_string(total)},
           {"UpdateID", std::to_string(update_id)}};
  return r;
}

ActionResult MediaServerApp::DestroyObject(const ActionArgs& in,
                                           const media_server::ControlPeer& peer) {
  ActionResult r;
  if (!MayChange(peer, settings_.allow_remote_edits)) {
    r.error = kNotAuthorized;
    r.error_text = "Not authorized";
    return r;
  }
  auto it = in.find("ObjectID");
  uint32_t uid = 0;
  if (it == in.end() || it->second.rfind("20_", 0) != 0 || !parse_uint(it->second.substr(3), &uid)) {
    r.error = kNoSuchObject;
    return r;
  }
  dms::Request q;
  q.put(uid);
  DataSerializer reply;
  uint32_t result = cds_.Call(TunerIFProxy::kCdsDestroyObjectVideoItem, q, reply);
  if (result != 0) {
    r.error = result == 0xFFFFFFFFu ? kActionFailed : static_cast<int>(result);
    return r;
  }
  // The directory changed by our own hand: the recordings container counts it at once.
  OnContainerUpdate(kRecordingsContainer);
  return r;
}

ActionResult MediaServerApp::OnAction(const std::string& service, const std::string& action,
                                      const ActionArgs& in,
                                      const media_server::ControlPeer& peer) {
  ActionResult r;
  if (service == kBriscaControl) return VendorAction(action, in, peer);
  if (service == kScheduledRecording) return ScheduleAction(action, in, peer);
  if (service == media_server::kContentDirectory) {
    if (action == "Browse") return Browse(in, UrlHost(peer));
    if (action == "DestroyObject") return DestroyObject(in, peer);
    if (action == "GetSearchCapabilities") {
      r.out = {{"SearchCaps", ""}};
      return r;
    }
    if (action == "GetSortCapabilities") {
      r.out = {{"SortCaps", ""}};
      return r;
    }
    if (action == "GetSystemUpdateID") {
      std::lock_guard<std::mutex> lock(lock_);
      r.out = {{"Id", std::to_string(system_update_id_)}};
      return r;
    }
    if (action == "UpdateObject") {
      if (!MayChange(peer, settings_.allow_remote_edits)) {
        r.error = kNotAuthorized;
        r.error_text = "Not authorized";
        return r;
      }
      r.error = kActionFailed;  // title edits go through the recorder, not reachable yet
      return r;
    }
  } else if (service == media_server::kConnectionManager) {
    if (action == "GetProtocolInfo") {
      r.out = {{"Source", ProtocolInfoList()}, {"Sink", ""}};
      return r;
    }
    if (action == "GetCurrentConnectionIDs") {
      r.out = {{"ConnectionIDs", "0"}};
      return r;
    }
    if (action == "GetCurrentConnectionInfo") {
      r.out = {{"RcsID", "-1"}, {"AVTransportID", "-1"}, {"ProtocolInfo", ""},
               {"PeerConnectionManager", ""}, {"PeerConnectionID", "-1"},
               {"Direction", "Output"}, {"Status", "OK"}};
      return r;
    }
  }
  r.error = 401;  // invalid action
  return r;
}

}  // namespace quarn::dms_app
