#include "tools/receiver-probe/download.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/receiver-probe/file_demuxer.h"
#include "tv-app/receiver/core/core_arib_factory.h"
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
  std::printf("{\"notification\":%u,\"value\":%u}\n", n->getType(), n->getValue());
  std::fflush(stdout);
  if (n->getType() != 42) return;
  auto* r = static_cast<Reported*>(user);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->modules.push_back(n->getValue());
}

int usage() {
  std::fprintf(stderr, "usage: receiver-probe download --file FILE.ts --type 0|2|3 [--area CODE] --out DIR\n");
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

}  // namespace

int download_command(int argc, char** argv) {
  const char* path = nullptr;
  const char* out = nullptr;
  int type = -1;
  long area = kAreaCodeUnset;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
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
  // Paced by the PCR, as a tuner delivers: the CDTs that the SDT's logos name are subscribed
  // only once the SDT has been read, so a file read at full speed would pass them first.
  FileDemuxer::Options options;
  options.paced = true;
  auto demuxer = FileDemuxer::open(path, options);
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
  CUNotificationCenter centre;
  Reported reported;
  CVantorStatus status;
  auto* downloader = new CVantorDownloader(&status);
  int code = 0;
  uint32_t r = centre.initialize(44, 0);
  for (uint32_t t : {41u, 42u, 43u})
    if (r == 0) r = centre.addObserver(on_note, &reported, t);
  if (r == 0) r = downloader->initialize(factory, &centre);
  if (r == 0) r = downloader->start(false, type, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, static_cast<eAreaCode>(area), false);
  if (r != 0) {
    std::fprintf(stderr, "receiver-probe: the downloader does not start (0x%08X)\n", r);
    code = 1;
  } else {
    demuxer->start();
    demuxer->wait_done();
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
    downloader->stop();
  }
  demuxer->stop();
  for (uint32_t t : {41u, 42u, 43u}) centre.removeObserver(on_note, &reported, t);
  factory->unsetPDLayer();
  downloader->finalize();
  downloader->release();
  factory->finalize();
  factory->release();
  return code;
}

}  // namespace quarn::receiver_probe
