// The driver link and the platform layer against the real UsbOstraDriver program playing the
// default test broadcast on its simulated tuner (fast mode).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <atomic>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tuner-device/tests/ts_fixture.h"
#include "tools/testing/testing.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "tuner-server/runtime/macpd/macpd_contents.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

using Link = UsbOstraDriverInterProcComm;

namespace {

// Channel ch27 of the default broadcast: the tuner server asks for terrestrial channels with
// the 1/7 MHz offset.
constexpr uint64_t kFrequency = 557142857;
// kTsId and kServiceId go to MacPD_selectChannel along with the frequency, and the recording test
// expects the same service id back in the record status and in the title list.
constexpr uint32_t kTsId = 32737;
constexpr uint32_t kServiceId = 1024;
// The stream calls deliver 192-byte units, which are a 4-byte header followed by one 188-byte
// packet, while the generated broadcast file holds bare 188-byte packets. Sizes must be converted
// between the two before they are compared.
constexpr size_t kTts = 192, kTs = 188;

// Runs the driver program as a child process and owns its pid, the generated broadcast directory
// and the bytes of the ch27 file that reads are checked against. A test normally calls Connect,
// then Tune, then starts a preview or a recording.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string home = quarn::testing::home();
    broadcast_dir_ = home + "/broadcast";
    std::string cmd = quarn::testing::bin_dir() + "/tsgen --preset default --seconds 2 --no-media --out " +
                      broadcast_dir_ + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    file_ = quarn::testing::read_bytes(broadcast_dir_ + "/terrestrial-ch27.ts");
    // FromFile steps through file_ packet by packet, so the file must be a whole number of
    // packets, with enough of them for a meaningful comparison.
    ASSERT_GE(file_.size(), kTs * 100);
    ASSERT_EQ(file_.size() % kTs, 0u);
    // The child started by StartProxy inherits this environment through fork and execl, so the
    // variables have to be set before the first start. A driver that is already running would not
    // see a change.
    setenv("QUARN_TUNER_MAP", (broadcast_dir_ + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_FAST", "1", 1);
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
  }

  // The tuner is shut down while the driver may still be running, and the driver is ended
  // afterwards. StopProxy does nothing if the test has already stopped it.
  void TearDown() override {
    MacPD_shutdownTuner();
    StopProxy(SIGTERM);
  }

  void StartProxy() {
    std::string exe = quarn::testing::bin_dir() + "/UsbOstraDriver";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    // After a successful execl the child never returns here. If it fails, _exit ends the child at
    // once, without running the exit handlers or flushing the buffers copied from the test
    // process.
    if (pid_ == 0) {
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  void StopProxy(int sig) {
    // The guard matters because kill with -1 would signal every process the user may signal. It
    // also makes a second stop harmless.
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int status = 0;
    // Waiting reaps the child, so when this returns the process is really gone and a following
    // StartProxy does not overlap with it.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  void Connect(bool pass_through) {
    StartProxy();
    MacPD_InitTuner(pass_through);
    // Both conditions are needed before a test goes on: the reported state must be 0 and the
    // socket link must be open.
    ASSERT_TRUE(quarn::testing::wait_for([] { return MacPD_getTunerConnectionState() == 0 && Link::isSocketLinkOpen(); }));
  }

  void Tune() {
    // A zero result only means that the selection was accepted. The lock is polled separately, and
    // the other signal outputs are passed as null because they are not needed.
    ASSERT_EQ(MacPD_selectChannel(0, kFrequency, kTsId, kServiceId), 0);
    uint32_t locked = 0;
    ASSERT_TRUE(quarn::testing::wait_for([&] {
      return MacPD_getSignalLevel(&locked, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr) == 0 &&
             locked == 1;
    }));
  }

  // Reads with `read` until at least `packets` packets came, checking that every read is whole
  // packets. Returns the packets' 188-byte payloads.
  std::vector<uint8_t> ReadPackets(
      const std::function<MacPDret_t(uint8_t*, uint64_t, uint64_t*)>& read, size_t packets,
      bool* ended = nullptr) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(kTts * 1024);
    // The deadline bounds a stalled stream: the loop then returns what it has, and the caller's
    // size check reports the shortfall.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (out.size() < packets * kTs && std::chrono::steady_clock::now() < until) {
      uint64_t count = 0;
      MacPDret_t r = read(buffer.data(), buffer.size(), &count);
      // Codes -500 and -501 are tolerated here. The first is retried, since a stream may not be
      // ready yet, and the second ends the loop.
      EXPECT_TRUE(r == 0 || r == -500 || r == -501) << r;
      EXPECT_EQ(count % kTts, 0u);
      for (uint64_t off = 0; off + kTts <= count; off += kTts)
        out.insert(out.end(), buffer.begin() + off + 4, buffer.begin() + off + kTts);
      // An empty successful read counts as the end only if the caller passed `ended` and some data
      // has already arrived. For a live preview, which passes no `ended`, it just means waiting
      // for more.
      if (r == -501 || (ended && r == 0 && count == 0 && !out.empty())) {
        if (ended) *ended = true;
        break;
      }
      if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
  }

  // True when the payloads are consecutive packets of the broadcast file (wrapping at its end,
  // where the tuner marks that its file starts again: the marks are taken out first).
  ::testing::AssertionResult FromFile(const std::vector<uint8_t>& read) {
    std::vector<uint8_t> tts;
    for (size_t at = 0; at + kTs <= read.size(); at += kTs) {
      // Four zero bytes stand in for the header that ReadPackets removed, because
      // without_wrap_marks is given 192-byte units. The loop after it strips them again.
      tts.insert(tts.end(), 4, 0);
      tts.insert(tts.end(), read.begin() + long(at), read.begin() + long(at + kTs));
    }
    tts = quarn::tuner_test::without_wrap_marks(tts);
    std::vector<uint8_t> payloads;
    for (size_t at = 0; at + kTts <= tts.size(); at += kTts)
      payloads.insert(payloads.end(), tts.begin() + long(at + 4), tts.begin() + long(at + kTts));
    if (payloads.empty()) return ::testing::AssertionFailure() << "no packets";
    size_t packets = file_.size() / kTs;
    // The packet count is one past the last valid index, so it serves as the "not found" value.
    size_t start = packets;
    for (size_t i = 0; i < packets; ++i)
      if (std::memcmp(&file_[i * kTs], payloads.data(), kTs) == 0) {
        start = i;
        break;
      }
    if (start == packets) return ::testing::AssertionFailure() << "first packet not in the file";
    for (size_t k = 0; k < payloads.size() / kTs; ++k) {
      // With a file of 1000 packets and a start of 998, the payloads k = 0, 1, 2 are compared with
      // file packets 998, 999 and 0.
      size_t i = (start + k) % packets;
      if (std::memcmp(&file_[i * kTs], &payloads[k * kTs], kTs) != 0)
        return ::testing::AssertionFailure() << "packet " << k << " differs";
    }
    return ::testing::AssertionSuccess();
  }

  static MacPDret_t Preview(uint8_t* b, uint64_t n, uint64_t* c) {
    return MacPD_getPreviewStream(b, n, c);
  }

  pid_t pid_ = -1;
  std::string broadcast_dir_;
  std::vector<uint8_t> file_;
};

}  // namespace

TEST_F(ProxyTest, LinkStateFollowsTheProxyAcrossARestart) {
  MacPD_InitTuner(true);
  // No driver has been started yet, so the state is 2 and stream calls return -101.
  EXPECT_EQ(MacPD_getTunerConnectionState(), 2);
  std::vector<uint8_t> buffer(kTts);
  uint64_t count = 1;
  EXPECT_EQ(MacPD_getSys2Stream(buffer.data(), buffer.size(), &count, true), -101);
  Connect(true);
  char serial[64] = {};
  EXPECT_EQ(MacPD_getSerialStr(serial, sizeof(serial)), 0);
  EXPECT_STRNE(serial, "");
  StopProxy(SIGTERM);
  ASSERT_TRUE(quarn::testing::wait_for([] { return MacPD_getTunerConnectionState() == 2; }));
  EXPECT_EQ(MacPD_selectChannel(0, kFrequency, kTsId, kServiceId), -101);
  // MacPD_InitTuner is not called again: the server has to find the new driver process by itself.
  StartProxy();
  ASSERT_TRUE(quarn::testing::wait_for([] { return MacPD_getTunerConnectionState() == 0 && Link::isSocketLinkOpen(); }));
}

TEST_F(ProxyTest, PreviewOfADefaultChannelReadsWholePacketsOfTheFile) {
  Connect(true);
  Tune();
  std::vector<uint8_t> buffer(kTts * 16);
  // Starting from 1 shows that the refused read really sets the count to zero.
  uint64_t count = 1;
  EXPECT_EQ(MacPD_getPreviewStream(buffer.data(), buffer.size(), &count), -500);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(MacPd_setupPreview(0, 0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0), 0);
  ASSERT_EQ(MacPd_startPreview(), 0);
  std::vector<uint8_t> got = ReadPackets(Preview, 3000);
  EXPECT_GE(got.size(), 3000 * kTs);
  EXPECT_TRUE(FromFile(got));
  ASSERT_EQ(MacPd_stopPreview(), 0);
  EXPECT_EQ(MacPD_getPreviewStream(buffer.data(), buffer.size(), &count), -500);
}

TEST_F(ProxyTest, TranscodedInstanceReadsSys1) {
  // With pass-through off, the test checks the amount and the whole-packet framing but does not
  // compare the payloads with the broadcast file.
  Connect(false);
  Tune();
  ASSERT_EQ(MacPd_setupPreview(1, 1, 8000, 10000, 8000, 4000, 0, 1280, 720, 0, 0), 0);
  ASSERT_EQ(MacPd_startPreview(), 0);
  std::vector<uint8_t> got = ReadPackets(Preview, 500);
  EXPECT_GE(got.size(), 500 * kTs);
  ASSERT_EQ(MacPd_stopPreview(), 0);
}

TEST_F(ProxyTest, RecordingBecomesATitleThatPlaysBack) {
  Connect(true);
  const std::string rec_dir = quarn::testing::home() + "/recordings";
  ASSERT_EQ(MacPD_setRecContentSavePath(rec_dir.c_str(), static_cast<uint32_t>(rec_dir.size())), 0);
  Tune();
  uint32_t id = 0;
  // Both outputs start with the opposite of what is expected, so the checks after MacPD_setRecInfo
  // prove that they were written.
  bool flag = true;
  ASSERT_EQ(MacPD_setRecInfo(&id, 0, 0, 0, 0, 0, 0, 0, 1920, 1080, &flag, 1), 0);
  EXPECT_GT(id, 0u);
  EXPECT_FALSE(flag);
  ASSERT_EQ(MacPD_startRecord(), 0);
  uint32_t source = 0, sid = 0;
  int32_t quality = -1;
  ASSERT_TRUE(quarn::testing::wait_for([&] { return MacPD_getRecordStatus(&source, &sid, &quality) != 0; }));
  EXPECT_EQ(sid, kServiceId);
  // In fast mode the recorder takes one whole pass of the broadcast; wait for it to land.
  const std::string stream_file = rec_dir + "/" + std::to_string(id) + ".ts";
  // The recording is stored in 192-byte units, so the size to wait for is larger than file_. For
  // example, 188000 broadcast bytes become 192000 recorded bytes.
  const size_t whole = file_.size() / kTs * kTts;
  ASSERT_TRUE(quarn::testing::wait_for([&] { return quarn::testing::read_bytes(stream_file).size() >= whole; }));
  ASSERT_EQ(MacPD_stopRecord(), 0);

  ContentInfo_t* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(MacPD_getRecInfoList(&list, &count), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].uniqueId, id);
  EXPECT_EQ(list[0].serviceId, kServiceId);
  EXPECT_EQ(list[0].recFlag, 1);
  // The list is allocated by MacPD_getRecInfoList and released by the caller with free.
  free(list);

  ASSERT_EQ(MacPD_setPlayInfo(id, 0, 0, 0, 0, 0, 0, 0, 1920, 1080), 0);
  ASSERT_EQ(MacPD_startPlay(0), 0);
  bool ended = false;
  // The packet target is far beyond the length of the recording, so the loop can finish only at
  // the end of the title or at the deadline. That is why `ended` is checked as well as the size.
  std::vector<uint8_t> played = ReadPackets(
      [](uint8_t* b, uint64_t n, uint64_t* c) { return MacPD_getPlayingStream(b, n, c, true); },
      1u << 30, &ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(played.size(), file_.size());
  EXPECT_TRUE(FromFile(played));
  EXPECT_EQ(MacPD_stopPlay(), 0);
}

TEST_F(ProxyTest, AProxyDyingMidReadLeavesTheServerReconnecting) {
  Connect(true);
  Tune();
  ASSERT_EQ(MacPd_setupPreview(0, 0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0), 0);
  ASSERT_EQ(MacPd_startPreview(), 0);
  ASSERT_FALSE(ReadPackets(Preview, 100).empty());
  // Reads go on while the proxy is killed under them; none may fail other than by its code.
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    std::vector<uint8_t> buffer(kTts * 1024);
    while (!done) {
      uint64_t count = 0;
      MacPDret_t r = MacPD_getPreviewStream(buffer.data(), buffer.size(), &count);
      if (r != 0) ++failures;
      if (count % kTts != 0) ADD_FAILURE() << "partial packet";
      if (r != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The pause gives the reader time to get into its loop, so that the kill lands among running
  // reads.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // SIGKILL cannot be caught, so the driver gets no chance to close anything in an orderly way.
  StopProxy(SIGKILL);
  ASSERT_TRUE(quarn::testing::wait_for([] { return MacPD_getTunerConnectionState() == 2; }));
  StartProxy();
  ASSERT_TRUE(quarn::testing::wait_for([] { return MacPD_getTunerConnectionState() == 0 && Link::isSocketLinkOpen(); }));
  done = true;
  reader.join();
  // At least one read must have reported the loss. Zero failures would mean that the reader never
  // noticed the driver going away.
  EXPECT_GT(failures.load(), 0);
  // The new proxy serves a new preview.
  Tune();
  // The channel is selected again for the new process, but the preview is started without a second
  // MacPd_setupPreview.
  ASSERT_EQ(MacPd_startPreview(), 0);
  std::vector<uint8_t> got = ReadPackets(Preview, 200);
  EXPECT_GE(got.size(), 200 * kTs);
  EXPECT_TRUE(FromFile(got));
}
