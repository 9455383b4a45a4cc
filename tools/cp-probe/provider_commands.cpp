#include "tools/testing/json_text.h"
#include "tools/cp-probe/provider_commands.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "tv-app/receiver/runtime/cmc.h"

namespace {

std::string json(const std::string& s) { return quarn::testing::json_quote(s); }

std::string num(uint64_t v) { return std::to_string(v); }

std::string event_json(const _ServiceProviderEventArg& a) {
  std::string codes = "[";
  for (size_t i = 0; i < a.codes.size(); ++i) codes += (i ? "," : "") + num(a.codes[i]);
  return "{\"type\":" + num(a.type) + ",\"sub_type\":" + num(a.subType) + ",\"p0\":" +
         num(a.param[0]) + ",\"p1\":" + num(a.param[1]) + ",\"p2\":" + num(a.param[2]) +
         ",\"p3\":" + num(a.param[3]) + ",\"codes\":" + codes + "],\"text\":" + json(a.text) + "}";
}

std::string channel_json(const DMXParam::Channel& c) {
  std::string ids = "[";
  for (int i = 0; i < c.affiliationIdsLen && i < 16; ++i) ids += (i ? "," : "") + num(c.affiliationIds[i]);
  ids += "]";
  return "{\"charCode\":" + num(uint32_t(c.charCode)) + ",\"intensity\":" + num(c.intensity) +
         ",\"frequency\":" + num(c.frequency) + ",\"threeDigitNumber\":" + num(c.threeDigitNumber) +
         ",\"branchNumber\":" + num(c.branchNumber) + ",\"originalNetworkId\":" +
         num(c.originalNetworkId) + ",\"transportStreamId\":" + num(c.transportStreamId) +
         ",\"serviceId\":" + num(c.serviceId) + ",\"serviceType\":" + num(c.serviceType) +
         ",\"mediaType\":" + num(uint32_t(c.mediaType)) + ",\"remoteControlKeyId\":" +
         num(c.remoteControlKeyId) + ",\"serviceName\":" + json(c.serviceNameUtf8) +
         ",\"serviceNameLength\":" + num(c.serviceNameLength) + ",\"oneSegServiceId\":" +
         num(c.oneSegServiceId) + ",\"url\":" + json(c.url) + ",\"urlServiceId\":" +
         num(c.urlServiceId) + ",\"affiliationIds\":" + ids + ",\"affiliationIdsLen\":" +
         num(c.affiliationIdsLen) + ",\"lastScanNotSynced\":" + num(c.lastScanNotSynced) +
         ",\"remoteProhibit\":" + num(c.remoteProhibit) + ",\"isOriginalMpeg2\":" +
         num(c.isOriginalMpeg2) + "}";
}

std::string program_json(const DMXParam::Program& p) {
  return "{\"exist\":" + num(p.exist) + ",\"eventId\":" + num(p.eventId) + ",\"eventName\":" +
         json(p.eventNameUtf8) + ",\"startTime\":" + std::to_string(p.startTime) +
         ",\"duration\":" + std::to_string(p.duration) + ",\"eventDescription\":" +
         json(p.eventDescriptionUtf8) + ",\"audioCount\":" + num(p.component.audioCount) +
         ",\"itemCount\":" + num(p.itemCount) + "}";
}

std::string content_json(const DMXParam::DmsContent& c) {
  return "{\"object_id\":" + json(c.object_id) + ",\"dc_title\":" + json(c.dc_title) +
         ",\"res\":" + json(c.res) + ",\"dc_date\":" + std::to_string(c.dc_date) +
         ",\"res_duration\":" + std::to_string(c.res_duration) + ",\"broadcastWave\":" +
         std::to_string(c.broadcastWave) + ",\"serviceName\":" + json(c.serviceNameUtf8) +
         ",\"threeDigitNumber\":" + num(c.threeDigitNumber) + ",\"serviceId\":" +
         num(c.serviceId) + ",\"recordingState\":" + num(c.recordingState) +
         ",\"recordedSize\":" + num(c.recordedSize) + "}";
}

// The events the provider raised, in order.
struct EventLog {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<_ServiceProviderEventArg> pending;

  void push(const _ServiceProviderEventArg& a) {
    std::lock_guard<std::mutex> g(lock);
    pending.push_back(a);
    changed.notify_all();
  }
  // The next event within ms, false when none came.
  bool next(_ServiceProviderEventArg& out, int ms) {
    std::unique_lock<std::mutex> g(lock);
    if (!changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return !pending.empty(); }))
      return false;
    out = pending.front();
    pending.pop_front();
    return true;
  }
};

int provider_wave(int wave) { return wave == 1 ? 1 : wave == 2 ? 2 : wave == 3 ? 4 : 0; }

std::string option(const std::vector<std::string>& rest, const char* name) {
  for (size_t i = 0; i + 1 < rest.size(); ++i)
    if (rest[i] == name) return rest[i + 1];
  return "";
}

}  // namespace

bool is_provider_mode(const std::string& mode) {
  return mode == "channels" || mode == "scan" || mode == "events" || mode == "contents" ||
         mode == "program" || mode == "logo";
}

int run_provider(const std::string& mode, mirsk::BZSearchManager& manager,
                 ServiceEventObserver& provider, const mirsk::TunerDevice& device,
                 const std::vector<std::string>& rest, int wave, int seconds) {
  EventLog log;
  struct Sink : mirsk::ServiceObserverDelegate {
    explicit Sink(EventLog& l) : log(l) {}
    void serviceEventObserverEventRaised(const _ServiceProviderEventArg* a) override { log.push(*a); }
    EventLog& log;
  } sink(log);
  manager.setServiceObserverDelegate(&sink);
  manager.selectDevice(device);
  if (!manager.connected()) {
    fprintf(stderr, "cp-probe: binding the provider failed\n");
    manager.setServiceObserverDelegate(nullptr);
    provider.stopDmsCache();
    return 1;
  }
  manager.donePairing();
  int status = 0;
  _ServiceProviderEventArg a;
  if (mode == "channels") {
    CChannelList list{uint32_t(provider_wave(wave))};
    const uint32_t rc = provider.getChannelList(list, false);
    if (rc != 0) {
      fprintf(stderr, "cp-probe: no channel list: 0x%08x\n", rc);
      status = 1;
    }
    for (uint32_t i = 0; i < list.count; ++i) printf("%s\n", channel_json(list.channels[i]).c_str());
  } else if (mode == "scan") {
    const std::string t = option(rest, "--type");
    const int type = t == "channel" ? 1 : t == "epg" ? 2 : t == "board" ? 3 : 0;
    int waves = 0;
    const std::string w = option(rest, "--waves");
    if (w.find("tb") != std::string::npos) waves |= 1;
    if (w.find("bs") != std::string::npos) waves |= 2;
    if (w.find("cs") != std::string::npos) waves |= 4;
    if (type == 0) {
      provider.stopDmsCache();
      return 2;
    }
    provider.flush();  // the initial refreshes first
    while (log.next(a, 0)) {
    }
    const uint32_t rc = provider.startScan(DMXParam::ScanType(type), waves, 0, false);
    printf("{\"startScan\":%u}\n", rc);
    fflush(stdout);
    if (rc != 0) status = 1;
    const uint32_t progressType = type == 1 ? 2 : type == 2 ? 3 : 13;
    bool finished = false, cancelled = false;
    for (int i = 0; rc == 0 && !finished && !cancelled && i < seconds * 10; ++i) {
      while (log.next(a, 100)) {
        printf("%s\n", event_json(a).c_str());
        fflush(stdout);
        if (a.type == progressType && a.subType == 3) finished = true;
        // Sub-type 1: the tuner ended the scan as cancelled (live viewing took the tuner, or
        // the scan could not start).
        if (a.type == progressType && a.subType == 1) cancelled = true;
        if (finished || cancelled) break;
      }
    }
    provider.stopScan(DMXParam::ScanType(type));
    provider.flush();
    while (log.next(a, 500)) printf("%s\n", event_json(a).c_str());
    if (rc == 0 && cancelled) {
      fprintf(stderr, "cp-probe: the tuner cancelled the scan\n");
      status = 1;
    } else if (rc == 0 && !finished) {
      fprintf(stderr, "cp-probe: the scan did not finish within %d s\n", seconds);
      status = 1;
    }
  } else if (mode == "events") {
    for (int i = 0; i < seconds * 10; ++i)
      while (log.next(a, 100)) {
        printf("%s\n", event_json(a).c_str());
        fflush(stdout);
      }
  } else if (mode == "contents") {
    DMXParam::DmsContent* contents = nullptr;
    size_t count = 0;
    uint32_t rc = ServiceEventObserver::kNotCached;
    for (int i = 0; i < seconds * 10 && rc == ServiceEventObserver::kNotCached; ++i) {
      provider.flush();
      rc = provider.getContentList(&contents, &count);
      if (rc == ServiceEventObserver::kNotCached) cmc_time_sleep(100);
    }
    if (rc != 0) {
      fprintf(stderr, "cp-probe: no recordings: 0x%08x\n", rc);
      status = 1;
    }
    for (size_t i = 0; i < count; ++i) printf("%s\n", content_json(contents[i]).c_str());
    delete[] contents;
  } else if (mode == "program" || mode == "logo") {
    // The SID is the one argument that is neither an option nor an option's value.
    std::string sidText;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--out") {
        ++i;
        continue;
      }
      sidText = rest[i];
    }
    const std::string outFile = option(rest, "--out");
    if (sidText.empty() || (mode == "program" && !outFile.empty())) {
      provider.stopDmsCache();
      return 2;
    }
    const uint16_t sid = uint16_t(strtoul(sidText.c_str(), nullptr, 0));
    const int pw = provider_wave(wave ? wave : 2);
    CChannelList list{uint32_t(pw)};
    provider.getChannelList(list, false);
    if (mode == "program") {
      provider.updateViewChannel(DMXParam::BroadcastWave(pw), sid);
      provider.flush();
      CProgram program;
      const uint32_t rc = provider.getProgram(&program);
      if (rc == 0)
        printf("{\"program\":%s,\"followingEventId\":%d}\n", program_json(program.program).c_str(),
               program.followingEventId);
      else
        status = 1;
    } else {
      uint8_t* bytes = nullptr;
      uint32_t size = 0;
      uint32_t rc = provider.getLogo(&bytes, &size, DMXParam::BroadcastWave(pw), sid);
      printf("{\"getLogo\":%u}\n", rc);
      for (int i = 0; i < seconds * 10 && rc == ServiceEventObserver::kNotCached; ++i) {
        provider.flush();
        rc = provider.getLogo(&bytes, &size, DMXParam::BroadcastWave(pw), sid);
        if (rc == ServiceEventObserver::kNotCached) cmc_time_sleep(100);
      }
      printf("{\"getLogo\":%u,\"size\":%u,\"png\":%s}\n", rc, size,
             size >= 8 && memcmp(bytes, "\x89PNG", 4) == 0 ? "true" : "false");
      if (rc == 0 && !outFile.empty()) {
        // The logo's bytes as the loader holds them.
        FILE* f = fopen(outFile.c_str(), "wb");
        if (!f || fwrite(bytes, 1, size, f) != size) {
          fprintf(stderr, "cp-probe: cannot write %s\n", outFile.c_str());
          status = 1;
        }
        if (f && fclose(f) != 0) status = 1;
      }
      delete[] bytes;
      if (rc != 0) status = 1;
    }
  }
  fflush(stdout);
  provider.stopDmsCache();
  manager.setServiceObserverDelegate(nullptr);
  return status;
}
