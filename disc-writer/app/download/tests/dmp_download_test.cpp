// The download client and its controllers over the scripted loopback server: the statuses a
// caller receives, the buffer rules, one download per mode, and the play mode's ranges.
#include "disc-writer/app/download/dmp_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disc-writer/app/download/http_detail.h"
#include "tools/testing/http_server.h"
#include "tools/testing/scripted_http_server.h"

namespace {

using quarn::testing::ScriptedHttpServer;
constexpr uint32_t MiB = 1048576;

struct Statuses {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> statuses;
  std::vector<uint32_t> lengths;  // of the status-0 deliveries

  static int32_t callback(void* user, const uint8_t* data, uint32_t length, bool flag, uint32_t status,
                          int32_t* consumed) {
    auto* self = static_cast<Statuses*>(user);
    std::lock_guard lock(self->mutex);
    EXPECT_FALSE(flag);
    self->statuses.push_back(status);
    if (status == DMP_STATUS_DATA) {
      EXPECT_NE(data, nullptr);
      EXPECT_NE(consumed, nullptr);
      self->lengths.push_back(length);
    } else {
      EXPECT_EQ(consumed, nullptr);
    }
    self->changed.notify_all();
    return 0;
  }
  // Waits (network time) for a status other than 0, 1 and 4; the statuses so far.
  std::vector<uint32_t> wait_end() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [this] {
      for (uint32_t s : statuses)
        if (s != DMP_STATUS_DATA && s != DMP_STATUS_CLEAR && s != DMP_STATUS_START_RECEIVE) return true;
      return false;
    });
    return statuses;
  }
};

int32_t start(QvDmpDownload& download, Statuses& statuses, const std::string& url, int32_t seekType = 0,
              uint64_t startPosition = 0, uint32_t bufferSize = 0) {
  _tagDMP_DOWNLOAD_PARAMS params{url.c_str(), seekType, bufferSize, startPosition};
  download.setParam(&params);
  download.setCallback(&Statuses::callback, &statuses);
  return download.startDownload();
}

std::string reply(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(DmpDownload, MoveModeWholeRecording) {
  const std::string body(2 * MiB + MiB / 2, 'r');
  ScriptedHttpServer server({{reply("200 OK", body)}}, false);
  QvDmpDownload download(true);
  Statuses s;
  ASSERT_EQ(start(download, s, server.url("/rec.5")), 0);
  EXPECT_EQ(s.wait_end(), (std::vector<uint32_t>{1, 4, 0, 0, 0, 2}));
  EXPECT_EQ(s.lengths, (std::vector<uint32_t>{MiB, MiB, MiB / 2}));
  // The 1 MiB buffer of bufferSize 0, freed by the stop.
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  bool borrowed = true;
  ASSERT_TRUE(DmpDownloadClient_Buffer(false, buffer, size, borrowed));
  EXPECT_EQ(size, MiB);
  EXPECT_FALSE(borrowed);
  EXPECT_EQ(download.stopDownload(), 0);
  EXPECT_FALSE(DmpDownloadClient_Buffer(false, buffer, size, borrowed));
  EXPECT_EQ(download.finalize(), 0);
  EXPECT_NE(server.requests().at(0).find("\r\ntransferMode.dlna.org: Streaming\r\n"), std::string::npos);
}

TEST(DmpDownload, FailureStatuses) {
  struct Case {
    bool move;
    std::string status;
    std::vector<uint32_t> statuses;
  };
  const std::vector<Case> cases = {
      {true, "404 Not Found", {13}}, {true, "503 Busy", {8}},     {true, "500 Error", {12}},
      {false, "404 Not Found", {13}}, {false, "503 Busy", {8}},   {true, "403 Forbidden", {12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + (c.move ? " move" : " play"));
    ScriptedHttpServer server({{reply(c.status, "")}});
    QvDmpDownload download(c.move);
    Statuses s;
    ASSERT_EQ(start(download, s, server.url("/rec.5")), 0);
    EXPECT_EQ(s.wait_end(), c.statuses);
    EXPECT_EQ(download.stopDownload(), 0);
    download.finalize();
  }
  // A refused connection.
  QvDmpDownload download(true);
  Statuses s;
  ASSERT_EQ(start(download, s, "http://127.0.0.1:" + std::to_string(quarn::testing::free_loopback_port()) + "/r"), 0);
  EXPECT_EQ(s.wait_end(), std::vector<uint32_t>{12});
  download.stopDownload();
  download.finalize();
}

TEST(DmpDownload, PlayModeGives500Nothing) {
  ScriptedHttpServer server({{reply("500 Error", "")}});
  QvDmpDownload download(false);
  Statuses s;
  ASSERT_EQ(start(download, s, server.url("/rec.5")), 0);
  ASSERT_TRUE(quarn::testing::wait_for_requests(server, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reply's handling on loopback
  download.stopDownload();
  std::lock_guard lock(s.mutex);
  EXPECT_TRUE(s.statuses.empty());
}

TEST(DmpDownload, RefusedStartFailsAndTheNextStartWorks) {
  ScriptedHttpServer server({{reply("200 OK", "abc")}});
  for (const bool move : {true, false}) {
    SCOPED_TRACE(move);
    QvDmpDownload refused(move);
    Statuses none;
    EXPECT_EQ(start(refused, none, "http://8.8.8.8/rec.5"), -1);
    QvDmpDownload download(move);
    Statuses s;
    ASSERT_EQ(start(download, s, server.url("/rec.5")), 0);
    EXPECT_EQ(s.wait_end().back(), DMP_STATUS_END_OF_SRC_DATA);
    download.stopDownload();
    download.finalize();
    std::lock_guard lock(none.mutex);
    EXPECT_TRUE(none.statuses.empty());
  }
}

TEST(DmpDownload, OneDownloadPerMode) {
  ScriptedHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"}, {"efghij", 300}}, false);
  QvDmpDownload first(true);
  Statuses s1;
  ASSERT_EQ(start(first, s1, server.url("/rec.5")), 0);
  QvDmpDownload second(true);
  Statuses s2;
  EXPECT_EQ(start(second, s2, server.url("/rec.6")), -1);
  EXPECT_EQ(second.stopDownload(), 0);  // never started: touches nothing
  EXPECT_EQ(s1.wait_end().back(), DMP_STATUS_END_OF_SRC_DATA);
  EXPECT_EQ(second.seekDownload(0, 0, true), -1);  // not seekable
  EXPECT_FALSE(first.canSeek());
  // Move-mode seek with a transfer changes nothing.
  EXPECT_EQ(DmpDownloadMoveCtrl_SeekDownload(), 0);
  first.stopDownload();
  first.finalize();
  EXPECT_EQ(DmpDownloadMoveCtrl_SeekDownload(), -1);
  EXPECT_EQ(DmpDownloadMoveCtrl_PrepareSeekDownload(), -1);
}

TEST(DmpDownload, CallersBufferIsBorrowed) {
  ASSERT_EQ(DmpDownloadMoveClient_Init(), 0);
  EXPECT_EQ(DmpDownloadMoveClient_Init(), -1);
  std::vector<uint8_t> mine(4096);
  ASSERT_EQ(DmpDownloadMoveClient_CreateBuffer(mine.data(), 4096), 0);
  EXPECT_EQ(DmpDownloadMoveClient_CreateBuffer(nullptr, 0), -1);  // already set
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  bool borrowed = false;
  ASSERT_TRUE(DmpDownloadClient_Buffer(false, buffer, size, borrowed));
  EXPECT_EQ(buffer, mine.data());
  EXPECT_TRUE(borrowed);
  EXPECT_EQ(DmpDownloadMoveClient_Uninit(), 0);  // does not free the caller's buffer (ASan)
  EXPECT_EQ(DmpDownloadMoveClient_Uninit(), -1);
  EXPECT_EQ(DmpDownloadMoveClient_Connect("http://127.0.0.1/x", 0, 0), -1);
}

TEST(DmpDownload, PlayModeRangesAndSeek) {
  ScriptedHttpServer server({{reply("200 OK", "abc", "TimeSeekRange.dlna.org: npt=2-10/10\r\n")}});
  {
    QvDmpDownload download(false);
    Statuses s;
    ASSERT_EQ(start(download, s, server.url("/rec.5"), 2, 90000), 0);
    EXPECT_EQ(s.wait_end().back(), DMP_STATUS_END_OF_SRC_DATA);
    EXPECT_EQ(download.getReturnedTimeSeekValue(), 2);
    // Restarted elsewhere: the end is left out when it is not beyond the start.
    ASSERT_EQ(DmpDownloadPlayCtrl_PrepareSeekDownload(), 0);
    ASSERT_EQ(DmpDownloadPlayCtrl_SeekDownload(10000, 5000, false), 0);
    ASSERT_TRUE(quarn::testing::wait_for_requests(server, 2));
    EXPECT_EQ(DmpDownloadPlayCtrl_SeekDownload(10000, 5000, false), -1);  // not prepared
    download.stopDownload();
  }
  {
    QvDmpDownload download(false);
    Statuses s;
    ASSERT_EQ(start(download, s, server.url("/rec.5"), 1, 4096), 0);
    EXPECT_EQ(s.wait_end().back(), DMP_STATUS_END_OF_SRC_DATA);
    download.stopDownload();
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].find("\r\nTimeSeekRange.dlna.org: npt=90-\r\n"), std::string::npos);
  EXPECT_NE(requests[1].find("\r\nTimeSeekRange.dlna.org: npt=10-\r\n"), std::string::npos);
  EXPECT_NE(requests[2].find("\r\nRange: bytes=4096-\r\n"), std::string::npos);
}

TEST(DmpDownload, ShortFirstPieceCancelsTheWaitToStart) {
  ScriptedHttpServer server({{reply("200 OK", std::string(1000, 'x'))}, {"", 0}});
  DEBUG_DmpDownloadMoveCtrl_CancelWaitToStart(4096);
  DEBUG_DmpDownloadMoveCtrl_EnableMeasureBitrate(1);
  QvDmpDownload download(true);
  Statuses s;
  ASSERT_EQ(start(download, s, server.url("/rec.5")), 0);
  EXPECT_EQ(s.wait_end().back(), DMP_STATUS_END_OF_SRC_DATA);
  EXPECT_TRUE(DmpDownloadMoveCtrl_CanceledWaitToStart());
  EXPECT_EQ(DmpDownloadMoveCtrl_TotalDownloadSize(), 1000u);
  download.stopDownload();
  download.finalize();
  DEBUG_DmpDownloadMoveCtrl_CancelWaitToStart(0);
  DEBUG_DmpDownloadMoveCtrl_EnableMeasureBitrate(0);
}

}  // namespace
