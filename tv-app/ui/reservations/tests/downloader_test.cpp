// The Downloader against a loopback python3 http.server and a refused port: no URL, a body in
// many pieces delivered whole on the starting thread, progress, the clean-up after the end, a
// failure, a cancel and a restart.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/run_loop.h"
#include "tools/testing/http_server.h"
#include "tv-app/ui/reservations/downloader.h"

namespace fs = std::filesystem;
using namespace mirsk;

namespace {

// Runs Downloader on a run loop that the test thread turns by hand, against real loopback sockets.
// A recording delegate appends each callback's name to one string, so a test compares the whole
// order of events at once. State, body and progress are copied inside the callbacks, because the
// downloader drops its buffer and its delegate after the end. Callbacks come only while the loop
// is turned, either until the delegate has seen an end or until the loop reports nothing left to
// do.
struct Recorder : DownloaderDelegate {
  void downloaderDidReceiveResponse(Downloader& d, const DownloaderResponse& r) override {
    calls += "response ";
    length = r.expectedContentLength;
    threads.push_back(std::this_thread::get_id());
    (void)d;
  }
  void downloaderDidReceiveData(Downloader& d, const std::vector<uint8_t>& chunk) override {
    // Pieces are counted, not written into `calls`, because their number varies from run to run.
    ++chunks;
    lastProgress = d.progress();
    threads.push_back(std::this_thread::get_id());
    (void)chunk;
  }
  void downloaderDidFinishLoading(Downloader& d) override {
    calls += "finish ";
    if (d.downloadedData()) body.assign(d.downloadedData()->begin(), d.downloadedData()->end());
    finishState = d.state();
    threads.push_back(std::this_thread::get_id());
    ended = true;
  }
  // Leaves `ended` false, so a test that cancels drains the loop instead of waiting for the end.
  void downloaderDidCancelLoading(Downloader&) override { calls += "cancel "; }
  void downloaderDidFailWithError(Downloader& d, const DownloaderError& e) override {
    calls += "fail ";
    code = e.code;
    finishState = d.state();
    ended = true;
  }
  std::string calls, body;
  int chunks = 0;
  // Differs from the -1 that the downloader answers without a length, so an untouched field stands
  // out.
  int64_t length = -2;
  float lastProgress = -1;
  int32_t finishState = -1;
  long code = 0;
  bool ended = false;
  std::vector<std::thread::id> threads;
};

// The 20-second limit turns a stalled transfer into a failed assertion instead of a hang. The
// predicate is asked once more at the end, so success in the last turn still counts.
bool runUntil(quarn::RunLoop& loop, const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred() && std::chrono::steady_clock::now() < until) loop.run_once(20);
  return pred();
}

}  // namespace

TEST(Downloader, WithoutAUrlNothingHappens) {
  quarn::RunLoop loop;
  Recorder r;
  Downloader d;
  d.setDelegate(&r);
  d.start(loop);
  while (loop.run_once(50)) {
  }
  EXPECT_EQ(d.state(), Downloader::kIdle);
  EXPECT_EQ(r.calls, "");
  EXPECT_EQ(d.expectedContentLength(), -1);
  EXPECT_EQ(d.progress(), 0.0f);
}

TEST(Downloader, ABodyInPiecesArrivesWholeOnTheStartingThread) {
  const fs::path root = fs::current_path() / "www";
  fs::create_directories(root);
  std::string big;
  for (int i = 0; i < 200000; ++i) big += char('a' + i % 26);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // server can deliver it.
  std::ofstream(root / "big.bin", std::ios::binary) << big;
  quarn::testing::LoopbackHttpServer server(root.string());
  ASSERT_TRUE(server.running());

  quarn::RunLoop loop;
  Recorder r;
  Downloader d(server.url("/big.bin"));
  d.setDelegate(&r);
  d.start(loop);
  EXPECT_EQ(d.state(), Downloader::kLoading);
  const auto self = std::this_thread::get_id();
  ASSERT_TRUE(runUntil(loop, [&] { return r.ended; }));
  EXPECT_EQ(r.calls, "response finish ");
  EXPECT_EQ(r.length, int64_t(big.size()));
  EXPECT_GT(r.chunks, 1);
  EXPECT_FLOAT_EQ(r.lastProgress, 1.0f);
  EXPECT_EQ(r.body, big);
  EXPECT_EQ(r.finishState, Downloader::kFinished);
  for (auto id : r.threads) EXPECT_EQ(id, self);
  // After the end: no buffer, no length, no delegate.
  EXPECT_FALSE(d.downloadedData());
  EXPECT_EQ(d.expectedContentLength(), -1);
  EXPECT_EQ(d.delegate(), nullptr);
  EXPECT_EQ(d.state(), Downloader::kFinished);

  // Started again with the same URL (the delegate set again); then cancelled: only the cancel.
  Recorder again;
  // The end of the first download cleared the delegate; without this the second run would report
  // to nobody.
  d.setDelegate(&again);
  d.start(loop);
  d.cancel();
  while (loop.run_once(50)) {
  }
  EXPECT_EQ(again.calls, "cancel ");
  EXPECT_EQ(d.state(), Downloader::kCancelled);
  EXPECT_EQ(d.delegate(), nullptr);

  // A missing file's error page counts as finished.
  Recorder page;
  Downloader missing(server.url("/none"));
  missing.setDelegate(&page);
  missing.start(loop);
  ASSERT_TRUE(runUntil(loop, [&] { return page.ended; }));
  // An HTTP error status is still a complete response; the failure callback is for a connection
  // that did not come about.
  EXPECT_EQ(page.calls, "response finish ");
  EXPECT_NE(page.body.find("404"), std::string::npos);
}

TEST(Downloader, ARefusedConnectionFails) {
  quarn::RunLoop loop;
  Recorder r;
  Downloader d("http://127.0.0.1:" + std::to_string(quarn::testing::free_loopback_port()) + "/x");
  d.setDelegate(&r);
  d.start(loop);
  ASSERT_TRUE(runUntil(loop, [&] { return r.ended; }));
  EXPECT_EQ(r.calls, "fail ");
  EXPECT_EQ(r.code, -1004);
  EXPECT_EQ(r.finishState, Downloader::kFailed);
  EXPECT_EQ(d.state(), Downloader::kFailed);
  ASSERT_TRUE(d.error());
  EXPECT_EQ(d.error()->code, -1004);
  // Destroying a running downloader calls nothing.
  Recorder quiet;
  {
    // Leaves scope before the loop turns, while `quiet` lives on to record a late callback from
    // work already queued.
    Downloader running("http://127.0.0.1:9/");
    running.setDelegate(&quiet);
    running.start(loop);
  }
  while (loop.run_once(50)) {
  }
  EXPECT_EQ(quiet.calls, "");
}
