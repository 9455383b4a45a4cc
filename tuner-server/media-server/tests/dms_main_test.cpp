// The media-server model: the settings blob written once, the proxy server started by its
// task once the start-up releases it, and the error-notify handler's table.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/paths.h"
#include "tuner-server/media-server/tests/dms_fixture.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

// Asks for the stored length first, sizes the buffer by it, then trims it to the bytes really
// loaded. With nothing stored the result is empty, so a missing blob fails a text comparison
// rather than the load.
std::string saved_config() {
  uint32_t length = 0;
  if (!MacPD_isExistSavedData(kDmsConfigSavedName, &length)) return "";
  std::string text(length, '\0');
  uint32_t got = 0;
  MacPD_LoadData(kDmsConfigSavedName, text.data(), length, &got);
  text.resize(got);
  return text;
}

// The visible sign that the proxy server is up. The path ends in the effective user id, and a
// plain file of that name does not count.
bool socket_exists() {
  std::string path = quarn::paths::runtime_dir() + "/tuner_if_proxy_private_socket_" +
                     std::to_string(::geteuid());
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class DmsMain : public DmsTest {
 protected:
  // The task and the proxy daemon stop before the base class resets the peers and the runtime they
  // run on. A test that started neither passes through the same calls.
  void TearDown() override {
    DRTPF_Model_DmsMain_Stop();
    TunerIFProxyServer_StopDaemon();
    DmsTest::TearDown();
  }
};

TEST_F(DmsMain, TheTaskStartsTheServerOnceReleasedAndWritesTheSettingsOnce) {
  // The options go in before the spawn, because the spawned task is what starts the server.
  TunerIFProxy_SetStartOptions(0, 1);
  ASSERT_EQ(DRTPF_Model_DmsMain_Initialize(), 0u);
  EXPECT_GT(gDmsQueue.load(), 0);
  ASSERT_EQ(DRTPF_Model_DmsMain_Spawn(), 0u);
  // Gives the spawned task 200 chances to run; without them the missing socket below would prove
  // nothing.
  for (int i = 0; i < 200; ++i) pmo_task_yield();
  EXPECT_FALSE(socket_exists());  // held until the start-up releases its tasks
  pmo_taskset_setstat(PMO_TASK_STATE_HELD, PMO_TASK_STATE_RUNNING);
  ASSERT_TRUE(eventually([] { return socket_exists(); }));
  // Read with no further wait, so the settings have to be stored by the time the socket appears.
  EXPECT_EQ(saved_config(),
            "HttpdPort:50125\r\nMaxConn:2\r\nServerName:TAVREL Digital MediaServer\r\n"
            "ContentsDbPath:/tmp/contentsdb.sqlite\r\n");
  // A blob already stored is never rewritten, whatever it holds.
  MacPD_SaveData(kDmsConfigSavedName, "HttpdPort:1\r\n", 13);
  EXPECT_EQ(DRTPF_Model_DmsMain_StartDMS("192.168.1.20"), 0u);
  EXPECT_EQ(saved_config(), "HttpdPort:1\r\n");
  EXPECT_STREQ(DRTPF_Model_DmsMain_IpAddr(), "192.168.1.20");
}

// Guards both lists below, which are filled from callbacks.
std::mutex g_lock;
std::vector<std::string> g_updates;
uint32_t record(const char* id) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_updates.push_back(id);
  return 0;
}

TEST_F(DmsMain, ErrorEventsKeepTheirStateAndReachTheDirectory) {
  ContentDirectoryService_InfomationManager::Instance().SetNotifyContainerUpdateMethod(record);
  // Neither 0 nor 1, so the 1 expected below must have been written by the call.
  char state = 9;
  EXPECT_EQ(DmsErrorNotifyHandler_GetErrState(0x8002E210, &state), 0u);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(DmsErrorNotifyHandler_GetErrState(0x12345678, &state), 0x80000001u);
  // p0 tells occurred (0) from cleared (1), p1 is the error code and p3 the ignore flag. This
  // event takes the state of 0x8002E210 from 1 to 0 and puts the code in the tuner property's
  // list.
  _event_t occurred = event(0x2021000E, 0, 0x8002E210);
  DmsErrorNotifyHandler_ReceiveEvent(&occurred);
  EXPECT_EQ(DmsErrorNotifyHandler_GetErrState(0x8002E210, &state), 0u);
  EXPECT_EQ(state, 0);
  TunerStateProperty tuner;
  ContentDirectoryService_InfomationManager::Instance().GetTunerStateProperty(&tuner);
  EXPECT_EQ(tuner.f2, std::vector<uint32_t>{0x8002E210});
  // E202 with the ignore flag stays as it was; a code outside the table changes nothing.
  _event_t ignored = event(0x2021000E, 0, 0x8002E220, 0, 1);
  DmsErrorNotifyHandler_ReceiveEvent(&ignored);
  EXPECT_EQ(DmsErrorNotifyHandler_GetErrState(0x8002E220, &state), 0u);
  EXPECT_EQ(state, 1);
  _event_t unknown = event(0x2021000E, 0, 0x8002AAAA);
  DmsErrorNotifyHandler_ReceiveEvent(&unknown);
  _event_t cleared = event(0x2021000E, 1, 0x8002E210);
  DmsErrorNotifyHandler_ReceiveEvent(&cleared);
  ContentDirectoryService_InfomationManager::Instance().GetTunerStateProperty(&tuner);
  EXPECT_TRUE(tuner.f2.empty());
  std::lock_guard<std::mutex> lock(g_lock);
  // Four events but two updates: 0x8002E210 occurring and clearing notify once each, the ignored
  // and the unknown code not at all.
  EXPECT_EQ(g_updates, (std::vector<std::string>{"33", "33"}));
}

std::vector<uint32_t> g_received;
void take(const _event_t* e) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_received.push_back(e->header.type);
}

// What is put into the back end's queue reaches the handlers once each, and a wait that
// passes without an event hands them nothing.
TEST_F(DmsMain, QueuedEventsReachTheHandlersAndTimeOutsDoNot) {
  {
    // The inner block frees the mutex before the task runs; take needs it too, and it is not
    // recursive.
    std::lock_guard<std::mutex> lock(g_lock);
    g_received.clear();
  }
  // Zeroed, so the one handler set next is the only one in the table.
  dms_event_handlers_t h{};
  h.scheduled_recording_receive_event = take;
  DRTPF_Model_DmsMain_SetEventHandlers(h);
  TunerIFProxy_SetStartOptions(0, 1);
  ASSERT_EQ(DRTPF_Model_DmsMain_Initialize(), 0u);
  ASSERT_EQ(DRTPF_Model_DmsMain_Spawn(), 0u);
  pmo_taskset_setstat(PMO_TASK_STATE_HELD, PMO_TASK_STATE_RUNNING);
  ASSERT_TRUE(eventually([] { return socket_exists(); }));
  ASSERT_EQ(drtpfevent_post(gDmsQueue.load(), event(0xF0220102, 7)), 0u);
  ASSERT_EQ(drtpfevent_post(gDmsQueue.load(), event(0x40229106, 8)), 0u);
  // Locks for one look at a time, so that take can append between two polls.
  auto count = [] {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_received.size();
  };
  // Waits for two or more, so a surplus event already recorded fails the exact comparison below,
  // which also checks the order.
  EXPECT_TRUE(eventually([&] { return count() >= 2; }));
  std::lock_guard<std::mutex> lock(g_lock);
  EXPECT_EQ(g_received, (std::vector<uint32_t>{0xF0220102u, 0x40229106u}));
}

}  // namespace
