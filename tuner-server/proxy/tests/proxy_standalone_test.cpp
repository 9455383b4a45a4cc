// The proxy linked without any model: the stand-ins answer "not available".
#include <gtest/gtest.h>

#include "tuner-server/proxy/contents_controller_client.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_server.h"

using namespace TunerIFProxy;

TEST(ProxyWithoutModels, ServesWhatNeedsNoModelAndRefusesTheRest) {
  TunerIFProxy_SetStartOptions(0, 1);
  ASSERT_EQ(TunerIFProxyServer_StartDaemon(), 0);
  TunerIFProxy_SetStartOptions(1, 1);
  // The contents controller is the back end's own: its connection answers.
  ContentsControllerClient contents;
  EXPECT_EQ(contents.Connect(0), kClientLinkOpen);
  // The instance link works; the reservation list is not available (no recorder runs).
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_REGISTER, 0,
                                         reinterpret_cast<const void*>(1), nullptr),
            0u);
  EXPECT_EQ(TunerIFProxyClient_GetBriscaNum(), 2u);
  TunerIFProxyReservationListOut list{nullptr, 7};
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_RESERVATION_LIST, 0,
                                         nullptr, &list),
            1u);
  EXPECT_EQ(list.count, 7u);
  TunerIFProxyClient_Reset();
  EXPECT_EQ(TunerIFProxyServer_StopDaemon(), 0);
  StopAllConnections();
}
