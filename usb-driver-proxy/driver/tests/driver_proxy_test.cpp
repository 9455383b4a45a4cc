// The driver proxy in this process: the service, the driver socket and the simulated tuner
// behind them, driven by a client as a tuner server drives it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <memory>

#include "platform/foundation/paths.h"
#include "platform/tuner-device/tests/ts_fixture.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/tests/child.h"
#include "platform/tuner-device/sim_tuner.h"
#include "tools/testing/testing.h"
#include "platform/framing/shared_memory.h"
#include "usb-driver-proxy/driver/app.h"
#include "usb-driver-proxy/driver/socket_server.h"
#include "usb-driver-proxy/driver/tests/driver_test_util.h"

using namespace usb_driver;
using namespace usb_driver::test;
using quarn::Array;
using quarn::Data;
using quarn::Value;
using quarn::ipc::Status;

namespace {

constexpr int32_t kPass = 1;  // system index of the pass-through stream

// Runs a DriverApp on a loop thread of its own, as the program runs it on its main loop.
class AppRunner {
 public:
  AppRunner(std::string runtime_dir, ManagerFactory factory = MakeDefaultManager) {
    std::promise<bool> launched;
    thread_ = std::thread([&, runtime_dir, factory] {
      DriverApp app(loop_, DriverAppOptions{runtime_dir, factory});
      app_ = &app;
      const bool ok = app.Launch(&error_);
      launched.set_value(ok);
      if (ok) loop_.run();
      app.Shutdown();
      app_ = nullptr;
    });
    ok_ = launched.get_future().get();
  }
  ~AppRunner() {
    loop_.stop();
    thread_.join();
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  DriverApp& app() { return *app_; }

 private:
  quarn::RunLoop loop_;
  DriverApp* app_ = nullptr;
  std::string error_;
  bool ok_ = false;
  std::thread thread_;
};

class DriverProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = quarn::testing::home();
    run_dir_ = quarn::paths::runtime_dir();
    ASSERT_FALSE(run_dir_.empty());
    quarn::tuner_sim::Settings s = quarn::tuner_sim::settings();
    s.map_path = write_broadcast(home_, &ts_);
    s.fast = true;
    s.lock_delay_ms = 0;
    quarn::tuner_sim::set_settings(s);
  }
  void TearDown() override {
    service_.reset();
    runner_.reset();
    quarn::tuner_sim::reset();
  }

  void Start(ManagerFactory factory = MakeDefaultManager) {
    runner_ = std::make_unique<AppRunner>(run_dir_, factory);
    ASSERT_TRUE(runner_->ok()) << runner_->error();
    socket_ = DriverSocketPath(nullptr, run_dir_);
    Status st;
    service_ = quarn::ipc::Connection::connect(kServiceName, &st, std::chrono::seconds(10), run_dir_);
    ASSERT_TRUE(service_) << quarn::ipc::status_name(st);
  }

  // Calls a service method; answers its results (empty on a failed call).
  Array Call(const char* method, const Array& args) {
    Array out;
    EXPECT_EQ(service_->call(method, args, &out), Status::Ok) << method;
    return out;
  }
  int64_t Result(const char* method, const Array& args) {
    Array out = Call(method, args);
    return out.empty() ? INT64_MIN : out[0].to_integer();
  }
  uint32_t LockState() {
    Array out = Call(method::kGetSignalLevel, {0, kPass});
    EXPECT_EQ(out.size(), 2u);
    if (out.size() != 2 || !out[1].data() || out[1].data()->size() != sizeof(SignalLevel_t)) return 99;
    SignalLevel_t lv;
    std::memcpy(&lv, out[1].data()->data(), sizeof(lv));
    return lv.lockState;
  }
  Link Open(uint32_t type) {
    Link l;
    EXPECT_TRUE(l.open(socket_, type));
    return l;
  }
  // Records one pass of the broadcast into a title with the given id.
  void Record(uint32_t id) {
    ASSERT_EQ(Result(method::kSelectChannel, {0, kPass, 0, Value(kFreq), kTsId, kSid}), 0);
    RecInfo_t rec{};
    rec.uniqueId = id;
    rec.flag = 0x21;
    const auto* p = reinterpret_cast<const uint8_t*>(&rec);
    ASSERT_EQ(Result(method::kSetRecInfo, {0, kPass, Value(Data(p, p + sizeof(rec)))}), 0);
    ASSERT_EQ(Result(method::kStartRecord, {0, kPass}), 0);
    ASSERT_EQ(Result(method::kStopRecord, {0, kPass}), 0);
  }

  std::string home_, run_dir_, socket_;
  std::vector<uint8_t> ts_;
  std::unique_ptr<AppRunner> runner_;
  std::unique_ptr<quarn::ipc::Connection> service_;
};

TEST_F(DriverProxy, PassThroughStreamInTheSegmentIsTheTransportStreamFile) {
  Start();
  struct stat st {};
  ASSERT_EQ(stat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(run_dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Link link = Open(kStreamControl);
  ASSERT_EQ(Result(method::kSelectChannel, {0, kPass, 0, Value(kFreq), kTsId, kSid}), 0);
  EXPECT_EQ(LockState(), 1u);
  ASSERT_EQ(Result(method::kSetSys2ThroughSettings, {0, kPass}), 0);

  Link::Reply start = link.call(kStartSys2, StartSys2Request{0, kPass}, true);
  ASSERT_EQ(start.result, 0u);
  ASSERT_EQ(start.data.size(), sizeof(StartReply));
  ASSERT_GE(start.fd, 0) << "the segment's descriptor comes with the reply";
  const std::string name(reinterpret_cast<const char*>(start.data.data()));
  EXPECT_EQ(name.rfind("/USBDriverSHMEM_", 0), 0u) << name;
  struct stat first{};
  ASSERT_EQ(fstat(start.fd, &first), 0);
  // The name is gone once the descriptor was handed over. Another driver proxy running beside
  // this test may have made a segment of the same name since (names come from the millisecond
  // counter); that one is another object.
  const int by_name = shm_open(name.c_str(), O_RDONLY, 0);
  if (by_name >= 0) {
    struct stat other{};
    EXPECT_EQ(fstat(by_name, &other), 0);
    EXPECT_NE(other.st_ino, first.st_ino) << "the name still opens the segment handed over";
    close(by_name);
  }
  SharedMemoryClient seg;
  ASSERT_EQ(seg.InitializeSharedMemory(name, start.fd), 0);

  // Read as the tuner server does: blocks of 1,024 timestamped packets, each taken out of the
  // segment before the next read.
  std::vector<uint8_t> got;
  for (int i = 0; got.size() < ts_.size() && i < 1000; ++i) {
    Link::Reply r = link.call(kReadSys2, ReadRequest{0, 0, 1024 * 192, 1, {}});
    ASSERT_EQ(r.result, 0u);
    ASSERT_EQ(r.data.size(), sizeof(ReadReply));
    uint64_t count;
    std::memcpy(&count, r.data.data(), sizeof(count));
    ASSERT_EQ(count % 192, 0u);
    ASSERT_LE(count, 1024u * 192);
    const auto* base = static_cast<const uint8_t*>(seg.address());
    got.insert(got.end(), base, base + count);
  }
  ASSERT_GE(got.size(), ts_.size());
  EXPECT_TRUE(std::equal(ts_.begin(), ts_.end(), got.begin()));

  // A read longer than the segment is cut to it.
  Link::Reply big = link.call(kReadSys2, ReadRequest{0, 0, uint64_t{1} << 40, 1, {}});
  ASSERT_EQ(big.result, 0u);
  uint64_t count;
  std::memcpy(&count, big.data.data(), sizeof(count));
  EXPECT_LE(count, SharedMemory::kSegmentSize);

  // Starting again replaces the segment with a new one. Its name may be the old one again (a
  // name is free once unlinked, and both come from the millisecond counter), so the segments
  // are told apart by their objects: the old one is still mapped here.
  Link::Reply again = link.call(kStartSys2, StartSys2Request{0, kPass}, true);
  ASSERT_EQ(again.result, 0u);
  ASSERT_GE(again.fd, 0);
  struct stat second{};
  ASSERT_EQ(fstat(again.fd, &second), 0);
  EXPECT_NE(second.st_ino, first.st_ino);
  close(again.fd);
  EXPECT_EQ(link.call(kStopSys2, TunerRequest{0}).result, 0u);
}

// Read-ahead reads: every reply names a part of one half of the segment, consecutive parts
// alternate halves, and the parts in order are the stream, across the file's loops and across
// a shorter read and a plain read in between (neither loses nor repeats a byte).
TEST_F(DriverProxy, ReadAheadHandsOverTheStreamInPlaceHalfByHalf) {
  Start();
  Link link = Open(kStreamControl);
  ASSERT_EQ(Result(method::kSelectChannel, {0, kPass, 0, Value(kFreq), kTsId, kSid}), 0);
  ASSERT_EQ(Result(method::kSetSys2ThroughSettings, {0, kPass}), 0);
  Link::Reply start = link.call(kStartSys2, StartSys2Request{0, kPass}, true);
  ASSERT_EQ(start.result, 0u);
  SharedMemoryClient seg;
  ASSERT_EQ(seg.InitializeSharedMemory(std::string(reinterpret_cast<const char*>(start.data.data())),
                                       start.fd),
            0);
  const auto* base = static_cast<const uint8_t*>(seg.address());

  std::vector<uint8_t> got;
  int last_half = -1;
  const auto read_ahead = [&](uint64_t length) {
    Link::Reply r = link.call(kReadSys2, ReadAheadRequest{{0, 0, length, 1, {}}, kReadAheadOption, 0});
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.data.size(), sizeof(ReadAheadReply));
    if (r.data.size() != sizeof(ReadAheadReply)) return uint64_t{0};
    ReadAheadReply a;
    std::memcpy(&a, r.data.data(), sizeof(a));
    EXPECT_EQ(a.count % 192, 0u);
    EXPECT_LE(a.count, length);
    EXPECT_LE(a.offset + a.count, SharedMemory::kSegmentSize);
    if (a.count == 0) return uint64_t{0};
    const int half = int(a.offset / kReadAheadHalfSize);
    EXPECT_EQ(half, int((a.offset + a.count - 1) / kReadAheadHalfSize)) << "a part spans both halves";
    if (length >= 16 * 192) {
      EXPECT_NE(half, last_half) << "the half just handed over is filled again before it is free";
    }
    last_half = half;
    got.insert(got.end(), base + a.offset, base + a.offset + a.count);
    return a.count;
  };
  // Small blocks, so that the file's 40 rounds take many reads and loop twice.
  for (int i = 0; got.size() < 2 * ts_.size() && i < 5000; ++i) read_ahead(16 * 192);
  ASSERT_GE(got.size(), 2 * ts_.size());
  // A shorter read takes part of what was read ahead; the rest follows.
  read_ahead(5 * 192);
  last_half = -1;
  // A plain read in between: what was read ahead comes first, at offset 0.
  Link::Reply plain = link.call(kReadSys2, ReadRequest{0, 0, 16 * 192, 1, {}});
  ASSERT_EQ(plain.result, 0u);
  ASSERT_EQ(plain.data.size(), sizeof(ReadReply));
  uint64_t count = 0;
  std::memcpy(&count, plain.data.data(), sizeof(count));
  got.insert(got.end(), base, base + count);
  for (int i = 0; i < 50; ++i) read_ahead(16 * 192);

  // Pass after pass the file, once the marks of each wrap are taken out.
  got = quarn::tuner_test::without_wrap_marks(got);
  for (size_t at = 0; at < got.size(); ++at)
    ASSERT_EQ(got[at], ts_[at % ts_.size()]) << "byte " << at << " of the stream";
  EXPECT_EQ(link.call(kStopSys2, TunerRequest{0}).result, 0u);
  // A read of the stopped stream answers the library's refusal, not bytes read ahead.
  Link::Reply after = link.call(kReadSys2, ReadAheadRequest{{0, 0, 192, 1, {}}, kReadAheadOption, 0});
  EXPECT_NE(after.result, 0u);
  ASSERT_EQ(after.data.size(), sizeof(ReadAheadReply));
  ReadAheadReply a;
  std::memcpy(&a, after.data.data(), sizeof(a));
  EXPECT_EQ(a.count, 0u);
}

TEST_F(DriverProxy, UnknownFrequencyNeverLocksAndDeliversNothing) {
  Start();
  Link link = Open(kStreamControl);
  // The next physical channel: not in the map.
  ASSERT_EQ(Result(method::kSelectChannel, {0, kPass, 0, Value(kFreq + 6000000), kTsId, kSid}), 0);
  Link::Reply start = link.call(kStartSys2, StartSys2Request{0, kPass}, true);
  ASSERT_EQ(start.result, 0u);
  close(start.fd);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(LockState(), 0u);
    Link::Reply r = link.call(kReadSys2, ReadRequest{0, 0, 1024 * 192, 1, {}});
    ASSERT_EQ(r.result, 0u);
    uint64_t count = 1;
    std::memcpy(&count, r.data.data(), sizeof(count));
    EXPECT_EQ(count, 0u) << "nothing ready is result 0 with count 0";
  }
}

TEST_F(DriverProxy, StreamCommandsRefuseWhatTheyCannotServe) {
  Start();
  Link link = Open(kStreamControl);
  std::vector<uint8_t> read_ahead(sizeof(ReadAheadRequest));
  read_ahead[offsetof(ReadAheadRequest, options)] = kReadAheadOption;
  struct Case {
    uint32_t command;
    std::vector<uint8_t> request;
    uint32_t result;
    size_t reply;
  } cases[] = {
      {kReadSys1, std::vector<uint8_t>(24), uint32_t(kResultNoManager), 8},  // never started
      {kReadPlay, std::vector<uint8_t>(24), uint32_t(kResultNoManager), 8},
      {kReadSys2, std::vector<uint8_t>(16), 0xFFFFFFFF, 0},  // too short: not even the count
      {kReadSys2, read_ahead, uint32_t(kResultNoManager), 16},  // read-ahead: count and offset
      {kReadSys2, std::vector<uint8_t>(32), uint32_t(kResultNoManager), 8},  // no option: plain
      {kReadSys2, std::vector<uint8_t>(28), uint32_t(kResultNoManager), 8},  // options cut off
      {kStartSys2, std::vector<uint8_t>(4), 0xFFFFFFFF, 0},
      {kStartPlay, std::vector<uint8_t>(8), 0xFFFFFFFF, 0},
      {kStopSys1, {}, 0xFFFFFFFF, 0},
      {kGetRecList, std::vector<uint8_t>(16), 0xFFFFFFFF, 0},  // another connection's command
      {77, {}, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    Link::Reply r = link.call_bytes(c.command, c.request.data(), c.request.size());
    EXPECT_TRUE(r.delivered);
    EXPECT_EQ(r.result, c.result) << c.command;
    EXPECT_EQ(r.data.size(), c.reply) << c.command;
  }
  // A start the library refuses (Play of no title) keeps the all-zero name and no descriptor.
  Link::Reply play = link.call(kStartPlay, StartPlayRequest{0, 0, 0}, true);
  EXPECT_NE(play.result, 0u);
  ASSERT_EQ(play.data.size(), sizeof(StartReply));
  EXPECT_EQ(play.data, std::vector<uint8_t>(sizeof(StartReply), 0));
  EXPECT_EQ(play.fd, -1);
}

TEST_F(DriverProxy, RecordingBecomesAListedTitleAndDeletingRemovesIt) {
  Start();
  Record(8);
  Record(9);
  EXPECT_EQ(Result(method::kSearchContentInfoUniqueId, {7}), 10);
  EXPECT_EQ(Result(method::kGetRecInfoCount, {Value(Data(sizeof(KQ730_RecDateInfo_t), 0))}), 2);

  Link link = Open(kContentsList);
  Link::Reply n = link.call_bytes(kGetRecDateListCount, nullptr, 0);
  ASSERT_EQ(n.result, 0u);
  ASSERT_EQ(n.data.size(), 4u);
  uint32_t dates = 0;
  std::memcpy(&dates, n.data.data(), 4);
  EXPECT_EQ(dates, 1u);
  EXPECT_EQ(link.call(kGetRecDateList, DateListRequest{0}).result, 0xFFFFFFFF);
  // A count far above the capacity is cut before anything is allocated.
  Link::Reply dl = link.call(kGetRecDateList, DateListRequest{0xFFFFFFFF});
  ASSERT_EQ(dl.result, 0u);
  ASSERT_EQ(dl.data.size(), 4 + size_t{kMaxListDates} * sizeof(KQ730_RecDateInfo_t));
  std::memcpy(&dates, dl.data.data(), 4);
  ASSERT_EQ(dates, 1u);
  KQ730_RecDateInfo_t date;
  std::memcpy(&date, dl.data.data() + 4, sizeof(date));

  // Three slots for the titles of that date: two filled, each the record the service gives.
  Link::Reply list = link.call(kGetRecList, RecListRequest{3, date});
  ASSERT_EQ(list.result, 0u);
  ASSERT_EQ(list.data.size(), 3 * sizeof(KQ730_ContentInfo_t) + 8);
  RecListReplyHeader h;
  std::memcpy(&h, list.data.data(), sizeof(h));
  EXPECT_EQ(h.filled, 2u);
  Array info = Call(method::kGetContentInfo, {8});
  ASSERT_EQ(info.size(), 2u);
  ASSERT_EQ(info[0].to_integer(), 0);
  const Data& rec = *info[1].data();
  ASSERT_EQ(rec.size(), sizeof(KQ730_ContentInfo_t));
  EXPECT_TRUE(std::equal(rec.begin(), rec.end(), list.data.begin() + 8));
  KQ730_ContentInfo_t first;
  std::memcpy(&first, list.data.data() + 8, sizeof(first));
  EXPECT_EQ(first.uniqueId, 8u);
  EXPECT_EQ(first.recFlag, 0x21);

  // Thumbnails: stored over the socket, read back over the socket and the service.
  std::vector<uint8_t> thumb(600);
  for (size_t i = 0; i < thumb.size(); ++i) thumb[i] = uint8_t(i * 13);
  std::vector<uint8_t> store(sizeof(SetThumbnailRequest));
  SetThumbnailRequest sq{0, 8, 600};
  std::memcpy(store.data(), &sq, sizeof(sq));
  std::vector<uint8_t> cut = store;
  store.insert(store.end(), thumb.begin(), thumb.end());
  cut.insert(cut.end(), thumb.begin(), thumb.begin() + 599);
  EXPECT_EQ(link.call_bytes(kSetThumbnail, cut.data(), cut.size()).result, 0xFFFFFFFF) << "length beyond the request";
  Link::Reply none = link.call(kGetThumbnail, GetThumbnailRequest{8, 0, 0});
  ASSERT_EQ(none.result, 0u);
  ASSERT_EQ(none.data.size(), 8u);
  EXPECT_EQ(none.data, std::vector<uint8_t>(8, 0)) << "nothing was stored by the cut request";
  ASSERT_EQ(link.call_bytes(kSetThumbnail, store.data(), store.size()).result, 0u);
  Link::Reply size = link.call(kGetThumbnail, GetThumbnailRequest{8, 0, 0});
  ASSERT_EQ(size.result, 0u);
  ASSERT_EQ(size.data.size(), 8u);
  uint64_t len = 0;
  std::memcpy(&len, size.data.data(), 8);
  EXPECT_EQ(len, 600u);
  Link::Reply whole = link.call(kGetThumbnail, GetThumbnailRequest{8, 0, 1000});
  ASSERT_EQ(whole.result, 0u);
  ASSERT_EQ(whole.data.size(), 1008u);
  EXPECT_TRUE(std::equal(thumb.begin(), thumb.end(), whole.data.begin() + 8));
  Array t = Call(method::kGetThumbnailOfRecContent, {8, Value(uint64_t{1000})});
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].to_integer(), 0);
  ASSERT_TRUE(t[1].data());
  EXPECT_EQ(t[1].data()->size(), 1000u);
  EXPECT_EQ(t[2].to_integer(), 600);

  // Deleting the title takes it off the lists.
  ASSERT_EQ(Result(method::kDeleteContent, {0, 8}), 0);
  EXPECT_EQ(Result(method::kGetContentInfo, {8}), -404);
  list = link.call(kGetRecList, RecListRequest{3, KQ730_RecDateInfo_t{}});
  ASSERT_EQ(list.result, 0u);
  std::memcpy(&h, list.data.data(), sizeof(h));
  EXPECT_EQ(h.filled, 1u);
  std::memcpy(&first, list.data.data() + 8, sizeof(first));
  EXPECT_EQ(first.uniqueId, 9u);
  EXPECT_EQ(Result(method::kSearchContentInfoUniqueId, {7}), 8);
}

TEST_F(DriverProxy, UnplugAndReplugPostTheTwoNotifications) {
  NotificationWatcher watch(run_dir_, {kDeviceConnectedNotification, kDeviceDisconnectedNotification});
  Start();
  auto seen = watch.wait_for(1);
  ASSERT_EQ(seen.size(), 1u) << "the tuner present at launch is announced";
  EXPECT_EQ(seen[0].name, kDeviceConnectedNotification);

  ASSERT_TRUE(quarn::tuner_sim::unplug());
  seen = watch.wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].name, kDeviceDisconnectedNotification);
  EXPECT_EQ(*seen[1].user_info.find(kKeySerial)->string(), quarn::tuner_sim::settings().serial);
  EXPECT_EQ(seen[1].user_info.find(kKeyIndex)->to_integer(), 0);
  Array sel = Call(method::kGetSelectedTunerInfo, {});
  ASSERT_EQ(sel.size(), 5u);
  EXPECT_EQ(sel[0].to_integer(), kResultNoTunerSelected);
  EXPECT_EQ(sel[1].to_integer(), -1);
  EXPECT_TRUE(sel[2].is_null());

  ASSERT_TRUE(quarn::tuner_sim::plug());
  seen = watch.wait_for(3);
  ASSERT_EQ(seen.size(), 3u);
  const quarn::tuner_sim::Settings s = quarn::tuner_sim::settings();
  EXPECT_EQ(seen[2].name, kDeviceConnectedNotification);
  EXPECT_EQ(*seen[2].user_info.find(kKeySerial)->string(), s.serial);
  EXPECT_EQ(seen[2].user_info.find(kKeyVendorId)->to_integer(), s.vendor_id);
  EXPECT_EQ(seen[2].user_info.find(kKeyProductId)->to_integer(), s.product_id);
  sel = Call(method::kGetSelectedTunerInfo, {});
  ASSERT_EQ(sel.size(), 5u);
  EXPECT_EQ(sel[0].to_integer(), 0);
  EXPECT_EQ(*sel[2].string(), s.serial);
  EXPECT_EQ(sel[3].to_integer(), s.vendor_id);
}

TEST_F(DriverProxy, MalformedFramesAreAnsweredOrClosedAndOthersAreStillServed) {
  Start();
  Link other = Open(kContentsList);

  // Ping: FF FF FF FF 00 00 00 00 (OpenClientLink checked it); unknown commands the same.
  Link a = Open(kStreamControl);
  Link::Reply ping = a.call_bytes(0xFFFFFFFF, nullptr, 0);
  EXPECT_EQ(ping.result, 0xFFFFFFFFu);
  EXPECT_TRUE(ping.delivered);
  EXPECT_TRUE(ping.data.empty());

  // A second stream connection of this process is closed without an answer.
  Link dup;
  EXPECT_FALSE(dup.open(socket_, kStreamControl));

  // Bad hellos: type 2, a hello cut short.
  for (std::vector<uint8_t> hello : {std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0},
                                     std::vector<uint8_t>{0, 0, 0, 0, 1}}) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(TunerIFProxy::ConnectUnixStream(fd, socket_), 0);
    Link raw(fd);
    ASSERT_TRUE(raw.send_raw(hello.data(), hello.size()));
    if (hello.size() < 8) shutdown(fd, SHUT_WR);
    EXPECT_TRUE(raw.closed_by_peer()) << hello.size();
  }

  // A payload length above the limit ends that connection only.
  const uint32_t huge[2] = {kReadSys2, kMaxRequestLength + 1};
  ASSERT_TRUE(a.send_raw(huge, sizeof(huge)));
  EXPECT_TRUE(a.closed_by_peer());

  // Once it has gone, the process may open a stream connection again.
  Link b;
  for (int i = 0; i < 200 && !b.open(socket_, kStreamControl); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the old thread is leaving
  ASSERT_GE(b.fd(), 0);
  EXPECT_EQ(b.call_bytes(0xFFFFFFFF, nullptr, 0).result, 0xFFFFFFFFu);
  Link::Reply count = other.call_bytes(kGetRecDateListCount, nullptr, 0);
  EXPECT_EQ(count.result, 0u);
  EXPECT_EQ(count.data.size(), 4u);
}

TEST_F(DriverProxy, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Start();
  quarn::ipc::test::Child child([this](int) {
    if (!quarn::ipc::test::become_other_user()) return 10;
    Link l;
    return l.open(socket_, kStreamControl) ? 1 : 0;
  });
  EXPECT_EQ(child.wait(), 0) << "the proxy must not answer another user's hello";
  Link mine;
  EXPECT_TRUE(mine.open(socket_, kStreamControl));
}

TEST_F(DriverProxy, WithoutManagerEveryForwarderAnswersAsSpecified) {
  Start([](KQ730Delegate*) { return std::unique_ptr<KQ730ManagerImpl>(); });
  const Data date(sizeof(KQ730_RecDateInfo_t), 0);
  const Data rec(sizeof(RecInfo_t), 0);
  struct Case {
    const char* method;
    Array args;
    int64_t result;
  } cases[] = {
      {method::kGetCountOfTuner, {}, 0},
      {method::kGetRecInfoCount, {Value(date)}, -1},
      {method::kSearchContentInfoUniqueId, {7}, 8},
      {method::kSelectChannel, {0, kPass, 0, Value(kFreq), kTsId, kSid}, -100},
      {method::kGetSerialStr, {0}, -100},
      {method::kSetRecInfo, {0, kPass, Value(rec)}, -100},
      {method::kSetPlayInfo, {0, Value(rec)}, -100},
      {method::kSetRecContentSavePath, {"/x", Value(uint64_t{2})}, -100},
      {method::kIsSupportLNA, {0}, -100},
      {method::kGetSelectedTunerInfo, {}, kResultNoTunerSelected},
  };
  for (const Case& c : cases) EXPECT_EQ(Result(c.method, c.args), c.result) << c.method;
  Array lna = Call(method::kIsSupportLNA, {0});
  ASSERT_EQ(lna.size(), 2u);
  EXPECT_EQ(lna[1], Value(false));

  // Arguments that do not fit the method are refused as such.
  Array out;
  EXPECT_EQ(service_->call(method::kSelectChannel, {0, kPass}, &out), Status::BadArguments);
  EXPECT_EQ(service_->call(method::kSetRecInfo, {0, kPass, Value(Data(3, 0))}, &out), Status::BadArguments);
  EXPECT_EQ(service_->call(method::kSleepTuner, {-1}, &out), Status::BadArguments);

  Link s = Open(kStreamControl);
  Link::Reply start = s.call(kStartSys1, TunerRequest{0}, true);
  EXPECT_EQ(start.result, uint32_t(kResultNoManager));
  EXPECT_EQ(start.data, std::vector<uint8_t>(sizeof(StartReply), 0));
  Link::Reply read = s.call(kReadSys1, ReadRequest{0, 0, 192, 1, {}});
  EXPECT_EQ(read.result, uint32_t(kResultNoManager));
  EXPECT_EQ(read.data, std::vector<uint8_t>(8, 0));
  Link c = Open(kContentsList);
  Link::Reply list = c.call(kGetRecList, RecListRequest{3, {}});
  EXPECT_EQ(list.result, uint32_t(kResultNoManager));
  EXPECT_TRUE(list.data.empty());
}

TEST_F(DriverProxy, SecondCopyDoesNotLaunchAndLeavesTheFirstServing) {
  Start();
  AppRunner second(run_dir_);
  EXPECT_FALSE(second.ok());
  EXPECT_GT(Result(method::kGetCountOfTuner, {}), 0);
  Link l;
  EXPECT_TRUE(l.open(socket_, kStreamControl));
}

TEST(DriverSocketServer, StopEndsTheAcceptThreadButNotOpenConnections) {
  DeviceSlot device(nullptr, nullptr);
  DriverSocketServer server(device);
  const std::string path = DriverSocketPath();
  quarn::tuner_test::write_file(path, {1, 2, 3});  // left over by an earlier run
  ASSERT_EQ(server.StartDaemon(path), 0);
  Link open_link;
  ASSERT_TRUE(open_link.open(path, kStreamControl));
  ASSERT_EQ(server.StopDaemon(), 0);
  EXPECT_FALSE(server.running());
  Link late;
  EXPECT_FALSE(late.open(path, kContentsList)) << "nobody accepts any more";
  EXPECT_EQ(open_link.call_bytes(0xFFFFFFFF, nullptr, 0).result, 0xFFFFFFFFu);
  EXPECT_EQ(server.connection_count(), 1u);
  server.StopConnections();
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_TRUE(open_link.closed_by_peer());
}

}  // namespace
