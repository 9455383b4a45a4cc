// quarn-dms's live and recorded streams: "/live.…" and "/rec.…" are content names of the
// tuner server's contents controller. Each HTTP request opens the content on a contents-
// controller connection of its own (priority 1), streams the blocks of the shared segment with
// the DLNA headers, and closes the content when the body ends or the client leaves.
//
// A live stream goes chunked, as it comes. A finished recorded title is its bytes: a request
// without a range answers them all with their length, a byte range ("Range: bytes=A-B") the
// part asked for (206), and a time-seek range ("TimeSeekRange.dlna.org: npt=S-") the title
// from that time, chunked, with the range it sends. The contents controller seeks by time
// only, so a byte range starts its title where the media server knows the byte offset of a
// time: its start, or a packet of the title's clock noted (offset and PCR) while an earlier
// answer streamed it, found again by a time seek to the packet's time and checked by its PCR;
// the bytes before the range are read and dropped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/tuner-device/ts_stream.h"
#include "tuner-server/media-server/dms/dms_app.h"
#include "tuner-server/proxy/cds_records.h"
#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/contents_controller_client.h"

namespace quarn::dms_app {

namespace {

using quarn::tuner_device::kTtsPacket;

constexpr uint32_t kStreamPriority = 1;
constexpr uint32_t kKindLive = 0, kKindRec = 1;
// A recorded title ends when the controller answers a read with capacity 0: its play-out
// reached the end and every block was handed out. Until then a read may find no block yet
// (the player's ring is refilling), which ends nothing. A stream of either kind without a
// block for this long has failed (a play-out that stopped on an error never reaches its end).
constexpr auto kSilence = std::chrono::seconds(15);
// The longest pause between two reads that found no block: a live stream comes in real time;
// a title is read from the disc as fast as it is taken, its next block a moment away.
constexpr int kMaxWaitMsLive = 20, kMaxWaitMsRec = 2;
// Noted packets of a title's clock lie at least this far apart: a byte range reads and drops
// at most about this much before its first byte once the title has streamed past it.
constexpr uint64_t kNoteSpacing = 256u << 10;

class ContentStream : public media_server::StreamBody {
 public:
  ContentStream(std::unique_ptr<TunerIFProxy::ContentsControllerClient> client, uint32_t handle,
                uint32_t kind, std::string name)
      : client_(std::move(client)), handle_(handle), kind_(kind), name_(std::move(name)),
        last_block_(std::chrono::steady_clock::now()) {}
  ~ContentStream() override {
    client_->Close(handle_, kStreamPriority);
    client_->Disconnect();
  }

  // The title's bytes from `offset` come next; the first `skip` of them are dropped and at
  // most `limit` are given; the packets of the title's clock are noted in the map (null:
  // none) while the offset is sure (the map knows the clock, or the stream starts the title).
  void Place(uint64_t offset, uint64_t skip, uint64_t limit, std::shared_ptr<TitleMap> map) {
    offset_ = offset;
    skip_ = skip;
    limit_ = limit;
    map_ = std::move(map);
    if (map_ && offset != 0) {
      std::lock_guard<std::mutex> hold(map_->lock);
      if (map_->clock_pid < 0) map_.reset();
    }
  }
  // Positions the title's play-out at the time and waits (a bounded while) for its first block,
  // kept for the body; false when the seek failed or no block came. *pcr (when given): the
  // PCR of the block's first packet when it is on the clock PID, else -1.
  bool SeekThenPrime(uint32_t ms, int clock_pid, int64_t* pcr) {
    if (pcr) *pcr = -1;
    if (client_->Seek(&ms) != 0) return false;
    std::string first;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (first.empty()) {
      if (Next(&first) <= 0 || std::chrono::steady_clock::now() > until) return false;
    }
    const auto* ts = reinterpret_cast<const uint8_t*>(first.data()) + 4;
    if (pcr && first.size() >= kTtsPacket && quarn::tuner_device::packet_pid(ts) == clock_pid)
      *pcr = quarn::tuner_device::packet_pcr(ts);
    primed_ = std::move(first);
    return true;
  }
  // Ends the content and opens it again (unpositioned).
  bool Reopen() {
    client_->Close(handle_, kStreamPriority);
    primed_.clear();
    return client_->Open(name_.substr(1), kind_, kStreamPriority, &handle_) == 0;
  }

  int Read(std::string* out) override {
    std::string block;
    int r = 1;
    if (!primed_.empty()) {
      block.swap(primed_);
    } else {
      r = Next(&block);
      if (r <= 0) return r;
    }
    if (block.empty()) return 1;
    if (map_) Note(block);
    // The part of the block inside the range.
    offset_ += block.size();
    uint64_t from = 0;
    if (skip_ > 0) {
      from = std::min<uint64_t>(skip_, block.size());
      skip_ -= from;
    }
    const uint64_t n = std::min<uint64_t>(block.size() - from, limit_);
    out->append(block, static_cast<size_t>(from), static_cast<size_t>(n));
    limit_ -= n;
    return limit_ == 0 ? 0 : 1;
  }

 private:
  // The next block of the content, possibly empty (asked again soon); 0 at the title's end,
  // < 0 on a failure.
  int Next(std::string* out) {
    TunerIFProxyReadReply reply{};
    const uint8_t* data = nullptr;
    // A stream that fails ends without its last chunk, which its client takes for a lost
    // connection: the reason is said here, where it is known.
    if (const uint32_t e = client_->Read(kStreamPriority, &reply, &data); e != 0) {
      std::fprintf(stderr, "quarn-dms: %s ends: the tuner server's read failed (%u)\n", name_.c_str(), e);
      return -1;
    }
    if (reply.available && reply.length > 0 && data) {
      out->append(reinterpret_cast<const char*>(data), reply.length);
      last_block_ = std::chrono::steady_clock::now();
      wait_ms_ = 1;
      return 1;
    }
    if (kind_ == kKindRec && !reply.available) return 0;
    if (std::chrono::steady_clock::now() - last_block_ > kSilence) {
      std::fprintf(stderr, "quarn-dms: %s ends: no block for %lld s\n", name_.c_str(),
                   static_cast<long long>(kSilence.count()));
      return -1;
    }
    // No block yet: ask again soon, then less often while none comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms_));
    wait_ms_ = std::min(wait_ms_ * 2, kind_ == kKindRec ? kMaxWaitMsRec : kMaxWaitMsLive);
    return 1;
  }

  // Notes the block's packets of the title's clock (the first one of the title gives its
  // clock and the origin of its times).
  void Note(const std::string& block) {
    std::lock_guard<std::mutex> hold(map_->lock);
    for (size_t at = 0; at + kTtsPacket <= block.size(); at += kTtsPacket) {
      const uint64_t offset = offset_ + at;
      if (offset >= map_->size) break;
      const auto* ts = reinterpret_cast<const uint8_t*>(block.data()) + at + 4;
      if (map_->clock_pid >= 0 && quarn::tuner_device::packet_pid(ts) != map_->clock_pid) continue;
      const int64_t pcr = quarn::tuner_device::packet_pcr(ts);
      if (pcr < 0) continue;
      if (map_->clock_pid < 0) {
        map_->clock_pid = quarn::tuner_device::packet_pid(ts);
        map_->origin = pcr;
      }
      // Before its first millisecond a time seek finds the title's start; where the clock went
      // back, no time finds the packet.
      if (pcr - map_->origin < 27000) continue;
      auto next = map_->noted.lower_bound(offset);
      const bool farFromBefore = next == map_->noted.begin() || offset - std::prev(next)->first >= kNoteSpacing;
      const bool farFromAfter = next == map_->noted.end() || next->first - offset >= kNoteSpacing;
      if (farFromBefore && farFromAfter) map_->noted.emplace(offset, pcr);
    }
  }

  std::unique_ptr<TunerIFProxy::ContentsControllerClient> client_;
  uint32_t handle_;
  uint32_t kind_;
  std::string name_;
  int wait_ms_ = 1;
  std::chrono::steady_clock::time_point last_block_;
  std::string primed_;
  uint64_t offset_ = 0;
  uint64_t skip_ = 0;
  uint64_t limit_ = UINT64_MAX;
  std::shared_ptr<TitleMap> map_;
};

// The tuner server keeps one contents-controller connection per client process, so the
// connection of the request before may still be ending when the next request comes: it is
// asked again for a short while.
constexpr auto kConnectPatience = std::chrono::seconds(2);

bool connect_soon(TunerIFProxy::ContentsControllerClient* client) {
  const auto until = std::chrono::steady_clock::now() + kConnectPatience;
  while (client->Connect(0) != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// "npt=12.5-", "npt=0:00:12.500-" or "npt=12-30": the start in milliseconds.
bool npt_start_ms(const std::string& range, uint32_t* ms) {
  if (range.rfind("npt=", 0) != 0) return false;
  const size_t dash = range.find('-', 4);
  if (dash == std::string::npos || dash == 4) return false;
  const std::string start = range.substr(4, dash - 4);
  double seconds = 0;
  size_t from = 0;
  int fields = 0;
  for (;;) {
    const size_t colon = start.find(':', from);
    const std::string part = start.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    if (part.empty()) return false;
    for (char c : part)
      if (!(c >= '0' && c <= '9') && c != '.') return false;
    char* end = nullptr;
    const double v = std::strtod(part.c_str(), &end);
    if (!end || *end) return false;
    seconds = seconds * 60 + v;
    if (++fields > 3) return false;
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (seconds < 0 || seconds > 4294967.0) return false;
  *ms = static_cast<uint32_t>(seconds * 1000 + 0.5);
  return true;
}

std::string npt_text(uint32_t ms) {
  char b[32];
  std::snprintf(b, sizeof b, "%u.%03u", ms / 1000, ms % 1000);
  return b;
}

}  // namespace

// A byte range of a title of `size` bytes: "bytes=A-B", "bytes=A-" or "bytes=-N" (the last N).
// 1 with the first and last byte, 0 when the header asks for no single range this server
// serves (it is then ignored and the whole title answered), -1 when no byte of it exists.
int ParseByteRange(const std::string& header, uint64_t size, uint64_t* first, uint64_t* last) {
  if (header.rfind("bytes=", 0) != 0) return 0;
  const std::string spec = header.substr(6);
  if (spec.find(',') != std::string::npos) return 0;  // several ranges
  const size_t dash = spec.find('-');
  if (dash == std::string::npos) return 0;
  auto number = [](const std::string& text, uint64_t* v) {
    if (text.empty() || text.size() > 19) return false;
    for (char c : text)
      if (c < '0' || c > '9') return false;
    *v = std::strtoull(text.c_str(), nullptr, 10);
    return true;
  };
  const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  uint64_t x = 0, y = 0;
  if (a.empty()) {
    if (!number(b, &y)) return 0;
    if (y == 0 || size == 0) return -1;
    *first = y >= size ? 0 : size - y;
    *last = size - 1;
    return 1;
  }
  if (!number(a, &x) || (!b.empty() && (!number(b, &y) || y < x))) return 0;
  if (x >= size) return -1;
  *first = x;
  *last = b.empty() || y >= size ? size - 1 : y;
  return 1;
}

bool MediaServerApp::FinishedTitleSize(uint32_t uid, uint64_t* size) {
  dms::Request r;
  uint8_t block[TunerIFProxy::kCdsSpecifiedItemBlockSize] = {};
  const uint16_t port = http_.port();
  std::memcpy(block + 4, &port, 2);
  std::memcpy(block + 8, &uid, 4);
  std::memcpy(block + 308, &port, 2);
  r.bytes(block, sizeof block).text(settings_.listen_address).text(settings_.listen_address);
  TunerIFProxy::DataSerializer reply;
  VideoItemProperty item;
  if (cds_.Call(TunerIFProxy::kCdsGetSpecifiedVideoItemProperty, r, reply) != 0 ||
      !TunerIFProxy::ReadRecord(reply, item) || item.object_id != uid)
    return false;
  // Being recorded: the recording flag with no length written yet (as the directory says).
  const bool lengthWritten = !item.res.empty() && item.res.front().w5 > 0;
  if (item.f14 && !lengthWritten) return false;
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(item.f10b.c_str(), &end, 10);
  if (item.f10b.empty() || !end || *end || bytes == 0) return false;
  *size = bytes;
  return true;
}

std::shared_ptr<TitleMap> MediaServerApp::TitleMapOf(uint32_t uid, uint64_t size) {
  std::lock_guard<std::mutex> hold(titles_lock_);
  std::shared_ptr<TitleMap>& map = titles_[uid];
  // Another title under the same id (a deleted title's id given again) starts a new map.
  if (!map || map->size != size) {
    map = std::make_shared<TitleMap>();
    map->size = size;
  }
  return map;
}

bool MediaServerApp::OpenStream(const media_server::StreamRequest& request,
                                media_server::StreamResponse* response) {
  auto client = std::make_unique<TunerIFProxy::ContentsControllerClient>();
  auto refuse = [&](int status, const char* reason, const char* step, uint32_t code) {
    std::fprintf(stderr, "quarn-dms: %s refused (%s %u)\n", request.path.c_str(), step, code);
    response->status = status;
    response->reason = reason;
    response->headers.clear();
    response->content_length = -1;
    response->body.reset();
    return true;
  };
  if (!connect_soon(client.get())) return refuse(503, "Service Unavailable", "connect", 0);
  const std::string name = request.path.substr(1);
  uint8_t info[kUrlInformationSize] = {};
  if (client->ParseURL(name, info) != 0) return false;
  uint32_t kind = 2, uid = 0;
  std::memcpy(&kind, info, sizeof kind);
  std::memcpy(&uid, info + 4, sizeof uid);
  if (kind != kKindLive && kind != kKindRec) return false;
  uint8_t can_open = 0, can_yield = 0;
  int64_t stamp = 0;
  const uint32_t checked = client->CanOpen(name, kStreamPriority, &can_open, &can_yield, &stamp);
  if (checked != 0 || (!can_open && !can_yield))
    return refuse(503, "Service Unavailable", "can-open", checked);
  uint32_t handle = 0;
  const uint32_t opened = client->Open(name, kind, kStreamPriority, &handle);
  if (opened != 0) return refuse(503, "Service Unavailable", "open", opened);
  const std::string time_range = request.header("timeseekrange.dlna.org");
  uint32_t ms = 0;
  // A live channel has no time to seek in; a range from its start (npt=0-, as a stream
  // receiver that always states its offset sends it) asks for nothing and is taken as none.
  if (!time_range.empty() && (!npt_start_ms(time_range, &ms) || (kind != kKindRec && ms != 0))) {
    client->Close(handle, kStreamPriority);
    return refuse(406, "Not Acceptable", "time seek", 0);
  }
  response->status = 200;
  response->content_type = "video/mpeg";
  response->headers.push_back({"transferMode.dlna.org", "Streaming"});
  if (kind == kKindLive) {
    response->headers.push_back({"contentFeatures.dlna.org",
                                 "DLNA.ORG_OP=00;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=81100000000000000000000000000000"});
    response->body = std::make_unique<ContentStream>(std::move(client), handle, kind, request.path);
    return true;
  }
  // A title: the controller answers its open with the title's length in milliseconds; its
  // size is known once its recording has ended, and then byte ranges are served too.
  const uint32_t duration_ms = handle;
  uint64_t size = 0;
  const bool sized = FinishedTitleSize(uid, &size);
  response->headers.push_back(
      {"contentFeatures.dlna.org",
       sized ? "DLNA.ORG_OP=11;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01100000000000000000000000000000"
             : "DLNA.ORG_OP=10;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01100000000000000000000000000000"});
  if (sized) response->headers.push_back({"Accept-Ranges", "bytes"});

  // A time seek: the title from the asked time (its play-out starts only once positioned),
  // chunked, with the range it sends.
  if (!time_range.empty()) {
    if (const uint32_t r = client->Seek(&ms); r != 0) {
      client->Close(handle, kStreamPriority);
      return refuse(416, "Requested Range Not Satisfiable", "seek", r);
    }
    std::string sent = "npt=" + npt_text(ms) + "-";
    if (duration_ms > 0) sent += npt_text(std::max(duration_ms, ms)) + "/" + npt_text(duration_ms);
    response->headers.push_back({"TimeSeekRange.dlna.org", sent});
    response->body = std::make_unique<ContentStream>(std::move(client), handle, kind, request.path);
    return true;
  }

  // The title's bytes: all of them, or the byte range asked for.
  uint64_t first = 0, last = size ? size - 1 : 0;
  int ranged = 0;
  if (sized) {
    const std::string range = request.header("range");
    if (!range.empty()) ranged = ParseByteRange(range, size, &first, &last);
    if (ranged < 0) {
      client->Close(handle, kStreamPriority);
      refuse(416, "Requested Range Not Satisfiable", "range", 0);
      response->headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
      return true;
    }
  }
  std::shared_ptr<TitleMap> map = sized ? TitleMapOf(uid, size) : nullptr;
  auto stream = std::make_unique<ContentStream>(std::move(client), handle, kind, request.path);
  // From the last noted packet before the range when a seek to its time finds it again, else
  // from the title's start.
  bool placed = false;
  if (map && first > 0) {
    uint64_t at = 0;
    int64_t pcr = -1, origin = -1;
    int clock = -1;
    {
      std::lock_guard<std::mutex> hold(map->lock);
      auto noted = map->noted.upper_bound(first);
      if (noted != map->noted.begin() && map->origin >= 0) {
        --noted;
        at = noted->first;
        pcr = noted->second;
        origin = map->origin;
        clock = map->clock_pid;
      }
    }
    if (pcr >= 0) {
      int64_t found = -1;
      if (stream->SeekThenPrime(static_cast<uint32_t>((pcr - origin) / 27000), clock, &found) && found == pcr) {
        stream->Place(at, first - at, last - first + 1, map);
        placed = true;
      } else if (!stream->Reopen()) {
        return refuse(503, "Service Unavailable", "open again", 0);
      }
    }
  }
  if (!placed) {
    if (!stream->SeekThenPrime(0, -1, nullptr)) return refuse(503, "Service Unavailable", "start", 0);
    stream->Place(0, first, sized ? last - first + 1 : UINT64_MAX, map);
  }
  if (ranged > 0) {
    response->status = 206;
    response->reason = "Partial Content";
    response->headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                      "/" + std::to_string(size)});
  }
  if (sized) response->content_length = static_cast<int64_t>(last - first + 1);
  response->body = std::move(stream);
  return true;
}

}  // namespace quarn::dms_app
