// quarn-server as the launcher starts it, asked from outside as instance 1 through the
// tuner-interface proxy: its requests 4 to 13 reach the recorder's forwarders into the HDD
// title store, which nothing on this host starts, so the store refuses them; the revision
// data of requests 11 and 12 is not supported.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_records.h"

namespace {

TEST(HddStoreProcess, ServerAnswersTheStoreRequestsWithoutAStartedStore) {
  const std::string out_path = quarn::testing::home() + "/server.out";
  const std::string exe = quarn::testing::bin_dir() + "/quarn-server";
  const pid_t pid = quarn::testing::spawn_program(exe, "-p 0", out_path);
  ASSERT_GT(pid, 0);
  TunerIFProxy_SetStartOptions(1, 1);  // calls go to instance 0
  uint8_t buffer[16] = {};
  uint32_t value = 0;
  TunerIFProxyReadFsRevArg arg{sizeof buffer, 0, 0};
  TunerIFProxyReadFsRevOut out{buffer, &value};
  uint32_t result = 1;
  const bool reached = quarn::testing::wait_for([&] {
    result = TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_READ_FS_REV_DATA, 0, &arg, &out);
    return result != 1 && result != 2;  // 1 and 2: no link yet
  }, 60);
  int fd = -1;
  const uint32_t table = TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_TITLE_DATA_SM_FD, 0,
                                                      nullptr, &fd);
  const uint32_t map = TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_MAP_REC_DATA_SM_FD, 0,
                                                    nullptr, &fd);
  const uint32_t uid = 7;
  const uint32_t save = TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_SAVE_UID_LAST, 0, &uid, nullptr);
  TunerIFProxyClient_Reset();
  kill(pid, SIGTERM);
  int status = 0;
  if (!quarn::testing::wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(reached) << quarn::testing::read_text(out_path);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(value, 0x8000003Fu);  // request 11: not supported
  EXPECT_EQ(table, 0xFFFFFFFFu);  // request 4: no title table without a started store
  EXPECT_EQ(map, 0xFFFFFFFFu);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(save, 0u);  // answered; the store that never started keeps nothing
  EXPECT_NE(::access((quarn::paths::store_root() + "/setting").c_str(), F_OK), -1);  // the server ran
  EXPECT_EQ(::access((quarn::paths::store_root() + "/setting/hddUniqueId.bin").c_str(), F_OK), -1);
}

}  // namespace
