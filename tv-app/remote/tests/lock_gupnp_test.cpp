// The tuner lock's vendor actions against a GUPnP device of the test (tests/gupnp_tuner.py, a
// MediaServer of model NTX-A200W on the loopback interface of a private network namespace),
// found by the search manager: the model's row (firmware updatable); a granted and a refused
// lock; 501 on the viewing lock retried five times and on the content lock granted at once;
// errors throughout giving lockMode 2; and the unlock at the stop sending the same identity.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tools/testing/tuner_link.h"
#include "tv-app/remote/dms_device_text.h"
#include "tv-app/remote/lock_brisca_manager.h"
#include "tv-app/remote/product_name_manager.h"

namespace {

using namespace std::chrono_literals;

std::vector<quarn::Value> calls(const std::string& folder) {
  std::vector<quarn::Value> out;
  std::istringstream in(quarn::testing::read_text(folder + "/calls.jsonl"));
  for (std::string line; std::getline(in, line);) {
    quarn::Value v;
    if (quarn::from_json(line, &v)) out.push_back(v);
  }
  return out;
}

std::string field(const quarn::Value& v, const char* name) {
  const quarn::Value* f = v.find(name);
  return f && f->string() ? *f->string() : "";
}

void setMode(const std::string& folder, const char* mode) { std::ofstream(folder + "/mode") << mode; }

}  // namespace

TEST(LockGupnp, VendorActionsAgainstAGupnpTuner) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_LOCK_GUPNP_NETNS");
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && "
                        "ip route add 224.0.0.0/4 dev lo"), 0);
  const std::string folder = quarn::testing::home() + "/tuner";
  ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
  const std::string tuner = quarn::testing::source_dir() + "/tv-app/remote/tests/gupnp_tuner.py";
  const pid_t device = fork();
  if (device == 0) {
    execl("/usr/bin/python3", "python3", tuner.c_str(), folder.c_str(), "NTX-A200W",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  struct Stop {
    pid_t pid;
    ~Stop() { quarn::testing::stop_program(pid, 10); }
  } stop{device};
  ASSERT_TRUE(quarn::testing::wait_for([&] { return access((folder + "/ready").c_str(), F_OK) == 0; }, 20));

  // Found and accepted by the search manager through the model table.
  quarn::RunLoop::main().adopt_current_thread();
  auto shell = std::make_shared<quarn::testing::TestShell>();
  mirsk::setShellLink(shell);
  mirsk::setTunerServerReadyQuery([] { return true; });
  auto finder = std::make_shared<DevFinder>();
  quarn::testing::LinkTransport transport(finder);
  quarn::testing::LinkDelegate delegate;
  auto manager = mirsk::BZSearchManager::create();
  manager->setConnectionDelegate(&delegate);
  manager->setNativeTransportImpl(&transport);
  for (int i = 0; i < 100 && delegate.addedDevices().empty(); ++i) {
    shell->ticks->tick();
    quarn::testing::pump_main_until([] { return false; }, 200ms);
  }
  ASSERT_FALSE(delegate.addedDevices().empty());
  const mirsk::TunerDevice found = delegate.addedDevices().front();
  EXPECT_EQ(found.modelName(), "NTX-A200W");
  EXPECT_EQ(found.serialNumber(), "SN-TEST-1");
  manager->stop();
  mirsk::ProductNameManager models;
  models.setConnectedTunerModelName(found.modelName());
  EXPECT_TRUE(models.connectedTunerFirmwareUpdatable());
  EXPECT_TRUE(models.connectedTunerRemotable());
  EXPECT_EQ(models.connectedTunerShownName(), std::optional<std::string>("NTX-A200W"));

  // The lock actions as the search manager sends them (pauses skipped).
  int pauses = 0;
  const std::string udn = found.udn();
  auto actions = std::make_shared<mirsk::BriscaLockActions>(
      finder->vendorServiceId("X_BriscaControl"),
      [&](const char* sid, const char* action, const ActionArguments& in, ActionArguments& out) {
        return finder->invoke(udn.c_str(), sid, action, in, out);
      },
      [&](std::chrono::milliseconds) { ++pauses; });
  setMode(folder, "grant");
  EXPECT_TRUE(actions->lockBrisca("ID-A"));
  EXPECT_TRUE(actions->checkLockBrisca());
  setMode(folder, "refuse");
  EXPECT_FALSE(actions->lockBrisca("ID-A"));
  EXPECT_FALSE(actions->checkLockBrisca());
  EXPECT_EQ(pauses, 0);
  auto seen = calls(folder);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(field(seen[0], "action"), "X_LockBrisca");
  EXPECT_EQ(field(seen[0], "uniqueID"), "ID-A");

  setMode(folder, "501");
  EXPECT_FALSE(actions->lockBrisca("ID-A"));
  EXPECT_EQ(pauses, 5);
  EXPECT_EQ(calls(folder).size(), 4u + 6u);
  EXPECT_TRUE(actions->lockBriscaForContent("ID-A", "rec.1"));
  EXPECT_EQ(calls(folder).size(), 4u + 6u + 1u);
  EXPECT_EQ(field(calls(folder).back(), "contentRes"), "rec.1");

  // The renewal: five failed retries leave lockMode 2; the stop unlocks with the same identity.
  setMode(folder, "402");
  quarn::RunLoop loop;
  mirsk::LockBriscaManager locks({std::chrono::milliseconds(30000), &loop});
  locks.setTarget(actions);
  const size_t before = calls(folder).size();
  locks.startLockBriscaTimer();
  while (locks.lockMode() == 0) {
    loop.run_once(20);
  }
  locks.drain();
  EXPECT_EQ(locks.lockMode(), 2);
  seen = calls(folder);
  ASSERT_EQ(seen.size(), before + 6);
  const std::string id = mirsk::LockBriscaManager::lockBriscaUniqueID();
  for (size_t i = before; i < seen.size(); ++i) EXPECT_EQ(field(seen[i], "uniqueID"), id);
  setMode(folder, "grant");
  std::thread stopper([&] { locks.stopLockBriscaTimer(); });
  while (calls(folder).size() == seen.size()) loop.run_once(20);
  stopper.join();
  loop.run_once(0);
  const auto last = calls(folder).back();
  EXPECT_EQ(field(last, "action"), "X_UnlockBrisca");
  EXPECT_EQ(field(last, "uniqueID"), id);
  locks.setTarget(nullptr);
  manager->term();
  mirsk::setShellLink(nullptr);
  mirsk::setTunerServerReadyQuery({});
}
