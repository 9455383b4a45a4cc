#include "platform/tuner-device/ts_stream.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/broadcast/crc.h"

namespace quarn::tuner_device {
namespace {

// A guess of the packet spacing until two PCRs give the real one (about 16 Mbit/s).
constexpr int64_t kDefaultTicksPerPacket = int64_t(kTsPacket * 8) * int64_t(kPcrHz) / 16000000;

size_t payload_offset(const uint8_t* ts) {
  const unsigned afc = (ts[3] >> 4) & 3;
  if (!(afc & 1)) return kTsPacket;  // no payload
  size_t off = 4;
  if (afc & 2) off += 1 + size_t(ts[4]);
  return std::min(off, kTsPacket);
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

int64_t packet_pcr(const uint8_t* ts) {
  if (ts[0] != 0x47) return -1;
  const unsigned afc = (ts[3] >> 4) & 3;
  if (!(afc & 2) || ts[4] < 7 || !(ts[5] & 0x10)) return -1;
  const uint8_t* p = ts + 6;
  const uint64_t base = (uint64_t(p[0]) << 25) | (uint64_t(p[1]) << 17) | (uint64_t(p[2]) << 9) |
                        (uint64_t(p[3]) << 1) | (p[4] >> 7);
  const uint64_t ext = (uint64_t(p[4] & 1) << 8) | p[5];
  return int64_t(base * 300 + ext);
}

// ---- TsFileReader ----

std::unique_ptr<TsFileReader> TsFileReader::open(const std::string& path, bool loop, bool fast) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  uint8_t head[kTtsPacket * 2] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  size_t size = 0;
  if (got >= kTtsPacket && head[4] == 0x47 && (got < kTtsPacket + 5 || head[kTtsPacket + 4] == 0x47))
    size = kTtsPacket;
  else if (got >= kTsPacket && head[0] == 0x47 && (got < kTsPacket + 1 || head[kTsPacket] == 0x47))
    size = kTsPacket;
  if (size == 0) {
    std::fclose(f);
    return nullptr;
  }
  std::unique_ptr<TsFileReader> r(new TsFileReader());
  r->f_ = f;
  r->in_size_ = size;
  r->loop_ = loop;
  r->fast_ = fast;
  r->ticks_per_packet_ = kDefaultTicksPerPacket;
  r->rewind_file();
  return r;
}

TsFileReader::~TsFileReader() {
  if (f_) std::fclose(f_);
}

void TsFileReader::rewind_file() {
  std::fseek(f_, 0, SEEK_SET);
  eof_ = false;
  packets_in_pass_ = 0;
  chunk_pos_ = chunk_len_ = 0;
  marking_ = false;
  held_.clear();
}

void TsFileReader::mark_wrap(uint8_t* out) {
  uint8_t* ts = out + 4;
  const uint16_t pid = packet_pid(ts);
  if (pid == 0x1FFF || marked_[pid]) return;
  marked_[pid] = true;
  const unsigned afc = (ts[3] >> 4) & 3;
  if ((afc & 2) && ts[4] > 0) {
    ts[5] |= 0x80;  // discontinuity_indicator
    return;
  }
  // An adaptation field alone (no payload, so the counter does not advance through it),
  // stuffed, carrying the mark; the packet follows it.
  held_.assign(out, out + kTtsPacket);
  ts[1] &= 0xBF;  // no payload unit starts here
  ts[3] = uint8_t(0x20 | ((ts[3] - 1) & 0x0F));
  ts[4] = 183;
  ts[5] = 0x80;
  std::memset(ts + 6, 0xFF, kTsPacket - 6);
}

const uint8_t* TsFileReader::next_input() {
  if (chunk_len_ - chunk_pos_ < in_size_) {
    // Large reads of whole packets; a torn packet at the end of the file is dropped.
    if (chunk_.empty()) chunk_.resize(kChunkPackets * in_size_);
    const size_t got = std::fread(chunk_.data(), 1, chunk_.size(), f_);
    chunk_pos_ = 0;
    chunk_len_ = got - got % in_size_;
    if (chunk_len_ == 0) return nullptr;
  }
  const uint8_t* p = chunk_.data() + chunk_pos_;
  chunk_pos_ += in_size_;
  return p;
}

bool TsFileReader::fill_next(uint8_t* out) {
  if (!held_.empty()) {
    std::memcpy(out, held_.data(), kTtsPacket);
    held_.clear();
    return true;
  }
  uint8_t* ts = out + 4;
  const uint8_t* in = next_input();
  if (!in) return false;
  if (in_size_ == kTtsPacket)
    std::memcpy(out, in, kTtsPacket);
  else
    std::memcpy(ts, in, kTsPacket);
  int64_t pcr = packet_pcr(ts);
  if (pcr >= 0 && pcr_pid_ < 0) pcr_pid_ = packet_pid(ts);
  if (pcr >= 0 && packet_pid(ts) != pcr_pid_) pcr = -1;  // one clock: the first PCR PID
  const uint64_t index = packets_in_pass_++;
  if (pcr >= 0) {
    if (first_pcr_ < 0) first_pcr_ = pcr;
    const int64_t t = std::max<int64_t>(0, pcr - first_pcr_) + loop_offset_;
    if (last_pcr_ >= 0 && pcr > last_pcr_ && index > anchor_index_)
      ticks_per_packet_ = (pcr - last_pcr_) / int64_t(index - anchor_index_);
    last_pcr_ = pcr;
    anchor_index_ = index;
    ts_anchor_ = t;
    since_anchor_ = 0;
  } else if (first_pcr_ >= 0) {
    ++since_anchor_;  // packets before the first PCR keep timestamp 0
  }
  if (in_size_ == kTsPacket) {
    const int64_t stamp = ts_anchor_ + int64_t(since_anchor_) * ticks_per_packet_;
    put_be32(out, uint32_t(stamp) & 0x3fffffffu);
  }
  if (marking_) mark_wrap(out);
  return true;
}

int64_t TsFileReader::now_ticks() const {
  const auto elapsed = std::chrono::steady_clock::now() - t0_;
  return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * int64_t(kPcrHz / 1000000);
}

size_t TsFileReader::read(uint8_t* dst, size_t max_bytes) {
  if (!started_) {
    started_ = true;
    t0_ = std::chrono::steady_clock::now();
  }
  size_t n = copy_due(dst, max_bytes / kTtsPacket, now_ticks());
  if (n == 0 && !fast_ && pending_due_ >= 0) {
    // Nothing is due yet: sleep until the held packet is, as a tuner delivers in real time,
    // rather than answer at once and be asked again. Bounded, so that the caller (which
    // serialises stream commands behind this read) is never held long.
    const int64_t wait = std::min<int64_t>(pending_due_ - now_ticks(), kMaxPacedWaitTicks);
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait / int64_t(kPcrHz / 1000000)));
    n = copy_due(dst, max_bytes / kTtsPacket, now_ticks());
  }
  return n * kTtsPacket;
}

size_t TsFileReader::copy_due(uint8_t* dst, size_t max_packets, int64_t now) {
  size_t n = 0;
  while (n < max_packets) {
    uint8_t* out = dst + n * kTtsPacket;
    if (!pending_.empty()) {
      if (!fast_ && pending_due_ > now) break;
      std::memcpy(out, pending_.data(), kTtsPacket);
      pending_.clear();
      pending_due_ = -1;
    } else if (!fill_next(out)) {
      if (!loop_) {
        eof_ = true;
        break;
      }
      if (n > 0) break;  // the next read starts the next pass
      if (packets_in_pass_ == 0) break;  // file emptied under us
      // The next pass continues the stream clock after the last PCR of this one.
      const uint64_t tail = packets_in_pass_ - anchor_index_;
      if (first_pcr_ >= 0 && last_pcr_ >= first_pcr_)
        loop_offset_ += (last_pcr_ - first_pcr_) + int64_t(tail) * ticks_per_packet_;
      last_pcr_ = -1;
      ++passes_;
      rewind_file();
      marking_ = true;
      std::fill(marked_.begin(), marked_.end(), false);
      continue;
    } else if (!fast_) {
      const int64_t pcr = packet_pid(out + 4) == pcr_pid_ ? packet_pcr(out + 4) : -1;
      if (pcr >= 0 && first_pcr_ >= 0) {
        const int64_t due = std::max<int64_t>(0, pcr - first_pcr_) + loop_offset_;
        if (due > now) {
          pending_.assign(out, out + kTtsPacket);
          pending_due_ = due;
          break;
        }
      }
    }
    ++n;
  }
  return n;
}

uint64_t TsFileReader::seek_90k(uint64_t offset90k) {
  rewind_file();
  pending_.clear();
  pending_due_ = -1;
  first_pcr_ = -1;
  last_pcr_ = -1;
  loop_offset_ = 0;
  // From the start: the whole stream, the packets before its first PCR (the tables) too.
  if (offset90k == 0) {
    started_ = false;
    return 0;
  }
  uint8_t pkt[kTtsPacket];
  int64_t origin = -1;
  int64_t last = 0;
  while (fill_next(pkt)) {
    const int64_t pcr = packet_pid(pkt + 4) == pcr_pid_ ? packet_pcr(pkt + 4) : -1;
    if (pcr < 0) continue;
    if (origin < 0) origin = pcr;
    last = std::max<int64_t>(0, pcr - origin) / 300;
    if (uint64_t(last) >= offset90k) {
      pending_.assign(pkt, pkt + kTtsPacket);
      pending_due_ = 0;  // due at once: pacing restarts at this packet
      first_pcr_ = pcr;
      last_pcr_ = pcr;
      started_ = false;
      return uint64_t(last);
    }
  }
  eof_ = true;
  return uint64_t(last);
}

// ---- PartialStreamFilter ----

void PartialStreamFilter::set_service(uint16_t service_id) {
  if (service_id == service_id_) return;
  service_id_ = service_id;
  pmt_pid_ = -1;
  keep_.clear();
  sec_open_[0] = sec_open_[1] = sec_open_[2] = false;
  eit_ready_.clear();
}

void PartialStreamFilter::on_section(uint16_t pid, const uint8_t* s, size_t length) {
  if (length < 12 || broadcast::crc32_mpeg2(s, length) != 0) return;
  if (pid == kEitPid) {
    // The present/following table of this stream, for the kept service only.
    if (s[0] == 0x4e && uint16_t((s[3] << 8) | s[4]) == service_id_) eit_ready_.emplace_back(s, s + length);
    return;
  }
  if (pid == 0 && s[0] == 0x00) {
    ts_id_ = uint16_t((s[3] << 8) | s[4]);
    pat_version_ = (s[5] >> 1) & 0x1f;
    int found = -1;
    for (size_t i = 8; i + 4 <= length - 4; i += 4) {
      const uint16_t prog = uint16_t((s[i] << 8) | s[i + 1]);
      if (prog == service_id_) found = ((s[i + 2] & 0x1f) << 8) | s[i + 3];
    }
    if (found != pmt_pid_) {
      pmt_pid_ = found;
      keep_.clear();
      sec_open_[1] = false;
    }
  } else if (int(pid) == pmt_pid_ && s[0] == 0x02 &&
             uint16_t((s[3] << 8) | s[4]) == service_id_) {
    std::set<uint16_t> keep;
    keep.insert(uint16_t(((s[8] & 0x1f) << 8) | s[9]));
    size_t i = 12 + (((s[10] & 0x0f) << 8) | s[11]);
    while (i + 5 <= length - 4) {
      keep.insert(uint16_t(((s[i + 1] & 0x1f) << 8) | s[i + 2]));
      i += 5 + (((s[i + 3] & 0x0f) << 8) | s[i + 4]);
    }
    keep_ = std::move(keep);
  }
}

void PartialStreamFilter::collect(uint16_t pid, const uint8_t* ts) {
  const int slot = pid == 0 ? 0 : pid == kEitPid ? 2 : 1;
  std::vector<uint8_t>& buf = sec_buf_[slot];
  size_t off = payload_offset(ts);
  if (off >= kTsPacket) return;
  // The section in buf once it is whole: handed on, and the bytes after it (the start of the
  // next section in the same packet) kept.
  auto complete = [&] {
    if (buf.size() < 3) return false;
    const size_t need = 3 + (((buf[1] & 0x0f) << 8) | buf[2]);
    if (buf.size() < need) return false;
    on_section(pid, buf.data(), need);
    buf.erase(buf.begin(), buf.begin() + long(need));
    sec_open_[slot] = !buf.empty() && buf[0] != 0xff;
    return true;
  };
  auto drain = [&] {
    while (sec_open_[slot] && complete()) {
    }
  };
  if (ts[1] & 0x40) {
    const size_t pointer = ts[off];
    ++off;
    if (sec_open_[slot] && off + pointer <= kTsPacket) {
      buf.insert(buf.end(), ts + off, ts + off + pointer);
      if (!complete()) sec_open_[slot] = false;  // the section did not end where the next began
    }
    off += pointer;
    if (off >= kTsPacket || ts[off] == 0xff) {
      sec_open_[slot] = false;
      return;
    }
    buf.assign(ts + off, ts + kTsPacket);
    sec_open_[slot] = true;
    drain();
  } else if (sec_open_[slot]) {
    buf.insert(buf.end(), ts + off, ts + kTsPacket);
    if (buf.size() > 4096 + 3) sec_open_[slot] = false;  // longer than any PSI section
    else drain();
  }
}

size_t PartialStreamFilter::write_pat(uint8_t* out, const uint8_t* stamp) {
  std::memmove(out, stamp, 4);
  uint8_t* ts = out + 4;
  std::memset(ts, 0xff, kTsPacket);
  ts[0] = 0x47;
  ts[1] = 0x40;
  ts[2] = 0x00;
  ts[3] = uint8_t(0x10 | (pat_cc_++ & 0x0f));
  ts[4] = 0;  // pointer field
  uint8_t* s = ts + 5;
  s[0] = 0x00;
  s[1] = 0xb0;
  s[2] = 13;
  s[3] = uint8_t(ts_id_ >> 8);
  s[4] = uint8_t(ts_id_);
  s[5] = uint8_t(0xc1 | (pat_version_ << 1));
  s[6] = 0;
  s[7] = 0;
  s[8] = uint8_t(service_id_ >> 8);
  s[9] = uint8_t(service_id_);
  s[10] = uint8_t(0xe0 | (pmt_pid_ >> 8));
  s[11] = uint8_t(pmt_pid_);
  put_be32(s + 12, broadcast::crc32_mpeg2(s, 12));
  return kTtsPacket;
}

size_t PartialStreamFilter::write_eit(uint8_t* out, size_t room, const uint8_t* stamp) {
  size_t written = 0;
  for (const std::vector<uint8_t>& section : eit_ready_) {
    const size_t packets = (section.size() + 1 + kTsPacket - 5) / (kTsPacket - 4);
    if (written + packets * kTtsPacket > room) continue;
    size_t at = 0;
    for (size_t k = 0; k < packets; ++k) {
      uint8_t* pkt = out + written;
      std::memmove(pkt, stamp, 4);
      uint8_t* ts = pkt + 4;
      std::memset(ts, 0xff, kTsPacket);
      ts[0] = 0x47;
      ts[1] = uint8_t((k == 0 ? 0x40 : 0x00) | (kEitPid >> 8));
      ts[2] = uint8_t(kEitPid & 0xff);
      ts[3] = uint8_t(0x10 | (eit_cc_++ & 0x0f));
      size_t pos = 4;
      if (k == 0) ts[pos++] = 0;  // pointer field
      const size_t n = std::min(kTsPacket - pos, section.size() - at);
      std::memcpy(ts + pos, section.data() + at, n);
      at += n;
      written += kTtsPacket;
    }
  }
  eit_ready_.clear();
  return written;
}

size_t PartialStreamFilter::filter(uint8_t* data, size_t length) {
  size_t kept = 0;
  for (size_t pos = 0; pos + kTtsPacket <= length; pos += kTtsPacket) {
    uint8_t* pkt = data + pos;
    const uint8_t* ts = pkt + 4;
    if (ts[0] != 0x47) continue;
    const uint16_t pid = packet_pid(ts);
    if (pid == 0) {
      collect(pid, ts);
      if ((ts[1] & 0x40) && pmt_pid_ >= 0 && !keep_.empty()) {
        uint8_t stamp[4];
        std::memcpy(stamp, pkt, 4);
        kept += write_pat(data + kept, stamp);
      }
      continue;
    }
    if (pid == kEitPid) {
      collect(pid, ts);
      if (keep_.empty()) {
        eit_ready_.clear();
        continue;
      }
      // This packet and those before it that were not kept are free for the sections.
      uint8_t stamp[4];
      std::memcpy(stamp, pkt, 4);
      kept += write_eit(data + kept, pos + kTtsPacket - kept, stamp);
      continue;
    }
    if (pmt_pid_ >= 0 && pid == pmt_pid_) collect(pid, ts);
    if (keep_.empty()) continue;
    if (int(pid) == pmt_pid_ || pid == kTimePid || keep_.count(pid)) {
      if (kept != pos) std::memmove(data + kept, pkt, kTtsPacket);
      kept += kTtsPacket;
    }
  }
  return kept;
}

}  // namespace quarn::tuner_device
