// Start options, log-level lists, the instance argument and the start-up's model order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tuner-server/host/app_delegate.h"
#include "tuner-server/host/startup.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/entry/start_options.h"

namespace {

int parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return start_options_parse(static_cast<int>(args.size()), argv.data());
}

TEST(StartOptions, Words) {
  start_options_reset();
  EXPECT_EQ(parse({"", "-p 1", "-i", "BS", "-s", "SUBM", "-c", "-4", "--ifname=eth0"}),
            START_OPTIONS_RUN);
  EXPECT_EQ(g_options.procnum, 1);
  EXPECT_EQ(g_options.input, 2);
  EXPECT_EQ(g_options.start, 0);
  EXPECT_EQ(g_options.channel, 0);
  EXPECT_STREQ(g_options.ifname, "eth0");
  EXPECT_EQ(parse({"", "-i", "HDMI3", "--fwup=SUCCESS", "--hastuner=3"}), START_OPTIONS_RUN);
  EXPECT_EQ(g_options.input, 2);  // unchanged
  EXPECT_EQ(g_options.fwup, 0);
  EXPECT_EQ(g_options.hastuner, 3);
  for (std::vector<std::string> stop : std::vector<std::vector<std::string>>{
           {"", "-t", "3"}, {"", "-?"}, {"", "--help"}, {"", "-v"}, {"", "-L", "x"}})
    EXPECT_EQ(parse(stop), START_OPTIONS_EXIT) << stop[1];
  start_options_reset();
}

std::vector<std::pair<int, int>> g_levels;
void record_level(uint8_t module, uint8_t level) { g_levels.emplace_back(module, level); }

TEST(StartOptions, LogLevelLists) {
  struct Case {
    const char* text;
    std::vector<std::pair<int, int>> expected;
  } cases[] = {{"1:3; 0x10 : 2", {{1, 3}, {16, 2}}},
               {"1:3;junk;2:4", {{1, 3}}},
               {"0X10:1", {{0, 1}}},  // upper-case X: decimal, read up to the X
               {"5:x", {}}};
  for (const Case& c : cases) {
    g_levels.clear();
    reflect_logsettings_with(c.text, 255, record_level);
    EXPECT_EQ(g_levels, c.expected) << c.text;
  }
  uint32_t v = 0;
  EXPECT_EQ(str2unsigned("0x1f", &v), 0);
  EXPECT_EQ(v, 31u);
  EXPECT_EQ(str2unsigned("junk", &v), -1);
}

TEST(InstanceArgument, OneArgumentAnyCase) {
  EXPECT_EQ(brisca::parse_instance_argument({"quarn-server", "-p 1"}), 1);
  EXPECT_EQ(brisca::parse_instance_argument({"quarn-server", "-P 1"}), 1);
  EXPECT_EQ(brisca::parse_instance_argument({"quarn-server", "-p", "1"}), -1);
  EXPECT_EQ(brisca::parse_instance_argument({"quarn-server", "-p 0", "-p 1"}), 1);
  EXPECT_EQ(brisca::parse_instance_argument({"quarn-server", "-p x"}), 0);
}

std::vector<std::string> g_calls;
#define FAKE_MODEL(N)                                   \
  uint32_t init_##N() { g_calls.push_back("init " #N); return 0; } \
  uint32_t spawn_##N() { g_calls.push_back("spawn " #N); return 0; }
FAKE_MODEL(Dispatcher)
FAKE_MODEL(Timer)
FAKE_MODEL(System)
FAKE_MODEL(Mail)

void run_cmain(std::vector<std::string> args) {
  Brisca_ResetStartup();
  Brisca_RegisterModel({"Timer", init_Timer, spawn_Timer, nullptr});
  Brisca_RegisterModel({"Mail", init_Mail, spawn_Mail, nullptr});
  Brisca_RegisterModel({"System", init_System, spawn_System, nullptr});
  Brisca_RegisterModel({"Dispatcher", init_Dispatcher, spawn_Dispatcher, nullptr});
  EXPECT_FALSE(Brisca_RegisterModel({"NoSuchModel", nullptr, nullptr, nullptr}));
  g_calls.clear();
  start_options_reset();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  EXPECT_EQ(Cmain(static_cast<int>(argv.size()), argv.data()), 0);
  EXPECT_TRUE(Brisca_StartupCompleted());
  Brisca_StopModels();
  pmo_runtime_reset();
}

TEST(Startup, ModelsInTheFixedOrder) {
  run_cmain({"", "-p 0"});
  EXPECT_EQ(g_calls, (std::vector<std::string>{"init Mail", "init Dispatcher", "init System",
                                               "init Timer", "spawn Dispatcher", "spawn System",
                                               "spawn Mail", "spawn Timer"}));
  // After a firmware update only the reduced set runs, without mail.
  run_cmain({"", "-p 0", "--fwup=SUCCESS"});
  EXPECT_EQ(g_calls, (std::vector<std::string>{"init Dispatcher", "init System",
                                               "spawn Dispatcher", "spawn System"}));
  start_options_reset();
  Brisca_ResetStartup();
}

}  // namespace
