// A service provider (with its transport's device finder) bound to the scripted media server of
// scripted_device.h. Each test runs in a private network namespace of its own (the UPnP
// library's ports and groups meet no other run); start() binds the finder there.
#pragma once

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "tv-app/network-tuner/native_transport_impl.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tv-app/network-tuner/tests/scripted_device.h"

namespace nt_testing {

class ScriptedProvider : public ::testing::Test {
 protected:
  static void ignoreEvent(void*, _ServiceProviderEventArg) {}
  void start() {
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    started_ = true;
    const uint8_t id[16] = {};
    ASSERT_EQ(transport_.initialize(id, true, 0), 0u);
    transport_.getDevFinder(finder_);
    provider_ = transport_.serviceEventObserver();
    finder_->addValidModelName("NTX-M100");
    ASSERT_EQ(finder_->initialize(nullptr, nullptr, "127.0.0.1", 0, false), 0);
    ASSERT_EQ(finder_->setDeviceLocation((device_.base() + "/description.xml").c_str()), 0);
    ASSERT_EQ(finder_->subscribeStateVariables(provider_.get(), "uuid:provider", nullptr), 0);
    provider_->setObserver(nullptr, &ignoreEvent, finder_, true, 0);
  }
  void TearDown() override {
    if (!started_) return;
    provider_->stopDmsCache();
    finder_->finish();
  }

  bool started_ = false;
  Device device_;
  NativeTransportImpl transport_;
  std::shared_ptr<DevFinder> finder_;
  std::shared_ptr<ServiceEventObserver> provider_;
};

}  // namespace nt_testing
