#include "tools/cp-probe/transport_commands.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>

// The model's headers first: libupnp's list header defines its own offsetof, which the
// receiver engine's layout checks cannot use.
#include "tv-app/model/tuner_clients.h"
#include "tv-app/network-tuner/native_transport_impl.h"
#include "tv-app/network-tuner/url_parameters.h"
#include "tools/testing/tuner_link.h"

namespace {

std::string option(const std::vector<std::string>& rest, const char* name) {
  for (size_t i = 0; i + 1 < rest.size(); ++i)
    if (rest[i] == name) return rest[i + 1];
  return "";
}

int provider_wave(int wave) { return wave == 1 ? 1 : wave == 2 ? 2 : wave == 3 ? 4 : 0; }

// The player queue read as the stream source reads it, into the file, for `seconds`.
int tune(NativeTransportImpl& transport, ServiceEventObserver& provider, int wave, uint16_t sid,
         int seconds, const std::string& outPath) {
  CChannelList list{uint32_t(provider_wave(wave))};
  uint32_t rc = ServiceEventObserver::kNotCached;
  for (int i = 0; i < 300 && rc == ServiceEventObserver::kNotCached; ++i) {
    provider.flush();
    rc = provider.getChannelList(list, false);
    if (rc == ServiceEventObserver::kNotCached) cmc_time_sleep(100);
  }
  if (rc != 0) {
    fprintf(stderr, "cp-probe: no channel list: 0x%08x\n", rc);
    return 1;
  }
  const DMXParam::Channel* channel = nullptr;
  for (uint32_t i = 0; i < list.count; ++i)
    if (list.channels[i].serviceId == sid) channel = &list.channels[i];
  if (!channel) {
    fprintf(stderr, "cp-probe: no channel of service %u among", sid);
    for (uint32_t i = 0; i < list.count; ++i)
      fprintf(stderr, " %u/%u", list.channels[i].serviceId, list.channels[i].urlServiceId);
    fprintf(stderr, "\n");
    return 1;
  }
  DMXParam::Channel ch = *channel;
  const size_t used = strnlen(ch.url, sizeof ch.url);
  // The untranscoded stream: the parameter goes on only when the channel's URL lacks it.
  const std::string param = url_parameters::absent(std::string_view(ch.url, used), "&transcode=no");
  if (used + param.size() >= sizeof ch.url) return 1;
  memcpy(ch.url + used, param.c_str(), param.size() + 1);
  FILE* out = fopen(outPath.c_str(), "wb");
  if (!out) {
    fprintf(stderr, "cp-probe: cannot write %s\n", outPath.c_str());
    return 1;
  }
  if ((rc = transport.setChannel(ch)) != 0 || (rc = transport.StartStreaming()) != 0) {
    fclose(out);
    fprintf(stderr, "cp-probe: the stream did not start: 0x%08x\n", rc);
    return 1;
  }
  iTsQueueOut* queue = nullptr;
  transport.getStreamQueue(&queue, nullptr);
  std::vector<uint8_t> unit(NativeTransportImpl::kPlayerUnit);
  uint64_t units = 0, bytes = 0, partial = 0;
  // The longest time without a unit, from the first unit on (and to the end of the time, or
  // to the stream's end); whether the stream ended before the time was up.
  int64_t longestGapMs = 0;
  bool ended = false;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  auto last = start;
  const auto noteGap = [&](std::chrono::steady_clock::time_point now) {
    if (units == 0) return;
    longestGapMs = std::max<int64_t>(
        longestGapMs, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
  };
  while (std::chrono::steady_clock::now() < end) {
    unsigned long n = 0;
    const uint32_t r = queue->getData(unit.data(), int(unit.size()), &n, true, 100);
    if (r == TsQueue::kEndOfStream) {
      ended = true;
      break;
    }
    if (r > TsQueue::kLevelLow || n == 0) continue;
    const auto now = std::chrono::steady_clock::now();
    noteGap(now);
    last = now;
    fwrite(unit.data(), 1, n, out);
    ++units;
    bytes += n;
    if (n != unit.size()) ++partial;
  }
  noteGap(std::chrono::steady_clock::now());
  fclose(out);
  transport.StopStreaming();
  printf("{\"url\":\"%s\",\"units\":%llu,\"bytes\":%llu,\"partial_units\":%llu,"
         "\"longest_gap_ms\":%lld,\"ended\":%s}\n",
         ch.url, (unsigned long long)units, (unsigned long long)bytes, (unsigned long long)partial,
         (long long)longestGapMs, ended ? "true" : "false");
  return units > 0 ? 0 : 1;
}

}  // namespace

bool is_transport_mode(const std::string& mode) { return mode == "tune" || mode == "record-quality"; }

int run_transport(const std::string& address, const std::string& mode,
                  const std::vector<std::string>& rest, int wave, int seconds) {
  const std::string sidText = option(rest, "--sid"), outPath = option(rest, "--out");
  int quality = -1;
  if (mode == "tune" && (wave <= 0 || sidText.empty() || outPath.empty())) return 2;
  if (mode == "record-quality") {
    for (const std::string& a : rest) {
      char* endp = nullptr;
      const long v = strtol(a.c_str(), &endp, 10);
      if (endp == a.c_str() || *endp || v < 0 || v > 4) return 2;
      quality = int(v);
    }
  }
  quarn::testing::search_on(address);
  auto transport = std::make_unique<NativeTransportImpl>();
  const uint8_t id[16] = {};
  transport->initialize(id, true, 0);
  transport->setPassDisconnect(true);
  mirsk::TransportLink link(*transport);
  quarn::testing::LinkDelegate delegate;
  auto manager = mirsk::BZSearchManager::create();
  manager->setConnectionDelegate(&delegate);
  manager->setNativeTransportImpl(&link);
  if (!delegate.failed().empty()) {
    fprintf(stderr, "cp-probe: the control point cannot start on %s\n", address.c_str());
    return 1;
  }
  int status = 0;
  const bool found = quarn::testing::pump_main_until(
      [&] { return !delegate.addedDevices().empty(); }, std::chrono::seconds(seconds < 10 ? 10 : seconds));
  if (!found) {
    fprintf(stderr, "cp-probe: no accepted device\n");
    manager->term();
    return 3;
  }
  manager->selectDevice(delegate.addedDevices().front());
  if (!manager->connected()) {
    fprintf(stderr, "cp-probe: binding the device failed\n");
    manager->term();
    return 1;
  }
  manager->donePairing();
  ServiceEventObserver& provider = *transport->serviceEventObserver();
  if (mode == "tune") {
    status = tune(*transport, provider, wave, uint16_t(strtoul(sidText.c_str(), nullptr, 0)),
                  seconds, outPath);
  } else {
    uint32_t rc = 0;
    if (quality >= 0) rc = transport->setRecordQuality(NativeTransportImpl::VideoQual_t(quality));
    NativeTransportImpl::VideoQual_t q = NativeTransportImpl::kDirect;
    if (rc == 0) rc = transport->getRecordQuality(&q);
    printf("{\"result\":%u,\"quality\":%d}\n", rc, int(q));
    status = rc == 0 ? 0 : 1;
  }
  fflush(stdout);
  provider.stopDmsCache();
  manager->term();
  return status;
}
