#include "tools/receiver-probe/download.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/receiver-probe/probe_platform.h"
#include "tools/receiver-probe/ts_reader.h"
#include "tv-app/receiver/core/arib_service_data_storage.h"
#include "tv-app/receiver/core/arib_stream.h"
#include "tv-app/receiver/core/arib_tuner.h"
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/sections/psi_tables.h"
#include "tv-app/receiver/sections/section_server.h"
#include "tv-app/receiver/vantor/vantor_downloader.h"

namespace quarn::receiver_probe {
namespace {

class Nobody : public IEventObserver {
 public:
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return 0; }
};

struct Reported {
  std::mutex mutex;
  std::vector<uint32_t> modules;  // the values of 42
};

void on_note(void* user, IUNotification* n) {
  print_json_line("{\"notification\":" + std::to_string(n->getType()) + ",\"value\":" + std::to_string(n->getValue()) +
                  "}");
  if (n->getType() != 42) return;
  auto* r = static_cast<Reported*>(user);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->modules.push_back(n->getValue());
}

int usage() {
  std::fprintf(stderr, "usage: receiver-probe download --file FILE.ts --type 0|2|3 [--area CODE] [--collect] --out DIR\n");
  return 2;
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool write_png(const std::string& dir, uint32_t id, uint32_t type, const uint8_t* png, uint16_t size) {
  return write_file(dir + "/logo-" + std::to_string(id) + "-" + std::to_string(type) + ".png", png, size);
}

// Writes one reported module; false when it cannot be read or written.
bool write_module(CVantorDownloader* d, uint32_t value, const std::string& dir) {
  const VantorDownloadType kind = static_cast<VantorDownloadType>(value & 0xFF);
  if (kind <= 5) {
    // The Download component's value: logo type, then the logo id in bits 22-30.
    const uint16_t id = static_cast<uint16_t>((value >> 22) & 0x1FF);
    CLogoDataModuleT module(kind);
    uint16_t size = 0;
    if (d->getDownloadedModule(kind, &module, id) != 0 || module.convertLogoDataToPng(nullptr, &size) != 0) return false;
    std::vector<uint8_t> png(size);
    return module.convertLogoDataToPng(png.data(), &size) == 0 && write_png(dir, id, uint32_t(kind), png.data(), size);
  }
  if ((kind >= 11 && kind <= 16) || kind >= 19) {
    CLogoDataModuleS module(kind);
    if (d->getDownloadedModule(kind, &module, 0) != 0) return false;
    for (uint16_t loop = 0; loop < module.getNumberOfLoop(); ++loop) {
      uint16_t size = 0;
      if (module.convertLogoDataToPng(loop, nullptr, &size) != 0) return false;
      std::vector<uint8_t> png(size);
      if (module.convertLogoDataToPng(loop, png.data(), &size) != 0 ||
          !write_png(dir, module.getLogoId(loop), module.getLogoType(), png.data(), size))
        return false;
    }
    return true;
  }
  CDownloadedModule module(kind);
  if (d->getDownloadedModule(kind, &module, 0) != 0) return false;
  return write_file(dir + "/" + std::to_string(kind) + ".bin", module.data(), module.size());
}

struct Programme {
  uint16_t number = 0;
  uint16_t pmt_pid = 0;
  bool carousel = false;  // its PMT carries a DSM-CC stream (stream type 0x0D)
};

// The programmes of the file's first PAT, each with what its first PMT says.
std::vector<Programme> read_programmes(const std::string& path) {
  std::vector<Programme> out;
  read_sections(path, 0x0000, [&](const Bytes& s) {
    uint32_t n = 0;
    if (!out.empty() || PAT_getNumberOfLoopEntities(s.data(), uint32_t(s.size()), &n) < 0) return;
    for (uint32_t i = 0; i < n; ++i) {
      Programme p;
      if (PAT_getProgramNumber(s.data(), uint32_t(s.size()), int32_t(i), &p.number) < 0 ||
          PAT_getPID(s.data(), uint32_t(s.size()), int32_t(i), &p.pmt_pid) < 0)
        break;
      if (p.number != 0) out.push_back(p);
    }
  });
  for (Programme& p : out) {
    bool seen = false;
    read_sections(path, p.pmt_pid, [&](const Bytes& s) {
      uint16_t number = 0;
      uint32_t n = 0;
      if (seen || PMT_getProgramNumber(s.data(), uint32_t(s.size()), &number) < 0 || number != p.number ||
          PMT_getNumberOfESLoopEntities(s.data(), uint32_t(s.size()), &n) < 0)
        return;
      seen = true;
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t streamType = 0;
        if (PMT_getStreamType(s.data(), uint32_t(s.size()), int32_t(i), &streamType) == 0 && streamType == 0x0D)
          p.carousel = true;
      }
    });
  }
  return out;
}

// The file's programmes as the broadcast type's stored channel list, the ones whose PMT carries
// a DSM-CC stream marked as engineering services (service type 6): what a scan of this one
// stream gives the downloader, which tunes the last engineering service of the list.
bool store_channels(ICoreAribServiceDataStorage* storage, VantorBroadcastType type,
                    const std::vector<Programme>& programmes, const MappedStream& stream) {
  CUList list;
  list.initialize(true);
  for (const Programme& p : programmes) {
    auto* c = new CVantorChannel();
    c->service_id = p.number;
    c->transport_stream_id = stream.tsid;
    c->physical_frequency = stream.frequency;
    c->service_type = p.carousel ? 6 : 0;
    list.addObjectAtLast(c);
  }
  return storage->setChannelList(type, &list) == 0;
}

template <class Interface>
Interface* component(CCoreAribFactory* factory, int32_t id) {
  ICoreComponentBase* face = nullptr;
  factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, id, ""), &face);
  return static_cast<Interface*>(face);
}

}  // namespace

int download_command(int argc, char** argv) {
  const char* path = nullptr;
  const char* out = nullptr;
  int type = -1;
  long area = kAreaCodeUnset;
  bool collect = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--collect") {
      collect = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    char* end = nullptr;
    if (flag == "--file") {
      path = argv[++i];
    } else if (flag == "--out") {
      out = argv[++i];
    } else if (flag == "--type") {
      type = static_cast<int>(std::strtol(argv[++i], &end, 0));
      if (*end != 0 || !(type == 0 || type == 2 || type == 3)) return usage();
    } else if (flag == "--area") {
      area = std::strtol(argv[++i], &end, 0);
      if (*end != 0 || area < 0 || area > 63) return usage();
    } else {
      return usage();
    }
  }
  if (path == nullptr || out == nullptr || type < 0) return usage();
  // The real platform layer on the probe's transport, which delivers the file at its PCR pace as
  // a tuner does (the CDTs that the SDT's logos name are subscribed only once the SDT has
  // been read, so a file read at full speed would pass them first).
  ProbePlatform platform;
  if (!platform.open("", path, false)) return 1;
  CCoreAribFactory* factory = CCoreAribFactory::create(0);
  if (factory == nullptr || factory->initialize() != 0 || factory->setPDLayer(platform.layer()) != 0) {
    std::fprintf(stderr, "receiver-probe: the core factory does not start\n");
    if (factory) {
      factory->finalize();
      factory->release();
    }
    return 1;
  }
  const std::vector<Programme> programmes = collect ? read_programmes(path) : std::vector<Programme>();
  if (collect && programmes.empty()) std::fprintf(stderr, "receiver-probe: %s has no PAT\n", path);
  auto* tuner = component<ICoreAribTuner>(factory, 1);
  auto* stream = component<ICoreAribStream>(factory, 0);
  auto* storage = component<ICoreAribServiceDataStorage>(factory, 4);
  CUNotificationCenter centre;
  Reported reported;
  CVantorStatus status;
  auto* downloader = new CVantorDownloader(&status);
  int code = 0;
  uint32_t r = centre.initialize(44, 0);
  for (uint32_t t : {41u, 42u, 43u})
    if (r == 0) r = centre.addObserver(on_note, &reported, t);
  if (r == 0) r = downloader->initialize(factory, &centre);
  if (r == 0 && collect && !store_channels(storage, type, programmes, platform.stream())) r = kDownloaderNoChannel;
  // Collecting, the downloader tunes its engineering service and starts the stream itself;
  // following the triggers only, the probe tunes the file's stream and lets it flow.
  if (r == 0 && !collect) {
    CVantorChannel channel;
    channel.physical_frequency = platform.stream().frequency;
    channel.transport_stream_id = platform.stream().tsid;
    r = tuner->setChannel(platform.stream().wave, &channel, false);
  }
  if (r == 0) r = downloader->start(collect, type, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, static_cast<eAreaCode>(area), false);
  if (r == 0 && !collect) r = stream->start();
  if (r != 0) {
    std::fprintf(stderr, "receiver-probe: the downloader does not start (0x%08X)\n", r);
    code = 1;
  } else {
    platform.waitEnd(std::chrono::hours(24));
    Nobody nobody;
    factory->sectionServer()->removeEventAtEventObserver(&nobody);  // waits for what was queued
    std::vector<uint32_t> modules;
    {
      std::lock_guard<std::mutex> lock(reported.mutex);
      modules = reported.modules;
    }
    std::set<uint32_t> written;
    for (uint32_t value : modules) {
      if (!written.insert(value).second) continue;
      if (!write_module(downloader, value, out)) {
        std::fprintf(stderr, "receiver-probe: module 0x%08X cannot be written to %s\n", value, out);
        code = 1;
      }
    }
  }
  downloader->stop();
  if (stream->isRunning()) stream->stop();
  for (uint32_t t : {41u, 42u, 43u}) centre.removeObserver(on_note, &reported, t);
  factory->unsetPDLayer();
  downloader->finalize();
  downloader->release();
  factory->finalize();
  factory->release();
  platform.close();
  return code;
}

}  // namespace quarn::receiver_probe
