#include "tv-app/stream/web_request.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/defaults/user_defaults.h"

namespace webRequest {

namespace {

struct Sink {
  std::vector<uint8_t>* body;
  // Bytes of the final response to skip, then to keep at most (-1: no bound but the memory's).
  int64_t skip = 0;
  int64_t keep = -1;
  int64_t seen = 0;
  long status = 0;
  bool tooLarge = false;
  size_t start = 0;  // the body's size before this request
};

size_t onHeader(char* text, size_t size, size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (n >= 5 && std::string(text, 5) == "HTTP/") {
    // A new response: what an earlier one (a redirect) sent is not the body.
    s->body->resize(s->start);
    s->seen = 0;
    int major = 0, minor = 0;
    long status = 0;
    const std::string line(text, n);
    if (std::sscanf(line.c_str(), "HTTP/%d.%d %ld", &major, &minor, &status) >= 3 ||
        std::sscanf(line.c_str(), "HTTP/%d %ld", &major, &status) == 2)
      s->status = status;
  }
  return n;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t n = size * count;
  // A 200 answer to a range request is the whole object: skip to the range's start.
  const int64_t skip = s->status == 200 ? s->skip : 0;
  int64_t from = 0;
  if (s->seen < skip) from = std::min<int64_t>(int64_t(n), skip - s->seen);
  s->seen += int64_t(n);
  int64_t take = int64_t(n) - from;
  const int64_t held = int64_t(s->body->size() - s->start);
  if (s->keep >= 0) {
    if (held >= s->keep) return 0;  // everything asked for is here: the rest is not wanted
    take = std::min(take, s->keep - held);
  }
  if (size_t(held + take) > kMaxBodyBytes) {
    s->tooLarge = true;
    return 0;
  }
  s->body->insert(s->body->end(), reinterpret_cast<uint8_t*>(data) + from, reinterpret_cast<uint8_t*>(data) + from + take);
  return n;
}

int perform(const std::string& url, std::vector<uint8_t>& body, int64_t start, int64_t end) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* easy = curl_easy_init();
  if (!easy) return -1;
  Sink sink{&body};
  sink.start = body.size();
  std::string range;
  if (start >= 0) {
    range = end >= 0 ? std::to_string(start) + "-" + std::to_string(end) : std::to_string(start) + "-";
    sink.skip = start;
    if (end >= start) sink.keep = end - start + 1;
  }
  const std::string caFile = quarn::UserDefaults::standard().string("CloudCAFile").value_or("");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 8L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L);
  if (!range.empty()) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  // The transfer stopped by the write callback once the range was whole still succeeded.
  const bool rangeWhole =
      rc == CURLE_WRITE_ERROR && !sink.tooLarge && sink.keep >= 0 && int64_t(body.size() - sink.start) == sink.keep;
  if (rc != CURLE_OK && !rangeWhole) {
    body.resize(sink.start);
    return -1;
  }
  if (status != 200 && status != 206) body.resize(sink.start);
  return int(status);
}

bool validUtf8(const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < b.size()) {
    const uint8_t c = b[i];
    size_t length = 0;
    if (c < 0x80)
      length = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      length = 2;
    else if ((c >> 4) == 0xE)
      length = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      length = 4;
    else
      return false;
    if (i + length > b.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

}  // namespace

int get(std::string url, std::vector<uint8_t>& body) { return perform(url, body, -1, -1); }

int get(std::string url, std::vector<uint8_t>& body, int64_t start, int64_t end) {
  return perform(url, body, start, end);
}

int get(std::string url, std::string& text) {
  text.clear();
  std::vector<uint8_t> body;
  const int status = perform(url, body, -1, -1);
  if (status != 200) return status;
  if (!validUtf8(body)) return 0;
  text.assign(body.begin(), body.end());
  return status;
}

std::optional<std::string> get_user_defaults(const std::string& key) {
  return quarn::UserDefaults::standard().string(key);
}

void set_user_defaults(const std::string& key, const std::string& value) {
  quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
  defaults.set(key, quarn::Value(value));
  defaults.synchronize();
}

}  // namespace webRequest
