// Instance 1 fetches the server identity from instance 0 (a forked child serving the
// tuner-interface proxy), and the storage path the same way.
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/ipc/tests/child.h"
#include "tuner-server/device/services/online_storage.h"
#include "tuner-server/device/tests/services_fixture.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_server.h"

namespace {

using quarn::ipc::test::Child;

// Forks a child that plays instance 0 and asks it for the server identity from the parent, which
// plays instance 1. Two pipes order the events: the child reports "ready" once its proxy daemon
// has started, and it stops when the parent closes the stop pipe. These known bytes are what the
// child holds and what the parent must receive.
const uint8_t kId[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0x4c, 0xde,
                         0x8f, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd};

// Instance 0 in a child: optionally holding an identity; serves until its stop pipe closes.
class Instance0 {
 public:
  explicit Instance0(bool with_id) {
    int p[2];
    if (pipe(p) != 0) return;
    child_ = std::make_unique<Child>([p, with_id](int report_fd) {
      // The child has to drop its own copy of the write end, or the read below would never see end
      // of file when the parent closes stop_fd_.
      close(p[1]);
      TunerIFProxy_SetStartOptions(0, 1);
      MacPD_setSavedDataInstance(0);
      if (with_id) DRTPF_PD_SetServerUniqueId(kId);
      if (TunerIFProxyServer_StartDaemon() != 0) return 10;
      quarn::ipc::test::report(report_fd, "ready");
      char c;
      while (read(p[0], &c, 1) > 0) {
      }
      TunerIFProxyServer_StopDaemon();
      return 0;
    });
    close(p[0]);
    stop_fd_ = p[1];
    ready_ = child_->read_line() == "ready";
  }
  ~Instance0() {
    // Closing comes before waiting: it ends the child's read loop, and a wait in front of it would
    // hang.
    if (stop_fd_ >= 0) close(stop_fd_);
    if (child_) child_->wait();
  }
  bool ready() const { return ready_; }

 private:
  std::unique_ptr<Child> child_;
  int stop_fd_ = -1;
  bool ready_ = false;
};

class Instances : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    MacPD_setSavedDataInstance(1);
  }
  void TearDown() override {
    TunerIFProxyClient_Reset();
    ServicesTest::TearDown();
  }
};

TEST_F(Instances, Instance1GetsTheServerIdentityOfInstance0) {
  Instance0 instance0(true);
  ASSERT_TRUE(instance0.ready());
  TunerIFProxy_SetStartOptions(1, 1);
  uint8_t id[16] = {};
  EXPECT_EQ(DRTPF_PD_GetServerUniqueId(id), 16);
  EXPECT_EQ(std::memcmp(id, kId, 16), 0);
}

TEST_F(Instances, Instance0WithoutIdentityGivesMinusOneAndZeros) {
  Instance0 instance0(false);
  ASSERT_TRUE(instance0.ready());
  TunerIFProxy_SetStartOptions(1, 1);
  uint8_t id[16];
  // The 0xAA fill shows that a failed fetch writes zeros over the buffer instead of leaving it as
  // it was.
  std::memset(id, 0xAA, sizeof id);
  EXPECT_EQ(DRTPF_PD_GetServerUniqueId(id), -1);
  for (uint8_t b : id) EXPECT_EQ(b, 0);
}

}  // namespace
