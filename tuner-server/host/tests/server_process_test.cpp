// The tuner-server processes as the launcher runs them: quarn-server "-p 0" and "-p 1" beside
// UsbOstraDriver playing the default test broadcast on its simulated tuner (fast mode).
#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/value_json.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/notifications.h"
#include "platform/power/power_notices.h"
#include "tools/testing/testing.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

using quarn::Array;
using quarn::Value;
using quarn::ipc::Status;

namespace {

constexpr const char* kServerName = "tavrel.Quarn-Server";

class Process {
 public:
  // out: a file for the process's standard output and error ("" keeps the test's).
  Process(const std::string& exe, std::vector<std::string> args, const std::string& out = "") {
    pid_ = fork();
    if (pid_ == 0) {
      if (!out.empty()) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
          dup2(fd, STDOUT_FILENO);
          dup2(fd, STDERR_FILENO);
        }
      }
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once the process ended within the time, else -1.
  int wait_exit(int seconds = 20) {
    if (exited_) return status_;
    quarn::testing::wait_for([&] {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
      exited_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }, seconds);
    return exited_ ? status_ : -1;
  }
  bool running() { return wait_exit(0) == -1; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = quarn::testing::home();
    std::string broadcast = home_ + "/broadcast";
    ASSERT_TRUE(quarn::testing::use_test_broadcast(broadcast));
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    setenv("QUARN_POWER_INJECT", "1", 1);
    TunerIFProxy_SetStartOptions(1, 1);  // calls go to instance 0
  }
  void TearDown() override {
    TunerIFProxyClient_Reset();
    unsetenv("QUARN_TEST_CLOCK");
  }

  // The servers started next run on a shared test clock kFastRate times as fast, so that the
  // start-up's own waits on the runtime clock (the pause after the clock adjustment, the retries
  // of a tuner that does not answer) pass in a fraction of their time. Not for a test that
  // compares the server's times with its own or bounds a wait the server takes by that clock.
  static constexpr int kFastRate = 10;
  void use_fast_clock() { quarn::testing::use_test_clock(kFastRate); }

  std::unique_ptr<Process> start(const std::string& program, std::vector<std::string> args = {},
                                 const std::string& out = "") {
    return std::make_unique<Process>(quarn::testing::bin_dir() + "/" + program, std::move(args), out);
  }
  std::unique_ptr<quarn::ipc::Connection> connect() {
    std::unique_ptr<quarn::ipc::Connection> c;
    quarn::testing::wait_for([&] {
      c = quarn::ipc::Connection::connect(kServerName);
      return c != nullptr;
    });
    return c;
  }
  Value call(quarn::ipc::Connection& c, const std::string& method, Array args = {}) {
    Array out;
    EXPECT_EQ(c.call(method, args, &out), Status::Ok) << method;
    return out.empty() ? Value() : out[0];
  }
  void post(const std::string& name, const Value& info = {}) {
    quarn::RunLoop loop;
    quarn::ipc::DistributedNotificationCenter center(loop);
    EXPECT_GE(center.post(name, "", info), 1) << name;
  }
  // The recorder mounted the volume the start-up selected: its path is a directory, and
  // selecting it again is accepted and keeps it.
  void expect_selected_recording_volume(quarn::ipc::Connection& c) {
    Value volume = call(c, "recVolumePath");
    ASSERT_TRUE(volume.string() != nullptr) << "no recording volume was selected";
    struct stat st {};
    EXPECT_EQ(stat(volume.string()->c_str(), &st), 0) << *volume.string();
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << *volume.string();
    EXPECT_EQ(call(c, "setRecVolumePath:", {volume}), Value(true));
    EXPECT_EQ(call(c, "recVolumePath"), volume);
  }
  std::string everything_written() {
    std::string cmd = "grep -r -l -a 'pw-s3cret' '" + home_ + "' > '" + home_ + "/grep.out' 2>/dev/null";
    std::system(cmd.c_str());
    std::ifstream in(home_ + "/grep.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string home_;
};

TEST_F(ServerProcessTest, TwoInstancesServeTheAdministrationInterface) {
  use_fast_clock();
  auto driver = start("UsbOstraDriver");
  // Instance 1 first: it keeps registering every second until instance 0 answers.
  auto server1 = start("quarn-server", {"-p 1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto server0 = start("quarn-server", {"-p 0"});
  EXPECT_TRUE(quarn::testing::wait_for([] { return TunerIFProxyClient_GetBriscaNum() == 2; }));

  auto c = connect();
  ASSERT_TRUE(c);
  call(*c, "registerClient:", {Value("tv-app")});
  EXPECT_TRUE(quarn::testing::wait_for([&] { return call(*c, "getTunerConnectionState").to_integer() == 0; }));
  Value serial = call(*c, "serialNumber");
  ASSERT_TRUE(serial.string());
  EXPECT_EQ(*serial.string(), "QRNSIM0001");
  char computer[4096] = {0};
  MacPD_getComputerName(computer, sizeof computer);
  // The share name is set once the device layer is up, which may be after the tuner answers.
  EXPECT_TRUE(quarn::testing::wait_for(
      [&] { return call(*c, "shareName") == Value(std::string(computer)); }));
  EXPECT_EQ(call(*c, "wakewardIsReady"), Value(true));
  EXPECT_EQ(call(*c, "setRecVolumePath:", {Value("/no/such/volume")}), Value(false));
  expect_selected_recording_volume(*c);
  // The communication manager starts the network device layer, which names the main interface.
  EXPECT_TRUE(quarn::testing::wait_for([&] {
    Value name = call(*c, "ifName");
    return name.string() && !name.string()->empty();
  }));
  // The stand-in needs no administrator password: accepted, and written nowhere.
  EXPECT_EQ(call(*c, "setPassword:andUsername:", {Value("pw-s3cret"), Value("admin")}),
            Value(int64_t{0}));
  EXPECT_EQ(call(*c, "setPassword:andUsername:", {Value("pw-s3cret"), Value("")}),
            Value(int64_t{5}));
  EXPECT_EQ(call(*c, "wakewardIsReady"), Value(false));
  EXPECT_EQ(everything_written(), "");
  Array none;
  EXPECT_EQ(c->call("registerClient:", {}, &none), Status::BadArguments);
  call(*c, "removeClient:", {Value("tv-app")});

  // A second instance 0 finds the name taken and ends at once.
  auto again = start("quarn-server", {"-p 0"});
  EXPECT_EQ(again->wait_exit(), 1);

  post("tavrel.Kelvane-Server.terminateNotification");
  EXPECT_EQ(server0->wait_exit(), 0);
  EXPECT_EQ(server1->wait_exit(), 0);
  kill(driver->pid(), SIGTERM);
  driver->wait_exit();
}

// A driver proxy that does not answer (stopped here; a busy one looks the same from the
// server) must not hold the administration methods: the main loop answers them from what it
// learnt when the tuner was selected, well within a bound far below the driver link's 10 s.
TEST_F(ServerProcessTest, AdministrationAnswersWhileTheDriverDoesNot) {
  auto driver = start("UsbOstraDriver");
  auto server0 = start("quarn-server", {"-p 0"});
  auto c = connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return call(*c, "getTunerConnectionState").to_integer() == 0; }));
  EXPECT_EQ(call(*c, "isSupportLNA"), Value(true));

  ASSERT_EQ(kill(driver->pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{driver->pid()};
  constexpr std::chrono::milliseconds kPrompt{3000};
  struct Case {
    const char* method;
    Value answer;
  };
  for (const Case& k : {Case{"serialNumber", Value("QRNSIM0001")}, Case{"isSupportLNA", Value(true)},
                        Case{"getTunerConnectionState", Value(int64_t{0})}}) {
    Array out;
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(c->call(k.method, {}, &out, kPrompt), Status::Ok) << k.method << " waited on the driver";
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kPrompt) << k.method;
    ASSERT_EQ(out.size(), 1u) << k.method;
    EXPECT_EQ(out[0], k.answer) << k.method;
  }
  kill(driver->pid(), SIGCONT);

  kill(server0->pid(), SIGTERM);
  EXPECT_EQ(server0->wait_exit(), 0);
  kill(driver->pid(), SIGTERM);
  EXPECT_EQ(driver->wait_exit(), 0);
}

TEST_F(ServerProcessTest, SleepSchedulesAWakeUpAndStops) {
  // A recording waiting to start in an hour (start times are Japan wall-clock written as UTC).
  double now = quarn::Date::now().seconds;
  {
    quarn::UserDefaults prefs(kServerName);
    prefs.set("list", Array{quarn::Dictionary{{"scheduleState", 0},
                                              {"startTime", quarn::Date{now + 3600 + 32400}}}});
    ASSERT_TRUE(prefs.synchronize());
  }
  auto server0 = start("quarn-server", {"-p 0"});
  ASSERT_TRUE(connect());
  post(quarn::power::kInjectedNoticeName, quarn::Dictionary{{"notice", "sleep"}});
  EXPECT_EQ(server0->wait_exit(), 0);

  std::ifstream in(home_ + "/power/events.json");
  std::stringstream text;
  text << in.rdbuf();
  quarn::Value root;
  ASSERT_TRUE(quarn::from_json(text.str(), &root)) << text.str();
  const Value* events = root.find("events");
  ASSERT_TRUE(events && events->array());
  ASSERT_EQ(events->array()->size(), 1u);
  const Value& wake = (*events->array())[0];
  EXPECT_EQ(*wake.find("eventtype")->string(), "wake");
  EXPECT_GE(wake.find("time")->date()->seconds, now + 90);
  EXPECT_NEAR(wake.find("time")->date()->seconds, now + 3600 - 240, 5);
  quarn::UserDefaults prefs(kServerName);
  EXPECT_TRUE(prefs.object("NEXT_AWAKE_DATE").is_date());
}

TEST_F(ServerProcessTest, InterfaceChangeAndSignalsStopTheProcess) {
  auto server0 = start("quarn-server", {"-p 0"});
  auto c = connect();
  ASSERT_TRUE(c);
  quarn::RunLoop loop;
  quarn::ipc::DistributedNotificationCenter center(loop);
  bool told = false;
  center.add_observer("Quarn ServerDidDisconnect", "", [&](const auto&) { told = true; });
  call(*c, "setIfName:", {Value("eth7")});
  EXPECT_EQ(server0->wait_exit(), 0);
  EXPECT_TRUE(quarn::testing::wait_for([&] {
    loop.run_once(20);
    return told;
  }));

  // After the restart the interface is the stored one; SIGTERM is a clean stop.
  auto restarted = start("quarn-server", {"-p 0"});
  c = connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(call(*c, "ifName"), Value("eth7"));
  kill(restarted->pid(), SIGTERM);
  EXPECT_EQ(restarted->wait_exit(), 0);
}

}  // namespace

namespace {

// Without -p the running instances decide: the first is 0, the second 1, a third ends at once.
// Beside the driver proxy, as the launcher runs them: without one, instance 0's start-up
// retries the tuner's amplifier setting (five 3 s waits on the host clock) before it goes on.
TEST_F(ServerProcessTest, InstanceNumberFromTheRunningCount) {
  use_fast_clock();
  auto driver = start("UsbOstraDriver");
  auto first = start("quarn-server");
  ASSERT_TRUE(connect());  // only instance 0 registers the name
  auto second = start("quarn-server");
  // Without channel lists the clock adjustment at start-up is refused and instance 0 goes the
  // longer way before it takes the second instance in.
  EXPECT_TRUE(quarn::testing::wait_for([] { return TunerIFProxyClient_GetBriscaNum() == 2; }, 60));
  auto third = start("quarn-server");
  EXPECT_EQ(third->wait_exit(), 1);
  kill(first->pid(), SIGTERM);
  kill(second->pid(), SIGINT);
  EXPECT_EQ(first->wait_exit(), 0);
  EXPECT_EQ(second->wait_exit(), 0);
  kill(driver->pid(), SIGTERM);
  EXPECT_EQ(driver->wait_exit(), 0);
}

}  // namespace

namespace {

// Paths of the sockets left in a folder and its sub-folders.
std::vector<std::string> sockets_in(const std::string& dir) {
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
      if (S_ISSOCK(st.st_mode)) found.push_back(dir + "/" + name);
      if (S_ISDIR(st.st_mode))
        for (auto& inner : sockets_in(dir + "/" + name)) found.push_back(inner);
    }
    closedir(d);
  }
  return found;
}

// The driver proxy and both instances as the launcher runs them: the device layer, the view and
// the sub-microcontroller model come up in the process, and SIGTERM stops every process cleanly
// with no socket left behind.
TEST_F(ServerProcessTest, WholeServerBringsUpTheDeviceLayerAndStopsCleanly) {
  use_fast_clock();
  auto driver = start("UsbOstraDriver");
  auto server0 = start("quarn-server", {"-p 0"}, home_ + "/server0.out");
  auto c = connect();
  ASSERT_TRUE(c);
  auto server1 = start("quarn-server", {"-p 1"}, home_ + "/server1.out");
  EXPECT_TRUE(quarn::testing::wait_for([] { return TunerIFProxyClient_GetBriscaNum() == 2; }));
  EXPECT_TRUE(quarn::testing::wait_for([&] { return call(*c, "getTunerConnectionState").to_integer() == 0; }));
  const std::string out0 = home_ + "/server0.out";
  EXPECT_TRUE(quarn::testing::wait_for([&] {
    return quarn::testing::read_text(out0).find("### Pemmo start 'brisca_r' ###") != std::string::npos;
  })) << quarn::testing::read_text(out0);
  const std::string text = quarn::testing::read_text(out0);
  // The device layer's start, in its order: the version file, then the TS output found its
  // template, then the start-up's own step and the sub-microcontroller's start cause.
  size_t version = text.find("'version.dat'");
  size_t gfx = text.find("#####  not load fb / gfx@");
  size_t cause = text.find("3 : ");
  EXPECT_NE(version, std::string::npos) << text;
  EXPECT_NE(gfx, std::string::npos) << text;
  EXPECT_NE(cause, std::string::npos) << text;
  EXPECT_LT(version, gfx) << text;
  EXPECT_LT(gfx, cause) << text;
  EXPECT_EQ(text.find("can't read"), std::string::npos) << "the black-screen template is in the store";
  EXPECT_EQ(text.find("buffer size for black screen ts data too small"), std::string::npos)
      << "one pass of the template fits a black-screen slot of the streaming device";
  EXPECT_FALSE(quarn::testing::read_bytes(home_ +
      "/store/bin/dms_resource/blk_scr_pat0000_pmt1000_pcr0100_video0002-15frame.tts").empty());
  // The device layer's recording-storage answers through the proxy.
  EXPECT_EQ(call(*c, "setRecVolumePath:", {Value("/no/such/volume")}), Value(false));
  expect_selected_recording_volume(*c);
  c.reset();

  kill(server1->pid(), SIGTERM);
  EXPECT_EQ(server1->wait_exit(), 0);
  kill(server0->pid(), SIGTERM);
  EXPECT_EQ(server0->wait_exit(), 0);
  kill(driver->pid(), SIGTERM);
  EXPECT_EQ(driver->wait_exit(), 0);
  EXPECT_EQ(sockets_in(home_ + "/run"), std::vector<std::string>{});
}

}  // namespace

namespace {

bool says(const std::string& file, const std::string& line) {
  return quarn::testing::read_text(file).find(line) != std::string::npos;
}

// Whole read of a partition through the store; empty when it cannot be read.
std::string read_partition(uint32_t par) {
  int32_t h = pmo_mtd_open(0, par, PMO_MTD_MODE_READ);
  if (h < 0) return "";
  pmo_mtd_info_t info{};
  std::string data;
  if (pmo_mtd_getInfo(h, &info) == 0 && info.size > 0) {
    data.resize(info.size);
    if (pmo_mtd_read(h, 0, data.data(), info.size) != 0) data.clear();
  }
  pmo_mtd_close(h);
  return data;
}

std::string read_store_file(const char* name) {
  int32_t h = pmo_mtd_file_open(name, PMO_MTD_FILE_READ);
  if (h < 0) return "";
  char buf[256];
  int32_t n = pmo_mtd_file_read(h, buf, sizeof buf);
  pmo_mtd_file_close(h);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Both instances share one store root. Only the first start of a fresh store copies the
// first-time data; a restart of either instance finds the store in use and keeps what was
// saved in it meanwhile (here by this test, a third user of the same root).
TEST_F(ServerProcessTest, RestartsOfEitherInstanceKeepWhatWasSaved) {
  use_fast_clock();
  auto driver = start("UsbOstraDriver");
  const std::string out0 = home_ + "/server0.out", out1 = home_ + "/server1.out";
  auto server0 = start("quarn-server", {"-p 0"}, out0);
  ASSERT_TRUE(connect());
  auto server1 = start("quarn-server", {"-p 1"}, out1);
  const std::string started = "### Pemmo start 'brisca_r' ###";
  ASSERT_TRUE(quarn::testing::wait_for([&] { return says(out0, started) && says(out1, started); }, 60))
      << quarn::testing::read_text(out1);
  // Whichever start came first filled the store; the other found it in use.
  EXPECT_NE(says(out0, "NAND Flash is blank"), says(out1, "NAND Flash is blank"));

  ASSERT_EQ(pmo_mtd_libinit(), 0);
  EXPECT_EQ(read_partition(3).size(), 8180u) << "the shipped SettingInfo partition";
  constexpr uint32_t kServiceList = 9;  // "./setting/DTVS_ServiceList.data"
  const std::string services = "service list of instance 0";
  int32_t h = pmo_mtd_open(0, kServiceList, PMO_MTD_MODE_WRITE);
  ASSERT_GE(h, 0);
  ASSERT_EQ(pmo_mtd_write(h, 0, services.data(), static_cast<uint32_t>(services.size())), 0);
  ASSERT_EQ(pmo_mtd_close(h), 0);
  h = pmo_mtd_file_open("setting/saved_by_instance0.txt", PMO_MTD_FILE_WRITE);
  ASSERT_GE(h, 0);
  ASSERT_EQ(pmo_mtd_file_write(h, "kept", 4), 4);
  ASSERT_EQ(pmo_mtd_file_close(h), 0);

  // Instance 1 restarts, then instance 0.
  const std::string again1 = home_ + "/server1b.out", again0 = home_ + "/server0b.out";
  kill(server1->pid(), SIGTERM);
  ASSERT_EQ(server1->wait_exit(), 0);
  server1 = start("quarn-server", {"-p 1"}, again1);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return says(again1, started); })) << quarn::testing::read_text(again1);
  EXPECT_FALSE(says(again1, "NAND Flash is blank")) << quarn::testing::read_text(again1);
  EXPECT_EQ(read_partition(kServiceList), services);
  EXPECT_EQ(read_store_file("setting/saved_by_instance0.txt"), "kept");

  kill(server0->pid(), SIGTERM);
  ASSERT_EQ(server0->wait_exit(), 0);
  server0 = start("quarn-server", {"-p 0"}, again0);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return says(again0, started); })) << quarn::testing::read_text(again0);
  EXPECT_FALSE(says(again0, "NAND Flash is blank")) << quarn::testing::read_text(again0);
  EXPECT_EQ(read_partition(kServiceList), services);
  EXPECT_EQ(read_store_file("setting/saved_by_instance0.txt"), "kept");
  EXPECT_EQ(read_partition(3).size(), 8180u);
  pmo_mtd_finalize();

  kill(server1->pid(), SIGTERM);
  EXPECT_EQ(server1->wait_exit(), 0);
  kill(server0->pid(), SIGTERM);
  EXPECT_EQ(server0->wait_exit(), 0);
  kill(driver->pid(), SIGTERM);
  EXPECT_EQ(driver->wait_exit(), 0);
}

}  // namespace
