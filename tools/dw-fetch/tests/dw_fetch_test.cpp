// dw-fetch from outside: a recording's URL fetched into a cache and read back, a play-mode
// time seek, and the transfers that must end at once (a public address, a short body, a
// runaway chunk-size line), and disc titles as 8-unit code and back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/testing/scripted_http_server.h"
#include "tools/testing/testing.h"

namespace {

using quarn::testing::ScriptedHttpServer;

std::string run(const std::string& args, int* status) {
  return quarn::testing::command_output(quarn::testing::bin_dir() + "/dw-fetch " + args + " 2>&1", status);
}

// 192-byte units (a 4-byte timestamp, then a packet); a PCR every 50 packets.
std::string recording(size_t units, std::string& packets) {
  std::string body;
  for (size_t i = 0; i < units; ++i) {
    std::string u(192, static_cast<char>(i));
    u[4] = 0x47, u[5] = 0x01, u[6] = 0x00;
    u[7] = 0x10;
    if (i % 50 == 0) {
      const uint64_t base = 1000 + i * 900;
      u[7] = 0x30, u[8] = 7, u[9] = 0x10;
      u[10] = static_cast<char>(base >> 25), u[11] = static_cast<char>(base >> 17);
      u[12] = static_cast<char>(base >> 9), u[13] = static_cast<char>(base >> 1);
      u[14] = static_cast<char>((base & 1) << 7 | 0x7E), u[15] = 0;
    }
    body += u;
    packets += u.substr(4);
  }
  return body;
}

TEST(DwFetch, RecordingIntoTheCacheAndBack) {
  std::string packets;
  const std::string body = recording(7000, packets);  // 1.28 MiB
  ScriptedHttpServer whole({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}},
                           false);
  quarn::testing::TempDir dir("dw-fetch");
  int status = -1;
  const std::string out = run(whole.url("/rec.3") + " --cache " + dir.path(), &status);
  EXPECT_EQ(status, 0) << out;
  const std::string stream_bytes = std::to_string((packets.size() + 3007) / 3008 * 3008);
  // The start's line and the first statuses come from two threads: the statuses in their order.
  EXPECT_NE(out.find("{\"start\":0}\n"), std::string::npos) << out;
  std::string statuses = out;
  if (statuses.find("{\"start\":0}\n") != std::string::npos) statuses.erase(statuses.find("{\"start\":0}\n"), 12);
  EXPECT_NE(statuses.find("{\"status\":1}\n{\"status\":4}\n{\"status\":0,\"bytes\":1048576,"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"status\":2}\n{\"index\":\"/rec"), std::string::npos) << out;
  EXPECT_NE(out.find("\",\"stream_bytes\":" + stream_bytes + ",\"pairs\":140}"), std::string::npos) << out;
  const size_t at = out.find("{\"index\":\"") + 10;
  const std::string index = dir.path() + out.substr(at, 13);
  const std::string copy = dir.path() + "/copy.ts";
  EXPECT_EQ(run("read " + index + " --out " + copy, &status), "{\"read\":" + stream_bytes + "}\n");
  const std::vector<uint8_t> stream = quarn::testing::read_bytes(copy);
  ASSERT_EQ(std::to_string(stream.size()), stream_bytes);
  EXPECT_EQ(std::string(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(packets.size())), packets);
  EXPECT_EQ(stream, quarn::testing::read_bytes(index.substr(0, index.size() - 4)));
}

TEST(DwFetch, PlayModeTimeSeek) {
  ScriptedHttpServer server(
      {{"HTTP/1.1 200 OK\r\nTimeSeekRange.dlna.org: npt=2-10/10\r\nContent-Length: 3\r\n\r\nabc"}});
  int status = -1;
  const std::string out = run(server.url("/rec.3") + " --play --time-seek 2000", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("{\"returned_time_seek_s\":2}"), std::string::npos) << out;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].find("TimeSeekRange.dlna.org: npt=2-\r\n"), std::string::npos);
}

TEST(DwFetch, TransfersThatEndAtOnce) {
  quarn::testing::TempDir dir("dw-fetch");
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "{\"status\":13}"},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc", "{\"status\":12}"},
      {"chunk-size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000000000000000010\r\n",
       "{\"status\":12}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The short body ends with the connection; the others are held open, so that the end
    // must come from the client.
    ScriptedHttpServer server({{c.reply}}, std::string(c.name) == "short body");
    const auto started = std::chrono::steady_clock::now();
    int status = -1;
    const std::string out = run(server.url("/rec.3") + " --cache " + dir.path(), &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
  // A public address: refused before any connection.
  int status = -1;
  EXPECT_EQ(run("http://8.8.8.8/rec.3 --cache " + dir.path(), &status), "{\"start\":-1}\n");
  EXPECT_NE(status, 0);
}

// `dw-fetch title`: the 8-unit bytes of a title and the program title they read back as.
TEST(DwFetch, TitleAsEightUnitCodeAndBack) {
  std::string alternating;
  for (int i = 0; i < 100; ++i) alternating += "A漢";
  struct Case {
    std::string args;
    std::string out;
    int status;
  };
  const std::vector<Case> cases = {
      {"'ABC'", "{\"eight_unit\":\"0e89414243\",\"text\":\"ABC\"}\n", 0},
      // Row 90 cell 54 of the caption font reads back as its text; the limit of 8 keeps the
      // symbol's 7 bytes and cuts "テスト", which would need 3 more.
      {"'\xEE\x88\x8Bテスト' --limit 8", "{\"eight_unit\":\"1b242b3b1d7a56\",\"text\":\"[字]\"}\n", 0},
      {"'一行目\n二行'", "{\"eight_unit\":\"306c39544c5c0d46733954\",\"text\":\"一行目\\r\\n二行\"}\n", 0},
      {"''", "{\"eight_unit\":\"\",\"text\":null}\n", 0},
      // A negative limit: twice the Shift-JIS length and 32 more, and nothing when that is short.
      {"'" + alternating + "' --limit -1", "{\"eight_unit\":null,\"text\":null}\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    int status = -1;
    EXPECT_EQ(run("title " + c.args, &status), c.out);
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
