// The owner's in-memory files on the UPnP device's own port: what a control point gets that
// reaches only that port (a remote-viewing tunnel to it), asking with the URL the content
// directory published on the owner's HTTP port. Runs in a private network namespace of its own
// (libupnp advertises on multicast).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/media-server/upnp_device.h"
#include "tools/testing/network_namespace.h"

namespace {

using quarn::media_server::ActionArgs;
using quarn::media_server::ActionResult;
using quarn::media_server::ControlPeer;
using quarn::media_server::DeviceConfig;
using quarn::media_server::UpnpMediaServer;

constexpr const char* kInside = "QUARN_UPNP_FILES_NETNS";

class NoActions : public quarn::media_server::ActionHandler {
 public:
  ActionResult OnAction(const std::string&, const std::string&, const ActionArgs&, const ControlPeer&) override {
    return {401, "Invalid Action", {}};
  }
  std::vector<std::pair<std::string, std::string>> EventedState(const std::string&) override { return {}; }
};

// One request on a fresh connection to 127.0.0.1:port; the whole answer.
std::string request(uint16_t port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    (void)!::send(fd, text.data(), text.size(), 0);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string get(uint16_t port, const std::string& path) {
  // The Host names the owner's HTTP port, as the published URL does.
  return request(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:50125\r\nConnection: close\r\n\r\n");
}

// The answer's head in lower case (libupnp writes its header names in capitals).
std::string head_of(const std::string& answer) {
  std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
  return head;
}

std::string body_of(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

TEST(UpnpDeviceFiles, TheOwnersFilesAnswerOnTheDevicesPortAndNothingElseDoes) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && ip route replace 224.0.0.0/4 dev lo"), 0);
  // A guide stream bigger than one read of libupnp's, with every byte value.
  std::string guide(300000, '\0');
  for (size_t i = 0; i < guide.size(); ++i) guide[i] = char(i * 7 % 251);
  std::atomic<int> asked{0};
  DeviceConfig config;
  config.udn = "uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  config.friendly_name = "files";
  config.model_name = "NTX-A200W";
  config.file_prefixes = {"/epg/", "/logo/", "/thumbnail/"};
  config.file_source = [&](const std::string& path, std::string* body, std::string* type, int* status) {
    ++asked;
    if (path == "/epg/tb/0x7fe1") {
      *body = guide;
      *type = "application/octet-stream";
      return true;
    }
    if (path == "/logo/tb/0x0400") {
      *body = "\x89PNG\r\n\x1a\nlogo";
      *type = "image/png";
      return true;
    }
    if (path.rfind("/thumbnail/", 0) == 0) *status = 501;
    return false;
  };
  NoActions handler;
  UpnpMediaServer server;
  std::string error;
  ASSERT_TRUE(server.Start(config, &handler, &error)) << error;

  std::string r = get(server.port(), "/epg/tb/0x7fe1");
  EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.substr(0, 300);
  EXPECT_NE(head_of(r).find("content-length: 300000\r\n"), std::string::npos) << head_of(r);
  EXPECT_TRUE(body_of(r) == guide) << body_of(r).size();
  EXPECT_EQ(asked.load(), 1) << "the file is built once for its length and its bytes";
  r = get(server.port(), "/logo/tb/0x0400");
  EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r;
  EXPECT_NE(head_of(r).find("content-type: image/png\r\n"), std::string::npos) << head_of(r);
  EXPECT_EQ(body_of(r), std::string("\x89PNG\r\n\x1a\nlogo"));

  // Failures of the owner are 404; names outside the prefixes never reach it (libupnp, which
  // has no document root, refuses them); the descriptions are served as before.
  asked = 0;
  for (const char* missing : {"/epg/bs/0x4010", "/thumbnail/0x00000007", "/epg/"})
    EXPECT_EQ(get(server.port(), missing).rfind("HTTP/1.1 404", 0), 0u) << missing;
  EXPECT_EQ(asked.load(), 2);
  r = get(server.port(), "/other/tb/0x7fe1");
  EXPECT_EQ(r.find(" 200 "), std::string::npos) << r;
  EXPECT_EQ(asked.load(), 2);
  r = get(server.port(), "/description.xml");
  EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("<modelName>NTX-A200W</modelName>"), std::string::npos) << r;
  server.Stop();
}

}  // namespace
