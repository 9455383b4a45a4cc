// The settings objects the application model sends on every creation, through the receivers
// the factory makes: the cloud-recording play mode has no engine operation (0x80000001 from the
// single receiver and from the pair), a filled file path is accepted and ignored (0).
#include <gtest/gtest.h>

#include "tv-app/receiver-control/control/client_main_control.h"
#include "tv-app/receiver-control/control/receiver_control_lt.h"

namespace {

TEST(ReceiverSettingsObjects, CloudModeRefusedFilePathAcceptedBySingleAndPair) {
  ClientMainControl* table = ClientMainControl::create();
  ASSERT_NE(table, nullptr);
  for (int32_t type : {259, 260}) {
    ReceiverCreateParam p{type, 0, 2};
    IReceiverControl* r = table->createReceiver(p);
    ASSERT_NE(r, nullptr) << type;
    CReceiverCloudRecPlayMode cloud;
    cloud.flag = 1;
    EXPECT_EQ(r->set(&cloud), 0x80000001u) << type;
    CReceiverFilePath path;
    path.kind = 1;
    path.path = "/nonexistent/file";
    path.size = 17;
    EXPECT_EQ(r->set(&path), 0u) << type;
    table->destroyReceiver(r);
  }
  EXPECT_EQ(table->getReceiverCount(), 0);
  ClientMainControl::destroy(table);
}

}  // namespace
