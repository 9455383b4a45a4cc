// A media server on loopback for the control point's tests: its description (model NTX-M100,
// UDN "uuid:provider"), subscriptions and SOAP actions answered by a script, every action call
// recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tv-app/network-tuner/dmc.h"
#include "tv-app/network-tuner/vendor_vocabulary.h"

namespace nt_testing {

// The ids under which the description offers the two services. The tests pass the same ids to
// changedStateVariable(), and the provider compares them, so both sides must use these constants.
inline const std::string kCds = vendor::kContentDirectory;
inline const std::string kXsrs = vendor::serviceId(vendor::kScheduledRecording);

// ---------------------------------------------------------------------------------------------
// A media server on loopback: description, subscriptions and SOAP actions by a script.

struct Reply {
  // Sent as one element per argument with the value escaped. Not sent at all when error is set.
  ActionArguments out;
  int error = 0;  // a UPnP error code answered as a SOAP fault
};
using Script = std::function<Reply(const std::string& action, const std::string& body)>;
using Call = std::pair<std::string, std::string>;  // action, body

// Takes the first element of that name without attributes and leaves entities as they are. In
// "<ObjectID>33</ObjectID>" the tag is 10 characters long and "</" is at 12, so 12 - 0 - 10 = 2
// characters are returned. A missing element and an empty one both give "". Reading stops at the
// first "</", so an XML value comes back whole only while its own markup is escaped.
inline std::string field(const std::string& body, const char* name) {
  const std::string open = std::string("<") + name + ">";
  const size_t a = body.find(open);
  if (a == std::string::npos) return "";
  const size_t b = body.find("</", a);
  return body.substr(a + open.size(), b - a - open.size());
}

// Looks at each input character once, so the ampersands it writes are not escaped again. Needed
// because Result holds XML as text: unescaped, its tags would become part of the SOAP envelope.
inline std::string escape(const std::string& s) {
  std::string out;
  for (char c : s)
    out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
  return out;
}

// One thread serves one connection after the other. lock_ guards the script and the recorded
// calls, which the tests use from their own thread.
class Device {
 public:
  Device() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one and getsockname() reads it back;
    // devices of parallel runs do not collide.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    // Started last, when the socket is listening and the port is known: serve() uses both.
    thread_ = std::thread([this] { serve(); });
  }
  ~Device() {
    stop_ = true;
    // Wakes the thread out of a blocking accept(), which then fails and ends the loop. The
    // descriptor is closed after the join, so its number cannot be reused while the thread still
    // holds it.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Also forgets the recorded calls, so the counts in a test start at its latest script(). The
  // script runs with lock_ held, so it must not call script() or calls() itself.
  void script(Script s) {
    std::lock_guard<std::mutex> g(lock_);
    script_ = std::move(s);
    calls_.clear();
  }
  std::vector<Call> calls(const std::string& action = "") {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Call> out;
    for (const Call& c : calls_)
      if (action.empty() || c.first == action) out.push_back(c);
    return out;
  }

 private:
  std::string service(const std::string& type, const std::string& id, const char* path) const {
    return "<service><serviceType>" + type + "</serviceType><serviceId>" + id +
           "</serviceId><SCPDURL>/" + path + ".xml</SCPDURL><controlURL>/" + path +
           "/control</controlURL><eventSubURL>/" + path + "/event</eventSubURL></service>";
  }
  std::string description() const {
    const std::string d = vendor::kDefaultVendorDomain;
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><URLBase>" +
           base() +
           "</URLBase><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
           "<friendlyName>Tuner</friendlyName><manufacturer>Maker</manufacturer>"
           "<modelName>NTX-M100</modelName><modelNumber>1</modelNumber><serialNumber>1"
           "</serialNumber><UDN>uuid:provider</UDN><serviceList>" +
           service("urn:schemas-upnp-org:service:ContentDirectory:1", kCds, "cds") +
           service("urn:" + d + ":service:X_ScheduledRecording:1", kXsrs, "xsrs") +
           service("urn:" + d + ":service:X_BriscaControl:1",
                   vendor::serviceId(vendor::kBriscaControl), "brisca") +
           "</serviceList></device></root>";
  }
  static void reply(int c, const std::string& head, const std::string& body) {
    const std::string r =
        head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // send() may take part of the data, so the rest is sent in further rounds. MSG_NOSIGNAL turns
    // a client that has already gone into an error instead of a signal that would end the test
    // process.
    for (size_t at = 0; at < r.size();) {
      const ssize_t n = send(c, r.data() + at, r.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += size_t(n);
    }
  }
  void serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[8192];
      size_t headEnd;
      // The header may arrive in pieces. If the client closes early, headEnd is still npos and the
      // connection is dropped below.
      while ((headEnd = req.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      if (headEnd == std::string::npos) {
        close(c);
        continue;
      }
      std::string head = req.substr(0, headEnd);
      // Header names may come in any case, so they are searched in a lower-case copy. It has the
      // same length, so positions found in it are valid in head, from which the case-sensitive
      // action name is cut.
      std::string lower = head;
      for (char& ch : lower) ch = char(tolower(ch));
      const size_t cl = lower.find("content-length:");
      const size_t length =
          cl == std::string::npos ? 0 : strtoul(lower.c_str() + cl + 15, nullptr, 10);
      // Part of the body may have come with the header: with a header of 200 bytes and a length of
      // 50, reading goes on until 200 + 4 + 50 bytes are there.
      while (req.size() < headEnd + 4 + length) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      const std::string body = req.substr(headEnd + 4);
      if (req.rfind("SUBSCRIBE", 0) == 0) {
        reply(c, "HTTP/1.1 200 OK\r\nSID: uuid:sub-1\r\nTIMEOUT: Second-1800", "");
      } else if (req.rfind("UNSUBSCRIBE", 0) == 0) {
        reply(c, "HTTP/1.1 200 OK", "");
      } else if (req.rfind("GET", 0) == 0) {
        // The path is not looked at: a request for a service description gets the device
        // description too.
        reply(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml", description());
      } else {
        // SOAPACTION: "<service type>#<action>"
        const size_t sa = lower.find("soapaction:");
        const size_t hash = head.find('#', sa);
        const size_t quote = head.find('"', hash);
        const std::string type = head.substr(head.find('"', sa) + 1, hash - head.find('"', sa) - 1);
        const std::string action = head.substr(hash + 1, quote - hash - 1);
        Reply r;
        {
          std::lock_guard<std::mutex> g(lock_);
          // Recorded before the script answers, so refused calls count as well; the tests on
          // retries depend on it. Without a script the call succeeds with no output.
          calls_.emplace_back(action, body);
          if (script_) r = script_(action, body);
        }
        const std::string envelope =
            "<?xml version=\"1.0\"?><s:Envelope "
            "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
        if (r.error != 0) {
          reply(c, "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml; charset=\"utf-8\"",
                envelope + "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError"
                           "</faultstring><detail><UPnPError xmlns=\"urn:schemas-upnp-org:"
                           "control-1-0\"><errorCode>" +
                    std::to_string(r.error) +
                    "</errorCode><errorDescription>x</errorDescription></UPnPError></detail>"
                    "</s:Fault></s:Body></s:Envelope>");
        } else {
          std::string out;
          for (const auto& [n, v] : r.out) out += "<" + n + ">" + escape(v) + "</" + n + ">";
          reply(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"",
                envelope + "<u:" + action + "Response xmlns:u=\"" + type + "\">" + out + "</u:" +
                    action + "Response></s:Body></s:Envelope>");
        }
      }
      // One request per connection: the answer carries its length and the connection ends here.
      close(c);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  Script script_;
  std::vector<Call> calls_;
};

inline std::string didl(const std::string& body) {
  return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
         "xmlns:bz=\"urn:schemas-tavrel-com:metadata-1-0/bz/\">" +
         body + "</DIDL-Lite>";
}

// The number returned and the total are passed separately from the content, so a script can
// announce more than it delivers.
inline Reply browseReply(const std::string& result, uint32_t returned, uint32_t total,
                  const std::string& updateId) {
  return Reply{{{"Result", result},
                {"NumberReturned", std::to_string(returned)},
                {"TotalMatches", std::to_string(total)},
                {"UpdateID", updateId}}};
}

}  // namespace nt_testing
