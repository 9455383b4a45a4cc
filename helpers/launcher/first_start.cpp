/*
 * Finds the local media server, has it scan the channels and collect the guides when the home has
 * no marker file, and logs one live URL. run() drives the steps in order: find() must succeed
 * first, since it fills in the control URLs and the service type that browse() and run_scan()
 * need. Their SOAP calls go through soap() to http_exchange(), a small HTTP client with one
 * deadline per exchange, and element() picks values out of the XML answers by plain text search.
 * The stopping_ callback is asked between steps and during waits, but not inside an HTTP exchange.
 */
#include "helpers/launcher/first_start.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/paths.h"

namespace launcher {

namespace {

constexpr const char* kMediaServer = "urn:schemas-upnp-org:device:MediaServer:1";
constexpr const char* kCds = "urn:schemas-upnp-org:service:ContentDirectory:1";
// The budget of one whole exchange: connecting, sending and reading share it.
constexpr int kHttpTimeoutMs = 10000;
// A scan that does not end in this time is stopped and the next wave scanned.
constexpr int kScanSeconds = 300;
// The area code the setup wizard offers first (Tokyo).
constexpr const char* kAreaCode = "13";
constexpr const char* kWaves[] = {"tb", "bs", "cs"};
// Content directory ids browsed in this order by run(); the first one with a res element supplies
// the live URL.
constexpr const char* kContainers[] = {"10", "11", "12"};

using Clock = std::chrono::steady_clock;

// Clamped at 0 because the result goes to poll(), where a negative timeout would mean waiting
// without limit.
int remaining_ms(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The text between <tag ...> and </tag> from `from` on; empty when absent.
std::string element(const std::string& text, const std::string& tag, size_t from = 0,
                    size_t* end = nullptr) {
  size_t at = from;
  for (;;) {
    at = text.find("<" + tag, at);
    if (at == std::string::npos) return "";
    // The character after the name must end it, or a longer name would match: looking for "res" in
    // "<result>", next is 'u' and the search moves on past it.
    const char next = at + tag.size() + 1 < text.size() ? text[at + tag.size() + 1] : '\0';
    if (next == '>' || next == ' ') break;
    at += tag.size() + 1;
  }
  const size_t open = text.find('>', at);
  const size_t close = open == std::string::npos ? open : text.find("</" + tag + ">", open);
  if (close == std::string::npos) return "";
  // The offset of the closing tag, not past it. A caller can pass it back as `from`: "</item>"
  // does not contain "<item", so the next search finds the following element.
  if (end) *end = close;
  return text.substr(open + 1, close - open - 1);
}

// One pass from left to right removes exactly one level of escaping: "&amp;lt;" becomes "&lt;",
// not "<", because i has moved past the whole entity. Entities outside the table, numeric ones
// included, are copied unchanged.
std::string unescape(const std::string& s) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    if (s[i] == '&')
      for (const auto& [name, c] : kEntities)
        if (s.compare(i, std::char_traits<char>::length(name), name) == 0) {
          out += c;
          i += std::char_traits<char>::length(name);
          done = true;
          break;
        }
    if (!done) out += s[i++];
  }
  return out;
}

// For element text. Each input character is handled once, so the '&' of an entity written here is
// not escaped again.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// host, port and path of an http:// URL.
bool split_url(const std::string& url, std::string* host, std::string* port, std::string* path) {
  if (url.rfind("http://", 0) != 0) return false;
  const size_t start = 7, slash = url.find('/', start);
  const std::string authority = url.substr(start, slash == std::string::npos ? slash : slash - start);
  const size_t colon = authority.rfind(':');
  *host = colon == std::string::npos ? authority : authority.substr(0, colon);
  *port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  *path = slash == std::string::npos ? "/" : url.substr(slash);
  return !host->empty();
}

// The SOAP call of one action: the out-arguments' texts by name, or an empty map when it
// failed.
std::string soap(const std::string& control, const std::string& type, const std::string& action,
                 const std::vector<std::pair<std::string, std::string>>& args, int* status) {
  // The arguments go out in the order given, their values escaped but their names not. The return
  // value is the raw answer body, from which callers take out-arguments with element(); they must
  // look at *status too, as an error answer may also have a body.
  std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" + action +
      " xmlns:u=\"" + type + "\">";
  for (const auto& [name, value] : args) body += "<" + name + ">" + escape(value) + "</" + name + ">";
  body += "</u:" + action + "></s:Body></s:Envelope>";
  std::string out;
  *status = http_exchange(control, "POST",
                          "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + type + "#" +
                              action + "\"\r\n",
                          body, &out, kHttpTimeoutMs);
  return out;
}

}  // namespace

std::string first_start_marker() { return quarn::paths::join(quarn::paths::quarn_home(), "first-start.done"); }

int http_exchange(const std::string& url, const std::string& method, const std::string& headers,
                  const std::string& body, std::string* out, int timeout_ms) {
  // Cleared first, so every early return leaves an empty body with status 0.
  out->clear();
  std::string host, port, path;
  if (!split_url(url, &host, &port, &path)) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // Only numeric addresses are accepted: a name lookup could block beyond timeout_ms, which does
  // not cover getaddrinfo. A URL with a host name therefore gives 0.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* ai = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &ai) != 0 || !ai) return 0;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // On a non-blocking socket EINPROGRESS is the normal result of connect; the poll below waits for
  // the outcome. The address list is still needed here and is freed only afterwards.
  bool connected = fd >= 0 && (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS);
  freeaddrinfo(ai);
  if (connected) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A socket turns writable when connecting fails as well as when it succeeds; SO_ERROR tells
    // the two apart.
    connected = poll(&p, 1, remaining_ms(until)) == 1 &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host + ":" + port +
                        "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n" + headers + "\r\n" + body;
  size_t sent = 0;
  while (connected && sent < request.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, remaining_ms(until)) != 1) break;
    // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the peer into an error return instead of a SIGPIPE.
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  // Reads until the peer closes, which "Connection: close" asks it to do, so Content-Length need
  // not be parsed. Skipped when the request did not go out whole.
  while (connected && sent == request.size()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, remaining_ms(until)) != 1) break;
    char b[8192];
    const ssize_t n = read(fd, b, sizeof b);
    if (n <= 0) break;
    answer.append(b, static_cast<size_t>(n));
    if (answer.size() > (16u << 20)) break;  // no answer of ours is this long
  }
  if (fd >= 0) close(fd);
  const size_t head_end = answer.find("\r\n\r\n");
  int status = 0;
  if (head_end == std::string::npos || std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status) != 1) return 0;
  *out = answer.substr(head_end + 4);
  std::string head = answer.substr(0, head_end);
  // Header names may come in any case. Only the copy of the head is lowered; the body keeps its
  // case.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    std::string body;
    // Joins the chunks: for "5\r\nhello\r\n0\r\n\r\n" line is 1 and size 5, the data starts at 3
    // and at becomes 1+2+5+2 = 10, where size 0 ends the loop. strtoul stops at the first
    // character that is not a hex digit, so chunk extensions are ignored.
    for (size_t at = 0;;) {
      const size_t line = out->find("\r\n", at);
      if (line == std::string::npos) break;
      const unsigned long size = std::strtoul(out->c_str() + at, nullptr, 16);
      // A chunk that reaches past the received data is dropped; the ones before it are kept.
      if (size == 0 || line + 2 + size > out->size()) break;
      body.append(*out, line + 2, size);
      at = line + 2 + size + 2;
    }
    *out = body;
  }
  return status;
}

FirstStart::FirstStart(std::function<bool()> stopping) : stopping_(std::move(stopping)) {}

// Sleeps in slices of 100 ms so that a stop is noticed within about one slice. The last check
// catches a stop during the final slice.
bool FirstStart::pause(int ms) {
  for (int waited = 0; waited < ms; waited += 100) {
    if (stopping_()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !stopping_();
}

// Sends the search once a second until a fitting server answers, the time is up or the run stops.
// The members are set together and only for a description that has both needed services, so a
// false return leaves them as they were.
bool FirstStart::find(int seconds) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string search = std::string("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                         "MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ") + kMediaServer + "\r\n\r\n";
  // The media server's SSDP socket takes a search sent to this host's port 1900 whatever
  // address it serves on: the search stays on this host.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1900);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  bool found = false;
  while (!found && !stopping_() && remaining_ms(until) > 0) {
    // The result is ignored: the server may not be listening yet, and the next round sends the
    // search again.
    sendto(fd, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    const auto round = Clock::now() + std::chrono::milliseconds(1000);
    while (!found && remaining_ms(round) > 0 && !stopping_()) {
      pollfd p{fd, POLLIN, 0};
      // Waits at most 200 ms at a time so that stopping_ is asked several times a round.
      const int ready = poll(&p, 1, std::min(remaining_ms(round), 200));
      if (ready == 0) continue;
      if (ready != 1) break;
      char b[2048];
      const ssize_t n = recv(fd, b, sizeof b - 1, 0);
      if (n <= 0) break;
      std::string answer(b, static_cast<size_t>(n));
      // LOCATION, in any case of the header's name.
      std::string lower = answer;
      // Lowering keeps the length, so offsets found in the copy hold in the answer, from which the
      // URL is taken in its own case.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = lower.find("\r\nlocation:");
      if (at == std::string::npos) continue;
      // 11 is the length of "\r\nlocation:".
      size_t from = at + 11;
      while (from < answer.size() && answer[from] == ' ') ++from;
      const std::string location = answer.substr(from, answer.find("\r\n", from) - from);
      std::string description;
      if (http_exchange(location, "GET", "", "", &description, kHttpTimeoutMs) != 200) continue;
      // The set's own media server: the one with the vendor control service.
      std::string base = element(description, "URLBase");
      std::string host, port, path;
      // Without a URLBase, control URLs are relative to the host and port the description came
      // from.
      if (base.empty() && split_url(location, &host, &port, &path)) base = "http://" + host + ":" + port + "/";
      while (!base.empty() && base.back() == '/') base.pop_back();
      std::string cds, vendor, vendor_type;
      size_t pos = 0, end = 0;
      // Each turn resumes at the closing tag of the service before; the first empty result ends
      // the loop.
      for (std::string s; !(s = element(description, "service", pos, &end)).empty(); pos = end) {
        const std::string type = element(s, "serviceType"), control = element(s, "controlURL");
        // The base has lost its trailing slashes, so a control URL that starts with one joins
        // without doubling it.
        const std::string url = control.rfind("http", 0) == 0 ? control : base + control;
        if (type == kCds) cds = url;
        const std::string vendor_suffix = ":service:X_BriscaControl:1";
        // Only the end of the type is compared, so the domain in front of it may be anything but
        // empty. The full type is kept, because soap() needs it for the action's namespace and the
        // SOAPACTION header.
        if (type.size() > vendor_suffix.size() &&
            type.compare(type.size() - vendor_suffix.size(), vendor_suffix.size(), vendor_suffix) == 0) {
          vendor = url;
          vendor_type = type;
        }
      }
      if (cds.empty() || vendor.empty()) continue;
      description_ = location;
      cds_control_ = cds;
      vendor_control_ = vendor;
      vendor_type_ = vendor_type;
      found = true;
    }
  }
  close(fd);
  return found;
}

// A RequestedCount of 0 asks for all children. Result carries an XML document as escaped text, so
// one unescape makes it searchable by element(); values inside it still have their own level of
// escaping. Empty when the call fails.
std::string FirstStart::browse(const char* id) {
  int status = 0;
  const std::string answer =
      soap(cds_control_, kCds, "Browse",
           {{"ObjectID", id}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"},
            {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}},
           &status);
  return status == 200 ? unescape(element(answer, "Result")) : "";
}

std::string FirstStart::progress_state(const char* type) {
  const std::string didl = browse("33");
  size_t pos = 0, end = 0;
  for (std::string item; !(item = element(didl, "item", pos, &end)).empty(); pos = end)
    if (element(item, "bz:progressType") == type) return element(item, "bz:progressState");
  // No such item, or a failed browse. run_scan() takes the empty text as no longer in progress and
  // ends its wait.
  return "";
}

bool FirstStart::scan(const char* wave) {
  syslog(LOG_INFO, "first start: scanning the %s channels", wave);
  return run_scan(wave, "scan", "X_StartChannelScan",
                  {{"BroadcastWave", wave}, {"Range", ""}, {"FrequencyList", ""}, {"TransportStreamIDs", ""},
                   {"ScanType", "initial"}, {"AreaCode", kAreaCode}},
                  "CHANNEL_SCAN", "X_StopChannelScan");
}

bool FirstStart::collect_guide(const char* wave) {
  syslog(LOG_INFO, "first start: collecting the %s guide", wave);
  return run_scan(wave, "guide collection", "X_StartEpgScan",
                  {{"BroadcastWave", wave}, {"Range", ""}, {"TransportStreamIDs", ""}}, "EPG_SCAN", "X_StopEpgScan");
}

bool FirstStart::run_scan(const char* wave, const char* what, const char* start, const SoapArguments& arguments,
                          const char* progress_type, const char* stop) {
  int status = 0;
  const std::string answer = soap(vendor_control_, vendor_type_, start, arguments, &status);
  const std::string id = element(answer, "ScanID");
  if (status != 200 || id.empty()) {
    syslog(LOG_WARNING, "first start: the %s %s did not start (%d)", wave, what, status);
    return false;
  }
  // The scan has ended once its progress is no longer "IN_PROGRESS".
  const auto until = Clock::now() + std::chrono::seconds(kScanSeconds);
  // The first look at the progress comes a second after the start. Only a stop makes ok false;
  // when kScanSeconds run out it stays true and the wave counts as run.
  bool ok = pause(1000);
  while (ok && remaining_ms(until) > 0 && progress_state(progress_type) == "IN_PROGRESS") ok = pause(1000);
  // Sent however the wait ended, also on a stop. The status is not looked at, so a refused stop
  // does not change the result.
  soap(vendor_control_, vendor_type_, stop, {{"ScanID", id}}, &status);
  return ok;
}

bool FirstStart::run(int find_seconds) {
  if (!find(find_seconds)) {
    if (!stopping_()) syslog(LOG_WARNING, "first start: the media server was not found");
    return false;
  }
  const std::string marker = first_start_marker();
  if (access(marker.c_str(), F_OK) != 0) {
    bool all = true;
    // scan(wave) stands before `all` so that it is called even after a failure: with "tb" failed,
    // "bs" and "cs" are still scanned. The other way round, && would skip them.
    for (const char* wave : kWaves) all = scan(wave) && all;
    // Leaves before the marker is written, so an interrupted home is scanned again.
    if (stopping_()) return false;
    // The guide of the new set, once, so that a TV application started on it has its
    // programmes; a collection that does not start is left to the application.
    if (all)
      for (const char* wave : kWaves)
        if (!collect_guide(wave) && stopping_()) return false;
    // Only a home whose three scans ran is marked, once its guide was collected (the run script
    // waits for the mark); otherwise the next start scans again.
    if (all) {
      // Only the file's existence is tested, by access() above; its text is for a reader. If it
      // cannot be created, the run goes on and the next start scans again.
      const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        const char text[] = "the initial channel scans and guide collection ran\n";
        (void)!write(fd, text, sizeof text - 1);
        close(fd);
      }
    }
  }
  for (const char* container : kContainers) {
    const std::string res = element(browse(container), "res");
    if (!res.empty()) {
      // The second unescape, for the level browse() left: "&amp;amp;" in the answer is "&amp;" in
      // the browsed text and "&" in the live URL.
      live_ = unescape(res);
      break;
    }
  }
  syslog(LOG_NOTICE, "device description: %s", description_.c_str());
  // The marker, if written, stays: a later start browses again but does not rescan.
  if (live_.empty()) {
    syslog(LOG_NOTICE, "no channel is listed: the content directory has no live URL");
    return false;
  }
  syslog(LOG_NOTICE, "a live channel: %s", live_.c_str());
  return true;
}

}  // namespace launcher
