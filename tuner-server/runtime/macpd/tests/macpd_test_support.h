// A clean platform layer for each test: the main bundle "Quarn Server" with its own
// resources directory, fresh user defaults and no cached constants, volumes or links.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_persistence.h"
#include "tuner-server/runtime/macpd/macpd_storage_manager.h"
#include "tuner-server/runtime/macpd/ud_access.h"

class MacPDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resources_ = quarn::testing::make_temp_dir("resources");
    bundle_dir_ = resources_ + "/Quarn Server";
    quarn::paths::make_dirs(bundle_dir_);
    write(bundle_dir_ + "/Info.json",
          R"({"CFBundleIdentifier": "test.quarn.server", "CFBundleVersion": "2.5",
              "CFBundleExecutable": "Quarn Server"})");
    quarn::install::set_resources_dir(resources_);
    quarn::Bundle::set_main("Quarn Server");
    reset();
  }

  void TearDown() override {
    quarn::UserDefaults::standard().remove_domain();
    reset();
    quarn::Bundle::reset_main();
    quarn::install::set_resources_dir("");
    quarn::testing::remove_tree(resources_);
  }

  static void reset() {
    MacPersistenceResetForTests();
    MacPDStorageManager::resetForTests();
    MacPD_resetHostState();
    quarn::UserDefaults::reset_standard();
    UDResetConstantsCaches();
    quarn::NotificationCenter::reset_default();
  }

  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }

  std::string resources_;
  std::string bundle_dir_;
};
