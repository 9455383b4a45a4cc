// The driver socket client against a fake driver socket, the result codes and the title-record
// conversion.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "platform/driver-protocol/protocol.h"
#include "tools/testing/testing.h"
#include "tuner-server/runtime/driverlink/driver_socket_client.h"
#include "platform/framing/shared_memory.h"
#include "tuner-server/runtime/macpd/macpd_contents.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"
#include "tuner-server/runtime/tests/driverlink_fake_driver.h"

using driverlink_test::FakeDriver;
using TunerIFProxy::DataSerializer;
namespace ud = usb_driver;

namespace {

// Starts the fake driver but leaves opening the two tables to the test, so that a ping answer or a
// handler can be put in place first. TearDown closes both tables, including in tests where they
// were never opened or were already closed.
struct SocketFixture : ::testing::Test {
  void SetUp() override {
    fake.start();
  }
  void open_tables() {
    ASSERT_EQ(USBDriverIFProxy_StreamControl_InitializeInterface(&stream), 0);
    ASSERT_EQ(USBDriverIFProxy_ContentsControl_InitializeInterface(&contents), 0);
  }
  void TearDown() override {
    USBDriverIFProxy_StreamControl_UnInitializeInterface(&stream);
    USBDriverIFProxy_ContentsControl_UnInitializeInterface(&contents);
  }
  FakeDriver fake;
  USBDriverIFProxy_StreamControl_t stream{};
  USBDriverIFProxy_ContentsControl_t contents{};
};

// A title-list reply: the count word the peer claims, then `slots` titles with ids 1, 2, ...
void TitleReply(DataSerializer& reply, uint32_t claimed, uint32_t slots) {
  // The count is followed by a zero word, so the titles begin at byte 8 of the reply. `claimed`
  // and `slots` are independent, which lets a test send a count that does not match the data.
  uint32_t header[2] = {claimed, 0};
  reply.Write(header, sizeof(header));
  KQ730_ContentInfo_t t{};
  for (uint32_t i = 0; i < slots; ++i) {
    t.uniqueId = i + 1;
    reply.Write(&t, sizeof(t));
  }
}

}  // namespace

TEST_F(SocketFixture, WrongPingAnswerFailsTheHandshake) {
  // The answer must be set before the socket is opened, since the ping is part of opening it.
  fake.set_ping_answer(0xFFFFFFFFu, 1);
  std::shared_ptr<TunerIFProxy::SocketWrapper> wrapper;
  EXPECT_EQ(TunerIFProxy::OpenUsbDriverSocket(ud::kStreamControl, &wrapper), 2);
  EXPECT_FALSE(wrapper);
  // Without a table connection every operation fails at once.
  EXPECT_NE(USBDriverIFProxy_StreamControl_InitializeInterface(&stream), 0);
  // The value 7 makes it visible that a failing read resets the count. The operation pointer is
  // callable even though the initialisation failed.
  uint64_t count = 7;
  EXPECT_EQ(stream.getSys2Stream(stream.context.get(), 0, 192, 1, &count, nullptr), -1);
  EXPECT_EQ(count, 0u);
}

TEST_F(SocketFixture, TitleAndDateCountsAreClampedToTheCaller) {
  // The expected count is the smallest of the caller's maximum, the claimed count and the records
  // really sent. In {5, 9, 3, 3} the peer claims nine and sends three with room for five, so three
  // are reported.
  struct Case {
    uint32_t maximum, claimed, slots, expected;
  } cases[] = {{5, 2, 5, 2}, {5, 9, 5, 5}, {5, 9, 3, 3}, {3, 3, 3, 3}};
  for (const Case& c : cases) {
    fake.handler([&](uint32_t type, uint32_t command, DataSerializer& request,
                     DataSerializer& reply) -> uint32_t {
      if (type != ud::kContentsList) return 0xFFFFFFFFu;
      if (command == ud::kGetRecList) {
        ud::RecListRequest r{};
        EXPECT_TRUE(request.Read(&r, sizeof(r)));
        EXPECT_EQ(r.maxCount, c.maximum);
        TitleReply(reply, c.claimed, c.slots);
        return 0;
      }
      if (command == ud::kGetRecDateList) {
        // Unlike the title list, this reply has no padding word: the dates follow directly after
        // the 4-byte count.
        reply.Write(&c.claimed, 4);
        KQ730_RecDateInfo_t d{2026, 12, 1};
        for (uint32_t i = 0; i < c.slots; ++i) reply.Write(&d, sizeof(d));
        return 0;
      }
      return 0xFFFFFFFFu;
    });
    // The tables are opened in the first round only. Later rounds replace the handler and go on
    // using the same connections.
    if (!contents.context) open_tables();
    // One slot more than the maximum, to see that nothing is written past it.
    std::vector<KQ730_ContentInfo_t> titles(c.maximum + 1);
    // A marker in the extra slot, which must survive the call. The dates below use a year of 7 in
    // the same way.
    titles[c.maximum].uniqueId = 0xABCD;
    uint32_t count = 99;
    EXPECT_EQ(contents.getRecList(contents.context.get(), titles.data(), c.maximum, &count, {}), 0);
    EXPECT_EQ(count, c.expected);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(titles[i].uniqueId, i + 1);
    EXPECT_EQ(titles[c.maximum].uniqueId, 0xABCDu);

    std::vector<KQ730_RecDateInfo_t> dates(c.maximum + 1, KQ730_RecDateInfo_t{7, 7, 7});
    EXPECT_EQ(contents.getRecDateList(contents.context.get(), c.maximum, dates.data(), &count), 0);
    EXPECT_EQ(count, c.expected);
    EXPECT_EQ(dates[c.maximum].year, 7u);
  }
}

TEST_F(SocketFixture, ThumbnailTooLargeForTheBufferLeavesItUntouched) {
  fake.handler([](uint32_t, uint32_t command, DataSerializer& request,
                  DataSerializer& reply) -> uint32_t {
    if (command != ud::kGetThumbnail) return 0xFFFFFFFFu;
    ud::GetThumbnailRequest r{};
    request.Read(&r, sizeof(r));
    // The reply states the full thumbnail size of 600 whatever the request, then sends as many
    // bytes as the caller's buffer holds: 100, 1000 or none in the three calls below.
    uint64_t length = 600;
    reply.Write(&length, sizeof(length));
    std::vector<uint8_t> buffer(r.bufferLength, 0x5A);
    if (!buffer.empty()) reply.Write(buffer.data(), buffer.size());
    return 0;
  });
  open_tables();
  std::vector<uint8_t> small(100, 0);
  uint64_t length = 0;
  EXPECT_EQ(contents.getThumbnailOfRecContent(contents.context.get(), 3, small.data(), 100, &length),
            0);
  // A buffer that is too small is not an error. The call succeeds and reports 600, so the caller
  // can retry with enough room.
  EXPECT_EQ(length, 600u);
  EXPECT_EQ(small, std::vector<uint8_t>(100, 0));
  std::vector<uint8_t> big(1000, 0);
  EXPECT_EQ(contents.getThumbnailOfRecContent(contents.context.get(), 3, big.data(), 1000, &length),
            0);
  // Although 1000 bytes arrive, the copy stops at the stated length: byte 599 is filled and byte
  // 600 keeps its zero.
  EXPECT_EQ(big[599], 0x5A);
  EXPECT_EQ(big[600], 0);
  // Size query: no buffer.
  length = 0;
  EXPECT_EQ(contents.getThumbnailOfRecContent(contents.context.get(), 3, nullptr, 0, &length), 0);
  EXPECT_EQ(length, 600u);
}

TEST_F(SocketFixture, StartRepliesGiveTheNameAndTheSegmentDescriptor) {
  SharedMemoryServer segment("/DriverLinkTest_");
  ASSERT_EQ(segment.InitializeSharedMemory(), 0);
  fake.handler([&](uint32_t, uint32_t command, DataSerializer&, DataSerializer& reply) -> uint32_t {
    char name[ud::kSegmentNameSize] = {};
    // Copying at most size - 1 bytes into a zeroed array keeps the name terminated even if it were
    // cut.
    std::strncpy(name, segment.name().c_str(), sizeof(name) - 1);
    reply.Write(name, sizeof(name));
    // The negative code travels as an unsigned word and comes out as -300 again when the client
    // returns it as a signed result.
    if (command == ud::kStartPlay) return static_cast<uint32_t>(-300);
    // The reply gets a duplicate, so the segment keeps its own descriptor whatever happens to the
    // one that is sent.
    reply.fd = dup(segment.descriptor());
    return 0;
  });
  open_tables();
  char name[104] = {};
  USBDriverIFProxy_Segment seg{name, sizeof(name), -1};
  EXPECT_EQ(stream.startSys1Recv(stream.context.get(), 0, &seg), 0);
  EXPECT_EQ(std::string(name), segment.name());
  ASSERT_GE(seg.fd, 0);
  // A descriptor received through seg belongs to the caller, who has to close it before seg is
  // used for the next start.
  close(seg.fd);
  EXPECT_EQ(stream.startSys2Recv(stream.context.get(), 0, 1, &seg), 0);
  ASSERT_GE(seg.fd, 0);
  // The received descriptor is the same segment.
  static_cast<uint8_t*>(segment.address())[10] = 0x42;
  void* view = mmap(nullptr, SharedMemory::kSegmentSize, PROT_READ, MAP_SHARED, seg.fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  EXPECT_EQ(static_cast<uint8_t*>(view)[10], 0x42);
  munmap(view, SharedMemory::kSegmentSize);
  close(seg.fd);
  // A failed start carries no descriptor.
  seg.fd = 5;
  EXPECT_EQ(stream.startPlay(stream.context.get(), 0, 900, &seg), -300);
  EXPECT_EQ(seg.fd, -1);
}

TEST_F(SocketFixture, ABrokenConnectionFailsThisAndLaterExchanges) {
  fake.handler([](uint32_t, uint32_t, DataSerializer&, DataSerializer& reply) -> uint32_t {
    uint64_t n = 192;
    reply.Write(&n, sizeof(n));
    return 0;
  });
  open_tables();
  uint64_t count = 0;
  EXPECT_EQ(stream.getSys1Stream(stream.context.get(), 0, 192, 1, &count, nullptr), 0);
  EXPECT_EQ(count, 192u);
  fake.stop();
  EXPECT_EQ(stream.getSys1Stream(stream.context.get(), 0, 192, 1, &count, nullptr), -1);
  EXPECT_EQ(count, 0u);
  // A different operation on the same connection fails too, so the failure belongs to the link and
  // not to the one read.
  EXPECT_EQ(stream.stopSys1Recv(stream.context.get(), 0), -1);
  // The contents connection notices on its next exchange; from then on it has no socket.
  uint32_t dates = 0;
  // The first call finds the broken connection during its exchange and gives -1. The second has no
  // socket to use any more and gives -100.
  EXPECT_EQ(contents.getRecDateListCount(contents.context.get(), &dates), -1);
  EXPECT_EQ(contents.getRecDateListCount(contents.context.get(), &dates), -100);
}

// A stream read that the proxy takes in and never answers.
struct HeldReadFixture : SocketFixture {
  // The tables are opened before the hold is set. From then on kReadSys2 requests stay unanswered
  // until release, while other commands still get the handler's reply of 192.
  void SetUp() override {
    SocketFixture::SetUp();
    fake.handler([](uint32_t, uint32_t, DataSerializer&, DataSerializer& reply) -> uint32_t {
      uint64_t n = 192;
      reply.Write(&n, sizeof(n));
      return 0;
    });
    open_tables();
    fake.hold(ud::kReadSys2);
  }
  std::future<int32_t> read_async() {
    // The context pointer and the operation are copied out, because closing the table on the
    // test's thread changes `stream` while the read is running. The raw pointer does not keep the
    // context alive, so a caller that closes the table must hold its own reference.
    USBDriverIFProxy_Context* ctx = stream.context.get();
    auto op = stream.getSys2Stream;
    return std::async(std::launch::async, [ctx, op] {
      uint64_t count = 7;
      int32_t r = op(ctx, 0, 192, 1, &count, nullptr);
      // Folds two checks into one result: the read's own code comes back only if the count was
      // reset to zero, otherwise -999.
      return count == 0 ? r : -999;
    });
  }
  using Clock = std::chrono::steady_clock;
};

TEST_F(HeldReadFixture, ClosingTheTableEndsAnUnansweredReadAndTheTableReopens) {
  // The exchange keeps its context alive while the table lets go of it.
  USBDriverIFProxy_ContextRef keep = stream.context;
  std::future<int32_t> read = read_async();
  // Closing must wait until the fake has taken the request in. Otherwise the table could be closed
  // before the read was under way, and the wake-up would go untested.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return fake.held() == 1; }));
  const auto begin = Clock::now();
  EXPECT_EQ(USBDriverIFProxy_StreamControl_UnInitializeInterface(&stream), 0);
  // Well within the exchange time-out: the close woke the read instead of waiting for it.
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3));
  ASSERT_EQ(read.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(read.get(), -1);
  EXPECT_FALSE(stream.context);
  // The hold is lifted before reopening, so that the read on the new connection is answered.
  fake.release();

  ASSERT_EQ(USBDriverIFProxy_StreamControl_InitializeInterface(&stream), 0);
  uint64_t count = 0;
  EXPECT_EQ(stream.getSys2Stream(stream.context.get(), 0, 192, 1, &count, nullptr), 0);
  EXPECT_EQ(count, 192u);
}

TEST_F(HeldReadFixture, AnUnansweredReadFailsAfterTheCallTimeOutAndClosesTheLink) {
  const auto begin = Clock::now();
  std::future<int32_t> read = read_async();
  // The wait is longer than the upper bound checked below, so a read that is merely slow is
  // reported by its duration.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(40)), std::future_status::ready);
  EXPECT_EQ(read.get(), -1);
  const auto took = Clock::now() - begin;
  // The lower bound shows that the read really waited for the time-out and did not fail early. The
  // upper bound keeps the wait finite for callers.
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(30));
  // The link is closed: the next exchange fails at once, the other table is untouched.
  fake.release();
  // The fake would answer by now, so this -1 comes from the closed link and not from a second
  // time-out.
  EXPECT_EQ(stream.stopSys2Recv(stream.context.get(), 0), -1);
  uint32_t dates = 9;
  EXPECT_EQ(contents.getRecDateListCount(contents.context.get(), &dates), 0);
}

TEST(DriverLinkResults, DriverCodesTranslate) {
  // Most codes pass through unchanged. The exceptions are -201, which becomes -101, and the
  // unlisted codes -700, -1 and 7, which all become -100.
  struct {
    int32_t driver, platform;
  } cases[] = {{0, 0},       {-100, -100}, {-102, -102}, {-200, -200}, {-201, -101},
               {-202, -202}, {-203, -203}, {-300, -300}, {-404, -404}, {-405, -405},
               {-500, -500}, {-501, -501}, {-600, -600}, {-700, -100}, {-1, -100},
               {7, -100}};
  for (auto c : cases) EXPECT_EQ(KQ730RetToMacPDret(c.driver), c.platform) << c.driver;
  for (int32_t failed : {-100, -101, -102, -200, -202, -203, -300, -404, -405, -500, -501, -594,
                         -598, -600})
    EXPECT_TRUE(MacPDRet_isFailed(failed)) << failed;
  // MacPDRet_isFailed is not a test for negative numbers: -1, -201, -593, -601 and -700 do not
  // count as failed.
  for (int32_t other : {0, -1, -201, -593, -601, -700, 1}) EXPECT_FALSE(MacPDRet_isFailed(other));
  EXPECT_TRUE(MacPDRet_isSuccess(0));
  EXPECT_FALSE(MacPDRet_isSuccess(-500));
}

TEST(DriverLinkContentInfo, DeviceRecordConverts) {
  auto device = std::make_unique<KQ730_ContentInfo_t>();
  device->uniqueId = 42;
  device->quality = 9;
  device->wave = 5;
  device->source = 3;
  device->serviceId = 0x0401;
  device->itemCount = 2;
  std::strcpy(device->items[1].first, "cast");
  std::memset(device->name, 'A', sizeof(device->name));  // no NUL within the field
  std::strcpy(device->text4108, "channel");
  device->recFlag = 1;
  auto info = std::make_unique<ContentInfo_t>();
  // With the last argument true, quality 9 becomes 1 and wave 5 becomes 0. With false, as further
  // down, both are passed on unchanged.
  MacPD_contentInfoFromDevice(*device, info.get(), true);
  EXPECT_EQ(info->uniqueId, 42u);
  EXPECT_EQ(info->quality, 1);
  EXPECT_EQ(info->wave, 0);
  EXPECT_EQ(info->source, 3u);
  EXPECT_EQ(info->serviceId, 0x0401u);
  EXPECT_STREQ(info->items[1].first, "cast");
  EXPECT_STREQ(info->text4108, "channel");
  // The source name fills its field without a terminator, so the conversion gives up the last byte
  // to end the string.
  EXPECT_EQ(std::strlen(info->name), sizeof(info->name) - 1);
  EXPECT_EQ(info->recFlag, 1);

  MacPD_contentInfoFromDevice(*device, info.get(), false);
  EXPECT_EQ(info->quality, 9);
  EXPECT_EQ(info->wave, 5);

  // An item count of 20 is rejected as a whole and not clamped: the count becomes 0, and the
  // "cast" entry left by the earlier conversions is cleared.
  device->itemCount = 20;
  MacPD_contentInfoFromDevice(*device, info.get(), false);
  EXPECT_EQ(info->itemCount, 0);
  EXPECT_EQ(info->items[1].first[0], 0);

  info->itemCount = 1;
  std::strcpy(info->items[0].second, "back");
  info->quality = 7;
  auto back = std::make_unique<KQ730_ContentInfo_t>();
  // The way back is not a mirror image. The id 42 and the channel text are not carried over, and
  // quality 7 becomes 1, while the source and the items survive.
  MacPD_contentInfoToDevice(*info, back.get());
  EXPECT_EQ(back->uniqueId, 0u);
  EXPECT_EQ(back->quality, 1);
  EXPECT_EQ(back->source, 3u);
  EXPECT_EQ(back->itemCount, 1);
  EXPECT_STREQ(back->items[0].second, "back");
  EXPECT_EQ(back->text4108[0], 0);
}
