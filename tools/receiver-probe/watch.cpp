#include "tools/receiver-probe/watch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tools/receiver-probe/file_demuxer.h"
#include "tv-app/receiver/sections/ddb_manager.h"
#include "tv-app/receiver/sections/section_server.h"

namespace quarn::receiver_probe {
namespace {

constexpr const char* kNames[kSectionTypeCount] = {
    "pat", "cat", "pmt", "nit", "sdt", "sdt-other", "eit-pf", "eit-pf-other",
    "eit-schedule", "eit-schedule-later", "eit-extended", "eit-extended-later",
    "eit-schedule-other", "eit-schedule-other-later", "eit-extended-other", "eit-extended-other-later",
    "tot", "bit", "sdtt", "sdtt-strong", "cdt", "dii", "ddb", "descriptor-list", "reserved-24", "reserved-25",
    "emm-individual", "emm-common", "nbit-reference", "nbit-message", "ldt", "l-eit", "n-eit", "m-eit", "w-eit"};

bool keyed(int t) { return (t >= 6 && t <= 15) || (t >= 18 && t <= 23) || (t >= 30 && t <= 34); }

bool number(const std::string& text, unsigned long max, unsigned long* out) {
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

int type_of(const std::string& name) {
  for (int t = 0; t < kSectionTypeCount; ++t)
    if (name == kNames[t]) return t;
  unsigned long v = 0;
  return number(name, 1000, &v) ? static_cast<int>(v) : -1;
}

// Version and count of what the manager now serves for the event.
void describe(int type, ISectionManager* m, unsigned short key, unsigned char number, int* version, unsigned* count) {
  *version = -1;
  *count = 0;
  const CSection* one = nullptr;
  switch (type) {
    case 0: { const CPat* v = nullptr; if (m->getSection(&v) == 0) one = v; break; }
    case 1: { const CCat* v = nullptr; if (m->getSection(&v) == 0) one = v; break; }
    case 2: { const CPmt* v = nullptr; if (m->getSection(&v) == 0) one = v; break; }
    case 3: { const CNit* v = nullptr; if (m->getSection(&v) == 0) one = v; break; }
    case 17: { const CBit* v = nullptr; if (m->getSection(&v) == 0) one = v; break; }
    case 18: case 19: { const CSdtt* v = nullptr; if (m->getSection(&v) == 0) one = v; break; }
    case 21: { const CDsmccDii* v = nullptr; if (m->getSection(&v) == 0) one = v; break; }
    case 23: { const CDsmccDescriptorList* v = nullptr; if (m->getSection(&v) == 0) one = v; break; }
    case 26: { const CEmmIndividualMessage* v = nullptr; if (m->getSection(&v) == 0) one = v; break; }
    case 16: {
      const CTot* v = nullptr;
      if (m->getSection(&v) == 0 && v->length() > 0) *count = 1;
      return;
    }
    case 4: case 5: {
      const CSdt** views = nullptr;
      unsigned n = 0;
      if (m->getSection(&views, &n, key, 0) == 0 && n > 0) {
        *count = n;
        *version = views[0]->getVersionNumber();
      }
      return;
    }
    case 20: {
      const CCdt** views = nullptr;
      unsigned n = 6;
      if (m->getSection(&views, &n) == 0)
        for (unsigned i = 0; i < 6; ++i)
          if (views[i]->length() > 0) {
            ++*count;
            *version = views[i]->getVersionNumber();
          }
      return;
    }
    case 22: {
      const CDsmccDdb** views = nullptr;
      unsigned n = 0;
      if (m->getSection(&views, &n, key, 0) == 0 && n > 0) {
        *count = n;
        *version = views[0]->getModuleVersion();
      }
      return;
    }
    case 28: case 29: {
      const CNbit* v = nullptr;
      if (m->getSection(&v) == 4 && v) {
        *count = v->getNumberOfLoopEntities();
        *version = v->getVersionNumber();
      }
      return;
    }
    case 30: {
      const CLdt** views = nullptr;
      unsigned n = 0;
      m->getSection(&views, &n, key);
      *count = n;
      for (unsigned i = 0; views && i < n; ++i)
        if (views[i]) *version = views[i]->getVersionNumber();
      return;
    }
    default: {
      if (!keyed(type)) return;
      const CEit** eits = nullptr;
      unsigned n = 0;
      if (m->getSection(&eits, &n) == 0 && eits) {
        *count = n;
        const CEit* v = eits[number & 7];
        if (v && v->length() > 0) *version = v->getVersionNumber();
      }
      return;
    }
  }
  if (one && one->length() > 0) {
    *version = one->getVersionNumber();
    *count = 1;
  }
}

class Printer : public IEventObserver {
 public:
  explicit Printer(int type) : type_(type) {}
  uint32_t update(ISectionManager* m, unsigned short k, unsigned char n) override { return print("update", m, k, n); }
  uint32_t timeout(ISectionManager* m, unsigned short k, unsigned char n) override { return print("timeout", m, k, n); }
  uint32_t recovery(ISectionManager* m, unsigned short k, unsigned char n) override {
    return print("recovery", m, k, n);
  }
  uint32_t partial(ISectionManager* m, unsigned short k, unsigned char n) override { return print("partial", m, k, n); }

 private:
  uint32_t print(const char* event, ISectionManager* m, unsigned short key, unsigned char number) {
    int version = -1;
    unsigned count = 0;
    describe(type_, m, key, number, &version, &count);
    char v[16] = "null";
    if (version >= 0) std::snprintf(v, sizeof v, "%d", version);
    std::printf("{\"type\":\"%s\",\"event\":\"%s\",\"key\":%u,\"section\":%u,\"version\":%s,\"count\":%u}\n",
                kNames[type_], event, key, number, v, count);
    std::fflush(stdout);
    return 0;
  }
  int type_;
};

int usage() {
  std::fprintf(stderr, "usage: receiver-probe watch FILE.ts --type T[,T...] [--key K] [--pid P] [--seconds N]\n");
  return 2;
}

}  // namespace

int watch_command(int argc, char** argv) {
  if (argc < 2) return usage();
  const char* path = argv[1];
  std::vector<int> types;
  unsigned long key = 0, pid = 0x2000;
  FileDemuxer::Options options;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--type") {
      size_t from = 0;
      while (from <= value.size()) {
        const size_t comma = value.find(',', from);
        const int t = type_of(value.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (t < 0 || t >= kSectionTypeCount) return usage();
        types.push_back(t);
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    } else if (flag == "--key") {
      if (!number(value, 0xFFFF, &key)) return usage();
    } else if (flag == "--pid") {
      if (!number(value, 0x1FFF, &pid)) return usage();
    } else if (flag == "--seconds") {
      unsigned long s = 0;
      if (!number(value, 3600, &s) || s == 0) return usage();
      options.seconds = static_cast<double>(s);
      options.paced = true;
    } else {
      return usage();
    }
  }
  if (types.empty()) return usage();
  auto demuxer = FileDemuxer::open(path, options);
  if (!demuxer) {
    std::fprintf(stderr, "receiver-probe: cannot read %s\n", path);
    return 1;
  }
  CSectionServer server;
  if (section_failed(server.initialize())) return 1;
  std::vector<std::unique_ptr<Printer>> printers;
  int status = 0;
  for (int t : types) {
    printers.push_back(std::make_unique<Printer>(t));
    const unsigned short k = keyed(t) ? static_cast<unsigned short>(key) : 0;
    const uint32_t r = server.subscribe(static_cast<VantorSectionType>(t), printers.back().get(), k);
    if (section_failed(r)) {
      std::fprintf(stderr, "receiver-probe: subscribing %s answers 0x%08X\n", kNames[t], r);
      printers.pop_back();
      status = 1;
    }
  }
  server.setPDLayer(demuxer.get());
  if (pid <= 0x1FFF) {
    server.setPmtPid(static_cast<unsigned short>(pid));
    server.setEmmPid(static_cast<unsigned short>(pid));
  }
  demuxer->start();
  demuxer->wait_done();
  demuxer->stop();
  for (size_t i = 0; i < printers.size(); ++i) server.removeEventAtEventObserver(printers[i].get());
  size_t p = 0;
  for (int t : types) {
    if (p >= printers.size()) break;
    server.unsubscribe(static_cast<VantorSectionType>(t), printers[p++].get(), keyed(t) ? static_cast<unsigned short>(key) : 0);
  }
  server.unsetPDLayer();
  server.finalize();
  return status;
}

}  // namespace quarn::receiver_probe
