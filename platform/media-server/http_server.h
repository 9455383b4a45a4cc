// The media server's own HTTP server for the files that exist only in the tuner server (the
// programme guide, logos, thumbnails). It answers GET and HEAD of paths below the prefixes it
// is given, nothing else: a path is only a name handed to the file source, never a path of
// the file system, and one that is not plain (dot segments, escapes, control characters,
// a query) is refused. At most max_connections requests are served at once; a connection
// takes one of them only once its whole request has arrived (RequestIntake bounds the wait).
//
// Start and Stop come from one thread; Stop joins every thread it started.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/media-server/request_intake.h"

namespace quarn::media_server {

// A streamed answer: the body is read piece by piece and sent until it ends, fails or the
// client leaves; the body is destroyed (ending what it holds) in every case. A body of known
// length goes with Content-Length and ends after that many bytes (a body that ends before
// them ends the connection, which its client takes for a cut answer); others go chunked.
class StreamBody {
 public:
  virtual ~StreamBody() = default;
  // Appends the next piece to *out: > 0 more may follow, 0 the end, < 0 a failure. A call
  // waits a bounded time; an empty piece with > 0 asks to be called again.
  virtual int Read(std::string* out) = 0;
};
struct StreamRequest {
  std::string path;
  bool head = false;
  // Header names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& lower_name) const {
    for (const auto& h : headers)
      if (h.first == lower_name) return h.second;
    return "";
  }
};
struct StreamResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<StreamBody> body;  // null: an empty answer with the status
  int64_t content_length = -1;       // >= 0: the body's length
};

class HttpFileServer {
 public:
  // Answers a request for a path below one of the stream prefixes; false answers 404.
  using StreamSource = std::function<bool(const StreamRequest& request, StreamResponse* response)>;

  // Fills body for the path (beginning with one of the prefixes); false answers *status
  // (404 unless the source sets another).
  using Source = std::function<bool(const std::string& path, std::string* body,
                                    std::string* content_type, int* status)>;

  HttpFileServer() = default;
  ~HttpFileServer() { Stop(); }
  HttpFileServer(const HttpFileServer&) = delete;
  HttpFileServer& operator=(const HttpFileServer&) = delete;

  // Binds address:port (port 0 picks one); false with the reason.
  bool Start(const std::string& address, uint16_t port, int max_connections,
             std::vector<std::string> prefixes, Source source, std::string* error);
  void Stop();
  uint16_t port() const { return port_; }
  // Paths below these prefixes are streamed (set before Start).
  void SetStreamSource(std::vector<std::string> prefixes, StreamSource source) {
    stream_prefixes_ = std::move(prefixes);
    stream_source_ = std::move(source);
  }

  // The verdict on a request target: true with the path when it may be served.
  static bool PlainPath(const std::string& target, const std::vector<std::string>& prefixes,
                        std::string* path);

 private:
  void admit(IntakeRequest request);
  void serve(IntakeRequest request, std::atomic<bool>* done);
  void stream(int fd, const std::string& head, const std::string& path, bool head_only);
  struct Worker {
    std::thread thread;
    std::unique_ptr<std::atomic<bool>> done;
  };

  RequestIntake intake_;
  bool running_ = false;
  uint16_t port_ = 0;
  int max_connections_ = 2;
  std::vector<std::string> prefixes_;
  Source source_;
  std::vector<std::string> stream_prefixes_;
  StreamSource stream_source_;
  std::mutex lock_;
  std::vector<Worker> workers_;  // finished ones are joined at the next accept
  std::atomic<int> active_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace quarn::media_server
