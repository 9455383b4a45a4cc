/*
 * Runs the tuner proxy server inside the test process and drives it through its Unix socket.
 * RawClient speaks the framing by hand, while the other tests go through ContentsControllerClient
 * or TunerIFProxyClient_InvokeAPI; behind the server stand the fake models, which a test loads
 * through proxy_fakes::models() before a call and inspects afterwards. ProxyServer starts the
 * daemon as instance 0 for each test, and ProxyClient then switches the process to instance 1 so
 * that calls to instance 0 really cross the socket. Server, connections, start options and fakes
 * are process-wide, so the set-up resets them and the tear-down ends them in a fixed order.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ipc/tests/child.h"
#include "platform/framing/proxy_link.h"
#include "tuner-server/proxy/contents_controller_client.h"
#include "tuner-server/proxy/p2p_connection.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/proxy/tests/proxy_fake_models.h"

using namespace TunerIFProxy;

namespace {

// The result word of a refused command. A ping is answered with it too, so a test that must know
// whether an answer came at all looks at the delivered flag as well.
constexpr uint32_t kFail = 0xFFFFFFFFu;

// A raw client that speaks the framing directly, so a test chooses the hello's process id.
struct RawClient {
  // The descriptor is used long after the local wrapper is gone, so this struct owns it and the
  // destructor closes it. After a failed connect sock stays negative and no hello is sent.
  RawClient(uint32_t type, uint32_t pid) {
    int err = 0;
    SocketWrapper w(ProxySocketPath(0), err);
    sock = w.sock;
    if (sock < 0) return;
    Hello hello{type, pid};
    w.send(&hello, sizeof(hello));
  }
  // Closing the socket is how a test plays a client that goes away: resetting the unique_ptr that
  // holds a RawClient ends its connection.
  ~RawClient() {
    if (sock >= 0) close(sock);
  }
  // Sends one command with the payload as its raw bytes, with no check of its own, so a test can
  // send requests that are too short. The wrapper is rebuilt around the same descriptor for each
  // call.
  uint32_t call(uint32_t command, const std::vector<uint8_t>& payload, DataSerializer* out = nullptr,
                bool* delivered = nullptr) {
    SocketWrapper w(sock);
    DataSerializer req, rep;
    req.Write(payload.data(), payload.size());
    uint32_t r = CallCommand(w, command, req, rep, false, delivered);
    if (out) *out = std::move(rep);
    return r;
  }
  // A served link answers a ping with kFail, the same word that a broken link gives, so the
  // delivered flag is what proves that the server replied.
  bool ping() {
    bool delivered = false;
    return call(kPingCommand, {}, nullptr, &delivered) == kFail && delivered;
  }
  int sock = -1;
};

// Polls for what the server does on its own threads: up to 500 tries 10 ms apart, about 5 seconds,
// and one last try after the final sleep.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class ProxyServer : public ::testing::Test {
 protected:
  // The start options come before StartDaemon because the daemon has to come up as instance 0,
  // whose socket path the tests open. The registered count is process-wide and would otherwise
  // carry over from an earlier test.
  void SetUp() override {
    proxy_fakes::reset();
    TunerIFProxy_SetStartOptions(0, 1);
    TunerIFProxy_ResetRegisteredInstanceCount();
    ASSERT_EQ(TunerIFProxyServer_StartDaemon(), 0);
  }
  // Stopping the daemon ends accepting but leaves open connections running, so StopAllConnections
  // follows once no new one can arrive. StopDaemon also answers 0 when the test has already
  // stopped it.
  void TearDown() override {
    TunerIFProxyClient_Reset();
    EXPECT_EQ(TunerIFProxyServer_StopDaemon(), 0);
    StopAllConnections();
  }
};

// The name ends in the effective user id, and instance 0 adds no number: for user 1000 the paths
// end in _1000 for instance 0 and _1000_1 for instance 1.
TEST_F(ProxyServer, SocketIsOwnerOnlyAndNamedPerInstance) {
  struct stat st {};
  ASSERT_EQ(stat(ProxySocketPath(0).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits and keeps the permission bits, which must be read and write
  // for the owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string suffix = "/tuner_if_proxy_private_socket_" + std::to_string(geteuid());
  EXPECT_TRUE(ProxySocketPath(0).ends_with(suffix));
  EXPECT_TRUE(ProxySocketPath(1).ends_with(suffix + "_1"));
}

// Types 2 and 11 reach a listening socket and fail at the hello, hence kClientHandshakeFailed and
// not kClientNoConnection, which is the answer when nobody accepts.
TEST_F(ProxyServer, HelloSelectsServedTypesOnly) {
  struct Case {
    uint32_t type;
    int expected;
  } cases[] = {{TUNER_IF_PROXY_TYPE_P2P_BRISCA, kClientLinkOpen},
               {TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER, kClientLinkOpen},
               {2, kClientHandshakeFailed},
               {11, kClientHandshakeFailed}};
  for (const Case& c : cases) {
    int sock = -1;
    EXPECT_EQ(OpenCheckedLink(ProxySocketPath(0), c.type, &sock), c.expected) << c.type;
    if (sock >= 0) close(sock);
  }
}

// The key is the pair of process and type. A second link with the same pair is turned away without
// disturbing the first, while the same process gets a separate link for another type.
TEST_F(ProxyServer, OneConnectionPerProcessAndType) {
  auto first = std::make_unique<RawClient>(TUNER_IF_PROXY_TYPE_P2P_BRISCA, 4242);
  ASSERT_TRUE(first->ping());
  RawClient duplicate(TUNER_IF_PROXY_TYPE_P2P_BRISCA, 4242);
  EXPECT_FALSE(duplicate.ping());
  RawClient other_type(TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER, 4242);
  EXPECT_TRUE(other_type.ping());
  EXPECT_TRUE(first->ping());  // the first one is still served

  // A client that leaves after half a command id frees its key again.
  uint16_t half = 16;
  // Two bytes of a four-byte command id leave the server in the middle of a read when the client
  // goes. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
  // test.
  ASSERT_EQ(::send(first->sock, &half, sizeof(half), MSG_NOSIGNAL), 2);
  first.reset();
  // The count falls to 1, the link of the other type, once the server has noticed the hang-up.
  // Connecting before that would find the key still taken.
  ASSERT_TRUE(eventually([] { return ConnectionCount() == 1; }));
  RawClient again(TUNER_IF_PROXY_TYPE_P2P_BRISCA, 4242);
  EXPECT_TRUE(again.ping());
}

// Each request here must be refused with an empty reply and leave the link in step, which the ping
// after it proves: leftover payload bytes would be read as the next command id.
TEST_F(ProxyServer, UnknownAndShortRequestsAnswerFailureAndStayUsable) {
  struct Case {
    uint32_t type;
    uint32_t command;
    std::vector<uint8_t> payload;
  } cases[] = {
      {TUNER_IF_PROXY_TYPE_P2P_BRISCA, 33, {}},
      {TUNER_IF_PROXY_TYPE_P2P_BRISCA, 0x12345, {1, 2, 3, 4}},
      {TUNER_IF_PROXY_TYPE_P2P_BRISCA, TUNER_IF_PROXY_P2P_BRISCA_REGISTER, {1, 0}},
      {TUNER_IF_PROXY_TYPE_P2P_BRISCA, TUNER_IF_PROXY_P2P_BRISCA_SAVE_LIST, {9, 0, 0, 0, 1, 2}},
      {TUNER_IF_PROXY_TYPE_P2P_BRISCA, TUNER_IF_PROXY_P2P_BRISCA_EIT_UPDATE, {1, 0x4E, 1}},
      {TUNER_IF_PROXY_TYPE_P2P_BRISCA, TUNER_IF_PROXY_P2P_BRISCA_ADD_RESERVATION,
       std::vector<uint8_t>(807, 1)},
      {TUNER_IF_PROXY_TYPE_P2P_BRISCA, TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_BS_SERVICE, {1}},
      // A user-data table entry of 3 bytes where the recorder copies 16.
      {TUNER_IF_PROXY_TYPE_P2P_BRISCA, TUNER_IF_PROXY_P2P_BRISCA_ADD_USR_DATA_TBL_PLAY,
       {3, 0, 0, 0, 1, 2, 3}},
      {TUNER_IF_PROXY_TYPE_P2P_BRISCA, TUNER_IF_PROXY_P2P_BRISCA_SET_STORAGE_PATH, {'/'}},
      {TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER, 9, {}},
      {TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER, TUNER_IF_PROXY_CC_CAN_OPEN, {0, 0, 0, 0}},
      {TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER, TUNER_IF_PROXY_CC_CAN_OPEN,
       std::vector<uint8_t>(12, 0)},  // the words but no URL
      {TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER, TUNER_IF_PROXY_CC_OPEN,
       std::vector<uint8_t>(28, 0)},
      {TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER, TUNER_IF_PROXY_CC_READ, {5, 0, 0, 0}},  // no open
      {TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER, TUNER_IF_PROXY_CC_TRY_LOCK, {1, 0, 0, 0}},
  };
  // Both links stay open for the whole table, so every row also runs on a connection that has
  // already refused the rows before it.
  RawClient p2p(TUNER_IF_PROXY_TYPE_P2P_BRISCA, 77);
  RawClient cc(TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER, 77);
  for (const Case& c : cases) {
    RawClient& client = c.type == TUNER_IF_PROXY_TYPE_P2P_BRISCA ? p2p : cc;
    DataSerializer reply;
    bool delivered = false;
    EXPECT_EQ(client.call(c.command, c.payload, &reply, &delivered), kFail) << c.command;
    EXPECT_TRUE(delivered) << c.command;
    EXPECT_EQ(reply.length, 0u) << c.command;
    EXPECT_TRUE(client.ping()) << c.command;
  }
  // And a real command still works afterwards.
  DataSerializer reply;
  EXPECT_EQ(p2p.call(TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM, {}, &reply), 0u);
  // The successful reply is a single 32-bit count.
  EXPECT_EQ(reply.length, 4u);
}

// The exit code of the child tells what happened: 90 to 92 mean that its own preparation failed, 1
// that the hello and ping were answered, and 0 that the server refused them.
TEST_F(ProxyServer, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another uid";
  ASSERT_EQ(TunerIFProxyServer_StopDaemon(), 0);
  // The child forks before the server's threads exist and waits for the go.
  // It speaks the framing itself (our client would refuse a server of another user first).
  const std::string path = ProxySocketPath(0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  quarn::ipc::test::Child child([&](int) {
    // Without this close the child would hold the write end itself, and its read would never see
    // the end of the pipe if the parent gave up before writing.
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) != 1) return 90;
    if (!quarn::ipc::test::become_other_user()) return 91;
    int err = 0;
    SocketWrapper link(path, err);
    if (link.sock < 0) return 92;
    return SendHelloAndPing(link, TUNER_IF_PROXY_TYPE_P2P_BRISCA) ? 1 : 0;
  });
  close(go[0]);
  ASSERT_EQ(TunerIFProxyServer_StartDaemon(), 0);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(ConnectionCount(), 0u);
}

// A second stop is harmless and answers 0 as well. The open link goes on being served, a new one
// finds nobody to connect to, and a restart accepts again on the same path.
TEST_F(ProxyServer, StopEndsAcceptingButNotRunningConnections) {
  RawClient running(TUNER_IF_PROXY_TYPE_P2P_BRISCA, 1);
  ASSERT_TRUE(running.ping());
  EXPECT_EQ(TunerIFProxyServer_StopDaemon(), 0);
  EXPECT_EQ(TunerIFProxyServer_StopDaemon(), 0);
  EXPECT_TRUE(running.ping());
  int sock = -1;
  EXPECT_EQ(OpenCheckedLink(ProxySocketPath(0), TUNER_IF_PROXY_TYPE_P2P_BRISCA, &sock),
            kClientNoConnection);
  ASSERT_EQ(TunerIFProxyServer_StartDaemon(), 0);
  // Another type: connections are keyed by the kernel's pid, and `running` holds this
  // process's slot of the first.
  RawClient fresh(TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER, 2);
  EXPECT_TRUE(fresh.ping());
}

// The chunks hold 1316, 196608 and 1 bytes.
TEST_F(ProxyServer, StreamChunksArriveThroughThePassedSegment) {
  std::vector<std::vector<uint8_t>> chunks;
  for (size_t n : {188u * 7, 196608u, 1u}) {
    std::vector<uint8_t> c(n);
    // Adding n makes the chunks start differently: 1316 gives 36, 196608 gives 0 and 1 gives 1.
    // Data left in the segment from the chunk before would fail the comparison.
    for (size_t i = 0; i < n; ++i) c[i] = static_cast<uint8_t>(i * 31 + n);
    chunks.push_back(c);
  }
  proxy_fakes::models().chunks = chunks;
  ContentsControllerClient client;
  ASSERT_EQ(client.Connect(0), 0);
  TunerIFProxyReadReply reply{};
  const uint8_t* data = nullptr;
  EXPECT_EQ(client.Read(5, &reply, &data), kFail);  // no segment before an open

  uint32_t handle = 0;
  EXPECT_EQ(client.Open("rec://1", 0, 5, &handle), 3u);  // the controller's refusal
  EXPECT_FALSE(client.segment_mapped());
  ASSERT_EQ(client.Open("live://ch1", 1, 5, &handle), 0u);
  EXPECT_EQ(handle, 77u);
  ASSERT_TRUE(client.segment_mapped());
  for (const auto& c : chunks) {
    ASSERT_EQ(client.Read(5, &reply, &data), 0u);
    ASSERT_EQ(reply.available, 1u);
    ASSERT_EQ(reply.length, c.size());
    EXPECT_EQ(std::memcmp(data, c.data(), c.size()), 0);
  }
  // Running dry is no error: the result is 0 and the available flag says that no data came.
  ASSERT_EQ(client.Read(5, &reply, &data), 0u);  // nothing at this moment
  EXPECT_EQ(reply.available, 0u);
  EXPECT_EQ(reply.length, 0u);
  EXPECT_EQ(reply.attribute1, 3u);
  EXPECT_EQ(reply.attribute2, 1u);
  EXPECT_EQ(client.Read(6, &reply, &data), 8u);  // another priority's stream

  // A second open keeps the one segment; the rest of the commands pass through.
  proxy_fakes::models().chunks.push_back({1, 2, 3});
  ASSERT_EQ(client.Open("live://ch2", 1, 5, &handle), 0u);
  ASSERT_EQ(client.Read(5, &reply, &data), 0u);
  ASSERT_EQ(reply.length, 3u);
  EXPECT_EQ(data[2], 3);
  uint8_t can_open = 0, can_yield = 1;
  int64_t stamp = 0;
  EXPECT_EQ(client.CanOpen("live://x", 5, &can_open, &can_yield, &stamp), 0u);
  EXPECT_EQ(can_open, 1);
  EXPECT_GT(stamp, 0);
  uint8_t info[kUrlInformationSize] = {};
  EXPECT_EQ(client.ParseURL("live://x", info), 0u);
  EXPECT_EQ(info[179], 0xAB);
  uint32_t value = 41;
  // The value goes both ways: 41 is sent and 42 comes back in the same variable.
  EXPECT_EQ(client.TryLock(true, &value), 0u);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(client.Close(handle, 5), 0u);
  // Three opens were asked for; the refused one is not counted.
  EXPECT_EQ(proxy_fakes::models().opens, 2);
}

// Calls of instance 1 to instance 0, both served in this process: the server was started as
// instance 0, then the process takes the part of instance 1.
class ProxyClient : public ProxyServer {
 protected:
  // The order matters: the daemon must start as instance 0 before the process turns into instance
  // 1, or the calls to instance 0 would find no socket.
  void SetUp() override {
    ProxyServer::SetUp();
    TunerIFProxy_SetStartOptions(1, 1);
  }
};

// Result 0 does not prove that a call was made, so count starts at 99, a value that no answer here
// would give.
TEST_F(ProxyClient, CallsThatAreNotMade) {
  uint32_t count = 99;
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM, 1, nullptr,
                                         &count),
            0u);
  EXPECT_EQ(count, 99u);  // own instance 1: out left alone
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM, 12, nullptr,
                                         &count),
            0u);
  TunerIFProxy_SetStartOptions(0, 1);
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM, 0, nullptr,
                                         &count),
            0u);
  EXPECT_EQ(count, 0u);  // instance 0 asking itself gets its own count
  // No socket for instance 3: no connection, and the next call tries again.
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM, 3, nullptr,
                                         &count),
            1u);
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM, 3, nullptr,
                                         &count),
            1u);
}

TEST_F(ProxyClient, RegistrationCountsTheHighestInstance) {
  EXPECT_EQ(TunerIFProxyClient_GetBriscaNum(), 0u);
  // The instance number travels in the pointer argument itself. Registering instance 1 twice gives
  // a count of 2, the highest number plus one, and not one more for each call.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_REGISTER, 0,
                                           reinterpret_cast<const void*>(1), nullptr),
              0u);
  EXPECT_EQ(TunerIFProxyClient_GetBriscaNum(), 2u);
  // The serving side is now instance 1 too: instance-0-only calls are refused.
  TunerIFProxyServerIdReply id{};
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_SERVER_UNIQUE_ID, 0,
                                         nullptr, &id),
            kFail);
}

TEST_F(ProxyClient, ListOutputHonoursTheCallersSize) {
  std::vector<uint8_t> list(4 + 2 * kScannerListEntrySize, 0x11);
  uint32_t two = 2;
  std::memcpy(list.data(), &two, 4);
  proxy_fakes::models().service_list = list;
  // Eight spare bytes of 0xEE behind the list show whether the copy runs past the stated size.
  std::vector<uint8_t> buffer(list.size() + 8, 0xEE);
  TunerIFProxyListOut out{buffer.data(), static_cast<uint32_t>(list.size()), 0};
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_SERVICE_LIST, 0,
                                         reinterpret_cast<const void*>(1), &out),
            0u);
  EXPECT_EQ(out.length, list.size());
  EXPECT_EQ(std::memcmp(buffer.data(), list.data(), list.size()), 0);
  EXPECT_EQ(buffer[list.size()], 0xEE);

  std::fill(buffer.begin(), buffer.end(), 0xEE);
  // One byte too little refuses the whole list, yet length still reports the full size, so a
  // caller can learn how much room it needs.
  out.size = static_cast<uint32_t>(list.size() - 1);
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_SERVICE_LIST, 0,
                                         reinterpret_cast<const void*>(1), &out),
            kFail);
  EXPECT_EQ(out.length, list.size());
  EXPECT_EQ(buffer[0], 0xEE);  // nothing copied
  // The model's list is released after both calls, the refused one included.
  EXPECT_EQ(proxy_fakes::models().list_releases, 2);
}

TEST_F(ProxyClient, ReservationListCopiesEveryRecord) {
  for (uint32_t n : {0u, 3u}) {
    std::vector<uint8_t> records(n * kReservationInfoSize);
    // The i / 808 term sets repeated stretches apart: byte 808 becomes 1 + 808 = 809, stored as
    // 41, while byte 0 is 0.
    for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i / 808 + i);
    proxy_fakes::models().reservations = records;
    TunerIFProxyReservationListOut out{nullptr, 99};
    ASSERT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_RESERVATION_LIST, 0,
                                           nullptr, &out),
              0u);
    EXPECT_EQ(out.count, n);
    // Even an empty list comes back as an allocated block, which the caller must free.
    ASSERT_NE(out.records, nullptr);
    // An empty vector may hand out a null pointer, which memcmp must not be given even for zero
    // bytes.
    if (n) {
      EXPECT_EQ(std::memcmp(out.records, records.data(), records.size()), 0);
    }
    std::free(out.records);
  }
}

TEST_F(ProxyClient, ReservationAndStateChangeAnswers) {
  struct Case {
    // A non-zero error is the answer whatever op_result says, as in {0, 5} and {9, 7}. A failed
    // operation without an error gives the fixed code 0x800200F0.
    uint32_t op_result, error, expected, expected_id;
  } cases[] = {{0, 0, 0, 0x1234}, {0, 5, 5, 0x1234}, {9, 0, 0x800200F0u, 0}, {9, 7, 7, 0}};
  std::vector<uint8_t> record(kReservationInfoSize, 0);
  uint32_t id = 0x1234;
  std::memcpy(record.data(), &id, 4);
  for (const Case& c : cases) {
    proxy_fakes::models().create_result = c.op_result;
    proxy_fakes::models().create_error = c.error;
    // The start value 0xDEAD shows whether the id was written: in the row {0, 5} it must survive
    // although the operation itself succeeded.
    uint32_t got = 0xDEAD;
    EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_ADD_RESERVATION, 0,
                                           record.data(), &got),
              c.expected);
    // The reply is decoded only on result 0.
    EXPECT_EQ(got, c.expected == 0 ? c.expected_id : 0xDEADu);
  }
  // Raising a state change answers the adaptor's result.
  for (uint32_t r : {0u, 0x8000000Au}) {
    proxy_fakes::models().raise_result = r;
    EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_RAISE_STATE_CHANGE, 0,
                                           nullptr, nullptr),
              r);
  }
  EXPECT_EQ(proxy_fakes::models().raises, 2);
}

}  // namespace
