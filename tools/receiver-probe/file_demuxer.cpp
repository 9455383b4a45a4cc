#include "tools/receiver-probe/file_demuxer.h"

#include <chrono>
#include <cstring>

#include "platform/foundation/paths.h"

namespace quarn::receiver_probe {
namespace {
constexpr size_t kPacket = 188;
constexpr uint32_t kBadArgument = 0xC0010004;
}  // namespace

FileDemuxer::FileDemuxer(std::vector<uint8_t> ts, Options options) : ts_(std::move(ts)), options_(options) {}

FileDemuxer::~FileDemuxer() { stop(); }

std::unique_ptr<FileDemuxer> FileDemuxer::open(const std::string& path, Options options) {
  std::vector<uint8_t> bytes;
  if (!quarn::paths::read_file(path, bytes)) return nullptr;
  return std::make_unique<FileDemuxer>(std::move(bytes), options);
}

void FileDemuxer::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { run(); });
  delivery_id_ = thread_.get_id();
}

void FileDemuxer::wait_done() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return done_ || !started_; });
}

void FileDemuxer::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

unsigned FileDemuxer::live_filters() {
  std::lock_guard<std::mutex> lock(mutex_);
  unsigned n = 0;
  for (const auto& f : filters_) n += f->destroyed ? 0 : 1;
  return n;
}

unsigned FileDemuxer::started_filters() {
  std::lock_guard<std::mutex> lock(mutex_);
  unsigned n = 0;
  for (const auto& f : filters_) n += (!f->destroyed && f->started) ? 1 : 0;
  return n;
}

void FileDemuxer::run() {
  // 188-byte packets, or 192 with a timestamp in front: the stride whose sync bytes line up.
  size_t stride = 0, first = 0;
  for (size_t s : {kPacket, size_t{192}}) {
    const size_t off = s - kPacket;
    const bool one = ts_.size() == s && ts_[off] == 0x47;  // a single packet
    if (one || (ts_.size() >= off + 2 * s && ts_[off] == 0x47 && ts_[off + s] == 0x47)) {
      stride = s;
      first = off;
      break;
    }
  }
  using Clock = std::chrono::steady_clock;
  const auto begin = Clock::now();
  int64_t pcr0 = -1;
  for (size_t at = first; stride && at + kPacket <= ts_.size() && !stop_; at += stride) {
    const uint8_t* p = &ts_[at];
    if (p[0] != 0x47) continue;
    const unsigned control = (p[3] >> 4) & 3;
    if ((control & 2) && p[4] >= 7 && (p[5] & 0x10)) {
      const int64_t base = int64_t{p[6]} << 25 | int64_t{p[7]} << 17 | int64_t{p[8]} << 9 | int64_t{p[9]} << 1 | (p[10] >> 7);
      const int64_t pcr = base * 300 + ((p[10] & 1) << 8 | p[11]);
      if (pcr0 < 0) pcr0 = pcr;
      const double t = static_cast<double>(pcr - pcr0) / 27e6;
      if (options_.seconds > 0 && t > options_.seconds) break;
      if (options_.paced && t > 0) std::this_thread::sleep_until(begin + std::chrono::duration<double>(t));
    }
    packet(p);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  cv_.notify_all();
}

void FileDemuxer::packet(const uint8_t* p) {
  const uint16_t pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
  if (p[1] & 0x80) return;  // transport_error_indicator
  const unsigned control = (p[3] >> 4) & 3;
  if (!(control & 1)) return;
  size_t offset = 4;
  if (control & 2) offset += 1u + p[4];
  if (offset >= kPacket) return;
  Assembly& a = assembly_[pid];
  const int cc = p[3] & 0x0F;
  if (a.last_cc >= 0 && cc == a.last_cc) return;  // a duplicate packet
  if (a.last_cc >= 0 && cc != ((a.last_cc + 1) & 0x0F)) {
    a.buffer.clear();  // a packet was lost
    a.open = false;
  }
  a.last_cc = cc;
  const uint8_t* data = p + offset;
  const size_t size = kPacket - offset;
  auto drain = [&] {
    while (a.buffer.size() >= 3) {
      if (a.buffer[0] == 0xFF) {
        a.buffer.clear();
        a.open = false;
        return;
      }
      const size_t total = (static_cast<size_t>(a.buffer[1] & 0x0F) << 8 | a.buffer[2]) + 3;
      if (a.buffer.size() < total) return;
      section(pid, a.buffer.data(), total);
      a.buffer.erase(a.buffer.begin(), a.buffer.begin() + static_cast<std::ptrdiff_t>(total));
    }
  };
  if (p[1] & 0x40) {
    const size_t pointer = data[0];
    if (1 + pointer > size) {
      a.buffer.clear();
      a.open = false;
      return;
    }
    if (a.open) {
      a.buffer.insert(a.buffer.end(), data + 1, data + 1 + pointer);
      drain();
    }
    a.buffer.assign(data + 1 + pointer, data + size);
    a.open = true;
    drain();
  } else if (a.open) {
    a.buffer.insert(a.buffer.end(), data, data + size);
    drain();
  }
}

void FileDemuxer::section(uint16_t pid, const uint8_t* s, size_t length) {
  seen_.fetch_add(1);
  std::vector<Filter*> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& f : filters_) {
      if (f->destroyed || !f->started || f->pid != pid || !f->observer) continue;
      bool match = true;
      for (size_t i = 0; i < kPDFilterBytes && i < length && match; ++i)
        match = (s[i] & f->mask[i]) == (f->value[i] & f->mask[i]);
      if (!match) continue;
      ++f->busy;
      targets.push_back(f.get());
    }
  }
  for (Filter* f : targets) {
    IPDFilterObserver* observer = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (f->started && !f->destroyed) observer = f->observer;
    }
    if (observer) {
      observer->update(f, s, static_cast<unsigned>(length));
      delivered_.fetch_add(1);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --f->busy;
    cv_.notify_all();
  }
}

FileDemuxer::Filter* FileDemuxer::find_locked(IPDSectionFilter* filter) {
  for (const auto& f : filters_)
    if (f.get() == filter && !f->destroyed) return f.get();
  return nullptr;
}

uint32_t FileDemuxer::queryIPDSectionDemuxer(IPDSectionDemuxer** out) {
  if (!out) return kBadArgument;
  *out = this;
  return 0;
}

uint32_t FileDemuxer::getCrcCheckCapability(bool* capable) { return capable ? 0xC0010001 : kBadArgument; }

uint32_t FileDemuxer::createFilter(IPDFilterObserver* observer, const unsigned char* value, const unsigned char* mask,
                                   const unsigned char* mode, VantorSectionType type, IPDSectionFilter** out) {
  if (!observer || !out || !value || !mask || !mode || type < 0 || type >= kSectionTypeCount) return kBadArgument;
  auto f = std::make_unique<Filter>();
  f->observer = observer;
  std::memcpy(f->value, value, kPDFilterBytes);
  std::memcpy(f->mask, mask, kPDFilterBytes);
  std::lock_guard<std::mutex> lock(mutex_);
  *out = f.get();
  filters_.push_back(std::move(f));
  created_.fetch_add(1);
  return 0;
}

uint32_t FileDemuxer::destroyFilter(IPDSectionFilter* filter) {
  std::unique_lock<std::mutex> lock(mutex_);
  Filter* f = find_locked(filter);
  if (!f) return kBadArgument;
  f->destroyed = true;
  f->started = false;
  // A plain observer may be deleted after this returns: let a delivery to it end first.
  const bool lives_on = dynamic_cast<IPDSectionDemuxer*>(f->observer) != nullptr;
  if (!lives_on && std::this_thread::get_id() != delivery_id_) cv_.wait(lock, [&] { return f->busy == 0; });
  return 0;
}

uint32_t FileDemuxer::startFilter(IPDSectionFilter* filter, unsigned short pid, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  Filter* f = find_locked(filter);
  if (!f) return kBadArgument;
  f->pid = pid;
  f->started = true;
  return 0;
}

uint32_t FileDemuxer::stopFilter(IPDSectionFilter* filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  Filter* f = find_locked(filter);
  if (!f) return kBadArgument;
  f->started = false;
  return 0;
}

uint32_t FileDemuxer::getSectionTimeout(unsigned& ms) {
  ms = options_.section_timeout;
  return 0;
}

}  // namespace quarn::receiver_probe
