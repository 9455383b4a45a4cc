#include "tools/receiver-probe/engine_mode.h"

#include <errno.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <picojson.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tools/receiver-probe/args.h"
#include "tools/receiver-probe/probe_platform.h"
#include "tools/receiver-probe/probe_transport.h"
#include "tools/receiver-probe/si_text.h"
#include "tv-app/receiver-control/control/client_main_control.h"
#include "tv-app/receiver-control/control/receiver_control_lt.h"
#include "tv-app/receiver-control/control/velmora_notes.h"

namespace quarn::receiver_probe {
namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// UTF-16LE bytes as UTF-8 (surrogate pairs joined).
std::string utf16le_to_utf8(const uint8_t* b, size_t n) {
  std::string out;
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint32_t c = b[i] | (b[i + 1] << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
      const uint32_t low = b[i + 2] | (b[i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A text field of a request record in its char code, as UTF-8.
// A converted length counts the text's zero terminator, which is not printed.
std::string text(int32_t charCode, const uint8_t* bytes, size_t size) {
  std::string out;
  if (charCode == IReceiverParam::kCharUtf16Le)
    out = utf16le_to_utf8(bytes, size);
  else if (charCode == IReceiverParam::kCharAribEightUnit)
    si_text_utf8(bytes, size, &out);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::string channel_json(const IReceiverParam::Channel& c) {
  return "{\"networkId\":" + std::to_string(c.networkId) + ",\"transportStreamId\":" +
         std::to_string(c.transportStreamId) + ",\"serviceId\":" + std::to_string(c.serviceId) +
         ",\"serviceType\":" + std::to_string(c.serviceType) + ",\"frequency\":" + std::to_string(c.frequency) +
         ",\"serviceName\":" + quoted(text(c.charCode, c.serviceName, c.serviceNameLength)) + ",\"tsName\":" +
         quoted(text(c.charCode, c.tsName, c.tsNameLength)) + "}";
}

std::string channels_json(const IReceiverParam::Channel* c, int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + channel_json(c[i]);
  return out + "]";
}

std::string values_json(const int32_t* v, int n) {
  std::string out = "[";
  for (int i = 0; v != nullptr && i < n; ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out + "]";
}

// Prints every note; counts first pictures per receiver kind.
class NotePrinter : public IVelmoraObserver {
 public:
  int32_t notify(const IVelmoraNote* note) override {
    std::string line = "{\"note\":" + std::to_string(note->getType());
    switch (note->getType()) {
      case VelmoraInformation::kType: {
        const auto* n = static_cast<const VelmoraInformation*>(note);
        line += ",\"kind\":" + std::to_string(n->kind) + ",\"cleared\":" + std::to_string(n->cleared) + ",\"code\":" +
                std::to_string(n->code) + ",\"subcode\":" + std::to_string(n->subcode) + ",\"isFullseg\":" +
                std::to_string(n->isFullseg) + ",\"values\":" + values_json(n->values, n->count);
        break;
      }
      case VelmoraProgramUpdate::kType: {
        const auto* n = static_cast<const VelmoraProgramUpdate*>(note);
        line += ",\"serviceId\":" + std::to_string(static_cast<uint16_t>(n->serviceId)) + ",\"isFullseg\":" +
                std::to_string(n->isFullseg);
        break;
      }
      case VelmoraParentalLock::kType:
        line += ",\"locked\":" + std::to_string(static_cast<const VelmoraParentalLock*>(note)->locked);
        break;
      case VelmoraChannel::kType:
      case VelmoraNit::kType: {
        const IVelmoraChannel* n = note->getType() == VelmoraChannel::kType
                                       ? static_cast<const IVelmoraChannel*>(static_cast<const VelmoraChannel*>(note))
                                       : static_cast<const IVelmoraChannel*>(static_cast<const VelmoraNit*>(note));
        line += ",\"count\":" + std::to_string(n->count) + ",\"isFullseg\":" + std::to_string(n->isFullseg) +
                ",\"channels\":" + channels_json(n->channels, n->count);
        break;
      }
      case VelmoraStreamMessage::kType: {
        const auto* n = static_cast<const VelmoraStreamMessage*>(note);
        line += ",\"event\":" + std::to_string(n->event) + ",\"cleared\":" + std::to_string(n->cleared) +
                ",\"value\":" + std::to_string(n->value) + ",\"isFullseg\":" + std::to_string(n->isFullseg) +
                ",\"values\":" + values_json(n->values, n->count);
        if (n->event == 0) {
          std::lock_guard<std::mutex> hold(mutex_);
          pictures_[n->isFullseg != 0 ? 1 : 0]++;
          cv_.notify_all();
        }
        break;
      }
      case VelmoraComponentCount::kType: {
        const auto* n = static_cast<const VelmoraComponentCount*>(note);
        line += ",\"kind\":" + std::to_string(n->kind) + ",\"count\":" + std::to_string(n->count) + ",\"isFullseg\":" +
                std::to_string(n->isFullseg);
        break;
      }
      case VelmoraSegmentChange::kType: {
        const auto* n = static_cast<const VelmoraSegmentChange*>(note);
        line += ",\"first\":" + std::to_string(n->first) + ",\"second\":" + std::to_string(n->second);
        break;
      }
      case VelmoraTOT::kType: line += ",\"time\":" + std::to_string(static_cast<const VelmoraTOT*>(note)->time); break;
      default: break;
    }
    print_json_line(line + "}");
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (note->getType() >= 0 && note->getType() < 64) types_[note->getType()]++;
    }
    cv_.notify_all();
    return 0;
  }
  // True once a note of the type came.
  bool waitNote(int32_t type, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, limit, [&] { return types_[type] != 0; });
  }
  // True once a first picture of that receiver kind came.
  bool waitPicture(bool fullseg, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, limit, [&] { return pictures_[fullseg ? 1 : 0] != 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int pictures_[2] = {};
  int types_[64] = {};
};

// Between a receiver's platform layer and the receiver: prints the first stream message (type
// 21) of each event per receiver kind, among them first audio (event 11), which makes no note,
// and passes every message on.
class FirstMessages : public IReceiverObserver {
 public:
  FirstMessages(ReceiverControl* to, int isFullseg) : to_(to), is_fullseg_(isFullseg) {}
  uint32_t notify(const note_msg_t* m) override {
    if (m != nullptr && m->type == 21 && m->sub == 100) {
      bool first;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        first = seen_.insert(m->word1).second;
      }
      cv_.notify_all();
      if (first)
        print_json_line("{\"message\":21,\"event\":" + std::to_string(m->word1) + ",\"isFullseg\":" +
                        std::to_string(is_fullseg_) + "}");
    }
    return to_->notify(m);
  }
  // True once a message of that event came.
  bool waitEvent(uint32_t event, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, limit, [&] { return seen_.count(event) != 0; });
  }
  // Puts itself between the receiver and its platform layer, and takes itself out again.
  void attach() { to_->pdLayer().addObserver(this); }
  void detach() { to_->pdLayer().addObserver(to_); }

 private:
  ReceiverControl* to_;
  const int is_fullseg_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<uint32_t> seen_;
};

void answer(const char* verb, int id, uint32_t result, const std::string& extra = "") {
  char head[96];
  std::snprintf(head, sizeof head, "{\"%s\":%d,\"result\":%u", verb, id, result);
  print_json_line(head + extra + "}");
}

// The service's stream of a channels.json: its tuning value (the probe transport's key) and wave.
bool find_service(const std::string& path, uint16_t service, int32_t* value, int32_t* wave) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream t;
  t << in.rdbuf();
  picojson::value root;
  if (!picojson::parse(root, t.str()).empty()) return false;
  const auto& streams = root.get("transport_streams");
  if (!streams.is<picojson::array>()) return false;
  for (const auto& ts : streams.get<picojson::array>()) {
    const auto& services = ts.get("services");
    if (!services.is<picojson::array>() || !ts.get("frequency_khz").is<double>()) continue;
    for (const auto& s : services.get<picojson::array>()) {
      if (!s.get("service_id").is<double>() || static_cast<uint16_t>(s.get("service_id").get<double>()) != service)
        continue;
      const std::string w = ts.get("wave").is<std::string>() ? ts.get("wave").get<std::string>() : "";
      const double khz = ts.get("frequency_khz").get<double>();
      *wave = w == "bs" ? IReceiverParam::kWaveBs : w == "cs" ? IReceiverParam::kWaveCs : IReceiverParam::kWaveTerrestrial;
      *value = static_cast<int32_t>(*wave == IReceiverParam::kWaveTerrestrial ? khz * 1000 : khz);
      return true;
    }
  }
  return false;
}

}  // namespace

int engine_command(int argc, char** argv) {
  auto usage = [] {
    std::fprintf(stderr,
                 "usage: receiver-probe engine (--url URL | --map channels.json) --type 258|259 --service SID "
                 "[--content ID] [--swap] [--seconds N]\n");
    return 2;
  };
  std::string url, map_path;
  unsigned long type = 0, service = 0x10000, content = 0x10000, seconds = 20;
  bool swap = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--swap") {
      swap = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (flag == "--url") url = value;
    else if (flag == "--map") map_path = value;
    else if (flag == "--type") {
      if (!number(value, 0xFFFF, &type) || (type != 258 && type != 259)) return usage();
    } else if (flag == "--service") {
      if (!number(value, 0xFFFF, &service)) return usage();
    } else if (flag == "--content") {
      if (!number(value, 0xFFFF, &content)) return usage();
    } else if (flag == "--seconds") {
      if (!number(value, 3600, &seconds) || seconds == 0) return usage();
    } else {
      return usage();
    }
  }
  if (url.empty() == map_path.empty() || type == 0 || service > 0xFFFF || (swap && type != 259)) return usage();
  if (content <= 0xFFFF && url.empty()) return usage();
  int32_t tuneValue = 1;
  int32_t wave = IReceiverParam::kWaveBs;
  std::map<int32_t, MappedStream> map;
  if (!map_path.empty()) {
    if (!load_channel_map(map_path, &map) ||
        !find_service(map_path, static_cast<uint16_t>(service), &tuneValue, &wave)) {
      std::fprintf(stderr, "receiver-probe: %s does not list service %lu\n", map_path.c_str(), service);
      return 1;
    }
  }
  if (!getenv("QUARN_AUDIO_SINK")) setenv("QUARN_AUDIO_SINK", "null", 1);
  auto makeTransport = [&]() -> std::unique_ptr<ProbeTransport> {
    return url.empty() ? std::make_unique<ProbeTransport>(map) : std::make_unique<ProbeTransport>(url);
  };
  std::unique_ptr<ProbeTransport> transports[2] = {makeTransport(), nullptr};

  ClientMainControl* table = ClientMainControl::create();
  if (table == nullptr) return 1;
  ReceiverCreateParam create{static_cast<int32_t>(type), 0, 0};
  IReceiverControl* receiver = table->createReceiver(create);
  if (receiver == nullptr) {
    std::fprintf(stderr, "receiver-probe: no receiver of type %lu\n", type);
    ClientMainControl::destroy(table);
    return 1;
  }
  int status = 0;
  NotePrinter printer;
  std::unique_ptr<FirstMessages> spies[2];
  if (type == 259) {
    auto* pair = static_cast<ReceiverControlClient*>(receiver);
    spies[0] = std::make_unique<FirstMessages>(pair->fullseg(), 1);
    spies[1] = std::make_unique<FirstMessages>(pair->oneseg(), 0);
  } else {
    spies[0] = std::make_unique<FirstMessages>(static_cast<ReceiverControlLT*>(receiver), 1);
  }
  const uint32_t init = receiver->init();
  print_json_line("{\"init\":" + std::to_string(init) + "}");
  if (init != 0) status = 1;
  if (status == 0) {
    receiver->addObserver(&printer);
    for (auto& spy : spies)
      if (spy) spy->attach();
    CReceiverTunerModule module;
    module.transport = transports[0].get();
    if (type == 259) {
      // Each receiver of the pair reads its own copy of the stream.
      transports[1] = makeTransport();
      auto* pair = static_cast<ReceiverControlClient*>(receiver);
      answer("set", 243, pair->fullseg()->set(&module));
      CReceiverTunerModule second;
      second.transport = transports[1].get();
      answer("set", 243, pair->oneseg()->set(&second));
    } else {
      answer("set", 243, receiver->set(&module));
    }
    CReceiverSurface surface;
    surface.kind = 1;
    surface.target = reinterpret_cast<void*>(1);
    for (CURect& r : surface.rects) r = CURect{0, 0, 320, 180};
    answer("set", 217, receiver->set(&surface));
    if (type == 259) {
      // The one-segment receiver's surface (kind 5).
      surface.kind = 5;
      answer("set", 217, receiver->set(&surface));
    }
    uint32_t r;
    if (content <= 0xFFFF) {
      CReceiverSelectContent select;
      select.source = url.c_str();
      select.contentId = static_cast<uint16_t>(content);
      r = receiver->execute(&select);
      answer("execute", 310, r);
    } else {
      CReceiverSelectChannel select;
      select.kind = 6;
      select.wave = wave;
      select.frequency = static_cast<uint32_t>(tuneValue);
      select.serviceId = static_cast<uint16_t>(service);
      select.streamSource = url.empty() ? nullptr : url.c_str();
      r = receiver->execute(&select);
      answer("execute", 309, r);
    }
    if (r != 0) status = 1;
  }
  if (status == 0) {
    const auto limit = std::chrono::seconds(seconds);
    if (!printer.waitPicture(true, limit)) {
      std::fprintf(stderr, "receiver-probe: no first picture within %lu s\n", seconds);
      status = 1;
    }
    if (status == 0 && swap) {
      CReceiverSegmentChange change;
      change.state = kSegmentJudgedOneseg;
      answer("set", 232, receiver->set(&change));
      if (!printer.waitPicture(false, limit)) {
        std::fprintf(stderr, "receiver-probe: no one-segment picture within %lu s\n", seconds);
        status = 1;
      }
    }
    if (content > 0xFFFF) {
      // First audio, the channel note and the present/following update may follow the picture.
      spies[0]->waitEvent(11, limit);
      printer.waitNote(VelmoraChannel::kType, limit);
      printer.waitNote(VelmoraProgramUpdate::kType, limit);
      auto* channelsOwner = new CReceiverChannel();
      CReceiverChannel& channels = *channelsOwner;
      channels.kind = 3;
      uint32_t r = receiver->get(&channels);
      answer("get", 101, r, ",\"count\":" + std::to_string(channels.count) + ",\"channels\":" +
                                channels_json(channels.channels, r == 0 ? channels.count : 0));
      delete channelsOwner;
      // Present/following may follow the first picture by a moment.
      CReceiverProgram* programs = new CReceiverProgram();
      for (int i = 0; i < 50; ++i) {
        r = receiver->get(programs);
        if (r == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      std::string list = "[";
      for (int i = 0; r == 0 && i < programs->count; ++i) {
        const IReceiverParam::Program& p = programs->programs[i];
        list += (i ? "," : "") + std::string("{\"eventId\":") + std::to_string(p.eventId) + ",\"startTime\":" +
                std::to_string(p.startTime) + ",\"duration\":" + std::to_string(p.duration) + ",\"title\":" +
                quoted(text(p.charCode, p.title, static_cast<size_t>(p.titleLength > 162 ? 162 : p.titleLength < 0 ? 0 : p.titleLength))) + "}";
      }
      answer("get", 107, r, ",\"count\":" + std::to_string(r == 0 ? programs->count : 0) + ",\"programs\":" + list + "]");
      delete programs;
      CReceiverChannelList all;
      all.wave = IReceiverParam::kWaveTerrestrial | IReceiverParam::kWaveBs | IReceiverParam::kWaveCs;
      r = receiver->get(&all);
      answer("get", 219, r, ",\"count\":" + std::to_string(all.count));
      delete[] all.channels;
    }
  }
  receiver->removeObserver(&printer);
  if (init == 0)
    for (auto& spy : spies)
      if (spy) spy->detach();
  print_json_line("{\"term\":" + std::to_string(receiver->term()) + "}");
  table->destroyReceiver(receiver);
  ClientMainControl::destroy(table);
  return status;
}

}  // namespace quarn::receiver_probe
