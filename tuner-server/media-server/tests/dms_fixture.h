// Test fixture of the media-server back end: a fresh runtime per test, the model core's and
// the back end's peers back at their defaults, the manager and the virtual directory reset.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/foundation/bundle.h"
#include "tuner-server/media-server/auto_message_task.h"
#include "tuner-server/media-server/cds_info_manager.h"
#include "tuner-server/media-server/dms_main.h"
#include "tuner-server/events/dms_peers.h"
#include "tuner-server/media-server/virtual_directory_adaptor.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo.h"

inline bool eventually(const std::function<bool()>& cond, int ms = 10000) {
  for (int i = 0; i < ms; i++) {
    if (cond()) return true;
    pmo_task_yield();
  }
  return cond();
}

class DmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pmo_libinit(), 0);
    quarn::Bundle::set_main(quarn::Bundle("tavrel.Quarn-Server", quarn::install::resources_dir()));
    reset();
  }
  void TearDown() override {
    reset();
    pmo_clock_release();
    pmo_runtime_reset();
    quarn::Bundle::reset_main();
  }
  static void reset() {
    ContentDirectoryService_InfomationManager::ResetForTest();
    DRTPF_Model_DmsMain_ResetForTest();
    AutoDisplayMessage_SetSource(nullptr);
    VirtualDirectory_ResetForTest();
    DRTPF_Model_ResetQueueIds();
    DRTPF_Model_ResetPeers();
    DRTPF_Model_Dms_ResetPeers();
    // The system model does not run here: no live start waits in its queue (its own count
    // would keep the starts a test posts and never hands to it).
    dms_peers_t no_system_task{};
    no_system_task.system_live_starts_queued = [] { return 0u; };
    DRTPF_Model_Dms_SetPeers(no_system_task);
    DRTPF_Model_ResetLogLevels();
  }
  static _event_t event(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0,
                        uint64_t p3 = 0) {
    _event_t e;
    drtpfevent_initialize(&e, type, 0, 0, p0, p1, p2, p3, 0);
    return e;
  }
};
