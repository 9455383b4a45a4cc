// quarn-dms's live and recorded streams: "/live.…" and "/rec.…" are content names of the
// tuner server's contents controller. Each HTTP request opens the content on a contents-
// controller connection of its own (priority 1), streams the blocks of the shared segment as
// a chunked body with the DLNA headers, and closes the content when the body ends or the
// client leaves. A TimeSeekRange on a recorded title starts it at that time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tuner-server/media-server/dms/dms_app.h"
#include "tuner-server/proxy/contents_controller_client.h"

namespace quarn::dms_app {

namespace {

constexpr uint32_t kStreamPriority = 1;
constexpr uint32_t kKindLive = 0, kKindRec = 1;
// A recorded title ends when the controller answers a read with capacity 0: its play-out
// reached the end and every block was handed out. Until then a read may find no block yet
// (the player's ring is refilling), which ends nothing. A stream of either kind without a
// block for this long has failed (a play-out that stopped on an error never reaches its end).
constexpr auto kSilence = std::chrono::seconds(15);
constexpr int kMaxWaitMs = 20;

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
  int Read(std::string* out) override {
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
    // No block yet: ask again soon, then less often while none comes (a title that plays out
    // as fast as it is read refills within a few milliseconds, a live stream in real time).
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms_));
    wait_ms_ = std::min(wait_ms_ * 2, kMaxWaitMs);
    return 1;
  }

 private:
  std::unique_ptr<TunerIFProxy::ContentsControllerClient> client_;
  uint32_t handle_;
  uint32_t kind_;
  std::string name_;
  int wait_ms_ = 1;
  std::chrono::steady_clock::time_point last_block_;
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
bool npt_start_ms(const std::string& range, uint32_t* ms, std::string* start_text) {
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
  *start_text = start;
  return true;
}

}  // namespace

bool MediaServerApp::OpenStream(const media_server::StreamRequest& request,
                                media_server::StreamResponse* response) {
  auto client = std::make_unique<TunerIFProxy::ContentsControllerClient>();
  auto refuse = [&](int status, const char* reason, const char* step, uint32_t code) {
    std::fprintf(stderr, "quarn-dms: %s refused (%s %u)\n", request.path.c_str(), step, code);
    response->status = status;
    response->reason = reason;
    response->body.reset();
    return true;
  };
  if (!connect_soon(client.get())) return refuse(503, "Service Unavailable", "connect", 0);
  const std::string name = request.path.substr(1);
  uint8_t info[kUrlInformationSize] = {};
  if (client->ParseURL(name, info) != 0) return false;
  uint32_t kind = 2;
  std::memcpy(&kind, info, sizeof kind);
  if (kind != kKindLive && kind != kKindRec) return false;
  uint8_t can_open = 0, can_yield = 0;
  int64_t stamp = 0;
  const uint32_t checked = client->CanOpen(name, kStreamPriority, &can_open, &can_yield, &stamp);
  if (checked != 0 || (!can_open && !can_yield))
    return refuse(503, "Service Unavailable", "can-open", checked);
  uint32_t handle = 0;
  const uint32_t opened = client->Open(name, kind, kStreamPriority, &handle);
  if (opened != 0) return refuse(503, "Service Unavailable", "open", opened);
  const std::string range = request.header("timeseekrange.dlna.org");
  uint32_t ms = 0;
  std::string start;
  // A live channel has no time to seek in; a range from its start (npt=0-, as a stream
  // receiver that always states its offset sends it) asks for nothing and is taken as none.
  if (!range.empty() && (!npt_start_ms(range, &ms, &start) || (kind != kKindRec && ms != 0))) {
    client->Close(handle, kStreamPriority);
    return refuse(406, "Not Acceptable", "time seek", 0);
  }
  // A title's play-out starts only once it is positioned: at the asked time, else at its start.
  if (kind == kKindRec) {
    if (const uint32_t r = client->Seek(&ms); r != 0) {
      client->Close(handle, kStreamPriority);
      if (range.empty()) return refuse(503, "Service Unavailable", "start", r);
      return refuse(416, "Requested Range Not Satisfiable", "seek", r);
    }
    if (!range.empty()) response->headers.push_back({"TimeSeekRange.dlna.org", "npt=" + start + "-"});
  }
  response->status = 200;
  response->content_type = "video/mpeg";
  response->headers.push_back({"transferMode.dlna.org", "Streaming"});
  response->headers.push_back(
      {"contentFeatures.dlna.org",
       kind == kKindRec ? "DLNA.ORG_OP=10;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01100000000000000000000000000000"
                        : "DLNA.ORG_OP=00;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=81100000000000000000000000000000"});
  response->body = std::make_unique<ContentStream>(std::move(client), handle, kind, request.path);
  return true;
}

}  // namespace quarn::dms_app
