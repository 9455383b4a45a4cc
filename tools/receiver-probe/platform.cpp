/*
 * Plays one service through the platform layer and lets its own tables choose what the decoders
 * get. platform_command checks the arguments, opens the platform, tunes, and attaches a section
 * server with Follower as observer before it starts the streamer. From then on control sits in
 * Follower::update: the PAT yields the PMT PID for the server, and the PMT yields the components,
 * PCR PID and decoder PIDs. The command meanwhile waits for the end of the stream or the time
 * limit, then takes everything down in a fixed order and prints the section counts.
 */
#include "tools/receiver-probe/platform.h"

#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tools/receiver-probe/args.h"
#include "tools/receiver-probe/probe_platform.h"
#include "tv-app/receiver/sections/section_server.h"

namespace quarn::receiver_probe {
namespace {

int usage() {
  std::fprintf(stderr,
               "usage: receiver-probe platform (--url URL | --file FILE) --type 258 --service SID [--seconds N]\n");
  return 2;
}

void print_line(const char* line) { print_json_line(line); }

// Follows the PAT to the service's PMT, and the PMT to its default components.
class Follower : public IEventObserver {
 public:
  Follower(CSectionServer* server, VantorPdLayer* adapter, uint16_t service)
      : server_(server), adapter_(adapter), service_(service) {}
  // Counts the section event before handling it, so repeats and tables of another service are
  // counted too. The range check on type comes first because the value indexes received_.
  uint32_t update(ISectionManager* m, unsigned short, unsigned char) override {
    VantorSectionType type = kSectionPat;
    if (m->getSectionType(&type) != 0 || type < 0 || type >= kSectionTypeCount) return 0;
    received_[type]++;
    if (type == kSectionPat) onPat(m);
    if (type == kSectionPmt) onPmt(m);
    return 0;
  }
  uint32_t timeout(ISectionManager*, unsigned short, unsigned char) override { return 0; }
  uint32_t recovery(ISectionManager*, unsigned short, unsigned char) override { return 0; }
  uint32_t partial(ISectionManager*, unsigned short, unsigned char) override { return 0; }
  unsigned received(int type) { return received_[type].load(); }

 private:
  // Looks for the entry of service_ and passes its PID on only when it differs from the last one.
  // A repeated PAT therefore doesn't set the same PMT PID again, while a PAT that moves the PMT
  // does.
  void onPat(ISectionManager* m) {
    const CPat* pat = nullptr;
    if (m->getSection(&pat) != 0 || !pat) return;
    for (uint32_t i = 0; i < pat->getNumberOfLoopEntities(); ++i) {
      LoopHandle h = kLoopHandleUnset;
      if (pat->getProgramLoopHandle(i, &h) != 0) break;
      if (pat->getProgramNumber(h) != service_) continue;
      const uint16_t pid = pat->getPID(h);
      if (pid != pmt_pid_) {
        pmt_pid_ = pid;
        server_->setPmtPid(pid);
      }
    }
  }
  // Acts on the first PMT of the wanted service only: decoded_ makes each later one return early,
  // so a changed component list doesn't reach the decoders.
  void onPmt(ISectionManager* m) {
    const CPmt* pmt = nullptr;
    if (m->getSection(&pmt) != 0 || !pmt || pmt->getProgramNumber() != service_ || decoded_) return;
    VantorComponent video[ComponentHolder::kMaxComponents], audio[ComponentHolder::kMaxComponents];
    uint32_t nv = 0, na = 0;
    for (uint32_t i = 0; i < pmt->getNumberOfLoopEntities(); ++i) {
      LoopHandle h = kLoopHandleUnset;
      if (pmt->getEsLoopHandle(i, &h) != 0) break;
      const uint8_t type = pmt->getStreamType(h);
      const VantorComponent c{pmt->getComponentTag(h), pmt->getElementaryPID(h)};
      // Streams of other types are ignored, and matches beyond kMaxComponents are dropped, which
      // keeps the writes inside the two arrays.
      if ((type == 0x02 || type == 0x1B) && nv < ComponentHolder::kMaxComponents) video[nv++] = c;
      if ((type == 0x0F || type == 0x11) && na < ComponentHolder::kMaxComponents) audio[na++] = c;
    }
    adapter_->setVideoComopnent(video, nv);
    adapter_->setAudioComopnent(audio, na);
    IPDLayer* layer = adapter_->platformLayer();
    IPDSectionDemuxer* demuxer = nullptr;
    // Each interface obtained by a query is released after use, here and in setDefault.
    if (layer->queryIPDSectionDemuxer(&demuxer) == 0) {
      demuxer->setPcrPid(pmt->getPCRPID());
      demuxer->release();
    }
    setDefault(layer, video, nv, true);
    setDefault(layer, audio, na, false);
    decoded_ = true;
  }
  // The component with the lowest tag goes to the decoder.
  static void setDefault(IPDLayer* layer, const VantorComponent* list, uint32_t n, bool isVideo) {
    // Without a component of this kind the decoder is left alone and no pes_pid line appears.
    if (n == 0) return;
    const VantorComponent* best = &list[0];
    // The strict comparison keeps the earlier entry on equal tags. With tags 0x12, 0x10, 0x11 in
    // PMT order, best moves to 0x10 and stays there.
    for (uint32_t i = 1; i < n; ++i)
      if (list[i].componentTag < best->componentTag) best = &list[i];
    uint32_t r;
    if (isVideo) {
      IPDVideoDecoder* d = nullptr;
      if (layer->queryIPDVideoDecoder(static_cast<VantorMediaType>(0), &d) != 0) return;
      r = d->setPid(best->pid);
      d->release();
    } else {
      IPDAudioDecoder* d = nullptr;
      if (layer->queryIPDAudioDecoder(static_cast<VantorMediaType>(0), &d) != 0) return;
      r = d->setPid(best->pid);
      d->release();
    }
    char line[96];
    std::snprintf(line, sizeof line, "{\"pes_pid\":{\"kind\":\"%s\",\"pid\":%u}}", isVideo ? "video" : "audio",
                  best->pid);
    print_line(line);
    // Only an answer with both top bits set is reported: 0xC0000001 is, 0x80000001 is not. The
    // exit status doesn't change either way.
    if ((r & 0xC0000000u) == 0xC0000000u) std::fprintf(stderr, "receiver-probe: setPid answers 0x%08X\n", r);
  }

  CSectionServer* server_;
  VantorPdLayer* adapter_;
  uint16_t service_;
  // PIDs have 13 bits, so this start value equals none of them and the first matching PAT entry
  // always gets through.
  uint16_t pmt_pid_ = 0xFFFF;
  bool decoded_ = false;
  std::atomic<unsigned> received_[kSectionTypeCount] = {};
};

}  // namespace

int platform_command(int argc, char** argv) {
  std::string url, path;
  // The start value of service lies just above the 16-bit range number() is given as its limit, so
  // a missing --service is told apart from every given one, 0 included.
  unsigned long type = 0, service = 0x10000, seconds = 20;
  // Every flag takes exactly one value, hence the step of two; a flag left without its value is a
  // usage error.
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--url") {
      url = value;
    } else if (flag == "--file") {
      path = value;
    } else if (flag == "--type") {
      if (!number(value, 0xFFFF, &type)) return usage();
    } else if (flag == "--service") {
      if (!number(value, 0xFFFF, &service)) return usage();
    } else if (flag == "--seconds") {
      if (!number(value, 3600, &seconds) || seconds == 0) return usage();
    } else {
      return usage();
    }
  }
  // The two empty() results are equal when both sources are given or neither is, so exactly one
  // passes.
  if (url.empty() == path.empty() || type == 0 || service > 0xFFFF) return usage();

  ProbePlatform platform;
  if (!platform.open(url, path, true, static_cast<int32_t>(type))) return 1;
  const MappedStream& tuned = platform.stream();
  PdChannel channel{tuned.wave, tuned.frequency, tuned.tsid, static_cast<uint16_t>(service)};
  VantorPdLayer& adapter = platform.adapter();
  uint32_t r = 0;
  IPDLayer* layer = adapter.platformLayer();
  IPDTuner* tuner = nullptr;
  if (layer->queryIPDTuner(&tuner) == 0) {
    r = tuner->setChannel(&channel, true);
    // A refused tuning is reported, but the run goes on.
    if (r != 0) std::fprintf(stderr, "receiver-probe: setChannel answers 0x%08X\n", r);
    tuner->release();
  }

  CSectionServer server;
  if ((server.initialize() & 0xC0000000u) == 0xC0000000u) return 1;
  // Declared after the server, so it is destroyed first; the server must have let go of it before
  // this function returns.
  Follower follower(&server, &adapter, static_cast<uint16_t>(service));
  server.subscribe(kSectionPat, &follower, 0);
  server.subscribe(kSectionPmt, &follower, 0);
  server.setService(static_cast<unsigned short>(service));
  server.setPDLayer(layer);
  IPDStreamer* streamer = nullptr;
  int status = 0;
  if (layer->queryIPDStreamer(&streamer) == 0) {
    r = streamer->start();
    if (r != 0) {
      std::fprintf(stderr, "receiver-probe: streamer start answers 0x%08X\n", r);
      status = 1;
    } else {
      // The result is ignored: running into the time limit is as good an end as the end of the
      // stream.
      platform.waitEnd(std::chrono::seconds(seconds));
    }
  }
  if (streamer) {
    streamer->stop();
    streamer->release();
  }
  // The follower is detached while the server is still set up, then the server gives up the layer
  // and is finalized. The platform closes last because layer comes from its adapter.
  server.removeEventAtEventObserver(&follower);
  server.unsubscribe(kSectionPat, &follower, 0);
  server.unsubscribe(kSectionPmt, &follower, 0);
  server.unsetPDLayer();
  server.finalize();
  platform.close();
  char line[96];
  for (int t : {static_cast<int>(kSectionPat), static_cast<int>(kSectionPmt)}) {
    std::snprintf(line, sizeof line, "{\"section_type\":%d,\"received\":%u}", t, follower.received(t));
    print_line(line);
  }
  return status;
}

}  // namespace quarn::receiver_probe
