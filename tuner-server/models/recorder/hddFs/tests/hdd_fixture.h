// A clean runtime, an online storage started on a temporary directory and the HDD title store
// initialised, for each test of the store.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tuner-server/device/services/online_storage.h"
#include "tuner-server/device/tests/services_fixture.h"
#include "tuner-server/models/recorder/hddFs/hdd_fs.h"
#include "tuner-server/models/recorder/hddFs/tests/hdd_lists.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/runtime/core/pmo_task.h"

extern char** environ;

class HddStoreTest : public ServicesTest {
 protected:
  void SetUp() override {
    // A child process of a test (see spawn_child) works in its parent's home and storage.
    if (const char* home = std::getenv("HDD_TEST_HOME")) setenv("QUARN_HOME", home, 1);
    ServicesTest::SetUp();
    hdd_install_bs_lists();
    const char* shared = std::getenv("HDD_TEST_STORAGE");
    dir_ = shared ? shared : quarn::testing::make_temp_dir("hdd");
    if (const char* instance = std::getenv("HDD_TEST_INSTANCE")) {
      TunerIFProxy_SetStartOptions(std::atoi(instance), 1);
      ASSERT_EQ(TunerIFProxyServer_StartDaemon(), 0);
    }
    start_storage();
    ASSERT_EQ(DRTPF_Model_HddFs_Initialize(), 0u);
  }
  void TearDown() override {
    stop_all();
    TunerIFProxyServer_StopDaemon();
    TunerIFProxy::StopAllConnections();
    TunerIFProxyClient_Reset();
    ServicesTest::TearDown();
    if (!std::getenv("HDD_TEST_STORAGE")) quarn::testing::remove_tree(dir_);
  }
  void start_storage() {
    ASSERT_EQ(DRTPF_PD_OnlineStorage_Initialize(), 0u);
    captured([&] { DRTPF_PD_OnlineStorage_SetStoragePath(dir_.c_str()); });
    DRTPF_PD_OnlineStorage_Start();
    DRTPF_PD_OnlineStorageCapacity_t cap{};
    for (int i = 0; i < 2000 && DRTPF_PD_OnlineStorage_GetCapacity(&cap) != 0; i++) pmo_task_delay(5);
    ASSERT_EQ(DRTPF_PD_OnlineStorage_GetCapacity(&cap), 0u);
  }
  static void stop_all() {
    HddFs_ResetForTests();
    DRTPF_PD_OnlineStorage_StopForTests();
  }
  // The store and the storage as a new process would find them on the same directory.
  void restart() {
    stop_all();
    start_storage();
    ASSERT_EQ(DRTPF_Model_HddFs_Initialize(), 0u);
  }
  static uint32_t mount() { return DRTPF_Model_HddFs_MountHdd(nullptr, nullptr, nullptr); }
  static uint32_t format() { return DRTPF_Model_HddFs_FormatHdd(nullptr, nullptr, nullptr); }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  bool exists(const std::string& rel) const {
    struct stat st {};
    return ::lstat(path(rel).c_str(), &st) == 0;
  }
  std::vector<uint8_t> bytes(const std::string& rel) const {
    return quarn::testing::read_bytes(path(rel));
  }
  // An empty recording: open and close at once.
  static uint32_t empty_title() {
    uint32_t r = DRTPF_Model_HddFs_OpenRecTitle(1, 0x400, 0, "label", 5, 0, 1);
    if (r != 0) return r;
    return DRTPF_Model_HddFs_CloseRecTitle();
  }
  static hddfs::TitleEntry entry(uint32_t title) {
    uint32_t count = 0;
    hddfs::TitleEntry* e = nullptr;
    DRTPF_Model_HddFs_GetTitleList(&count, nullptr, &e, nullptr);
    hddfs::TitleEntry out = title >= 1 && title <= count ? e[title - 1] : hddfs::TitleEntry{};
    DRTPF_Model_HddFs_ReleaseTitleList();
    return out;
  }
  static hddfs::Title2 title2(uint32_t title) {
    uint32_t count = 0;
    hddfs::Title2* t = nullptr;
    DRTPF_Model_HddFs_GetTitleList(&count, nullptr, nullptr, &t);
    hddfs::Title2 out = title >= 1 && title <= count ? t[title - 1] : hddfs::Title2{};
    DRTPF_Model_HddFs_ReleaseTitleList();
    return out;
  }
  // Runs one test of this program in a child process on this test's storage, with the
  // variables given (HDD_TEST_*); its pid. The child's temporary folders go below one of this
  // process's (a short name: socket paths below it stay short), since a child that is killed
  // cannot remove its own.
  pid_t spawn_child(const std::string& test, const std::vector<std::string>& vars) {
    const std::string self = quarn::testing::bin_dir() + "/models_hdd_store_test";
    std::vector<std::string> env_text = vars;
    env_text.push_back("HDD_TEST_STORAGE=" + dir_);
    env_text.push_back("TMPDIR=" + quarn::testing::make_temp_dir("hc"));
    for (char** e = environ; *e; e++) {
      if (std::strncmp(*e, "HDD_TEST_", 9) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0) env_text.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return child;
  }
  static bool file_appears(const std::string& f, int seconds = 60) {
    return quarn::testing::wait_for([&] { return ::access(f.c_str(), F_OK) == 0; }, seconds);
  }
  static void touch(const std::string& f) {
    if (std::FILE* out = std::fopen(f.c_str(), "w")) std::fclose(out);
  }
  std::string dir_;
};
