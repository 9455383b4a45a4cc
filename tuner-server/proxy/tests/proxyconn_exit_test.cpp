// A process that exits with live type-5 and type-7 connections, each with a registered
// callback socket: the connections end before the registries they unregister from go
// (AddressSanitizer shows a use after free otherwise).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tuner-server/proxy/dms-client/dms_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/proxy/tests/proxyconn_fakes.h"

namespace {

TEST(ProxyExit, ExitWithLiveCallbackConnectionsIsClean) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    conn_fakes::reset();
    TunerIFProxy_SetStartOptions(0, 1);
    if (TunerIFProxyServer_StartDaemon() != 0) _exit(10);
    auto* events = new dms::CallbackListener(dms::CallbackListener::kEvents, "exit-ev.sock");
    auto* updates =
        new dms::CallbackListener(dms::CallbackListener::kContainerUpdates, "exit-cu.sock");
    if (!events->Start() || !updates->Start()) _exit(11);
    auto* c5 = new dms::Connection;
    auto* c7 = new dms::Connection;
    if (c5->Open(TUNER_IF_PROXY_TYPE_X_SCHEDULED_RECORDING) != 0 ||
        c7->Open(TUNER_IF_PROXY_TYPE_CONTENT_DIRECTORY_INFORMATION) != 0)
      _exit(12);
    if (dms::RegisterEventCallback(*c5, events->path()) != 0 ||
        dms::SetContainerUpdateCallback(*c7, updates->path()) != 0)
      _exit(13);
    // Static destructors run with both connections and their callbacks live.
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
