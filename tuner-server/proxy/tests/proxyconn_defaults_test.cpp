// Without the media-server back end's adaptors linked, the media server's connection types
// answer "not available": the table types run and answer every command with it, the interface
// types close at the hello. The system-manager, log-sender and recorder adaptors (types 0, 1,
// 3), the vendor control adaptor (type 4), the scheduled-recording adaptor (type 5), the content directory (type 7) and the
// virtual directory (type 9) are the back end's own and always served; over the back end's
// default neighbours the recorder refuses (the scheduled recordings answer 501: no scheduler
// runs).
#include <gtest/gtest.h>

#include <map>

#include "tuner-server/proxy/dms-client/dms_client.h"
#include "platform/framing/proxy_link.h"
#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/models/model_services.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_server.h"

using namespace TunerIFProxy;

TEST(ConnDefaults, WithoutTheBackEndEveryTypeAnswersNotAvailable) {
  TunerIFProxy_SetStartOptions(0, 1);
  ASSERT_EQ(TunerIFProxyServer_StartDaemon(), 0);
  struct {
    uint32_t type, command, result;
  } cases[] = {
      {TUNER_IF_PROXY_TYPE_SYSTEM_MANAGER, kSmLockThumbnail, 0},
      {TUNER_IF_PROXY_TYPE_LOG_SENDER, kLsGetSeekFlag, 0},
      {TUNER_IF_PROXY_TYPE_RECODER, kRecGetStatusPlayTsOut, kModelNotAvailable},
      {TUNER_IF_PROXY_TYPE_X_BRISCA_CONTROL, kBcSetUserSetting, 402},  // not 864 hex digits
      {TUNER_IF_PROXY_TYPE_X_BRISCA_CONTROL, kBcFormatDrive, 603},  // no model dispatcher
      {TUNER_IF_PROXY_TYPE_X_SCHEDULED_RECORDING, kSrGetList, 501},
      {TUNER_IF_PROXY_TYPE_X_SCHEDULED_RECORDING, kSrGetStateUpdateID, 501},
      {TUNER_IF_PROXY_TYPE_VIRTUAL_DIRECTORY, kVdGetFile, kUnhandledResult},
  };
  // One connection per type: the server takes a new one of a type only after the old is gone.
  std::map<uint32_t, dms::Connection> conns;
  for (const auto& k : cases) {
    dms::Connection& c = conns[k.type];
    if (!c.is_open()) {
      ASSERT_EQ(c.Open(k.type), kLinkOpen) << k.type;
    }
    dms::Request r;
    r.text("name");
    DataSerializer reply;
    EXPECT_EQ(c.Call(k.command, r, reply), k.result) << k.type << "/" << k.command;
    EXPECT_EQ(reply.length, 0u);
  }
  EXPECT_EQ(TunerIFProxyServer_StopDaemon(), 0);
  StopAllConnections();
}
