// Shared set-up of the connection tests: a running proxy server of instance 0 and one test
// client connection per connection type.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "tuner-server/proxy/dms-client/dms_client.h"
#include "tuner-server/proxy/callback_socket.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/proxy/tests/proxyconn_fakes.h"

class ProxyConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_fakes::reset();
    TunerIFProxy_SetStartOptions(0, 1);
    ASSERT_EQ(TunerIFProxyServer_StartDaemon(), 0);
  }
  void TearDown() override {
    conns_.clear();
    EXPECT_EQ(TunerIFProxyServer_StopDaemon(), 0);
    TunerIFProxy::StopAllConnections();
    TunerIFProxy::SetCallbackTimeoutMs(TunerIFProxy::kDefaultCallbackTimeoutMs);
  }
  // The connection of a type, opened on first use.
  dms::Connection& conn(uint32_t type) {
    auto& c = conns_[type];
    if (!c) {
      c = std::make_unique<dms::Connection>();
      EXPECT_EQ(c->Open(type), 0) << "type " << type;
    }
    return *c;
  }

  std::map<uint32_t, std::unique_ptr<dms::Connection>> conns_;
};
